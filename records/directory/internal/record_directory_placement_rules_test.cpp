/*
 * Tests the placement rules, and the coordinator's file steps that create and list directories, in
 * a temporary library on the real disk with real symbolic links. The fixture's coordinator works
 * through a scripted file system that records calls and can be told to fail, so a test can check
 * an answer and also that nothing was looked up to reach it. Refusals are compared by error case,
 * because the case separates a forbidden place from a level that should exist and does not.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/file_path.h"
#include "core/posix_file.h"
#include "core/reserved_names.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/folders/record_folder_tree.h"
#include "records/testing/record_directory_error_matchers.h"
#include "records/testing/scripted_record_directory_file_system.h"
#include "records/testing/temporary_record_library.h"

namespace korvello {
namespace {

using Case = RecordDirectoryCoordinatorError::Case;
using testing::coordinatorErrorOf;

// Members are initialized in the order they stand: the coordinator needs the library and the file
// system, and `rules` refers to an object obtained from the coordinator. Each must stay below what
// it uses.
class RecordDirectoryPlacementTest : public ::testing::Test {
protected:
  testing::TemporaryRecordLibrary library;
  std::shared_ptr<testing::ScriptedRecordDirectoryFileSystem> fileSystem =
      std::make_shared<testing::ScriptedRecordDirectoryFileSystem>();
  std::shared_ptr<RecordDirectoryCoordinator> coordinator = library.makeCoordinator({}, fileSystem);
  const RecordDirectoryPlacementRules& rules = coordinator->placementRules();
  const std::string root = library.recordsDirectory();

  std::string path(const std::string& relative) const { return joinPath(root, relative); }
  // Creates on the disk directly, not through `fileSystem`, so preparing a test adds nothing to
  // the recorded calls.
  void directory(const std::string& relative) const { createDirectories(path(relative), 0700); }
  // Tests pass an absolute target, so the link resolves wherever it lies. A failed assertion
  // leaves only this helper; the test goes on, marked as failed.
  void link(const std::string& target, const std::string& relative) const {
    ASSERT_EQ(::symlink(target.c_str(), path(relative).c_str()), 0);
  }
};

TEST(RecordDirectoryComponentRule, ReservedNamesInAnyCaseAndForbiddenCharactersAreRefused) {
  // Two of these come close to reserved names, one lacking the leading dot and one with "-2"
  // added, which shows that whole names are compared and not parts of them.
  for (const char* valid : {"Folder", "recording-staging", "a b", "Проекты", "2025-03-05-Встреча", ".hidden",
                            ".record-directory-operations-2"}) {
    EXPECT_TRUE(RecordDirectoryPlacementRules::isValidDirectoryComponent(valid)) << valid;
  }
  // The list covers each ground for refusal: empty and dot names, forbidden characters including
  // tab and DEL, reserved names in other letter cases, and names that only full folding
  // recognizes.
  for (const char* invalid :
       {"", ".", "..", "a:b", "a\tb", "a/b", "a\x7F", ".record-directory-operations", ".Recording-staging",
        ".POST-RECORDING-INPUT-STAGING", ".screen-capture-kit-Staging", ".Screen-Capture-Kit-Segments",
        // Letters outside ASCII whose case folding is a reserved name's: the
        // long s and the Kelvin sign.
        ".record-directory-operation\u017F", ".screen-capture-\u212Ait-segments"}) {
    EXPECT_FALSE(RecordDirectoryPlacementRules::isValidDirectoryComponent(invalid)) << invalid;
  }
}

TEST(RecordDirectoryComponentRule, StandardizingSkipsOnlyTheWorkForCanonicalPaths) {
  for (const char* path : {"/a/b", "/a", "/", "//", "/a//b", "/a/./b", "/a/../b", "/a/b/", "a/b", "./a", "", "/..",
                           "/a/.b/..c", "/2025-03-05-Встреча/x"}) {
    // The canonical entries are the ones that matter, since only they take the shortcut.
    // "/a/.b/..c" is among them: names that merely begin with dots are ordinary names.
    EXPECT_EQ(record_directory_internal::standardized(path), standardizedPath(path)) << path;
  }
}

TEST_F(RecordDirectoryPlacementTest, LexicalChecksJudgeThePathAlone) {
  EXPECT_EQ(rules.lexicalRecordsSubdirectory(path("A/B")), path("A/B"));
  EXPECT_EQ(rules.lexicalRecordsSubdirectory(path("not-there")), path("not-there"));  // nothing looked up
  // The root has no level below itself, and "-sibling" shares the root's text but is not inside
  // it. "A/../B", "A//B" and "A/" are refused for their spelling alone.
  for (const std::string& outside :
       {root, root + "-sibling/A", std::string("relative/A"), path("A/../B"), path("A//B"), path("A/"),
        path(".recording-staging/A"), path("A/.Record-Directory-Operations"), std::string("/")}) {
    EXPECT_EQ(rules.lexicalRecordsSubdirectory(outside), std::nullopt) << outside;
  }
  EXPECT_TRUE(rules.isRecordsDirectoryOrDescendant(root));
  EXPECT_TRUE(rules.isRecordsDirectoryOrDescendant(path("A/B")));
  EXPECT_FALSE(rules.isRecordsDirectoryOrDescendant(root + "-sibling"));
  EXPECT_TRUE(fileSystem->calls().empty());
}

TEST_F(RecordDirectoryPlacementTest, ExistingDirectoriesAreRealAtEveryLevel) {
  directory("A/B/C");
  EXPECT_EQ(rules.validatedExistingDirectory(FileURL::directory(root)), FileURL::directory(root));
  EXPECT_EQ(rules.validatedExistingDirectory(FileURL::directory(path("A/B/C"))), FileURL::directory(path("A/B/C")));
  rules.validatePlacement(path("A/B/C"), false);
  rules.validatePlacement(root, false);

  // A symbolic link to a directory is refused at every level.
  link(path("A"), "LinkA");
  link(path("A/B"), "A/LinkB");
  link(path("A/B/C"), "A/B/LinkC");
  // The link stands at the first, the middle and the last level in turn. Each path leads to a real
  // directory if links are followed, so only a check that does not follow them can refuse it.
  for (const char* linked : {"LinkA/B/C", "A/LinkB/C", "A/B/LinkC"}) {
    EXPECT_EQ(coordinatorErrorOf([&] { rules.validatedExistingDirectory(FileURL::directory(path(linked))); }),
              Case::inconsistentJournal)
        << linked;
    // Allowing missing levels does not excuse a link, which exists but is no directory. The case
    // differs from the one above because this method judges the level itself instead of calling
    // `requireDirectory`.
    EXPECT_EQ(coordinatorErrorOf([&] { rules.validatePlacement(path(linked), true); }), Case::invalidPlacement)
        << linked;
  }
  // A missing level: an inconsistency for existing directories, a refused
  // placement unless missing levels are allowed.
  EXPECT_EQ(coordinatorErrorOf([&] { rules.validatedExistingDirectory(FileURL::directory(path("A/X/Y"))); }),
            Case::inconsistentJournal);
  EXPECT_EQ(coordinatorErrorOf([&] { rules.validatePlacement(path("A/X/Y"), false); }), Case::invalidPlacement);
  // The call before has already looked up "A/X", so without clearing, the next expectation would
  // pass whatever the following line does.
  fileSystem->clearCalls();
  rules.validatePlacement(path("A/X/Y"), true);
  EXPECT_TRUE(fileSystem->called("status", path("A/X")));
  EXPECT_FALSE(fileSystem->called("status", path("A/X/Y")));  // below a missing level nothing is examined

  // Names are refused before anything is looked up.
  fileSystem->clearCalls();
  // "A" exists and is valid, yet even it must not be looked up: all names are checked before the
  // walk starts.
  EXPECT_EQ(coordinatorErrorOf([&] { rules.validatedExistingDirectory(FileURL::directory(path("A/.recording-STAGING"))); }),
            Case::invalidPlacement);
  EXPECT_TRUE(fileSystem->calls().empty());
  EXPECT_EQ(coordinatorErrorOf([&] { rules.validatePlacement(root + "-sibling", true); }), Case::invalidPlacement);
}

TEST_F(RecordDirectoryPlacementTest, RecordsDirectoryThatIsALinkIsRefused) {
  testing::TemporaryRecordLibrary other;
  // The real directory moves aside and a link takes its place, so the path still leads to a
  // directory and only a lookup that does not follow links can tell.
  ASSERT_EQ(::rename(other.recordsDirectory().c_str(), (other.recordsDirectory() + "-real").c_str()), 0);
  ASSERT_EQ(::symlink((other.recordsDirectory() + "-real").c_str(), other.recordsDirectory().c_str()), 0);
  auto linked = other.makeCoordinator();
  // Both methods give the same case here, because the records directory itself goes through
  // `requireDirectory` in each of them.
  EXPECT_EQ(coordinatorErrorOf([&] { linked->placementRules().validatePlacement(other.recordsDirectory(), true); }),
            Case::inconsistentJournal);
  EXPECT_EQ(coordinatorErrorOf([&] {
              linked->placementRules().validatedExistingDirectory(FileURL::directory(other.recordsDirectory()));
            }),
            Case::inconsistentJournal);
}

TEST_F(RecordDirectoryPlacementTest, FolderDirectoriesFromTheStoredTree) {
  auto a = library.makeFolder("A");
  auto b = library.makeFolder("B", a);
  // Built once and not rebuilt after the names change below: the cases rely on the tree handing
  // out the same folder object that `b` refers to.
  RecordFolderTree tree(library.context().fetch<RecordFolder>());
  EXPECT_EQ(rules.folderDirectory(b->id(), tree), FileURL::directory(path("A/B")));

  // A binding that is no single valid level, or missing, is misplaced.
  for (std::optional<std::string> binding :
       {std::optional<std::string>(), std::optional<std::string>("x/y"), std::optional<std::string>(".."),
        std::optional<std::string>(reserved_names::segmentedCaptureSegments)}) {
    b->setArtifactDirectoryName(binding);
    EXPECT_EQ(coordinatorErrorOf([&] { rules.folderDirectory(b->id(), tree); }), Case::invalidPlacement)
        << binding.value_or("(none)");
  }
  b->setArtifactDirectoryName("Gone");
  // "Gone" is a valid name, so it passes the name check and fails only at the lookup, hence a
  // different case from the bindings above.
  EXPECT_EQ(coordinatorErrorOf([&] { rules.folderDirectory(b->id(), tree); }), Case::inconsistentJournal);
  // An unknown folder fails inside the tree, before any name is examined, so the error is the
  // tree's own type and not a coordinator case.
  EXPECT_THROW(rules.folderDirectory(Uuid::random(), tree), RecordFolderTreeError);
}

TEST_F(RecordDirectoryPlacementTest, JournaledFolderDirectoriesFollowTheSnapshot) {
  const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
  std::set<Uuid> ids{a, b, c};
  // `a` has no entry on purpose, which makes it top level; the chain from `c` runs c, b, a.
  std::map<Uuid, std::optional<Uuid>> parents{{b, a}, {c, b}};
  std::map<Uuid, std::string> names{{a, "A"}, {b, "B"}, {c, "C"}};
  EXPECT_EQ(rules.journaledFolderDirectory(c, ids, parents, names), FileURL::directory(path("A/B/C")));
  EXPECT_EQ(rules.journaledFolderDirectory(a, ids, parents, names), FileURL::directory(path("A")));  // no parent entry: top level

  auto cycle = parents;
  // Now a leads back to c: the walk visits c, b and a, then meets c a second time and stops.
  cycle[a] = c;
  auto unknown = ids;
  // `b` still names `a` as its parent, so the walk reaches an ID that the set no longer holds.
  unknown.erase(a);
  auto badName = names;
  badName[b] = ".recording-staging";
  auto noName = names;
  noName.erase(a);
  EXPECT_EQ(coordinatorErrorOf([&] { rules.journaledFolderDirectory(c, ids, cycle, names); }),
            Case::inconsistentJournal);
  EXPECT_EQ(coordinatorErrorOf([&] { rules.journaledFolderDirectory(c, unknown, parents, names); }),
            Case::inconsistentJournal);
  EXPECT_EQ(coordinatorErrorOf([&] { rules.journaledFolderDirectory(c, ids, parents, badName); }),
            Case::inconsistentJournal);
  EXPECT_EQ(coordinatorErrorOf([&] { rules.journaledFolderDirectory(c, ids, parents, noName); }),
            Case::inconsistentJournal);
  // Neither results nor errors needed the disk; the directories A, B and C were not even created
  // in this test.
  EXPECT_TRUE(fileSystem->calls().empty());
}

TEST_F(RecordDirectoryPlacementTest, PlacementMatchesTheFolderMembership) {
  directory("F/2025-03-05-T");
  directory("2025-03-05-T");
  link(path("F"), "L");
  // A random ID is enough, since the method asks only whether a folder is given.
  const Uuid folder = Uuid::random();
  EXPECT_TRUE(rules.placementMatchesFolder(FileURL::directory(path("2025-03-05-T")), std::nullopt));
  EXPECT_FALSE(rules.placementMatchesFolder(FileURL::directory(path("2025-03-05-T")), folder));
  EXPECT_TRUE(rules.placementMatchesFolder(FileURL::directory(path("F/2025-03-05-T")), folder));
  EXPECT_FALSE(rules.placementMatchesFolder(FileURL::directory(path("F/2025-03-05-T")), std::nullopt));
  // The record directory can be reached through the link, but the parent "L" is no real directory;
  // the error this raises inside comes out as false, as for the missing parent below.
  EXPECT_FALSE(rules.placementMatchesFolder(FileURL::directory(path("L/2025-03-05-T")), folder));
  EXPECT_FALSE(rules.placementMatchesFolder(FileURL::directory(path("Missing/2025-03-05-T")), folder));
}

TEST_F(RecordDirectoryPlacementTest, CreatedDirectoriesAreNewAndPrivate) {
  directory("F");
  coordinator->steps().createDirectory(path("F/New"), path("F"));
  struct stat st {};
  ASSERT_EQ(::lstat(path("F/New").c_str(), &st), 0);
  // The mask keeps the set-ID and sticky bits too, so the mode must be exactly 0700 with none of
  // them set.
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  testing::TemporaryRecordLibrary::writeFile(path("F/File"), "x");
  // An existing entry is refused whether it is a file or, as in the next check, a directory:
  // creating does not adopt what is already there.
  EXPECT_EQ(coordinatorErrorOf([&] { coordinator->steps().createDirectory(path("F/File"), path("F")); }),
            Case::destinationOccupied);
  EXPECT_EQ(coordinatorErrorOf([&] { coordinator->steps().createDirectory(path("F/New"), path("F")); }),
            Case::destinationOccupied);
  // The new directory would not lie directly in the parent that is passed.
  EXPECT_EQ(coordinatorErrorOf([&] { coordinator->steps().createDirectory(path("F/X/New"), path("F")); }),
            Case::invalidPlacement);
  EXPECT_EQ(coordinatorErrorOf([&] {
              coordinator->steps().createDirectory(path(".recording-staging/New"), path(".recording-staging"));
            }),
            Case::invalidPlacement);
  EXPECT_EQ(testing::errnoOf([&] {
              // The failure has to be scripted before the call. It comes out with its own error
              // number, not as a coordinator case.
              fileSystem->failOperation("createDirectory", path("F/Denied"), EACCES);
              coordinator->steps().createDirectory(path("F/Denied"), path("F"));
            }),
            EACCES);
}

TEST_F(RecordDirectoryPlacementTest, IdentitiesOfATreeInPreOrderAndLinksRefused) {
  // One entry per level gives a single possible pre-order, so the expected indexes do not depend
  // on the order in which a directory is listed.
  directory("T/sub");
  testing::TemporaryRecordLibrary::writeFile(path("T/sub/a"), "a");
  std::vector<record_directory::Journal::Identity> identities;
  coordinator->steps().collectIdentities(path("T"), *RecordDirectoryFileSteps(*fileSystem).lstat(FileURL::directory(path("T"))), identities);
  ASSERT_EQ(identities.size(), 3u);
  EXPECT_EQ(identities[0].path, path("T"));
  EXPECT_TRUE(identities[0].isDirectory);
  EXPECT_EQ(identities[1].path, path("T/sub"));
  EXPECT_EQ(identities[2].path, path("T/sub/a"));
  EXPECT_FALSE(identities[2].isDirectory);
  // The width of `st_ino` differs between platforms, so it is widened to the type of the stored
  // file ID.
  EXPECT_EQ(identities[2].fileID, static_cast<std::uint64_t>(lstatPath(path("T/sub/a"))->st_ino));

  link(path("T/sub/a"), "T/sub/link");
  // `collectIdentities` appends to the vector, so entries of the first run would otherwise count
  // towards the size checked at the end.
  identities.clear();
  EXPECT_EQ(coordinatorErrorOf(
                [&] {
                  coordinator->steps().collectIdentities(path("T"), *RecordDirectoryFileSteps(*fileSystem).lstat(FileURL::directory(path("T"))),
                                                         identities);
                }),
            Case::invalidPlacement);
  // "T" and "T/sub" come before the link in any case; whether "a" does too depends on the listing
  // order, so the bound is 2 and not 3.
  EXPECT_GE(identities.size(), 2u);  // what was listed before the link stays appended
}

TEST(RecordDirectoryCoordinatorPaths, CanonicalAbsolutePaths) {
  // Spaces and letters outside ASCII play no part: only slashes and dot components decide.
  for (const char* good : {"/a/b", "/a", "/a b/ü"})
    EXPECT_TRUE(RecordDirectoryPlacementRules::isCanonicalAbsolutePath(good)) << good;
  // "/" is refused for its length, "/." for its only component, and "/a/b/" for the empty piece
  // after the last slash.
  for (const char* bad : {"", "/", "a/b", "/a//b", "/a/b/", "/a/./b", "/a/../b", "/."}) {
    EXPECT_FALSE(RecordDirectoryPlacementRules::isCanonicalAbsolutePath(bad)) << bad;
  }
}

}  // namespace
}  // namespace korvello
