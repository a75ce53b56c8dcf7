/*
 * Checks the core of the speaker manager: matching an embedding to stored speakers, creating
 * numbered ones, refining or lengthening matches, lookups, copies and statistics. Most cases place
 * embeddings on coordinate axes, where cosine distances can be worked out by hand, and then
 * compare state and log lines. The fixture gives each test its own manager, and within a test the
 * speakers build up, so the order of the calls decides which identifiers appear. A final probe
 * reports the values a newly built manager starts with.
 */
#include "libs/sondrel/diarization/online/speaker_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/testing/starting_values.h"
#include "libs/sondrel/diarization/offline/l2_normalized.h"
#include "libs/sondrel/diarization/online/speaker_utilities.h"
#include "libs/sondrel/testing/log_capture.h"

namespace sondrel {
namespace {

using ManagerLines = std::vector<std::string>;
// The distance reported when nothing matches, so it is larger than any real cosine distance.
constexpr float kManagerTestInf = std::numeric_limits<float>::infinity();

// 256 values along one axis, times `scale`.
std::vector<float> managerAxis(std::size_t axis, float scale = 1.0f) {
  std::vector<float> v(256, 0.0f);
  v[axis] = scale;
  return v;
}

// The weights add up to 1 but the length does not: with 0.5 on each axis it is about 0.707, giving
// a distance of about 0.29 to either axis. The two axes must differ, or the second write replaces
// the first.
std::vector<float> managerBlend(std::size_t a, std::size_t b, float weightOfB) {
  std::vector<float> v(256, 0.0f);
  v[a] = 1.0f - weightOfB;
  v[b] = weightOfB;
  return v;
}

class SpeakerManagerTest : public ::testing::Test {
protected:
  ManagerLines lines() const { return log_.lines("SpeakerManager"); }
  testing::LogCapture log_;
  SpeakerManager manager_{0.65f, 0.45f, 1.0f, 2.0f};
};

TEST_F(SpeakerManagerTest, NewSpeakersAreNumberedFromOne) {
  // The input has length 3, yet both the speaker's embedding and the recorded raw one come back at
  // length 1, so normalizing happens before anything is stored.
  const auto first = manager_.assignSpeaker(managerAxis(0, 3.0f), 1.0f, 0.5f, std::nullopt, std::string("Chosen"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, "1");
  EXPECT_EQ(first->name, "Speaker 1");  // a new name takes no part
  EXPECT_EQ(first->currentEmbedding, managerAxis(0));
  EXPECT_EQ(first->duration, 1.0f);
  ASSERT_EQ(first->rawEmbeddings.size(), 1u);
  EXPECT_EQ(first->rawEmbeddings[0].embedding, managerAxis(0));
  EXPECT_EQ(manager_.nextSpeakerId(), 2);
  EXPECT_EQ(manager_.highestSpeakerId(), 1);

  const auto second = manager_.assignSpeaker(managerAxis(1), 2.0f, 0.5f);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, "2");
  // With nobody stored the closest distance is infinite; the second axis is orthogonal to the
  // first, hence 1.0.
  EXPECT_EQ(lines(), (ManagerLines{"INFO Created new speaker 1 (distance to closest: inf)",
                                   "INFO Created new speaker 2 (distance to closest: 1.0)"}));
  log_.clear();

  // 0.5 seconds is too short to found a speaker, and 255 values are refused however long the
  // segment is. Neither uses up a number or changes the store.
  EXPECT_FALSE(manager_.assignSpeaker(managerAxis(2), 0.5f, 1.0f));
  EXPECT_FALSE(manager_.assignSpeaker(std::vector<float>(255, 1.0f), 5.0f, 1.0f));
  EXPECT_EQ(lines(), (ManagerLines{"DEBUG Audio segment too short (0.5s) to create new speaker",
                                   "ERROR Invalid embedding size: 255"}));
  EXPECT_EQ(manager_.speakerCount(), 2);
}

TEST_F(SpeakerManagerTest, MatchedSegmentsRefineOrOnlyLengthenTheSpeaker) {
  ASSERT_TRUE(manager_.assignSpeaker(managerAxis(0), 1.0f, 1.0f));
  const Speaker before = *manager_.getSpeaker("1");
  log_.clear();

  // Distance about 0.29: a match, but not below the embedding threshold of 0.2.
  manager_.embeddingThreshold = 0.2f;
  // The match adds 3.0 to the duration, 1.0 + 3.0 = 4.0, but leaves the embedding, the raw list
  // and the update count alone.
  const auto lengthened = manager_.assignSpeaker(managerBlend(0, 1, 0.5f), 3.0f, 1.0f);
  ASSERT_TRUE(lengthened);
  EXPECT_EQ(lengthened->id, "1");
  EXPECT_EQ(lengthened->duration, 4.0f);
  EXPECT_EQ(lengthened->updateCount, 1);
  EXPECT_EQ(lengthened->currentEmbedding, before.currentEmbedding);
  EXPECT_EQ(lengthened->rawEmbeddings.size(), 1u);
  // Not strictly greater, because both times may fall on the same clock reading.
  EXPECT_GE(lengthened->updatedAt, before.updatedAt);

  // Below it: recorded and blended with the old weight 0.9.
  manager_.embeddingThreshold = 0.45f;
  // The same input as before: the speaker's embedding did not move, so the distance is still about
  // 0.29 and only the raised threshold changes the result.
  const auto refined = manager_.assignSpeaker(managerBlend(0, 1, 0.5f), 1.0f, 1.0f);
  ASSERT_TRUE(refined);
  EXPECT_EQ(refined->updateCount, 2);
  EXPECT_EQ(refined->rawEmbeddings.size(), 2u);
  EXPECT_EQ(refined->duration, 5.0f);
  EXPECT_NE(refined->currentEmbedding, before.currentEmbedding);

  // A near-silent embedding below the threshold changes nothing.
  manager_.updateExistingSpeaker("1", managerAxis(3, 0.05f), 9.0f, 0.0f);
  EXPECT_EQ(manager_.getSpeaker("1")->duration, 5.0f);
  EXPECT_EQ(manager_.getSpeaker("1")->updateCount, 2);
  // An unknown identifier is logged as an error and creates no speaker. It is the only line since
  // the clear, so the matches above logged nothing under this category.
  manager_.updateExistingSpeaker("9", managerAxis(0), 1.0f, 0.0f);
  EXPECT_EQ(lines(), ManagerLines{"ERROR Speaker 9 not found in database"});
  EXPECT_EQ(manager_.speakerCount(), 1);
}

TEST_F(SpeakerManagerTest, ThresholdIsExclusiveForAssignmentAndInclusiveForLookups) {
  ASSERT_TRUE(manager_.assignSpeaker(managerAxis(0), 1.0f, 1.0f));
  // Unit length exactly, so that normalizing it changes nothing: distance 0.5.
  std::vector<float> query(256, 0.0f);
  // Four values of 0.5 have squares adding up to 1, and the product with axis 0 is 0.5. All of
  // these are exact in binary, which allows an exact comparison at the threshold.
  std::fill_n(query.begin(), 4, 0.5f);
  const float distance = SpeakerUtilities::cosineDistance(query, managerAxis(0));
  // The boundary checks below mean nothing unless the distance is exactly this value, so the test
  // stops here otherwise.
  ASSERT_EQ(distance, 0.5f);
  EXPECT_EQ(manager_.findSpeaker(query, distance), (SpeakerMatch{"1", distance}));
  EXPECT_EQ(manager_.findMatchingSpeakers(query, distance), (std::vector<SpeakerMatch>{{"1", distance}}));
  // One representable step below the distance is enough to lose the match, which pins the lookup's
  // limit as inclusive.
  EXPECT_EQ(manager_.findSpeaker(query, std::nextafter(distance, 0.0f)), (SpeakerMatch{std::nullopt, kManagerTestInf}));
  // The same value used as the assignment threshold does not match, so a second speaker is
  // created.
  const auto created = manager_.assignSpeaker(query, 1.0f, 1.0f, distance);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->id, "2");

  // All within 1.0, nearest first.
  ASSERT_TRUE(manager_.assignSpeaker(managerAxis(5), 1.0f, 1.0f));
  // The distances are about 0.05 to "1", 0.37 to "2" and exactly 1.0 to "3", which still counts
  // because the limit is inclusive.
  const auto matches = manager_.findMatchingSpeakers(managerBlend(0, 1, 0.25f), 1.0f);
  ASSERT_EQ(matches.size(), 3u);
  EXPECT_EQ(matches[0].id, "1");
  EXPECT_EQ(matches[1].id, "2");
  EXPECT_EQ(matches[2].id, "3");
  EXPECT_EQ(matches[2].distance, 1.0f);
}

TEST_F(SpeakerManagerTest, InvalidQueriesMatchNobody) {
  ASSERT_TRUE(manager_.assignSpeaker(managerAxis(0), 1.0f, 1.0f));
  ASSERT_TRUE(manager_.assignSpeaker(managerAxis(1), 1.0f, 1.0f));
  log_.clear();

  // Unchecked length: one error per stored speaker.
  EXPECT_EQ(manager_.findSpeaker({1, 0}), (SpeakerMatch{std::nullopt, kManagerTestInf}));
  EXPECT_TRUE(manager_.findMatchingSpeakers({1, 0}).empty());
  const std::string mismatch = "ERROR Invalid embeddings: a.count=2, b.count=256";
  // Two lookups over two stored speakers give four errors. Assignment checks the length up front
  // instead and reports it once.
  EXPECT_EQ(log_.lines("SpeakerUtilities"), (ManagerLines{mismatch, mismatch, mismatch, mismatch}));
  log_.clear();

  // All zero: never close to anyone, but long enough for a new speaker.
  const auto created = manager_.assignSpeaker(std::vector<float>(256, 0.0f), 1.0f, 1.0f);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->id, "3");
  EXPECT_EQ(log_.lines("SpeakerUtilities"),
            (ManagerLines{"WARN Zero magnitude embedding detected", "WARN Zero magnitude embedding detected"}));
  EXPECT_EQ(lines(), ManagerLines{"INFO Created new speaker 3 (distance to closest: inf)"});
}

TEST_F(SpeakerManagerTest, ListsCopiesAndStatistics) {
  // An empty manager returns default statistics.
  EXPECT_EQ(manager_.getGlobalSpeakerStats(), GlobalSpeakerStats{});
  // All three share one embedding yet stay separate, since an upsert goes by identifier and does
  // no matching. Lists come back in text order, which puts "10" before "2".
  for (const char* id : {"2", "10", "1"}) manager_.upsertSpeaker(id, std::nullopt, managerAxis(0), 1.0f);
  EXPECT_EQ(manager_.speakerIds(), (ManagerLines{"1", "10", "2"}));
  EXPECT_EQ(manager_.getCurrentSpeakerNames(), (ManagerLines{"1", "10", "2"}));
  manager_.makeSpeakerPermanent("2");
  manager_.makeSpeakerPermanent("10");
  EXPECT_EQ(manager_.permanentSpeakerIds(), (ManagerLines{"10", "2"}));
  EXPECT_TRUE(manager_.hasSpeaker("10"));
  EXPECT_FALSE(manager_.hasSpeaker("3"));
  EXPECT_FALSE(manager_.getSpeaker("3"));
  EXPECT_EQ(manager_.getAllSpeakers().size(), 3u);
  EXPECT_EQ(manager_.getSpeakerList().size(), 3u);
  auto found = manager_.findSpeakers([](const Speaker& s) { return s.isPermanent; });
  // Sorted first, so the check does not depend on the order in which the search returns its
  // results.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (ManagerLines{"10", "2"}));

  manager_.reset(false);
  manager_.upsertSpeaker("a", std::nullopt, managerAxis(0), 1.25f, {}, 25);
  manager_.upsertSpeaker("b", std::nullopt, managerAxis(1), 2.25f, {RawEmbedding(korvello::Uuid::random(), {1}, {})},
                         5);
  log_.clear();
  // The durations add up to 3.5 and only "b" has a raw embedding. The log shows an average
  // confidence of 1.50 while the returned value is 1.0, so the cap applies to the result and not
  // to the message.
  EXPECT_EQ(manager_.getGlobalSpeakerStats(), (GlobalSpeakerStats{2, 3.5f, 1.0f, 1}));
  EXPECT_EQ(lines(),
            ManagerLines{"INFO Global stats - Speakers: 2, Duration: 3.5s, Avg confidence: 1.50, With history: 1"});

  // A copy is a value of its own.
  SpeakerManager copy = manager_;
  // Removing from the copy must not reach the original, so the two may not share their store.
  copy.removeSpeaker("a", false);
  EXPECT_TRUE(manager_.hasSpeaker("a"));
}

TEST_F(SpeakerManagerTest, NumberingStopsAtTheLargestNumberInsteadOfReplacingASpeaker) {
  // One below the largest 64-bit signed number, so exactly one number is left to hand out.
  manager_.upsertSpeaker("9223372036854775806", std::string("Kept"), managerAxis(0), 1.0f);
  EXPECT_EQ(manager_.nextSpeakerId(), std::numeric_limits<std::int64_t>::max());
  const auto last = manager_.assignSpeaker(managerAxis(1), 1.0f, 1.0f);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->id, "9223372036854775807");
  // The counter cannot move past its maximum, so it still names a number that is now taken; the
  // next creation has to notice this.
  EXPECT_EQ(manager_.nextSpeakerId(), std::numeric_limits<std::int64_t>::max());
  log_.clear();
  // Refused with an error and an empty result. Reusing the number would have overwritten the
  // speaker on axis 1, which the checks below show to be intact.
  EXPECT_FALSE(manager_.assignSpeaker(managerAxis(2), 1.0f, 1.0f));
  EXPECT_EQ(lines(), ManagerLines{"ERROR Speaker numbering exhausted"});
  EXPECT_EQ(manager_.getSpeaker("9223372036854775807")->currentEmbedding, managerAxis(1));
  EXPECT_EQ(manager_.speakerCount(), 2);
  // Matching still works.
  EXPECT_EQ(manager_.assignSpeaker(managerAxis(1), 1.0f, 1.0f)->id, "9223372036854775807");
}

// Reports the logger names, the embedding size and whether the highest number and the store start
// out zero and empty. Nothing is assigned first, so the answers describe the state straight after
// construction.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "SpeakerManager", answers) {
  const SpeakerManager manager(0.65f, 0.45f, 1.0f, 2.0f);
  answers.text("logger.subsystem", manager.logger().subsystem());
  answers.text("logger.category", manager.logger().category());
  answers.value("embeddingSize", SpeakerManager::embeddingSize);
  answers.state("highestSpeakerId", korvello::testing::zeroness(manager.highestSpeakerId()));
  answers.state("speakerDatabase", korvello::testing::emptiness(manager.getAllSpeakers()));
}

}  // namespace
}  // namespace sondrel
