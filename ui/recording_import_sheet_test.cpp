// The import's file chooser and sheet on the offscreen platform: the chooser
// closed from outside with its waiters resumed in order, and the sheet's
// titles, track texts and confirm rules.
#include "ui/recording_import_sheet.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "services/recording_import/recording_import_controller.h"
#include "ui/qt_main_actor.h"
#include "ui/recording_import_open_panel.h"
#include "ui/testing/qt_test_application.h"

namespace korvello {
namespace {

using ImportSheetTestPhase = RecordingImportController::Phase;

// Runs the event loop until `done()` holds, and answers false once 20 seconds have gone by. The
// condition is tested before each round, so one that already holds returns true without processing
// any event.
bool importSheetProcessUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Without a wait flag, `processEvents` returns as soon as nothing is pending, so this loop
    // polls. The 20 limits one round to about 20 milliseconds, so `done()` and the deadline are
    // looked at even while events keep coming.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

MediaAudioTrack importSheetTrack(std::int64_t stream, std::int64_t ordinal, std::optional<std::string> title = {},
                                 std::optional<std::string> language = {}, std::optional<std::int64_t> channels = {}) {
  MediaAudioTrack track;
  track.id = MediaAudioTrackID{stream};
  track.uiOrdinal = ordinal;
  track.title = std::move(title);
  track.language = std::move(language);
  track.channelCount = channels;
  return track;
}

// Member order matters: the `QApplication` must exist before the widgets, and the panel, which is
// given the window's address, is destroyed before the window.
class RecordingImportOpenPanelTest : public ::testing::Test {
protected:
  QApplication& application_ = qtTestApplication();
  QtMainActor mainActor_;
  QWidget window_;
  RecordingImportOpenPanel panel_{&window_};
};

TEST_F(RecordingImportOpenPanelTest, AnOutsideCancelAnswersNoneAndResumesItsWaitersInOrder) {
  std::vector<std::string> order;
  // The outer optional says whether the chooser has answered at all, the inner one holds the
  // answer. A cancelled chooser therefore ends as a set outer value with an empty inner one.
  std::optional<std::optional<std::string>> chosen;
  std::optional<std::optional<std::string>> second;
  spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    chosen = co_await panel_.chooseFile("Choose", "Import");
    order.push_back("chooser");
  });
  // The chooser opens from a spawned task, so `dialog()` is asked for only after the loop has run
  // and the panel reports that it is showing.
  ASSERT_TRUE(importSheetProcessUntil([&] { return panel_.isShowing(); }));
  QFileDialog* dialog = panel_.dialog();
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
  EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_EQ(dialog->windowTitle(), "Choose");

  spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    second = co_await panel_.chooseFile("Other", "Import");
  });
  ASSERT_TRUE(importSheetProcessUntil([&] { return second.has_value(); }));
  EXPECT_FALSE(second->has_value()) << "a second chooser gets none";
  EXPECT_EQ(panel_.dialog(), dialog) << "and leaves the first alone";

  // Both waiters are spawned while the first chooser is still open. `name` is captured by value
  // because each task runs after the loop has moved on.
  for (const char* name : {"first", "second"}) {
    spawn(TaskPriority::medium, MainActor::executor(), [&, name]() -> Task<void> {
      co_await panel_.cancelAndWait();
      order.push_back(name);
      EXPECT_FALSE(panel_.isShowing());
    });
  }
  ASSERT_TRUE(importSheetProcessUntil([&] { return order.size() == 3; }));
  // Three entries prove the order: the chooser's own caller resumes first, then the cancellers in
  // the order they were spawned. Each canceller also finds the panel no longer showing when it
  // resumes.
  EXPECT_EQ(order, (std::vector<std::string>{"chooser", "first", "second"}));
  ASSERT_TRUE(chosen.has_value());
  EXPECT_FALSE(chosen->has_value());

  bool returned = false;
  spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    co_await panel_.cancelAndWait();
    returned = true;
  });
  EXPECT_TRUE(importSheetProcessUntil([&] { return returned; })) << "nothing showing: at once";
}

TEST(RecordingImportSheetTexts, TitlesFollowThePhase) {
  const AppStrings strings(AppLanguage::en);
  // Phases that share a title are listed one by one: `idle` and `choosingFile` use the general
  // title, `preparing` and `committing` the preparing one.
  const std::vector<std::pair<ImportSheetTestPhase, StringKey>> cases{
      {ImportSheetTestPhase::idle, StringKey::recordingImportTitle},
      {ImportSheetTestPhase::choosingFile, StringKey::recordingImportTitle},
      {ImportSheetTestPhase::inspecting, StringKey::recordingImportInspectingTitle},
      {ImportSheetTestPhase::choosingTracks, StringKey::recordingImportTrackSelectionTitle},
      {ImportSheetTestPhase::preparing, StringKey::recordingImportPreparingTitle},
      {ImportSheetTestPhase::committing, StringKey::recordingImportPreparingTitle},
  };
  for (const auto& [phase, key] : cases) {
    EXPECT_EQ(recordingImportSheetTitleKey(phase), key) << recordingImportPhaseName(phase);
  }
}

TEST(RecordingImportSheetTexts, TrackTitlesAndDetailLines) {
  const AppStrings strings(AppLanguage::en);
  struct TrackText {
    MediaAudioTrack track;
    std::string title;
    std::string detail;
  };
  // The cases cover the fallbacks: an ordinal of 0 is raised to 1, a title or language of blanks
  // alone counts as missing, and a channel count of 0 is left out. With " rus " and 2 channels,
  // both parts appear, trimmed and joined.
  const std::vector<TrackText> cases{
      {importSheetTrack(1, 1), "Track 1", ""},
      {importSheetTrack(2, 0, " \n\t"), "Track 1", ""},
      {importSheetTrack(3, 2, "  Interpreter \n"), "Track 2: Interpreter", ""},
      {importSheetTrack(4, 3, {}, " rus ", 2), "Track 3", "Language: rus · Channels: 2"},
      {importSheetTrack(5, 4, {}, {}, 6), "Track 4", "Channels: 6"},
      {importSheetTrack(6, 5, {}, "  ", 0), "Track 5", ""},
  };
  for (const TrackText& c : cases) {
    EXPECT_EQ(recordingImportTrackTitle(strings, c.track), c.title) << c.track.id.sourceStreamIndex;
    EXPECT_EQ(recordingImportTrackDetail(strings, c.track), c.detail) << c.track.id.sourceStreamIndex;
  }
}

TEST(RecordingImportSheetTexts, TrackFactsLineGivesLengthAndCodec) {
  struct TrackFacts {
    double seconds;
    std::optional<std::string> codec;
    std::string facts;
  };
  // Seconds are rounded before they are split: 724.4 becomes 724, which is 12:04, and 59.5 becomes
  // 60, which is 1:00. 0.2 rounds to 0 but is raised to 0:01, while exactly 0 and NaN drop the
  // length. Hours run past a day: 90061 is 25 hours, 1 minute and 1 second.
  const std::vector<TrackFacts> cases{
      {724.4, "aac", "12:04 · AAC"},
      {59.5, "opus", "1:00 · Opus"},
      {3600, " eac3 ", "1:00:00 · E-AC-3"},
      {0.2, "pcm_s16le", "0:01 · PCM"},
      {90061, "adpcm_ms", "25:01:01 · ADPCM_MS"},
      {5, {}, "0:05"},
      {0, "flac", "FLAC"},
      {std::nan(""), " ", ""},
  };
  for (const TrackFacts& c : cases) {
    MediaAudioTrack track = importSheetTrack(1, 1);
    // The range's first value stays 3 while the expected texts follow the second one alone: 724.4
    // gives 12:04, not 12:07.
    track.timeRange = MediaTimeRange{3, c.seconds};
    track.codecName = c.codec;
    EXPECT_EQ(recordingImportTrackFacts(track), c.facts) << c.seconds << " " << c.codec.value_or("none");
  }
}

class RecordingImportSheetTest : public ::testing::Test {
protected:
  RecordingImportSheetTest() {
    RecordingImportSheet::makeUndismissable(dialog_);
    // The dialog is the sheet's parent and deletes it, so the fixture keeps a plain pointer.
    sheet_ = new RecordingImportSheet(AppPalette(AppAppearance::light), &dialog_);
    sheet_->setActions({.toggleTrack = [this](MediaAudioTrackID id, bool on) { toggles_.emplace_back(id.sourceStreamIndex, on); },
                        .onImport = [this] { ++imports_; },
                        .onCancel = [this] { ++cancels_; }});
  }

  // Builds values for the track choice with streams and ordinals counted from 1 and nothing
  // selected. A test that needs a selection adds it to the result.
  RecordingImportSheetValues valuesWith(std::size_t tracks) {
    RecordingImportSheetValues values;
    values.phase = ImportSheetTestPhase::choosingTracks;
    MediaFileInspection inspection;
    for (std::size_t i = 0; i < tracks; ++i) {
      inspection.audioTracks.push_back(importSheetTrack(static_cast<std::int64_t>(i) + 1, static_cast<std::int64_t>(i) + 1));
    }
    values.inspection = inspection;
    return values;
  }

  QApplication& application_ = qtTestApplication();
  QDialog dialog_;
  RecordingImportSheet* sheet_ = nullptr;
  std::vector<std::pair<std::int64_t, bool>> toggles_;
  int imports_ = 0;
  int cancels_ = 0;
};

TEST_F(RecordingImportSheetTest, OneTrackShowsNoConfirmAndTwoNeedATick) {
  sheet_->render(valuesWith(1));
  EXPECT_EQ(sheet_->width(), 460);
  EXPECT_EQ(sheet_->trackToggles().size(), 1u);
  EXPECT_TRUE(sheet_->confirmButton()->isHidden());

  RecordingImportSheetValues two = valuesWith(2);
  sheet_->render(two);
  ASSERT_EQ(sheet_->trackToggles().size(), 2u);
  EXPECT_FALSE(sheet_->confirmButton()->isHidden());
  EXPECT_FALSE(sheet_->confirmButton()->isEnabled());
  EXPECT_EQ(sheet_->trackToggles()[1]->accessibleName(), "Track 2");

  // The click only reports stream 2 through `toggleTrack`. The confirm button is expected to be
  // enabled after the selection has come back in through the next `render()`.
  sheet_->trackToggles()[1]->click();
  EXPECT_EQ(toggles_, (std::vector<std::pair<std::int64_t, bool>>{{2, true}}));
  two.selectedTrackIDs = {MediaAudioTrackID{2}};
  sheet_->render(two);
  EXPECT_TRUE(sheet_->confirmButton()->isEnabled());
  EXPECT_TRUE(sheet_->trackToggles()[1]->isChecked());
  sheet_->confirmButton()->click();
  sheet_->cancelButton()->click();
  EXPECT_EQ(imports_, 1);
  EXPECT_EQ(cancels_, 1);

  // Without an inspection the track phase shows progress, no confirm.
  RecordingImportSheetValues none;
  // Rendering over the two-track state also checks that the confirm button shown before is hidden
  // again.
  none.phase = ImportSheetTestPhase::choosingTracks;
  sheet_->render(none);
  EXPECT_TRUE(sheet_->confirmButton()->isHidden());
  EXPECT_EQ(sheet_->title()->text(), "Choose a Track");
}

TEST_F(RecordingImportSheetTest, EscapeLeavesTheSheetOpen) {
  dialog_.show();
  ASSERT_TRUE(importSheetProcessUntil([&] { return dialog_.isVisible(); }));
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // `sendEvent` delivers on the spot and does not take ownership, so an event on the stack will do
  // and the result can be checked without running the loop.
  QApplication::sendEvent(&dialog_, &escape);
  EXPECT_TRUE(dialog_.isVisible());
  // A close from code has to work, so `makeUndismissable` must not turn down every way of closing
  // the dialog.
  dialog_.close();
  EXPECT_FALSE(dialog_.isVisible()) << "the window may still take it away";
}

}  // namespace
}  // namespace korvello
