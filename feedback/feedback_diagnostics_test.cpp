/*
 * Checks the recorder's limit of 64 events, the content of its snapshots, the version helpers and
 * the trimming by size. Each recorder gets a clock the test controls, so the time texts can be
 * compared exactly. The snapshots use a hand-made `Bundle` where the version fields matter, and
 * the main one elsewhere. The trimming test also confirms that cutting a snapshot leaves the
 * recorder as it was.
 */
#include "feedback/feedback_diagnostics.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "platform/bundle/bundle.h"

namespace korvello {
namespace {

Date at(double seconds) { return dateFromSecondsSince1970(seconds); }

TEST(FeedbackDiagnosticsTest, KeepsTheNewest64AndMarksTruncation) {
  // Starts a quarter into second 20, so the first two events, at .25 and .55, fall in the same
  // second and show that the fraction is cut.
  double now = 1'700'000'000.25;
  // The clock holds `now` by reference, so raising it in the loop moves the recorder's time.
  FeedbackDiagnostics diagnostics([&] { return at(now); });
  int changes = 0;
  diagnostics.setOnChange([&] { ++changes; });

  // An absent issue must neither be stored nor reach the observer.
  diagnostics.record(std::nullopt);
  EXPECT_TRUE(diagnostics.events().empty());
  EXPECT_EQ(changes, 0);

  for (int i = 0; i < 64; ++i) {
    // The second event alone has the stage `folder`. Finding it at the front after the 65th record
    // proves that exactly one event, the oldest, was dropped.
    diagnostics.record(FeedbackIssue{i == 1 ? FeedbackStage::folder : FeedbackStage::summary, FeedbackCause::unexpected});
    now += 0.3;  // several events share a second
  }
  EXPECT_EQ(diagnostics.events().size(), 64u);
  EXPECT_FALSE(diagnostics.truncated());
  EXPECT_EQ(diagnostics.events()[0].occurredAt, "2023-11-14T22:13:20Z");
  EXPECT_EQ(diagnostics.events()[1].occurredAt, diagnostics.events()[0].occurredAt);

  diagnostics.record(FeedbackIssue{FeedbackStage::deletion, FeedbackCause::storageFailed});
  ASSERT_EQ(diagnostics.events().size(), 64u);
  EXPECT_TRUE(diagnostics.truncated());
  EXPECT_EQ(diagnostics.events().front().stage, FeedbackStage::folder);  // the second recorded
  EXPECT_EQ(diagnostics.events().back().stage, FeedbackStage::deletion);
  // 64 records and one more: adding an event and dropping another in the same call is reported
  // once.
  EXPECT_EQ(changes, 65);
}

TEST(FeedbackDiagnosticsTest, SnapshotValuesAndJson) {
  FeedbackDiagnostics diagnostics([] { return at(0); });
  // The build number is an integer on purpose; it is not converted to text but reported as
  // "unknown".
  Bundle bundle(std::nullopt, {{"KorvelloVersion", std::string("1.4.2")}, {"KorvelloBuildNumber", std::int64_t{7}}}, "");
  auto empty = diagnostics.snapshot(bundle);
  EXPECT_TRUE(empty.events.empty());
  EXPECT_FALSE(empty.truncated);
  EXPECT_EQ(empty.appVersion, "1.4.2");
  EXPECT_EQ(empty.appBuild, "unknown");  // a number in place of text
  EXPECT_EQ(empty.generatedAt, "1970-01-01T00:00:00Z");

  diagnostics.record(FeedbackIssue{FeedbackStage::postRecordingSave, FeedbackCause::publicationFailed});
  Json json = toJson(diagnostics.snapshot(bundle));
  EXPECT_EQ(json["schema_version"], 1);
  EXPECT_TRUE(json.contains("macos_version"));
  EXPECT_EQ(json["events"][0], (Json{{"occurred_at", "1970-01-01T00:00:00Z"}, {"stage", "post_recording_save"},
                                     {"cause", "publication_failed"}}));
  // Encoding and decoding an event must give back an equal value.
  EXPECT_EQ(decodeFeedbackDiagnosticEvent(json["events"][0]), diagnostics.events()[0]);
  // The stage is refused for its capitals. The time "x" plays no part, as the decoder accepts any
  // text there.
  EXPECT_THROW(decodeFeedbackDiagnosticEvent(Json{{"occurred_at", "x"}, {"stage", "Post_Recording_Save"},
                                                  {"cause", "unexpected"}}),
               JsonError);
}

TEST(FeedbackDiagnosticsTest, VersionTexts) {
  // The limit counts bytes: 65 letters are refused, while 63 and an underscore make exactly 64 and
  // pass. The "\xc3\xa9" row is one accented letter in UTF-8, refused at its first byte.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"1.4.2", "1.4.2"},
      {"1.4 beta", "unknown"},
      {"1.4(2)", "unknown"},
      {"1.4.\xc3\xa9", "unknown"},
      {"", "unknown"},
      {std::nullopt, "unknown"},
      {std::string(65, 'a'), "unknown"},
      {std::string(63, 'a') + "_", std::string(63, 'a') + "_"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(sanitizedFeedbackVersion(value), expected) << value.value_or("<none>");
  EXPECT_EQ(threePartVersion("15.0"), "15.0.0");
  EXPECT_EQ(threePartVersion("6.1.0-18-amd64"), "6.1.0");
  EXPECT_EQ(threePartVersion(""), "0.0.0");
}

TEST(FeedbackDiagnosticsTest, SnapshotIsBoundedWithoutTouchingTheEvents) {
  FeedbackDiagnostics diagnostics([] { return at(0); });
  for (int i = 0; i < 10; ++i) diagnostics.record(FeedbackIssue{FeedbackStage::import, FeedbackCause::importFailed});
  FeedbackDiagnosticSnapshot snapshot = diagnostics.snapshot();
  std::size_t full = toJson(snapshot).dump().size();
  // An event's JSON is far longer than 10 bytes, so dropping a single one must be enough and 9
  // remain.
  std::size_t limit = full - 10;  // one event less fits
  boundFeedbackSnapshot(snapshot, limit);
  EXPECT_EQ(snapshot.events.size(), 9u);
  EXPECT_TRUE(snapshot.truncated);
  EXPECT_LE(toJson(snapshot).dump().size(), limit);
  // The recorder still has all 10 events and no truncation mark, since only the copy was cut.
  EXPECT_EQ(diagnostics.events().size(), 10u);
  EXPECT_FALSE(diagnostics.truncated());

  FeedbackDiagnosticSnapshot tiny = diagnostics.snapshot();
  boundFeedbackSnapshot(tiny, 10);  // even no event fits: the events run out
  EXPECT_TRUE(tiny.events.empty());
  EXPECT_LE(toJson(diagnostics.snapshot()).dump().size(), FeedbackDiagnostics::kMaximumSnapshotBytes);
}

// Raw values match by exact case, so the upper-case spelling of a known stage is unknown.
TEST(FeedbackIssueTest, RawValues) {
  EXPECT_EQ(feedbackStageFromRawValue("post_recording_save"), FeedbackStage::postRecordingSave);
  EXPECT_EQ(feedbackStageFromRawValue("POST_RECORDING_SAVE"), std::nullopt);
  EXPECT_EQ(feedbackCauseFromRawValue("invalid_response"), FeedbackCause::invalidResponse);
}

}  // namespace
}  // namespace korvello
