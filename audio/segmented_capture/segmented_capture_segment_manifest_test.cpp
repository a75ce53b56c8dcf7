/*
 * Exercises the manifest functions on real files in a private scratch directory: what the reader
 * accepts, which error it gives otherwise, what the writer puts on disk and what remains after a
 * failed write. The reading tests place raw JSON there directly, which covers texts the encoder
 * would not produce, and compare the resulting error case. Failing syncs are simulated by
 * overriding two file system steps. The name functions are tested on their own, without files.
 */
#include "audio/segmented_capture/segmented_capture_segment_manifest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "audio/segmented_capture/segmented_capture_segment_store_error.h"
#include "core/durable_write.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "core/file_error.h"
#include "core/testing/forwarding_durable_file_system.h"
#include "core/unique_fd.h"

namespace korvello {
namespace {

using ManifestCase = SegmentedCaptureSegmentStoreError::Case;

// Contains hexadecimal letters, so its upper-case and lower-case texts differ and the lower-case
// row really tests something.
const Uuid kManifestRecord = *Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
// A valid UUID that differs from the expected one, so it decodes and fails only the record
// comparison.
const Uuid kOther = *Uuid::parse("11111111-2222-4333-8444-555555555555");

// `duration` is pasted in as text, so a row can use a literal such as 1e400 that no finite double
// holds.
std::string segmentJSON(std::int64_t ordinal, const std::string& name, const std::string& duration = "1.5") {
  return R"({"activeSources":["systemAudio"],"durationSeconds":)" + duration + R"(,"ordinal":)" +
         std::to_string(ordinal) + R"(,"relativeFileName":")" + name + R"("})";
}

// The defaults form a valid manifest, so a row names only what it changes. `version` goes in
// without quotes and is therefore a JSON number.
std::string manifestJSON(const std::string& segments, const std::string& version = "2",
                         const std::string& engine = "screenCaptureKit", const std::string& record = kManifestRecord.uuidString(),
                         const std::string& status = "recording") {
  return R"({"engineID":")" + engine + R"(","recordID":")" + record + R"(","segments":[)" + segments +
         R"(],"status":")" + status + R"(","version":)" + version + "}";
}

// Gives the tests a fresh directory and an open handle to it. Files are placed by path and read
// through the handle, and both mean the same directory.
class SegmentManifestFile : public ::testing::Test {
protected:
  SegmentManifestFile()
      : scratch_(PrivateScratchDirectory::create("manifest-test")),
        directory_(DurableFileSystem::production()->openDirectory(FileURL::directory(scratch_.path()))) {}

  // Bypasses writeSegmentManifest, so the reader can be given manifests that the writer would not
  // make.
  void put(const std::string& text) { writeDataAtomically(text, joinPath(scratch_.path(), "manifest.json")); }

  // No value means that the manifest was accepted. Only store errors are caught, so another
  // exception type fails the test instead of passing as a result.
  std::optional<ManifestCase> readError(bool requiresSegments = false,
                                std::optional<AudioRecordingEngineID> engine = std::nullopt) {
    try {
      readSegmentManifest(*DurableFileSystem::production(), *directory_, kManifestRecord, engine, requiresSegments);
      return std::nullopt;
    } catch (const SegmentedCaptureSegmentStoreError& error) {
      return error.errorCase();
    }
  }

  std::vector<std::string> entries() { return directoryEntryNames(scratch_.path()); }

  // Declared before `directory_` because members are initialized in this order and the handle is
  // opened on this directory's path.
  PrivateScratchDirectory scratch_;
  std::unique_ptr<DirectoryHandle> directory_;
};

// Each row overwrites the same manifest.json and states the one error expected, or none where
// reading must succeed.
TEST_F(SegmentManifestFile, ValidationRulesInOrder) {
  struct Row {
    const char* what;
    std::string text;
    std::optional<ManifestCase> expected;
    bool requiresSegments = false;
  };
  // Ordinal 1 is absent on purpose: the reader demands ascending order, not an unbroken sequence.
  const std::string two = segmentJSON(0, "segment-0000.mp4") + "," + segmentJSON(2, "segment-0002.mp4");
  // The row with a foreign record and another engine fixes the order of checks, as recordMismatch
  // has to win. An engine text that is known but wrong gives engineMismatch, while an unknown one
  // already fails in decoding. The literal 1e400 lies beyond the largest double, about 1.8e308,
  // and must end as invalidManifest.
  const Row rows[] = {
      {"empty list", manifestJSON(""), std::nullopt},
      {"empty list, segments required", manifestJSON(""), ManifestCase::segmentMissing, true},
      {"gap in ordinals", manifestJSON(two), std::nullopt, true},
      {"lower-case record", manifestJSON("", "2", "screenCaptureKit", kManifestRecord.lowercaseString()), std::nullopt},
      {"version 1", manifestJSON("", "1"), ManifestCase::invalidManifest},
      {"version 3", manifestJSON("", "3"), ManifestCase::invalidManifest},
      {"other engine", manifestJSON("", "2", "coreAudioStreamingAAC"), ManifestCase::engineMismatch},
      {"unknown engine", manifestJSON("", "2", "tape"), ManifestCase::invalidManifest},
      {"unknown status", manifestJSON("", "2", "screenCaptureKit", kManifestRecord.uuidString(), "done"),
       ManifestCase::invalidManifest},
      {"record before engine", manifestJSON("", "2", "coreAudioStreamingAAC", kOther.uuidString()),
       ManifestCase::recordMismatch},
      {"descending", manifestJSON(segmentJSON(2, "segment-0002.mp4") + "," + segmentJSON(1, "segment-0001.mp4")),
       ManifestCase::invalidManifest},
      {"ordinal twice", manifestJSON(segmentJSON(1, "segment-0001.mp4") + "," + segmentJSON(1, "segment-0001.mp4")),
       ManifestCase::invalidManifest},
      {"short name", manifestJSON(segmentJSON(7, "segment-7.mp4")), ManifestCase::invalidManifest},
      {"long name", manifestJSON(segmentJSON(7, "segment-00007.mp4")), ManifestCase::invalidManifest},
      {"name of another ordinal", manifestJSON(segmentJSON(7, "segment-0008.mp4")), ManifestCase::invalidManifest},
      {"negative ordinal", manifestJSON(segmentJSON(-1, "segment--001.mp4")), ManifestCase::invalidManifest},
      {"zero duration", manifestJSON(segmentJSON(0, "segment-0000.mp4", "0")), ManifestCase::invalidManifest},
      {"negative duration", manifestJSON(segmentJSON(0, "segment-0000.mp4", "-2")), ManifestCase::invalidManifest},
      {"duration overflowing to infinity", manifestJSON(segmentJSON(0, "segment-0000.mp4", "1e400")),
       ManifestCase::invalidManifest},
      {"unknown source", R"({"engineID":"screenCaptureKit","recordID":")" + kManifestRecord.uuidString() +
                             R"(","segments":[{"activeSources":["camera"],"durationSeconds":1,"ordinal":0,)"
                             R"("relativeFileName":"segment-0000.mp4"}],"status":"failed","version":2})",
       ManifestCase::invalidManifest},
      {"missing key", R"({"engineID":"screenCaptureKit","segments":[],"status":"failed","version":2})",
       ManifestCase::invalidManifest},
      {"not JSON", "{", ManifestCase::invalidManifest},
  };
  for (const auto& row : rows) {
    put(row.text);
    EXPECT_EQ(readError(row.requiresSegments), row.expected) << row.what;
  }
  // Here the manifest is valid and only the caller's expected engine is wrong, which must be
  // refused too.
  put(manifestJSON(""));
  EXPECT_EQ(readError(false, AudioRecordingEngineID::directCaptureStreamingAAC), ManifestCase::engineMismatch);
}

// Puts three things in turn under the manifest's name: nothing, a symbolic link and a directory.
TEST_F(SegmentManifestFile, OnlyARegularFileIsRead) {
  EXPECT_EQ(readError(), ManifestCase::manifestMissing);
  const std::string target = joinPath(scratch_.path(), "real.json");
  writeDataAtomically(manifestJSON(""), target);
  // The link's target is a valid manifest, so the refusal can come only from the link itself.
  ASSERT_EQ(::symlink(target.c_str(), joinPath(scratch_.path(), "manifest.json").c_str()), 0);
  EXPECT_EQ(readError(), ManifestCase::symbolicLinkRejected);
  ::unlink(joinPath(scratch_.path(), "manifest.json").c_str());
  // The link had to go first for mkdir to get the name. A directory reports the same case as a
  // link, because the reader uses it for whatever is not a regular file.
  ASSERT_EQ(::mkdir(joinPath(scratch_.path(), "manifest.json").c_str(), 0700), 0);
  EXPECT_EQ(readError(), ManifestCase::symbolicLinkRejected);
}

TEST_F(SegmentManifestFile, WritesSortedKeysAndReadsBackTheSameValue) {
  SegmentedCaptureSegmentManifest manifest;
  manifest.recordID = kManifestRecord;
  // A single segment with ordinal 3 also shows that numbering need not begin at 0.
  manifest.segments.push_back({3, "segment-0003.mp4", {AudioInputSource::microphone, AudioInputSource::systemAudio},
                               "usb-mic", 12.25});
  // Create-only succeeds here since the directory has no manifest yet.
  writeSegmentManifest(manifest, *directory_, false, *DurableFileSystem::production());
  const std::string text = readFileContents(joinPath(scratch_.path(), "manifest.json"));
  EXPECT_EQ(text.find("diagnostic"), std::string::npos);
  // Positions in the text stand for key order: engineID before recordID, and segments before
  // version.
  EXPECT_LT(text.find("\"engineID\""), text.find("\"recordID\""));
  EXPECT_LT(text.find("\"segments\""), text.find("\"version\""));
  EXPECT_NE(text.find(kManifestRecord.uuidString()), std::string::npos);
  EXPECT_NE(text.find('\n'), std::string::npos);
  EXPECT_EQ(readSegmentManifest(*DurableFileSystem::production(), *directory_, kManifestRecord, AudioRecordingEngineID::segmentedCapture, true), manifest);

  manifest.status = SegmentedCaptureManifestStatus::failed;
  manifest.diagnostic = "disk full";
  // The second write has to replace the first, and the entry list afterwards shows that no
  // temporary was left.
  writeSegmentManifest(manifest, *directory_, true, *DurableFileSystem::production());
  EXPECT_EQ(readSegmentManifest(*DurableFileSystem::production(), *directory_, kManifestRecord, std::nullopt, false), manifest);
  EXPECT_EQ(entries(), std::vector<std::string>{"manifest.json"});

  // An explicit null diagnostic must read as absent, and the unknown key "extra" must not disturb
  // decoding.
  put(R"({"diagnostic":null,"engineID":"screenCaptureKit","extra":1,"recordID":")" + kManifestRecord.uuidString() +
      R"(","segments":[],"status":"preparing","version":2})");
  auto read = readSegmentManifest(*DurableFileSystem::production(), *directory_, kManifestRecord, std::nullopt, false);
  EXPECT_FALSE(read.diagnostic.has_value());
  EXPECT_EQ(read.status, SegmentedCaptureManifestStatus::preparing);
}

// Three writes fail for different reasons: the name is taken, the value cannot be encoded, and a
// sync fails. The final comparison covers them together.
TEST_F(SegmentManifestFile, FailedWritesLeaveTheOldManifestAndNoTemporary) {
  SegmentedCaptureSegmentManifest manifest;
  manifest.recordID = kManifestRecord;
  writeSegmentManifest(manifest, *directory_, false, *DurableFileSystem::production());
  const std::string before = readFileContents(joinPath(scratch_.path(), "manifest.json"));

  manifest.diagnostic = "second";
  try {
    writeSegmentManifest(manifest, *directory_, false, *DurableFileSystem::production());
    FAIL() << "create-only write replaced a manifest";
  } catch (const SegmentedCaptureSegmentStoreError& error) {
    // 17 is EEXIST on Linux and macOS: the exclusive rename found the name in use.
    EXPECT_EQ(error, SegmentedCaptureSegmentStoreError::ioFailure(17));
  }

  // Encoding throws before a temporary is created, so there is nothing to clean up in this case.
  manifest.segments.push_back({0, "segment-0000.mp4", {}, std::nullopt, std::numeric_limits<double>::infinity()});
  EXPECT_THROW(writeSegmentManifest(manifest, *directory_, true, *DurableFileSystem::production()),
               SegmentManifestEncodingError);

  // The file sync throws before the rename, so the writer must remove its temporary and the old
  // manifest stays. The directory sync is not reached in this test; the remaining calls come from
  // the forwarding base.
  struct FailingSync : testing::ForwardingDurableFileSystem {
    void synchronizeFile(const DirectoryHandle&, const std::string& name) override {
      throwFileError("fsync", name, EIO);
    }
    void synchronizeDirectory(const DirectoryHandle&) override { throwFileError("fsync", "", EIO); }
  } failingSync;
  // Without this the infinite duration would throw in the encoder and the failing sync would never
  // run.
  manifest.segments.clear();
  EXPECT_THROW(writeSegmentManifest(manifest, *directory_, true, failingSync), SegmentedCaptureSegmentStoreError);

  EXPECT_EQ(readFileContents(joinPath(scratch_.path(), "manifest.json")), before);
  EXPECT_EQ(entries(), std::vector<std::string>{"manifest.json"});
}

// Several bad names have the right length of 16, so only one rule can refuse each:
// "segment-00a1.mp4" and "segment-+001.mp4" fail on a digit, and "segment-0001.m4a" on the suffix.
TEST(SegmentName, WellFormedNamesHaveFourDigits) {
  EXPECT_EQ(segmentFileName(7), "segment-0007.mp4");
  EXPECT_EQ(segmentFileName(9999), "segment-9999.mp4");
  for (const char* good : {"segment-0000.mp4", "segment-9999.mp4"}) EXPECT_TRUE(isWellFormedSegmentName(good)) << good;
  for (const char* bad : {"segment-7.mp4", "segment-00007.mp4", "segment-00a1.mp4", "segment-0001.m4a",
                          "x/segment-0001.mp4", "segment-0001.mp4/", "Segment-0001.mp4", "segment-+001.mp4"}) {
    EXPECT_FALSE(isWellFormedSegmentName(bad)) << bad;
  }
}

}  // namespace
}  // namespace korvello
