/*
 * Reads a whole audio file in chunks, counts its frames and publishes the count as a text file
 * that appears complete or not at all.
 */
#include "audio/segmented_capture/testing/decoding_audio_normalizer.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/durable_write.h"
#include "core/file_error.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/audio_pcm_buffer.h"

namespace korvello::testing {

Task<void> DecodingAudioNormalizer::normalize(std::string source, std::string destination, bool) {
  auto reader = AudioFileReader::open(source);
  constexpr std::uint32_t kChunk = 4096;
  auto buffer = AudioPCMBuffer::create(reader->processingFormat(), kChunk);
  if (!buffer) throw std::runtime_error("no buffer for " + source);
  std::int64_t frames = 0;
  while (true) {
    reader->read(*buffer, kChunk);
    // An empty read marks the end; reads of 4096, 4096 and 1808 frames would write "10000".
    if (buffer->frameLength() == 0) break;
    frames += buffer->frameLength();
  }
  const std::string written = writeTemporarySibling(std::to_string(frames), destination);
  if (const int error = renameWithoutReplacing(written, destination); error != 0) {
    // The temporary file is removed before throwing, so a refused rename leaves nothing behind.
    removeItemQuietly(written);
    throwFileError("rename", destination, error);
  }
  co_return;
}

}  // namespace korvello::testing
