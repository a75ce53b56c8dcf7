/*
 * Checks the folder tree on small hand-made lists whose identities differ only in their last byte,
 * so that expected orders can be read from the numbers. Validation tests build broken lists and
 * compare the whole error, including the identity it names. The others build valid trees, mostly
 * with children listed before their parents, and compare display order, descendants, ancestors and
 * paths. The last one also alters the public index after the build to reach a lookup failure that
 * construction rules out.
 */
#include "records/folders/record_folder_tree.h"

#include <gtest/gtest.h>

namespace korvello {
namespace {

Uuid uuid(int n) {
  std::array<std::uint8_t, 16> bytes{};
  // Only the low eight bits are kept, so numbers from 0 to 255 give distinct identities; 256 would
  // repeat 0.
  bytes[15] = static_cast<std::uint8_t>(n);
  return Uuid(bytes);
}

// With the default `sortIndex` of 0 siblings tie, and their order follows from `id` alone.
std::shared_ptr<RecordFolder> folder(int id, std::string name, std::optional<int> parent = std::nullopt,
                                     std::int64_t sortIndex = 0) {
  return std::make_shared<RecordFolder>(RecordFolder::InitialValues{
      .id = uuid(id),
      .name = std::move(name),
      .artifactDirectoryName = std::nullopt,
      .parentID = parent ? std::optional<Uuid>(uuid(*parent)) : std::nullopt,
      .sortIndex = sortIndex,
      .isExpanded = false});
}

std::vector<std::string> names(const std::vector<std::shared_ptr<RecordFolder>>& folders) {
  std::vector<std::string> out;
  for (const auto& f : folders) out.push_back(f->name());
  return out;
}

// Returns the error by value so that tests can compare case, identity and parent at once.
RecordFolderTreeError buildError(const std::vector<std::shared_ptr<RecordFolder>>& folders) {
  try {
    RecordFolderTree tree(folders);
  } catch (const RecordFolderTreeError& error) {
    return error;
  }
  ADD_FAILURE() << "the tree was built";
  // The return type needs a value here. The constructor does not throw this case, so it cannot
  // match an expected validation error.
  return RecordFolderTreeError::folderNotFound(Uuid());
}

TEST(RecordFolderTree, ValidationRunsItsPassesInOrder) {
  using E = RecordFolderTreeError;
  // A duplicate is found before a missing parent named by a later folder.
  EXPECT_EQ(buildError({folder(1, "a", 9), folder(2, "b"), folder(2, "c")}), E::duplicateID(uuid(2)));
  // A missing parent is found before a cycle.
  EXPECT_EQ(buildError({folder(1, "a", 2), folder(2, "b", 1), folder(3, "c", 7)}), E::missingParent(uuid(3), uuid(7)));
  // The walk holds 1 when the parent leads to 1 again, so a folder that is its own parent counts
  // as a cycle.
  EXPECT_EQ(buildError({folder(1, "self", 1)}), E::cycle(uuid(1)));
  EXPECT_EQ(buildError({folder(1, "A", 2), folder(2, "B", 1)}), E::cycle(uuid(1)));
  // Folder 5 passes first and is remembered as reaching the top. The walk from 2 then goes 3, 4
  // and back to 2, which is the identity reported.
  EXPECT_EQ(buildError({folder(5, "ok"), folder(2, "B", 3), folder(3, "C", 4), folder(4, "D", 2)}), E::cycle(uuid(2)));
}

TEST(RecordFolderTree, ChildrenComeInSortIndexOrderWithTiesByIdentityText) {
  // uuid(10) prints as "...0A", which sorts after "...09" though 10 > 9 and
  // before "...0B": the text, not the number, breaks a tie.
  RecordFolderTree tree({folder(1, "zeta", std::nullopt, 2), folder(2, "alpha", std::nullopt, 7),
                         folder(11, "same B", std::nullopt, 0), folder(9, "same 9", std::nullopt, 0),
                         folder(10, "same A", std::nullopt, 0), folder(4, "gap", std::nullopt, -1),
                         folder(7, "child", 1)});
  // The sort indexes run -1, 0, 0, 0, 2, 7: a negative one comes first, and the three zeros are
  // ordered by identities 9, 10 and 11.
  EXPECT_EQ(names(tree.children(std::nullopt)),
            (std::vector<std::string>{"gap", "same 9", "same A", "same B", "zeta", "alpha"}));
  EXPECT_EQ(names(tree.children(uuid(1))), std::vector<std::string>{"child"});
  EXPECT_TRUE(tree.children(uuid(2)).empty());
  // Asking for the children of 2 just above must not have added an empty list for it.
  EXPECT_FALSE(tree.childrenByParentID.contains(uuid(2)));

  RecordFolderTree empty({});
  EXPECT_TRUE(empty.children(std::nullopt).empty());
}

TEST(RecordFolderTree, NavigatesDescendantsAncestorsAndPaths) {
  //   1 Root ── 2 A ── 4 A1
  //          └─ 3 B        └ 5 A1x
  RecordFolderTree tree({folder(5, "A1x", 4), folder(4, "A1", 2), folder(3, "B", 1), folder(2, "A", 1),
                         folder(1, "Root"), folder(6, "Other")});
  // Depth first, each folder's children taken from the last in display order.
  EXPECT_EQ(tree.descendantIDs(uuid(1)), (std::vector<Uuid>{uuid(1), uuid(3), uuid(2), uuid(4), uuid(5)}));
  // Another top-level folder's tree does not leak in; a folder without children yields just
  // itself.
  EXPECT_EQ(tree.descendantIDs(uuid(6)), std::vector<Uuid>{uuid(6)});
  // The walk up from 5 meets 4, 2 and 1, and the result is turned round.
  EXPECT_EQ(tree.ancestorIDs(uuid(5)), (std::vector<Uuid>{uuid(1), uuid(2), uuid(4)}));
  EXPECT_TRUE(tree.ancestorIDs(uuid(1)).empty());
  EXPECT_EQ(names(tree.folderPath(uuid(4))), (std::vector<std::string>{"Root", "A", "A1"}));
  EXPECT_EQ(names(tree.folderPath(uuid(6))), std::vector<std::string>{"Other"});
  EXPECT_THROW(tree.descendantIDs(uuid(9)), RecordFolderTreeError);
  try {
    tree.ancestorIDs(uuid(9));
    ADD_FAILURE();
  } catch (const RecordFolderTreeError& error) {
    EXPECT_EQ(error, RecordFolderTreeError::folderNotFound(uuid(9)));
  }
  // A parent removed from the index after the build is reported, not followed.
  tree.foldersByID.erase(uuid(2));
  try {
    // Folder 4 is still indexed, but its parent 2 is not, so the error names 2 and not the folder
    // asked for.
    tree.folderPath(uuid(4));
    ADD_FAILURE();
  } catch (const RecordFolderTreeError& error) {
    EXPECT_EQ(error, RecordFolderTreeError::folderNotFound(uuid(2)));
  }
}

}  // namespace
}  // namespace korvello
