// The record detail in the window's detail column: a selected record gets
// its view, another selection a new one, and leaving a record hands its
// waiting saves over so that they still reach the files.
#include <gtest/gtest.h>

// First: its mocks name ::testing from inside namespace korvello, where the
// library fixture declares korvello::testing.
#include "ui/testing/fake_environment.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include "records/record.h"
#include "records/testing/temporary_record_library.h"
#include "ui/content_view.h"
#include "ui/content_view_state.h"
#include "ui/library_queries.h"
#include "ui/qt_main_actor.h"
#include "ui/record_detail/duration_metadata_chip.h"
#include "ui/record_detail/record_detail_drafts.h"
#include "ui/record_detail/record_detail_view.h"
#include "ui/record_detail/transcript_window_close_guard.h"
#include "ui/testing/qt_test_application.h"

namespace korvello {
namespace {

using testing::TemporaryRecordLibrary;

class RecordDetailWindowTest : public ::testing::Test {
protected:
  RecordDetailWindowTest() {
    qtTestApplication();
    services.coordinator = library.makeCoordinator();
    services.clock = &clock;
    services.saveModel = [this] { library.context().save(); };
    ContentViewEnvironment environment = fake.environment();
    environment.library = &queries;
    environment.recordDetail = &services;
    environment.recordDetailDrafts = drafts;
    state = std::make_unique<ContentViewState>(std::move(environment));
    view = std::make_unique<ContentView>(*state, fake.desktop);
  }
  ~RecordDetailWindowTest() override {
    view.reset();
    state.reset();
  }
  bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 5000); }

  QtMainActor mainActor;
  FakeContentEnvironment fake;
  TemporaryRecordLibrary library;
  LibraryQueries queries{library.context()};
  SystemContinuousClock clock;
  RecordDetailServices services;
  std::shared_ptr<RecordDetailDrafts> drafts = std::make_shared<RecordDetailDrafts>(clock);
  std::unique_ptr<ContentViewState> state;
  std::unique_ptr<ContentView> view;
};

TEST_F(RecordDetailWindowTest, TheSelectedRecordIsShownAndLeavingItSavesItsNotes) {
  auto weekly = library.makeRecord("Weekly");
  weekly->setDuration(3599.5);
  auto review = library.makeRecord("Review");
  queries.reload();
  EXPECT_NE(view->findChild<TranscriptWindowCloseGuard*>(), nullptr);
  EXPECT_EQ(view->recordDetail(), nullptr);

  state->setSelection(SidebarDestination{weekly->id()});
  RecordDetailView* detail = view->recordDetail();
  ASSERT_NE(detail, nullptr);
  // The audio notice over the detail, the title and its actions in the header row.
  EXPECT_TRUE(view->detailColumn()->widget()->isAncestorOf(detail));
  EXPECT_TRUE(view->detailColumn()->widget()->isAncestorOf(view->audioPreparationNotice()));
  EXPECT_EQ(detail->titleBarItems()->parentWidget()->objectName().toStdString(), "record-titlebar-content");
  EXPECT_EQ(detail->objectName().toStdString(), "record-detail-" + weekly->id().uuidString());
  ASSERT_TRUE(waitFor([&] { return detail->model().draftGate().isLoaded(weekly->id()); }));
  EXPECT_EQ(detail->editor(RecordTab::notes)->toPlainText(), "Notes of Weekly");
  EXPECT_EQ(detail->durationChip()->accessibleName(), "01:00:00");
  // The default tab went to the window's binding and back into the view.
  EXPECT_EQ(state->detailTabSelection(), (DetailTabSelection{weekly->id(), RecordTab::notes}));
  EXPECT_TRUE(detail->tabButton(RecordTab::notes)->isChecked());

  detail->editor(RecordTab::notes)->setPlainText("typed in the window");
  EXPECT_TRUE(detail->model().hasPendingNotesSave());

  state->setSelection(SidebarDestination{review->id()});
  ASSERT_NE(view->recordDetail(), nullptr);
  EXPECT_EQ(view->recordDetail()->model().recordID(), review->id());
  ASSERT_TRUE(waitFor([&] { return !drafts->failedDrafts()->hasExitSaves(weekly->id()); }));
  EXPECT_EQ(TemporaryRecordLibrary::readFile(*weekly->notesFilePath()), "typed in the window");

  state->setSelection(std::nullopt);
  EXPECT_EQ(view->recordDetail(), nullptr);
}

}  // namespace
}  // namespace korvello
