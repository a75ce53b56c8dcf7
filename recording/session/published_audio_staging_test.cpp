/*
 * Checks how a published audio file gets a second name in the staging directory and how that name
 * goes away again. The fixture writes one published file; the tests stage it, or something that
 * must be refused, and then look at the disk as well as at the result. The input that comes back
 * carries a url, a root and the file's identity, and removeStagedCopy relies on those, so the
 * removal test can alter them before calling it.
 */
#include "recording/session/internal/published_audio_staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "audio/runtime/recording_session_error.h"
#include "core/durable_file_system.h"
#include "core/posix_file.h"
#include "domain/paths/app_paths.h"

namespace korvello {
namespace {

const Uuid kRecord = *Uuid::parse("0E4F5A6B-1C2D-4E3F-8A9B-0C1D2E3F4A5B");
const Uuid kFirst = *Uuid::parse("9A8B7C6D-5E4F-4A3B-9C2D-1E0F9A8B7C6D");
const Uuid kSecond = *Uuid::parse("1C2D3E4F-5A6B-4C7D-8E9F-0A1B2C3D4E5F");

class PublishedAudioStagingTest : public ::testing::Test {
protected:
  // Members are initialised in the order they are declared, and each path below is built from an
  // earlier one, so reordering them would read a member before it exists.
  PrivateScratchDirectory scratch_ = PrivateScratchDirectory::create("korvello-staging");
  std::string records_ = scratch_.path() + "/records";
  std::string staging_ = records_ + "/.recording-staging";
  FileURL stagingURL_ = FileURL::directory(staging_);
  std::string published_ = records_ + "/meeting.m4a";

  // The staging directory is not made here: the first staging has to create it, and the symbolic
  // link test needs its name free.
  void SetUp() override {
    createDirectories(records_, 0700);
    write(published_, "published audio");
  }

  static void write(const std::string& path, const std::string& bytes) {
    UniqueFd fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    writeAll(fd.get(), bytes, path);
  }

  // Text of the RecordingSessionError that `f` throws, after checking its case. Without a throw
  // the result is "no failure", which matches none of the expected texts; an exception of another
  // type passes through and fails the test.
  static std::string failureText(const std::function<void()>& f) {
    try {
      f();
    } catch (const RecordingSessionError& error) {
      EXPECT_EQ(error.errorCase(), RecordingSessionError::Case::audioFinalizationFailed);
      return error.text();
    }
    return "no failure";
  }
};

TEST_F(PublishedAudioStagingTest, RefusesWhatIsNotARegularPublishedFile) {
  const std::string symbolic = records_ + "/linked.m4a";
  ASSERT_EQ(::symlink(published_.c_str(), symbolic.c_str()), 0);
  const std::string directory = records_ + "/folder.m4a";
  createDirectories(directory, 0700);
  // The link points at a good regular file and is refused all the same, so the entry itself is
  // judged and not what it leads to.
  for (const std::string& path : {symbolic, directory, records_ + "/missing.m4a"}) {
    EXPECT_EQ(failureText([&] { stagePublishedAudio(FileURL::file(path), kRecord, stagingURL_, kFirst); }),
              "Published audio is missing, symbolic, or not a regular file")
        << path;
  }
  EXPECT_TRUE(AppPaths::stagedPreparationLinks(*DurableFileSystem::production(), staging_, records_, kRecord.lowercaseString()).empty());
}

TEST_F(PublishedAudioStagingTest, TwoStagingsMakeTwoLinksAndRemovingOneKeepsTheOther) {
  StablePublishedAudioInput first = stagePublishedAudio(FileURL::file(published_), kRecord, stagingURL_, kFirst);
  StablePublishedAudioInput second = stagePublishedAudio(FileURL::file(published_), kRecord, stagingURL_, kSecond);
  struct stat st = *lstatPath(published_);
  EXPECT_EQ(lastPathComponent(first.url), kRecord.lowercaseString() + "-preparation-" + kFirst.lowercaseString() + ".m4a");
  EXPECT_EQ(first.root, staging_);
  EXPECT_EQ(first.destinationURL.fileSystemPath(), published_);
  // Same inode on the same device as the published file: the staged name is a hard link to it, not
  // a copy of its bytes.
  EXPECT_EQ(first.fileID, static_cast<std::uint64_t>(st.st_ino));
  EXPECT_EQ(first.deviceID, static_cast<std::uint64_t>(st.st_dev));
  EXPECT_NE(first.url, second.url);
  EXPECT_EQ(lstatPath(staging_)->st_mode & 07777, 0700u);

  first.removeStagedCopy();
  EXPECT_FALSE(pathExists(first.url));
  EXPECT_EQ(readFileContents(second.url), "published audio");
  second.removeStagedCopy();
  EXPECT_FALSE(pathExists(second.url));
  EXPECT_EQ(readFileContents(published_), "published audio");

  // A name already taken is never replaced: the link fails with its errno.
  write(first.url, "someone else's");
  EXPECT_EQ(failureText([&] { stagePublishedAudio(FileURL::file(published_), kRecord, stagingURL_, kFirst); }),
            "Published audio staging failed (code " + std::to_string(EEXIST) + ")");
  EXPECT_EQ(readFileContents(first.url), "someone else's");
}

TEST_F(PublishedAudioStagingTest, RemovalLeavesAloneWhatIsNotTheStagedFile) {
  struct Case {
    const char* name;
    std::function<StablePublishedAudioInput(StablePublishedAudioInput)> change;
    bool stagingGone = false;
  };
  const std::vector<Case> cases{
      {"link replaced by a new file of the same name",
       [](StablePublishedAudioInput input) {
         ::unlink(input.url.c_str());
         // The new file cannot get the old inode number, since the published name still holds that
         // inode. The name matches, the identity does not.
         write(input.url, "replacement");
         return input;
       }},
      {"nothing staged (file identity 0)",
       [](StablePublishedAudioInput input) {
         input.fileID = 0;
         input.deviceID = 0;
         return input;
       }},
      {"url outside the staging root",
       [this](StablePublishedAudioInput input) {
         // The link now lies one directory below the given root instead of directly in it, and has
         // to stay.
         input.root = records_;
         return input;
       }},
      {"staging directory deleted",
       [this](StablePublishedAudioInput input) {
         removeTree(staging_);
         return input;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StablePublishedAudioInput input =
        c.change(stagePublishedAudio(FileURL::file(published_), kRecord, stagingURL_, Uuid::random()));
    // Taken after the change, so it describes the altered state. It is empty when the staging
    // directory was deleted, and the inode comparison is then skipped.
    std::optional<struct stat> before = lstatPath(input.url);
    input.removeStagedCopy();
    std::optional<struct stat> after = lstatPath(input.url);
    EXPECT_EQ(after.has_value(), !c.stagingGone);
    if (before && after) {
      EXPECT_EQ(after->st_ino, before->st_ino);
    }
    EXPECT_EQ(readFileContents(published_), "published audio");
    if (after) ::unlink(input.url.c_str());
  }
}

TEST_F(PublishedAudioStagingTest, AStagingRootThatIsASymbolicLinkIsRefused) {
  const std::string elsewhere = scratch_.path() + "/elsewhere";
  createDirectories(elsewhere, 0700);
  ASSERT_EQ(::symlink(elsewhere.c_str(), staging_.c_str()), 0);
  EXPECT_THROW(stagePublishedAudio(FileURL::file(published_), kRecord, stagingURL_, kFirst), Error);
  // Nothing may have been created through the link in the directory it points to.
  EXPECT_TRUE(directoryEntryNames(elsewhere).empty());
}

}  // namespace
}  // namespace korvello
