// What the online diarizer knows of a speaker: `Speaker`, the mutable record
// with its main embedding and a bounded history of the per-segment
// embeddings it was built from (`RawEmbedding`); `SendableSpeaker`, an
// immutable snapshot for callers; `SpeakerInitializationMode`, how a list of
// known speakers is loaded into the speaker manager. Also the one reader of
// numeric speaker identifiers and the records' JSON form:
//
//   Speaker speaker(std::string("1"), std::nullopt, embedding, 2.5f);
//   speaker.updateMainEmbedding(1.0f, next, korvello::Uuid::random(), 0.9f);
//   std::string text = korvello::dumpCompact(speaker.toJson());
//
// Embeddings are stored unit-normalized by the initializers. Timestamps come
// from the system clock, truncated to whole microseconds, and JSON holds
// them as seconds since 2001-01-01T00:00:00Z, so a round trip is exact.
//
// Plain values without shared state; a `Speaker` is changed by its owner
// alone, a `SendableSpeaker` may travel between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.h"
#include "core/json_fwd.h"
#include "core/uuid.h"

namespace sondrel {

// The whole text as a base-10 signed 64-bit number: an optional "+" or "-"
// and one or more digits, nothing else, no overflow.
std::optional<std::int64_t> parseSpeakerNumber(std::string_view text);

// The system clock's time, truncated to whole microseconds.
korvello::Date speakerClockNow();

struct RawEmbedding {
  korvello::Uuid segmentId;
  std::vector<float> embedding;
  korvello::Date timestamp;

  RawEmbedding() = default;
  // Stores the embedding unit-normalized.
  RawEmbedding(korvello::Uuid segmentId, const std::vector<float>& embedding, korvello::Date timestamp);

  // {"segmentId", "embedding", "timestamp"}. Throws korvello::JsonError
  // (invalidValue) naming the key of a non-finite number.
  korvello::OrderedJson toJson() const;
  // Takes every value unchanged. Throws korvello::JsonError for a missing
  // key, a wrong type or a value out of range.
  static RawEmbedding fromJson(const korvello::Json& object);

  friend bool operator==(const RawEmbedding&, const RawEmbedding&) = default;
};

struct SendableSpeaker;

struct Speaker {
  static constexpr std::size_t rawEmbeddingCapacity = 50;

  std::string id;
  std::string name;
  std::vector<float> currentEmbedding;
  float duration = 0;  // seconds of speech attributed so far
  korvello::Date createdAt;
  korvello::Date updatedAt;
  std::int64_t updateCount = 1;
  // Oldest first, except after a merge that had to trim (newest first).
  std::vector<RawEmbedding> rawEmbeddings;
  bool isPermanent = false;

  // A new UUID text as id and the id as name when none is given; the
  // embedding stored unit-normalized; both times now when none is given.
  explicit Speaker(std::optional<std::string> id = std::nullopt, std::optional<std::string> name = std::nullopt,
                   const std::vector<float>& currentEmbedding = {}, float duration = 0,
                   std::optional<korvello::Date> createdAt = std::nullopt,
                   std::optional<korvello::Date> updatedAt = std::nullopt, bool isPermanent = false);

  // Records the segment's embedding and blends it into the main embedding
  // (`alpha` is the weight the old one keeps); an embedding whose sum of
  // squares is at most 0.01 changes nothing.
  void updateMainEmbedding(float duration, const std::vector<float>& embedding, korvello::Uuid segmentId, float alpha);
  // Appends the entry, dropping the oldest one at capacity, and rebuilds the
  // main embedding; an entry of sum of squares at most 0.01 is ignored.
  void addRawEmbedding(const RawEmbedding& entry);
  // The first entry of the segment, removed; none when there is none.
  std::optional<RawEmbedding> removeRawEmbedding(korvello::Uuid segmentId);
  // The normalized mean of the history's entries of the first entry's length.
  void recalculateMainEmbedding();
  // Folds the other speaker in; its id, creation time and permanence are not taken.
  void mergeWith(const Speaker& other, std::optional<std::string> keepName = std::nullopt);
  SendableSpeaker toSendable() const;

  // Keys in the order of the fields. Throws korvello::JsonError
  // (invalidValue) naming the key of a non-finite number.
  korvello::OrderedJson toJson() const;
  // Every key required; unknown keys ignored; values taken unchanged.
  // Throws korvello::JsonError.
  static Speaker fromJson(const korvello::Json& object);

  // A speaker is its id.
  friend bool operator==(const Speaker& a, const Speaker& b) { return a.id == b.id; }
};

struct SendableSpeaker {
  std::int64_t id = 0;
  std::string name;
  float duration = 0;
  std::vector<float> mainEmbedding;
  korvello::Date createdAt;
  korvello::Date updatedAt;

  SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                  korvello::Date createdAt, korvello::Date updatedAt);
  // A numeric id is read as such; any other id becomes its string hash
  // masked to 63 bits, stable within one run of the program only.
  explicit SendableSpeaker(const Speaker& speaker);

  // The name, or "Speaker #<id>" when it is empty.
  std::string label() const;

  friend bool operator==(const SendableSpeaker& a, const SendableSpeaker& b) {
    return a.id == b.id && a.name == b.name;
  }
};

enum class SpeakerInitializationMode { reset, merge, overwrite, skip };

}  // namespace sondrel

template <>
struct std::hash<sondrel::Speaker> {
  std::size_t operator()(const sondrel::Speaker& speaker) const noexcept {
    return std::hash<std::string>{}(speaker.id);
  }
};

template <>
struct std::hash<sondrel::SendableSpeaker> {
  std::size_t operator()(const sondrel::SendableSpeaker& speaker) const noexcept {
    return std::hash<std::int64_t>{}(speaker.id);
  }
};
