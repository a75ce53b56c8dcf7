/*
 * Exercises making and releasing stable inputs on real files in a private scratch directory. The
 * fixture writes a small audio file and works out the staging path expected beside it, which the
 * tests compare with what the functions create. Covered are the link's name, mode and identity,
 * the error codes for unsuitable sources, and staging directories that are symlinks or given
 * explicitly.
 */
#include "transcription/postrecording/post_recording_stable_input.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "core/file_system.h"
#include "core/scratch_files.h"
#include "domain/paths/app_paths.h"
#include "domain/transcription/local_post_recording_processor_error.h"

namespace korvello {
namespace {

class StableInputTest : public ::testing::Test {
protected:
  void SetUp() override {
    audio = joinPath(dir.path(), "meeting.m4a");
    std::ofstream(audio) << "audio bytes";
  }

  struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
  }

  // Declared before `staging`, whose initialiser reads its path; members are initialised in
  // declaration order.
  PrivateScratchDirectory dir = PrivateScratchDirectory::create("stable-input-test");
  std::string audio;
  std::string staging = joinPath(dir.path(), ".post-recording-input-staging");
  Uuid recordID = Uuid::random();
};

TEST_F(StableInputTest, LinksTheAudioPrivatelyAndReleasesOnlyThatLink) {
  // Two inputs for the same record, differing in the clock flag, show that the links get distinct
  // names and that each can be released on its own.
  StableInput first = makeStableInput(std::nullopt, FileURL::file(audio), recordID, std::nullopt, true);
  StableInput second = makeStableInput(std::nullopt, FileURL::file(audio), recordID, std::nullopt, false);
  EXPECT_EQ(first.root, staging);
  // The mask keeps the setuid, setgid and sticky bits too, so the mode must be exactly 0700.
  EXPECT_EQ(statOf(staging).st_mode & 07777, 0700u);
  EXPECT_NE(first.url, second.url);
  EXPECT_EQ(parentPath(first.url), staging);
  const std::string name = lastPathComponent(first.url);
  // `rfind` with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(name.rfind(recordID.lowercaseString() + "-", 0), 0u) << name;
  EXPECT_TRUE(name.ends_with(".m4a")) << name;
  EXPECT_EQ(first.fileID, static_cast<std::uint64_t>(statOf(audio).st_ino));
  EXPECT_TRUE(first.usesCapturedProgressiveClock);

  // The job keeps its audio when the record's file goes away.
  ASSERT_EQ(::unlink(audio.c_str()), 0);
  // The inode lives on through the links, so its bytes stay readable after the original name is
  // gone.
  std::ifstream kept(first.url);
  std::string content((std::istreambuf_iterator<char>(kept)), {});
  EXPECT_EQ(content, "audio bytes");

  releaseStableInput(first);
  EXPECT_FALSE(pathExists(first.url));
  // The link no longer exists, so `lstat` fails and the call returns early.
  releaseStableInput(first);  // silent the second time
  EXPECT_TRUE(pathExists(second.url));

  // A file that took the link's name is not the job's: it stays.
  ASSERT_EQ(::unlink(second.url.c_str()), 0);
  std::ofstream(second.url) << "someone else";
  releaseStableInput(second);
  EXPECT_TRUE(pathExists(second.url));
}

TEST_F(StableInputTest, RefusesWhatIsNotARegularFileWithAMeaningfulCode) {
  const std::string link = joinPath(dir.path(), "link.m4a");
  ASSERT_EQ(::symlink(audio.c_str(), link.c_str()), 0);
  const std::string directory = joinPath(dir.path(), "folder.m4a");
  ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
  struct Case {
    std::string path;
    int code;
  };
  // The symlink and the folder pass `lstat` but are not regular files, hence EINVAL; the missing
  // path fails in `lstat` itself, hence ENOENT.
  for (const Case& c : {Case{link, EINVAL}, Case{directory, EINVAL}, Case{joinPath(dir.path(), "gone.m4a"), ENOENT}}) {
    // With errno cleared, an EINVAL in the error must have been chosen by the code and cannot be
    // left over from an earlier call.
    errno = 0;
    try {
      makeStableInput(std::nullopt, FileURL::file(c.path), recordID, std::nullopt, false);
      // Reached only when no exception was thrown.
      ADD_FAILURE() << c.path;
    } catch (const LocalPostRecordingProcessorError& e) {
      EXPECT_EQ(e, LocalPostRecordingProcessorError::stableInputFailed(c.code)) << c.path;
    }
  }
  // The staging directory exists although every call failed, because it is prepared before the
  // source is examined; it must hold no links.
  EXPECT_TRUE(directoryEntryNames(staging).empty());
}

TEST_F(StableInputTest, StagingDirectoryMustBeARealOwnedDirectory) {
  const std::string elsewhere = joinPath(dir.path(), "elsewhere");
  // Given mode 0700 so that the symlink, not the permissions, is what gets the staging path
  // refused.
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), staging.c_str()), 0);
  EXPECT_THROW(makeStableInput(std::nullopt, FileURL::file(audio), recordID, std::nullopt, false),
               AppPaths::OwnedServiceDirectoryError);
  // Nothing was created through the symlink.
  EXPECT_TRUE(directoryEntryNames(elsewhere).empty());

  // An explicit root is used as given, and a link lying outside it is never removed.
  const std::string root = joinPath(dir.path(), "records-staging");
  StableInput input = makeStableInput(FileURL::directory(root), FileURL::file(audio), recordID, std::nullopt, false);
  EXPECT_EQ(parentPath(input.url), root);
  // The copy keeps the device and inode, and the new path is a hard link to the same file. The
  // identity check would therefore pass, leaving the location check alone to stop the removal.
  StableInput moved = input;
  moved.url = joinPath(elsewhere, "copy.m4a");
  ASSERT_EQ(::link(input.url.c_str(), moved.url.c_str()), 0);
  moved.root = root;
  releaseStableInput(moved);
  EXPECT_TRUE(pathExists(moved.url));
  releaseStableInput(input);
  EXPECT_FALSE(pathExists(input.url));
}

}  // namespace
}  // namespace korvello
