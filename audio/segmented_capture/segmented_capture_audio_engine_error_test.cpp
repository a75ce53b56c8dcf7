/*
 * Pins the texts users and manifests see from engine errors, and the equality of the engine, store
 * and assembly errors. The expected strings hold raw values, not enumerator names, so a changed
 * raw value fails here as well as a changed format.
 */
#include "audio/segmented_capture/segmented_capture_audio_engine_error.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "audio/segmented_capture/segmented_capture_segment_assembly_error.h"
#include "audio/segmented_capture/segmented_capture_segment_store_error.h"
#include "core/file_error.h"

namespace korvello {
namespace {

using Stage = SegmentedCaptureAudioEngineStage;

// Covers both constructors: the short one fills in the engine, the long one names it. The last
// check fixes the stage's number as the error code, 16 for `cleanup`, so inserting a stage before
// it shows up here.
TEST(SegmentedCaptureAudioEngineError, DescriptionNamesTheSourceOnlyWhenThereIsOne) {
  SegmentedCaptureAudioEngineError withoutSource(Stage::streamStopped, std::nullopt, "D");
  EXPECT_EQ(withoutSource.description(), "Audio engine screenCaptureKit, stage streamStopped: D");
  SegmentedCaptureAudioEngineError microphone(Stage::sampleConversion, AudioInputSource::microphone, "x");
  EXPECT_EQ(microphone.description(), "Audio engine screenCaptureKit, stage sampleConversion, source microphone: x");
  SegmentedCaptureAudioEngineError system(AudioRecordingEngineID::directCaptureStreamingAAC, Stage::cleanup,
                                          AudioInputSource::systemAudio, "y");
  EXPECT_EQ(std::string(system.what()), "Audio engine coreAudioStreamingAAC, stage cleanup, source systemAudio: y");
  EXPECT_EQ(system.code(), 16);
}

// Each unequal case differs from `base` in a single field: source, stage, diagnostic, then engine.
TEST(SegmentedCaptureAudioEngineError, EqualityComparesEveryField) {
  SegmentedCaptureAudioEngineError base(Stage::manifest, std::nullopt, "d");
  EXPECT_EQ(base, SegmentedCaptureAudioEngineError(Stage::manifest, std::nullopt, "d"));
  EXPECT_NE(base, SegmentedCaptureAudioEngineError(Stage::manifest, AudioInputSource::microphone, "d"));
  EXPECT_NE(base, SegmentedCaptureAudioEngineError(Stage::assembly, std::nullopt, "d"));
  EXPECT_NE(base, SegmentedCaptureAudioEngineError(Stage::manifest, std::nullopt, "e"));
  EXPECT_NE(base, SegmentedCaptureAudioEngineError(AudioRecordingEngineID::directCaptureStreamingAAC, Stage::manifest,
                                                   std::nullopt, "d"));
}

// The rows go in as `exception_ptr`, so both overloads run: one rethrows, the other picks the
// text. The file error row shows that its own code, 6, is printed and not the errno value 28 it
// was made with.
TEST(SegmentedCaptureSegmentErrorDescription, DescribesEachKindOfError) {
  using StoreCase = SegmentedCaptureSegmentStoreError::Case;
  struct Row {
    std::exception_ptr error;
    std::string expected;
  };
  const Row rows[] = {
      {std::make_exception_ptr(SegmentedCaptureAudioEngineError(Stage::validation, AudioInputSource::microphone, "bare")),
       "bare"},
      {std::make_exception_ptr(SegmentedCaptureSegmentStoreError(StoreCase::invalidManifest)),
       "Segment manifest error: invalidManifest"},
      {std::make_exception_ptr(SegmentedCaptureSegmentStoreError::ioFailure(28)),
       "Segment manifest error: ioFailure(28)"},
      {std::make_exception_ptr(SegmentedCaptureSegmentAssemblyError::noAudioTracks(3)),
       "Segment assembly error: noAudioTracks(3)"},
      {std::make_exception_ptr(SegmentedCaptureSegmentAssemblyError::exportFailed("unknown export error")),
       "Segment assembly error: exportFailed(\"unknown export error\")"},
      {std::make_exception_ptr(SegmentedCaptureSegmentAssemblyError::destinationAlreadyExists()),
       "Segment assembly error: destinationAlreadyExists"},
      {std::make_exception_ptr(FileError(FileError::Kind::noSpace, "write", "/x", 28)), "FileError code 6"},
      {std::make_exception_ptr(std::runtime_error("plain")), "plain"},
  };
  for (const auto& row : rows) EXPECT_EQ(segmentedCaptureSegmentErrorDescription(row.error), row.expected);
}

// The same case with payloads 5 and 28 differs, and so do two cases that share the payload 1;
// comparing only the case or only the payload would fail.
TEST(SegmentedCaptureSegmentErrors, EqualityIncludesThePayload) {
  EXPECT_NE(SegmentedCaptureSegmentStoreError::ioFailure(5), SegmentedCaptureSegmentStoreError::ioFailure(28));
  EXPECT_EQ(SegmentedCaptureSegmentAssemblyError::unreadableSegment(1),
            SegmentedCaptureSegmentAssemblyError::unreadableSegment(1));
  EXPECT_NE(SegmentedCaptureSegmentAssemblyError::unreadableSegment(1),
            SegmentedCaptureSegmentAssemblyError::invalidDuration(1));
}

}  // namespace
}  // namespace korvello
