/*
 * Checks the ownership rule against a real directory tree, because symbolic links are resolved on
 * disk. A table pairs paths with the expected answer, and a last check reaches the staging folder
 * through a link.
 */
#include "transcription/audio/recording_audio_recovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/file_path.h"
#include "core/posix_file.h"

namespace korvello {
namespace {

TEST(RecordingAudioRecovery, OwnedFilesAreTheRecordsOwnNamesDirectlyInTheRecoveryFolder) {
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("korvello-recovery");
  // Resolved up front so that a link within the scratch path cannot influence the cases; the link
  // under test is made further down.
  const std::string root = resolvingSymlinksInPath(scratch.path());
  const std::string staging = joinPath(root, ".recording-staging");
  const std::string recovery = joinPath(staging, ".recovery");
  createDirectories(recovery, 0700);
  const Uuid record = *Uuid::parse("0A1B2C3D-0000-4000-8000-00000000000A");
  const std::string r = record.lowercaseString();
  const std::string u = "5f0c4c5e-8b7a-4a61-9b1e-3f9c1d2e4a10";

  struct Case {
    std::string path;
    bool withTemporary;
    bool owned;
  };
  // The two rows with the streaming temporary differ only in the flag, which alone decides the
  // answer. The refused rows after them pass true, so they are refused even with the widest set of
  // names.
  const std::vector<Case> cases{
      {joinPath(recovery, r + "-" + u + ".m4a"), false, true},
      {joinPath(recovery, record.uuidString() + "-" + u + ".M4A"), false, true},  // names compare lower-cased
      {joinPath(recovery, "progressive-asr-" + r + "-" + u + ".pcm"), false, true},
      {joinPath(recovery, "." + r + "-" + u + ".m4a.audioConverterStreamingAAC-" + u + ".m4a"), true, true},
      {joinPath(recovery, "." + r + "-" + u + ".m4a.audioConverterStreamingAAC-" + u + ".m4a"), false, false},
      {joinPath(recovery, "0a1b2c3d-0000-4000-8000-00000000000b-" + u + ".m4a"), true, false},  // another record
      {joinPath(recovery, r + "-" + u + ".pcm"), true, false},
      {joinPath(recovery, r + "-not-a-uuid.m4a"), true, false},
      {joinPath(staging, r + "-" + u + ".m4a"), true, false},             // not in ".recovery"
      {joinPath(recovery, "sub/" + r + "-" + u + ".m4a"), true, false},   // not directly in it
      {recovery + "/./" + r + "-" + u + ".m4a", true, false},             // not standardized
  };
  for (const Case& c : cases) {
    // The path is added to the message because it identifies the failing row.
    EXPECT_EQ(RecordingAudioRecovery::isOwnedFile(c.path, record, staging, c.withTemporary), c.owned) << c.path;
  }
  // The staging folder reached through a symbolic link is the same folder.
  const std::string link = joinPath(root, "staging-link");
  // Stops the test if the link cannot be made, as the next check would mean nothing without it.
  ASSERT_EQ(::symlink(staging.c_str(), link.c_str()), 0);
  // The file path uses the real folder and the staging argument the link, so they match only once
  // resolved.
  EXPECT_TRUE(RecordingAudioRecovery::isOwnedFile(joinPath(recovery, r + "-" + u + ".m4a"), record, link, false));
}

}  // namespace
}  // namespace korvello
