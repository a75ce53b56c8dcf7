/*
 * Maintains a speaker's record: a history of raw embeddings, a main embedding derived from it, and
 * running totals, with a JSON form and a flat copy without the history. A new embedding passes an
 * energy gate, enters the history and makes the main embedding the history's mean;
 * updateMainEmbedding then blends the new vector in once more. A later history change replaces
 * that blend with a fresh mean. Decoding restores the stored fields directly, without normalizing
 * or recalculating.
 */
#include "libs/sondrel/diarization/online/speaker.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "core/json.h"
#include "libs/sondrel/diarization/offline/l2_normalized.h"
#include "libs/sondrel/diarization/online/embedding_math.h"
#include "libs/sondrel/runtime/number_text.h"

namespace sondrel {
namespace {

using korvello::Date;
using korvello::Json;
using korvello::JsonError;
using korvello::OrderedJson;
using std::chrono::microseconds;

// 2001-01-01T00:00:00Z in microseconds since 1970.
constexpr std::int64_t kSpeakerEpochMicroseconds = 978'307'200'000'000;
// A date counts nanoseconds in 64 bits: this many microseconds either side of 1970.
constexpr std::int64_t kLargestDateMicroseconds = std::numeric_limits<std::int64_t>::max() / 1000;
// Compared with a sum of squares, not a length: 0.01 corresponds to a length of 0.1, and vectors
// at or below it are dropped.
constexpr float kSpeakerEnergyGate = 0.01f;

// The shortest float text where it reads back as the same float, so the
// file shows 0.6 rather than the float's exact binary value.
double speakerJsonFloat(float value, std::string_view key) {
  // JSON has no notation for NaN or infinity, so the write fails and names the member.
  if (!std::isfinite(value)) {
    throw korvello::JsonEncodingError(
        fmt::format("JSON member \"{}\" holds the non-finite number {}", key, shortestFloatText(value)));
  }
  const std::string text = shortestFloatText(value);
  const double shortest = std::strtod(text.c_str(), nullptr);
  // For 0.6f the text "0.6" parses to the double 0.6, which narrows back to the same float and is
  // written. Otherwise the float's exact value is used, so no precision is lost.
  return static_cast<float>(shortest) == value ? shortest : static_cast<double>(value);
}

OrderedJson speakerJsonFloats(const std::vector<float>& values, std::string_view key) {
  OrderedJson array = OrderedJson::array();
  for (float v : values) array.push_back(speakerJsonFloat(v, key));
  return array;
}

double speakerJsonDate(Date date) {
  const auto since1970 = std::chrono::duration_cast<microseconds>(date.time_since_epoch()).count();
  // The result may be negative for dates before 2001; half past the first second of 2001 is 1.5.
  return static_cast<double>(since1970 - kSpeakerEpochMicroseconds) / 1e6;
}

std::vector<float> requireSpeakerFloats(const Json& object, std::string_view key) {
  const Json& member = korvello::requireMember(object, key);
  const auto wrongType = [&] {
    return JsonError(JsonError::Kind::wrongType, fmt::format("JSON member \"{}\" is not an array of numbers", key));
  };
  if (!member.is_array()) throw wrongType();
  std::vector<float> values;
  values.reserve(member.size());
  for (const Json& element : member) {
    // One element of another type rejects the whole array; an empty array is accepted and gives an
    // empty vector.
    if (!element.is_number()) throw wrongType();
    values.push_back(element.get<float>());
  }
  return values;
}

// Seconds since 2001 to the nearest microsecond.
Date requireSpeakerDate(const Json& object, std::string_view key) {
  const double seconds = korvello::requireDouble(object, key);
  const auto outOfRange = [&] {
    return JsonError(JsonError::Kind::invalidValue, fmt::format("JSON member \"{}\" is out of range", key));
  };
  // The bound keeps the next line inside 64 bits: 9.0e12 seconds are 9.0e18 microseconds, and the
  // epoch adds less than 1e15 to that, still below about 9.22e18.
  if (!std::isfinite(seconds) || std::abs(seconds) > 9.0e12) throw outOfRange();
  const std::int64_t since1970 = std::llround(seconds * 1e6) + kSpeakerEpochMicroseconds;
  // The tighter limit: the date counts nanoseconds, so the conversion below multiplies by 1000 and
  // would overflow beyond it.
  if (since1970 > kLargestDateMicroseconds || since1970 < -kLargestDateMicroseconds) throw outOfRange();
  return Date(microseconds(since1970));
}

}  // namespace

// The whole text must be a decimal number with at most one sign: "+7" and "007" give 7, while "",
// "-", " 7" and "7a" give none.
std::optional<std::int64_t> parseSpeakerNumber(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars takes a "-" but not a "+".
  const std::string_view parsed = text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
  // Digits alone do not guarantee a value: "9223372036854775808" is one past the largest and gives
  // none.
  if (error != std::errc() || end != parsed.data() + parsed.size()) return std::nullopt;
  return value;
}

// Whole microseconds match the resolution that requireSpeakerDate restores, so a present-day time
// reads back from JSON unchanged.
Date speakerClockNow() { return std::chrono::floor<microseconds>(std::chrono::system_clock::now()); }

// Normalizes the values here; fromJson starts from an empty entry instead, so stored numbers come
// back as written.
RawEmbedding::RawEmbedding(korvello::Uuid id, const std::vector<float>& values, Date time)
    : segmentId(id), embedding(l2Normalized(values)), timestamp(time) {}

OrderedJson RawEmbedding::toJson() const {
  OrderedJson object = OrderedJson::object();
  object["segmentId"] = segmentId.uuidString();
  object["embedding"] = speakerJsonFloats(embedding, "embedding");
  object["timestamp"] = speakerJsonDate(timestamp);
  return object;
}

RawEmbedding RawEmbedding::fromJson(const Json& object) {
  RawEmbedding entry;
  const std::string idText = korvello::requireString(object, "segmentId");
  const auto id = korvello::Uuid::parse(idText);
  if (!id) throw JsonError(JsonError::Kind::invalidValue, "JSON member \"segmentId\" is not a UUID");
  entry.segmentId = *id;
  entry.embedding = requireSpeakerFloats(object, "embedding");
  entry.timestamp = requireSpeakerDate(object, "timestamp");
  return entry;
}

Speaker::Speaker(std::optional<std::string> givenId, std::optional<std::string> givenName,
                 const std::vector<float>& embedding, float givenDuration, std::optional<Date> givenCreatedAt,
                 std::optional<Date> givenUpdatedAt, bool permanent)
    : duration(givenDuration), isPermanent(permanent) {
  // One clock reading serves both dates, so a new speaker starts with equal creation and update
  // times.
  const Date now = speakerClockNow();
  id = givenId ? std::move(*givenId) : korvello::Uuid::random().uuidString();
  // Needs the id to be set first, since a speaker without a name is named after its id.
  name = givenName ? std::move(*givenName) : id;
  currentEmbedding = l2Normalized(embedding);
  createdAt = givenCreatedAt.value_or(now);
  updatedAt = givenUpdatedAt.value_or(now);
}

void Speaker::updateMainEmbedding(float segmentDuration, const std::vector<float>& embedding,
                                  korvello::Uuid segmentId, float alpha) {
  // The gate has to see the raw values: once normalized, a quiet vector has unit length and would
  // pass the check in addRawEmbedding. A dropped embedding leaves the duration and the update
  // count alone too.
  if (embedding_math::sumOfSquares(embedding) <= kSpeakerEnergyGate) return;
  const std::vector<float> normalized = l2Normalized(embedding);
  const Date now = speakerClockNow();
  // Must come before the blend, because it resets the main embedding to the history's mean, which
  // already includes this vector. With [1, 0] in the history, [0, 1] new and alpha 0.9, the mean
  // is about [0.707, 0.707] and the blend about [0.636, 0.736].
  addRawEmbedding(RawEmbedding(segmentId, normalized, now));
  // The blend is not normalized again: the main embedding is in general
  // shorter than unit length afterwards.
  if (!normalized.empty() && currentEmbedding.size() == normalized.size()) {
    // A vector of another length skips the blend but still counts toward the duration and the
    // updates.
    for (std::size_t i = 0; i < normalized.size(); ++i) {
      currentEmbedding[i] = alpha * currentEmbedding[i] + (1 - alpha) * normalized[i];
    }
  }
  duration += segmentDuration;
  // Replaces the time set by the recalculation, so the speaker and its new history entry carry the
  // same timestamp.
  updatedAt = now;
  ++updateCount;
}

void Speaker::addRawEmbedding(const RawEmbedding& entry) {
  if (embedding_math::sumOfSquares(entry.embedding) <= kSpeakerEnergyGate) return;
  // One entry out per entry in, even when a decoded history is longer.
  if (rawEmbeddings.size() >= rawEmbeddingCapacity) rawEmbeddings.erase(rawEmbeddings.begin());
  rawEmbeddings.push_back(entry);
  recalculateMainEmbedding();
}

// Takes out the first entry with this id and returns it; an unknown id changes nothing.
std::optional<RawEmbedding> Speaker::removeRawEmbedding(korvello::Uuid segmentId) {
  const auto it = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                               [&](const RawEmbedding& entry) { return entry.segmentId == segmentId; });
  if (it == rawEmbeddings.end()) return std::nullopt;
  // Moved out before the erase, which destroys or overwrites the element and invalidates the
  // iterator.
  RawEmbedding removed = std::move(*it);
  rawEmbeddings.erase(it);
  recalculateMainEmbedding();
  return removed;
}

// Averages the entries that have the first entry's length and normalizes the mean. With an empty
// history, or an empty first entry, the main embedding and the update time stay as they are, so
// removing the last entry keeps the last known embedding.
void Speaker::recalculateMainEmbedding() {
  auto mean = embedding_math::normalizedMeanOfFirstLength(
      rawEmbeddings.size(), [&](std::size_t i) -> const std::vector<float>& { return rawEmbeddings[i].embedding; });
  if (!mean) return;
  currentEmbedding = std::move(*mean);
  updatedAt = speakerClockNow();
}

// Takes over the other speaker's history, duration and update count; the other speaker itself is
// not modified, and the id here stays. Without keepName the name stays too.
void Speaker::mergeWith(const Speaker& other, std::optional<std::string> keepName) {
  std::vector<RawEmbedding> combined = rawEmbeddings;
  combined.insert(combined.end(), other.rawEmbeddings.begin(), other.rawEmbeddings.end());
  // Over capacity, the newest entries survive; the stable sort prefers this speaker's entries when
  // timestamps are equal. Within capacity nothing is sorted, and the other's entries follow this
  // speaker's.
  if (combined.size() > rawEmbeddingCapacity) {
    std::stable_sort(combined.begin(), combined.end(),
                     [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
    combined.resize(rawEmbeddingCapacity);
  }
  rawEmbeddings = std::move(combined);
  duration += other.duration;
  if (keepName) name = std::move(*keepName);
  recalculateMainEmbedding();
  // Set again because the recalculation leaves the time untouched when there is nothing to
  // average.
  updatedAt = speakerClockNow();
  updateCount += other.updateCount;
}

SendableSpeaker Speaker::toSendable() const { return SendableSpeaker(*this); }

// Throws when an embedding or the duration holds a non-finite number.
OrderedJson Speaker::toJson() const {
  OrderedJson object = OrderedJson::object();
  object["id"] = id;
  object["name"] = name;
  object["currentEmbedding"] = speakerJsonFloats(currentEmbedding, "currentEmbedding");
  object["duration"] = speakerJsonFloat(duration, "duration");
  object["createdAt"] = speakerJsonDate(createdAt);
  object["updatedAt"] = speakerJsonDate(updatedAt);
  object["updateCount"] = updateCount;
  OrderedJson history = OrderedJson::array();
  for (const RawEmbedding& entry : rawEmbeddings) history.push_back(entry.toJson());
  object["rawEmbeddings"] = std::move(history);
  object["isPermanent"] = isPermanent;
  return object;
}

Speaker Speaker::fromJson(const Json& object) {
  Speaker speaker(korvello::requireString(object, "id"), korvello::requireString(object, "name"));
  // Assigned without normalizing, since a blended main embedding is usually shorter than unit
  // length and must survive a round trip.
  speaker.currentEmbedding = requireSpeakerFloats(object, "currentEmbedding");
  speaker.duration = static_cast<float>(korvello::requireDouble(object, "duration"));
  speaker.createdAt = requireSpeakerDate(object, "createdAt");
  speaker.updatedAt = requireSpeakerDate(object, "updatedAt");
  speaker.updateCount = korvello::requireInt64(object, "updateCount");
  const Json& history = korvello::requireMember(object, "rawEmbeddings");
  if (!history.is_array()) {
    throw JsonError(JsonError::Kind::wrongType, "JSON member \"rawEmbeddings\" is not an array");
  }
  // Appended directly, past the energy gate and the capacity limit, so the history returns
  // complete and in its stored order, and no recalculation touches the main embedding or the
  // update time.
  for (const Json& entry : history) speaker.rawEmbeddings.push_back(RawEmbedding::fromJson(entry));
  speaker.isPermanent = korvello::requireBool(object, "isPermanent");
  return speaker;
}

SendableSpeaker::SendableSpeaker(std::int64_t givenId, std::string givenName, float givenDuration,
                                 std::vector<float> embedding, Date created, Date updated)
    : id(givenId),
      name(std::move(givenName)),
      duration(givenDuration),
      mainEmbedding(std::move(embedding)),
      createdAt(created),
      updatedAt(updated) {}

SendableSpeaker::SendableSpeaker(const Speaker& speaker)
    : name(speaker.name),
      duration(speaker.duration),
      mainEmbedding(speaker.currentEmbedding),
      createdAt(speaker.createdAt),
      updatedAt(speaker.updatedAt) {
  // A numeric id keeps its value, sign included: "42" becomes 42. Other ids, such as UUIDs, get a
  // hash. std::hash promises equal results only within one run of the program, so such a number
  // must not be stored as a lasting key.
  if (const auto number = parseSpeakerNumber(speaker.id)) {
    id = *number;
  } else {
    // Masking keeps the value non-negative without taking the absolute
    // value of the smallest 64-bit number.
    id = static_cast<std::int64_t>(std::hash<std::string>{}(speaker.id) & 0x7fff'ffff'ffff'ffffull);
  }
}

// An empty name with id 7 reads "Speaker #7".
std::string SendableSpeaker::label() const { return name.empty() ? "Speaker #" + std::to_string(id) : name; }

}  // namespace sondrel
