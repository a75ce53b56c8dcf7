/*
 * Pins how a speaker record behaves from construction through updates, history limits, merging and
 * removal to its snapshot and JSON forms. The helpers build histories of one-hot unit vectors at
 * fixed microsecond offsets, so that order, evictions and normalized means can be worked out by
 * hand. Tests of `updatedAt` first set it to a time in 2001, since the record stamps real clock
 * time and any change then shows as a later date. Several tests assign `rawEmbeddings` directly to
 * get an exact starting history without going through `addRawEmbedding`.
 */
#include "libs/sondrel/diarization/online/speaker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/diarization/offline/l2_normalized.h"

namespace sondrel {
namespace {

using korvello::Date;
using korvello::Uuid;
using std::chrono::microseconds;

// Microseconds after 2001-01-01T00:00:00Z.
Date speakerTestTime(std::int64_t micros) { return Date(microseconds(978'307'200'000'000 + micros)); }

// Unit vector along `axis` of `size` elements.
std::vector<float> speakerTestAxis(std::size_t size, std::size_t axis) {
  std::vector<float> v(size, 0.0f);
  // The modulo lets a caller pass a running index as the axis: with 4 elements, axis 5 sets
  // element 1.
  v[axis % size] = 1.0f;
  return v;
}

// Each entry gets a fresh random segment id, so a removal by id addresses just one entry of a
// history.
RawEmbedding speakerTestEntry(std::int64_t micros, std::size_t size = 4, std::size_t axis = 0) {
  return RawEmbedding(Uuid::random(), speakerTestAxis(size, axis), speakerTestTime(micros));
}

// Entry i has time `firstMicros + step * i` and points along axis i % 4. For example (3, 1, 2)
// gives times 1, 3 and 5 along axes 0, 1 and 2.
std::vector<RawEmbedding> speakerTestHistory(std::size_t count, std::int64_t firstMicros, std::int64_t step) {
  std::vector<RawEmbedding> history;
  for (std::size_t i = 0; i < count; ++i) {
    history.push_back(speakerTestEntry(firstMicros + step * static_cast<std::int64_t>(i), 4, i));
  }
  return history;
}

TEST(Speaker, NewSpeakerWithoutIdOrName) {
  const Speaker speaker;
  EXPECT_TRUE(korvello::isCanonicalUuidText(speaker.id)) << speaker.id;
  // With neither id nor name given, the generated UUID text serves as both.
  EXPECT_EQ(speaker.name, speaker.id);
  EXPECT_EQ(speaker.updateCount, 1);
  EXPECT_TRUE(speaker.rawEmbeddings.empty());
  EXPECT_FALSE(speaker.isPermanent);
  EXPECT_EQ(speaker.createdAt, speaker.updatedAt);
  // Whole microseconds, so that the JSON form holds the time exactly.
  EXPECT_EQ(speaker.createdAt.time_since_epoch().count() % 1000, 0);

  const Speaker given(std::string("4"), std::nullopt, {3, 4}, 1.5f);
  EXPECT_EQ(given.name, "4");
  // The constructor normalizes: {3, 4} has length 5, which gives {0.6, 0.8}.
  EXPECT_EQ(given.currentEmbedding, (std::vector<float>{0.6f, 0.8f}));
  EXPECT_EQ(given.duration, 1.5f);
}

TEST(Speaker, UpdateMainEmbeddingRecordsBlendsAndGates) {
  const Date before = speakerTestTime(5);
  Speaker speaker(std::string("1"), std::string("A"), {1, 0}, 1.0f, before, before);
  speaker.addRawEmbedding(RawEmbedding(Uuid::random(), {0, 1}, before));
  // Set back after the addition, so that the comparisons below measure `updateMainEmbedding`
  // alone.
  speaker.updatedAt = before;

  // Gated: nothing moves.
  speaker.updateMainEmbedding(3.0f, {0.05f, 0.05f}, Uuid::random(), 0.9f);
  // The refused vector has length sqrt(0.005), about 0.07. The refusal is complete: the 3 seconds
  // are not added, nothing is recorded and the timestamp stays.
  EXPECT_EQ(speaker.duration, 1.0f);
  EXPECT_EQ(speaker.updateCount, 1);
  EXPECT_EQ(speaker.rawEmbeddings.size(), 1u);
  EXPECT_EQ(speaker.updatedAt, before);

  // The history's normalized mean, then blended and left below unit length.
  speaker.updateMainEmbedding(2.0f, {2, 0}, Uuid::random(), 0.9f);
  // An assertion that stops the test, because the next line indexes entry 1.
  ASSERT_EQ(speaker.rawEmbeddings.size(), 2u);
  EXPECT_EQ(speaker.rawEmbeddings[1].embedding, (std::vector<float>{1, 0}));
  const float mean = l2Normalized({0.5f, 0.5f})[0];
  // The history {0, 1}, {1, 0} averages to {0.5, 0.5}, normalized to about 0.7071 each. With alpha
  // 0.9 the first element becomes 0.6364 + 0.1 = 0.7364 and the second stays at 0.6364.
  EXPECT_FLOAT_EQ(speaker.currentEmbedding[0], 0.9f * mean + 0.1f);
  EXPECT_FLOAT_EQ(speaker.currentEmbedding[1], 0.9f * mean);
  // The squared length is about 0.947. A normalization after the blend would bring it to 1 and
  // fail here.
  EXPECT_LT(speaker.currentEmbedding[0] * speaker.currentEmbedding[0] +
                speaker.currentEmbedding[1] * speaker.currentEmbedding[1],
            0.99f);
  // 1 + 2 seconds; the refused 3 seconds left no trace.
  EXPECT_EQ(speaker.duration, 3.0f);
  EXPECT_EQ(speaker.updateCount, 2);
  EXPECT_GT(speaker.updatedAt, before);

  // Another length: recorded, but the 2-value mean stays and nothing blends.
  Speaker narrow(std::string("2"));
  narrow.addRawEmbedding(RawEmbedding(Uuid::random(), {1, 0}, before));
  narrow.addRawEmbedding(RawEmbedding(Uuid::random(), {0, 1}, before));
  const std::vector<float> twoValueMean = narrow.currentEmbedding;
  narrow.updatedAt = before;
  narrow.updateMainEmbedding(4.0f, {0, 0, 1}, Uuid::random(), 0.9f);
  EXPECT_EQ(narrow.rawEmbeddings.size(), 3u);
  EXPECT_EQ(narrow.currentEmbedding, twoValueMean);
  // The duration and the count advance even though nothing blended. The count is 2 after two
  // additions and one update, so `addRawEmbedding` does not count as an update.
  EXPECT_EQ(narrow.duration, 4.0f);
  EXPECT_EQ(narrow.updateCount, 2);
  EXPECT_GT(narrow.updatedAt, before);
}

TEST(Speaker, HistoryCapacityDropsOneOldestEntryPerAddition) {
  Speaker speaker(std::string("1"));
  // One entry more than the capacity of 50, so that exactly entry 0 has to go.
  const auto entries = speakerTestHistory(51, 0, 1);
  for (const auto& entry : entries) speaker.addRawEmbedding(entry);
  ASSERT_EQ(speaker.rawEmbeddings.size(), 50u);
  EXPECT_EQ(speaker.rawEmbeddings.front(), entries[1]);
  EXPECT_EQ(speaker.rawEmbeddings.back(), entries[50]);

  // A decoded history above capacity shrinks by none: one out, one in.
  korvello::OrderedJson json = speaker.toJson();
  // Grows the history to 60 through JSON, since `addRawEmbedding` would not let it pass 50.
  // Decoding must keep all 60.
  for (const auto& entry : speakerTestHistory(10, 100, 1)) json["rawEmbeddings"].push_back(entry.toJson());
  Speaker decoded = Speaker::fromJson(korvello::parseJson(korvello::dumpCompact(json)));
  ASSERT_EQ(decoded.rawEmbeddings.size(), 60u);
  // Copied by value, because the addition drops the front and shifts the remaining entries.
  const RawEmbedding second = decoded.rawEmbeddings[1];
  const RawEmbedding added = speakerTestEntry(500);
  decoded.addRawEmbedding(added);
  ASSERT_EQ(decoded.rawEmbeddings.size(), 60u);
  EXPECT_EQ(decoded.rawEmbeddings.front(), second);
  EXPECT_EQ(decoded.rawEmbeddings.back(), added);
}

TEST(Speaker, MergeKeepsConcatenationUpToCapacityElseTheNewestFirst) {
  struct MergeRow {
    std::size_t survivor;
    std::size_t merged;
    bool sorted;
  };
  // `sorted` holds where the sum exceeds 50. 25 + 25 sits exactly at the capacity and keeps its
  // concatenated order, while 26 + 25 is the smallest sum that is sorted and cut.
  const MergeRow rows[] = {{30, 30, true}, {20, 10, false}, {25, 25, false}, {26, 25, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.survivor) + " + " + std::to_string(row.merged));
    Speaker survivor(std::string("1"), std::string("Keep"));
    survivor.rawEmbeddings = speakerTestHistory(row.survivor, 0, 2);  // even times
    survivor.updateCount = 3;
    Speaker other(std::string("2"), std::string("Other"));
    other.rawEmbeddings = speakerTestHistory(row.merged, 1, 2);  // odd times, interleaved
    other.updateCount = 4;
    other.duration = 2.5f;
    survivor.duration = 1.0f;

    // Built before the merge, which overwrites the survivor's history.
    std::vector<RawEmbedding> expected = survivor.rawEmbeddings;
    expected.insert(expected.end(), other.rawEmbeddings.begin(), other.rawEmbeddings.end());
    if (row.sorted) {
      // Even and odd times interleave, so a plain concatenation cannot pass for the sorted result.
      // For 30 + 30 the times are 0 to 59, and the cut to 50 leaves 59 down to 10.
      std::stable_sort(expected.begin(), expected.end(),
                       [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
      expected.resize(50);
    }
    survivor.mergeWith(other);
    EXPECT_EQ(survivor.rawEmbeddings, expected);
    EXPECT_EQ(survivor.name, "Keep");
    EXPECT_EQ(survivor.id, "1");
    // Counts and durations add up: 3 + 4 = 7 and 1 + 2.5 = 3.5. The survivor keeps its own id and
    // name.
    EXPECT_EQ(survivor.updateCount, 7);
    EXPECT_EQ(survivor.duration, 3.5f);
    if (row.sorted) {
      // The next addition takes the front, which is now the newest entry.
      const RawEmbedding newest = survivor.rawEmbeddings.front();
      const RawEmbedding added = speakerTestEntry(1000);
      survivor.addRawEmbedding(added);
      EXPECT_NE(survivor.rawEmbeddings.front(), newest);
      EXPECT_EQ(survivor.rawEmbeddings.back(), added);
    }
  }
  Speaker named(std::string("1"), std::string("Old"));
  // A name passed to the merge replaces the survivor's name.
  named.mergeWith(Speaker(std::string("2")), std::string("New"));
  EXPECT_EQ(named.name, "New");
}

TEST(Speaker, RemoveRawEmbedding) {
  Speaker speaker(std::string("1"), std::nullopt, {1, 0, 0, 0});
  speaker.rawEmbeddings = speakerTestHistory(3, 0, 1);
  const Date before = speakerTestTime(9);
  speaker.updatedAt = before;
  // An unknown id must change nothing, not even the timestamp.
  EXPECT_FALSE(speaker.removeRawEmbedding(Uuid::random()));
  EXPECT_EQ(speaker.updatedAt, before);
  EXPECT_EQ(speaker.rawEmbeddings.size(), 3u);

  // A copy, since the removal erases the entry it is compared with.
  const RawEmbedding first = speaker.rawEmbeddings[0];
  EXPECT_EQ(speaker.removeRawEmbedding(first.segmentId), first);
  // The entries left lie along axes 1 and 2. Their mean {0, 0.5, 0.5, 0} is normalized to about
  // 0.7071 in both places, and the earlier main embedding {1, 0, 0, 0} has no share in it.
  EXPECT_EQ(speaker.currentEmbedding, l2Normalized({0, 0.5f, 0.5f, 0}));
  EXPECT_GT(speaker.updatedAt, before);

  // Removing the last entry leaves the main embedding as it was.
  Speaker single(std::string("2"), std::nullopt, {0, 0, 0, 1});
  single.rawEmbeddings = speakerTestHistory(1, 0, 1);
  EXPECT_TRUE(single.removeRawEmbedding(single.rawEmbeddings[0].segmentId));
  EXPECT_EQ(single.currentEmbedding, (std::vector<float>{0, 0, 0, 1}));
}

TEST(Speaker, NumericIdentifiersAndSnapshots) {
  struct NumberRow {
    const char* text;
    std::optional<std::int64_t> number;
  };
  // The whole text must be one optional sign followed by decimal digits; leading zeros are fine,
  // while blanks, hex and exponents are not. Both 64-bit limits parse, and one past the maximum is
  // refused rather than wrapped.
  const NumberRow rows[] = {
      {"12", 12},
      {"+7", 7},
      {"-3", -3},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"--5", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x1", std::nullopt},
      {"1e3", std::nullopt},
      {"Ann", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parseSpeakerNumber(row.text), row.number);
    const SendableSpeaker snapshot = Speaker(std::string(row.text), std::string("n")).toSendable();
    if (row.number) {
      EXPECT_EQ(snapshot.id, *row.number);
    } else {
      EXPECT_GE(snapshot.id, 0);
      // The two speakers differ in name, so this also shows that the substitute number does not
      // depend on the name.
      EXPECT_EQ(snapshot.id, Speaker(std::string(row.text)).toSendable().id);  // stable within the run
    }
  }

  // The empty name is deliberate input: the label then falls back to the number.
  Speaker speaker(std::string("12"), std::string(""), {1, 0}, 2.0f, speakerTestTime(1), speakerTestTime(2));
  const SendableSpeaker snapshot(speaker);
  EXPECT_EQ(snapshot.label(), "Speaker #12");
  EXPECT_EQ(snapshot.mainEmbedding, speaker.currentEmbedding);
  EXPECT_EQ(snapshot.duration, 2.0f);
  EXPECT_EQ(snapshot.createdAt, speakerTestTime(1));
  EXPECT_EQ(snapshot.updatedAt, speakerTestTime(2));
  EXPECT_EQ(SendableSpeaker(3, "Ann", 0, {}, {}, {}).label(), "Ann");
}

TEST(Speaker, EqualityAndHashing) {
  const Speaker a(std::string("5"), std::string("Ann"));
  const Speaker b(std::string("5"), std::string("Bob"), {1, 0}, 3.0f);
  // Speakers with the same id are equal despite another name, embedding and duration, and equal
  // speakers must hash alike.
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<Speaker>{}(a), std::hash<Speaker>{}(b));
  EXPECT_NE(a, Speaker(std::string("6"), std::string("Ann")));

  const SendableSpeaker ann(5, "Ann", 1.0f, {1}, {}, {});
  const SendableSpeaker bob(5, "Bob", 1.0f, {1}, {}, {});
  // Snapshots compare by id and name, ignoring duration, embedding and dates. Two that differ just
  // in name may still share a hash, as the last check shows; unequal values are allowed to
  // collide.
  EXPECT_NE(ann, bob);
  EXPECT_EQ(ann, SendableSpeaker(5, "Ann", 9.0f, {0, 1}, speakerTestTime(3), speakerTestTime(4)));
  EXPECT_EQ(std::hash<SendableSpeaker>{}(ann), std::hash<SendableSpeaker>{}(bob));
}

TEST(SpeakerJson, FixedSpeakerBytes) {
  Speaker speaker(std::string("7"), std::string("Ann"));
  speaker.currentEmbedding = {0.6f, 0.8f};
  speaker.duration = 2.5f;
  // Dates are encoded as seconds since 2001-01-01 UTC: one day and a half second give 86400.5.
  speaker.createdAt = *korvello::parseIso8601("2001-01-02T00:00:00.5Z");
  speaker.updatedAt = *korvello::parseIso8601("2001-01-01T00:00:01Z");
  speaker.updateCount = 3;
  // The entry normalizes {2, 0} to {1, 0}, and the lowercase id comes out in uppercase. Floats are
  // written in short form, 0.6 rather than the digits of the widened double, and whole values keep
  // their ".0".
  speaker.rawEmbeddings = {RawEmbedding(*Uuid::parse("0f8e7d6c-5b4a-4321-8fed-cba987654321"), {2, 0},
                                        *korvello::parseIso8601("2001-01-01T00:00:00.25Z"))};
  speaker.isPermanent = true;
  EXPECT_EQ(korvello::dumpCompact(speaker.toJson()),
            R"({"id":"7","name":"Ann","currentEmbedding":[0.6,0.8],"duration":2.5,"createdAt":86400.5,)"
            R"("updatedAt":1.0,"updateCount":3,"rawEmbeddings":[{"segmentId":"0F8E7D6C-5B4A-4321-8FED-CBA987654321",)"
            R"("embedding":[1.0,0.0],"timestamp":0.25}],"isPermanent":true})");
}

TEST(SpeakerJson, RoundTripKeepsEveryField) {
  Speaker speaker(std::string("x1"), std::string("Ünïcode"), {0.1f, -0.3f, 1.0f / 3.0f}, 12.345f);
  speaker.addRawEmbedding(RawEmbedding(Uuid::random(), {0.7f, 0.1f, 0.2f}, speakerClockNow()));
  // A time 1.234567 seconds before 2001, so a negative fraction has to survive the seconds form.
  speaker.addRawEmbedding(RawEmbedding(Uuid::random(), {-0.7f, 0.1f, 0.2f}, speakerTestTime(-1'234'567)));
  speaker.updateCount = 41;
  speaker.isPermanent = true;
  speaker.currentEmbedding = {3, 4, 1e-30f};                // decoding takes values unchanged
  speaker.createdAt = speakerTestTime(-5'000'000'000'000);  // before 2001

  const Speaker decoded = Speaker::fromJson(korvello::parseJson(korvello::dumpCompact(speaker.toJson())));
  // Compared field by field, since `==` on speakers ignores the name, embedding and duration and
  // would hide a lost value.
  EXPECT_EQ(decoded.id, speaker.id);
  EXPECT_EQ(decoded.name, speaker.name);
  EXPECT_EQ(decoded.currentEmbedding, speaker.currentEmbedding);
  EXPECT_EQ(decoded.duration, speaker.duration);
  EXPECT_EQ(decoded.createdAt, speaker.createdAt);
  EXPECT_EQ(decoded.updatedAt, speaker.updatedAt);
  EXPECT_EQ(decoded.updateCount, speaker.updateCount);
  EXPECT_EQ(decoded.rawEmbeddings, speaker.rawEmbeddings);
  EXPECT_EQ(decoded.isPermanent, speaker.isPermanent);
}

TEST(SpeakerJson, MalformedDocumentsAndUnencodableNumbers) {
  // Each row breaks a copy of this document in one place, so the error kind can be traced to that
  // change.
  const korvello::Json valid = korvello::parseJson(korvello::dumpCompact(Speaker(std::string("1")).toJson()));
  struct JsonRow {
    const char* name;
    std::function<void(korvello::Json&)> change;
    korvello::JsonError::Kind kind;
  };
  const JsonRow rows[] = {
      {"no isPermanent", [](korvello::Json& j) { j.erase("isPermanent"); }, korvello::JsonError::Kind::missingKey},
      {"string duration", [](korvello::Json& j) { j["duration"] = "2.0"; }, korvello::JsonError::Kind::wrongType},
      {"text in the embedding",
       [](korvello::Json& j) {
         j["currentEmbedding"] = {1, "a"};
       },
       korvello::JsonError::Kind::wrongType},
      {"fractional count", [](korvello::Json& j) { j["updateCount"] = 1.5; }, korvello::JsonError::Kind::wrongType},
      {"entry without timestamp",
       [](korvello::Json& j) {
         // The id is well formed, which leaves the absent timestamp as the only defect.
         j["rawEmbeddings"] = {{{"segmentId", Uuid().uuidString()}, {"embedding", {1}}}};
       },
       korvello::JsonError::Kind::missingKey},
      {"bad segment id",
       [](korvello::Json& j) {
         // The id has the right JSON type but unusable text, hence `invalidValue` and not
         // `wrongType`.
         j["rawEmbeddings"] = {{{"segmentId", "nope"}, {"embedding", {1}}, {"timestamp", 0}}};
       },
       korvello::JsonError::Kind::invalidValue},
      {"date beyond what a date holds", [](korvello::Json& j) { j["createdAt"] = 1e13; },
       korvello::JsonError::Kind::invalidValue},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    korvello::Json changed = valid;
    row.change(changed);
    try {
      (void)Speaker::fromJson(changed);
      // Reached only when no exception was thrown. The explicit try block is there because the
      // kind of the error is checked too.
      ADD_FAILURE() << "decoded";
    } catch (const korvello::JsonError& error) {
      EXPECT_EQ(error.kind(), row.kind) << error.what();
    }
  }

  Speaker speaker(std::string("1"));
  speaker.currentEmbedding = {1.0f, std::nanf("")};
  try {
    (void)speaker.toJson();
    ADD_FAILURE() << "encoded";
  } catch (const korvello::JsonError& error) {
    EXPECT_EQ(error.kind(), korvello::JsonError::Kind::invalidValue);
    // The message has to name the field that holds the value JSON cannot express.
    EXPECT_NE(std::string(error.what()).find("currentEmbedding"), std::string::npos) << error.what();
  }
  // Cleared first; otherwise the NaN left in the embedding could cause the exception expected for
  // the infinite duration.
  speaker.currentEmbedding = {};
  speaker.duration = std::numeric_limits<float>::infinity();
  EXPECT_THROW((void)speaker.toJson(), korvello::JsonError);
}

// Reports the duration and the emptiness of the history as a default-constructed speaker has them.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "Speaker", answers) {
  const Speaker speaker;
  answers.value("duration", speaker.duration);
  answers.state("rawEmbeddings", korvello::testing::emptiness(speaker.rawEmbeddings));
}

}  // namespace
}  // namespace sondrel
