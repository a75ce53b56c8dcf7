/*
 * Runs the assembler on generated media files in a scratch directory and checks the resulting
 * audio, the reported errors and the files left behind. Normal runs decode the published file and
 * look for clicks at known frames, which shows where each track was placed. Failure runs swap in a
 * composition writer that throws or a file system that misbehaves at one step of publication.
 * Comparing the whole directory listing with an exact set then shows that no temporary file
 * remains.
 */
#include "audio/segmented_capture/segmented_capture_segment_assembler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>

#include "audio/segmented_capture/testing/decoding_audio_normalizer.h"
#include "audio/segmented_capture/testing/segment_fixtures.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "core/testing/forwarding_durable_file_system.h"

namespace korvello {
namespace {

using testing::blockingWait;
using Error = SegmentedCaptureSegmentAssemblyError;

class SegmentAssemblerTest : public ::testing::Test {
protected:
  SegmentAssemblerTest() : scratch_(PrivateScratchDirectory::create("segment-assembler-test")) {}

  std::string file(const std::string& name) const { return joinPath(scratch_.path(), name); }

  // The normalizer here decodes for real, so files that are not audio fail validation. The
  // defaults give the assembler its own AAC export and the ordinary publisher.
  std::shared_ptr<SegmentedCaptureSegmentAssembler> assembler(
      RecordFilePublisher publisher = {}, SegmentedCaptureSegmentAssembler::CompositionWriter writer = {}) {
    return std::make_shared<SegmentedCaptureSegmentAssembler>(std::make_shared<testing::DecodingAudioNormalizer>(),
                                                              publisher, writer);
  }

  std::set<std::string> entries() const {
    auto names = directoryEntryNames(scratch_.path());
    return {names.begin(), names.end()};
  }

  // Empty when f does not throw, which compares unequal to any expected error. Exceptions of other
  // types pass through and fail the test.
  template <class F>
  std::optional<Error> assemblyError(F&& f) {
    try {
      f();
      return std::nullopt;
    } catch (const Error& error) {
      return error;
    }
  }

  PrivateScratchDirectory scratch_;
};

TEST_F(SegmentAssemblerTest, JoinsSegmentsByTheirSpansKeepingTrackOffsets) {
  const std::string first = file("segment-0000.mp4");
  const std::string second = file("segment-0001.mp4");
  // Segment 0: system audio 2 s with a click at 0.5 s; the microphone starts
  // 0.2 s later and clicks 0.7 s into its own track.
  segment_fixtures::makeSegment(first, {{2.0, 0.0, 0.5}, {1.5, 0.2, 0.7}});
  segment_fixtures::makeSegment(second, {{1.0, 0.0, 0.3}});
  const std::string destination = file("audio.m4a");

  // The lambda holds the assembler's shared pointer, since the assembler has to outlive its
  // running call.
  auto result = blockingWait([&, a = assembler()] { return a->assemble({first, second}, destination); });
  EXPECT_EQ(result, destination);
  EXPECT_EQ(entries(), (std::set<std::string>{"segment-0000.mp4", "segment-0001.mp4", "audio.m4a"}));
  struct stat status {};
  ASSERT_EQ(::stat(destination.c_str(), &status), 0);
  // The published file must be readable and writable by its owner alone.
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  const auto decoded = segment_fixtures::decodeStereo(destination);
  // Spans of 2 s (the system track ends last) and 1 s.
  const std::int64_t firstSpan = 96000;
  EXPECT_EQ(static_cast<std::int64_t>(decoded.size()), firstSpan + 48000);
  // Click positions in the joined file: those of segment 0 as they are, that of segment 1 moved by
  // the first span. Nominally 0.3 s into segment 1 is 96000 + 14400 = 110400. The checks below
  // first compare these positions with the nominal ones, so a wrong fixture is not mistaken for a
  // wrong join.
  const std::int64_t expected[] = {segment_fixtures::clickInSegment(first, 0),
                                   segment_fixtures::clickInSegment(first, 1),
                                   firstSpan + segment_fixtures::clickInSegment(second, 0)};
  // The tools' view of the fixture: clicks at 0.5 s, about 0.9 s and 2.3 s.
  EXPECT_NEAR(expected[0], 24000, 4);
  EXPECT_NEAR(expected[1], 43200, 48);  // the muxer rounds the delay to milliseconds
  EXPECT_NEAR(expected[2], 110400, 4);
  for (std::int64_t position : expected) {
    EXPECT_NEAR(segment_fixtures::clickNear(decoded, position, 4800), position, 4) << position;
  }
}

TEST_F(SegmentAssemblerTest, OverlappingTracksAreSummedAndClipped) {
  const std::string segment = file("segment-0000.mp4");
  // Both clicks (0.8 each over a 0.1 tone) land on the same frames.
  segment_fixtures::makeSegment(segment, {{0.5, 0.0, 0.25}, {0.5, 0.0, 0.25}});
  const std::string destination = file("audio.m4a");
  blockingWait([&, a = assembler()] { return a->assemble({segment}, destination); });
  const auto decoded = segment_fixtures::decodeStereo(destination);
  float peak = 0;
  // The absolute value is taken so that a peak below zero counts as well.
  for (float sample : decoded) peak = std::max(peak, std::abs(sample));
  EXPECT_GT(peak, 0.9f);  // summed: one click alone peaks near 0.9
  EXPECT_LT(peak, 1.15f);  // clipped: the sum would reach 1.7
}

TEST_F(SegmentAssemblerTest, AnExistingDestinationIsValidatedNotReplaced) {
  const std::string destination = file("audio.m4a");
  segment_fixtures::makeSegment(destination, {{0.5, 0.0, 0.1}});
  const auto before = segment_fixtures::decodeStereo(destination);
  auto a = assembler();
  // No segment is read: this one does not even exist.
  EXPECT_EQ(blockingWait([&] { return a->assemble({file("missing.mp4")}, destination); }), destination);
  EXPECT_EQ(segment_fixtures::decodeStereo(destination), before);

  // The destination exists here, yet the empty list is still an error because it is tested first.
  EXPECT_EQ(assemblyError([&] { blockingWait([&] { return a->assemble({}, destination); }); }), Error::noSegments());

  const std::string broken = file("broken.m4a");
  writeDataAtomically("not audio", broken);
  // The segment passed is valid audio, so the failure comes from validating the existing
  // destination. It is the normalizer's own error, hence no check for an assembly error; the file
  // must keep its bytes even though it cannot be decoded.
  EXPECT_ANY_THROW(blockingWait([&] { return a->assemble({destination}, broken); }));
  EXPECT_EQ(readFileContents(broken), "not audio");
  EXPECT_EQ(entries(), (std::set<std::string>{"audio.m4a", "broken.m4a"}));
}

TEST_F(SegmentAssemblerTest, SegmentErrorsNameTheSegment) {
  const std::string good = file("segment-0000.mp4");
  segment_fixtures::makeSegment(good, {{0.5, 0.0, 0.1}});
  const std::string damaged = file("segment-0001.mp4");
  writeDataAtomically("garbage that is no container", damaged);
  const std::string silentVideo = file("segment-0002.mp4");
  segment_fixtures::makeVideoOnly(silentVideo);
  auto a = assembler();
  EXPECT_EQ(assemblyError([&] { blockingWait([&] { return a->assemble({good, damaged}, file("a.m4a")); }); }),
            Error::unreadableSegment(1));
  // Indexes count from 0 and by position in the list: the same good file fills positions 0 and 1,
  // so the video-only file is reported as 2.
  EXPECT_EQ(assemblyError([&] { blockingWait([&] { return a->assemble({good, good, silentVideo}, file("a.m4a")); }); }),
            Error::noAudioTracks(2));
  // Planning fails before the export starts, so neither a partial nor a destination file may
  // appear.
  EXPECT_EQ(entries(), (std::set<std::string>{"segment-0000.mp4", "segment-0001.mp4", "segment-0002.mp4"}));
}

TEST_F(SegmentAssemblerTest, ExportAndPublicationFailuresLeaveNoPartialFile) {
  const std::string segment = file("segment-0000.mp4");
  segment_fixtures::makeSegment(segment, {{0.5, 0.0, 0.1}});
  const std::string destination = file("audio.m4a");

  // Writes output before throwing, so there is a partial file to clean up. The exception is a
  // plain std::runtime_error, which ends in the catch-all of exportComposition.
  auto silentFailure = assembler({}, [](const AudioComposition&, const std::string& output) {
    writeDataAtomically("partial", output);
    throw std::runtime_error("no reason given");
  });
  EXPECT_EQ(assemblyError([&] { blockingWait([&] { return silentFailure->assemble({segment}, destination); }); }),
            Error::exportFailed("unknown export error"));

  // Cancellation must keep its type rather than turn into exportFailed, so callers can tell it
  // from a failure.
  auto cancelled = assembler({}, [](const AudioComposition&, const std::string&) { throw CancellationError(); });
  EXPECT_THROW(blockingWait([&] { return cancelled->assemble({segment}, destination); }), CancellationError);

  // Another file takes the name between the check and the rename.
  struct Racing : testing::ForwardingDurableFileSystem {
    // Creates the target just before the real rename, after assemble has already found the name
    // free. Only the rename's refusal to replace can protect the other file now.
    void renameWithoutReplacing(const FileURL& source, const FileURL& target) override {
      writeDataAtomically("someone else's", target.fileSystemPath());
      ForwardingDurableFileSystem::renameWithoutReplacing(source, target);
    }
  };
  auto raced = assembler(RecordFilePublisher{std::make_shared<Racing>()});
  EXPECT_EQ(assemblyError([&] { blockingWait([&] { return raced->assemble({segment}, destination); }); }),
            Error::destinationAlreadyExists());
  EXPECT_EQ(readFileContents(destination), "someone else's");
  ::unlink(destination.c_str());

  // Fails the directory sync with EIO, so publication breaks at the sync and not at the rename.
  // The destination was unlinked above, as otherwise assemble would take its path for an existing
  // file.
  struct FailingDirectorySync : testing::ForwardingDurableFileSystem {
    void synchronizeDirectory(const FileURL& directory) override {
      throwFileError("fsync", directory.fileSystemPath(), EIO);
    }
  };
  auto unsynced = assembler(RecordFilePublisher{std::make_shared<FailingDirectorySync>()});
  EXPECT_EQ(assemblyError([&] { blockingWait([&] { return unsynced->assemble({segment}, destination); }); }),
            Error::publicationFailed(EIO));
  // One listing covers all four attempts, since the only file removed in between was the
  // destination itself.
  EXPECT_EQ(entries(), std::set<std::string>{"segment-0000.mp4"});  // withdrawn, nothing hidden left
}

}  // namespace
}  // namespace korvello
