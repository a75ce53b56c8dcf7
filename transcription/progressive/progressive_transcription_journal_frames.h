// Internal to the progress journal: the payload union and frame encoding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "transcription/progressive/progressive_transcription_checkpoint.h"

namespace korvello::progressive_journal_internal {

// snapshot(checkpoint) | change(change).
using Payload = std::variant<ProgressiveTranscriptionCheckpoint, ProgressiveTranscriptionCheckpoint::Change>;

struct EncodedFrame {
  std::string line;    // frame JSON and a line feed
  std::string digest;  // 32 bytes
};

// SHA-256 over the decimal sequence, a zero byte, the previous digest and the payload.
std::string frameDigest(std::int64_t sequence, std::string_view previousDigest, std::string_view payload);
// {"snapshot": {"_0": checkpoint}} or {"change": {"_0": change}}, compact.
std::string encodeSnapshotPayload(const ProgressiveTranscriptionCheckpoint& checkpoint);
std::string encodeChangePayload(const ProgressiveTranscriptionCheckpoint::Change& change);
// Decodes (and, for a snapshot, validates) a payload; throws JsonError or the
// checkpoint's errors.
Payload decodePayload(std::string_view bytes);
// The frame line carrying these payload bytes, and its digest.
EncodedFrame encodeFrame(std::string_view payloadBytes, std::int64_t sequence, std::string_view previousDigest);

}  // namespace korvello::progressive_journal_internal
