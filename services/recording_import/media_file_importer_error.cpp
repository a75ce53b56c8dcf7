/*
 * Builds the import's error values, their messages and their answer to whether the disk was full.
 * The named factories and `plain` pass a case and its numbers to one private constructor, which
 * gives the base `Error` the case's position as code and a text from `messageOf`. What the stored
 * value means depends on the case, so code that reads it looks at the case first.
 */
#include "services/recording_import/media_file_importer_error.h"

#include <cassert>

namespace korvello {

std::string mediaFileImporterErrorCaseName(MediaFileImporterError::Case errorCase) {
  using Case = MediaFileImporterError::Case;
  // There is no default branch, so a compiler can warn when a new case lacks its name; "unknown"
  // is left for a number cast to `Case` that matches none.
  switch (errorCase) {
    case Case::inspectionFailed: return "inspectionFailed";
    case Case::invalidAudioTrack: return "invalidAudioTrack";
    case Case::preparationFailed: return "preparationFailed";
    case Case::publicationFailed: return "publicationFailed";
    case Case::invalidSource: return "invalidSource";
    case Case::sourceUnavailable: return "sourceUnavailable";
    case Case::sourceChanged: return "sourceChanged";
    case Case::runtimeUnavailable: return "runtimeUnavailable";
    case Case::inspectionOutputTooLarge: return "inspectionOutputTooLarge";
    case Case::invalidInspectionResponse: return "invalidInspectionResponse";
    case Case::unsupportedExternalMediaReference: return "unsupportedExternalMediaReference";
    case Case::noAudioTracks: return "noAudioTracks";
    case Case::invalidDuration: return "invalidDuration";
    case Case::invalidTimeline: return "invalidTimeline";
    case Case::emptyTrackSelection: return "emptyTrackSelection";
    case Case::staleTrackSelection: return "staleTrackSelection";
    case Case::destinationAlreadyExists: return "destinationAlreadyExists";
    case Case::invalidDestination: return "invalidDestination";
    case Case::invalidPreparedAudio: return "invalidPreparedAudio";
    case Case::insufficientSpace: return "insufficientSpace";
    case Case::undecodableAudio: return "undecodableAudio";
    case Case::insufficientAudio: return "insufficientAudio";
  }
  return "unknown";
}

namespace {

std::string messageOf(MediaFileImporterError::Case errorCase, std::int64_t value, std::int64_t requiredBytes,
                      std::int64_t availableBytes) {
  using Case = MediaFileImporterError::Case;
  std::string name = mediaFileImporterErrorCaseName(errorCase);
  // Exit status 1 gives "preparationFailed (exit status 1)". A new case that carries a value needs
  // a branch here, or its message shows the bare name without the value.
  switch (errorCase) {
    case Case::inspectionFailed:
    case Case::preparationFailed: return name + " (exit status " + std::to_string(value) + ")";
    case Case::invalidAudioTrack: return name + " (stream " + std::to_string(value) + ")";
    case Case::publicationFailed: return name + " (error " + std::to_string(value) + ")";
    case Case::insufficientSpace:
      return name + " (" + std::to_string(requiredBytes) + " bytes needed, " + std::to_string(availableBytes) +
             " bytes free)";
    default: return name;
  }
}

}  // namespace

// The base class is built before the fields, so `messageOf` takes the arguments and must not read
// the members.
MediaFileImporterError::MediaFileImporterError(Case errorCase, std::int64_t value, std::int64_t requiredBytes,
                                               std::int64_t availableBytes)
    : Error("MediaFileImporterError", static_cast<int>(errorCase),
            messageOf(errorCase, value, requiredBytes, availableBytes)),
      case_(errorCase),
      value_(value),
      requiredBytes_(requiredBytes),
      availableBytes_(availableBytes) {}

MediaFileImporterError MediaFileImporterError::inspectionFailed(std::int32_t exitStatus) {
  return {Case::inspectionFailed, exitStatus};
}

MediaFileImporterError MediaFileImporterError::invalidAudioTrack(std::int64_t streamIndex) {
  return {Case::invalidAudioTrack, streamIndex};
}

MediaFileImporterError MediaFileImporterError::preparationFailed(std::int32_t exitStatus, bool outOfSpace) {
  // The flag is set after construction because the constructor does not take it; the message is
  // the same either way, and `isOutOfSpace` is where it shows.
  MediaFileImporterError error(Case::preparationFailed, exitStatus);
  error.outOfSpace_ = outOfSpace;
  return error;
}

MediaFileImporterError MediaFileImporterError::publicationFailed(std::int32_t code) {
  return {Case::publicationFailed, code};
}

MediaFileImporterError MediaFileImporterError::insufficientSpace(std::int64_t requiredBytes,
                                                                 std::int64_t availableBytes) {
  // The 0 fills the unused value slot so that the counts land in their own. Both counts have the
  // same type, so a swapped call would still compile: needed comes first, free second.
  return {Case::insufficientSpace, 0, requiredBytes, availableBytes};
}

bool MediaFileImporterError::isOutOfSpace() const noexcept {
  // Only here is the value an error number. Without the case check, an ffmpeg exit status or a
  // stream index of 28 would read as ENOSPC on Linux. The cast loses nothing, since the factory
  // took 32 bits.
  return outOfSpace_ || (case_ == Case::publicationFailed && isOutOfSpaceErrno(static_cast<int>(value_)));
}

MediaFileImporterError MediaFileImporterError::plain(Case errorCase) {
  // The comparison leans on the enum's order: positions 0 to 3 carry a value, and
  // `insufficientSpace`, at 19, is named apart. A new case with a value must be excluded here as
  // well.
  assert(errorCase > Case::publicationFailed && errorCase != Case::insufficientSpace &&
         "a case with a value needs its value");
  return {errorCase, 0};
}

}  // namespace korvello
