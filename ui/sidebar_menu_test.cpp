/*
 * Exercises the sidebar's menus and the folder header's rename field. The move-menu tests build
 * plain entry trees from one small folder tree and call `choose()` directly, so they need no
 * widgets. The builder tests put entries into a real `QMenu` and trigger its actions, which checks
 * the path from a Qt action back to the entry's callback. The rename tests drive
 * `FolderHeaderModel` through begin, edit and commit, with a scripted service whose completion the
 * test calls by hand.
 */
#include "ui/sidebar_menu_builder.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QPointer>

#include <gtest/gtest.h>

#include "presentation/folder_header_model.h"
#include "ui/testing/qt_test_application.h"
#include "presentation/testing/fake_record_row_services.h"
#include "presentation/testing/sidebar_fixtures.h"

namespace korvello {
namespace {

using testing::makeSidebarFolder;

const AppStrings kMenuStrings(AppLanguage::en);

// Folders A (with C inside) and B, as destinations.
struct Destinations {
  // Declaration order matters here: `c` reads `a->id()` for its parent and `presentation` needs
  // all three folders, and members are initialized from top to bottom.
  std::shared_ptr<RecordFolder> a = makeSidebarFolder("A", 0);
  std::shared_ptr<RecordFolder> b = makeSidebarFolder("B", 1);
  std::shared_ptr<RecordFolder> c = makeSidebarFolder("C", 0, a->id());
  SidebarFolderPresentation presentation = *SidebarFolderPresentation::make({a, c, b});
  // The reference points into `presentation`, so it is valid only while this `Destinations` lives.
  const std::vector<SidebarFolderDestination>& list() const { return presentation.destinations; }
};

// Collects the checkmarks in menu order. Dividers and plain actions are skipped, so the six-entry
// move menu gives four values: unfiled, A, C, B.
std::vector<bool> onStates(const SidebarMenuEntry& menu) {
  std::vector<bool> out;
  for (const auto& entry : menu.submenu) {
    if (entry.kind == SidebarMenuEntry::Kind::toggle) out.push_back(entry.isOn);
  }
  return out;
}

TEST(RecordMoveMenu, TheCurrentFolderIsCheckedAndOnlyAnotherChoiceMoves) {
  Destinations d;
  struct Case {
    const char* name;
    std::optional<Uuid> current;
    std::vector<bool> on;  // unfiled, A, C, B
    bool unfiledMoves;
  };
  // An id that matches no folder leaves every toggle off, and unlike nullopt it doesn't count as
  // unfiled, so choosing the unfiled entry still reports a move.
  for (const Case& c : {Case{"unfiled", std::nullopt, {true, false, false, false}, false},
                        Case{"in C", d.c->id(), {false, false, true, false}, true},
                        Case{"unknown folder", Uuid::random(), {false, false, false, false}, true}}) {
    std::vector<std::optional<Uuid>> moves;
    int creations = 0;
    SidebarMenuEntry menu = recordMoveMenu(
        c.current, d.list(), kMenuStrings, [&](std::optional<Uuid> id) { moves.push_back(id); }, [&] { ++creations; });
    EXPECT_EQ(menu.title, kMenuStrings.text(StringKey::chooseRecordFolder));
    EXPECT_TRUE(menu.isLeftToRight);
    EXPECT_EQ(onStates(menu), c.on) << c.name;
    ASSERT_EQ(menu.submenu.size(), 6u);
    // C sits one level below A, so its title is indented by one em space, while the help text
    // spells out the whole path.
    EXPECT_EQ(menu.submenu[2].title, "\u2003C");
    EXPECT_EQ(menu.submenu[2].helpText, "A / C");
    EXPECT_EQ(menu.submenu[4].kind, SidebarMenuEntry::Kind::divider);
    EXPECT_EQ(menu.submenu[5].title, kMenuStrings.text(StringKey::newRecordFolder) + "\u2026");

    menu.submenu[0].choose();
    // A move to unfiled is reported as nullopt, so the expected list holds one empty optional, not
    // zero elements.
    EXPECT_EQ(moves, c.unfiledMoves ? std::vector<std::optional<Uuid>>{std::nullopt} : std::vector<std::optional<Uuid>>{})
        << c.name;
    moves.clear();
    // Entries 1 to 3 are A, C and B. With C current, A and B report moves, giving 2; with unfiled
    // or an unknown folder current, all three do.
    for (std::size_t i = 1; i <= 3; ++i) menu.submenu[i].choose();
    // Every destination but the current one moves.
    EXPECT_EQ(moves.size(), c.current == d.c->id() ? 2u : 3u) << c.name;
    menu.submenu[5].choose();
    EXPECT_EQ(creations, 1);
  }
  // Without folders the unfiled entry, the divider and the new-folder entry remain, hence 3.
  SidebarMenuEntry empty = recordMoveMenu(std::nullopt, {}, kMenuStrings, [](std::optional<Uuid>) {}, [] {});
  ASSERT_EQ(empty.submenu.size(), 3u);
  EXPECT_EQ(empty.submenu[1].kind, SidebarMenuEntry::Kind::divider);
}

TEST(FolderMoveMenu, TheTopLevelTheCurrentParentAndTheFoldersOwnBranchAreDisabled) {
  Destinations d;
  struct Case {
    const char* name;
    std::shared_ptr<RecordFolder> folder;
    std::vector<bool> on;       // top level, A, C, B
    std::vector<bool> enabled;  // top level, A, C, B
  };
  // A's branch holds A and C, and its parent is the top level, which leaves B. C's branch is C
  // alone and its parent is A, which leaves the top level and B.
  for (const Case& c : {Case{"A at the top", d.a, {true, false, false, false}, {false, false, false, true}},
                        Case{"C inside A", d.c, {false, true, false, false}, {true, false, false, true}}}) {
    std::vector<std::optional<Uuid>> moves;
    SidebarMenuEntry menu = folderMoveMenu(c.folder->parentID(), d.list(),
                                           d.presentation.branchIDsByFolderID.at(c.folder->id()), kMenuStrings,
                                           [&](std::optional<Uuid> id) { moves.push_back(id); }, [] {});
    EXPECT_EQ(onStates(menu), c.on) << c.name;
    std::vector<bool> enabled;
    for (std::size_t i = 0; i < 4; ++i) enabled.push_back(menu.submenu[i].isEnabled);
    EXPECT_EQ(enabled, c.enabled) << c.name;
    // Disabled entries are chosen too, and must report nothing. For C the moves arrive in menu
    // order: nullopt for the top level, then B.
    for (std::size_t i = 0; i < 4; ++i) menu.submenu[i].choose();
    std::vector<std::optional<Uuid>> expected;
    if (c.folder == d.c) expected.push_back(std::nullopt);
    expected.push_back(d.b->id());
    EXPECT_EQ(moves, expected) << c.name;
  }
}

TEST(FolderActions, TheEllipsisAndTheContextMenuShowOneListInOrder) {
  Destinations d;
  int subfolders = 0;
  int renames = 0;
  int deletions = 0;
  // The callbacks are positional: the first, fourth and fifth are counted, and the actions
  // triggered below at 0, 3 and 4 should reach them.
  auto entries = folderActions(d.b->parentID(), d.list(), {d.b->id()}, kMenuStrings,
                               {[&] { ++subfolders; }, [] {}, [](std::optional<Uuid>) {}, [&] { ++renames; },
                                [&] { ++deletions; }});
  std::vector<std::string> titles;
  for (const auto& entry : entries) titles.push_back(entry.title);
  EXPECT_EQ(titles, (std::vector<std::string>{kMenuStrings.text(StringKey::newRecordSubfolder) + "\u2026",
                                              kMenuStrings.text(StringKey::moveRecordFolder), "",
                                              kMenuStrings.text(StringKey::renameRecordFolder),
                                              kMenuStrings.text(StringKey::delete_)}));
  EXPECT_TRUE(entries[4].isDestructive);

  // Qt needs an application object before any widget, so this comes before the `QMenu`.
  qtTestApplication();
  QMenu menu;
  buildSidebarMenu(menu, entries);
  QList<QAction*> actions = menu.actions();
  ASSERT_EQ(actions.size(), 5);
  EXPECT_TRUE(actions[2]->isSeparator());
  ASSERT_NE(actions[1]->menu(), nullptr);
  EXPECT_EQ(actions[1]->menu()->layoutDirection(), Qt::LeftToRight);
  // B has no parent, so the top-level entry, first in the move submenu, carries the checkmark.
  EXPECT_TRUE(actions[1]->menu()->actions()[0]->isChecked());
  actions[0]->trigger();
  actions[3]->trigger();
  actions[4]->trigger();
  EXPECT_EQ(subfolders + renames + deletions, 3);
}

// A menu is filled again on every render and every opening. Entries that
// look the same keep its items and submenus, and its actions run the latest
// entries; entries that look otherwise replace the submenus, which go.
TEST(BuildSidebarMenu, AFillKeepsAnUnchangedMenuAndDeletesTheSubmenusItReplaces) {
  qtTestApplication();
  std::vector<std::string> chosen;
  // `tag` changes just what the actions run, not how they look, while `submenuTitle` changes the
  // look. `tag` is captured by value because the parameter is gone by the time an action runs.
  auto entries = [&](const std::string& submenuTitle, const std::string& tag) {
    SidebarMenuEntry move = menuSubmenu(submenuTitle, "folder");
    move.submenu.push_back(menuAction("Inner", "", [&chosen, tag] { chosen.push_back("inner " + tag); }));
    return std::vector<SidebarMenuEntry>{menuAction("Rename", "pencil", [&chosen, tag] { chosen.push_back(tag); }),
                                         std::move(move)};
  };
  QMenu menu;
  buildSidebarMenu(menu, entries("Move", "first"));
  // A `QPointer` turns null when its object is deleted, so the checks further down can ask about
  // deletion without touching freed memory.
  QPointer<QAction> rename = menu.actions()[0];
  QPointer<QMenu> move = menu.actions()[1]->menu();
  ASSERT_NE(move, nullptr);

  buildSidebarMenu(menu, entries("Move", "second"));
  EXPECT_EQ(menu.actions()[0], rename.data());
  EXPECT_EQ(menu.actions()[1]->menu(), move.data());
  // The kept actions look up their paths, {0} and {1, 0}, in the latest entries, so both record
  // "second" although they were created by the first fill.
  rename->trigger();
  move->actions()[0]->trigger();
  EXPECT_EQ(chosen, (std::vector<std::string>{"second", "inner second"}));

  // Each title differs from the one before, "Move" to "Move 0" up to "Move 4", so all five fills
  // rebuild the menu.
  for (int i = 0; i < 5; ++i) buildSidebarMenu(menu, entries("Move " + std::to_string(i), "third"));
  // Replaced submenus are released with `deleteLater`, and no event loop runs here, so the
  // deferred deletions are delivered by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(move.isNull());
  EXPECT_TRUE(rename.isNull());
  // Six submenus were created in all. The five replaced ones must be gone, leaving "Move 4".
  EXPECT_EQ(menu.findChildren<QMenu*>().size(), 1);
  ASSERT_EQ(menu.actions().size(), 2);
  EXPECT_EQ(menu.actions()[1]->menu()->title().toStdString(), "Move 4");
  menu.actions()[1]->menu()->actions()[0]->trigger();
  EXPECT_EQ(chosen.back(), "inner third");
}

class FolderHeaderRenameTest : public ::testing::Test {
protected:
  FolderHeaderRenameTest() {
    // Stores the completion instead of running it, so a test can look at the model while the
    // rename is still pending and then choose its result.
    renaming.renameFolderScript = [this](const Uuid& folderID, std::string name, std::function<void(bool)> done) {
      EXPECT_EQ(folderID, this->folderID);
      names.push_back(name);
      pending.push_back(std::move(done));
    };
  }
  // `folderID` and `renaming` stay above `header`, whose initializer uses both.
  Uuid folderID = Uuid::random();
  testing::ScriptedRowRenaming renaming;
  std::shared_ptr<FolderHeaderModel> header = std::make_shared<FolderHeaderModel>(folderID, renaming);
  std::vector<std::string> names;
  std::vector<std::function<void(bool)>> pending;
};

TEST_F(FolderHeaderRenameTest, UnchangedOrBlankNamesCloseWithoutACall) {
  // The first input equals the current name once its outer spaces are ignored; the other two are
  // blank.
  for (const char* typed : {"  Projects  ", "", " \n "}) {
    header->beginRename("Projects");
    EXPECT_TRUE(header->isEditing());
    EXPECT_EQ(header->draft(), "Projects");
    header->editDraft(typed);
    header->commitRename("Projects");
    EXPECT_FALSE(header->isEditing()) << typed;
  }
  EXPECT_TRUE(names.empty());
}

TEST_F(FolderHeaderRenameTest, AFailureReopensTheFieldAndReturnRetriesTheSameName) {
  header->beginRename("Projects");
  header->editDraft("Clients");
  header->commitRename("Projects");
  // Focus loss while the call runs starts nothing more.
  header->focusChanged(false, "Projects");
  ASSERT_EQ(names.size(), 1u);
  // Delivers the failure. The draft must survive it, since the retry below commits without typing
  // "Clients" again.
  pending.back()(false);
  EXPECT_TRUE(header->hasPersistenceError());
  EXPECT_TRUE(header->isEditing());
  EXPECT_TRUE(header->isNameFocused());

  header->commitRename("Projects");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names.back(), "Clients");
  pending.back()(true);
  EXPECT_FALSE(header->hasPersistenceError());
  EXPECT_FALSE(header->isEditing());
  // The focus loss that the closing field causes starts nothing.
  header->focusChanged(false, "Clients");
  EXPECT_EQ(names.size(), 2u);
}

TEST_F(FolderHeaderRenameTest, TheErrorLineOutlivesACancelUntilTheNextBegin) {
  header->beginRename("Projects");
  header->editDraft("Clients");
  header->commitRename("Projects");
  pending.back()(false);
  header->cancelRename();
  EXPECT_FALSE(header->isEditing());
  // Cancelling closes the field but keeps the error; beginning the next rename is what clears it.
  EXPECT_TRUE(header->hasPersistenceError());
  header->beginRename("Projects");
  EXPECT_FALSE(header->hasPersistenceError());
}

TEST(FolderHeaderRename, WithoutRenamesACommitFailsAndKeepsTheField) {
  // No rename script is set, so the commit fails within the call itself, with no completion to
  // wait for and no rename left running.
  testing::ScriptedRowRenaming none;
  auto header = std::make_shared<FolderHeaderModel>(Uuid::random(), none);
  header->beginRename("Projects");
  header->editDraft("Clients");
  header->commitRename("Projects");
  EXPECT_TRUE(header->hasPersistenceError());
  EXPECT_TRUE(header->isEditing());
  EXPECT_FALSE(header->isRenaming());
}

}  // namespace
}  // namespace korvello
