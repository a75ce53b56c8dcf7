/*
 * Checks durable writes and create-only publication in two settings: a real scratch directory,
 * where contents, modes, inodes and leftovers are read back after real system calls, and an
 * in-memory file system that can lose power. Small wrappers around a forwarding file system fail
 * or count chosen directory synchronizations. The tests that sweep over power cuts share one
 * order: build a tree and make it durable, arm the cut, run the operation, crash if it finished
 * uncut, restart, then read what survived. Each sweep goes on until the operation completes, so
 * the promise made by a normal return is tested too.
 */
#include "core/durable_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_error.h"
#include "core/posix_file.h"
#include "core/testing/forwarding_durable_file_system.h"
#include "core/testing/memory_durable_file_system.h"

namespace korvello {
namespace {

// GoogleTest constructs the fixture anew for each test, so no test sees another's files and the
// names can be short and reused.
class DurableWriteTest : public ::testing::Test {
protected:
  PrivateScratchDirectory dir_ = PrivateScratchDirectory::create("korvello-durable");

  std::string path(const std::string& name) const { return joinPath(dir_.path(), name); }

  // A plain, unsynchronized write that prepares test content without using the functions under
  // test. It truncates an existing file in place, which keeps its inode, while a free name gets a
  // new file; the withdrawal test depends on that difference. The name may contain a slash, as in
  // "adir/inside".
  void write(const std::string& name, std::string_view bytes) const {
    UniqueFd fd = openFile(path(name), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    writeAll(fd.get(), bytes, name);
  }

  // Lists hidden names as well, since a forgotten temporary starts with a dot. It doesn't descend,
  // so "adir/inside" is not counted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir_.path().c_str());
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    // readdir gives no fixed order; sorting lets tests compare whole lists. A leading dot sorts
    // before letters, so a temporary comes first.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Uses lstat, so a symbolic link would give its own inode and not its target's. The name must
  // exist, because the optional is dereferenced unchecked.
  ino_t inode(const std::string& name) const { return lstatPath(path(name))->st_ino; }
};

// Both calls name the same destination, so only the UUID can keep the two temporaries apart. The
// destination itself never exists here: writing a sibling doesn't need it.
TEST_F(DurableWriteTest, TemporarySiblingIsHiddenUniqueAndCreateOnly) {
  std::string a = writeTemporarySibling("one", path("2025-03-05-x-record.md"));
  std::string b = writeTemporarySibling("two", path("2025-03-05-x-record.md"));
  // regex_match must cover the whole name, so extra characters at either end fail. The classes
  // accept upper-case hexadecimal only, the same canonical form the recogniser demands.
  std::regex form(R"(\.2025-03-05-x-record\.md\.[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\.tmp)");
  EXPECT_TRUE(std::regex_match(lastPathComponent(a), form)) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(readFileContents(a), "one");
  EXPECT_EQ(readFileContents(b), "two");
}

TEST(DurableWriteTemporaryNameTest, RecognisesExactlyTheNamesTheWriteMakes) {
  // The scratch directory is a temporary object that lives until the end of this full expression,
  // so it still exists while the sibling is written. Only the name is used afterwards. The space
  // in it shows that the entry name may hold more than letters and dots.
  const std::string made = lastPathComponent(writeTemporarySibling("x", joinPath(
      PrivateScratchDirectory::create("korvello-durable-name").path(), "Q3 Review-record.md")));
  EXPECT_TRUE(isDurableWriteTemporaryName(made)) << made;
  const std::string uuid = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  EXPECT_EQ(durableWriteTemporaryName("a.md", *Uuid::parse(uuid)), ".a.md." + uuid + ".tmp");
  // The last name holds a UUID twice: only the one right before ".tmp" counts, and "folder-" +
  // UUID + ".json" is the entry name. The shortest form has 43 characters: dot, one-character
  // name, dot, 36 for the UUID and 4 for ".tmp", as in the ".x." case.
  for (const std::string& name : std::vector<std::string>{".a.md." + uuid + ".tmp", ".x." + uuid + ".tmp",
                                                          ".folder-" + uuid + ".json." + uuid + ".tmp"}) {
    EXPECT_TRUE(isDurableWriteTemporaryName(name)) << name;
  }
  const std::string lower = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  // Each name breaks one part of the form. The two without a name are the closest misses: ".." +
  // UUID + ".tmp" has both dots but nothing between them, which makes 42 characters, one below the
  // minimum.
  for (const std::string& name : std::vector<std::string>{
           "a.md." + uuid + ".tmp",                          // not hidden
           "." + uuid + ".tmp", ".." + uuid + ".tmp",        // no name
           ".a.md." + lower + ".tmp",                        // not canonical
           ".a.md.0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F.tmp",  // one digit short
           ".a.md.0F1E2D3C-4B5A-6978-8796_A5B4C3D2E1F0.tmp", // wrong separator
           ".a.md.0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1FG.tmp", // not hexadecimal
           ".a.md-" + uuid + ".tmp",                         // no dot before the UUID
           ".a.md." + uuid + ".tmp.x", ".a.md." + uuid + ".TMP", ".a.md." + uuid + ".backup", ".a.md." + uuid,
           "", ".tmp"}) {
    EXPECT_FALSE(isDurableWriteTemporaryName(name)) << name;
  }
}

// Guards the rule by which a leftover is told from a write in flight: if a file of this process
// could look older than the process start, cleaning up leftovers could delete a temporary still in
// use.
TEST(DurableWriteTemporaryNameTest, TheProcessStartPrecedesEveryFileThisProcessWrites) {
  PrivateScratchDirectory directory = PrivateScratchDirectory::create("korvello-durable-start");
  const std::string written = writeTemporarySibling("x", joinPath(directory.path(), "a"));
  const auto status = lstatPath(written);
  ASSERT_TRUE(status);
  // Joins the seconds and nanoseconds of the modification time into one system_clock value. Where
  // that clock is coarser than a nanosecond the cast drops the remainder, which is far less than
  // the second of margin in processStartTime.
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(status->st_mtim.tv_sec) + std::chrono::nanoseconds(status->st_mtim.tv_nsec)));
  // Strictly less, even for a file written right after the start, because the start time is set
  // back by a second.
  EXPECT_LT(processStartTime(), modified);
  EXPECT_LE(processStartTime(), std::chrono::system_clock::now());
}

TEST_F(DurableWriteTest, WriteDataAtomicallyCreatesReplacesAndLeavesNoTemporary) {
  // A leftover temporary of an earlier crash does not disturb later writes.
  write(".notes.md.00000000-0000-0000-0000-000000000000.tmp", "stale");
  // The umask is fixed so that the result doesn't depend on the environment. With 022 a file
  // created with 0666 would end as 0644, so the 0600 seen below must come from the mode the write
  // itself asks for.
  mode_t previous = ::umask(022);
  writeDataAtomically("first version, long", path("notes.md"));
  ::umask(previous);
  EXPECT_EQ(readFileContents(path("notes.md")), "first version, long");
  EXPECT_EQ(lstatPath(path("notes.md"))->st_mode & 0777, 0600u) << "meeting files are the user's alone";
  // The new content is shorter than the old: bytes left over from the first version would show if
  // the file were overwritten in place and not replaced.
  writeDataAtomically("short", path("notes.md"));
  EXPECT_EQ(readFileContents(path("notes.md")), "short");
  EXPECT_EQ(entries(), (std::vector<std::string>{".notes.md.00000000-0000-0000-0000-000000000000.tmp", "notes.md"}));

  try {
    // The temporary is a sibling of the destination, so a missing parent directory already fails
    // its creation, with ENOENT.
    writeDataAtomically("x", path("missing/notes.md"));
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(e.errnoValue(), ENOENT);
  }
  // A rename onto a directory fails; the destination and the directory stay clean.
  ASSERT_EQ(::mkdir(path("adir").c_str(), 0700), 0);
  // The directory is not empty and the source is a regular file, so rename(2) cannot replace it.
  // This failure comes after the temporary was written, which makes its removal the point of the
  // check.
  write("adir/inside", "x");
  EXPECT_THROW(writeDataAtomically("x", path("adir")), FileError);
  // The three entries are the stale temporary from the start, "adir" and "notes.md"; a fourth
  // would be the temporary of the failed write.
  EXPECT_EQ(entries().size(), 3u);
}

TEST_F(DurableWriteTest, ManyReplacementsAllLandOrFailWithoutLeftovers) {
  write("a.md", "old a");
  write("b.md", "old b");
  // Two destinations exist and one doesn't, so a single batch covers both replacing and creating.
  std::vector<DurableReplacement> batch{{path("a.md"), "new a"}, {path("b.md"), "new b"}, {path("c.md"), "new c"}};
  writeManyDataAtomically(batch);
  EXPECT_EQ(readFileContents(path("a.md")), "new a");
  EXPECT_EQ(readFileContents(path("b.md")), "new b");
  EXPECT_EQ(readFileContents(path("c.md")), "new c");
  EXPECT_EQ(lstatPath(path("c.md"))->st_mode & 0777, 0600u);
  EXPECT_EQ(entries(), (std::vector<std::string>{"a.md", "b.md", "c.md"}));

  // A temporary that cannot be written: nothing is replaced, nothing is left.
  std::vector<DurableReplacement> unwritable{{path("a.md"), "newer a"}, {path("missing/x.md"), "x"}};
  // The temporary for "a.md" can be written before the one for "missing/x.md" fails. It must then
  // be removed and not renamed, since no rename may start until every temporary is written.
  EXPECT_THROW(writeManyDataAtomically(unwritable), FileError);
  EXPECT_EQ(readFileContents(path("a.md")), "new a");
  EXPECT_EQ(entries(), (std::vector<std::string>{"a.md", "b.md", "c.md"}));

  // A rename that fails (onto a directory): the earlier file is replaced, the
  // later temporaries are removed.
  ASSERT_EQ(::mkdir(path("adir").c_str(), 0700), 0);
  write("adir/inside", "x");
  // The order matters, as renames follow the batch: "a.md" is replaced, "adir" fails, and "b.md"
  // is never reached. A batch is therefore not atomic as a whole, only for each file.
  std::vector<DurableReplacement> blocked{{path("a.md"), "newest a"}, {path("adir"), "x"}, {path("b.md"), "newest b"}};
  EXPECT_THROW(writeManyDataAtomically(blocked), FileError);
  EXPECT_EQ(readFileContents(path("a.md")), "newest a");
  EXPECT_EQ(readFileContents(path("b.md")), "new b");
  EXPECT_EQ(entries(), (std::vector<std::string>{"a.md", "adir", "b.md", "c.md"}));
}

// A batch cut by a power failure after every number of calls: each file
// holds its old or its new bytes, never an empty one, and a batch that
// returned survives the next cut whole.
TEST(DurableWriteCrashTest, ManyReplacementsCutAtAnyCallKeepEachFileOldOrNew) {
  const std::vector<DurableReplacement> batch{{"/data/a/record.md", "new a"}, {"/data/b/record.md", "new b"}};
  bool completed = false;
  // The number of calls isn't fixed here: n grows until a run finishes without a crash. Every
  // round starts from a new file system, so one cut can't affect the next.
  for (std::size_t n = 0; !completed; ++n) {
    SCOPED_TRACE("power cut after " + std::to_string(n) + " calls");
    // Stops the loop if the cut fires in every round, which would otherwise never end.
    ASSERT_LT(n, 100u);
    testing::MemoryDurableFileSystem memory;
    for (const char* directory : {"/data/a", "/data/b"}) memory.createDirectories(FileURL::directory(directory));
    memory.writeFile(FileURL::file("/data/a/record.md"), "old a");
    memory.writeFile(FileURL::file("/data/b/record.md"), "old b");
    // Makes the old contents durable before the cut is armed. Without this a crash could lose the
    // old files themselves, and "old or new" would fail for a reason unrelated to the batch.
    memory.synchronizeFileSystem(FileURL::directory("/"));
    memory.crashAfterCalls(n);
    try {
      writeManyDataAtomically(memory, batch);
    } catch (const testing::SimulatedCrash&) {
    }
    // A run that returned is cut now, before anything else is synchronized, so its new bytes
    // survive only if the batch made them durable itself.
    completed = !memory.hasCrashed();
    if (completed) memory.crash();
    memory.restart();
    for (const char* name : {"a", "b"}) {
      const std::optional<std::string> bytes =
          memory.contents(FileURL::file(std::string("/data/") + name + "/record.md"));
      if (completed) {
        EXPECT_EQ(bytes, std::string("new ") + name);
      } else {
        // A missing file gives an empty optional, which equals neither string, so a lost name
        // fails here just as wrong bytes do. One file may be old and the other new.
        EXPECT_TRUE(bytes == std::string("old ") + name || bytes == std::string("new ") + name) << bytes.value_or("none");
      }
    }
  }
}

TEST_F(DurableWriteTest, RenameAndQuietRemoval) {
  try {
    renameItemPOSIX(path("missing"), path("other"));
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(e.errnoValue(), ENOENT);
  }
  write("a", "new");
  write("b", "old");
  renameItemPOSIX(path("a"), path("b"));
  EXPECT_EQ(readFileContents(path("b")), "new");
  removeItemQuietly(path("b"));
  // The second call finds nothing to remove and must stay silent: a missing item is one of the
  // ignored failures.
  removeItemQuietly(path("b"));
  EXPECT_TRUE(entries().empty());
}

TEST_F(DurableWriteTest, PublishRefusesExistingDestinationAndSymbolicLinks) {
  ExclusiveFilePublisher publisher;
  write("staged", "new");
  write("final", "old");
  try {
    publisher.publish(path("staged"), path("final"));
    FAIL();
  } catch (const ExclusiveFilePublicationError& e) {
    // Equality compares the case and the errno, so this also requires the errno to be 0 and not
    // EEXIST.
    EXPECT_EQ(e, ExclusiveFilePublicationError::destinationAlreadyExists());
  }
  EXPECT_EQ(readFileContents(path("staged")), "new");
  EXPECT_EQ(readFileContents(path("final")), "old");

  // The target is a valid regular file, so a refusal can only be due to the link itself.
  ASSERT_EQ(::symlink(path("staged").c_str(), path("link").c_str()), 0);
  try {
    publisher.publish(path("link"), path("fresh"));
    FAIL();
  } catch (const ExclusiveFilePublicationError& e) {
    // The source is synchronized before its identity is read, so the link is refused while being
    // opened and reported with its errno. fileIdentity, called directly below, reports the same
    // link as invalidSource.
    EXPECT_EQ(e, ExclusiveFilePublicationError::publicationFailed(ELOOP));
  }
  EXPECT_FALSE(pathExists(path("fresh")));
  EXPECT_TRUE(pathExists(path("link")));

  ASSERT_EQ(::mkdir(path("adir").c_str(), 0700), 0);
  EXPECT_THROW(publisher.publish(path("adir"), path("fresh")), ExclusiveFilePublicationError);
  for (const char* invalid : {"link", "adir", "missing"}) {
    SCOPED_TRACE(invalid);
    try {
      publisher.fileIdentity(path(invalid));
      ADD_FAILURE() << "an identity";
    } catch (const ExclusiveFilePublicationError& e) {
      EXPECT_EQ(e, ExclusiveFilePublicationError::invalidSource());
    }
  }
}

TEST_F(DurableWriteTest, TokenNamesThePublishedFileAndWithdrawRemovesOnlyThatFile) {
  ExclusiveFilePublisher publisher;
  write("staged", "audio");
  // No directory "sub" exists, and the kernel would answer ENOENT for "sub/..". The path must be
  // standardized as text before it is used, and the token carries the standardized form.
  ExclusiveFilePublicationToken token = publisher.publish(path("./staged"), path("sub/../final.m4a"));
  EXPECT_EQ(token.destinationURL, path("final.m4a"));
  EXPECT_EQ(publisher.fileIdentity(path("final.m4a")), (FileIdentity{token.deviceID, token.fileID}));
  EXPECT_FALSE(pathExists(path("staged")));
  renameItemPOSIX(path("final.m4a"), path("moved.m4a"));
  // Device and inode stay with the file through a rename, so the identity follows the file and not
  // the name it was published under.
  EXPECT_EQ(publisher.fileIdentity(path("moved.m4a")), (FileIdentity{token.deviceID, token.fileID}));

  // Counts the withdrawal's directory synchronizations, which fail once asked to.
  struct CountingDirectorySync : testing::ForwardingDurableFileSystem {
    std::vector<std::string> synchronized;
    bool fails = false;
    void synchronizeDirectory(const FileURL& directory) override {
      // Recorded before the failure is thrown, so a synchronization that fails is counted as well.
      synchronized.push_back(directory.fileSystemPath());
      if (fails) throwFileError("fsync", directory.fileSystemPath(), EIO);
      ForwardingDurableFileSystem::synchronizeDirectory(directory);
    }
  };
  auto counting = std::make_shared<CountingDirectorySync>();
  const ExclusiveFilePublisher withdrawing{counting};
  // Another file now holds the published name: nothing is removed or synced.
  write("final.m4a", "someone else's");
  // The original file still exists as "moved.m4a" and keeps its inode in use, so the newcomer
  // cannot have the same number. The token therefore doesn't match, and withdraw leaves the file
  // alone.
  withdrawing.withdraw(token);
  EXPECT_EQ(readFileContents(path("final.m4a")), "someone else's");
  EXPECT_TRUE(counting->synchronized.empty());
  // A deleted file: nothing happens.
  ::unlink(path("final.m4a").c_str());
  withdrawing.withdraw(token);
  EXPECT_TRUE(counting->synchronized.empty());
  // The original file back under its name: withdrawn and synced, even when the sync throws.
  renameItemPOSIX(path("moved.m4a"), path("final.m4a"));
  counting->fails = true;
  // The error thrown by the synchronization must not escape, as withdraw is noexcept and an
  // escaping exception would end the process. The file is gone all the same, because removal comes
  // before the synchronization.
  withdrawing.withdraw(token);
  EXPECT_FALSE(pathExists(path("final.m4a")));
  EXPECT_EQ(counting->synchronized, std::vector<std::string>{dir_.path()});
}

TEST_F(DurableWriteTest, FailedDirectorySynchronizationWithdrawsThePublication) {
  struct FailingDirectorySync : testing::ForwardingDurableFileSystem {
    int directorySyncs = 0;
    // Never forwards, so both the synchronization after the rename and the one during the
    // withdrawal fail. The caller must still get the EIO of the first.
    void synchronizeDirectory(const FileURL& directory) override {
      ++directorySyncs;
      throwFileError("fsync", directory.fileSystemPath(), EIO);
    }
  };
  auto failing = std::make_shared<FailingDirectorySync>();
  const ExclusiveFilePublisher publisher{failing};
  write("staged", "x");
  try {
    publisher.publish(path("staged"), path("final"));
    FAIL();
  } catch (const ExclusiveFilePublicationError& e) {
    EXPECT_EQ(e, ExclusiveFilePublicationError::publicationFailed(EIO));
  }
  EXPECT_FALSE(pathExists(path("final")));
  EXPECT_EQ(failing->directorySyncs, 2);  // the publication's and the withdrawal's
}

// Over the in-memory file system, whose crash keeps only what was synchronized:
// a completed publication survives it under its name with its bytes, one whose
// directory synchronization failed is gone from both names, and one that lost
// the race leaves the winner and its own staged file alone.
TEST(ExclusivePublicationCrashTest, OnlyACompletedPublicationSurvivesACrash) {
  // Fails the synchronization of one chosen directory and forwards the rest, so a single publisher
  // can succeed in one folder and fail in another.
  struct DirectorySyncFailing : testing::ForwardingDurableFileSystem {
    using ForwardingDurableFileSystem::ForwardingDurableFileSystem;
    std::string failing;
    void synchronizeDirectory(const FileURL& directory) override {
      if (directory.fileSystemPath() == failing) throwFileError("fsync", failing, EIO);
      ForwardingDurableFileSystem::synchronizeDirectory(directory);
    }
  };
  auto memory = std::make_shared<testing::MemoryDurableFileSystem>();
  auto fileSystem = std::make_shared<DirectorySyncFailing>(memory);
  const ExclusiveFilePublisher publisher{fileSystem};
  // Works on the in-memory file system directly, past the failing wrapper, so the setup succeeds
  // even for the directory chosen to fail. It makes the folder and the staged name durable but
  // doesn't synchronize the bytes: that is left to publish.
  auto staged = [&](const std::string& directory, const std::string& bytes) {
    memory->createDirectories(FileURL::directory(directory));
    memory->synchronizeDirectory(FileURL::directory("/records"));
    memory->writeFile(FileURL::file(directory + "/.staged"), bytes);
    memory->synchronizeDirectory(FileURL::directory(directory));
    return directory + "/.staged";
  };
  memory->createDirectories(FileURL::directory("/records"));
  memory->synchronizeDirectory(FileURL::directory("/"));

  const ExclusiveFilePublicationToken kept = publisher.publish(staged("/records/kept", "kept audio"),
                                                               "/records/kept/audio.m4a");
  EXPECT_EQ(publisher.fileIdentity("/records/kept/audio.m4a"), (FileIdentity{kept.deviceID, kept.fileID}));

  fileSystem->failing = "/records/lost";
  try {
    publisher.publish(staged("/records/lost", "lost audio"), "/records/lost/audio.m4a");
    ADD_FAILURE() << "published";
  } catch (const ExclusiveFilePublicationError& e) {
    EXPECT_EQ(e, ExclusiveFilePublicationError::publicationFailed(EIO));
  }
  EXPECT_FALSE(memory->status(FileURL::file("/records/lost/audio.m4a")));

  const std::string loser = staged("/records/raced", "loser");
  memory->writeFile(FileURL::file("/records/raced/audio.m4a"), "winner");
  // The winner is written without a publisher, so its bytes and its name have to be synchronized
  // by hand to survive the crash below.
  memory->synchronizeFile(FileURL::file("/records/raced/audio.m4a"));
  memory->synchronizeDirectory(FileURL::directory("/records/raced"));
  try {
    publisher.publish(loser, "/records/raced/audio.m4a");
    ADD_FAILURE() << "published over the winner";
  } catch (const ExclusiveFilePublicationError& e) {
    EXPECT_EQ(e, ExclusiveFilePublicationError::destinationAlreadyExists());
  }

  memory->crash();
  EXPECT_EQ(memory->contents(FileURL::file("/records/kept/audio.m4a")), "kept audio");
  EXPECT_FALSE(memory->status(FileURL::file("/records/kept/.staged")));
  // The failed publication's rename was never made durable: the staged file
  // is back under its old name, and the published name is free.
  EXPECT_FALSE(memory->status(FileURL::file("/records/lost/audio.m4a")));
  // The bytes survive although the publication failed: publish synchronizes the staged file before
  // it renames it. The same holds for the loser of the race.
  EXPECT_EQ(memory->contents(FileURL::file("/records/lost/.staged")), "lost audio");
  EXPECT_EQ(memory->contents(FileURL::file("/records/raced/audio.m4a")), "winner");
  EXPECT_EQ(memory->contents(FileURL::file("/records/raced/.staged")), "loser");
}

// A recording moved into its record's folder, with a power cut after every
// number of calls: once the machine is on again the record has no audio and
// the recording is still where it was written, or the record has the whole
// audio; never an empty or a cut file under the record's name. The recorder
// closed the file without synchronizing it: that is the publication's step.
TEST(ExclusivePublicationCrashTest, AnAudioPublicationCutAtAnyCallLeavesTheRecordWithoutAudioOrWithAllOfIt) {
  const std::string audio(200'000, 'a');
  const FileURL recording = FileURL::file("/data/staging/recording.m4a");
  const FileURL published = FileURL::file("/data/Records/Weekly/Weekly.m4a");
  // Builds the same starting state for the counting run and for each cut. Every directory from the
  // root down is synchronized, because a name survives only if the directory holding it was
  // synchronized; the audio's bytes are left unsynchronized.
  auto recorded = [&] {
    auto memory = std::make_shared<testing::MemoryDurableFileSystem>();
    memory->createDirectories(FileURL::directory("/data/staging"));
    memory->createDirectories(FileURL::directory("/data/Records/Weekly"));
    memory->writeFile(recording, audio);
    for (const char* directory : {"/", "/data", "/data/staging", "/data/Records", "/data/Records/Weekly"}) {
      memory->synchronizeDirectory(FileURL::directory(directory));
    }
    memory->restart();
    return memory;
  };
  std::size_t calls = 0;
  {
    // An uncut run measures how many calls one publication makes, which sets the range of the
    // cuts.
    auto memory = recorded();
    ExclusiveFilePublisher{memory}.publish(recording.fileSystemPath(), published.fileSystemPath());
    calls = memory->callCount();
  }
  // Four is the least that the steps of publish need: synchronize the file, read its identity,
  // rename it, synchronize the directory.
  ASSERT_GE(calls, 4u);
  bool sawBefore = false;
  bool sawAfter = false;
  // The last cut falls right after the publication returned.
  for (std::size_t cut = 0; cut <= calls; ++cut) {
    SCOPED_TRACE("power cut after call " + std::to_string(cut));
    auto memory = recorded();
    memory->crashAfterCalls(cut);
    try {
      ExclusiveFilePublisher{memory}.publish(recording.fileSystemPath(), published.fileSystemPath());
    } catch (const testing::SimulatedCrash&) {
    }
    // With 4 calls, for example, cuts 0 to 3 interrupt the publication and cut 4 lets it return. A
    // mismatch would mean the repeated run differs from the measured one.
    EXPECT_EQ(memory->hasCrashed(), cut < calls);
    if (!memory->hasCrashed()) memory->crash();
    memory->restart();
    const std::optional<std::string> inRecord = memory->contents(published);
    if (inRecord) {
      // Size first, then content as a plain condition, so a failure doesn't print 200,000
      // characters.
      EXPECT_EQ(inRecord->size(), audio.size());
      EXPECT_TRUE(*inRecord == audio);
      sawAfter = true;
    } else {
      EXPECT_FALSE(memory->status(published));
      // Only the name is checked. A cut before the publication synchronizes the file can still
      // lose the recording's bytes, which were never made durable before.
      EXPECT_TRUE(memory->status(recording)) << "the recording is under neither name";
      sawBefore = true;
    }
  }
  // Without this the loop could pass with every cut giving the same outcome, and the change from
  // one name to the other would go untested.
  EXPECT_TRUE(sawBefore && sawAfter) << "the cuts fell on both sides of the publication";
}

TEST_F(DurableWriteTest, ConcurrentPublishersOfOneNameExactlyOneWins) {
  constexpr int kPublishers = 8;
  for (int round = 0; round < 20; ++round) {
    std::string destination = path("final-" + std::to_string(round));
    for (int i = 0; i < kPublishers; ++i) write("staged-" + std::to_string(i), std::to_string(i));
    std::atomic<int> wins{0}, taken{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kPublishers; ++i) {
      // The index is copied because the loop variable changes while threads start. The rest is
      // captured by reference, which holds because all threads are joined before the round ends.
      // Each waits for the flag, so that they reach the rename close together.
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        try {
          ExclusiveFilePublisher{}.publish(path("staged-" + std::to_string(i)), destination);
          ++wins;
        } catch (const ExclusiveFilePublicationError& e) {
          // Any other publication error is counted nowhere, so the losers would fall short of 7
          // and the round would fail.
          if (e == ExclusiveFilePublicationError::destinationAlreadyExists()) ++taken;
        }
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    ASSERT_EQ(wins.load(), 1);
    ASSERT_EQ(taken.load(), kPublishers - 1);
    // The losers' staged files are all still in place.
    int left = 0;
    for (int i = 0; i < kPublishers; ++i) left += pathExists(path("staged-" + std::to_string(i))) ? 1 : 0;
    ASSERT_EQ(left, kPublishers - 1);
    // The winner's staged file has already moved away; the quiet removal ignores that.
    for (int i = 0; i < kPublishers; ++i) removeItemQuietly(path("staged-" + std::to_string(i)));
  }
}

TEST_F(DurableWriteTest, LinkFallbackIsCreateOnlyToo) {
  write("staged", "new");
  write("final", "old");
  // Read before the move, since the staged name is gone afterwards.
  ino_t stagedInode = inode("staged");
  try {
    durable_write_internal::linkThenUnlink(path("staged"), path("final"));
    FAIL();
  } catch (const ExclusiveFilePublicationError& e) {
    EXPECT_EQ(e, ExclusiveFilePublicationError::destinationAlreadyExists());
  }
  EXPECT_EQ(readFileContents(path("final")), "old");
  // Uses the same staged file again, which also shows that the refused attempt didn't unlink its
  // source.
  durable_write_internal::linkThenUnlink(path("staged"), path("other"));
  EXPECT_FALSE(pathExists(path("staged")));
  // The same inode means the file was linked under its new name and not copied.
  EXPECT_EQ(inode("other"), stagedInode);
}

// A file system that refuses RENAME_NOREPLACE.
int refuseNoReplace(const char*, const char*) {
  // Follows the contract of the flagged rename, which returns 0 or sets errno. EINVAL is what
  // renameat2 reports when a file system doesn't support the flag.
  errno = EINVAL;
  return -1;
}

TEST_F(DurableWriteTest, CreateOnlyRenameNeverReplacesFilesOrDirectories) {
  write("file", "new");
  write("taken", "old");
  ASSERT_EQ(::mkdir(path("dir").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(path("takenDir").c_str(), 0700), 0);

  EXPECT_EQ(renameWithoutReplacing(path("file"), path("taken")), EEXIST);
  // An ordinary rename(2) would silently replace "takenDir", because it is empty. EEXIST here
  // shows that the create-only rule covers directories too.
  EXPECT_EQ(renameWithoutReplacing(path("dir"), path("takenDir")), EEXIST);
  EXPECT_EQ(readFileContents(path("taken")), "old");

  // Refused flag: a file takes the link fallback, still create-only ...
  EXPECT_EQ(durable_write_internal::renameWithoutReplacing(refuseNoReplace, path("file"), path("taken")), EEXIST);
  EXPECT_EQ(durable_write_internal::renameWithoutReplacing(refuseNoReplace, path("file"), path("moved")), 0);
  EXPECT_EQ(readFileContents(path("moved")), "new");
  EXPECT_FALSE(pathExists(path("file")));
  // ... and a directory fails with the refusal instead of a replacing rename.
  EXPECT_EQ(durable_write_internal::renameWithoutReplacing(refuseNoReplace, path("dir"), path("movedDir")), EINVAL);
  // link(2) can't serve as a fallback for a directory, so the refusal must leave the source
  // untouched and the new name free.
  EXPECT_TRUE(pathExists(path("dir")));
  EXPECT_FALSE(pathExists(path("movedDir")));

  // The same move works once the real flagged rename is used, so the failure above came from the
  // refused flag and not from the paths.
  EXPECT_EQ(renameWithoutReplacing(path("dir"), path("movedDir")), 0);
  EXPECT_TRUE(lstatPath(path("movedDir")).has_value());
}

}  // namespace
}  // namespace korvello
