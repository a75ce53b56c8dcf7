/*
 * Checks where the application's data root lies, which directories are accepted as its own, and
 * what the clean-up at launch deletes, moves or leaves in the staging folders. Tests on the
 * fixture work on real files below a scratch directory through the production file system, and
 * `SetUp` creates the root and records directory before each of them. Clean-up tests share one
 * course: fill a staging folder with matching and nearly matching names, run the clean-up, then
 * check each name and its bytes. The last test repeats the rules on an in-memory file system,
 * which can also lose everything not yet synchronized.
 */
#include "domain/paths/app_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "core/durable_file_system.h"
#include "core/file_error.h"
#include "core/log.h"
#include "core/posix_file.h"
#include "core/reserved_names.h"
#include "core/testing/capturing_log_sink.h"
#include "core/testing/memory_durable_file_system.h"

namespace korvello {
namespace {

// Both are lower-case UUIDs, since a staged name in upper case counts as foreign. Pairing them as
// A-B, B-A, A-A and B-B gives four distinct names of the same form, so one test can hold several
// cases without collisions.
constexpr const char* kA = "0e4f5a6b-1c2d-4e3f-8a9b-0c1d2e3f4a5b";
constexpr const char* kB = "9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d";

class AppPathsTest : public ::testing::Test {
protected:
  // Members are initialized in the order they are declared: the root is built from the scratch
  // path and the records path from the root, so these three lines must keep their order.
  PrivateScratchDirectory scratch_ = PrivateScratchDirectory::create("korvello-paths");
  std::string root_ = AppPaths::applicationSupportDirectory(FileURL::directory(scratch_.path() + "/home")).fileSystemPath();
  std::string records_ = AppPaths::recordsDirectory(root_);

  void SetUp() override { AppPaths::createDirectories(*DurableFileSystem::production(), root_); }

  // Without O_TRUNC an existing file keeps its bytes; a new one is left empty.
  static void touch(const std::string& path) { UniqueFd fd = openFile(path, O_WRONLY | O_CREAT, 0600); }
  // Reads the entry itself and not a link's target, and masks off the file type so that the result
  // compares directly with 0700. The path must exist, because the status is dereferenced
  // unchecked.
  static mode_t mode(const std::string& path) { return lstatPath(path)->st_mode & 07777; }
};

TEST_F(AppPathsTest, DataRootAndTopDirectoriesArePrivate) {
  EXPECT_EQ(root_, scratch_.path() + "/home/.local/share/Korvello");
  EXPECT_EQ(mode(root_), 0700u);
  EXPECT_EQ(mode(AppPaths::modelsDirectory(FileURL::directory(root_)).fileSystemPath()), 0700u);
  EXPECT_EQ(mode(records_), 0700u);
  // The real root has the same shape.
  std::string real = AppPaths::applicationSupportDirectory().fileSystemPath();
  // The real location depends on the machine and user running the test, so just its two ends are
  // checked.
  EXPECT_TRUE(real.starts_with('/') && real.ends_with("/Korvello")) << real;
}

// The application's root follows the process's environment by the rule the
// meeting-library server and the settings share.
TEST_F(AppPathsTest, DataRootFollowsTheEnvironment) {
  // An empty `value` means the variable was not set, which differs from a variable set to an empty
  // string; putting back the wrong one would change the environment.
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
    const char* value = std::getenv(name);
    // The text is copied because a later setenv or unsetenv may invalidate the pointer getenv
    // returned.
    saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
  }
  // No value removes the variable, which is how the "no data home" case differs from the "empty
  // data home" case.
  auto set = [](const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  };
  // Differs from the home behind `root_`, so a result that ignored HOME could not match by chance.
  const std::string home = scratch_.path() + "/other";
  struct Case {
    const char* name;
    std::optional<std::string> dataHome;
    std::string expected;
  };
  // Only an absolute XDG_DATA_HOME counts. With "data", an empty string or no variable at all, the
  // root falls back to HOME plus "/.local/share/Korvello".
  const Case cases[] = {
      {"data home", scratch_.path() + "/data", scratch_.path() + "/data/Korvello"},
      {"relative data home", "data", home + "/.local/share/Korvello"},
      {"empty data home", "", home + "/.local/share/Korvello"},
      {"no data home", std::nullopt, home + "/.local/share/Korvello"},
  };
  for (const Case& c : cases) {
    set("HOME", home);
    set("XDG_DATA_HOME", c.dataHome);
    // A non-fatal check, so that a failing case still reaches the loop below that restores the
    // environment.
    EXPECT_EQ(AppPaths::applicationSupportDirectory(), FileURL::directory(c.expected)) << c.name;
  }
  // The environment belongs to the whole process, so later tests in the same run would otherwise
  // see this test's values.
  for (const Saved& s : saved) set(s.name, s.value);
}

TEST_F(AppPathsTest, OwnedDirectoryPlacement) {
  createDirectories(scratch_.path() + "/elsewhere/real", 0700);
  // The link leads to a real, private directory, so a check that followed links would accept it.
  ASSERT_EQ(::symlink((scratch_.path() + "/elsewhere/real").c_str(), (records_ + "/.recording-staging").c_str()), 0);
  touch(joinPath(records_, reserved_names::segmentedCaptureStaging));
  createDirectories(records_ + "/Work", 0700);
  // Here the root itself is the link, while the directory asked for below it would be an ordinary
  // one.
  ASSERT_EQ(::symlink(records_.c_str(), (scratch_.path() + "/records-link").c_str()), 0);
  std::string linkedRoot = scratch_.path() + "/records-link";

  struct Case {
    const char* name;
    std::string directory;
    std::string root;
    // With `create` false a missing directory is an answer, not an error, even when its parent is
    // wrong or missing too.
    bool create;
    int expected;  // 1 true, 0 false, -1 invalidPlacement
  };
  // The order of the last two rows matters: "created" makes the directory that "existing real
  // directory" then finds with `create` false. That last row also shows that trailing slashes on
  // both paths do not upset the comparison of parent and root.
  const Case cases[] = {
      {"symbolic link to a real directory", records_ + "/.recording-staging", records_, true, -1},
      {"a file in its place", joinPath(records_, reserved_names::segmentedCaptureStaging), records_, true, -1},
      {"root reached through a symbolic link", linkedRoot + "/.post-recording-input-staging", linkedRoot, true, -1},
      {"parent is not the root", records_ + "/Work/.record-directory-operations", records_, true, -1},
      {"missing root", scratch_.path() + "/nowhere/.x", scratch_.path() + "/nowhere", true, -1},
      {"missing, not created, wrong parent", records_ + "/Work/.segments", records_, false, 0},
      {"missing, not created, missing parent", scratch_.path() + "/nowhere/.x", records_, false, 0},
      {"created", records_ + "/.record-directory-operations", records_, true, 1},
      {"existing real directory", records_ + "/.record-directory-operations/", records_ + "/", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A negative value stands for the exception; the other two values are compared with the
    // returned bool.
    if (c.expected < 0) {
      EXPECT_THROW(AppPaths::prepareOwnedDirectory(c.directory, c.root, c.create),
                   AppPaths::OwnedServiceDirectoryError);
    } else {
      EXPECT_EQ(AppPaths::prepareOwnedDirectory(c.directory, c.root, c.create), c.expected == 1);
    }
  }
  // A refusal must come before anything is made: these two rows asked for creation and must have
  // left nothing behind, not even through the linked root.
  EXPECT_FALSE(pathExists(records_ + "/Work/.record-directory-operations"));
  EXPECT_FALSE(pathExists(linkedRoot + "/.post-recording-input-staging"));
  EXPECT_EQ(mode(records_ + "/.record-directory-operations"), 0700u);

  // Failures of lstat other than "missing" carry their errno.
  touch(records_ + "/plain");
  try {
    // The parent is a regular file, so lstat fails with ENOTDIR. Taking that for a missing
    // directory would hide the real obstacle, hence an error with its errno and not a plain false.
    AppPaths::prepareOwnedDirectory(records_ + "/plain/.x", records_, true);
    // Reached when nothing was thrown; without it the test would pass silently in that case.
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(e.errnoValue(), ENOTDIR);
  }
}

TEST_F(AppPathsTest, LaunchCleanupRemovesOnlyStaleRegularFiles) {
  // Every record here points at a published copy of its recording.
  const AppPaths::PublishedCopyCheck published = [](const std::string&, const std::string&) { return true; };
  std::string staging = records_ + "/.recording-staging";
  ASSERT_TRUE(AppPaths::prepareOwnedDirectory(staging, records_, true));
  // `upper` is the same identifier as `a` in capitals, so letter case is the sole reason its names
  // are kept.
  std::string a = kA, b = kB, upper = "0E4F5A6B-1C2D-4E3F-8A9B-0C1D2E3F4A5B";
  // The four forms swept from the staging folder: a recording, a preparation link, a segment with
  // a four-digit number and a progressive spool.
  const std::vector<std::string> removed{a + "-" + b + ".m4a", a + "-preparation-" + b + ".m4a",
                                         a + "-" + b + "-segment-0007.mp4", "progressive-asr-" + a + "-" + b + ".pcm"};
  // Each name misses a swept form by one detail: capitals, a two-digit segment number, a single
  // identifier, an unrelated name, or an extra ending after ".m4a". A looser match would delete
  // files the application did not stage.
  const std::vector<std::string> kept{upper + "-" + b + ".m4a", "progressive-asr-" + upper + "-" + b + ".pcm",
                                      a + "-" + b + "-segment-07.mp4", a + ".m4a", "notes.md",
                                      a + "-" + b + ".m4a.tmp"};
  for (const auto& n : removed) touch(staging + "/" + n);
  for (const auto& n : kept) touch(staging + "/" + n);
  // A directory and a symbolic link with matching names stay.
  std::string matchingDirectory = "progressive-asr-" + b + "-" + a + ".pcm";
  // Its name fits the spool form exactly, so its type alone saves it.
  createDirectories(staging + "/" + matchingDirectory, 0700);
  std::string matchingLink = b + "-" + a + ".m4a";
  ASSERT_EQ(::symlink("/etc/hostname", (staging + "/" + matchingLink).c_str()), 0);

  // No ".post-recording-input-staging" at all: no error.
  AppPaths::cleanupStagingLeftovers(*DurableFileSystem::production(), staging, records_ + "/.post-recording-input-staging", records_, published);
  for (const auto& n : removed) EXPECT_FALSE(pathExists(staging + "/" + n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(pathExists(staging + "/" + n)) << n;
  EXPECT_TRUE(pathExists(staging + "/" + matchingDirectory));
  EXPECT_TRUE(pathExists(staging + "/" + matchingLink));

  std::string input = records_ + "/.post-recording-input-staging";
  // The same arguments now find an input folder, whereas the first run had to cope with none.
  ASSERT_TRUE(AppPaths::prepareOwnedDirectory(input, records_, true));
  touch(input + "/" + a + "-" + b + ".m4a");
  touch(input + "/progressive-asr-" + a + "-" + b + ".pcm");
  AppPaths::cleanupStagingLeftovers(*DurableFileSystem::production(), staging, input, records_, published);
  EXPECT_FALSE(pathExists(input + "/" + a + "-" + b + ".m4a"));
  // The two folders have different rules: a spool name is swept from the recording staging folder
  // but means nothing in the input folder, so it stays there.
  EXPECT_TRUE(pathExists(input + "/progressive-asr-" + a + "-" + b + ".pcm"));
}

// A staged recording is deleted only when the callback confirms a published copy; otherwise it is
// moved into ".recovery" with its bytes and name unchanged, and a notice is logged.
TEST_F(AppPathsTest, LaunchCleanupKeepsTheOnlyCopyOfARecordingInTheRecoveryFolder) {
  std::string staging = records_ + "/.recording-staging";
  ASSERT_TRUE(AppPaths::prepareOwnedDirectory(staging, records_, true));
  const std::string a = kA, b = kB;
  auto write = [](const std::string& path, const std::string& bytes) {
    UniqueFd fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    writeAll(fd.get(), bytes, path);
  };
  // Record A has no published copy of its recording; record B has one.
  const std::vector<std::string> onlyCopies{a + "-" + b + ".m4a", a + "-preparation-" + b + ".m4a",
                                            a + "-" + b + "-segment-0003.mp4"};
  // The last name carries record A, which has no published copy, yet it goes: a spool is removed
  // whatever the callback would say.
  const std::vector<std::string> published{b + "-" + a + ".m4a", b + "-" + a + "-segment-0001.mp4",
                                           "progressive-asr-" + a + "-" + b + ".pcm"};
  // Each file holds its own name as text, so a move that mixed up two files would show.
  for (const auto& n : onlyCopies) write(staging + "/" + n, "audio of " + n);
  for (const auto& n : published) write(staging + "/" + n, "x");
  // Keeps every question the clean-up asks, so that the number of questions can be checked as well
  // as the outcome.
  std::vector<std::string> asked;
  // Must exist before the clean-up runs, since the notices are looked up in it afterwards.
  testing::CapturingLogSink log;
  AppPaths::cleanupStagingLeftovers(*DurableFileSystem::production(), staging, records_ + "/.post-recording-input-staging", records_,
                                    [&](const std::string& recordID, const std::string& stagedFile) {
                                      asked.push_back(recordID + " " + lastPathComponent(stagedFile));
                                      return recordID == b;
                                    });
  const std::string recovery = staging + "/.recovery";
  // The folder did not exist before; the clean-up made it, and made it private because it holds
  // meeting audio.
  EXPECT_EQ(mode(recovery), 0700u);
  for (const auto& n : onlyCopies) {
    EXPECT_FALSE(pathExists(staging + "/" + n)) << n;
    EXPECT_EQ(readFileContents(recovery + "/" + n), "audio of " + n);
    EXPECT_TRUE(log.contains(n, LogLevel::notice)) << n;
  }
  for (const auto& n : published) EXPECT_FALSE(pathExists(staging + "/" + n)) << n;
  // Three unpublished files and two published ones make five questions; the sixth file is the
  // spool, about which nothing is asked.
  EXPECT_EQ(asked.size(), 5u) << "the spool is never a recording";

  // A name taken in the recovery folder is never replaced; the file stays put.
  write(staging + "/" + onlyCopies[0], "second run");
  // Without a callback no recording counts as published, so the file is due to be moved, not
  // deleted. The move finds its name taken by the first run's file.
  AppPaths::cleanupStagingLeftovers(*DurableFileSystem::production(), staging, records_ + "/.post-recording-input-staging", records_, nullptr);
  // Both versions must survive, since either could be the sole copy of some audio.
  EXPECT_EQ(readFileContents(staging + "/" + onlyCopies[0]), "second run");
  EXPECT_EQ(readFileContents(recovery + "/" + onlyCopies[0]), "audio of " + onlyCopies[0]);
}

// A writer cut off in mid-recording leaves a hidden temporary in ".recovery". The clean-up renames
// it to the final name contained in its own, provided it is a regular file with bytes in it and
// that name is free.
TEST_F(AppPathsTest, LaunchCleanupAdoptsTheWriterTemporaryOfAnInterruptedRecording) {
  std::string staging = records_ + "/.recording-staging";
  ASSERT_TRUE(AppPaths::prepareOwnedDirectory(staging, records_, true));
  const std::string recovery = staging + "/.recovery";
  // The recovery folder's owner is the staging folder, not the records directory, so staging has
  // to be prepared first.
  ASSERT_TRUE(AppPaths::prepareOwnedDirectory(recovery, staging, true));
  const std::string a = kA, b = kB, writerID = "1C2D3E4F-5A6B-4C7D-8E9F-0A1B2C3D4E5F";
  auto write = [](const std::string& path, const std::string& bytes) {
    UniqueFd fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    writeAll(fd.get(), bytes, path);
  };
  // The final name sits between the leading dot and the writer's marker:
  // ".A-B.m4a.audioConverterStreamingAAC-W.m4a" is adopted as "A-B.m4a". Here the writer's
  // identifier is in capitals, and the name is still recognized.
  auto temporary = [&](const std::string& record, const std::string& attempt) {
    return "." + record + "-" + attempt + ".m4a.audioConverterStreamingAAC-" + writerID + ".m4a";
  };
  // Adopted: a cut recording of record A.
  write(recovery + "/" + temporary(a, b), "fragments of A");
  // Kept as they are: a temporary whose final name exists, an empty one
  // (nothing was written), a link and a name of another form.
  write(recovery + "/" + temporary(b, a), "fragments of B");
  // Takes the final name of the temporary above, so adopting that one would overwrite finished
  // audio.
  write(recovery + "/" + b + "-" + a + ".m4a", "finished B");
  const std::string empty = temporary(b, b);
  write(recovery + "/" + empty, "");
  // The pair A-A is used nowhere else in this test, so a final name "A-A.m4a" could come only from
  // this link.
  const std::string link = temporary(a, a);
  ASSERT_EQ(::symlink("/etc/hostname", (recovery + "/" + link).c_str()), 0);
  // Same frame and identifiers but another marker, which shows that the marker is compared and not
  // merely skipped over.
  const std::string other = "." + a + "-" + b + ".m4a.sck-partial-" + writerID + ".m4a";
  write(recovery + "/" + other, "other");

  testing::CapturingLogSink log;
  AppPaths::cleanupStagingLeftovers(*DurableFileSystem::production(), staging, records_ + "/.post-recording-input-staging", records_, nullptr);
  // Checked together with the next line: the old name is gone and the bytes are under the new one,
  // so this was a move and not a copy.
  EXPECT_FALSE(pathExists(recovery + "/" + temporary(a, b)));
  EXPECT_EQ(readFileContents(recovery + "/" + a + "-" + b + ".m4a"), "fragments of A");
  EXPECT_TRUE(log.contains(a + "-" + b + ".m4a", LogLevel::notice));
  EXPECT_EQ(readFileContents(recovery + "/" + temporary(b, a)), "fragments of B");
  EXPECT_EQ(readFileContents(recovery + "/" + b + "-" + a + ".m4a"), "finished B");
  EXPECT_TRUE(pathExists(recovery + "/" + empty));
  // An empty temporary must not appear as a recording either, because a file without audio under a
  // final name would look like a finished one.
  EXPECT_FALSE(pathExists(recovery + "/" + b + "-" + b + ".m4a"));
  struct stat linkStatus {};
  // lstat looks at the link itself, so the next check can tell an untouched link from a file put
  // in its place.
  EXPECT_EQ(::lstat((recovery + "/" + link).c_str(), &linkStatus), 0);
  EXPECT_TRUE(S_ISLNK(linkStatus.st_mode));
  EXPECT_FALSE(pathExists(recovery + "/" + a + "-" + a + ".m4a"));
  EXPECT_EQ(readFileContents(recovery + "/" + other), "other");
}

TEST_F(AppPathsTest, PrepareDataRootMakesAnExistingRootPrivate) {
  // Loosens a root that already exists; preparing it must tighten the mode and not merely create
  // what is missing.
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  AppPaths::prepareDataRoot(root_);
  EXPECT_EQ(mode(root_), 0700u);
  // Neither "fresh" nor the directory below it exists yet, so missing parents have to be made as
  // well.
  const std::string fresh = scratch_.path() + "/fresh/Korvello";
  AppPaths::prepareDataRoot(fresh);
  EXPECT_EQ(mode(fresh), 0700u);
}

TEST_F(AppPathsTest, CleanupRefusesAMisplacedStagingDirectory) {
  createDirectories(scratch_.path() + "/other", 0700);
  // The name fits a staged recording, so following the link would move or delete a file in a
  // foreign directory.
  touch(scratch_.path() + "/other/" + std::string(kA) + "-" + kB + ".m4a");
  ASSERT_EQ(::symlink((scratch_.path() + "/other").c_str(), (records_ + "/.recording-staging").c_str()), 0);
  EXPECT_THROW(AppPaths::cleanupStagingLeftovers(*DurableFileSystem::production(), records_ + "/.recording-staging",
                                                 records_ + "/.post-recording-input-staging", records_, nullptr),
               AppPaths::OwnedServiceDirectoryError);
  // The exception alone is not enough: the refusal must come before any file behind the link is
  // touched.
  EXPECT_TRUE(pathExists(scratch_.path() + "/other/" + std::string(kA) + "-" + kB + ".m4a"));
}

TEST_F(AppPathsTest, CleanupRefusesStagingOutsideTheRecordsDirectoryItKnows) {
  // Another directory with a staging folder of its own, where the records
  // directory should be: its files are not ours to delete.
  const std::string other = scratch_.path() + "/other-records";
  const std::string staging = other + "/.recording-staging";
  createDirectories(staging, 0700);
  const std::string file = staging + "/" + std::string(kA) + "-" + kB + ".m4a";
  touch(file);
  // Staging and input folder agree with each other, both lying below `other`; only the records
  // directory passed as the third path shows that they are in the wrong place.
  EXPECT_THROW(AppPaths::cleanupStagingLeftovers(*DurableFileSystem::production(), staging, other + "/.post-recording-input-staging", records_, nullptr),
               AppPaths::OwnedServiceDirectoryError);
  EXPECT_TRUE(pathExists(file));

  // The records directory replaced by a link to that directory is refused too.
  const std::string moved = scratch_.path() + "/records-moved";
  // The real directory is moved aside so that its path can become a link. After that every path
  // has the right text, and only looking at the records directory itself reveals the replacement.
  ASSERT_EQ(::rename(records_.c_str(), moved.c_str()), 0);
  ASSERT_EQ(::symlink(other.c_str(), records_.c_str()), 0);
  EXPECT_THROW(AppPaths::cleanupStagingLeftovers(*DurableFileSystem::production(), records_ + "/.recording-staging",
                                                 records_ + "/.post-recording-input-staging", records_, nullptr),
               AppPaths::OwnedServiceDirectoryError);
  EXPECT_TRUE(pathExists(file));
}

TEST(AppPathsNames, ReservedNamesCompareCaseInsensitively) {
  EXPECT_TRUE(AppPaths::isReservedRecordsDirectoryName(".Recording-Staging"));
  EXPECT_TRUE(AppPaths::isReservedRecordsDirectoryName(".SCREEN-CAPTURE-KIT-SEGMENTS"));
  // Ignoring case does not loosen the rest: a longer name that merely begins with a reserved one
  // stays free for use.
  EXPECT_FALSE(AppPaths::isReservedRecordsDirectoryName(".recording-staging-2"));
  // Pins the size of the list, so adding or dropping a reserved name must also be a deliberate
  // change here.
  EXPECT_EQ(AppPaths::reservedRecordsDirectoryNames().size(), 5u);
}

// Staged links of one record are listed with their identity; the launch
// clean-up removes those whose audio another name still holds and keeps a
// link that became the only copy.
TEST_F(AppPathsTest, StagedPreparationLinksAreListedByRecordAndSweptOnlyWhileAnotherNameHoldsTheAudio) {
  std::string staging = records_ + "/.recording-staging";
  // A missing staging directory means no links, not an error, so callers may ask before anything
  // was staged.
  EXPECT_TRUE(AppPaths::stagedPreparationLinks(*DurableFileSystem::production(), staging, records_, kA).empty()) << "no staging directory yet";
  ASSERT_TRUE(AppPaths::prepareOwnedDirectory(staging, records_, true));
  const std::string a = kA, b = kB;
  const std::string published = records_ + "/meeting.m4a";
  UniqueFd fd = openFile(published, O_WRONLY | O_CREAT, 0600);
  writeAll(fd.get(), "published audio", published);
  // `pinned` becomes a second name of the published file and `orphan` a file with a single name.
  // The number of names is what the clean-up will judge them by.
  const std::string pinned = staging + "/" + AppPaths::preparationStagedLinkName(a, b);
  const std::string orphan = staging + "/" + AppPaths::preparationStagedLinkName(a, a);
  EXPECT_EQ(lastPathComponent(pinned), a + "-preparation-" + b + ".m4a");
  ASSERT_EQ(::link(published.c_str(), pinned.c_str()), 0);
  touch(orphan);  // its published file is gone: the only copy
  touch(staging + "/" + AppPaths::preparationStagedLinkName(b, a));      // another record's
  // Record A's identifier is right, but the second one is in capitals, so the name does not count.
  touch(staging + "/" + a + "-preparation-" + "9A8B7C6D-5E4F-4A3B-9C2D-1E0F9A8B7C6D.m4a");  // not ours
  // The name is well formed and belongs to record A; being a symbolic link is what excludes it.
  ASSERT_EQ(::symlink(published.c_str(), (staging + "/" + AppPaths::preparationStagedLinkName(a, "00000000-0000-4000-8000-000000000000")).c_str()), 0);

  auto links = AppPaths::stagedPreparationLinks(*DurableFileSystem::production(), staging, records_, a);
  // Five entries lie in the folder; another record's file, the name in capitals and the symbolic
  // link drop out, which leaves `pinned` and `orphan`.
  ASSERT_EQ(links.size(), 2u);
  struct stat st = *lstatPath(published);
  // Looked up by path, so this test does not depend on the order of the list.
  auto pinnedEntry = std::find_if(links.begin(), links.end(), [&](const auto& l) { return l.path == pinned; });
  ASSERT_NE(pinnedEntry, links.end());
  // Device and inode number together identify a file, so equal values prove that the staged link
  // and the published recording are the same file.
  EXPECT_EQ(pinnedEntry->deviceID, static_cast<std::uint64_t>(st.st_dev));
  EXPECT_EQ(pinnedEntry->fileID, static_cast<std::uint64_t>(st.st_ino));
  // The published name and the staged one. A count of 1 would mean that the staged name is all
  // that is left.
  EXPECT_EQ(pinnedEntry->linkCount, 2u);

  // No callback is given, so `pinned` can go only because of its link count, not because someone
  // vouched for a published copy.
  AppPaths::cleanupStagingLeftovers(*DurableFileSystem::production(), staging, records_ + "/.post-recording-input-staging", records_, nullptr);
  EXPECT_FALSE(pathExists(pinned));
  EXPECT_FALSE(pathExists(staging + "/.recovery/" + lastPathComponent(pinned))) << "removed, not kept alive";
  EXPECT_EQ(readFileContents(published), "published audio");
  EXPECT_TRUE(pathExists(staging + "/.recovery/" + lastPathComponent(orphan)));
  // One link was removed and the other moved out of the folder, so none remains to be listed for
  // this record.
  EXPECT_TRUE(AppPaths::stagedPreparationLinks(*DurableFileSystem::production(), staging, records_, a).empty());

  // A staging directory that is a symbolic link is refused, not listed.
  std::string elsewhere = scratch_.path() + "/elsewhere";
  createDirectories(elsewhere, 0700);
  std::string linked = records_ + "/.linked-staging";
  ASSERT_EQ(::symlink(elsewhere.c_str(), linked.c_str()), 0);
  EXPECT_THROW(AppPaths::stagedPreparationLinks(*DurableFileSystem::production(), linked, records_, a), Error);
}

// The clean-up's rules over the in-memory file system, where no file exists
// on the disk: what stays, what moves into ".recovery" (durably: it may be a
// meeting's only copy) and what goes.
TEST(AppPathsCleanupInMemory, KeepsMovesAndRemovesByTheRules) {
  testing::MemoryDurableFileSystem files;
  const std::string records = "/data/Korvello/records";
  const std::string staging = records + "/.recording-staging";
  const std::string input = records + "/.post-recording-input-staging";
  const std::string recovery = staging + "/.recovery";
  const std::string published = records + "/Meeting/meeting.m4a";
  const std::string a = kA, b = kB;
  // ".recovery" is left out on purpose: the clean-up has to create it, and its mode is checked
  // further down.
  for (const std::string& directory : {records + "/Meeting", staging, input}) {
    files.createDirectories(FileURL::directory(directory));
  }
  files.writeFile(FileURL::file(published), "published audio");

  // `secondName` is a hard link to the published file, so its link count is 2, while `file` makes
  // a separate file with a count of 1.
  enum class Kind { file, secondName, directory, symbolicLink };
  enum class Outcome { kept, recovered, removed };
  struct Row {
    const char* why;
    std::string path;
    Kind kind;
    Outcome outcome;
  };
  // Record A has no published copy of its recording, record B has one.
  const Row rows[] = {
      {"a recording with no published copy", staging + "/" + a + "-" + b + ".m4a", Kind::file, Outcome::recovered},
      {"a segment with no published copy", staging + "/" + a + "-" + b + "-segment-0003.mp4", Kind::file,
       Outcome::recovered},
      {"a recording with a published copy", staging + "/" + b + "-" + a + ".m4a", Kind::file, Outcome::removed},
      {"the spool, never a recording", staging + "/progressive-asr-" + a + "-" + b + ".pcm", Kind::file,
       Outcome::removed},
      {"a staged link another name holds", staging + "/" + AppPaths::preparationStagedLinkName(a, b),
       Kind::secondName, Outcome::removed},
      {"a staged link that is the only copy", staging + "/" + AppPaths::preparationStagedLinkName(a, a), Kind::file,
       Outcome::recovered},
      {"a directory of a matching name", staging + "/progressive-asr-" + b + "-" + a + ".pcm", Kind::directory,
       Outcome::kept},
      {"a link of a matching name", staging + "/" + a + "-" + a + ".m4a", Kind::symbolicLink, Outcome::kept},
      {"an upper-case name", staging + "/0E4F5A6B-1C2D-4E3F-8A9B-0C1D2E3F4A5B-" + b + ".m4a", Kind::file,
       Outcome::kept},
      {"another name", staging + "/notes.md", Kind::file, Outcome::kept},
      {"a stale input", input + "/" + a + "-" + b + ".m4a", Kind::file, Outcome::removed},
      {"a link in the input folder", input + "/" + b + "-" + a + ".m4a", Kind::symbolicLink, Outcome::kept},
      {"a spool in the input folder", input + "/progressive-asr-" + a + "-" + b + ".pcm", Kind::file, Outcome::kept},
  };
  for (const Row& row : rows) {
    const FileURL url = FileURL::file(row.path);
    switch (row.kind) {
      // The bytes name the source path, so a recovered file can be traced to its own row even
      // where two rows end in the same file name.
      case Kind::file: files.writeFile(url, "bytes of " + row.path); break;
      case Kind::secondName: files.createHardLink(FileURL::file(published), url); break;
      case Kind::directory: files.createDirectories(FileURL::directory(row.path)); break;
      case Kind::symbolicLink: files.createSymbolicLink(url, published); break;
    }
  }
  // What was there before the launch survives a power cut.
  for (const std::string& directory : {std::string("/"), std::string("/data"), std::string("/data/Korvello"), records,
                                       records + "/Meeting", staging, input}) {
    // Synchronizing a directory keeps its entries, and synchronizing a file keeps its bytes; both
    // are needed. Anything lost in the later crash is then the clean-up's doing and not left over
    // from this setup.
    files.synchronizeDirectory(FileURL::directory(directory));
    for (const std::string& name : files.directoryEntries(FileURL::directory(directory))) {
      const FileURL entry = FileURL::file(directory + "/" + name);
      // Other entries have no bytes of their own to keep; the directory entry is enough for them.
      if (files.status(entry)->type == FileStatus::Type::regular) files.synchronizeFile(entry);
    }
  }

  const std::vector<AppPaths::StagedPreparationLink> links = AppPaths::stagedPreparationLinks(files, staging, records, a);
  // Taken before the clean-up, while the published file still has two names.
  const FileStatus publishedStatus = *files.status(FileURL::file(published));
  // Whole lists are compared, so order counts: row 5 ends in the identifier starting "0e4f" and
  // comes before row 4 with "9a8b". The indexes depend on the table, so a row inserted above them
  // shifts both.
  EXPECT_EQ(links, (std::vector<AppPaths::StagedPreparationLink>{
                       {rows[5].path, publishedStatus.deviceID, files.status(FileURL::file(rows[5].path))->fileID, 1},
                       {rows[4].path, publishedStatus.deviceID, publishedStatus.fileID, 2}}));

  AppPaths::cleanupStagingLeftovers(files, staging, input, records,
                                    [&](const std::string& recordID, const std::string&) { return recordID == b; });
  // Removals may come back after a power cut, to be swept again; a move
  // into ".recovery" may not.
  for (const bool afterPowerCut : {false, true}) {
    if (afterPowerCut) {
      // Drops whatever was not synchronized; the restart makes the file system usable again for
      // the second round of checks.
      files.crash();
      files.restart();
    }
    for (const Row& row : rows) {
      SCOPED_TRACE(row.why);
      const FileURL url = FileURL::file(row.path);
      const FileURL recoveredAs = FileURL::file(recovery + "/" + lastPathComponent(row.path));
      // Checked in both rounds: the file must be in the recovery folder and gone from staging even
      // after the power cut, so neither a loss nor a duplicate passes.
      if (row.outcome == Outcome::recovered) {
        EXPECT_FALSE(files.status(url));
        EXPECT_EQ(files.contents(recoveredAs), "bytes of " + row.path);
        continue;
      }
      // Removals need not be durable, so after the crash the remaining rows may legitimately be in
      // either state.
      if (afterPowerCut) continue;
      EXPECT_EQ(files.status(url).has_value(), row.outcome == Outcome::kept);
      // Input rows are left out because only the last path component is compared: the stale input
      // "A-B.m4a" has the same name as the first row's recording, which really is in ".recovery".
      if (row.path.starts_with(staging + "/")) {
        EXPECT_FALSE(files.status(recoveredAs)) << "never kept alive";
      }
    }
    if (!afterPowerCut) {
      // The staged second name is gone, which leaves the published one. This holds before the
      // crash only, since that removal may come back.
      EXPECT_EQ(files.status(FileURL::file(published))->linkCount, 1u);
      EXPECT_TRUE(AppPaths::stagedPreparationLinks(files, staging, records, a).empty());
    }
  }
  EXPECT_EQ(files.contents(FileURL::file(published)), "published audio");
  // The fallback status keeps a missing folder from being dereferenced.
  EXPECT_EQ(files.status(FileURL::directory(recovery)).value_or(FileStatus{}).permissions, 0700u);

  // A staging folder that is a link, or that lies outside the records
  // directory, is refused before anything in it is touched.
  const std::string elsewhere = "/data/elsewhere/.recording-staging";
  files.createDirectories(FileURL::directory(elsewhere));
  const std::string bystander = elsewhere + "/" + a + "-" + b + ".m4a";
  files.writeFile(FileURL::file(bystander), "not ours");
  // Frees the path, so that a link can stand exactly where the real staging folder was.
  files.removeItem(FileURL::directory(staging));
  files.createSymbolicLink(FileURL::file(staging), elsewhere);
  // The first path has the right place but is a link; the second is a real directory in the wrong
  // place. Either fault alone must be enough for a refusal, in the clean-up and in the listing
  // alike.
  for (const std::string& refused : {staging, elsewhere}) {
    SCOPED_TRACE(refused);
    EXPECT_THROW(AppPaths::cleanupStagingLeftovers(files, refused, input, records, nullptr),
                 AppPaths::OwnedServiceDirectoryError);
    EXPECT_THROW(AppPaths::stagedPreparationLinks(files, refused, records, a), AppPaths::OwnedServiceDirectoryError);
  }
  // Both refused paths lead to this file, directly or through the link, so unchanged bytes show
  // that neither call reached it.
  EXPECT_EQ(files.contents(FileURL::file(bystander)), "not ours");
}

}  // namespace
}  // namespace korvello
