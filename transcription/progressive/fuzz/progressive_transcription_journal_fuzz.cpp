// libFuzzer target of the journal decoder: any file content either decodes
// to a checkpoint that survives its own JSON form and a re-decode, or fails
// with one of the system's typed errors. Anything else (a crash, a
// sanitizer report, a foreign exception) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "transcription/progressive/progressive_transcription_checkpoint.h"
#include "transcription/progressive/progressive_transcription_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvello;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ProgressiveTranscriptionJournal::Decoded decoded;
  try {
    decoded = ProgressiveTranscriptionJournal::decode(bytes);
  } catch (const Error&) {
    return 0;
  }
  if (decoded.committedLength < 0 || static_cast<std::size_t>(decoded.committedLength) > size) std::abort();
  if (!decoded.checkpoint.pendingChanges.empty()) std::abort();
  // A decoded checkpoint is valid, so its own JSON form must read back equal.
  std::string text = encodeProgressiveJson(toJson(decoded.checkpoint));
  if (!(decodeProgressiveTranscriptionCheckpoint(parseJson(text)) == decoded.checkpoint)) std::abort();
  // Bytes after the committed length never count.
  if (decoded.isJournal &&
      !(ProgressiveTranscriptionJournal::decode(bytes.substr(0, static_cast<std::size_t>(decoded.committedLength)))
            .checkpoint == decoded.checkpoint)) {
    std::abort();
  }
  return 0;
}
