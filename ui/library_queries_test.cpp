/*
 * Runs the main window's content view over a store on disk and checks that saved changes reach the
 * sidebar, the titlebar and the window's services. A test writes through a context, saves, and
 * then runs the main loop, because the change notice is delivered there and not inside save().
 * Assertions placed before the loop runs pin down that delay. The fixture's members build on one
 * another, so their declaration order is part of the setup.
 */
#include "presentation/library_queries.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <set>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "platform/store/observation.h"
#include "presentation/record_detail/record_detail_model.h"
#include "presentation/testing/fake_record_detail_services.h"
#include "presentation/testing/sidebar_fixtures.h"
#include "records/record_schema.h"
#include "ui/content_view.h"
#include "ui/library_sidebar.h"
#include "ui/record_titlebar_position.h"
#include "ui/recording_banners.h"
#include "ui/testing/fake_window_environment.h"
#include "ui/testing/qt_test_application.h"

namespace korvello {
namespace {

// The recording session's steady input level (its observed duration sample
// is the fake environment's).
class FakeRecordingSession final : public RecordingAudioLevelSource {
public:
  // Finishes at once with a constant, so the meter's reading does not depend on timing.
  Task<double> audioLevel(Uuid) override { co_return 0.25; }
};

// The window over a real store: what a second context saves reaches the
// sidebar through the store's change feed.
class LibraryQueriesTest : public ::testing::Test {
protected:
  // The view is made in the body, when the members it needs exist. Being declared last, it is also
  // destroyed first, before the state, the store and the loop that it uses.
  LibraryQueriesTest() {
    view = std::make_unique<ContentView>(state, fakes.desktop);
    view->resize(900, 600);
    view->show();
  }
  int rowsNamed(const std::string& title) {
    int count = 0;
    for (const auto& item : view->librarySidebar()->items()->items()) {
      // The kind is tested first, so record is read for record rows alone. Rows inside folders
      // count too, since items() is the flat list of the whole tree.
      count += item.kind == LibrarySidebarItemModel::Kind::record && item.record->title() == title;
    }
    return count;
  }

  // Declared first because the widgets made later need a running application object.
  QApplication& application = qtTestApplication();
  TestMainLoop loop;
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("sidebar-queries-test");
  std::unique_ptr<store::ModelContainer> container =
      store::ModelContainer::open(recordsSchema(), joinPath(scratch.path(), "records.store"));
  LibraryQueries queries{container->mainContext()};
  FakeWindowEnvironment fakes;
  FakeRecordingSession session;
  ManualClock levelClock;
  // An alias of the fake's own counter, not a copy: the tests read what the window wrote there.
  int& newRecordings = fakes.newRecordings;
  std::vector<std::string>& renames = fakes.recordRenames;
  FakeRecordDetailServices detailPorts;
  std::set<Uuid>& finalizing = detailPorts.recording.finalizing;
  RecordDetailServices facts = detailPorts.services(levelClock);
  // The offers are switched on before environment() is called, so that the environment is built
  // with them in place. It takes addresses of the members above, which therefore have to be
  // declared earlier.
  ContentViewEnvironment environment = [this] {
    fakes.renamesOffered = true;
    fakes.newRecordingOffered = true;
    return fakes.environment({.library = &queries,
                              .recordingAudioLevels = &session,
                              .levelMeterClock = &levelClock,
                              .recordDetail = &facts});
  }();
  ContentViewState state{environment};
  std::unique_ptr<ContentView> view;
};

TEST_F(LibraryQueriesTest, ARecordSavedThroughASecondContextAppearsOnce) {
  ASSERT_NE(view->librarySidebar(), nullptr);
  EXPECT_EQ(view->sidebar()->widget(), view->librarySidebar());
  // A context separate from the container's main one, which the queries read. What it saves can
  // reach the sidebar through the store alone.
  store::ModelContext writer(*container);
  auto folder = testing::makeSidebarFolder("Projects", 0, std::nullopt, true);
  writer.insert(folder);
  writer.insert(testing::makeSidebarRecord("Older", 3));
  auto filed = testing::makeSidebarRecord("Filed", 1);
  writer.insert(filed);
  // The record is filed after its insertion but before the save, so the queries meet it already
  // inside the folder.
  filed->setFolder(folder);
  writer.save();
  EXPECT_EQ(rowsNamed("Older"), 0) << "the notice waits for the main actor";
  loop.runUntilIdle();
  EXPECT_EQ(rowsNamed("Older"), 1);
  EXPECT_EQ(rowsNamed("Filed"), 1);
  EXPECT_TRUE(view->librarySidebar()->items()->folderIndex(folder->id()).isValid());

  writer.insert(testing::makeSidebarRecord("Newest", 0));
  writer.save();
  loop.runUntilIdle();
  EXPECT_EQ(rowsNamed("Newest"), 1);
  // Older, Filed and Newest: the second save added to the first two records and did not replace
  // them.
  ASSERT_EQ(queries.records().size(), 3u);
  EXPECT_EQ(queries.records().front()->title(), "Newest") << "newest first";
  EXPECT_TRUE(queries.containsRecord(filed->id()));

  // A new title alone leaves the lists and reaches the row.
  std::vector<bool> readings;
  auto observer = queries.addObserver([&](bool listsChanged) { readings.push_back(listsChanged); });
  filed->setTitle("Filed and renamed");
  writer.save();
  loop.runUntilIdle();
  // The observer is released before the checks, so later notices cannot add to readings.
  observer.reset();
  // One notice came, and it said that the lists kept their members and order.
  EXPECT_EQ(readings, std::vector<bool>{false});
  EXPECT_EQ(rowsNamed("Filed and renamed"), 1);
  auto* items = view->librarySidebar()->items();
  EXPECT_EQ(items->data(items->recordIndex(filed->id()), Qt::DisplayRole).toString(), "Filed and renamed");
}

TEST_F(LibraryQueriesTest, FolderExpansionIsStoredAndTheListFollows) {
  auto folder = testing::makeSidebarFolder("Projects", 0);
  container->mainContext().insert(folder);
  container->mainContext().save();
  loop.runUntilIdle();
  auto* sidebar = view->librarySidebar();
  // The folder was made without the expanded flag, so its row starts closed and the toggle below
  // has something to change.
  QModelIndex index = sidebar->items()->folderIndex(folder->id());
  ASSERT_TRUE(index.isValid());
  EXPECT_FALSE(sidebar->list()->isExpanded(index));
  view->librarySidebarModel()->toggleFolder(folder);
  loop.runUntilIdle();
  EXPECT_TRUE(folder->isExpanded());
  // The index is looked up again by id, because the list may have been rebuilt since the first
  // lookup.
  EXPECT_TRUE(sidebar->list()->isExpanded(sidebar->items()->folderIndex(folder->id())));
  // No pending changes are left, so the toggle was saved and not just set in memory.
  EXPECT_FALSE(container->mainContext().hasChanges());
}

TEST_F(LibraryQueriesTest, TheDetailPaneMarkerFeedsTheTitlebarPosition) {
  // Pending layout events are handled first; the positions compared below depend on the finished
  // layout.
  QApplication::processEvents();
  QWidget* detail = view->detailColumn();
  EXPECT_NE(view->findChild<QObject*>("record-detail-pane"), nullptr);
  // The expected edge is the detail column's left side in window coordinates plus 16: a column
  // starting at 240 gives 256.
  EXPECT_EQ(view->titlebarPosition().leadingEdge(), detail->mapTo(view.get(), QPoint(0, 0)).x() + 16);
  EXPECT_EQ(view->titlebarPosition().navigationTrailingEdges().size(), 2u);
  EXPECT_EQ(view->historyToggle()->objectName(), "main-window-sidebar-toggle");
  EXPECT_NE(view->findChild<QObject*>("history-toggle-frame"), nullptr);
  EXPECT_NE(view->findChild<QObject*>("feedback-button-frame"), nullptr);
}

TEST_F(LibraryQueriesTest, TheSidebarFollowsTheSessionAndReachesTheWindowsServices) {
  auto live = testing::makeSidebarRecord("Live", 0);
  auto finished = testing::makeSidebarRecord("Finished", 1, nullptr, 60);
  container->mainContext().insert(live);
  container->mainContext().insert(finished);
  container->mainContext().save();
  loop.runUntilIdle();
  state.recording().setActiveRecording(ActiveRecording{live->id(), ActiveRecordingState{}});
  auto* sidebar = view->librarySidebar();
  auto* items = sidebar->items();
  auto description = [&](const std::shared_ptr<Record>& record) {
    return items->data(items->recordIndex(record->id()), Qt::AccessibleDescriptionRole).toString().toStdString();
  };
  EXPECT_NE(description(live).find("00:00:00"), std::string::npos);

  // Each refresh of the session's sample reaches the row, once written.
  fakes.setDurationSample(RecordingSessionDurationSample{live->id(), {}, 61});
  // 61 seconds read as 00:01:01, but not before the loop has run: the sample is written to the row
  // later than it is set.
  EXPECT_EQ(description(live).find("00:01:01"), std::string::npos);
  loop.runUntilIdle();
  QApplication::processEvents();
  EXPECT_NE(description(live).find("00:01:01"), std::string::npos);
  fakes.setDurationSample(RecordingSessionDurationSample{live->id(), {}, 62});
  QApplication::processEvents();
  EXPECT_NE(description(live).find("00:01:02"), std::string::npos);

  // The recording row's meter polls the session; the live row is not
  // processing, a finalized one is.
  ASSERT_NE(sidebar->levelMeter(), nullptr);
  // Both records are marked as finalizing. The live one must still not count as processing, which
  // shows that the active recording takes precedence.
  finalizing = {live->id(), finished->id()};
  state.recording().setActiveRecording(ActiveRecording{live->id(), ActiveRecordingState{}});
  EXPECT_FALSE(view->librarySidebarModel()->isProcessing(*live));
  EXPECT_TRUE(view->librarySidebarModel()->isProcessing(*finished));

  // The new-recording button starts one through the window.
  state.recording().setActiveRecording(std::nullopt);
  QTest::mouseClick(sidebar->newRecordingButton(), Qt::LeftButton);
  EXPECT_EQ(newRecordings, 1);

  // A typed title is a manual draft with the meeting-title coordinator
  // until the rename's answer.
  view->librarySidebarModel()->row(finished).beginRename();
  QLineEdit* field = sidebar->findChild<QLineEdit*>("record-row-rename");
  ASSERT_NE(field, nullptr);
  // Setting the text counts as typing: it goes through textChanged to the row's draft, and from
  // there to the fake as a manual draft with isEditing true.
  field->setText("Budget review");
  ASSERT_FALSE(fakes.manualDrafts.empty());
  EXPECT_EQ(fakes.manualDrafts.back(),
            (ManualDraftCall{finished->id(), view->librarySidebarModel()->row(finished).titleEditorID(), true}));
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(renames, std::vector<std::string>{"Budget review"});
  // Return ends the edit, and the last call reports isEditing false.
  EXPECT_FALSE(fakes.manualDrafts.back().isEditing);
}


TEST_F(LibraryQueriesTest, TheTitlebarNoticeAppearsOnceTheRecordedRecordIsInTheLibrary) {
  ContentViewEnvironment withLibrary = fakes.environment({.records = &queries,
                                                         .library = &queries,
                                                         .recordingAudioLevels = &session,
                                                         .levelMeterClock = &levelClock,
                                                         .recordDetail = &facts});
  // This test builds its own state and view, because the fixture's environment leaves out the
  // records source set above.
  ContentViewState recording(withLibrary);
  ContentView window(recording, fakes.desktop);
  auto record = testing::makeSidebarRecord("Being recorded", 0);
  // The recording is made active before its record is stored, so the notice has an id that the
  // library cannot find yet. It appears when the saved record arrives, without a second call here.
  recording.recording().setActiveRecording(ActiveRecording{record->id(), {}});
  EXPECT_TRUE(window.recordingTitlebarNotice()->isHidden()) << "not in the library yet";
  store::ModelContext writer(*container);
  writer.insert(record);
  writer.save();
  loop.runUntilIdle();
  EXPECT_FALSE(window.recordingTitlebarNotice()->isHidden());
  ASSERT_NE(window.recordingTitlebarNotice()->levelMeter(), nullptr);
}

}  // namespace
}  // namespace korvello
