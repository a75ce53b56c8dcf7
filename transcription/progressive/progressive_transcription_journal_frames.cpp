// The journal's file format: header, frame lines, the digest chain and the
#include "core/json.h"
// decoding of a whole file.
#include <utility>

#include "core/base64.h"
#include "core/sha256.h"
#include "core/tagged_union_json.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "transcription/progressive/progressive_transcription_journal.h"
#include "transcription/progressive/progressive_transcription_journal_frames.h"

namespace korvello {
namespace progressive_journal_internal {
namespace {

// A field that is not strict Base64 raises a JsonError naming its key, so decoding stops instead
// of going on with partial bytes.
std::string requireBase64(const Json& object, std::string_view key) {
  auto bytes = base64DecodeStrict(requireString(object, key));
  if (!bytes) throw JsonError(JsonError::Kind::invalidValue, "JSON member \"" + std::string(key) + "\" is not Base64 data");
  return std::move(*bytes);
}

struct Frame {
  std::int64_t sequence = 0;
  std::string previousDigest;
  std::string payload;
  std::string digest;
};

// Only parses the line. The sequence and both digests stay unverified until decode compares them
// with its own running values.
Frame decodeFrame(std::string_view line) {
  Json json = parseJson(line);
  Frame frame;
  frame.sequence = requireInt64(json, "sequence");
  frame.previousDigest = requireBase64(json, "previousDigest");
  frame.payload = requireBase64(json, "payload");
  frame.digest = requireBase64(json, "digest");
  return frame;
}

}  // namespace

// The hash input is the sequence text, a zero byte, the previous digest and the raw payload.
// Changing that order or form would make existing journals fail the check in decode.
std::string frameDigest(std::int64_t sequence, std::string_view previousDigest, std::string_view payload) {
  Sha256 hash;
  // The sequence is hashed as its decimal text, so 10 contributes "10", not one byte of value 10.
  hash.update(std::to_string(sequence));
  // The zero byte ends the decimal text. Without it, sequence 1 before bytes starting with "2"
  // would hash the same as sequence 12 before the remaining bytes.
  const char zero = 0;
  hash.update(&zero, 1);
  hash.update(previousDigest);
  hash.update(payload);
  Sha256Digest digest = hash.finish();
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// The "_0" key must match the one decodePayload asks for, here and in encodeChangePayload.
std::string encodeSnapshotPayload(const ProgressiveTranscriptionCheckpoint& checkpoint) {
  OrderedJson body = OrderedJson::object();
  body["_0"] = toJson(checkpoint);
  return encodeProgressiveJson(taggedUnionJson("snapshot", std::move(body)));
}

std::string encodeChangePayload(const ProgressiveTranscriptionCheckpoint::Change& change) {
  OrderedJson body = OrderedJson::object();
  body["_0"] = toJson(change);
  return encodeProgressiveJson(taggedUnionJson("change", std::move(body)));
}

Payload decodePayload(std::string_view bytes) {
  Json json = parseJson(bytes);
  auto [name, body] = taggedUnionCase(json, {"snapshot", "change"});
  // Whatever is not a snapshot is decoded as a change, so a third case name would need its own
  // branch here.
  if (name == "snapshot") return decodeProgressiveTranscriptionCheckpoint(requireMember(body, "_0"));
  return decodeProgressiveTranscriptionCheckpointChange(requireMember(body, "_0"));
}

// The digest covers the payload before Base64 encoding, so decode must hash the decoded bytes. The
// caller passes the returned digest as previousDigest of the next frame; frame 0 gets an empty
// one.
EncodedFrame encodeFrame(std::string_view payloadBytes, std::int64_t sequence, std::string_view previousDigest) {
  EncodedFrame frame;
  frame.digest = frameDigest(sequence, previousDigest, payloadBytes);
  OrderedJson json = OrderedJson::object();
  json["sequence"] = sequence;
  json["previousDigest"] = base64Encode(previousDigest);
  json["payload"] = base64Encode(payloadBytes);
  json["digest"] = base64Encode(frame.digest);
  frame.line = encodeProgressiveJson(json);
  // The line feed marks the frame as complete, and decode splits at the first one it finds, so the
  // JSON before it must not contain any.
  frame.line.push_back('\n');
  return frame;
}

}  // namespace progressive_journal_internal

const std::string& ProgressiveTranscriptionJournal::journalHeader() {
  static const std::string header = "Korvello progressive journal 3\n";
  return header;
}

ProgressiveTranscriptionJournal::Decoded ProgressiveTranscriptionJournal::decode(std::string_view bytes) {
  using namespace progressive_journal_internal;
  const std::string& header = journalHeader();
  if (!bytes.starts_with(header)) {
    // Sequence -1, an empty digest and isJournal false make the constructor set
    // requiresMigration_, so the first save replaces this file and does not append frames to it.
    Decoded legacy{decodeProgressiveTranscriptionCheckpoint(parseJson(bytes)), static_cast<std::int64_t>(bytes.size()),
                   -1, std::string(), false};
    return legacy;
  }

  std::size_t offset = header.size();
  std::int64_t expectedSequence = 0;
  std::string currentDigest;
  std::optional<ProgressiveTranscriptionCheckpoint> current;
  for (;;) {
    std::size_t lineFeed = bytes.find('\n', offset);
    // Bytes after the last line feed are a torn append: not yet a frame.
    if (lineFeed == std::string_view::npos) break;
    Frame frame = decodeFrame(bytes.substr(offset, lineFeed - offset));
    // A repeated frame fails here: after frame 3 the expected sequence is 4, so a second 3 is
    // refused.
    if (frame.sequence != expectedSequence || frame.previousDigest != currentDigest) {
      throw FullAudioProgressiveRecognitionError::invalidState();
    }
    if (frame.digest != frameDigest(expectedSequence, currentDigest, frame.payload)) {
      throw FullAudioProgressiveRecognitionError::invalidState();
    }
    Payload payload = decodePayload(frame.payload);
    if (auto* snapshot = std::get_if<ProgressiveTranscriptionCheckpoint>(&payload)) {
      // A snapshot is accepted only as frame 0, so a later one cannot discard the changes replayed
      // so far.
      if (expectedSequence != 0 || snapshot->version != 2) throw FullAudioProgressiveRecognitionError::invalidState();
      current = std::move(*snapshot);
    } else {
      if (!current) throw FullAudioProgressiveRecognitionError::invalidState();
      current->apply(std::get<ProgressiveTranscriptionCheckpoint::Change>(payload));
    }
    currentDigest = std::move(frame.digest);
    // The offset moves past complete lines only and ends as the committed length. With the 31-byte
    // header, a 400-byte frame line and 20 torn bytes, it stops at 431 while the file has 451.
    offset = lineFeed + 1;
    expectedSequence += 1;
  }
  // Reached with nothing decoded when the file holds just the header, or the header and a torn
  // first frame.
  if (!current) throw FullAudioProgressiveRecognitionError::invalidState();
  current->validate(std::nullopt);
  current->pendingChanges.clear();
  // The loop leaves the next expected number, so after frames 0, 1 and 2 it is 3 and the stored
  // sequence is 2; save then numbers its next frame 3.
  return Decoded{std::move(*current), static_cast<std::int64_t>(offset), expectedSequence - 1, std::move(currentDigest),
                 true};
}

}  // namespace korvello
