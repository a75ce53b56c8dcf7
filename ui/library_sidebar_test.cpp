/*
 * Drives the library sidebar through simulated clicks, keys and accessibility queries, and its
 * model directly, against fakes that record what they were asked. The fixture's load() pushes the
 * test's inputs into the model and then reloads the widget, so a test edits the inputs or the
 * records first and calls load() afterwards. Rename callbacks are held back in the fixture, which
 * lets a test look at the waiting state before it reports success or failure. Selections travel
 * from the widget through the fake window back into the inputs, so later loads keep them. Two
 * tests build a model without a widget, for transcript reading and for menu callbacks.
 */
#include "ui/library_sidebar.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/date.h"
#include "core/durable_file_system.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "core/testing/capturing_log_sink.h"
#include "core/testing/memory_durable_file_system.h"
#include "ui/testing/object_census.h"
#include "ui/testing/qt_test_application.h"
#include "presentation/testing/fake_library_sidebar.h"
#include "presentation/testing/fake_record_row_services.h"
#include "presentation/testing/sidebar_fixtures.h"

namespace korvello {
namespace {

using testing::makeSidebarFolder;
using testing::makeSidebarRecord;
using Kind = LibrarySidebarItemModel::Kind;

// Expected texts come from the same string table that is handed to the model, so rewording a
// string does not break these tests.
const AppStrings kStrings(AppLanguage::en);

class LibrarySidebarTest : public ::testing::Test {
protected:
  // The widget is shown and made active because visibility, hit positions and keyboard focus are
  // checked below, and a field in an inactive window would not report focus.
  LibrarySidebarTest() {
    sidebar = std::make_unique<LibrarySidebar>(model, palette);
    sidebar->resize(320, 600);
    sidebar->show();
    QApplication::setActiveWindow(sidebar.get());
  }

  // Every port is a fake that keeps what it was asked.
  LibrarySidebarServices makeServices() {
    // The completion is stored, not called, so the rename stays in flight until the test calls
    // pendingFolderRename with its outcome.
    renaming.renameFolderScript = [this](const Uuid&, std::string name, std::function<void(bool)> done) {
      folderRenames.push_back(name);
      pendingFolderRename = std::move(done);
    };
    // The window's binding: it takes every write.
    window.onSelect = [this](std::optional<SidebarDestination> selection) {
      // The inputs are written first because load() sends them to the model again; a selection
      // given to the model alone would be lost at the next load.
      inputs.selection = selection;
      model.setState(inputs.selection, inputs.activeRecording, inputs.isNewRecordingDisabled, std::nullopt);
      // A refresh is enough here, since a selection changes the state of rows and not which rows
      // exist.
      sidebar->refresh();
    };
    renaming.rename = [this](const std::shared_ptr<Record>& record, std::string title,
                             std::function<void(bool)> done) {
      renames.push_back(title);
      // On success the record gets its title before done runs, so whoever hears of the completion
      // already reads the new title. On failure the record keeps its old one.
      pendingRename = [record, title, done](bool succeeded) {
        if (succeeded) record->setTitle(title);
        done(succeeded);
      };
    };
    // The services refer to the fixture's own fakes, so a second model built from another call
    // shares their logs with the first.
    return {.window = window, .expansion = folders, .folders = folders, .deletion = deletion,
            .rowServices = {renaming, titleDrafts}, .fileSystem = *DurableFileSystem::production()};
  }
  // Counts the "root" entries in the folder fake's call log, which these tests use as the number
  // of top-level folders asked for.
  int rootFolders() const { return static_cast<int>(std::ranges::count(folders.calls, "root")); }

  void load() {
    // The model must have the new inputs before the widget rebuilds its rows from it.
    model.update(inputs, kStrings);
    sidebar->reload();
  }
  QModelIndex indexOf(const std::shared_ptr<Record>& record) { return sidebar->items()->recordIndex(record->id()); }
  void click(const QModelIndex& index) {
    // visualRect gives viewport coordinates, so the click goes to the viewport and not to the list
    // around it.
    QTest::mouseClick(sidebar->list()->viewport(), Qt::LeftButton, {}, sidebar->list()->visualRect(index).center());
  }
  // The open field; a closed one lingers hidden until it is deleted.
  QLineEdit* renameField() {
    for (QLineEdit* field : sidebar->findChildren<QLineEdit*>("record-row-rename")) {
      // The lookup by name also finds closed fields awaiting deletion, so visibility picks out the
      // one in use.
      if (field->isVisible()) return field;
    }
    return nullptr;
  }
  // The kinds and display texts of the rows under `parent`, in order.
  std::vector<std::string> rows(const QModelIndex& parent = {}) {
    std::vector<std::string> out;
    auto* items = sidebar->items();
    for (int i = 0; i < items->rowCount(parent); ++i) {
      QModelIndex index = items->index(i, 0, parent);
      // Keeps the first two dash-separated parts of the object name, which drops the identity:
      // "record-row-" plus an id becomes "record-row", and "record-folder-row-" plus an id becomes
      // "record-folder". The result is the same in every run although the ids differ.
      out.push_back(items->data(index, LibrarySidebarItemModel::kObjectNameRole).toString().section('-', 0, 1).toStdString() +
                    ":" + items->data(index, Qt::DisplayRole).toString().toStdString());
    }
    return out;
  }

  // Declared first so that the application object exists before the members below it, widgets
  // among them, are constructed.
  QApplication& application = qtTestApplication();
  TestMainLoop loop;
  AppPalette palette{AppAppearance::light};
  testing::ScriptedRowRenaming renaming;
  testing::ScriptedTitleDrafts titleDrafts;
  testing::FakeSidebarWindow window;
  testing::FakeSidebarFolders folders;
  testing::FakeSidebarRecordDeletion deletion;
  std::vector<std::string> renames;
  // Empty until a rename has been asked for, so calling it earlier would throw. It holds the
  // latest request alone.
  std::function<void(bool)> pendingRename;
  std::vector<std::string> folderRenames;
  std::function<void(bool)> pendingFolderRename;
  // makeServices runs while this member is being built and touches the fakes, so they must be
  // declared above it. The callbacks it installs use sidebar and inputs, which are declared below,
  // but those run later.
  LibrarySidebarModel model{makeServices()};
  // Declared after the model, so it is destroyed before the model it was given.
  std::unique_ptr<LibrarySidebar> sidebar;
  LibrarySidebarModel::Inputs inputs;
};

// The running recording's input level, always the same.
class SteadyLevelSource final : public RecordingAudioLevelSource {
public:
  Task<double> audioLevel(Uuid recordID) override {
    // Keeps the identity asked for, so a test can tell which record the meter is following.
    asked.push_back(recordID);
    co_return 0.5;
  }
  std::vector<Uuid> asked;
};

TEST_F(LibrarySidebarTest, AnEmptyLibraryShowsTheHeaderTheUnfiledTitleAndTheSettings) {
  load();
  // With no records and no folders one row is left, the title of the unfiled section.
  EXPECT_EQ(rows(), (std::vector<std::string>{"unfiled-records:" + kStrings.text(StringKey::unfiledRecords)}));
  EXPECT_TRUE(sidebar->repairNotice()->isHidden());
  for (QAbstractButton* button : std::vector<QAbstractButton*>{sidebar->newRecordingButton(), sidebar->importMenuButton(),
                                                               sidebar->newFolderButton(), sidebar->settingsButton()}) {
    EXPECT_TRUE(button->isVisible()) << button->objectName().toStdString();
    EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    // A button may be named by its accessible name or by its text, and one of the two must be
    // there for a screen reader to announce.
    EXPECT_FALSE((button->accessibleName().isEmpty() ? button->text() : button->accessibleName()).isEmpty())
        << button->objectName().toStdString();
  }
  EXPECT_EQ(sidebar->newFolderButton()->toolTip().toStdString(), kStrings.text(StringKey::newRecordFolder));
  QTest::mouseClick(sidebar->settingsButton(), Qt::LeftButton);
  QTest::mouseClick(sidebar->newFolderButton(), Qt::LeftButton);
  EXPECT_EQ(window.settingsOpened, 1);
  EXPECT_EQ(rootFolders(), 1);
}

TEST_F(LibrarySidebarTest, ADisabledRecordingGroupIsDimmedAndRefusesWhileTheRestWorks) {
  inputs.isNewRecordingDisabled = true;
  load();
  // The effect is fetched once and read again after the second load, so the test also relies on
  // the sidebar keeping the same effect object.
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(sidebar->recordingGroup()->graphicsEffect());
  ASSERT_NE(effect, nullptr);
  EXPECT_DOUBLE_EQ(effect->opacity(), 0.45);
  EXPECT_FALSE(sidebar->newRecordingButton()->isEnabled());
  EXPECT_FALSE(sidebar->importMenuButton()->isEnabled());
  QTest::mouseClick(sidebar->newRecordingButton(), Qt::LeftButton);
  // A disabled widget ignores the mouse event, so the click must leave the window's counter at 0.
  EXPECT_EQ(window.newRecordings, 0);
  QTest::mouseClick(sidebar->settingsButton(), Qt::LeftButton);
  QTest::mouseClick(sidebar->newFolderButton(), Qt::LeftButton);
  // One opening of the settings and one top-level folder make the 2.
  EXPECT_EQ(window.settingsOpened + rootFolders(), 2);

  inputs.isNewRecordingDisabled = false;
  load();
  // Enabling again must undo the dimming as well as the refusal.
  EXPECT_DOUBLE_EQ(effect->opacity(), 1.0);
  QTest::mouseClick(sidebar->newRecordingButton(), Qt::LeftButton);
  EXPECT_EQ(window.newRecordings, 1);
}

TEST_F(LibrarySidebarTest, UnfiledRecordsComeFirstAndAFoldersRecordsPrecedeItsSubfolders) {
  // Projects starts open and Clients, made without the last argument, starts closed; the expansion
  // checks below rest on this difference.
  auto folder = makeSidebarFolder("Projects", 0, std::nullopt, true);
  auto sub = makeSidebarFolder("Clients", 0, folder->id());
  auto filed = makeSidebarRecord("Kickoff", 0, folder);
  // The filed record stands first in the input on purpose: it must appear under its folder and not
  // at the top of the unfiled records.
  inputs.records = {filed, makeSidebarRecord("Newer", 1), makeSidebarRecord("Older", 2)};
  inputs.folders = {folder, sub};
  load();
  EXPECT_EQ(rows(), (std::vector<std::string>{"unfiled-records:" + kStrings.text(StringKey::unfiledRecords),
                                              "record-row:Newer", "record-row:Older", "record-folder:Projects"}));
  QModelIndex projects = sidebar->items()->folderIndex(folder->id());
  // Kickoff and Clients have the same number 0, so nothing but the kind of row puts the record
  // before the subfolder.
  EXPECT_EQ(rows(projects), (std::vector<std::string>{"record-row:Kickoff", "record-folder:Clients"}));
  EXPECT_EQ(sidebar->items()->data(indexOf(filed), LibrarySidebarItemModel::kObjectNameRole).toString().toStdString(),
            "record-row-" + filed->id().uuidString());
  EXPECT_TRUE(sidebar->list()->isExpanded(projects));
  // Opening a folder does not open those inside it.
  EXPECT_FALSE(sidebar->list()->isExpanded(sidebar->items()->folderIndex(sub->id())));

  // The header row opens and closes the folder through the window.
  click(projects);
  ASSERT_EQ(folders.expansions.size(), 1u);
  // The pair names the folder and the state asked for. It is false because the folder was open
  // when it was clicked.
  EXPECT_EQ(folders.expansions[0], std::make_pair(folder->id(), false));
}

// A library change moves only the rows that go, come or move: the others
// keep their indexes (and so what assistive technology was told of them),
// and the list ends as a list built afresh from the same library would.
TEST_F(LibrarySidebarTest, ALibraryChangeKeepsTheRowsThatStay) {
  // The library has two levels of folders with records at each, so that the changes below touch
  // the top level, a folder and a subfolder.
  auto projects = makeSidebarFolder("Projects", 0, std::nullopt, true);
  auto clients = makeSidebarFolder("Clients", 0, projects->id(), true);
  auto archive = makeSidebarFolder("Archive", 1, std::nullopt, true);
  auto newer = makeSidebarRecord("Newer", 1);
  auto older = makeSidebarRecord("Older", 2);
  auto oldest = makeSidebarRecord("Oldest", 5);
  auto kickoff = makeSidebarRecord("Kickoff", 3, projects);
  auto contract = makeSidebarRecord("Contract", 4, clients);
  inputs.records = {newer, older, oldest, kickoff, contract};
  inputs.folders = {projects, clients, archive};
  load();

  // Every row, depth first, as "object name (display text)".
  const auto tree = [](const LibrarySidebarItemModel& items) {
    std::vector<std::string> out;
    // The visitor calls itself, which a plain lambda cannot do by name, hence the std::function.
    std::function<void(const QModelIndex&, int)> visit = [&](const QModelIndex& parent, int depth) {
      for (int i = 0; i < items.rowCount(parent); ++i) {
        QModelIndex index = items.index(i, 0, parent);
        // Two spaces per level put the depth into the text, so a row under the wrong parent makes
        // the comparison fail even when the order of names agrees.
        out.push_back(std::string(static_cast<std::size_t>(depth) * 2, ' ') +
                      items.data(index, LibrarySidebarItemModel::kObjectNameRole).toString().toStdString() + " (" +
                      items.data(index, Qt::DisplayRole).toString().toStdString() + ")");
        visit(index, depth + 1);
      }
    };
    visit({}, 0);
    return out;
  };
  // An invalid persistent index has no data and gives an empty string, so it cannot pass for the
  // row it once followed.
  const auto named = [](const QPersistentModelIndex& index) {
    return index.data(LibrarySidebarItemModel::kObjectNameRole).toString().toStdString();
  };

  struct Change {
    const char* what;
    // Edits the inputs or the objects in them, and the loop calls load() afterwards. The changes
    // add up: each starts from what the one before it left.
    std::function<void()> apply;
    // Rows that move are removed and inserted again.
    std::vector<std::string> moves = {};
  };
  // Made outside the list of changes because later changes and the expected moves refer to the
  // same objects.
  auto today = makeSidebarRecord("Today", 0);
  auto filedToday = makeSidebarRecord("Filed today", 0, archive);
  // Builds the object name that the model gives the row, so the moved rows can be matched by name
  // with the rows recorded before the change.
  const auto rowName = [](const auto& object, const char* kind) { return std::string(kind) + object->id().uuidString(); };
  const std::vector<Change> changes{
      {"a record comes at the top and one in a folder", [&] {
         inputs.records.push_back(today);
         inputs.records.push_back(filedToday);
       }},
      {"a record and a subfolder with its record go", [&] {
         std::erase(inputs.records, older);
         std::erase(inputs.records, contract);
         std::erase(inputs.folders, clients);
       }},
      {"a record moves to another folder", [&] { kickoff->setFolder(archive); },
       {rowName(kickoff, "record-row-")}},
      // Either folder could move past the other; the one that was last
      // stays where it is.
      {"a folder moves up", [&] { archive->setSortIndex(-1); }, {rowName(projects, "record-folder-row-")}},
      {"the newest unfiled record becomes the oldest", [&] {
         today->setDate(*parseIso8601("2020-01-01T00:00:00Z"));
       }, {rowName(today, "record-row-")}},
      {"a title changes", [&] { newer->setTitle("Renamed"); }},
  };
  for (const Change& change : changes) {
    // Persistent indexes follow their row through insertions and removals and become invalid when
    // it is removed. That makes them a probe for whether a row was kept or taken out and put back.
    std::map<std::string, QPersistentModelIndex> before;
    for (const auto& item : sidebar->items()->items()) {
      // The item store can hold entries that are not live, and those have no row to follow.
      if (!item.live) continue;
      // An entry with neither a record nor a folder is the unfiled title, which is the first row
      // at the top level.
      QModelIndex index = item.record   ? sidebar->items()->recordIndex(item.record->id())
                          : item.folder ? sidebar->items()->folderIndex(item.folder->id())
                                        : sidebar->items()->index(0, 0);
      before.emplace(named(index), index);
    }
    change.apply();
    load();

    LibrarySidebarModel freshModel{makeServices()};
    freshModel.update(inputs, kStrings);
    // A second sidebar that has seen none of the earlier changes gives the expected tree, so an
    // error built up over several updates shows as a difference.
    LibrarySidebar fresh(freshModel, palette);
    fresh.reload();
    EXPECT_EQ(tree(*sidebar->items()), tree(*fresh.items())) << change.what;

    std::set<std::string> after;
    for (const std::string& line : tree(*sidebar->items())) {
      // Cuts the object name out of a tree line: in "  record-row-X (Kickoff)" it starts at
      // position 2, after the indent, and ends before " (".
      after.insert(line.substr(line.find_first_not_of(' '), line.find(" (") - line.find_first_not_of(' ')));
    }
    for (const auto& [name, index] : before) {
      // A row that went has nothing to keep, and a row listed as moved may lose its index; the
      // rest must keep theirs.
      if (!after.contains(name) || std::ranges::count(change.moves, name) > 0) continue;
      EXPECT_TRUE(index.isValid()) << change.what << ": " << name << " stays but lost its index";
      // A valid index is not enough, since it must still lead to the same row and not to a
      // neighbour.
      EXPECT_EQ(named(index), name) << change.what;
    }
  }
  // The archive was open at the start and has since gained a record and changed places, and
  // neither may close it.
  EXPECT_TRUE(sidebar->list()->isExpanded(sidebar->items()->folderIndex(archive->id())));
}

// Assistive technology finds the hidden column header first, then each row
// as shown, counted as the list's own focus and selection events count
// them; one interface per row, which ends when its row goes.
TEST_F(LibrarySidebarTest, AssistiveTechnologyFindsEachShownRowOnceAndNothingOfARowThatWent) {
  auto projects = makeSidebarFolder("Projects", 0, std::nullopt, true);
  // Archive is closed but holds a record, so it can show the difference between being expandable
  // and being expanded.
  auto archive = makeSidebarFolder("Archive", 1, std::nullopt, false);
  auto newer = makeSidebarRecord("Newer", 1);
  auto older = makeSidebarRecord("Older", 2);
  auto kickoff = makeSidebarRecord("Kickoff", 3, projects);
  auto filed = makeSidebarRecord("Filed away", 4, archive);
  inputs.records = {newer, older, kickoff, filed};
  inputs.folders = {projects, archive};
  load();

  // Qt hands back the same interface for the same object, so this pointer can be compared with
  // what the rows give as their parent.
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(sidebar->list());
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->tableInterface(), nullptr);
  const auto names = [&] {
    std::vector<std::string> out;
    // Starts at 1 to pass over the column header, which is checked by itself.
    for (int i = 1; i < list->childCount(); ++i) {
      QAccessibleInterface* row = list->child(i);
      out.push_back(row ? row->text(QAccessible::Name).toStdString() : "(none)");
    }
    return out;
  };
  // The closed folder shows no rows of its own.
  EXPECT_EQ(names(), (std::vector<std::string>{kStrings.text(StringKey::unfiledRecords), "Newer", "Older", "Projects",
                                               "Kickoff", "Archive"}));
  EXPECT_EQ(list->child(0)->role(), QAccessible::ColumnHeader);
  // The table counts rows without the header, so it has one fewer than the list has children: 6
  // rows and 7 children here.
  EXPECT_EQ(list->tableInterface()->rowCount(), list->childCount() - 1);
  for (int i = 1; i < list->childCount(); ++i) {
    QAccessibleInterface* row = list->child(i);
    // Asking twice must give the same object. A new one for each question would leave the earlier
    // ones behind.
    EXPECT_EQ(row, list->child(i)) << i;
    // The same row is reached by its child number and by its table row, and the two numberings
    // differ by one.
    EXPECT_EQ(row, list->tableInterface()->cellAt(i - 1, 0)) << i;
    EXPECT_EQ(list->indexOfChild(row), i);
    EXPECT_EQ(row->role(), QAccessible::TreeItem);
    EXPECT_EQ(row->parent(), list);
    ASSERT_NE(row->tableCellInterface(), nullptr);
    EXPECT_EQ(row->tableCellInterface()->rowIndex(), i - 1);
  }
  // The number of children is the first index past the end.
  EXPECT_EQ(list->child(list->childCount()), nullptr);
  // Counting the header as 0, the children are the unfiled title, Newer, Older, Projects, Kickoff
  // and Archive, so 6 is the closed folder and 4 the open one.
  EXPECT_TRUE(list->child(6)->state().expandable);
  EXPECT_FALSE(list->child(6)->state().expanded);
  EXPECT_TRUE(list->child(4)->state().expanded);

  QAccessibleInterface* stays = list->child(2);
  // The id is kept in place of the pointer, because the interface is deleted along with its row
  // and the pointer would then dangle, while an id can still be looked up.
  const QAccessible::Id gone = QAccessible::uniqueId(list->child(3));
  std::erase(inputs.records, older);
  load();
  EXPECT_EQ(names(), (std::vector<std::string>{kStrings.text(StringKey::unfiledRecords), "Newer", "Projects",
                                               "Kickoff", "Archive"}));
  // Newer stands above the removed row, so its number stays 2 and its interface must be the very
  // same object.
  EXPECT_EQ(list->child(2), stays);
  // The registry no longer knows the id, so a late question about Older finds nothing at all.
  EXPECT_EQ(QAccessible::accessibleInterface(gone), nullptr);
}

TEST_F(LibrarySidebarTest, DeleteRemovesTheSelectedRowButNeverTheOneBeingRecorded) {
  auto first = makeSidebarRecord("First", 0);
  auto second = makeSidebarRecord("Second", 1);
  inputs.records = {first, second};
  load();
  click(indexOf(second));
  // The click has gone through the window's onSelect into the inputs, and Delete then acts on that
  // selection.
  ASSERT_EQ(inputs.selection, SidebarDestination{second->id()});
  QTest::keyClick(sidebar->list(), Qt::Key_Delete);
  EXPECT_EQ(deletion.deletions, (std::vector<std::vector<Uuid>>{{second->id()}}));

  // A recording paused by hand is still the active one, so the pause must not open the way to
  // deleting it.
  inputs.activeRecording = ActiveRecording{second->id(), ActiveRecordingState{RecordingPauseReason::manual}};
  load();
  QTest::keyClick(sidebar->list(), Qt::Key_Delete);
  QTest::keyClick(sidebar->list(), Qt::Key_Backspace);
  // The count stays at 1, from the deletion before the recording started; neither key added
  // another.
  EXPECT_EQ(deletion.deletions.size(), 1u);
  // Its menu's Delete is disabled too.
  auto entries = sidebar->menuEntries(indexOf(second));
  // Delete is the last entry of the row's menu.
  EXPECT_FALSE(entries.back().isEnabled);

  click(indexOf(first));
  QTest::keyClick(sidebar->list(), Qt::Key_Backspace);
  // A recording elsewhere does not stop other rows from being deleted, and Backspace works as
  // Delete does.
  EXPECT_EQ(deletion.deletions.back(), std::vector<Uuid>{first->id()});
}

TEST_F(LibrarySidebarTest, TheListsDeleteCommandCallsOnceEvenWithNothingLeft) {
  auto only = makeSidebarRecord("Only", 0);
  inputs.records = {only};
  load();
  // With a single record, row 3 names nothing.
  model.deleteRows({3}, std::nullopt);
  // The expected value is one call carrying an empty list of ids, which is different from no call.
  EXPECT_EQ(deletion.deletions, (std::vector<std::vector<Uuid>>{{}}));
}

TEST_F(LibrarySidebarTest, RenamingInTheRowCommitsOnReturnAndFocusLossAndEscapeCancels) {
  auto record = makeSidebarRecord("Standup", 0);
  auto other = makeSidebarRecord("Retro", 1);
  inputs.records = {record, other};
  load();
  click(indexOf(record));
  QTest::keyClick(sidebar->list(), Qt::Key_F2);
  QLineEdit* field = renameField();
  ASSERT_NE(field, nullptr);
  // The field starts with the current title.
  EXPECT_EQ(field->text(), "Standup");
  EXPECT_TRUE(field->hasFocus());
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_EQ(renameField(), nullptr);
  // Leaving by Escape must not count as the focus loss that commits.
  EXPECT_TRUE(renames.empty());

  // Return.
  QTest::keyClick(sidebar->list(), Qt::Key_F2);
  field = renameField();
  ASSERT_NE(field, nullptr);
  // Selecting the old title first makes the typed text replace it instead of being added to it.
  field->selectAll();
  QTest::keyClicks(field, "Daily");
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_EQ(renames, std::vector<std::string>{"Daily"});
  // The completion is still held back here, so the field stays visible but disabled.
  EXPECT_FALSE(renameField()->isEnabled()) << "the field waits for the rename";
  pendingRename(true);
  EXPECT_EQ(renameField(), nullptr);
  // The fixture's callback sets the title, so this shows that the completion went through.
  EXPECT_EQ(record->title(), "Daily");

  // A failure keeps the field with the failure line and Retry.
  QTest::keyClick(sidebar->list(), Qt::Key_F2);
  field = renameField();
  field->selectAll();
  QTest::keyClicks(field, "Weekly");
  QTest::keyClick(field, Qt::Key_Return);
  // Reports failure: the record keeps its title and the field must stay open.
  pendingRename(false);
  ASSERT_NE(renameField(), nullptr);
  QPushButton* retry = nullptr;
  for (QPushButton* button : sidebar->findChildren<QPushButton*>("record-row-retry")) {
    // Earlier retry buttons may linger hidden in the same way as closed fields, so the visible one
    // is taken.
    if (button->isVisible()) retry = button;
  }
  ASSERT_NE(retry, nullptr);
  EXPECT_TRUE(retry->isVisible());
  QTest::mouseClick(retry, Qt::LeftButton);
  // Retry sends the typed text again without the user having to enter it anew.
  EXPECT_EQ(renames.back(), "Weekly");
  pendingRename(true);

  // Focus loss.
  click(indexOf(other));
  // The other row is used so that this field starts from a title that has not been edited yet.
  QTest::keyClick(sidebar->list(), Qt::Key_F2);
  field = renameField();
  field->selectAll();
  QTest::keyClicks(field, "Retrospective");
  // Moving focus to another control is what commits here; no key is pressed.
  sidebar->settingsButton()->setFocus();
  EXPECT_EQ(renames.back(), "Retrospective");
}

TEST_F(LibrarySidebarTest, TheActionsButtonNamesItsRowAndOpensItsMenu) {
  auto folder = makeSidebarFolder("Projects", 0);
  auto record = makeSidebarRecord("Standup", 0);
  inputs.records = {record};
  inputs.folders = {folder};
  load();
  click(indexOf(record));
  QToolButton* actions = sidebar->rowActionsButton();
  // The actions button belongs to the row under the pointer, so the pointer has to be moved there
  // first.
  QTest::mouseMove(sidebar->list()->viewport(), sidebar->list()->visualRect(indexOf(record)).center());
  ASSERT_TRUE(actions->isVisible());
  EXPECT_EQ(actions->accessibleName().toStdString(), kStrings.text(StringKey::recordActions) + ": Standup");
  // The button's own menu: its child in the accessibility tree, with the
  // row's entries once it opens (it runs until it closes).
  ASSERT_NE(actions->menu(), nullptr);
  QAccessibleInterface* button = QAccessible::queryAccessibleInterface(actions);
  ASSERT_NE(button, nullptr);
  ASSERT_EQ(button->childCount(), 1);
  EXPECT_EQ(button->child(0)->object(), actions->menu());
  QList<QAction*> entries;
  // The click below does not return while the menu is open. The timer fires inside the menu's own
  // event loop, copies the entries and closes it, which lets the click return.
  QTimer::singleShot(0, [&] {
    if (sidebar->shownMenu() != nullptr) {
      entries = sidebar->shownMenu()->actions();
      sidebar->shownMenu()->close();
    }
  });
  QTest::mouseClick(actions, Qt::LeftButton);
  // An empty list would mean that the menu had not been shown by the time the timer ran.
  ASSERT_FALSE(entries.isEmpty());
  EXPECT_EQ(entries.front()->text().toStdString(), kStrings.text(StringKey::renameRecord));
  // Triggered after the menu has closed, so its entries must outlive the closing.
  entries.front()->trigger();
  EXPECT_NE(renameField(), nullptr);
  EXPECT_EQ(sidebar->shownMenu(), nullptr);

  QModelIndex header = sidebar->items()->folderIndex(folder->id());
  QTest::mouseMove(sidebar->list()->viewport(), sidebar->list()->visualRect(header).center());
  // One button serves the rows in turn: hovering over a folder changes both the name it reads and
  // the kind of actions it offers.
  EXPECT_EQ(actions->accessibleName().toStdString(), kStrings.text(StringKey::folderActions) + ": Projects");
}

// The sidebar is reloaded and refreshed on every change of the library and
// of the running recording, and its row menus are filled as they open (the
// record's and the folder's hold a Move submenu): none of it, done many
// times, leaves more menus, actions or widgets than doing it once.
TEST_F(LibrarySidebarTest, ReloadsRefreshesAndMenuOpeningsLeaveNothingBehind) {
  auto folder = makeSidebarFolder("Projects", 0);
  auto record = makeSidebarRecord("Standup", 0);
  inputs.records = {record, makeSidebarRecord("Retro", 1, folder)};
  inputs.folders = {folder};
  load();
  struct Step {
    const char* name;
    std::function<void()> run;
  };
  auto openButtonMenu = [&](const QModelIndex& row) {
    QTest::mouseMove(sidebar->list()->viewport(), sidebar->list()->visualRect(row).center());
    // Emitting the signal fills the menu without showing it, so there is no nested event loop to
    // leave again.
    Q_EMIT sidebar->rowActionsButton()->menu()->aboutToShow();
    EXPECT_FALSE(sidebar->rowActionsButton()->menu()->actions().isEmpty());
    // Paired with aboutToShow as in a real opening, so whatever is cleaned up on closing is part
    // of what gets counted.
    Q_EMIT sidebar->rowActionsButton()->menu()->aboutToHide();
  };
  auto openContextMenu = [&](const QModelIndex& row) {
    // The request carries a viewport position, which is how the sidebar finds the row the menu is
    // for.
    Q_EMIT sidebar->list()->customContextMenuRequested(sidebar->list()->visualRect(row).center());
    ASSERT_NE(sidebar->shownMenu(), nullptr);
    sidebar->shownMenu()->close();
  };
  // Looked up at each use, because a plain model index must not be kept across a reload.
  auto folderRow = [&] { return sidebar->items()->folderIndex(folder->id()); };
  const Step steps[] = {
      {"reload", [&] { load(); }},
      {"refresh", [&] { sidebar->refresh(); }},
      {"the record row's button menu", [&] { openButtonMenu(indexOf(record)); }},
      {"the folder row's button menu", [&] { openButtonMenu(folderRow()); }},
      {"the record row's context menu", [&] { openContextMenu(indexOf(record)); }},
      {"the folder row's context menu", [&] { openContextMenu(folderRow()); }},
  };
  for (const Step& step : steps) {
    // Runs the step and then lets its clean-up finish, so that the census does not count objects
    // which are merely waiting to be deleted.
    auto settle = [&] {
      step.run();
      // Objects given to deleteLater go when their posted event is handled. Sending those events
      // here removes them without waiting for an event loop.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      loop.runUntilIdle();
    };
    settle();
    // Taken after one run and not before, so objects made once on first use belong to the
    // baseline.
    const ObjectCensus first = objectCensus({sidebar.get()});
    // Repeating makes a small leak plain: one object left behind by each run would show as 20 more
    // than the baseline.
    for (int i = 0; i < 20; ++i) settle();
    EXPECT_EQ(objectCensus({sidebar.get()}), first) << step.name;
  }
}

TEST_F(LibrarySidebarTest, AnInconsistentFolderListListsEveryRecordShowsTheNoticeAndLogsOnce) {
  // Made before the first load so that it catches the line written when the break is first found.
  testing::CapturingLogSink log;
  // Stands for a window that offers no folder commands, which is what takes the Move submenu away
  // below.
  folders.offered = false;
  // The parent is a random identity that is not in the folder list, so the folder hangs under
  // nothing.
  auto orphan = makeSidebarFolder("Orphan", 0, Uuid::random());
  auto filed = makeSidebarRecord("Filed", 0, orphan);
  auto unfiled = makeSidebarRecord("Unfiled", 1);
  inputs.records = {filed, unfiled};
  inputs.folders = {orphan};
  load();
  load();
  // The folder is not shown at all, yet its record must not vanish with it: it is listed among the
  // unfiled ones in the usual order.
  EXPECT_EQ(rows(), (std::vector<std::string>{"unfiled-records:" + kStrings.text(StringKey::unfiledRecords),
                                              "record-row:Filed", "record-row:Unfiled"}));
  EXPECT_TRUE(sidebar->repairNotice()->isVisible());
  EXPECT_EQ(sidebar->repairNotice()->text().toStdString(), kStrings.text(StringKey::recordFolderListNeedsRepair));
  auto treeLines = [&] {
    int count = 0;
    // The reason is searched for within the message, so other log lines do not count.
    for (const auto& line : log.lines()) count += line.message.find("missingParent") != std::string::npos;
    return count;
  };
  // The list was loaded twice with the same break, which must be logged the first time alone.
  EXPECT_EQ(treeLines(), 1);
  // The filed record can be opened and deleted, but moved nowhere.
  auto entries = sidebar->menuEntries(indexOf(filed));
  ASSERT_EQ(entries.size(), 3u) << "without a move command there is no Move submenu";
  click(indexOf(filed));
  EXPECT_EQ(inputs.selection, SidebarDestination{filed->id()});

  // Without folders the list is consistent again, which hides the notice and lets the next break
  // count as new.
  inputs.folders = {};
  load();
  EXPECT_TRUE(sidebar->repairNotice()->isHidden());
  inputs.folders = {orphan};
  load();
  EXPECT_EQ(treeLines(), 2) << "a new break is logged again";
}

TEST_F(LibrarySidebarTest, AnAutomaticTitleReachesAnUntouchedFieldButNeverTypedText) {
  auto record = makeSidebarRecord("Standup", 0);
  inputs.records = {record};
  load();
  click(indexOf(record));
  QTest::keyClick(sidebar->list(), Qt::Key_F2);
  ASSERT_NE(renameField(), nullptr);
  record->setTitle("Planning");
  // Passes the new title on without rebuilding the rows, which is enough for a field that still
  // shows the old one.
  sidebar->valuesChanged();
  EXPECT_EQ(renameField()->text(), "Planning");

  renameField()->selectAll();
  // Once the user has typed, the field is theirs, and a later title change must not replace its
  // text.
  QTest::keyClicks(renameField(), "Mine");
  record->setTitle("Review");
  // A full reload is the harder case, since the rows are updated while the field is open.
  load();
  EXPECT_EQ(renameField()->text(), "Mine") << "a rebuilt list keeps what was typed";
}

TEST_F(LibrarySidebarTest, TheRecordingRowCarriesTheLevelMeterAndProcessingRowsTheirIndicator) {
  auto recorded = makeSidebarRecord("Live", 0);
  // The last argument is the duration in seconds: 90 is shown as 00:01:30 below.
  auto processed = makeSidebarRecord("Processed", 1, nullptr, 90);
  processed->setHasSummary(true);
  inputs.records = {recorded, processed};
  // A state without a pause reason is a running recording.
  inputs.activeRecording = ActiveRecording{recorded->id(), ActiveRecordingState{}};
  window.processing = {processed->id()};
  load();
  EXPECT_EQ(sidebar->levelMeter(), nullptr) << "no level source, no meter";

  SteadyLevelSource levels;
  ManualClock clock;
  // The sidebar gets addresses and not copies of the level source and the clock. The last argument
  // asks for reduced motion when it is true.
  sidebar->setLiveViews(LibrarySidebarLiveViews{&levels, &clock, false});
  RecordingAudioLevelView* meter = sidebar->levelMeter();
  ASSERT_NE(meter, nullptr);
  EXPECT_TRUE(meter->isVisible());
  EXPECT_EQ(meter->accessibleName().toStdString(), kStrings.text(StringKey::recordingNow));
  EXPECT_FALSE(meter->isPaused());
  QRect row = sidebar->list()->visualRect(indexOf(recorded));
  // The meter's position is relative to the sidebar and the row's to the viewport, so one must be
  // converted before they are compared.
  QRect placed(sidebar->list()->viewport()->mapFrom(sidebar.get(), meter->geometry().topLeft()), meter->size());
  EXPECT_TRUE(row.contains(placed)) << "over its own row";
  // The meter asks for levels asynchronously, so the loop has to run before the request can be
  // seen.
  ASSERT_TRUE(loop.runUntil([&] { return !levels.asked.empty(); }));
  EXPECT_EQ(levels.asked.front(), recorded->id());

  inputs.activeRecording = ActiveRecording{recorded->id(), ActiveRecordingState{RecordingPauseReason::noActiveInputs}};
  // Goes through the state alone, without reloading rows, as a change of the running recording
  // does.
  model.setState(inputs.selection, inputs.activeRecording, false, std::nullopt);
  sidebar->refresh();
  // The meter must be the same object: making a new one for each pause would restart what it
  // shows.
  ASSERT_EQ(sidebar->levelMeter(), meter);
  EXPECT_TRUE(meter->isPaused());
  EXPECT_EQ(meter->accessibleName().toStdString(), kStrings.text(StringKey::recordingAutomaticallyPaused));

  // The processed row: its indicator and text follow the date and duration;
  // the summary mark explains itself.
  QStyleOptionViewItem option = sidebar->rowOption(indexOf(processed));
  auto status = sidebar->delegate()->statusLayout(option, *processed);
  // The texts are the date, the duration and the processing state, at positions 0, 1 and 2.
  ASSERT_EQ(status.texts.size(), 3u);
  EXPECT_EQ(status.texts[1].text, "00:01:30");
  EXPECT_EQ(status.texts[2].text.toStdString(), kStrings.text(StringKey::recordProcessingInProgress));
  EXPECT_FALSE(status.spinner.isNull());
  // The meter's place is kept for the recorded row, so a processed row leaves it null.
  EXPECT_TRUE(status.meter.isNull());
  // The indicator is drawn to the right of the duration.
  EXPECT_LT(status.texts[1].rect.right(), status.spinner.left());
  // The help depends on the point asked about: over the summary mark it explains the mark.
  EXPECT_EQ(sidebar->delegate()->helpText(option, indexOf(processed),
                                          LibrarySidebarDelegate::summaryMarkRect(option).center())
                .toStdString(),
            kStrings.text(StringKey::summaryGeneratedHelp));
  auto* items = sidebar->items();
  EXPECT_EQ(sidebar->delegate()->helpText(option, indexOf(processed), option.rect.topLeft()),
            QString::fromStdString(processed->title()) + "\n" + items->data(indexOf(processed), Qt::AccessibleDescriptionRole).toString())
      << "elsewhere the row's tooltip gives its whole title and status";
  // The description joins with commas what is drawn as separate parts and marks, so a screen
  // reader gets the whole status.
  EXPECT_EQ(items->data(indexOf(processed), Qt::AccessibleDescriptionRole).toString().toStdString(),
            model.dateText(*processed) + ", 00:01:30, " + kStrings.text(StringKey::recordProcessingInProgress) + ", " +
                kStrings.text(StringKey::summaryGeneratedHelp));
  (void)sidebar->list()->viewport()->grab();
  // Checked after grab() has painted the viewport, so the processing row has been drawn at least
  // once.
  EXPECT_TRUE(sidebar->isAnimatingProcessing());
  sidebar->setLiveViews(LibrarySidebarLiveViews{&levels, &clock, true});
  EXPECT_FALSE(sidebar->isAnimatingProcessing()) << "reduced motion stills the indicator";

  // The recording ends: the meter goes.
  inputs.activeRecording.reset();
  load();
  EXPECT_EQ(sidebar->levelMeter(), nullptr);
}

// A job that waits for its models does no work: its row says what it waits
// for, without the processing indicator.
TEST_F(LibrarySidebarTest, ARowWhoseJobWaitsForModelsSaysSoWithoutTheProcessingIndicator) {
  auto waiting = makeSidebarRecord("Waiting", 0, nullptr, 90);
  inputs.records = {waiting};
  window.waitingForModels = {waiting->id()};
  load();
  QStyleOptionViewItem option = sidebar->rowOption(indexOf(waiting));
  auto status = sidebar->delegate()->statusLayout(option, *waiting);
  // Three texts as for a processing row; the last one names the wait instead of the work.
  ASSERT_EQ(status.texts.size(), 3u);
  EXPECT_EQ(status.texts[2].text.toStdString(), kStrings.text(StringKey::recordWaitingForModel));
  EXPECT_TRUE(status.spinner.isNull());
  EXPECT_EQ(sidebar->items()->data(indexOf(waiting), Qt::AccessibleDescriptionRole).toString().toStdString(),
            model.dateText(*waiting) + ", 00:01:30, " + kStrings.text(StringKey::recordWaitingForModel));
  (void)sidebar->list()->viewport()->grab();
  // Asked after a paint, so a row that wrongly drew the indicator would have had its chance to
  // start the animation.
  EXPECT_FALSE(sidebar->isAnimatingProcessing());
}

// A finished transcription whose file holds no text found no speech: the
// row says so, without the processing indicator. The file decides, read again
// once it changed.
TEST_F(LibrarySidebarTest, ARowWhoseTranscriptionFoundNoSpeechSaysSo) {
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("sidebar-no-speech");
  const std::string noSpeech = kStrings.text(StringKey::postRecordingNoSpeech);
  struct Case {
    const char* name;
    std::optional<std::string> transcript;  // none: no file
    PostRecordingStatus status;
    bool processing;
    bool saysNoSpeech;
  };
  // A transcript starts with this comment line, which is not speech and must not be taken for
  // text.
  const std::string header = "<!-- Korvello transcript format=frequentTimecodes -->\n\n";
  // The row speaks of no speech when the transcription is completed, no job is running, the file
  // exists and nothing but blanks follows its format line. The last cases each break one of these
  // conditions.
  const Case cases[] = {
      {"its format line only", header, PostRecordingStatus::completed, false, true},
      {"an empty file", "", PostRecordingStatus::completed, false, true},
      {"blank lines after its format line", header + " \n\n", PostRecordingStatus::completed, false, true},
      {"a block of text", header + "[00:00:01] Hello.", PostRecordingStatus::completed, false, false},
      {"text without a format line", "Hello.", PostRecordingStatus::completed, false, false},
      {"an empty file while transcribed again", "", PostRecordingStatus::completed, true, false},
      {"an empty file before its transcription", "", PostRecordingStatus::pending, false, false},
      {"no file", std::nullopt, PostRecordingStatus::completed, false, false},
  };
  for (const Case& c : cases) {
    auto record = makeSidebarRecord(c.name, 0, nullptr, 60);
    const std::string path = joinPath(scratch.path(), std::string(c.name) + "-transcript.md");
    // Without a transcript nothing is written, but the record still gets the path, so that case is
    // a path leading nowhere.
    if (c.transcript) writeFileContents(path, *c.transcript);
    record->setTranscriptFilePath(FileURL::file(path));
    record->setPostRecordingStatus(c.status);
    inputs.records = {record};
    // The fake window is shared by the cases, so a mark left by one would change the next.
    window.processing.clear();
    if (c.processing) window.processing = {record->id()};
    load();
    QStyleOptionViewItem option = sidebar->rowOption(indexOf(record));
    auto status = sidebar->delegate()->statusLayout(option, *record);
    // The state is the last of the drawn texts, and a row may have no texts at all, hence the
    // check for empty first.
    const bool drawn = !status.texts.empty() && status.texts.back().text.toStdString() == noSpeech;
    EXPECT_EQ(drawn, c.saysNoSpeech) << c.name;
    const std::string description =
        sidebar->items()->data(indexOf(record), Qt::AccessibleDescriptionRole).toString().toStdString();
    // What is drawn and what is read out must agree, so the same expectation holds for both.
    EXPECT_EQ(description.find(noSpeech) != std::string::npos, c.saysNoSpeech) << c.name << ": " << description;
    EXPECT_TRUE(status.spinner.isNull() || c.processing) << c.name;
  }

  // Text written into the file later is read again.
  auto record = makeSidebarRecord("Later", 0, nullptr, 60);
  const std::string path = joinPath(scratch.path(), "later-transcript.md");
  writeFileContents(path, header);
  record->setTranscriptFilePath(FileURL::file(path));
  record->setPostRecordingStatus(PostRecordingStatus::completed);
  inputs.records = {record};
  window.processing.clear();
  load();
  EXPECT_TRUE(model.foundNoSpeech(*record));
  writeFileContents(path, header + "[00:00:01] Typed afterwards.");
  // No load in between: the model has to notice the changed file by itself, and an answer
  // remembered from the first question would be wrong.
  EXPECT_FALSE(model.foundNoSpeech(*record));
}

// The transcript is looked at through the sidebar's file system: a short
// file there decides, read to its end; a file past the bound is never taken
// for an empty one, however blank.
TEST(LibrarySidebarModelTranscript, NoSpeechIsReadThroughItsFileSystem) {
  testing::ScriptedRowRenaming renaming;
  testing::ScriptedTitleDrafts titleDrafts;
  testing::FakeSidebarWindow window;
  testing::FakeSidebarFolders folders;
  testing::FakeSidebarRecordDeletion deletion;
  // The transcripts exist in this memory file system alone, so reading the disk directly would
  // find no file and fail the first case.
  testing::MemoryDurableFileSystem files;
  LibrarySidebarModel model({.window = window, .expansion = folders, .folders = folders, .deletion = deletion,
                             .rowServices = {renaming, titleDrafts}, .fileSystem = files});
  const std::string header = "<!-- Korvello transcript format=frequentTimecodes -->\n\n";
  struct Case {
    const char* name;
    std::string transcript;
    bool saysNoSpeech;
  };
  // The bound is 4096 bytes. Blank lines fill the file to exactly 4096, which is still read to its
  // end, and then to 4097, where the model must not conclude that there is no speech although the
  // whole file is blank.
  const Case cases[] = {
      {"its format line only", header, true},
      {"blank lines up to the bound", header + std::string(4096 - header.size(), '\n'), true},
      {"blank lines past the bound", header + std::string(4097 - header.size(), '\n'), false},
      {"a block of text", header + "[00:00:01] Hello.", false},
  };
  // The folder has to be there before files are written into it.
  files.createDirectories(FileURL::directory("/records/r"));
  for (const Case& c : cases) {
    // Every case has its own path, so what the model may remember of one file cannot answer for
    // another.
    const FileURL transcript = FileURL::file(std::string("/records/r/") + c.name + ".md");
    files.writeFile(transcript, c.transcript);
    auto record = makeSidebarRecord(c.name, 0, nullptr, 60);
    record->setTranscriptFilePath(transcript);
    record->setPostRecordingStatus(PostRecordingStatus::completed);
    LibrarySidebarModel::Inputs inputs;
    inputs.records = {record};
    model.update(inputs, kStrings);
    EXPECT_EQ(model.foundNoSpeech(*record), c.saysNoSpeech) << c.name;
  }
}

// In the sidebar of the default window the date gives way: the state is
// drawn whole, and the tooltip and accessible description keep the date.
TEST_F(LibrarySidebarTest, TheStateOfARowInTheDefaultSidebarIsNeverElided) {
  auto waiting = makeSidebarRecord("Waiting", 0, nullptr, 227);
  // Two different states are tried because their texts differ in length and just one of them comes
  // with an indicator.
  auto processed = makeSidebarRecord("Processed", 1, nullptr, 227);
  inputs.records = {waiting, processed};
  window.waitingForModels = {waiting->id()};
  window.processing = {processed->id()};
  load();
  // Narrow enough that the date, the duration and the state do not fit side by side.
  sidebar->resize(227, 600);
  for (const auto& [record, key] : {std::pair{waiting, StringKey::recordWaitingForModel},
                                    std::pair{processed, StringKey::recordProcessingInProgress}}) {
    // Asked for after the resize, because the option carries the row's rectangle and with it the
    // width available.
    QStyleOptionViewItem option = sidebar->rowOption(indexOf(record));
    auto status = sidebar->delegate()->statusLayout(option, *record);
    ASSERT_FALSE(status.texts.empty());
    // An elided text would end in an ellipsis and not equal the full string.
    EXPECT_EQ(status.texts.back().text.toStdString(), kStrings.text(key)) << record->title();
    EXPECT_TRUE(status.dateOmitted) << record->title();
    // Being whole is not enough if the text runs past the edge of the row.
    EXPECT_LE(status.texts.back().rect.right(), option.rect.right());
    // The date is left out of the drawing but stays reachable in the tooltip.
    EXPECT_NE(sidebar->items()->data(indexOf(record), Qt::ToolTipRole).toString().toStdString().find(
                  model.dateText(*record)),
              std::string::npos);
  }
  // Where there is room, the date stays.
  sidebar->resize(600, 600);
  QStyleOptionViewItem wide = sidebar->rowOption(indexOf(waiting));
  EXPECT_FALSE(sidebar->delegate()->statusLayout(wide, *waiting).dateOmitted);
}

TEST_F(LibrarySidebarTest, AFolderIsRenamedInItsHeaderAndAFailureKeepsTheFieldWithItsLine) {
  auto folder = makeSidebarFolder("Projects", 0);
  inputs.folders = {folder};
  load();
  // Kept for the whole test, which works because the list is not loaded again.
  QModelIndex header = sidebar->items()->folderIndex(folder->id());
  auto field = [&]() -> QLineEdit* {
    for (QLineEdit* f : sidebar->findChildren<QLineEdit*>("record-folder-name-field")) {
      if (f->isVisible()) return f;
    }
    return nullptr;
  };
  // Starts the rename through the header's menu entry, found by its title so that its place in the
  // menu does not matter.
  auto begin = [&] {
    for (const auto& entry : sidebar->menuEntries(header)) {
      if (entry.title == kStrings.text(StringKey::renameRecordFolder)) entry.choose();
    }
  };
  // Measured before a field opens, to compare with the height while the failure line is shown and
  // after it has gone.
  int plainHeight = sidebar->list()->visualRect(header).height();

  // Escape closes without a call; an unchanged name on Return too.
  begin();
  ASSERT_NE(field(), nullptr);
  EXPECT_EQ(field()->text(), "Projects");
  QTest::keyClick(field(), Qt::Key_Escape);
  EXPECT_EQ(field(), nullptr);
  begin();
  // The text still equals the folder's name, so there is nothing to send and the field just
  // closes.
  QTest::keyClick(field(), Qt::Key_Return);
  EXPECT_EQ(field(), nullptr);
  EXPECT_TRUE(folderRenames.empty());

  // A failed rename keeps the field, its text and the error line; Return
  // on the same text tries again.
  begin();
  field()->selectAll();
  // The trailing space is deliberate: the service is sent the trimmed "Clients", while the field
  // keeps what was typed.
  QTest::keyClicks(field(), "Clients ");
  QTest::keyClick(field(), Qt::Key_Return);
  ASSERT_EQ(folderRenames, std::vector<std::string>{"Clients"});
  pendingFolderRename(false);
  ASSERT_NE(field(), nullptr);
  // The text in the field is not trimmed by the failed attempt, so the user finds it as it was
  // left.
  EXPECT_EQ(field()->text(), "Clients ");
  QWidget* line = nullptr;
  for (QWidget* w : sidebar->findChildren<QWidget*>("rename-failure")) {
    if (w->isVisible()) line = w;
  }
  ASSERT_NE(line, nullptr);
  EXPECT_GT(sidebar->list()->visualRect(header).height(), plainHeight) << "the row makes room for the line";
  QTest::keyClick(field(), Qt::Key_Return);
  // The text has not changed since the failure, yet Return must send it again and not treat it as
  // an unchanged name.
  EXPECT_EQ(folderRenames.size(), 2u);

  // Success after leaving the field: it closes and the line goes.
  sidebar->settingsButton()->setFocus();
  // The second request is still unanswered, so the focus loss must not send a third one.
  EXPECT_EQ(folderRenames.size(), 2u) << "one rename at a time";
  pendingFolderRename(true);
  EXPECT_EQ(field(), nullptr);
  // With the line gone the row returns to its first height, so no space is left behind.
  EXPECT_EQ(sidebar->list()->visualRect(header).height(), plainHeight);
}

// The menus of rows and headers, as the model builds them, hand the row's
// own identities to the window's callbacks.
TEST(LibrarySidebarModelMenus, RowsAndHeadersReachTheWindowWithTheirIdentities) {
  // No folder rename script is set on this fake, unlike in the fixture, and that is why Rename is
  // expected to be disabled at the end.
  testing::ScriptedRowRenaming renaming;
  testing::ScriptedTitleDrafts titleDrafts;
  testing::FakeSidebarWindow window;
  testing::FakeSidebarFolders folders;
  testing::FakeSidebarRecordDeletion deletion;
  // The folder fake logs its calls as short texts in one list, so both the order and the arguments
  // can be compared at once.
  std::vector<std::string>& calls = folders.calls;
  LibrarySidebarModel model({.window = window, .expansion = folders, .folders = folders, .deletion = deletion,
                             .rowServices = {renaming, titleDrafts}, .fileSystem = *DurableFileSystem::production()});
  // The names give the nesting: the record is in Inner, which is in Top, so the menus have a
  // current place to leave out and other places to offer.
  auto top = makeSidebarFolder("Top", 0, std::nullopt, true);
  auto inner = makeSidebarFolder("Inner", 0, top->id());
  auto record = makeSidebarRecord("Filed", 0, inner);
  LibrarySidebarModel::Inputs inputs;
  inputs.records = {record};
  inputs.folders = {top, inner};
  model.update(inputs, kStrings);
  const std::string r = record->id().uuidString(), t = top->id().uuidString(), i = inner->id().uuidString();

  // Record row: Move (unfiled, Top, Inner, divider, new folder).
  auto recordMenu = model.recordActions(record);
  ASSERT_EQ(recordMenu.size(), 4u);
  // Entry 1 of the record's menu is Move; its targets are nested in a submenu.
  const auto& move = recordMenu[1].submenu;
  ASSERT_EQ(move.size(), 5u);
  move[0].choose();  // unfiled
  move[1].choose();  // Top
  move[2].choose();  // Inner: where it is, nothing
  // Index 3 is the divider, so the entry for a new folder is at 4.
  move[4].choose();
  // Four entries were chosen but three calls are expected, because moving the record to where it
  // is already does nothing.
  EXPECT_EQ(calls, (std::vector<std::string>{"move " + r + " none", "move " + r + " " + t, "new for " + r}));
  // The log is shared, so it is emptied before the folder's menu is tried.
  calls.clear();

  // Folder header of Inner: New subfolder, Move (top level, Top, Inner, divider, new), divider, Rename, Delete.
  auto folderMenu = model.folderActions(inner);
  ASSERT_EQ(folderMenu.size(), 5u);
  folderMenu[0].choose();
  const auto& folderMove = folderMenu[1].submenu;
  folderMove[0].choose();  // the top level
  folderMove[1].choose();  // Top: its parent already, disabled
  // A folder cannot be moved into itself, so choosing this must leave no call.
  folderMove[2].choose();  // itself, disabled
  folderMove[4].choose();
  folderMenu[4].choose();
  // The choices of Top and Inner are missing from the log, which shows that their callbacks do
  // nothing even when called directly.
  EXPECT_EQ(calls, (std::vector<std::string>{"new in " + i, "folder " + i + " top", "new around " + i, "delete " + i}));
  // One placement for the one move that took effect: a folder moved through the menu goes to the
  // end of its new level.
  EXPECT_EQ(folders.placements, std::vector<RecordFolderPlacement>{RecordFolderPlacement::atEnd()});
  EXPECT_FALSE(folderMove[1].isEnabled);
  EXPECT_FALSE(folderMove[2].isEnabled);
  EXPECT_FALSE(folderMenu[3].isEnabled) << "no rename service, no Rename";
}

}  // namespace
}  // namespace korvello
