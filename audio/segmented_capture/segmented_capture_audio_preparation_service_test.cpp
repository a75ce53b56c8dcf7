/*
 * Exercises the preparation service against real directories: fixture segments are committed
 * through a store, opened, and assembled either by the default assembler or by a handler that
 * fails or tampers with the staged copies on purpose. The tests then look at three traces: the
 * error or result returned, the store's count of open preparations, and what remains in the
 * staging root. Segments, staging root and outputs live under one private scratch directory for
 * each test, so a test must record its segments before it opens them.
 */
#include "audio/segmented_capture/segmented_capture_audio_preparation_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "audio/segmented_capture/segmented_capture_audio_engine_error.h"
#include "audio/segmented_capture/segmented_capture_segment_assembly_error.h"
#include "audio/segmented_capture/testing/decoding_audio_normalizer.h"
#include "audio/segmented_capture/testing/segment_fixtures.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/durable_write.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/reserved_names.h"
#include "core/scratch_files.h"
#include "core/testing/capturing_log_sink.h"

namespace korvello {
namespace {

using Service = SegmentedCaptureAudioPreparationService;
using Stage = SegmentedCaptureAudioEngineStage;
using testing::blockingWait;

const Uuid kRecord = *Uuid::parse("12345678-9abc-4def-8123-456789abcdef");

// Lays out records/<segments>/<record id> under the scratch directory. The services from
// `service()` take no explicit staging root, so they stage in records/.recording-staging, which is
// where `stagingEntries` looks.
class AudioPreparationTest : public ::testing::Test {
protected:
  AudioPreparationTest() : scratch_(PrivateScratchDirectory::create("audio-preparation-test")) {
    records_ = joinPath(scratch_.path(), "records");
    segmentsRoot_ = joinPath(records_, reserved_names::segmentedCaptureSegments);
    directory_ = joinPath(segmentsRoot_, kRecord.lowercaseString());
    // Only the records directory is made here; `recordSegments` has the store create the record's
    // segment directory.
    createDirectories(records_, 0700);
  }

  std::shared_ptr<Service> service(Service::AssembleHandler handler = {}) {
    return std::make_shared<Service>(FileURL::directory(segmentsRoot_), std::nullopt, normalizer_, std::move(handler));
  }

  // A segment directory with committed segments made by the fixture tool.
  void recordSegments(Service& s, const std::vector<std::vector<segment_fixtures::TrackSpec>>& segments) {
    auto store = s.makeSegmentStore(FileURL::directory(directory_));
    // The steps depend on each other: the directory must exist before a live URL is asked for, and
    // the file must be written at that URL before it is committed.
    blockingWait([&] { return store->createSegmentDirectory(kRecord, AudioRecordingEngineID::segmentedCapture); });
    const Uuid attempt = Uuid::random();
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const auto ordinal = static_cast<std::int64_t>(i);
      auto live = blockingWait([&] { return store->nextLiveSegmentURL(kRecord, attempt, ordinal, directory_); });
      segment_fixtures::makeSegment(live, segments[i]);
      // The manifest duration comes from the segment's first track, so each segment needs at least
      // one track.
      SegmentedCaptureManifestSegment segment{ordinal, segmentFileName(ordinal), {AudioInputSource::systemAudio},
                                              std::nullopt, segments[i][0].duration};
      blockingWait([&] {
        return store->commitLiveSegment(segment, FileURL::file(live), kRecord, attempt, directory_);
      });
    }
  }

  // Returns the store together with the sources it opened, because `assemble` stages and releases
  // through that same store. `makeSegmentStore` would hand out a different instance on a second
  // call.
  Service::OpenedPreparation open(Service& s) {
    auto store = s.makeSegmentStore(FileURL::directory(directory_));
    auto sources = blockingWait([&] { return store->openPreparation(directory_, kRecord, std::nullopt); });
    return {store, sources};
  }

  // Yields nothing when `f` completes. An exception of another type is not caught, so it fails the
  // test rather than passing as an engine error.
  template <class F>
  std::optional<SegmentedCaptureAudioEngineError> engineErrorOf(F&& f) {
    try {
      f();
      return std::nullopt;
    } catch (const SegmentedCaptureAudioEngineError& error) {
      return error;
    }
  }

  std::set<std::string> stagingEntries() const {
    const std::string staging = joinPath(records_, ".recording-staging");
    // A staging root that was never created counts as empty.
    if (!pathExists(staging)) return {};
    auto names = directoryEntryNames(staging);
    return {names.begin(), names.end()};
  }

  PrivateScratchDirectory scratch_;
  std::string records_, segmentsRoot_, directory_;
  std::shared_ptr<testing::DecodingAudioNormalizer> normalizer_ = std::make_shared<testing::DecodingAudioNormalizer>();
};

TEST_F(AudioPreparationTest, StoresFollowThePersistedPath) {
  auto resolving = service();
  EXPECT_EQ(resolving->stagingRoot(), FileURL::directory(joinPath(records_, ".recording-staging")));
  // The dot component must vanish before the parent is taken: other/./<id> is rooted at "other".
  // The staging root stays beside the service's own segments root, not beside "other".
  auto store =
      resolving->makeSegmentStore(FileURL::directory(joinPath(scratch_.path(), "other/./" + kRecord.lowercaseString())));
  EXPECT_EQ(store->configuredRootDirectory(), FileURL::directory(joinPath(scratch_.path(), "other")));
  EXPECT_EQ(store->configuredStagingRootDirectory(), FileURL::directory(joinPath(records_, ".recording-staging")));
  // Compares pointers: equal paths still give two separate stores.
  EXPECT_NE(resolving->makeSegmentStore(FileURL::directory(directory_)),
            resolving->makeSegmentStore(FileURL::directory(directory_)));

  // The last argument turns path resolution off. No staging root is derived then, and the path
  // given to `makeSegmentStore` is ignored in favour of the one shared store.
  Service fixed(FileURL::directory(segmentsRoot_), std::nullopt, normalizer_, {}, {}, false);
  EXPECT_FALSE(fixed.stagingRoot().has_value());
  EXPECT_EQ(fixed.makeSegmentStore(FileURL::directory("/anywhere/x")), fixed.store());
  EXPECT_EQ(fixed.makeSegmentStore(FileURL::directory(directory_)), fixed.store());
}

TEST_F(AudioPreparationTest, AssemblesStagedSegmentsAndRemovesTheCopies) {
  auto s = service();
  recordSegments(*s, {{{1.0, 0.0, 0.5}, {0.6, 0.2, 0.1}}, {{0.5, 0.0, 0.2}}});
  const std::string destination = joinPath(scratch_.path(), "audio.m4a");
  auto result = blockingWait([&] { return s->assemble(open(*s), destination); });
  EXPECT_EQ(result.audioURL.fileSystemPath(), destination);
  // The first tracks last 1.0 and 0.5, together 1.5 seconds; 72000 is 48000 for each of those
  // seconds. The shorter second track of the first segment does not lengthen the result.
  EXPECT_EQ(segment_fixtures::decodeStereo(destination).size(), 72000u);
  EXPECT_EQ(stagingEntries(), std::set<std::string>{});
  EXPECT_EQ(blockingWait([&] { return s->validatePublishedAudio(destination); }), destination);
}

TEST_F(AudioPreparationTest, FailuresAreEngineErrorsOfTheirStage) {
  recordSegments(*service(), {{{0.3, 0.0, 0.1}}});
  std::string stagingDirectory;
  auto failWith = [&](std::exception_ptr error, bool spoilStaging) {
    // `error` and `spoilStaging` are captured by value because they are parameters of `failWith`,
    // gone by the time the handler runs. `stagingDirectory` is captured by reference so the loop
    // can clean up the directory the handler saw.
    return service([&, error, spoilStaging](std::vector<std::string> urls, std::string) -> Task<AudioRecordingResult> {
      stagingDirectory = parentPath(urls.at(0));
      // An entry the staging sweep does not accept makes the removal fail.
      if (spoilStaging) writeDataAtomically("x", joinPath(stagingDirectory, "notes.txt"));
      std::rethrow_exception(error);
      // Never reached, but the `co_return` makes the lambda a coroutine, so the throw happens in a
      // coroutine body as it would in a real handler.
      co_return AudioRecordingResult{};
    });
  };
  struct Row {
    const char* what;
    std::exception_ptr error;
    bool spoil;
    Stage stage;
    std::string diagnostic;
  };
  // `publication` is a stage the service does not assign itself, so that row shows an engine error
  // passing through untouched. In the last row the removal error replaces noSegments, which
  // appears nowhere in the expected diagnostic.
  const Row rows[] = {
      {"assembly error", std::make_exception_ptr(SegmentedCaptureSegmentAssemblyError::noAudioTracks(0)), false,
       Stage::assembly, "Segment assembly error: noAudioTracks(0)"},
      {"store error", std::make_exception_ptr(SegmentedCaptureSegmentStoreError::ioFailure(28)), false, Stage::manifest,
       "Segment manifest error: ioFailure(28)"},
      {"engine error", std::make_exception_ptr(SegmentedCaptureAudioEngineError(Stage::publication, std::nullopt, "as is")),
       false, Stage::publication, "as is"},
      {"failure, then a failed removal", std::make_exception_ptr(SegmentedCaptureSegmentAssemblyError::noSegments()),
       true, Stage::cleanup, "Segment manifest error: unexpectedArtifact"},
  };
  for (const auto& row : rows) {
    auto s = failWith(row.error, row.spoil);
    auto opened = open(*s);
    auto error = engineErrorOf([&] { blockingWait([&] { return s->assemble(opened, "/nowhere/a.m4a"); }); });
    ASSERT_TRUE(error.has_value()) << row.what;
    EXPECT_EQ(*error, SegmentedCaptureAudioEngineError(row.stage, std::nullopt, row.diagnostic)) << row.what;
    // Holds for the spoiled row too: the preparation is closed even though its copies could not be
    // removed.
    EXPECT_EQ(opened.store->openPreparationCountForTesting(), 0u) << row.what;
    // The spoiled directory is still on disk after the failed removal. Deleting it by hand lets
    // the next check demand an empty staging root in every row.
    if (row.spoil) removeTree(stagingDirectory);
    EXPECT_EQ(stagingEntries(), std::set<std::string>{}) << row.what;
  }

  // Staging itself fails: the preparation is released.
  auto s = service();
  auto opened = open(*s);
  // The preparation is opened before the mode changes, so the failure arises in staging and not in
  // opening. The staging root has to exist by now, since `chmod` fails on a missing path; the rows
  // above staged beneath it.
  ASSERT_EQ(::chmod(joinPath(records_, ".recording-staging").c_str(), 0755), 0);
  auto error = engineErrorOf([&] { blockingWait([&] { return s->assemble(opened, "/nowhere/a.m4a"); }); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, SegmentedCaptureAudioEngineError(Stage::manifest, std::nullopt, "Segment manifest error: invalidRoot"));
  EXPECT_EQ(opened.store->openPreparationCountForTesting(), 0u);
}

TEST_F(AudioPreparationTest, PublishedAudioSurvivesAFailedRemovalOfTheCopies) {
  testing::CapturingLogSink log;
  recordSegments(*service(), {{{0.3, 0.0, 0.1}}});
  auto s = service([](std::vector<std::string> urls, std::string destination) -> Task<AudioRecordingResult> {
    writeDataAtomically("published", destination);
    // Publishes first and then deletes the staged directory, so the service holds a result when
    // its own removal fails.
    removeTree(parentPath(urls.at(0)));  // the removal that follows fails
    co_return AudioRecordingResult{FileURL::file(destination)};
  });
  const std::string destination = joinPath(scratch_.path(), "audio.m4a");
  auto result = blockingWait([&] { return s->assemble(open(*s), destination); });
  EXPECT_EQ(result.audioURL.fileSystemPath(), destination);
  // The published bytes must survive, and the failed removal may show up only in the log, not as
  // an exception.
  EXPECT_EQ(readFileContents(destination), "published");
  EXPECT_TRUE(log.contains("were not removed: Segment manifest error: artifactDirectoryMissing", LogLevel::error));
}

TEST_F(AudioPreparationTest, ValidationRefusesWhatIsNotARegularDecodableFile) {
  const std::string valid = joinPath(scratch_.path(), "valid.m4a");
  segment_fixtures::makeSegment(valid, {{0.3, 0.0, 0.1}});
  const std::string link = joinPath(scratch_.path(), "link.m4a");
  ASSERT_EQ(::symlink(valid.c_str(), link.c_str()), 0);
  const std::string broken = joinPath(scratch_.path(), "broken.m4a");
  writeDataAtomically("not audio", broken);
  auto s = service();
  const std::string refused = "Published audio is missing, symbolic, or not a regular file";
  // The link's target is the decodable valid.m4a, so it is refused for being a link alone.
  // `records_` stands for a path that exists but is a directory.
  for (const auto& path : {link, joinPath(scratch_.path(), "missing.m4a"), records_}) {
    EXPECT_EQ(engineErrorOf([&] { blockingWait([&] { return s->validatePublishedAudio(path); }); }),
              SegmentedCaptureAudioEngineError(Stage::validation, std::nullopt, refused))
        << path;
  }
  auto error = engineErrorOf([&] { blockingWait([&] { return s->validatePublishedAudio(broken); }); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->stage(), Stage::validation);
  // broken.m4a is a regular file, so it passes the first check and fails while being normalized.
  // The differing diagnostic tells the two refusals apart.
  EXPECT_NE(error->diagnostic(), refused);
  EXPECT_EQ(blockingWait([&] { return s->validatePublishedAudio(valid); }), valid);
  // Runs after both a failed and a successful validation, so it covers the removal of the
  // temporary file on either path.
  auto names = directoryEntryNames(scratch_.path());
  for (const auto& name : names) EXPECT_FALSE(name.starts_with(".sck-recovery-validation-")) << name;
  EXPECT_EQ(readFileContents(broken), "not audio");
}

}  // namespace
}  // namespace korvello
