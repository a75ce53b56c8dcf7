/*
 * Builds the normalizer's errors and their messages. Each factory picks a case and fills only the
 * payloads that case carries, leaving the others empty or zero; the constructor then derives the
 * base class's code and message from the same values. The case's number doubles as error code and
 * as index into the name table, so the enum and the table must change together.
 */
#include "transcription/audio/post_recording_mono_audio_normalizer_error.h"

#include <array>

namespace korvello {

namespace {

// Appends only the parts that are present, path before text. Two tracks give "Audio normalization
// failed (unexpectedAudioTrackCount): 2 audio tracks".
std::string describe(PostRecordingMonoAudioNormalizerError::Case c, const std::string& url, const std::string& text,
                     std::int64_t number) {
  std::string message = std::string("Audio normalization failed (") + PostRecordingMonoAudioNormalizerError::caseName(c) + ")";
  if (!url.empty()) message += ": " + url;
  if (!text.empty()) message += ": " + text;
  // Only this case prints its number. Cases that carry a track index keep it out of the message,
  // where it can be read only through number().
  if (c == PostRecordingMonoAudioNormalizerError::Case::unexpectedAudioTrackCount) {
    message += ": " + std::to_string(number) + " audio tracks";
  }
  return message;
}

}  // namespace

// The base class is initialized before the members, so describe reads url and text before they are
// moved from. Moving them in the base initializer would break that.
PostRecordingMonoAudioNormalizerError::PostRecordingMonoAudioNormalizerError(Case c, std::string url, std::string text,
                                                                             std::int64_t number)
    : Error("PostRecordingMonoAudioNormalizerError", static_cast<int>(c), describe(c, url, text, number)),
      case_(c),
      url_(std::move(url)),
      text_(std::move(text)),
      number_(number) {}

const char* PostRecordingMonoAudioNormalizerError::caseName(Case c) {
  // Entries follow the enum's values: readerFailed is 6 and names[6] is "readerFailed". A case
  // added without a name here would index past the end or, if only the size grew, find a null
  // pointer.
  static constexpr std::array<const char*, 17> names = {
      "destinationAlreadyExists", "unsupportedAudioFormat", "unexpectedAudioTrackCount", "readerCreationFailed",
      "readerOutputUnavailable", "readerStartFailed", "readerFailed", "invalidPresentationTimestamp",
      "invalidDecodedFormat", "invalidTrackTimeline", "outputCreationFailed", "outputWriteFailed",
      "outputPublicationFailed", "sourceMatchesDestination", "noAudioTracks", "capturedResamplingFailed",
      "bufferCreationFailed"};
  // There is no range check, so c must be one of the declared cases.
  return names[static_cast<std::size_t>(c)];
}

using E = PostRecordingMonoAudioNormalizerError;
E E::destinationAlreadyExists(std::string url) { return E(Case::destinationAlreadyExists, std::move(url), "", 0); }
E E::unsupportedAudioFormat(std::string url, std::string text) {
  return E(Case::unsupportedAudioFormat, std::move(url), std::move(text), 0);
}
E E::unexpectedAudioTrackCount(std::int64_t count) { return E(Case::unexpectedAudioTrackCount, "", "", count); }
E E::readerCreationFailed(std::string text) { return E(Case::readerCreationFailed, "", std::move(text), 0); }
// The number is a track index here, not a count; zero means the first track and cannot be told
// from the zero of cases without a number.
E E::readerOutputUnavailable(std::int64_t trackIndex) { return E(Case::readerOutputUnavailable, "", "", trackIndex); }
E E::readerStartFailed(std::string text) { return E(Case::readerStartFailed, "", std::move(text), 0); }
E E::readerFailed(std::string text) { return E(Case::readerFailed, "", std::move(text), 0); }
E E::invalidPresentationTimestamp(std::int64_t trackIndex) {
  return E(Case::invalidPresentationTimestamp, "", "", trackIndex);
}
E E::invalidDecodedFormat(std::int64_t trackIndex, std::string text) {
  return E(Case::invalidDecodedFormat, "", std::move(text), trackIndex);
}
E E::invalidTrackTimeline(std::int64_t trackIndex) { return E(Case::invalidTrackTimeline, "", "", trackIndex); }
E E::outputCreationFailed(std::string text) { return E(Case::outputCreationFailed, "", std::move(text), 0); }
E E::outputWriteFailed(std::string text) { return E(Case::outputWriteFailed, "", std::move(text), 0); }
E E::outputPublicationFailed(std::string text) { return E(Case::outputPublicationFailed, "", std::move(text), 0); }
E E::sourceMatchesDestination() { return E(Case::sourceMatchesDestination, "", "", 0); }
E E::noAudioTracks() { return E(Case::noAudioTracks, "", "", 0); }
E E::capturedResamplingFailed() { return E(Case::capturedResamplingFailed, "", "", 0); }
E E::bufferCreationFailed() { return E(Case::bufferCreationFailed, "", "", 0); }

}  // namespace korvello
