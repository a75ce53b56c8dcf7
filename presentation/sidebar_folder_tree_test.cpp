/*
 * Checks the sidebar's derived data on small hand-built libraries: no folders, a healthy nested
 * tree, row offsets, and three kinds of broken folder list. Most cases go through SidebarLibrary,
 * so the folder pass and the record grouping are tested together; the offset test builds
 * SidebarRecordGroups directly. The two helpers reduce destinations and records to paths and
 * identities, which makes order part of each comparison.
 */
#include "presentation/sidebar_folder_tree.h"

#include <gtest/gtest.h>

#include "presentation/testing/sidebar_fixtures.h"

namespace korvello {
namespace {

using testing::makeSidebarFolder;
using testing::makeSidebarRecord;

std::vector<std::string> paths(const std::vector<SidebarFolderDestination>& destinations) {
  std::vector<std::string> out;
  for (const auto& d : destinations) out.push_back(d.path);
  return out;
}

std::vector<Uuid> ids(const std::vector<std::shared_ptr<Record>>& records) {
  std::vector<Uuid> out;
  for (const auto& r : records) out.push_back(r->id());
  return out;
}

TEST(SidebarFolderTree, NoFoldersLeaveEveryRecordUnfiled) {
  auto first = makeSidebarRecord("first", 0);
  auto second = makeSidebarRecord("second", 1);
  SidebarLibrary library({first, second}, {});
  // An empty folder list counts as consistent: the presentation exists and is merely empty. The
  // assertion also guards the dereferences that follow.
  ASSERT_TRUE(library.presentation);
  EXPECT_TRUE(library.presentation->roots.empty());
  EXPECT_TRUE(library.presentation->destinations.empty());
  EXPECT_TRUE(library.presentation->branchIDsByFolderID.empty());
  EXPECT_EQ(ids(library.groups.unfiledRecords), (std::vector<Uuid>{first->id(), second->id()}));
  EXPECT_FALSE(library.folderTreeError);
}

TEST(SidebarFolderTree, DestinationsPathsTitlesAndBranchesFollowTheTree) {
  auto a = makeSidebarFolder("A", 0);
  auto b = makeSidebarFolder("B", 1);
  auto c = makeSidebarFolder("C", 0, a->id());
  auto d = makeSidebarFolder("D", 0, c->id());
  auto inC = makeSidebarRecord("in C", 0, c);
  auto newer = makeSidebarRecord("newer", 1);
  auto older = makeSidebarRecord("older", 2);
  // The tree is A > C > D with B beside A, and one record is filed in C. The expected order puts C
  // and D between A and B, because a whole branch is listed before the next sibling.
  SidebarLibrary library({inC, newer, older}, {a, c, d, b});
  ASSERT_TRUE(library.presentation);
  const auto& presentation = *library.presentation;

  EXPECT_EQ(paths(presentation.destinations), (std::vector<std::string>{"A", "A / C", "A / C / D", "B"}));
  std::vector<std::string> titles;
  for (const auto& destination : presentation.destinations) titles.push_back(destination.menuTitle());
  EXPECT_EQ(titles, (std::vector<std::string>{"A", "\u2003C", "\u2003\u2003D", "B"}));
  ASSERT_EQ(presentation.roots.size(), 2u);
  EXPECT_EQ(presentation.roots[0].destination.folder, a);
  ASSERT_EQ(presentation.roots[0].children.size(), 1u);
  EXPECT_EQ(presentation.roots[0].children[0].destination.depth, 1);
  EXPECT_EQ(presentation.roots[1].destination.folder, b);

  // A branch includes the folder itself, so a leaf such as B still has a set of one.
  EXPECT_EQ(presentation.branchIDsByFolderID.at(a->id()), (std::set<Uuid>{a->id(), c->id(), d->id()}));
  EXPECT_EQ(presentation.branchIDsByFolderID.at(c->id()), (std::set<Uuid>{c->id(), d->id()}));
  EXPECT_EQ(presentation.branchIDsByFolderID.at(b->id()), (std::set<Uuid>{b->id()}));

  EXPECT_EQ(ids(library.groups.unfiledRecords), (std::vector<Uuid>{newer->id(), older->id()}));
  // Only C holds a record, so the map has one entry; folders without records get no key.
  ASSERT_EQ(library.groups.recordsByFolderID.size(), 1u);
  EXPECT_EQ(ids(library.groups.recordsByFolderID.at(c->id())), (std::vector<Uuid>{inC->id()}));
}

TEST(SidebarFolderTree, RowOffsetsPastTheEndAreSkipped) {
  auto folder = makeSidebarFolder("F", 0);
  auto r0 = makeSidebarRecord("0", 0, folder);
  auto r1 = makeSidebarRecord("1", 1, folder);
  auto r2 = makeSidebarRecord("2", 2, folder);
  auto unfiled = makeSidebarRecord("u", 3);
  SidebarRecordGroups groups({r0, r1, r2, unfiled});
  struct Case {
    std::set<std::size_t> offsets;
    std::optional<Uuid> folderID;
    std::vector<Uuid> expected;
  };
  // The folder has three rows, so offset 5 is dropped and offset 0 remains. The offsets {2, 1} are
  // sorted by the set and come back as r1, r2. The unfiled list has one row, which leaves offset 1
  // with no match, and a random identity finds no list at all.
  for (const Case& c : {Case{{0, 5}, folder->id(), {r0->id()}}, Case{{2, 1}, folder->id(), {r1->id(), r2->id()}},
                        Case{{0}, std::nullopt, {unfiled->id()}}, Case{{1}, std::nullopt, {}},
                        Case{{0}, Uuid::random(), {}}}) {
    EXPECT_EQ(groups.recordIDs(c.offsets, c.folderID), c.expected);
  }
}

// The folder list is broken three ways; filed records must stay listed.
TEST(SidebarFolderTree, AnInconsistentFolderListKeepsEveryRecordListedAndOffersNoDestination) {
  // The identities are made up front because the two folders of the cycle name each other as
  // parent, and the duplicate pair must share one.
  Uuid shared = Uuid::random();
  Uuid x = Uuid::random();
  Uuid y = Uuid::random();
  struct Case {
    const char* name;
    std::vector<std::shared_ptr<RecordFolder>> folders;
  };
  std::vector<Case> cases = {
      {"duplicateID", {makeSidebarFolder("A", 0, std::nullopt, false, shared), makeSidebarFolder("B", 1, std::nullopt, false, shared)}},
      {"missingParent", {makeSidebarFolder("A", 0), makeSidebarFolder("orphan", 0, Uuid::random())}},
      {"cycle", {makeSidebarFolder("X", 0, y, false, x), makeSidebarFolder("Y", 0, x, false, y)}},
  };
  for (const Case& c : cases) {
    // The record is filed in the last folder of the list, one that takes part in the fault: the
    // second duplicate, the orphan, or one half of the cycle.
    auto filed = makeSidebarRecord("filed", 0, c.folders.back());
    auto unfiled = makeSidebarRecord("unfiled", 1);
    SidebarLibrary library({filed, unfiled}, c.folders);
    EXPECT_FALSE(library.presentation) << c.name;
    ASSERT_TRUE(library.folderTreeError) << c.name;
    // The case name doubles as the text the error message must contain, so renaming a case changes
    // what is checked.
    EXPECT_NE(library.folderTreeError->find(c.name), std::string::npos) << *library.folderTreeError;
    // The filed record comes first because the fallback keeps the input order instead of appending
    // filed records after the unfiled ones.
    EXPECT_EQ(ids(library.groups.unfiledRecords), (std::vector<Uuid>{filed->id(), unfiled->id()})) << c.name;
    EXPECT_TRUE(library.groups.recordsByFolderID.empty()) << c.name;
    EXPECT_TRUE(library.destinations().empty()) << c.name;
  }
}

}  // namespace
}  // namespace korvello
