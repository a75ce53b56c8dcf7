#include "recording/session/internal/recovered_recording_audio.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/file_url.h"
#include "core/testing/memory_durable_file_system.h"
#include "core/uuid.h"

namespace korvello {
namespace {

// The recovery folder is listed and its files looked at through the given
// file system: a record's non-empty recordings there are found, largest
// first; an empty one, a spool and another record's file are not its audio.
TEST(RecoveredRecordingAudioTest, TheRecoveryFolderIsReadThroughTheGivenFileSystem) {
  testing::MemoryDurableFileSystem files;
  const FileURL staging = FileURL::directory("/data/records/.recording-staging");
  const FileURL recovery = staging.appending(".recovery", true);
  files.createDirectories(recovery);
  const Uuid kept = Uuid::random();
  const Uuid emptied = Uuid::random();
  auto recording = [&](const Uuid& record, std::string_view bytes) {
    const FileURL file =
        recovery.appending(record.lowercaseString() + "-" + Uuid::random().lowercaseString() + ".m4a", false);
    files.writeFile(file, bytes);
    return file.fileSystemPath();
  };
  const std::string small = recording(kept, "abc");
  const std::string large = recording(kept, "abcdefghij");
  recording(emptied, "");
  files.writeFile(recovery.appending("progressive-asr-" + kept.lowercaseString() + ".pcm", false), "spool");

  EXPECT_EQ(recordsWithRecoveredAudio(staging, files), std::set<Uuid>{kept});
  EXPECT_EQ(recoveredAudioFiles(kept, staging, files), (std::vector<std::string>{large, small}));
  EXPECT_TRUE(recoveredAudioFiles(emptied, staging, files).empty());

  // Without the folder there is nothing to recover, and no error.
  files.removeItem(recovery);
  EXPECT_TRUE(recordsWithRecoveredAudio(staging, files).empty());
  EXPECT_TRUE(recoveredAudioFiles(kept, staging, files).empty());
}

}  // namespace
}  // namespace korvello
