#include "ui/library_queries.h"

#include <QApplication>
#include <QScrollArea>
#include <QSplitter>

#include <gtest/gtest.h>

#include "core/concurrency/main_actor.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "records/record_schema.h"
#include "ui/content_view.h"
#include "ui/library_sidebar.h"
#include "ui/record_titlebar_position.h"
#include "ui/testing/fake_environment.h"
#include "ui/testing/qt_test_application.h"
#include "ui/testing/sidebar_fixtures.h"

namespace korvello {
namespace {

// The window over a real store: what a second context saves reaches the
// sidebar through the store's change feed.
class LibraryQueriesTest : public ::testing::Test {
protected:
  LibraryQueriesTest() {
    view = std::make_unique<ContentView>(state, fakes.desktop);
    view->resize(900, 600);
    view->show();
  }
  int rowsNamed(const std::string& title) {
    int count = 0;
    for (const auto& item : view->librarySidebar()->items()->items()) {
      count += item.kind == LibrarySidebarItemModel::Kind::record && item.record->title() == title;
    }
    return count;
  }

  QApplication& application = qtTestApplication();
  TestMainLoop loop;
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("sidebar-queries-test");
  std::unique_ptr<store::ModelContainer> container =
      store::ModelContainer::open(recordsSchema(), joinPath(scratch.path(), "records.store"));
  LibraryQueries queries{container->mainContext()};
  FakeContentEnvironment fakes;
  ContentViewEnvironment environment = [this] {
    ContentViewEnvironment made = fakes.environment();
    made.library = &queries;
    return made;
  }();
  ContentViewState state{environment};
  std::unique_ptr<ContentView> view;
};

TEST_F(LibraryQueriesTest, ARecordSavedThroughASecondContextAppearsOnce) {
  ASSERT_NE(view->librarySidebar(), nullptr);
  EXPECT_EQ(view->sidebar()->widget(), view->librarySidebar());
  store::ModelContext writer(*container);
  auto folder = testing::makeSidebarFolder("Projects", 0, std::nullopt, true);
  writer.insert(folder);
  writer.insert(testing::makeSidebarRecord("Older", 3));
  auto filed = testing::makeSidebarRecord("Filed", 1);
  writer.insert(filed);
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
  ASSERT_EQ(queries.records().size(), 3u);
  EXPECT_EQ(queries.records().front()->title(), "Newest") << "newest first";
  EXPECT_TRUE(queries.containsRecord(filed->id()));

  // A new title alone leaves the lists and reaches the row.
  std::vector<bool> readings;
  auto observer = queries.addObserver([&](bool listsChanged) { readings.push_back(listsChanged); });
  filed->setTitle("Filed and renamed");
  writer.save();
  loop.runUntilIdle();
  queries.removeObserver(observer);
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
  QModelIndex index = sidebar->items()->folderIndex(folder->id());
  ASSERT_TRUE(index.isValid());
  EXPECT_FALSE(sidebar->list()->isExpanded(index));
  view->librarySidebarModel()->toggleFolder(folder);
  loop.runUntilIdle();
  EXPECT_TRUE(folder->isExpanded());
  EXPECT_TRUE(sidebar->list()->isExpanded(sidebar->items()->folderIndex(folder->id())));
  EXPECT_FALSE(container->mainContext().hasChanges());
}

TEST_F(LibraryQueriesTest, TheDetailPaneMarkerFeedsTheTitlebarPosition) {
  QApplication::processEvents();
  QWidget* detail = view->detailColumn();
  EXPECT_NE(view->findChild<QObject*>("record-detail-pane"), nullptr);
  EXPECT_EQ(view->titlebarPosition().leadingEdge(), detail->mapTo(view.get(), QPoint(0, 0)).x() + 16);
  EXPECT_EQ(view->titlebarPosition().navigationTrailingEdges().size(), 2u);
}

}  // namespace
}  // namespace korvello
