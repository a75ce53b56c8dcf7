/*
 * Checks how the recovery folder is found, how files are matched to a record, and how they are
 * listed, described and deleted. Most cases use real files in a scratch folder; where a failure or
 * a folder outside the disk is needed, a substituted `DurableFileSystem` is passed in. The fixture
 * creates the staging and recovery folders before each of its tests, and `make` puts files named
 * after one fixed record into the latter. The plain `TEST` cases arrange their own surroundings.
 * Where a throw is expected, `ADD_FAILURE` follows the call, so a call that returns normally fails
 * too.
 */
#include "domain/paths/recording_audio_recovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "core/file_error.h"
#include "core/file_io.h"
#include "core/file_path.h"
#include "core/posix_file.h"
#include "core/testing/forwarding_durable_file_system.h"
#include "core/testing/memory_durable_file_system.h"
#include "domain/paths/app_paths.h"

namespace korvello {
namespace {

// Replaces an existing file's content. `ASSERT_TRUE` returns from this helper only, so after a
// failed write the test is marked failed but its caller carries on.
void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

class RecordingAudioRecoveryTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The scratch path may itself run through a symbolic link. Resolving it first keeps one
    // spelling for the paths that the tests build and compare as text.
    root = resolvingSymlinksInPath(scratch.path());
    staging = joinPath(root, ".recording-staging");
    // Nothing has made the staging folder yet, so this one call creates both levels. Tests that
    // put a link or a path beside the recovery folder rely on it.
    recovery = RecordingAudioRecovery::recoveryDirectory(FileURL::directory(staging), true).fileSystemPath();
  }
  // The default content is not empty, because empty files are owned but left out of descriptions;
  // pass "" to get such a file.
  std::string make(const std::string& name, std::string_view bytes = "audio") {
    const std::string path = joinPath(recovery, name);
    writeFile(path, bytes);
    return path;
  }

  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("korvello-recovery");
  std::string root, staging, recovery;
  // Members are initialized in declaration order: `r` reads `record`, and `temporary` reads `r`
  // and `u`, so these lines cannot be reordered. The letters in the UUID give its text two
  // spellings, which the upper-case name cases need.
  const Uuid record = *Uuid::parse("0A1B2C3D-0000-4000-8000-00000000000A");
  const std::string r = record.lowercaseString();
  const std::string u = "5f0c4c5e-8b7a-4a61-9b1e-3f9c1d2e4a10";
  const std::string temporary = "." + r + "-" + u + ".m4a.audioConverterStreamingAAC-" + Uuid::random().uuidString() + ".m4a";
};

TEST_F(RecordingAudioRecoveryTest, CreatesAPrivateFolderAndRefusesAForeignOne) {
  EXPECT_EQ(recovery, joinPath(staging, ".recovery"));
  struct stat status {};
  ASSERT_EQ(::lstat(recovery.c_str(), &status), 0);
  // The mask drops the file type bits but keeps the special bits beside the permissions, so a
  // folder with mode 040700 gives exactly 0700 and a stray sticky bit would fail.
  EXPECT_EQ(status.st_mode & 07777, 0700u);

  // Passing false for `create` does not make the lookup read-only: a folder loosened to 0755 is
  // put back to 0700 by it.
  ASSERT_EQ(::chmod(recovery.c_str(), 0755), 0);
  RecordingAudioRecovery::recoveryDirectory(FileURL::directory(staging), false);
  ASSERT_EQ(::lstat(recovery.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);  // tightened again

  // Only root can give a folder away. The checks above have already run at this point, although
  // the test as a whole is then reported as skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "a foreign owner needs root";
  // Root can open a folder whatever its mode, so the EACCES expected below has to come from the
  // ownership check.
  ASSERT_EQ(::chown(recovery.c_str(), 65534, 65534), 0);
  try {
    RecordingAudioRecovery::recoveryDirectory(FileURL::directory(staging), false);
    ADD_FAILURE() << "a foreign folder was accepted";
  } catch (const FileError& error) {
    EXPECT_EQ(error.errnoValue(), EACCES);
  }
}

TEST_F(RecordingAudioRecoveryTest, OwnershipIsByPlaceAndLowerCasedName) {
  const std::string sub = joinPath(recovery, "sub");
  struct Case {
    std::string path;
    bool withTemporary;
    bool owned;
  };
  // None of these files is created, since the answer rests on the path alone. The temporary name
  // appears twice and is owned only with its flag; the other refused cases pass the flag as true,
  // so it cannot be the reason for the refusal. The paths with "/../" and "/./" lead to the same
  // place as the first case but are refused because they are not standardized.
  const std::vector<Case> cases{
      {joinPath(recovery, r + "-" + u + ".m4a"), false, true},
      {joinPath(recovery, record.uuidString() + "-" + u + ".M4A"), false, true},
      {joinPath(recovery, "progressive-asr-" + r + "-" + u + ".PCM"), false, true},
      {joinPath(recovery, temporary), true, true},
      {joinPath(recovery, temporary), false, false},
      {joinPath(recovery, "0a1b2c3d-0000-4000-8000-00000000000b-" + u + ".m4a"), true, false},  // another record
      {joinPath(recovery, r + "-" + u + ".pcm"), true, false},
      {joinPath(recovery, r + "-not-a-uuid.m4a"), true, false},
      {joinPath(staging, r + "-" + u + ".m4a"), true, false},  // beside the folder
      {joinPath(sub, r + "-" + u + ".m4a"), true, false},      // one level deeper
      {recovery + "/../.recovery/" + r + "-" + u + ".m4a", true, false},
      {recovery + "/./" + r + "-" + u + ".m4a", true, false},
      {".recovery/" + r + "-" + u + ".m4a", true, false},  // relative
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecordingAudioRecovery::isOwnedFile(FileURL::file(c.path), record, FileURL::directory(staging),
                                                  c.withTemporary),
              c.owned)
        << c.path;
  }
  // The staging folder named through a symbolic link is the same folder.
  const std::string link = joinPath(root, "staging-link");
  ASSERT_EQ(::symlink(staging.c_str(), link.c_str()), 0);
  // `recoveryDirectory` refuses a staging folder that is a link, but this check also compares with
  // links resolved, so the file's real path still matches.
  EXPECT_TRUE(RecordingAudioRecovery::isOwnedFile(FileURL::file(joinPath(recovery, r + "-" + u + ".m4a")), record,
                                                  FileURL::directory(link), false));
}

TEST_F(RecordingAudioRecoveryTest, ListsAndDescribesOnlyTheRecordsOwnRegularFiles) {
  const std::string audio = make(r + "-" + u + ".m4a");
  const std::string spool = make("progressive-asr-" + r + "-" + u + ".PCM");
  const std::string hidden = make(temporary);
  // Owned and listed like the others, but without content. It makes the count of three below and
  // must not appear in any description.
  make("progressive-asr-" + r + "-" + Uuid::random().lowercaseString() + ".pcm", "");  // empty
  createDirectories(joinPath(recovery, "sub"), 0700);
  writeFile(joinPath(recovery, "sub/" + r + "-" + u + ".m4a"), "deeper");
  const std::string link = joinPath(recovery, r + "-" + Uuid::random().lowercaseString() + ".m4a");
  // The link carries a valid name and points at an owned file. Ownership by name accepts it, while
  // the listing must leave it out because it is not a regular file itself.
  ASSERT_EQ(::symlink(audio.c_str(), link.c_str()), 0);
  // By name and place only.
  EXPECT_TRUE(RecordingAudioRecovery::isOwnedFile(FileURL::file(link), record, FileURL::directory(staging), false));
  const std::string foreign = make(r + "-" + Uuid::random().lowercaseString() + ".m4a");
  const bool isRoot = ::geteuid() == 0;
  if (isRoot) {
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  }

  std::vector<FileURL> listed = RecordingAudioRecovery::ownedFileURLs(record, FileURL::directory(staging), false);
  std::vector<FileURL> expected{FileURL::file(audio), FileURL::file(spool)};
  // Without root the file could not be given away, so it still belongs to the user and is rightly
  // listed. Taking it out lets the same expectation serve both situations.
  std::erase_if(listed, [&](const FileURL& p) { return !isRoot && p.fileSystemPath() == foreign; });
  std::vector<FileURL> emptyOne = listed;
  std::erase_if(listed, [](const FileURL& p) { return RecordingAudioRecovery::isEmptyOwnedRegularFile(p); });
  // The three are the audio file, the spool and the empty spool. The deeper file, the link and the
  // writer's temporary one are absent.
  EXPECT_EQ(emptyOne.size(), 3u);
  // The listing is sorted by path and `EXPECT_EQ` compares element by element, so the expected
  // files need the same order.
  std::sort(expected.begin(), expected.end(),
            [](const FileURL& a, const FileURL& b) { return a.fileSystemPath() < b.fileSystemPath(); });
  EXPECT_EQ(listed, expected);
  const auto withTemporary = RecordingAudioRecovery::ownedFileURLs(record, FileURL::directory(staging), true);
  EXPECT_NE(std::find(withTemporary.begin(), withTemporary.end(), FileURL::file(hidden)), withTemporary.end());

  // The upper-case extension is owned but is not exactly "pcm".
  EXPECT_EQ(RecordingAudioRecovery::describeOwnedFiles(record, FileURL::directory(staging), std::nullopt),
            "AAC: " + audio + "\nAAC: " + spool);
  // This file lies outside the recovery folder and is not named after the record. It is described
  // only because it is passed as the additional file, and its line comes after the owned ones.
  const std::string extra = joinPath(root, "extra.pcm");
  writeFile(extra, "pcm");
  // The escapes are the UTF-8 bytes of a middle dot. The space after each pair also ends the
  // hexadecimal escape, which would otherwise take in a following digit.
  EXPECT_EQ(RecordingAudioRecovery::describeOwnedFiles(record, FileURL::directory(staging), FileURL::file(extra)),
            "AAC: " + audio + "\nAAC: " + spool + "\nPCM Float32 LE \xC2\xB7 16 kHz \xC2\xB7 1 ch: " + extra);
  // The folder still holds the first record's files, so this shows that another record gets none
  // rather than an empty text.
  EXPECT_EQ(RecordingAudioRecovery::describeOwnedFiles(Uuid::random(), FileURL::directory(staging), std::nullopt),
            std::nullopt);
}

// Fails the listing of the folder, or the look at one named file.
class FailingLookups final : public testing::ForwardingDurableFileSystem {
public:
  std::optional<int> listingError;
  std::string unreadable;

  std::vector<std::string> directoryEntries(const FileURL& directory) override {
    if (listingError) throwFileError("open", directory.fileSystemPath(), *listingError);
    return ForwardingDurableFileSystem::directoryEntries(directory);
  }
  // The listing still returns the file's name when this look fails, which produces a file that is
  // known by name but cannot be examined.
  std::optional<FileStatus> status(const FileURL& url) override {
    if (url.fileSystemPath() == unreadable) throwFileError("lstat", unreadable, EACCES);
    return ForwardingDurableFileSystem::status(url);
  }
};

TEST_F(RecordingAudioRecoveryTest, ListsOwnedFilesThroughTheFileSystemItIsGiven) {
  const std::string kept = make(r + "-" + u + ".m4a");
  const std::string hidden = make("progressive-asr-" + r + "-" + u + ".pcm");
  FailingLookups fileSystem;
  fileSystem.unreadable = hidden;
  // The ordinary listing passes over the file whose look fails and still returns the readable one.
  EXPECT_EQ(RecordingAudioRecovery::ownedFileURLs(record, FileURL::directory(staging), false, fileSystem),
            std::vector<FileURL>{FileURL::file(kept)});
  // A deletion's listing passes over no file it could not look at.
  try {
    RecordingAudioRecovery::ownedFileURLsStrictly(record, FileURL::directory(staging), fileSystem);
    ADD_FAILURE() << "an unexamined file must fail the strict listing";
  } catch (const FileError& error) {
    EXPECT_EQ(error.errnoValue(), EACCES);
  }

  // A folder that cannot be listed must not pass for a missing one, which would give an empty
  // result. The errno has to arrive unchanged.
  fileSystem.listingError = EIO;
  try {
    RecordingAudioRecovery::ownedFileURLs(record, FileURL::directory(staging), false, fileSystem);
    ADD_FAILURE() << "a failed listing must throw";
  } catch (const FileError& error) {
    EXPECT_EQ(error.errnoValue(), EIO);
  }
}

// The folder itself is found, checked and made private through the file
// system too: one that lies only there holds the record's files.
TEST(RecordingAudioRecovery, TheFolderIsLookedAtAndMadePrivateThroughTheFileSystemItIsGiven) {
  testing::MemoryDurableFileSystem memory;
  const Uuid record = Uuid::random();
  // This folder exists only in `memory`, so code that asked the real disk instead would find no
  // folder and return an empty list.
  const FileURL staging = FileURL::directory("/data/records/.recording-staging");
  const FileURL folder = staging.appending(RecordingAudioRecovery::directoryName, true);
  memory.createDirectories(folder);
  // The loose mode is set so that the check for 0700 below proves the tightening went through the
  // given file system too.
  memory.setPermissions(*memory.openDirectory(folder), 0755);
  const FileURL file = folder.appending(record.lowercaseString() + "-" + Uuid::random().lowercaseString() + ".m4a", false);
  memory.writeFile(file, "audio");
  EXPECT_EQ(RecordingAudioRecovery::ownedFileURLs(record, staging, true, memory), std::vector<FileURL>{file});
  EXPECT_EQ(memory.status(folder)->permissions, 0700u);
  // The launch's one listing for every record looks there too.
  EXPECT_EQ(RecordingAudioRecovery::recordsOwningFiles(memory, staging, true), std::set<Uuid>{record});
}

// Both files are owned, so a listing would return them; the description skips each for its size
// and must then answer none, not an empty text.
TEST_F(RecordingAudioRecoveryTest, DescribesNothingWhenEveryOwnedFileIsEmpty) {
  make(r + "-" + u + ".m4a", "");
  make("progressive-asr-" + r + "-" + u + ".pcm", "");
  EXPECT_EQ(RecordingAudioRecovery::describeOwnedFiles(record, FileURL::directory(staging), std::nullopt),
            std::nullopt);
}

// The three kinds of owned file are all present. The files have to go first because a folder with
// entries cannot be removed, and the staging folder above it stays.
TEST_F(RecordingAudioRecoveryTest, DeletesOwnedFilesThenTheEmptyFolder) {
  make(r + "-" + u + ".m4a");
  make(temporary);
  make("progressive-asr-" + r + "-" + u + ".pcm");
  RecordingAudioRecovery::deleteOwnedFiles(record, FileURL::directory(staging));
  EXPECT_FALSE(pathExists(recovery));
  EXPECT_TRUE(pathExists(staging));
}

TEST_F(RecordingAudioRecoveryTest, StopsWithEstaleAtAFileReplacedAfterListing) {
  // The names fix the order of deletion, which follows the sorted paths: "." sorts before the
  // digit that starts `second`, and that before the "p" of `third`. The stop at `second` therefore
  // finds `first` gone and `third` untouched.
  const std::string first = make("." + r + "-" + u + ".m4a.audioConverterStreamingAAC-" + u + ".m4a");
  const std::string second = make(r + "-" + u + ".m4a");
  const std::string third = make("progressive-asr-" + r + "-" + u + ".pcm");
  // The ".keep" ending makes this name not one of the record's, so the deletion does not list it.
  const std::string other = make(r + "-" + Uuid::random().lowercaseString() + ".m4a.keep");
  try {
    recording_audio_recovery_internal::deleteOwnedFiles(record, FileURL::directory(staging), [&](const FileURL& file) {
      if (file.fileSystemPath() != second) return;
      writeFile(other + ".new", "replacement");
      // Renaming puts another inode at the listed path. Both files exist at that moment, so their
      // inodes differ; writing into `second` would have kept its inode and gone unnoticed by an
      // identity check.
      ASSERT_EQ(::rename((other + ".new").c_str(), second.c_str()), 0);
    });
    ADD_FAILURE() << "a replaced file was deleted";
  } catch (const FileError& error) {
    EXPECT_EQ(error.errnoValue(), ESTALE);
  }
  EXPECT_FALSE(pathExists(first));
  EXPECT_EQ(readFileContents(second), "replacement");
  EXPECT_TRUE(pathExists(third));
}

TEST(RecordingAudioRecovery, AMissingStagingRootHoldsNothing) {
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("korvello-recovery");
  const std::string staging = joinPath(scratch.path(), "missing");
  EXPECT_TRUE(RecordingAudioRecovery::ownedFileURLs(Uuid::random(), FileURL::directory(staging), true).empty());
  EXPECT_NO_THROW(RecordingAudioRecovery::removeRecoveryDirectoryIfEmpty(FileURL::directory(staging)));
  EXPECT_NO_THROW(RecordingAudioRecovery::deleteOwnedFiles(Uuid::random(), FileURL::directory(staging)));
  // The direct lookup is the one call here that reports the missing folder; the listing and both
  // removals above treat it as nothing to do.
  try {
    RecordingAudioRecovery::recoveryDirectory(FileURL::directory(staging), false);
    ADD_FAILURE();
  } catch (const FileError& error) {
    EXPECT_EQ(error.errnoValue(), ENOENT);
  }
}

// What a lookup answered: the folder, "none", or the failure.
std::string outcomeOf(const std::function<std::optional<FileURL>()>& lookup) {
  // Turning each outcome into text lets one string comparison cover a folder, none and both kinds
  // of failure. An exception of another type passes through and fails the test.
  try {
    const std::optional<FileURL> folder = lookup();
    return folder ? "folder " + folder->fileSystemPath() : "none";
  } catch (const FileError& error) {
    return "FileError " + std::to_string(error.errnoValue());
  } catch (const AppPaths::OwnedServiceDirectoryError&) {
    return "refused placement";
  }
}

TEST(RecordingAudioRecovery, TheQueryForAnExistingFolderAnswersAsTheThrowingLookup) {
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("korvello-recovery");
  const std::string root = resolvingSymlinksInPath(scratch.path());
  struct Case {
    std::string name;
    std::function<void(const std::string& staging)> arrange;
    std::string expected;  // the throwing lookup's answer, ENOENT read as "none"
  };
  const std::vector<Case> cases{
      {"present", [](const std::string& staging) { ASSERT_EQ(::mkdir(staging.c_str(), 0700), 0);
                                                   ASSERT_EQ(::mkdir(joinPath(staging, ".recovery").c_str(), 0700), 0); },
       "folder"},
      {"no staging folder", [](const std::string&) {}, "none"},
      {"no recovery folder", [](const std::string& staging) { ASSERT_EQ(::mkdir(staging.c_str(), 0700), 0); }, "none"},
      {"recovery is a file", [](const std::string& staging) { ASSERT_EQ(::mkdir(staging.c_str(), 0700), 0);
                                                              writeFile(joinPath(staging, ".recovery"), "x"); },
       "refused placement"},
      {"staging is a link", [&](const std::string& staging) { ASSERT_EQ(::mkdir(joinPath(root, "real").c_str(), 0700), 0);
                                                             ASSERT_EQ(::symlink(joinPath(root, "real").c_str(), staging.c_str()), 0); },
       "refused placement"},
      {"parent is a file", [](const std::string& staging) { writeFile(parentPath(staging), "x"); },
       "FileError " + std::to_string(ENOTDIR)},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own parent, so what one arranges cannot be found by the next.
    const std::string parent = joinPath(root, "case-" + std::to_string(index++));
    if (c.name != "parent is a file") {
      ASSERT_EQ(::mkdir(parent.c_str(), 0700), 0);
    }
    const std::string staging = joinPath(parent, ".recording-staging");
    c.arrange(staging);
    const FileURL stagingURL = FileURL::directory(staging);
    // Reads ENOENT as none, as the query does, and passes on every other error. The return type is
    // spelled out because the lambda returns both a folder and `nullopt`.
    const std::string thrown = outcomeOf([&]() -> std::optional<FileURL> {
      try {
        return RecordingAudioRecovery::recoveryDirectory(stagingURL, false);
      } catch (const FileError& error) {
        if (error.errnoValue() == ENOENT) return std::nullopt;
        throw;
      }
    });
    const std::string queried = outcomeOf([&] { return RecordingAudioRecovery::existingRecoveryDirectory(stagingURL); });
    // The path depends on the case's number, so the table holds just the word "folder" and the
    // full text is built here.
    const std::string expected = c.expected == "folder" ? "folder " + joinPath(staging, ".recovery") : c.expected;
    EXPECT_EQ(thrown, expected);
    EXPECT_EQ(queried, expected);
  }
}

}  // namespace
}  // namespace korvello
