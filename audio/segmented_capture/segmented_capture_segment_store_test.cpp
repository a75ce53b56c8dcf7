/*
 * Exercises the segment store on real directories below a private scratch directory and, for power
 * cuts, on an in-memory file system. Most tests create a segment directory, ask the store for a
 * live path, write a file there and commit it, then stage the result or inspect the manifest.
 * Store calls are run to their end with blockingWait, and errorOf turns a thrown store error into
 * its case for comparison. The crash tests at the end repeat one commit while moving the point of
 * failure, then reopen the directory with a fresh store to see what survived.
 */
#include "audio/segmented_capture/segmented_capture_segment_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "audio/segmented_capture/testing/segment_fixtures.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/durable_write.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/reserved_names.h"
#include "core/scratch_files.h"
#include "core/file_error.h"
#include "core/testing/capturing_log_sink.h"
#include "core/testing/forwarding_durable_file_system.h"
#include "core/testing/memory_durable_file_system.h"

namespace korvello {
namespace {

using StoreCase = SegmentedCaptureSegmentStoreError::Case;
using Store = SegmentedCaptureSegmentStore;
using testing::blockingWait;

// Fixed ids keep directory and file names the same in every run. The record id contains hex
// letters, so its spelling can differ by case, which the path test depends on.
const Uuid kStoreRecord = *Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
const Uuid kAttempt = *Uuid::parse("99999999-8888-4777-8666-555555555555");

// Segment files in these tests are text: "AUDIO" marks one that decodes.
std::optional<SegmentedCaptureManifestSegment> textProbe(const std::string& path, std::int64_t ordinal) {
  // A file that cannot be opened reads as empty here and is therefore refused, like one with the
  // wrong content.
  std::ifstream in(path);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  if (!content.starts_with("AUDIO")) return std::nullopt;
  return SegmentedCaptureManifestSegment{ordinal, segmentFileName(ordinal), {AudioInputSource::systemAudio},
                                         std::nullopt, 2.0};
}

// Gives nullopt when the call succeeds and the case when it throws a store error. Other exception
// types pass through and fail the test, so a raw file error cannot be taken for a store error.
template <class F>
std::optional<StoreCase> errorOf(F&& f) {
  try {
    f();
    return std::nullopt;
  } catch (const SegmentedCaptureSegmentStoreError& error) {
    return error.errorCase();
  }
}

// The constructor only works out paths and creates nothing below the scratch directory. Tests that
// need a root before the store has made it create it themselves, with mode 0700.
class SegmentStoreTest : public ::testing::Test {
protected:
  SegmentStoreTest() : scratch_(PrivateScratchDirectory::create("segment-store-test")) {
    root_ = joinPath(scratch_.path(), "segments");
    staging_ = joinPath(scratch_.path(), "staging");
    live_ = joinPath(scratch_.path(), "live");
    // The directory name has to be the lower-case form of the record id; the path test shows that
    // the uuidString form is refused.
    directory_ = joinPath(root_, kStoreRecord.lowercaseString());
  }

  // Each call builds a new store over the same three roots. A second store therefore shows what
  // the first one left on disk, not what it held in memory.
  std::shared_ptr<Store> makeStore(std::shared_ptr<DurableFileSystem> fileSystem = nullptr) {
    Store::Options options;
    options.stagingRoot = FileURL::directory(staging_);
    options.liveOutputRoot = FileURL::directory(live_);
    options.fileSystem = std::move(fileSystem);
    options.probe = textProbe;
    return std::make_shared<Store>(FileURL::directory(root_), std::move(options));
  }

  // Holds the same values that textProbe returns for this ordinal, so committed and adopted
  // segments look alike in a manifest.
  SegmentedCaptureManifestSegment segment(std::int64_t ordinal) {
    return {ordinal, segmentFileName(ordinal), {AudioInputSource::systemAudio}, std::nullopt, 2.0};
  }

  // Records one segment through the live-output root and commits it.
  SegmentedCaptureSegmentManifest record(Store& store, std::int64_t ordinal, const std::string& content = "AUDIO") {
    // The path has to come from the store, because a commit checks that the live file bears the
    // name belonging to this record, attempt and ordinal.
    std::string live = blockingWait([&] { return store.nextLiveSegmentURL(kStoreRecord, kAttempt, ordinal, directory_); });
    // The ordinal is appended to the content, so ordinal 1 yields "AUDIO1" and a later read can
    // tell which segment it got.
    writeDataAtomically(content + std::to_string(ordinal), live);
    return blockingWait([&] {
      return store.commitLiveSegment(segment(ordinal), FileURL::file(live), kStoreRecord, kAttempt, directory_);
    });
  }

  // Inspection throws on files the manifest does not list, so reading the manifest this way also
  // checks that the directory holds nothing else.
  SegmentedCaptureSegmentManifest readManifestNow() {
    auto store = makeStore();
    return blockingWait([&] { return store->inspectSegmentDirectory(directory_, kStoreRecord); });
  }

  // Returned as a set because the order of a directory listing is not fixed.
  std::set<std::string> entries(const std::string& path) {
    auto names = directoryEntryNames(path);
    return {names.begin(), names.end()};
  }

  PrivateScratchDirectory scratch_;
  std::string root_, staging_, live_, directory_;
};

// Takes one record through its whole life: creation, two commits, status changes, staging, and
// removal of the staged copy and then of the directory itself.
TEST_F(SegmentStoreTest, RecordsCommitsStagesAndRemoves) {
  auto store = makeStore();
  auto created = blockingWait([&] { return store->createSegmentDirectory(kStoreRecord, AudioRecordingEngineID::segmentedCapture); });
  EXPECT_EQ(created.status, SegmentedCaptureManifestStatus::recording);
  struct stat status {};
  ASSERT_EQ(::stat(directory_.c_str(), &status), 0);
  // The mask drops the file type bits and leaves the permissions; 0700 means that only the owner
  // has access.
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_EQ(errorOf([&] { blockingWait([&] { return store->createSegmentDirectory(kStoreRecord, AudioRecordingEngineID::segmentedCapture); }); }),
            StoreCase::artifactDirectoryAlreadyExists);

  // Committing 1 before 0 gives the order check below its meaning: entries merely appended would
  // come out as 1, 0.
  record(*store, 1);
  auto manifest = record(*store, 0);
  ASSERT_EQ(manifest.segments.size(), 2u);
  EXPECT_EQ(manifest.segments[0].ordinal, 0);  // kept sorted by ordinal
  // A commit takes the file out of the live-output root, so after two commits nothing may be left
  // there.
  EXPECT_EQ(entries(live_), std::set<std::string>{});

  // No directory is passed, so the store has to find it from the record id alone; the next update
  // passes it explicitly.
  manifest = blockingWait([&] {
    return store->updateManifest(SegmentedCaptureManifestStatus::failed, std::string("stopped"), kStoreRecord, std::nullopt);
  });
  EXPECT_EQ(manifest.diagnostic, "stopped");
  manifest = blockingWait([&] {
    return store->updateManifest(SegmentedCaptureManifestStatus::preparing, std::nullopt, kStoreRecord, directory_);
  });
  // An update without a diagnostic clears the earlier "stopped" instead of keeping it.
  EXPECT_FALSE(manifest.diagnostic.has_value());
  // A fresh store reads the manifest back, which shows that the returned value is also what was
  // written to disk.
  EXPECT_EQ(readManifestNow(), manifest);

  auto staged = blockingWait([&] { return store->openAndStagePreparation(directory_, kStoreRecord, std::nullopt); });
  ASSERT_EQ(staged.segmentURLs.size(), 2u);
  EXPECT_EQ(readFileContents(staged.segmentURLs[1]), "AUDIO1");
  EXPECT_EQ(staged.stagingDirectoryURL.deletingLastPathComponent().fileSystemPath(), staging_);
  EXPECT_TRUE(Store::isValidStagingDirectoryName(staged.stagingDirectoryURL.lastPathComponent()));
  // Staging in one step also closes the preparation it opened, so none may still be counted as
  // open.
  EXPECT_EQ(store->openPreparationCountForTesting(), 0u);

  blockingWait([&] { return store->removeStagedPreparation(staged); });
  EXPECT_EQ(entries(staging_), std::set<std::string>{});
  // Removing the same staged preparation twice is an error, not a silent success.
  EXPECT_EQ(errorOf([&] { blockingWait([&] { return store->removeStagedPreparation(staged); }); }),
            StoreCase::artifactDirectoryMissing);

  blockingWait([&] { return store->removeSegmentDirectory(directory_, kStoreRecord, false); });
  EXPECT_FALSE(pathExists(directory_));
}

TEST_F(SegmentStoreTest, DirectoryPathsAreCheckedAgainstTheRoot) {
  auto store = makeStore();
  blockingWait([&] { return store->createSegmentDirectory(kStoreRecord, AudioRecordingEngineID::segmentedCapture); });
  const std::string lookAlike = joinPath(scratch_.path(), "elsewhere");
  createDirectories(joinPath(lookAlike, kStoreRecord.lowercaseString()), 0700);
  const std::string linkToRoot = joinPath(scratch_.path(), "root-link");
  ASSERT_EQ(::symlink(root_.c_str(), linkToRoot.c_str()), 0);
  // In order: a relative path, another id under the right root, the right id in its other
  // spelling, the right name under another parent, and the right directory reached through a link
  // to the root. None is the exact path formed from the root and the lower-case id, so each is a
  // mismatch, even the last one, which leads to the real directory.
  const std::string paths[] = {
      "segments/" + kStoreRecord.lowercaseString(),
      joinPath(root_, Uuid::random().lowercaseString()),
      joinPath(root_, kStoreRecord.uuidString()),
      joinPath(lookAlike, kStoreRecord.lowercaseString()),
      joinPath(linkToRoot, kStoreRecord.lowercaseString()),
  };
  for (const auto& path : paths) {
    EXPECT_EQ(errorOf([&] { blockingWait([&] { return store->inspectSegmentDirectory(path, kStoreRecord); }); }),
              StoreCase::artifactDirectoryMismatch)
        << path;
  }

  // This path is exactly the one expected for the id, so it passes the comparison. It is refused
  // because the entry itself is a link, although its target is a valid segment directory.
  const Uuid linked = Uuid::random();
  ASSERT_EQ(::symlink(directory_.c_str(), joinPath(root_, linked.lowercaseString()).c_str()), 0);
  EXPECT_EQ(errorOf([&] {
              blockingWait([&] { return store->inspectSegmentDirectory(joinPath(root_, linked.lowercaseString()), linked); });
            }),
            StoreCase::symbolicLinkRejected);
}

TEST_F(SegmentStoreTest, LiveSegmentOrdinalsAndCommits) {
  auto store = makeStore();
  blockingWait([&] { return store->createSegmentDirectory(kStoreRecord, AudioRecordingEngineID::segmentedCapture); });
  // File names carry the ordinal in four digits, so 0 to 9999 is the valid range. These two values
  // lie just outside it on either side, and 9999 below is the last one accepted.
  for (std::int64_t bad : {10000, -1}) {
    EXPECT_EQ(errorOf([&] { blockingWait([&] { return store->nextLiveSegmentURL(kStoreRecord, kAttempt, bad, directory_); }); }),
              StoreCase::invalidSegmentName)
        << bad;
  }
  auto last = blockingWait([&] { return store->nextLiveSegmentURL(kStoreRecord, kAttempt, 9999, directory_); });
  EXPECT_EQ(last, joinPath(live_, Store::liveSegmentFileName(kStoreRecord, kAttempt, 9999)));
  EXPECT_TRUE(last.ends_with("-segment-9999.mp4"));

  record(*store, 0);
  // A second file for an ordinal already in the manifest must not replace the first. The refused
  // commit leaves "AUDIO0" and the single manifest entry as they were, and leaves the new file in
  // the live-output root, where the discard below finds it.
  std::string again = joinPath(live_, Store::liveSegmentFileName(kStoreRecord, kAttempt, 0));
  writeDataAtomically("AUDIO-again", again);
  EXPECT_EQ(errorOf([&] {
              blockingWait([&] {
                return store->commitLiveSegment(segment(0), FileURL::file(again), kStoreRecord, kAttempt, directory_);
              });
            }),
            StoreCase::duplicateSegment);
  EXPECT_EQ(readFileContents(joinPath(directory_, "segment-0000.mp4")), "AUDIO0");
  EXPECT_EQ(readManifestNow().segments.size(), 1u);

  // The name is right but no file was written, so the commit reports a missing segment. The next
  // commit has neither a valid name nor a file and reports the name, which shows that the name is
  // checked first.
  std::string gone = joinPath(live_, Store::liveSegmentFileName(kStoreRecord, kAttempt, 1));
  EXPECT_EQ(errorOf([&] {
              blockingWait([&] {
                return store->commitLiveSegment(segment(1), FileURL::file(gone), kStoreRecord, kAttempt, directory_);
              });
            }),
            StoreCase::segmentMissing);
  EXPECT_EQ(errorOf([&] {
              blockingWait([&] {
                return store->commitLiveSegment(segment(1), FileURL::file(joinPath(scratch_.path(), "x.mp4")),
                                                kStoreRecord, kAttempt, directory_);
              });
            }),
            StoreCase::invalidSegmentName);

  // Takes a bare file name, not a path, and looks for it in the live-output root.
  blockingWait([&] { return store->discardLiveSegmentFile(lastPathComponent(again)); });
  EXPECT_FALSE(pathExists(again));
  // Discarding a file that does not exist is not an error; a throw here would fail the test.
  blockingWait([&] { return store->discardLiveSegmentFile("never-written.mp4"); });
}

TEST_F(SegmentStoreTest, OpeningAPreparationSweepsLeftoversButKeepsRecordedAudio) {
  testing::CapturingLogSink log;
  auto store = makeStore();
  blockingWait([&] { return store->createSegmentDirectory(kStoreRecord, AudioRecordingEngineID::segmentedCapture); });
  // A directory just created lists no segments and has none to adopt, and a preparation needs at
  // least one.
  EXPECT_EQ(errorOf([&] { blockingWait([&] { return store->openPreparation(directory_, kStoreRecord, std::nullopt); }); }),
            StoreCase::segmentMissing);
  record(*store, 0);
  // Four leftovers meet three fates. The temporary manifest is deleted. The unlisted segment that
  // decodes is adopted into the manifest. The one that does not decode is logged as an error and,
  // like the foreign text file, stays on disk without being listed.
  writeDataAtomically("half", joinPath(directory_, ".manifest-0000.tmp"));
  writeDataAtomically("AUDIO-unlisted", joinPath(directory_, "segment-0003.mp4"));
  writeDataAtomically("garbage", joinPath(directory_, "segment-0002.mp4"));
  writeDataAtomically("notes", joinPath(directory_, "notes.txt"));

  auto opened = blockingWait([&] { return store->openPreparation(directory_, kStoreRecord, std::nullopt); });
  EXPECT_EQ(entries(directory_), (std::set<std::string>{"manifest.json", "notes.txt", "segment-0000.mp4",
                                                        "segment-0002.mp4", "segment-0003.mp4"}));
  EXPECT_TRUE(log.contains("Adopted unlisted segment segment-0003.mp4"));
  EXPECT_TRUE(log.contains("segment-0002.mp4", LogLevel::error));

  auto staged = blockingWait([&] { return store->stagePreparation(opened); });
  // The listed ordinals are 0 and 3. Gaps are allowed, so index 1 of the list holds
  // segment-0003.mp4, and positions must not be taken for ordinals.
  ASSERT_EQ(staged.manifest.segments.size(), 2u);
  EXPECT_EQ(staged.manifest.segments[1].relativeFileName, "segment-0003.mp4");
  EXPECT_EQ(readFileContents(staged.segmentURLs[1]), "AUDIO-unlisted");
  // An opened preparation can be staged once; staging used it up, so a second attempt with the
  // same value fails.
  EXPECT_EQ(errorOf([&] { blockingWait([&] { return store->stagePreparation(opened); }); }), StoreCase::invalidManifest);

  // The adoption is on disk, not only in the staged copy.
  ::unlink(joinPath(directory_, "notes.txt").c_str());
  ::unlink(joinPath(directory_, "segment-0002.mp4").c_str());
  // Inspection refuses unlisted files, which is why the notes and the undecodable segment had to
  // be deleted first. The two entries are segments 0 and 3.
  EXPECT_EQ(readManifestNow().segments.size(), 2u);

  ::unlink(joinPath(directory_, "segment-0003.mp4").c_str());
  // One listed segment without its file makes the whole opening fail, although segment 0 is still
  // there. The failed call must not leave a preparation open, as the count below confirms.
  EXPECT_EQ(errorOf([&] { blockingWait([&] { return store->openPreparation(directory_, kStoreRecord, std::nullopt); }); }),
            StoreCase::segmentMissing);
  EXPECT_EQ(store->openPreparationCountForTesting(), 0u);
}

// No probe is set in the options here, so the store uses its own on real media files instead of
// the text check of the other tests.
TEST_F(SegmentStoreTest, TheMediaProbeAdoptsARealSegmentAndKeepsACutOffOne) {
  Store::Options options;
  options.stagingRoot = FileURL::directory(staging_);
  options.liveOutputRoot = FileURL::directory(live_);
  auto store = std::make_shared<Store>(FileURL::directory(root_), std::move(options));
  blockingWait([&] { return store->createSegmentDirectory(kStoreRecord, AudioRecordingEngineID::segmentedCapture); });
  segment_fixtures::makeSegment(joinPath(directory_, "segment-0000.mp4"), {{1.0, 0.0, 0.5}, {0.5, 0.2, 0.1}});
  const std::string whole = joinPath(scratch_.path(), "whole.mp4");
  segment_fixtures::makeSegment(whole, {{1.0, 0.0, 0.5}});
  const std::string bytes = readFileContents(whole);
  // Keeps the first third of the bytes, as a recording cut off while being written might look.
  writeDataAtomically(bytes.substr(0, bytes.size() / 3), joinPath(directory_, "segment-0001.mp4"));

  // Nothing was committed, so the manifest starts out empty. Opening succeeds only because the
  // whole segment is adopted on the way; the cut-off one is not counted.
  auto staged = blockingWait([&] { return store->openAndStagePreparation(directory_, kStoreRecord, std::nullopt); });
  ASSERT_EQ(staged.manifest.segments.size(), 1u);
  const auto& adopted = staged.manifest.segments[0];
  EXPECT_EQ(adopted.relativeFileName, "segment-0000.mp4");
  EXPECT_NEAR(adopted.durationSeconds, 1.0, 0.05);
  EXPECT_EQ(adopted.activeSources, (std::set<AudioInputSource>{AudioInputSource::microphone, AudioInputSource::systemAudio}));
  // A segment that cannot be decoded is left out of the manifest but never deleted, since it may
  // still hold audio.
  EXPECT_TRUE(pathExists(joinPath(directory_, "segment-0001.mp4")));
}

TEST_F(SegmentStoreTest, InspectionAcceptsOnlyTheManifestAndItsSegments) {
  auto store = makeStore();
  blockingWait([&] { return store->createSegmentDirectory(kStoreRecord, AudioRecordingEngineID::segmentedCapture); });
  record(*store, 0);
  EXPECT_EQ(readManifestNow().segments.size(), 1u);
  // Inspection neither sweeps nor adopts as opening does: even a temporary manifest or a
  // well-named but unlisted segment is refused. Each file is deleted before the next is tried, so
  // that every refusal comes from the file under test.
  for (const char* extra : {".manifest-1.tmp", "segment-0001.mp4", "cover.png"}) {
    const std::string path = joinPath(directory_, extra);
    writeDataAtomically("x", path);
    EXPECT_EQ(errorOf([&] { readManifestNow(); }), StoreCase::unexpectedArtifact) << extra;
    ::unlink(path.c_str());
  }
  ::unlink(joinPath(directory_, "segment-0000.mp4").c_str());
  // The mismatch counts in the other direction too. A listed segment without its file gives this
  // same case here, whereas opening a preparation reports segmentMissing.
  EXPECT_EQ(errorOf([&] { readManifestNow(); }), StoreCase::unexpectedArtifact);
}

TEST_F(SegmentStoreTest, OneOffInspectionUsesAStoreOverTheGivenRoot) {
  auto store = makeStore();
  blockingWait([&] { return store->createSegmentDirectory(kStoreRecord, AudioRecordingEngineID::segmentedCapture); });
  record(*store, 0);
  // Called outside errorOf, so that an error on an intact directory fails the test.
  blockingWait([&] { return inspectSegmentDirectoryOnce(kStoreRecord, FileURL::directory(root_), directory_); });
  writeDataAtomically("x", joinPath(directory_, "stray.txt"));
  EXPECT_EQ(errorOf([&] {
              blockingWait([&] { return inspectSegmentDirectoryOnce(kStoreRecord, FileURL::directory(root_), directory_); });
            }),
            StoreCase::unexpectedArtifact);
  // With the scratch directory as root, the segment directory lies one level too deep. The stray
  // file is still there, yet the mismatch is reported, so the path is checked before the contents.
  EXPECT_EQ(errorOf([&] {
              blockingWait([&] {
                return inspectSegmentDirectoryOnce(kStoreRecord, FileURL::directory(scratch_.path()), directory_);
              });
            }),
            StoreCase::artifactDirectoryMismatch);
}

TEST_F(SegmentStoreTest, RemovingASegmentDirectory) {
  auto store = makeStore();
  auto remove = [&](bool missingIsFine) {
    return errorOf([&] { blockingWait([&] { return store->removeSegmentDirectory(directory_, kStoreRecord, missingIsFine); }); });
  };
  // The root has to exist for this case, so that what is missing is the record's directory and not
  // the root.
  createDirectories(root_, 0700);
  EXPECT_EQ(remove(false), StoreCase::artifactDirectoryMissing);
  EXPECT_EQ(remove(true), std::nullopt);

  // A directory with a segment but no manifest: the strict call refuses it, while the lenient one
  // removes it at the end of this test.
  createDirectories(directory_, 0700);
  writeDataAtomically("AUDIO", joinPath(directory_, "segment-0004.mp4"));
  EXPECT_EQ(remove(false), StoreCase::manifestMissing);
  writeDataAtomically("x", joinPath(directory_, "keep.txt"));
  // Leniency does not extend to foreign files. The segment checked on the next line is still
  // there, so the refusal comes before anything is deleted.
  EXPECT_EQ(remove(true), StoreCase::unexpectedArtifact);
  EXPECT_TRUE(pathExists(joinPath(directory_, "segment-0004.mp4")));
  ::unlink(joinPath(directory_, "keep.txt").c_str());
  EXPECT_EQ(remove(true), std::nullopt);
  EXPECT_FALSE(pathExists(directory_));
}

TEST_F(SegmentStoreTest, StagingReplacesStaleDirectoriesAndCleansUpAfterAFailedCopy) {
  auto store = makeStore();
  blockingWait([&] { return store->createSegmentDirectory(kStoreRecord, AudioRecordingEngineID::segmentedCapture); });
  record(*store, 0);
  record(*store, 1);
  // The name has the form the store gives its own staging directories, the record id followed by a
  // random id. That is how it is recognized as an earlier staging of this record and removed.
  const std::string stale = joinPath(staging_, "staging-" + kStoreRecord.lowercaseString() + "-" + Uuid::random().lowercaseString());
  createDirectories(staging_, 0700);
  createDirectories(stale, 0700);
  writeDataAtomically("old", joinPath(stale, "segment-0000.mp4"));
  auto first = blockingWait([&] { return store->openAndStagePreparation(directory_, kStoreRecord, std::nullopt); });
  EXPECT_FALSE(pathExists(stale));
  EXPECT_EQ(entries(staging_).size(), 1u);

  Store::Options options;
  options.stagingRoot = FileURL::directory(staging_);
  options.liveOutputRoot = FileURL::directory(live_);
  // Refusing index 1 rather than 0 leaves room for the first file to have been copied already, so
  // the cleanup has a partly filled staging directory to remove.
  options.beforeStagingFileCopy = [](std::int64_t index) {
    if (index == 1) throw std::runtime_error("copy refused");
  };
  auto failing = std::make_shared<Store>(FileURL::directory(root_), std::move(options));
  EXPECT_THROW(blockingWait([&] { return failing->openAndStagePreparation(directory_, kStoreRecord, std::nullopt); }),
               std::runtime_error);
  // The earlier staging of the same record went as stale; the failed one left nothing.
  EXPECT_EQ(entries(staging_), std::set<std::string>{});
  EXPECT_EQ(failing->openPreparationCountForTesting(), 0u);
  EXPECT_EQ(errorOf([&] { blockingWait([&] { return store->removeStagedPreparation(first); }); }),
            StoreCase::artifactDirectoryMissing);
  // Same directory name, but under the scratch directory instead of the staging root. Nothing
  // exists there, yet the answer is a mismatch and not a missing directory, so the parent is
  // checked before anything is looked up or deleted.
  auto foreign = first;
  foreign.stagingDirectoryURL =
      FileURL::directory(scratch_.path()).appending(first.stagingDirectoryURL.lastPathComponent(), true);
  EXPECT_EQ(errorOf([&] { blockingWait([&] { return store->removeStagedPreparation(foreign); }); }),
            StoreCase::artifactDirectoryMismatch);
}

TEST_F(SegmentStoreTest, PrivateRootsMustBePrivateAndOwned) {
  auto store = makeStore();
  blockingWait([&] { return store->createSegmentDirectory(kStoreRecord, AudioRecordingEngineID::segmentedCapture); });
  record(*store, 0);
  createDirectories(staging_, 0700);
  // Mode 0750 lets the group read and enter the directory, which is enough for the staging root to
  // be refused.
  ASSERT_EQ(::chmod(staging_.c_str(), 0750), 0);
  EXPECT_EQ(errorOf([&] { blockingWait([&] { return store->openAndStagePreparation(directory_, kStoreRecord, std::nullopt); }); }),
            StoreCase::invalidRoot);
  // The segment directory itself was fine, so this shows that a preparation is closed again when
  // staging fails after it.
  EXPECT_EQ(store->openPreparationCountForTesting(), 0u);

  // Only root may give a directory to another user. Without it the test ends here as skipped,
  // after the checks above have run.
  if (::geteuid() != 0) GTEST_SKIP() << "changing an owner needs root";
  ASSERT_EQ(::chown(live_.c_str(), 65534, 65534), 0);
  EXPECT_EQ(errorOf([&] { blockingWait([&] { return store->nextLiveSegmentURL(kStoreRecord, kAttempt, 1, directory_); }); }),
            StoreCase::invalidRoot);
}

// Checks how the roots are derived from each other. The paths need not exist, because constructing
// a store only computes them.
TEST(SegmentStoreRoots, DefaultStagingRootFollowsTheSegmentsRoot) {
  const FileURL support = FileURL::directory("/home/u/.local/share/Korvello");
  Store standard(Store::defaultSegmentsRoot(support));
  EXPECT_EQ(standard.configuredStagingRootDirectory(), Store::defaultStagingRoot(support));
  EXPECT_EQ(standard.configuredStagingRootDirectory(),
            FileURL::directory("/home/u/.local/share/Korvello/records/" +
                               std::string(reserved_names::segmentedCaptureStaging)));
  // The root is normalized first, so "/data/x/./segs/" becomes "/data/x/segs". The staging root is
  // then a hidden sibling, a dot and the last component plus the suffix, and without a live-output
  // root in the options the segments root takes its place.
  Store other(FileURL::directory("/data/x/./segs/"));
  EXPECT_EQ(other.configuredRootDirectory(), FileURL::directory("/data/x/segs"));
  EXPECT_EQ(other.configuredStagingRootDirectory(),
            FileURL::directory("/data/x/.segs" + std::string(reserved_names::segmentedCaptureStagingSuffix)));
  EXPECT_EQ(other.configuredLiveOutputRootDirectory(), FileURL::directory("/data/x/segs"));
  // A relative root passes the constructor and is refused only at first use.
  Store relative(FileURL::directory("segments"));
  EXPECT_EQ(errorOf([&] { blockingWait([&] { return relative.createSegmentDirectory(kStoreRecord, AudioRecordingEngineID::segmentedCapture); }); }),
            StoreCase::invalidRoot);
}

// ---- Crash points --------------------------------------------------------------

struct SimulatedCrash : std::runtime_error {
  SimulatedCrash() : std::runtime_error("simulated crash") {}
};

// Counts every write, sync and rename; at the chosen one it fails with EIO
// or "crashes": that call and every later one, removals included, do
// nothing, as if the process had died there.
struct CrashPlan : testing::ForwardingDurableFileSystem {
  CrashPlan(int target, bool crash) : target(target), crash(crash) {}

  int target = -1;
  bool crash = false;
  int count = 0;
  bool crashed = false;

  // With target 2, calls 0 and 1 pass and the third one throws. In failure mode the count has
  // already moved past the target, so later calls go through and the store can clean up. In crash
  // mode the flag makes all later gates throw as well.
  void gate(const FileURL& url) {
    if (crashed) throwFileError("gate", url.fileSystemPath(), EIO);
    if (count++ != target) return;
    if (crash) {
      crashed = true;
      throw SimulatedCrash();
    }
    throwFileError("gate", url.fileSystemPath(), EIO);
  }

  std::unique_ptr<WritableFile> createFile(const DirectoryHandle& parent, const std::string& name,
                                           std::uint32_t mode) override {
    // Wraps the real file so that each write passes the gate first; a refused write leaves no
    // bytes. The plan is held as a raw pointer, so it has to outlive the files it creates.
    struct GatedFile : WritableFile {
      std::unique_ptr<WritableFile> inner;
      CrashPlan* plan = nullptr;
      FileURL url;
      void write(std::span<const std::byte> bytes) override {
        plan->gate(url);
        inner->write(bytes);
      }
      void close() override { inner->close(); }
    };
    auto gated = std::make_unique<GatedFile>();
    gated->inner = ForwardingDurableFileSystem::createFile(parent, name, mode);
    gated->plan = this;
    gated->url = FileURL::file(name);
    return gated;
  }
  void synchronizeFile(const DirectoryHandle& parent, const std::string& name) override {
    gate(FileURL::file(name));
    ForwardingDurableFileSystem::synchronizeFile(parent, name);
  }
  void synchronizeDirectory(const DirectoryHandle& directory) override {
    // Only error texts use this URL, so a dot is enough for a directory given as a handle.
    gate(FileURL::directory("."));
    ForwardingDurableFileSystem::synchronizeDirectory(directory);
  }
  void rename(const DirectoryHandle& sourceParent, const std::string& source, const DirectoryHandle& destinationParent,
              const std::string& destination) override {
    // The gate comes before the rename, so a refused call leaves the source under its old name and
    // the destination untouched.
    gate(FileURL::file(destination));
    ForwardingDurableFileSystem::rename(sourceParent, source, destinationParent, destination);
  }
  void renameWithoutReplacing(const DirectoryHandle& sourceParent, const std::string& source,
                              const DirectoryHandle& destinationParent, const std::string& destination) override {
    gate(FileURL::file(destination));
    ForwardingDurableFileSystem::renameWithoutReplacing(sourceParent, source, destinationParent, destination);
  }
  void removeFile(const DirectoryHandle& parent, const std::string& name) override {
    // Removals are not counted as targets, but after a crash they fail too. Otherwise the store's
    // cleanup during unwinding would tidy up what a dead process would have left behind.
    if (crashed) throwFileError("unlink", name, EIO);
    ForwardingDurableFileSystem::removeFile(parent, name);
  }
  void removeDirectory(const DirectoryHandle& parent, const std::string& name) override {
    if (crashed) throwFileError("rmdir", name, EIO);
    ForwardingDurableFileSystem::removeDirectory(parent, name);
  }
};

TEST_F(SegmentStoreTest, NoCrashOrFailureDuringACommitOrManifestUpdateLosesRecordedAudio) {
  for (bool crash : {false, true}) {
    // The loop needs no known number of calls. If the two store calls passed 12 gates, targets 0
    // to 11 would each hit one and 12 none; the first round in which both calls complete is the
    // last.
    for (int target = 0;; ++target) {
      SCOPED_TRACE((crash ? "crash at call " : "failure at call ") + std::to_string(target));
      removeTree(scratch_.path() + "/segments");
      removeTree(live_);
      removeTree(staging_);
      {
        // Segment 0 is committed through a store without a plan, so each round starts from the
        // same good state and the calls of this setup are not counted.
        auto setup = makeStore();
        blockingWait([&] { return setup->createSegmentDirectory(kStoreRecord, AudioRecordingEngineID::segmentedCapture); });
        record(*setup, 0);
      }
      auto store = makeStore(std::make_shared<CrashPlan>(target, crash));
      const std::string live = blockingWait([&] { return store->nextLiveSegmentURL(kStoreRecord, kAttempt, 1, directory_); });
      writeDataAtomically("AUDIO1", live);
      bool completed = true;
      // Both steps share one try block, so the targets run on from the commit into the manifest
      // update. Which exception arrives does not matter, only what is on disk afterwards.
      try {
        blockingWait([&] {
          return store->commitLiveSegment(segment(1), FileURL::file(live), kStoreRecord, kAttempt, directory_);
        });
        blockingWait([&] {
          return store->updateManifest(SegmentedCaptureManifestStatus::preparing, std::nullopt, kStoreRecord, directory_);
        });
      } catch (const std::exception&) {
        completed = false;
      }

      // Stands for the next start of the program: a new store on the ordinary file system. It runs
      // outside the try block, so a directory that cannot be reopened fails the test.
      auto reopened = makeStore();
      auto staged = blockingWait([&] { return reopened->openAndStagePreparation(directory_, kStoreRecord, std::nullopt); });
      std::set<std::string> stagedContents;
      for (const auto& url : staged.segmentURLs) stagedContents.insert(readFileContents(url));
      EXPECT_TRUE(stagedContents.contains("AUDIO0"));
      // The second segment is either still waiting in the live-output root
      // or part of the preparation; never gone.
      EXPECT_TRUE(stagedContents.contains("AUDIO1") || (pathExists(live) && readFileContents(live) == "AUDIO1"));
      if (completed) break;
    }
  }
}

// The same commit on the in-memory file system, with the power cut after
// every number of calls: what was not synchronized is lost. Once the machine
// is on again, the segment is in the preparation or still in the live-output
// root, never in neither; the segment committed before stays.
TEST(SegmentStorePowerCutTest, ACommitCutAtAnyCallKeepsTheSegmentInOnePlaceOrTheOther) {
  const std::string root = "/home/u/segments";
  const std::string live = "/home/u/live";
  const std::string directory = root + "/" + kStoreRecord.lowercaseString();
  auto makeStore = [&](const std::shared_ptr<testing::MemoryDurableFileSystem>& memory) {
    Store::Options options;
    options.stagingRoot = FileURL::directory("/home/u/staging");
    options.liveOutputRoot = FileURL::directory(live);
    options.fileSystem = memory;
    // The paths exist only in memory, so textProbe, which reads the real disk, would find nothing.
    // This probe applies the same rule to the in-memory contents and refuses an absent file.
    options.probe = [memory](const std::string& path, std::int64_t ordinal) {
      std::optional<SegmentedCaptureManifestSegment> segment;
      if (memory->contents(FileURL::file(path)).value_or("").starts_with("AUDIO")) {
        segment = SegmentedCaptureManifestSegment{ordinal, segmentFileName(ordinal), {AudioInputSource::systemAudio},
                                                  std::nullopt, 2.0};
      }
      return segment;
    };
    return std::make_shared<Store>(FileURL::directory(root), std::move(options));
  };
  auto segment = [](std::int64_t ordinal) {
    return SegmentedCaptureManifestSegment{ordinal, segmentFileName(ordinal), {AudioInputSource::systemAudio},
                                           std::nullopt, 2.0};
  };
  // A record with segment 0 committed and segment 1 written by the capture.
  std::string liveFile;
  auto recorded = [&] {
    auto memory = std::make_shared<testing::MemoryDurableFileSystem>();
    memory->createDirectories(FileURL::directory("/home/u"));
    // Synchronizing the parents makes the entries for "/home" and "/home/u" durable; without this
    // a power cut could take away the whole tree and not just the store's own unfinished work.
    for (const char* path : {"/", "/home"}) memory->synchronizeDirectory(FileURL::directory(path));
    auto store = makeStore(memory);
    blockingWait([&] { return store->createSegmentDirectory(kStoreRecord, AudioRecordingEngineID::segmentedCapture); });
    for (std::int64_t ordinal : {0, 1}) {
      // Overwritten on each pass, so after the loop it names the live file of segment 1, which the
      // commit and the final check both use.
      liveFile = blockingWait([&] { return store->nextLiveSegmentURL(kStoreRecord, kAttempt, ordinal, directory); });
      memory->writeFile(FileURL::file(liveFile), "AUDIO" + std::to_string(ordinal));
      // The capture's file counts as safely written before the commit starts: its contents, its
      // entry in the live-output root and that root's own entry are all synchronized. A loss found
      // later is then due to the commit.
      memory->synchronizeFile(FileURL::file(liveFile));
      memory->synchronizeDirectory(FileURL::directory(live));
      memory->synchronizeDirectory(FileURL::directory("/home/u"));
      if (ordinal == 0) {
        blockingWait([&] {
          return store->commitLiveSegment(segment(0), FileURL::file(liveFile), kStoreRecord, kAttempt, directory);
        });
      }
    }
    memory->restart();
    return memory;
  };
  auto commit = [&](const std::shared_ptr<testing::MemoryDurableFileSystem>& memory) {
    auto store = makeStore(memory);
    blockingWait(
        [&] { return store->commitLiveSegment(segment(1), FileURL::file(liveFile), kStoreRecord, kAttempt, directory); });
    blockingWait([&] {
      return store->updateManifest(SegmentedCaptureManifestStatus::preparing, std::nullopt, kStoreRecord, directory);
    });
  };
  // One uncut run measures how many file system calls there are to cut at. The lower bound below
  // keeps the loop from passing with hardly any cuts tried.
  std::size_t calls = 0;
  {
    auto memory = recorded();
    commit(memory);
    calls = memory->callCount();
  }
  ASSERT_GT(calls, 10u);
  // Both ends are included: 0 cuts before any work of the commit, and the last value lets all
  // measured calls through.
  for (std::size_t cut = 0; cut <= calls; ++cut) {
    SCOPED_TRACE("power cut after call " + std::to_string(cut));
    auto memory = recorded();
    memory->crashAfterCalls(cut);
    try {
      commit(memory);
    } catch (const std::exception&) {
    }
    // If the limit was not reached, the power is cut here, so work that finished but was never
    // synchronized is lost in this round too.
    if (!memory->hasCrashed()) memory->crash();
    memory->restart();
    auto reopened = makeStore(memory);
    // Reopening must succeed after every cut. Adoption of unlisted segments counts as success,
    // since a segment may have been moved into the directory before the manifest named it.
    auto staged = blockingWait([&] { return reopened->openAndStagePreparation(directory, kStoreRecord, std::nullopt); });
    std::set<std::string> stagedContents;
    for (const auto& url : staged.segmentURLs) stagedContents.insert(memory->contents(FileURL::file(url)).value_or(""));
    EXPECT_TRUE(stagedContents.contains("AUDIO0"));
    EXPECT_TRUE(stagedContents.contains("AUDIO1") || memory->contents(FileURL::file(liveFile)) == "AUDIO1")
        << "the segment is in neither place";
  }
}

}  // namespace
}  // namespace korvello
