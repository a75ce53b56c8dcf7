/*
 * Checks the SpeakerUtilities functions with hand-computed vectors: distance and validation first,
 * then assignment decisions, speaker creation, embedding updates, raw history upkeep and merging.
 * Most tests compare the returned value and also the exact log lines, so the wording, order and
 * number of messages are part of what is pinned. Table-driven tests clear the captured log before
 * a row whose log they compare. Vectors are short and mostly axis-aligned or 3-4-5 triples, so
 * expected results can be worked out by hand, and histories come from one helper with predictable
 * timestamps.
 */
#include "libs/sondrel/diarization/online/speaker_utilities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/diarization/offline/l2_normalized.h"

namespace sondrel {
namespace {

using korvello::Date;
using korvello::Uuid;
using UtilityLines = std::vector<std::string>;
namespace Utilities = SpeakerUtilities;

constexpr float kUtilitiesTestInf = std::numeric_limits<float>::infinity();

// Times are offsets from one fixed base, so expected timestamps can be rebuilt from a small number
// of seconds.
Date utilitiesTestTime(std::int64_t seconds) { return Date(std::chrono::seconds(1'700'000'000 + seconds)); }

// Entry i is the unit vector along axis i % 3, stamped firstSecond + step * i. With count 30,
// first second 1 and step 2 the stamps run 1, 3, ..., 59. Segment ids are random, so two entries
// with the same vector still differ when compared.
std::vector<RawEmbedding> utilitiesTestHistory(std::size_t count, std::int64_t firstSecond, std::int64_t step) {
  std::vector<RawEmbedding> history;
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<float> v(3, 0.0f);
    v[i % 3] = 1.0f;
    history.emplace_back(Uuid::random(), v, utilitiesTestTime(firstSecond + step * static_cast<std::int64_t>(i)));
  }
  return history;
}

// GoogleTest builds a new fixture for each test, so the captured log starts afresh there; within a
// test, log_.clear() separates the steps.
class SpeakerUtilitiesTest : public ::testing::Test {
protected:
  UtilityLines lines() const { return log_.lines("SpeakerUtilities"); }
  testing::LogCapture log_;
};

TEST_F(SpeakerUtilitiesTest, CosineDistance) {
  const float nan = std::nanf("");
  struct DistanceRow {
    const char* name;
    std::vector<float> a;
    std::vector<float> b;
    float distance;
    UtilityLines logged;
  };
  // The scaled pair has dot product 24 and norms 5 and 5, giving 1 - 24/25 = 0.04. The near-unit
  // vector has length about 0.9998: dividing by it would give a distance near 0.0002 instead of
  // 0.0004, a gap the 1e-6 tolerance detects. Unusable input yields infinity and one log line, not
  // an exception.
  const DistanceRow rows[] = {
      {"itself", {0.6f, 0.8f}, {0.6f, 0.8f}, 0, {}},
      {"negation", {0.6f, 0.8f}, {-0.6f, -0.8f}, 2, {}},
      {"orthogonal", {1, 0}, {0, 5}, 1, {}},
      {"scaled pair divides by the norms", {3, 4}, {4, 3}, 1 - 24.0f / 25.0f, {}},
      // Both within 0.001 of unit length: the dot product is the similarity.
      {"near-unit pair skips the division", {1, 0}, {0.9996f, 0.02f}, 1 - 0.9996f, {}},
      {"empty", {}, {}, kUtilitiesTestInf, {"ERROR Invalid embeddings: a.count=0, b.count=0"}},
      {"mismatched", {1, 0}, {1}, kUtilitiesTestInf, {"ERROR Invalid embeddings: a.count=2, b.count=1"}},
      {"zero", {0, 0}, {1, 0}, kUtilitiesTestInf, {"WARN Zero magnitude embedding detected"}},
      {"NaN", {1, 0}, {nan, 1}, kUtilitiesTestInf, {"WARN Zero magnitude embedding detected"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The whole captured log is compared below, so lines left by the previous row must go first.
    log_.clear();
    const float distance = Utilities::cosineDistance(row.a, row.b);
    // Subtracting equal infinities gives NaN, which no tolerance can measure, so infinite results
    // are compared for equality.
    if (std::isinf(row.distance)) {
      EXPECT_EQ(distance, row.distance);
    } else {
      EXPECT_NEAR(distance, row.distance, 1e-6f);
    }
    EXPECT_EQ(lines(), row.logged);
  }
}

TEST_F(SpeakerUtilitiesTest, ValidateEmbedding) {
  struct ValidityRow {
    std::vector<float> embedding;
    float minimum;
    bool valid;
    UtilityLines logged;
  };
  // A magnitude equal to the minimum is refused, as the 0.1 row shows. An infinite entry makes the
  // magnitude infinite, which passes that comparison, so the check of the contents has to catch
  // it. The last row proves that the threshold is the argument: 2.0 fails against 3.0.
  const ValidityRow rows[] = {
      {{0.6f, 0.8f}, 0.1f, true, {}},
      {{}, 0.1f, false, {"ERROR Empty embedding"}},
      {{0.05f, 0}, 0.1f, false, {"WARN Low magnitude embedding: 0.05"}},
      {{0.1f}, 0.1f, false, {"WARN Low magnitude embedding: 0.1"}},
      // NaN makes the magnitude NaN: the magnitude check refuses it first.
      {{1, std::nanf("")}, 0.1f, false, {"WARN Low magnitude embedding: nan"}},
      {{1, std::numeric_limits<float>::infinity()}, 0.1f, false, {"ERROR Embedding contains NaN or Inf"}},
      {{2, 0}, 3.0f, false, {"WARN Low magnitude embedding: 2.0"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.embedding));
    log_.clear();
    EXPECT_EQ(Utilities::validateEmbedding(row.embedding, row.minimum), row.valid);
    EXPECT_EQ(lines(), row.logged);
  }
}

TEST_F(SpeakerUtilitiesTest, AssignmentDecisions) {
  struct DecisionRow {
    float distance;
    float duration;
    const AssignmentConfig* config;
    bool assign;
    bool update;
    const char* reason;
  };
  const AssignmentConfig* desktop = &AssignmentConfig::desktop();
  // Duration decides two things separately. At distance 0.19 half a second is enough to assign,
  // but the update flag needs the longer 4.0 seconds; at 0.5 even assigning fails with half a
  // second. The same 0.6 at 2.0 seconds is accepted by desktop and refused by mobile, whose limit
  // is 0.55 instead of 0.65.
  const DecisionRow rows[] = {
      {0.19f, 0.5f, desktop, true, false, "Very high confidence match"},
      {0.19f, 4.0f, desktop, true, true, "Very high confidence match"},
      {0.5f, 2.0f, desktop, true, false, "Sufficient confidence and duration"},
      {0.4f, 5.0f, desktop, true, true, "Sufficient confidence and duration"},
      {0.5f, 0.5f, desktop, false, false, "Duration too short"},
      {0.7f, 5.0f, desktop, false, false, "Distance too far"},
      // Exactly 0.2 belongs to the second rule, which wants a second of speech.
      {0.2f, 0.5f, desktop, false, false, "Duration too short"},
      {0.6f, 2.0f, desktop, true, false, "Sufficient confidence and duration"},
      {0.6f, 2.0f, &AssignmentConfig::mobile(), false, false, "Distance too far"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.distance) + " at " + std::to_string(row.duration));
    const AssignmentDecision decision = Utilities::shouldAssignSpeaker(row.distance, row.duration, *row.config);
    // Confidence is expected to be 1 - distance in refusals as well, so 0.7 still reports about
    // 0.3.
    EXPECT_EQ(decision, (AssignmentDecision{row.assign, row.update, 1 - row.distance, row.reason}));
  }
  // The presets are pinned by value because the rows above rest on them; a changed threshold would
  // otherwise show up only as a puzzling row failure.
  EXPECT_EQ(AssignmentConfig::current(), AssignmentConfig::desktop());
  EXPECT_EQ(AssignmentConfig::desktop(), (AssignmentConfig{0.65f, 0.45f, 4.0f, 1.0f}));
  EXPECT_EQ(AssignmentConfig::mobile(), (AssignmentConfig{0.55f, 0.45f, 4.0f, 1.0f}));
}

// The query {2, 0} is at distance 1 from far and 0 from both first and second. The tie goes to the
// earlier one, so the order of the list matters. A speaker without an embedding is at infinite
// distance and can't win, even when it is the only candidate.
TEST_F(SpeakerUtilitiesTest, ClosestSpeakerTakesTheFirstStrictlyCloser) {
  const Speaker unusable(std::string("empty"));
  const Speaker first(std::string("first"), std::nullopt, {1, 0});
  const Speaker second(std::string("second"), std::nullopt, {1, 0});
  const Speaker far(std::string("far"), std::nullopt, {0, 1});
  const auto best = Utilities::findClosestSpeaker({2, 0}, {unusable, far, first, second});
  ASSERT_TRUE(best.speaker);
  EXPECT_EQ(best.speaker->id, "first");
  EXPECT_EQ(best.distance, 0);

  const auto none = Utilities::findClosestSpeaker({1, 0}, {unusable});
  EXPECT_FALSE(none.speaker);
  EXPECT_EQ(none.distance, kUtilitiesTestInf);
  EXPECT_FALSE(Utilities::findClosestSpeaker({1, 0}, {}).speaker);
}

TEST_F(SpeakerUtilitiesTest, SpeakerCreation) {
  const auto& config = AssignmentConfig::desktop();
  struct CreationRow {
    float duration;
    std::vector<float> embedding;
    std::optional<std::string> reason;  // none: success
    UtilityLines logged;                       // of validateSpeakerCreation
  };
  // The minimum duration is inclusive: 4.0 passes where 3.9 fails. A duration refusal logs nothing
  // during validation, while a weak embedding leaves the validator's warning behind.
  const CreationRow rows[] = {
      {3.9f, {1, 0}, "Duration 3.9 < minimum 4.0", {}},
      {2.5f, {1, 0}, "Duration 2.5 < minimum 4.0", {}},
      {4.0f, {0.05f, 0}, "Invalid embedding: failed quality checks", {"WARN Low magnitude embedding: 0.05"}},
      {4.0f, {3, 4}, std::nullopt, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.duration);
    log_.clear();
    const SpeakerCreationResult result = Utilities::validateSpeakerCreation("7", std::nullopt, row.duration,
                                                                            row.embedding, config);
    EXPECT_EQ(lines(), row.logged);
    if (row.reason) {
      EXPECT_EQ(result, SpeakerCreationResult(SpeakerCreationFailure{*row.reason}));
      log_.clear();
      EXPECT_FALSE(Utilities::createSpeaker("7", std::nullopt, row.duration, row.embedding, config));
      // createSpeaker repeats the validation, so its log holds the same lines again, followed by
      // its own error with the reason.
      UtilityLines expected = row.logged;
      expected.push_back("ERROR Failed to create speaker: " + *row.reason);
      EXPECT_EQ(lines(), expected);
      continue;
    }
    // Only the row without a reason gets here, which is why the literals below can be fixed. With
    // no name given, the name is built from the id, and {3, 4} is stored at unit length as {0.6,
    // 0.8}.
    const auto* params = std::get_if<SpeakerCreationParams>(&result);
    ASSERT_TRUE(params);
    EXPECT_EQ(params->name, "Speaker 7");
    EXPECT_EQ(params->embedding, (std::vector<float>{0.6f, 0.8f}));
    // Both stamps must come from a single clock reading; two readings could differ.
    EXPECT_EQ(params->createdAt, params->updatedAt);
    const auto speaker = Utilities::createSpeaker("7", std::string("Ann"), row.duration, row.embedding, config);
    ASSERT_TRUE(speaker);
    EXPECT_EQ(speaker->id, "7");
    EXPECT_EQ(speaker->name, "Ann");
    EXPECT_EQ(speaker->currentEmbedding, (std::vector<float>{0.6f, 0.8f}));
    EXPECT_EQ(speaker->duration, 4.0f);
    // The creating embedding counts as the first update, although the raw history starts empty.
    EXPECT_EQ(speaker->updateCount, 1);
    EXPECT_TRUE(speaker->rawEmbeddings.empty());
    EXPECT_FALSE(speaker->isPermanent);
  }
}

TEST_F(SpeakerUtilitiesTest, MainEmbeddingUpdate) {
  // The last argument is the weight of the old embedding: 1 keeps the old direction and 0 takes
  // the new one, and the result has unit length either way.
  EXPECT_EQ(Utilities::updateEmbedding({3, 4}, {0, 2}, 1.0f), (std::vector<float>{0.6f, 0.8f}));
  EXPECT_EQ(Utilities::updateEmbedding({3, 4}, {0, 2}, 0.0f), (std::vector<float>{0, 1}));
  const auto half = Utilities::updateEmbedding({1, 0}, {0, 1}, 0.5f);
  ASSERT_TRUE(half);
  EXPECT_EQ(*half, l2Normalized({0.5f, 0.5f}));
  EXPECT_EQ(lines(), UtilityLines{});

  // Empty and mismatched input each log one error. A zero vector of the right length fails
  // validation instead, so its warning comes before the same error.
  EXPECT_FALSE(Utilities::updateEmbedding({}, {1}, 0.5f));
  EXPECT_FALSE(Utilities::updateEmbedding({1, 0}, {1}, 0.5f));
  EXPECT_EQ(lines(), (UtilityLines{"ERROR Invalid embeddings for update", "ERROR Invalid embeddings for update"}));
  log_.clear();
  EXPECT_FALSE(Utilities::updateEmbedding({1, 0}, {0, 0}, 0.5f));
  EXPECT_EQ(lines(), (UtilityLines{"WARN Low magnitude embedding: 0.0", "ERROR Invalid embeddings for update"}));
}

TEST_F(SpeakerUtilitiesTest, RawHistoryAdditionAndRemoval) {
  struct AdditionRow {
    std::size_t before;
    std::int64_t capacity;
    std::size_t after;
    bool recalculate;
    bool oldestDropped;
  };
  // A full history drops one entry for each one added and isn't trimmed further: 60 entries with
  // capacity 50 stay at 60. Capacity 0 still keeps the new entry. Recalculation is requested at
  // three entries or more, not at one or two.
  const AdditionRow rows[] = {
      {50, 50, 50, true, true}, {60, 50, 60, true, true}, {1, 50, 2, false, false},
      {2, 50, 3, true, false},  {0, 50, 1, false, false}, {1, 0, 1, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.before) + " of " + std::to_string(row.capacity));
    const auto history = utilitiesTestHistory(row.before, 0, 1);
    const Uuid id = Uuid::random();
    const auto added = Utilities::addRawEmbedding(history, id, {0, 3, 4}, utilitiesTestTime(99), row.capacity);
    ASSERT_TRUE(added);
    ASSERT_EQ(added->updated.size(), row.after);
    EXPECT_EQ(added->shouldRecalculate, row.recalculate);
    EXPECT_EQ(added->updated.back(), RawEmbedding(id, {0, 0.6f, 0.8f}, utilitiesTestTime(99)));
    // front() on an empty history is undefined, so the row that starts with none skips this check.
    if (row.before > 0) {
      EXPECT_EQ(added->updated.front() == history.front(), !row.oldestDropped);
    }
  }
  // A fixed id is needed here because the warning prints it.
  const Uuid refused = *Uuid::parse("00000000-0000-4000-8000-00000000000A");
  EXPECT_FALSE(Utilities::addRawEmbedding({}, refused, {0, 0}, utilitiesTestTime(0), 50));
  EXPECT_EQ(lines(), (UtilityLines{"WARN Low magnitude embedding: 0.0",
                            "WARN Invalid embedding for segment 00000000-0000-4000-8000-00000000000A"}));

  const auto single = utilitiesTestHistory(1, 0, 1);
  // Removing the last entry leaves nothing to recalculate from, so the flag stays false; with one
  // entry left it is true. An unknown id returns the history unchanged with no removed entry.
  const auto emptied = Utilities::removeRawEmbedding(single, single[0].segmentId);
  EXPECT_TRUE(emptied.updated.empty());
  EXPECT_EQ(emptied.removed, single[0]);
  EXPECT_FALSE(emptied.shouldRecalculate);
  const auto pair = utilitiesTestHistory(2, 0, 1);
  const auto left = Utilities::removeRawEmbedding(pair, pair[1].segmentId);
  EXPECT_EQ(left.updated, (std::vector<RawEmbedding>{pair[0]}));
  EXPECT_TRUE(left.shouldRecalculate);
  const auto missing = Utilities::removeRawEmbedding(pair, Uuid::random());
  EXPECT_EQ(missing.updated, pair);
  EXPECT_FALSE(missing.removed);
  EXPECT_FALSE(missing.shouldRecalculate);
}

TEST_F(SpeakerUtilitiesTest, UpdateSpeakerWithSegment) {
  const auto history = utilitiesTestHistory(2, 0, 1);
  // A 0.5 second segment is below the 1.0 minimum passed last and is refused without a log line.
  EXPECT_FALSE(Utilities::updateSpeakerWithSegment({1, 0, 0}, history, 3, 0.5f, {0, 1, 0}, Uuid::random(), 0.9f, 1.0f));
  EXPECT_EQ(lines(), UtilityLines{});
  EXPECT_FALSE(Utilities::updateSpeakerWithSegment({1, 0, 0}, history, 3, 2.0f, {0, 0, 0}, Uuid::random(), 0.9f, 1.0f));
  // The second warning that addRawEmbedding gives for a bad segment is absent, so the embedding is
  // refused before the history is touched.
  EXPECT_EQ(lines(), UtilityLines{"WARN Low magnitude embedding: 0.0"});
  log_.clear();

  const Uuid id = Uuid::random();
  // The segment is normalized before blending: {0, 4, 0} becomes {0, 1, 0}, and half of each gives
  // {0.5, 0.5, 0} before the final normalization. Duration adds up as 3 + 2 = 5.
  const auto result = Utilities::updateSpeakerWithSegment({1, 0, 0}, history, 3, 2.0f, {0, 4, 0}, id, 0.5f, 1.0f);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->updatedRawEmbeddings.size(), 3u);
  EXPECT_EQ(result->updatedRawEmbeddings.back().segmentId, id);
  EXPECT_EQ(result->updatedRawEmbeddings.back().embedding, (std::vector<float>{0, 1, 0}));
  EXPECT_EQ(result->updatedMainEmbedding, l2Normalized({0.5f, 0.5f, 0}));
  EXPECT_EQ(result->updatedDuration, 5.0f);
  EXPECT_TRUE(result->shouldRecalculate);
  EXPECT_EQ(lines(), UtilityLines{});

  // A main embedding of another length: no new main embedding, the rest still returned.
  const auto partial = Utilities::updateSpeakerWithSegment({1, 0}, {}, 0, 2.0f, {0, 4, 0}, id, 0.5f, 1.0f);
  ASSERT_TRUE(partial);
  EXPECT_FALSE(partial->updatedMainEmbedding);
  EXPECT_EQ(partial->updatedRawEmbeddings.size(), 1u);
  EXPECT_FALSE(partial->shouldRecalculate);
  EXPECT_EQ(lines(), UtilityLines{"ERROR Invalid embeddings for update"});
}

TEST_F(SpeakerUtilitiesTest, MergeAndAverage) {
  const auto even = utilitiesTestHistory(30, 0, 2);
  const auto odd = utilitiesTestHistory(30, 1, 2);
  // The two histories interleave to cover seconds 0 to 59. The limit of 50 keeps the newest,
  // ordered newest first, so index i holds second 59 - i and seconds 0 to 9 are dropped.
  const auto merged = Utilities::mergeSpeakers(even, 1.5f, odd, 2.0f, 50);
  ASSERT_EQ(merged.mergedRaw.size(), 50u);
  for (std::size_t i = 0; i < 50; ++i) {
    EXPECT_EQ(merged.mergedRaw[i].timestamp, utilitiesTestTime(59 - static_cast<std::int64_t>(i))) << i;
  }
  EXPECT_EQ(merged.mergedDuration, 3.5f);

  // Below the limit nothing is sorted: the first list is followed by the second. Newest-first
  // order would put second 59 at index 0, not 50.
  const auto few = Utilities::mergeSpeakers(utilitiesTestHistory(10, 50, 1), 0, utilitiesTestHistory(10, 0, 1), 0, 50);
  ASSERT_EQ(few.mergedRaw.size(), 20u);
  EXPECT_EQ(few.mergedRaw[0].timestamp, utilitiesTestTime(50));
  EXPECT_EQ(few.mergedRaw[10].timestamp, utilitiesTestTime(0));
  // Each half runs along the axes 0, 1, 2, 0, ...: eight, six and six entries in all.
  EXPECT_EQ(few.newMainEmbedding, l2Normalized({8 / 20.0f, 6 / 20.0f, 6 / 20.0f}));
  // A limit of 0 still keeps one entry.
  EXPECT_EQ(Utilities::mergeSpeakers(utilitiesTestHistory(2, 0, 1), 0, {}, 0, 0).mergedRaw.size(), 1u);
  EXPECT_FALSE(Utilities::mergeSpeakers({}, 0, {}, 0, 50).newMainEmbedding);

  // The first embedding sets the length. {1, 1, 1} is left out of both the sum and the count, and
  // an empty first embedding gives no average at all.
  EXPECT_EQ(Utilities::averageEmbeddings({{1, 0}, {0, 1}, {1, 1, 1}}), l2Normalized({0.5f, 0.5f}));
  EXPECT_FALSE(Utilities::averageEmbeddings({}));
  EXPECT_FALSE(Utilities::averageEmbeddings({{}, {1}}));
}

}  // namespace
}  // namespace sondrel
