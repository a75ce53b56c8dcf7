/*
 * Checks the row model's rename flow against scripted services, then the duration and label
 * functions on their own. The fixture's rename call does not answer: it stores the callback, so a
 * test can look at the row while it is saving and then end the call with finish(true) or
 * finish(false). Draft registrations are logged as a list of flags, which lets tests check their
 * order as well as the last value.
 */
#include "presentation/record_row_model.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "presentation/testing/fake_record_row_services.h"
#include "presentation/testing/sidebar_fixtures.h"

namespace korvello {
namespace {

// The coordinator's rename as the row sees it: calls are kept and the test
// finishes each one; draft registrations are kept in order.
class RecordRowModelTest : public ::testing::Test {
protected:
  // The update callback reads `row` when it runs, not when it is set, so it can be installed
  // before the row exists; the row's constructor registers no draft.
  RecordRowModelTest() {
    renaming.rename = [this](const std::shared_ptr<Record>&, std::string title, std::function<void(bool)> done) {
      titles.push_back(title);
      pending.push_back(std::move(done));
    };
    drafts_.update = [this](const Uuid& recordID, const Uuid& editorID, bool isEditing) {
      // Checked on each registration: the row must pass its record's ID and the same editor ID
      // throughout, or a removal would not match what was registered.
      EXPECT_EQ(recordID, record->id());
      EXPECT_EQ(editorID, row->titleEditorID());
      drafts.push_back(isEditing);
    };
    row = std::make_shared<RecordRowModel>(record, RecordRowServices{renaming, drafts_}, AppStrings(AppLanguage::en));
  }
  // Ends the oldest rename still waiting. The callback is taken out of the list before it runs, so
  // a rename started from inside it would be stored as a separate entry.
  void finish(bool succeeded) {
    ASSERT_FALSE(pending.empty());
    auto done = std::move(pending.front());
    pending.erase(pending.begin());
    done(succeeded);
  }

  // RecordRowServices holds references to these two, so they are declared before `row` and outlive
  // the fixture's pointer to it.
  testing::ScriptedRowRenaming renaming;
  testing::ScriptedTitleDrafts drafts_;
  std::shared_ptr<Record> record = testing::makeSidebarRecord("Weekly sync", 0);
  std::vector<std::string> titles;
  std::vector<std::function<void(bool)>> pending;
  std::vector<bool> drafts;
  std::shared_ptr<RecordRowModel> row;
};

TEST_F(RecordRowModelTest, LeavingTheFieldWithoutAnEditNeverRenames) {
  // The three ways out run on the same row in turn, so each must also leave it ready for the next
  // beginRename.
  for (auto leave : std::vector<std::function<void(RecordRowModel&)>>{
           [](RecordRowModel& r) { r.commitRename(); }, [](RecordRowModel& r) { r.cancelRename(); },
           [](RecordRowModel& r) { r.focusChanged(false); }}) {
    row->beginRename();
    EXPECT_EQ(row->renameDraft(), "Weekly sync");
    EXPECT_TRUE(row->isNameFocused());
    leave(*row);
    EXPECT_FALSE(row->renameDraft());
  }
  EXPECT_TRUE(titles.empty());
}

TEST_F(RecordRowModelTest, TypingTheTitleBackClosesWithoutRenameAndReleasesTheDraft) {
  row->beginRename();
  row->editDraft("Weekly syn");
  EXPECT_TRUE(row->hasManualTitleDraft());
  row->editDraft("Weekly sync");
  EXPECT_FALSE(row->hasManualTitleDraft());
  row->commitRename();
  EXPECT_TRUE(titles.empty());
  EXPECT_FALSE(row->renameDraft());
  // The first two flags come from the two edits, the third from commitRename, which releases the
  // registration even when it is already released.
  EXPECT_EQ(drafts, (std::vector<bool>{true, false, false}));
}

TEST_F(RecordRowModelTest, TheCommittedTitleIsTrimmedAndABlankOneBecomesTheNewRecordTitle) {
  struct Case {
    std::string typed;
    std::string committed;
  };
  // One row serves both cases: the fake never changes the record's title, so it is still "Weekly
  // sync" in the second round and both typed texts count as a change.
  for (const Case& c : {Case{"  Retro \n", "Retro"}, Case{" \n\t ", AppStrings(AppLanguage::en).text(StringKey::newRecordTitle)}}) {
    row->beginRename();
    row->editDraft(c.typed);
    row->commitRename();
    ASSERT_EQ(titles.size(), 1u) << c.typed;
    EXPECT_EQ(titles.back(), c.committed);
    EXPECT_TRUE(row->savingRename());
    finish(true);
    EXPECT_FALSE(row->renameDraft());
    EXPECT_FALSE(row->savingRename());
    titles.clear();
  }
}

TEST_F(RecordRowModelTest, AFailedRenameKeepsTheDraftUntilRetryAndReleasesTheRegistration) {
  row->beginRename();
  row->editDraft("Planning");
  row->commitRename();
  // A second commit while saving starts nothing.
  row->commitRename();
  // Losing focus while saving also ends in commitRename, which returns because savingRename_ is
  // set; the size check below covers both attempts.
  row->focusChanged(false);
  ASSERT_EQ(titles.size(), 1u);
  finish(false);
  EXPECT_TRUE(row->renameFailed());
  EXPECT_EQ(row->renameDraft(), "Planning");
  EXPECT_FALSE(row->hasManualTitleDraft());
  EXPECT_EQ(drafts.back(), false);

  // Clicking elsewhere keeps the field and the failure.
  row->focusChanged(true);
  // The failure flag makes focusChanged skip commitRename here, so the count of titles stays at 1.
  row->focusChanged(false);
  EXPECT_TRUE(row->renameFailed());
  EXPECT_EQ(titles.size(), 1u);

  // Retry with the same text renames again, though nothing was typed.
  row->commitRename();
  // The registration was released by the failure, so only renameFailed_ opens the way for this
  // second call.
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_EQ(titles.back(), "Planning");
  EXPECT_TRUE(row->renameFailed()) << "the failure line stays while saving";
  finish(true);
  EXPECT_FALSE(row->renameFailed());
  EXPECT_FALSE(row->renameDraft());
}

TEST_F(RecordRowModelTest, EscapeAfterAFailureDiscardsTheDraft) {
  row->beginRename();
  row->editDraft("Planning");
  row->commitRename();
  finish(false);
  // renameFailed_ has to be cleared along with the draft; left set, it would keep a later loss of
  // focus from committing.
  row->cancelRename();
  EXPECT_FALSE(row->renameDraft());
  EXPECT_FALSE(row->renameFailed());
}

// Covers both sides of the comparison in titleChanged: a draft equal to the previous title follows
// the new one, an edited draft stays.
TEST_F(RecordRowModelTest, AnAutomaticTitleReplacesOnlyAnUntouchedDraft) {
  row->beginRename();
  record->setTitle("Automatic title");
  row->syncTitle();
  EXPECT_EQ(row->renameDraft(), "Automatic title");
  // The title is the one already seen, so this call returns at once and the draft stays put.
  row->syncTitle();
  EXPECT_EQ(row->renameDraft(), "Automatic title");

  row->editDraft("Mine");
  record->setTitle("Another automatic title");
  row->syncTitle();
  EXPECT_EQ(row->renameDraft(), "Mine");
}

TEST_F(RecordRowModelTest, ARowLeavingReleasesItsDraftUnlessARenameIsInFlight) {
  row->beginRename();
  row->editDraft("Mine");
  row->disappeared();
  EXPECT_EQ(drafts, (std::vector<bool>{true, false}));

  // disappeared() released only the registration; the draft itself is still there, so editing can
  // go on and registers again.
  row->editDraft("Mine again");
  row->commitRename();
  std::size_t before = drafts.size();
  row->disappeared();
  // With a rename in flight disappeared() adds no entry, since the rename's own callback will
  // release the registration.
  EXPECT_EQ(drafts.size(), before);
  // The row is gone before the rename ends: the result is dropped.
  row.reset();
  // The stored callback holds only a weak pointer, so it finds no row and returns without touching
  // the draft log.
  finish(true);
}

TEST(RecordRowDuration, TextsFollowTheStoredOrSampledSeconds) {
  struct Case {
    double seconds;
    const char* expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // 3599.5 rounds up to 3600 and carries into the hour; 360000 is 100 hours, which shows that
  // hours may take three digits; 1e300 is finite but above the limit checked before the cast.
  for (const Case& c : {Case{3599.5, "01:00:00"}, Case{59.4, "00:00:59"}, Case{360000, "100:00:00"}, Case{0, "00:00:00"},
                        Case{-3, "00:00:00"}, Case{nan, "00:00:00"}, Case{inf, "00:00:00"}, Case{-inf, "00:00:00"},
                        Case{1e300, "00:00:00"}}) {
    EXPECT_EQ(formatRowDuration(c.seconds), c.expected) << c.seconds;
  }
}

TEST(RecordRowDuration, WhileRecordingOnlyThisRecordsSampleCounts) {
  Uuid record = Uuid::random();
  ActiveRecordingState recording;
  RecordingSessionDurationSample mine{record, {}, 125};
  RecordingSessionDurationSample other{Uuid::random(), {}, 125};
  // The stored duration is 10 and the samples say 125, so each result shows its source: 125 from
  // this record's sample, 0 while recording without one, 10 when nothing is recorded.
  EXPECT_EQ(rowDurationSeconds(record, 10, recording, mine), 125);
  EXPECT_EQ(rowDurationSeconds(record, 10, recording, other), 0);
  EXPECT_EQ(rowDurationSeconds(record, 10, recording, std::nullopt), 0);
  EXPECT_EQ(rowDurationSeconds(record, 10, std::nullopt, mine), 10);
  EXPECT_FALSE(rowShowsDuration(0, std::nullopt));
  EXPECT_TRUE(rowShowsDuration(0, recording));
  EXPECT_TRUE(rowShowsDuration(0.5, std::nullopt));
}

TEST(RecordRowTexts, LevelLabelAndServiceInformation) {
  // A default state has no pause reason, which is what stands for a running recording.
  EXPECT_EQ(recordingLevelLabel(ActiveRecordingState{}), StringKey::recordingNow);
  EXPECT_EQ(recordingLevelLabel(ActiveRecordingState{RecordingPauseReason::manual}), StringKey::recordingPaused);
  EXPECT_EQ(recordingLevelLabel(ActiveRecordingState{RecordingPauseReason::noActiveInputs}),
            StringKey::recordingAutomaticallyPaused);
  EXPECT_EQ(serviceInformationText("T", "N", "D", {{"L", "V"}}), "T\nN, D\nL: V");
  EXPECT_EQ(serviceInformationText("T", "N", "D", {}), "T\nN, D");
}

}  // namespace
}  // namespace korvello
