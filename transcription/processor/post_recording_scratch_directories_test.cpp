#include "transcription/processor/post_recording_scratch_directories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/durable_write.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "core/testing/waiting_child.h"
#include "platform/process/running_processes.h"

namespace korvello {
namespace {

using testing::WaitingChild;

class PostRecordingScratchSweepTest : public ::testing::Test {
protected:
  std::string path(const std::string& name) const { return joinPath(temporary_.path(), name); }

  // A job directory made as a job makes it, in this process.
  std::string makeOwn() const {
    std::string pattern = path(postRecordingScratchDirectoryTemplate());
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    writeDataAtomically("RIFF", joinPath(pattern, "audio.wav"));
    return pattern;
  }

  // A job directory whose process is gone, made by a child that ended
  // without removing it, as a crash leaves one.
  std::string makeAbandoned() const {
    const std::vector<std::string> before = directoryEntryNames(temporary_.path());
    {
      WaitingChild job([this] {
        std::string pattern = path(postRecordingScratchDirectoryTemplate());
        return ::mkdtemp(pattern.data()) != nullptr;
      });
    }
    for (const std::string& name : directoryEntryNames(temporary_.path())) {
      if (std::find(before.begin(), before.end(), name) == before.end()) return path(name);
    }
    ADD_FAILURE() << "the child made no directory";
    return {};
  }

  std::size_t sweep(uid_t user = ::geteuid()) const {
    return sweepAbandonedPostRecordingScratchDirectories(*DurableFileSystem::production(), temporary_.path(), user);
  }

  PrivateScratchDirectory temporary_ = PrivateScratchDirectory::create("korvello-scratch-sweep-test");
};

TEST_F(PostRecordingScratchSweepTest, RemovesOnlyTheDirectoriesOfEndedProcesses) {
  const std::string own = makeOwn();
  EXPECT_EQ(lastPathComponent(own).rfind("korvello-post-recording-" + std::to_string(::getpid()) + "-", 0), 0u);
  const std::string abandoned = makeAbandoned();
  writeDataAtomically(std::string(4096, 'a'), joinPath(abandoned, "korvello-post-recording-partial.wav"));

  // A live process other than this one keeps its directory while it runs.
  std::optional<WaitingChild> running;
  running.emplace([this] {
    std::string pattern = path(postRecordingScratchDirectoryTemplate());
    return ::mkdtemp(pattern.data()) != nullptr;
  });
  std::string other;
  for (const std::string& name : directoryEntryNames(temporary_.path())) {
    if (name.find("-" + std::to_string(running->pid()) + "-") != std::string::npos) other = path(name);
  }
  ASSERT_FALSE(other.empty());

  // This process's pid with another start time: a process that ended long
  // ago and whose pid this one took since.
  const std::string reused =
      path("korvello-post-recording-" + std::to_string(::getpid()) + "-" +
           std::to_string(*processStartTicks(::getpid()) + 1) + "-Ab0xYz");
  ASSERT_EQ(::mkdir(reused.c_str(), 0700), 0);

  EXPECT_EQ(sweep(), 2u);
  EXPECT_FALSE(pathExists(abandoned)) << "its process ended";
  EXPECT_FALSE(pathExists(reused)) << "its pid belongs to another process now";
  EXPECT_TRUE(pathExists(joinPath(own, "audio.wav"))) << "this process's own job";
  EXPECT_TRUE(pathExists(other)) << "a running process's job";

  running.reset();
  EXPECT_EQ(sweep(), 1u);
  EXPECT_FALSE(pathExists(other)) << "its process has ended";
  EXPECT_TRUE(pathExists(own));
}

TEST_F(PostRecordingScratchSweepTest, LeavesWhatIsNotAnEndedJobsPrivateDirectoryOfTheUser) {
  const std::string abandoned = makeAbandoned();
  const std::string owner = lastPathComponent(abandoned).substr(0, lastPathComponent(abandoned).size() - 6);

  // Another user's directory: a real one when this test runs as root, else
  // this user's directory as seen by a sweep for another user.
  uid_t sweeper = ::geteuid() + 1;
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(abandoned.c_str(), 65534, 65534), 0);
    sweeper = 0;
  }
  EXPECT_EQ(sweep(sweeper), 0u);
  EXPECT_TRUE(pathExists(abandoned)) << "another user's";
  if (::geteuid() != 0) removeTree(abandoned);  // this user's, for the sweeps below

  // A link named as an ended job's directory is not followed; a file is no
  // directory; a directory others may write to is not walked; names without
  // an owner (as older builds made them) or that only look alike are not
  // job directories of this build.
  const std::string target = path("target");
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  writeDataAtomically("kept", joinPath(target, "file"));
  ASSERT_EQ(::symlink(target.c_str(), path(owner + "LINK00").c_str()), 0);
  writeDataAtomically("kept", path(owner + "FILE00"));
  ASSERT_EQ(::mkdir(path(owner + "OPEN00").c_str(), 0700), 0);
  ASSERT_EQ(::chmod(path(owner + "OPEN00").c_str(), 0777), 0);
  const std::vector<std::string> unlike = {
      "korvello-post-recording-AbC123",       "korvello-post-recording-1-2-AbC12",
      "korvello-post-recording-1-2-AbC1234",  "korvello-post-recording-0-2-AbC123",
      "korvello-post-recording--1-2-AbC123",  "korvello-post-recording-1--AbC123",
      "korvello-post-recording-x-2-AbC123",   "korvello-post-recording-1-2-Ab.123",
      "korvello-post-recordings-1-2-AbC123",
  };
  for (const std::string& name : unlike) ASSERT_EQ(::mkdir(path(name).c_str(), 0700), 0) << name;

  EXPECT_EQ(sweep(), 0u);
  EXPECT_EQ(readFileContents(joinPath(target, "file")), "kept");
  for (const char* kept : {"LINK00", "FILE00", "OPEN00"}) EXPECT_TRUE(lstatPath(path(owner + kept)).has_value()) << kept;
  for (const std::string& name : unlike) EXPECT_TRUE(pathExists(path(name))) << name;

  // A temporary directory that cannot be listed sweeps nothing.
  EXPECT_EQ(sweepAbandonedPostRecordingScratchDirectories(*DurableFileSystem::production(), path("missing")), 0u);
}

}  // namespace
}  // namespace korvello
