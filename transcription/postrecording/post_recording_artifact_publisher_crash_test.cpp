// A power cut at every file-system call of a transcript publication, on the
// in-memory file system that keeps only what was synchronized: once the
// application has started again, the record's transcript, speakers and
// record file are all the former ones or all the new ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/testing/memory_durable_file_system.h"
#include "records/artifacts/artifact_hidden_siblings.h"
#include "transcription/postrecording/post_recording_artifact_publisher.h"

namespace korvello {
namespace {

using korvello::testing::MemoryDurableFileSystem;

const FileURL kRecords = FileURL::directory("/home/u/Records");
const FileURL kRecord = kRecords.appending("Weekly", true);
const std::vector<std::string> kNames = {"Weekly-transcript.md", "Weekly-speakers.json", "Weekly-record.md"};

std::shared_ptr<MemoryDurableFileSystem> recordWithOldFiles() {
  auto fileSystem = std::make_shared<MemoryDurableFileSystem>();
  fileSystem->createDirectories(kRecord);
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    fileSystem->writeFile(kRecord.appending(kNames[i], false), "old " + std::to_string(i));
    fileSystem->synchronizeFile(kRecord.appending(kNames[i], false));
  }
  for (FileURL directory = kRecord; directory.fileSystemPath() != "/"; directory = directory.deletingLastPathComponent()) {
    fileSystem->synchronizeDirectory(directory);
  }
  fileSystem->synchronizeDirectory(FileURL::directory("/"));
  fileSystem->restart();
  return fileSystem;
}

std::vector<PostRecordingArtifactPublisher::PendingArtifact> newFiles() {
  std::vector<PostRecordingArtifactPublisher::PendingArtifact> artifacts;
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    artifacts.push_back({kRecord.appending(kNames[i], false), "new " + std::to_string(i)});
  }
  return artifacts;
}

// "old", "new", or what mixture there is.
std::string stateOf(MemoryDurableFileSystem& fileSystem) {
  std::string all;
  for (const std::string& name : kNames) {
    all += fileSystem.contents(kRecord.appending(name, false)).value_or("<none>") + "|";
  }
  if (all == "old 0|old 1|old 2|") return "old";
  if (all == "new 0|new 1|new 2|") return "new";
  return all;
}

void startAgain(const std::shared_ptr<MemoryDurableFileSystem>& fileSystem) {
  fileSystem->restart();
  TaskHandle<void> sweep = PostRecordingArtifactPublisher::startRemovingStaleSiblingsAtLaunch(kRecords, fileSystem);
  testing::blockingWait([&] { return sweep.value(); });
}

TEST(PostRecordingArtifactPublisherCrashTest, APowerCutAtAnyCallLeavesAllFormerOrAllNewFiles) {
  std::size_t calls = 0;
  {
    auto fileSystem = recordWithOldFiles();
    ArtifactHiddenSiblings siblings;
    PostRecordingArtifactPublisher(fileSystem, siblings).commit(newFiles());
    calls = fileSystem->callCount();
    startAgain(fileSystem);
    ASSERT_EQ(stateOf(*fileSystem), "new");
    EXPECT_EQ(fileSystem->directoryEntries(kRecord).size(), kNames.size()) << "no hidden file is left";
  }
  ASSERT_GT(calls, 20u) << "the publication's calls were counted";
  bool sawOld = false;
  bool sawNew = false;
  for (std::size_t cut = 0; cut < calls; ++cut) {
    SCOPED_TRACE("power cut after call " + std::to_string(cut));
    auto fileSystem = recordWithOldFiles();
    ArtifactHiddenSiblings siblings;
    fileSystem->crashAfterCalls(cut);
    // The cut fails the publication, or falls on a removal of a leftover
    // that nobody waits for.
    try {
      PostRecordingArtifactPublisher(fileSystem, siblings).commit(newFiles());
    } catch (...) {
    }
    ASSERT_TRUE(fileSystem->hasCrashed());
    startAgain(fileSystem);
    const std::string state = stateOf(*fileSystem);
    EXPECT_TRUE(state == "old" || state == "new") << state;
    sawOld |= state == "old";
    sawNew |= state == "new";
    // Whatever the cut left, the next publication makes the files whole.
    PostRecordingArtifactPublisher(fileSystem, siblings).commit(newFiles());
    EXPECT_EQ(stateOf(*fileSystem), "new");
  }
  EXPECT_TRUE(sawOld && sawNew) << "the cuts fell on both sides of the publication";
}

}  // namespace
}  // namespace korvello
