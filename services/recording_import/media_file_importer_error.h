// `MediaFileImporterError`: every way inspecting or preparing a media file
// fails, apart from cancellation (`CancellationError`). The code is the
// case's position below; four cases carry a value, and `insufficientSpace`
// two byte counts.
//
// Immutable, shareable value.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"
#include "core/out_of_space.h"

namespace korvello {

class MediaFileImporterError : public Error, public OutOfSpaceCause {
public:
  enum class Case {
    inspectionFailed = 0,  // carries ffprobe's exit status, -1 when it did not run or end
    invalidAudioTrack = 1,  // carries the stream index
    preparationFailed = 2,  // carries ffmpeg's exit status, -1 when it did not run, end or stay silent
    publicationFailed = 3,  // carries the system error number
    invalidSource = 4,
    sourceUnavailable = 5,
    sourceChanged = 6,
    runtimeUnavailable = 7,
    inspectionOutputTooLarge = 8,
    invalidInspectionResponse = 9,
    unsupportedExternalMediaReference = 10,
    noAudioTracks = 11,
    invalidDuration = 12,
    invalidTimeline = 13,
    emptyTrackSelection = 14,
    staleTrackSelection = 15,
    destinationAlreadyExists = 16,
    invalidDestination = 17,
    invalidPreparedAudio = 18,
    // The file system of the destination has less room than the prepared
    // audio may take; refused before ffmpeg runs.
    insufficientSpace = 19,
  // Packets were found, but decoding gave no audio from any of them.
  undecodableAudio = 20,
  // Less than a second of audio that can be read: nothing to transcribe.
  insufficientAudio = 21,
  };

  static MediaFileImporterError inspectionFailed(std::int32_t exitStatus);
  static MediaFileImporterError invalidAudioTrack(std::int64_t streamIndex);
  // `outOfSpace`: ffmpeg reported that the disk was full.
  static MediaFileImporterError preparationFailed(std::int32_t exitStatus, bool outOfSpace = false);
  static MediaFileImporterError publicationFailed(std::int32_t code);
  static MediaFileImporterError insufficientSpace(std::int64_t requiredBytes, std::int64_t availableBytes);
  // One of the cases without a value.
  static MediaFileImporterError plain(Case errorCase);

  Case errorCase() const { return case_; }
  // The exit status, stream index or error number; 0 for cases without one.
  std::int64_t value() const { return value_; }
  // Of `insufficientSpace`: what the prepared audio may take, and what was free.
  std::int64_t requiredBytes() const { return requiredBytes_; }
  std::int64_t availableBytes() const { return availableBytes_; }
  // A conversion that filled the disk, or a publication that failed with ENOSPC or EDQUOT.
  bool isOutOfSpace() const noexcept override;

  friend bool operator==(const MediaFileImporterError& a, const MediaFileImporterError& b) {
    return a.case_ == b.case_ && a.value_ == b.value_ && a.requiredBytes_ == b.requiredBytes_ &&
           a.availableBytes_ == b.availableBytes_;
  }

private:
  MediaFileImporterError(Case errorCase, std::int64_t value, std::int64_t requiredBytes = 0,
                         std::int64_t availableBytes = 0);
  Case case_;
  std::int64_t value_;
  std::int64_t requiredBytes_ = 0;
  std::int64_t availableBytes_ = 0;
  bool outOfSpace_ = false;
};

// The case's name as the error lists it ("sourceChanged").
std::string mediaFileImporterErrorCaseName(MediaFileImporterError::Case errorCase);

}  // namespace korvello
