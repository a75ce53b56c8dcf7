/*
 * Exercises MeetingAccessFiles on a private scratch directory on disk, where modes, links and
 * locks are checked with POSIX calls, and on file systems handed in by the test, one that records
 * synchronizations and one in memory. A test first runs an empty step under withAccessLock(true)
 * to create the directories, then spoils, locks or fails something and looks at what the call
 * reports. Refusals surface as a MeetingAccessProjectionError case and system failures as a
 * FileError errno; two helpers turn these into plain values to compare. Lock bounds of 100 and 150
 * ms keep the contention tests short.
 */
#include "records/meeting_access/meeting_access_files.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/posix_file.h"
#include "core/testing/forwarding_durable_file_system.h"
#include "core/testing/memory_durable_file_system.h"
#include "core/testing/waiting_child.h"

namespace korvello {
namespace {

using korvello::testing::takingFileLock;
using korvello::testing::WaitingChild;

using Case = MeetingAccessProjectionError::Case;
using namespace std::chrono_literals;

// Gives the case of a projection error, or nullopt when the body finishes. An exception of another
// type passes through and fails the test, so a system failure is not mistaken for a refusal.
std::optional<Case> filesProjectionFailure(const std::function<void()>& body) {
  try {
    body();
  } catch (const MeetingAccessProjectionError& error) {
    return error.value();
  }
  return std::nullopt;
}

// 0 means that the body threw no FileError, so expecting a specific errno also proves that the
// call failed.
int fileErrno(const std::function<void()>& body) {
  try {
    body();
  } catch (const FileError& error) {
    return error.errnoValue();
  }
  return 0;
}

// lstat reports on a link itself, not on its target. The mask 07777 keeps the setuid, setgid and
// sticky bits, so a comparison with 0700 also fails when one of those is set.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

void writeFile(const std::string& path, std::string_view bytes, mode_t mode) {
  // With mode 0400 a newly created file can still be written through this descriptor, because
  // permissions are checked when a file is opened. The bytes therefore have to go through this
  // same descriptor.
  UniqueFd fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  writeAll(fd.get(), bytes, path);
  // The mode given to open is reduced by the umask and ignored for an existing file, so it is set
  // again exactly.
  ASSERT_EQ(::fchmod(fd.get(), mode), 0);
}

class MeetingAccessFilesTest : public ::testing::Test {
public:
  MeetingAccessFilesTest()
      : scratch_(PrivateScratchDirectory::create("access-files")), files_(FileURL::directory(scratch_.path()), 150ms) {}

  // ASSERT_TRUE returns from this helper alone: a failure is recorded, but the calling test goes
  // on.
  void makeDirectories() {
    ASSERT_TRUE(files_.withAccessLock(true, [] {}));
  }

  // Must stay declared before files_: members are initialized in declaration order, and files_
  // takes its root from scratch_.path().
  PrivateScratchDirectory scratch_;
  MeetingAccessFiles files_;
};

TEST_F(MeetingAccessFilesTest, WithoutCreationAMissingDirectoryRunsNothingAndCreatesNothing) {
  bool ran = false;
  EXPECT_FALSE(files_.withAccessLock(false, [&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(pathExists(files_.accessParentPath().fileSystemPath()));

  // The step's result comes back inside the optional, so 7 arrives as optional(7) and a step that
  // did not run can be told from one that returned something.
  EXPECT_EQ(files_.withAccessLock(true, [] { return 7; }), std::optional<int>(7));
  EXPECT_EQ(modeOf(files_.accessParentPath().fileSystemPath()), 0700u);
  EXPECT_EQ(modeOf(files_.accessDirectoryPath().fileSystemPath()), 0700u);
  EXPECT_EQ(modeOf(files_.lockFilePath().fileSystemPath()), 0600u);
}

TEST_F(MeetingAccessFilesTest, UnsafeDirectoriesAndLockFilesAreRefusedBeforeTheStep) {
  struct Row {
    const char* name;
    std::function<void(MeetingAccessFilesTest&)> spoil;
  };
  const std::vector<Row> rows = {
      {"directory 0755",
       [](MeetingAccessFilesTest& t) { ::chmod(t.files_.accessDirectoryPath().fileSystemPath().c_str(), 0755); }},
      {"directory 0500",
       [](MeetingAccessFilesTest& t) { ::chmod(t.files_.accessDirectoryPath().fileSystemPath().c_str(), 0500); }},
      {"directory is a link",
       [](MeetingAccessFilesTest& t) {
         // The real directory is moved aside with its contents and mode intact, so the link in its
         // place is the one thing left to refuse.
         const std::string real = joinPath(t.scratch_.path(), "real-v1");
         ::rename(t.files_.accessDirectoryPath().fileSystemPath().c_str(), real.c_str());
         ASSERT_EQ(::symlink(real.c_str(), t.files_.accessDirectoryPath().fileSystemPath().c_str()), 0);
       }},
      {"lock 0644", [](MeetingAccessFilesTest& t) { ::chmod(t.files_.lockFilePath().fileSystemPath().c_str(), 0644); }},
      {"lock with a second link",
       [](MeetingAccessFilesTest& t) {
         // The second name lies outside the access directory and leaves the mode alone; what
         // changes is the lock file's link count, from 1 to 2.
         ASSERT_EQ(::link(t.files_.lockFilePath().fileSystemPath().c_str(), joinPath(t.scratch_.path(),
                                                                                     "second").c_str()), 0);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from fresh directories, without the moved directory or second link of an
    // earlier row. The chmod to 0700 at the end of a round belongs to this: entries of a directory
    // left at 0500 could not be deleted by an ordinary user.
    removeTree(files_.accessParentPath().fileSystemPath());
    removeTree(joinPath(scratch_.path(), "real-v1"));
    ::unlink(joinPath(scratch_.path(), "second").c_str());
    makeDirectories();
    row.spoil(*this);
    bool ran = false;
    // Creation is allowed here, yet an existing directory or lock file in the wrong state is
    // refused instead of being corrected and used.
    EXPECT_EQ(filesProjectionFailure([&] { files_.withAccessLock(true, [&] { ran = true; }); }), Case::unsafeFile);
    EXPECT_FALSE(ran);
    ::chmod(files_.accessDirectoryPath().fileSystemPath().c_str(), 0700);
  }
}

TEST_F(MeetingAccessFilesTest, PrivateFileModesOnReadWriteSealAndRemove) {
  makeDirectories();
  const std::string state = files_.writerStatePath().fileSystemPath();
  const std::string catalog = files_.catalogPath().fileSystemPath();

  // A missing file is an empty result, not an error. The flag also decides whether mode 0400 is
  // accepted: the state file at 0400 is refused with false, the catalog at 0400 is read with true.
  EXPECT_FALSE(files_.readPrivateFile(catalog, true).has_value());
  writeFile(state, "[]", 0400);
  EXPECT_EQ(filesProjectionFailure([&] { files_.readPrivateFile(state, false); }), Case::unsafeFile);

  writeFile(catalog, "{}", 0400);
  auto sealed = files_.readPrivateFile(catalog, true);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->mode, 0400u);
  EXPECT_EQ(sealed->bytes, "{}");
  // Sealing expects an unsealed catalog, so one already at 0400 is refused.
  EXPECT_EQ(filesProjectionFailure([&] { files_.sealCatalogFile(); }), Case::unsafeFile);

  // A sealed catalog can still be replaced: the new content arrives by rename, which needs write
  // permission on the directory and not on the old file. The result is back at 0600.
  files_.writePrivateFile("{\"a\":1}", catalog);
  EXPECT_EQ(modeOf(catalog), 0600u);
  EXPECT_EQ(files_.readPrivateFile(catalog, false)->bytes, "{\"a\":1}");
  // Only the target and the files placed by the test remain: no temporary.
  EXPECT_EQ(directoryEntryNames(files_.accessDirectoryPath().fileSystemPath()).size(), 3u);

  files_.sealCatalogFile();
  EXPECT_EQ(modeOf(catalog), 0400u);

  const std::string linked = joinPath(scratch_.path(), "linked");
  // The catalog is sealed and the read accepts sealed files, so the extra hard link is what causes
  // this refusal.
  ASSERT_EQ(::link(catalog.c_str(), linked.c_str()), 0);
  EXPECT_EQ(filesProjectionFailure([&] { files_.readPrivateFile(catalog, true); }), Case::unsafeFile);
  ::unlink(linked.c_str());

  // A symbolic link fails while being opened, so it shows as the errno ELOOP and not as the
  // unsafeFile case that a wrong mode or link count gives.
  ASSERT_EQ(::symlink(catalog.c_str(), files_.accessDirectoryPath().appending("alias",
                                                                              false).fileSystemPath().c_str()), 0);
  EXPECT_EQ(
      fileErrno([&] { files_.readPrivateFile(files_.accessDirectoryPath().appending("alias", false).fileSystemPath(),
                                             true); }),
      ELOOP);

  files_.removeCatalogFile();
  EXPECT_FALSE(pathExists(catalog));
  // Removing an absent catalog succeeds quietly, while sealing an absent one reports ENOENT.
  EXPECT_NO_THROW(files_.removeCatalogFile());
  EXPECT_EQ(fileErrno([&] { files_.sealCatalogFile(); }), ENOENT);
}

TEST_F(MeetingAccessFilesTest, AFailedWriteKeepsTheOldTargetAndLeavesNoTemporary) {
  makeDirectories();
  const std::string catalog = files_.catalogPath().fileSystemPath();
  files_.writePrivateFile("old", catalog);
  // A directory in the target's place makes the rename fail.
  const std::string blocked = files_.accessDirectoryPath().appending("blocked", false).fileSystemPath();
  // Creates "blocked" as a non-empty directory, which a rename of a plain file cannot replace.
  createDirectories(joinPath(blocked, "inside"), 0700);
  EXPECT_NE(fileErrno([&] { files_.writePrivateFile("new", blocked); }), 0);
  EXPECT_EQ(files_.readPrivateFile(catalog, false)->bytes, "old");
  for (const std::string& name : directoryEntryNames(files_.accessDirectoryPath().fileSystemPath()))
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST_F(MeetingAccessFilesTest, AReaderHoldingTheLockMakesTheWriterGiveUpAfterTheBound) {
  makeDirectories();
  files_.writePrivateFile("catalog", files_.catalogPath().fileSystemPath());
  {
    // The lock is held by another process until this block ends. A shared lock is enough, since
    // the writer asks for an exclusive one.
    WaitingChild reader(takingFileLock(files_.lockFilePath().fileSystemPath(), LOCK_SH));
    const auto started = std::chrono::steady_clock::now();
    bool ran = false;
    EXPECT_EQ(fileErrno([&] {
                files_.withAccessLock(true, [&] {
                  ran = true;
                  files_.writePrivateFile("changed", files_.catalogPath().fileSystemPath());
                });
              }),
              EWOULDBLOCK);
    // The clock was started before the call, so at least 150 ms must have passed; a writer that
    // gave up at the first refusal would fail here.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
    EXPECT_FALSE(ran);
    EXPECT_EQ(files_.readPrivateFile(files_.catalogPath().fileSystemPath(), false)->bytes, "catalog");
  }
  // Once the reader is gone the next operation goes through.
  EXPECT_TRUE(files_.withAccessLock(false, [&] { files_.writePrivateFile("changed",
                                                                         files_.catalogPath().fileSystemPath()); }));
  EXPECT_EQ(files_.readPrivateFile(files_.catalogPath().fileSystemPath(), false)->bytes, "changed");
}

// Notes every directory synchronized through the seam and fails the one named.
class SynchronizationRecorder final : public korvello::testing::ForwardingDurableFileSystem {
public:
  using ForwardingDurableFileSystem::synchronizeDirectory;
  using ForwardingDurableFileSystem::synchronizeFile;
  void synchronizeFile(const FileURL& file) override {
    // Notes the last component alone, which is enough to tell a temporary name from the final one.
    synchronizedFiles.push_back(file.lastPathComponent());
    ForwardingDurableFileSystem::synchronizeFile(file);
  }
  void synchronizeDirectory(const FileURL& directory) override {
    // Noted before the failure check, so a synchronization that is made to fail is listed too. The
    // throw below comes before forwarding, so the real one does not happen.
    synchronized.push_back(directory.fileSystemPath());
    if (directory.fileSystemPath() == failing) throwFileError("fsync", failing, EIO);
    ForwardingDurableFileSystem::synchronizeDirectory(directory);
  }

  std::vector<std::string> synchronized;
  std::vector<std::string> synchronizedFiles;
  // Must be spelled as fileSystemPath() gives it, because the comparison is on the plain string.
  std::string failing;
};

TEST(MeetingAccessFilesSeamTest, CreationWritesAndRemovalSynchronizeThroughTheGivenFileSystem) {
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("access-files-seam");
  auto fileSystem = std::make_shared<SynchronizationRecorder>();
  MeetingAccessFiles files(FileURL::directory(scratch.path()), 150ms, fileSystem);
  const std::string root = FileURL::directory(scratch.path()).fileSystemPath();
  const std::string parent = files.accessParentPath().fileSystemPath();
  const std::string directory = files.accessDirectoryPath().fileSystemPath();
  const std::string catalog = files.catalogPath().fileSystemPath();

  ASSERT_TRUE(files.withAccessLock(true, [] {}));
  // A new directory entry is made durable by synchronizing the directory that holds it: the root
  // for the parent, then the parent for the access directory.
  EXPECT_EQ(fileSystem->synchronized, (std::vector<std::string>{root, parent}));
  fileSystem->synchronized.clear();
  ASSERT_TRUE(files.withAccessLock(true, [] {}));
  EXPECT_TRUE(fileSystem->synchronized.empty()) << "existing directories need no synchronization";

  files.writePrivateFile("old", catalog);
  EXPECT_EQ(fileSystem->synchronized, std::vector<std::string>{directory});
  ASSERT_EQ(fileSystem->synchronizedFiles.size(), 1u);
  // The file was synchronized under its temporary name, that is, before the rename gave it the
  // catalog's name.
  EXPECT_TRUE(isDurableWriteTemporaryName(fileSystem->synchronizedFiles[0])) << fileSystem->synchronizedFiles[0];
  EXPECT_EQ(files.readPrivateFile(catalog, false)->mode, 0600u);

  // The rename already happened when the directory's synchronization fails:
  // the caller hears of it, the new content stands and no temporary stays.
  fileSystem->failing = directory;
  EXPECT_EQ(fileErrno([&] { files.writePrivateFile("new", catalog); }), EIO);
  EXPECT_EQ(files.readPrivateFile(catalog, false)->bytes, "new");
  for (const std::string& name : directoryEntryNames(directory))
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  // Removal behaves alike: the file is already gone when the synchronization fails, and the caller
  // still gets EIO.
  EXPECT_EQ(fileErrno([&] { files.removeCatalogFile(); }), EIO);
  EXPECT_FALSE(pathExists(catalog));

  fileSystem->failing.clear();
  fileSystem->synchronized.clear();
  // Nothing is left to delete, but the directory is synchronized again, so a retry after the
  // failure above can make the earlier removal durable.
  files.removeCatalogFile();
  EXPECT_EQ(fileSystem->synchronized, std::vector<std::string>{directory}) << "removing a missing catalog";
}

// The access lock lives on the file system the files are given: a second
// handle there stands for the server's reader.
TEST(MeetingAccessFilesSeamTest, TheAccessLockIsTakenOnTheGivenFileSystem) {
  auto memory = std::make_shared<korvello::testing::MemoryDurableFileSystem>();
  memory->createDirectories(FileURL::directory("/data"));
  const MeetingAccessFiles files(FileURL::directory("/data"), 100ms, memory);
  ASSERT_TRUE(files.withAccessLock(true, [] {}));

  {
    auto reader = memory->openLockFile(files.lockFilePath(), LockFile::Opening::existing);
    ASSERT_TRUE(reader->lock(LockFile::Mode::shared, 0ms));
    EXPECT_TRUE(files.withSharedAccessLock(false, [] {})) << "readers share the lock";
    bool ran = false;
    // The exclusive request waits out its 100 ms bound against the shared lock, then fails without
    // running the step.
    EXPECT_EQ(fileErrno([&] { files.withAccessLock(false, [&] { ran = true; }); }), EWOULDBLOCK);
    EXPECT_FALSE(ran);
  }
  EXPECT_TRUE(files.withAccessLock(false, [] {})) << "the reader is gone";

  // The link count of the lock file is checked for shared locking as well.
  memory->createHardLink(files.lockFilePath(), FileURL::file("/data/again.lock"));
  EXPECT_EQ(filesProjectionFailure([&] { files.withSharedAccessLock(false, [] {}); }), Case::unsafeFile);
}

// Sealing goes through the given file system and checks the catalog first: a
// catalog with a second name is refused and keeps its mode.
TEST(MeetingAccessFilesSeamTest, TheCatalogIsSealedOnTheGivenFileSystemOnlyWhenPrivate) {
  auto memory = std::make_shared<korvello::testing::MemoryDurableFileSystem>();
  memory->createDirectories(FileURL::directory("/data"));
  const MeetingAccessFiles files(FileURL::directory("/data"), 100ms, memory);
  ASSERT_TRUE(files.withAccessLock(true, [] {}));
  files.writePrivateFile("{}", files.catalogPath().fileSystemPath());

  files.sealCatalogFile();
  EXPECT_EQ(memory->status(files.catalogPath())->permissions, 0400u);
  EXPECT_EQ(filesProjectionFailure([&] { files.sealCatalogFile(); }), Case::unsafeFile) << "sealed already";

  // Rewriting brings the mode back to 0600, so the next refusal comes from the second name and not
  // from the earlier seal.
  files.writePrivateFile("{}", files.catalogPath().fileSystemPath());
  memory->createHardLink(files.catalogPath(), FileURL::file("/data/second"));
  EXPECT_EQ(filesProjectionFailure([&] { files.sealCatalogFile(); }), Case::unsafeFile);
  EXPECT_EQ(memory->status(files.catalogPath())->permissions, 0600u);
}

}  // namespace
}  // namespace korvello
