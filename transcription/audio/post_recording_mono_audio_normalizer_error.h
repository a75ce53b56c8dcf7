// The normalizer's error cases, in their fixed order. Equal when case and
// payloads are equal. `causeCode()` is "normalizer." + the case name.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"
#include "domain/transcription/post_recording_failure_diagnostic.h"

namespace korvello {

// One value type for all of the normalizer's failures. It can be caught as a general Error with
// domain, code and message, or asked for its diagnostic cause through the second base.
class PostRecordingMonoAudioNormalizerError : public Error, public PostRecordingDiagnosticCause {
public:
  // The values are written out because they serve as the error code and as positions in caseName's
  // table. Append new cases at the end; renumbering would change the codes and detach the names.
  enum class Case {
    destinationAlreadyExists = 0, unsupportedAudioFormat = 1, unexpectedAudioTrackCount = 2, readerCreationFailed = 3,
    readerOutputUnavailable = 4, readerStartFailed = 5, readerFailed = 6, invalidPresentationTimestamp = 7,
    invalidDecodedFormat = 8, invalidTrackTimeline = 9, outputCreationFailed = 10, outputWriteFailed = 11,
    outputPublicationFailed = 12, sourceMatchesDestination = 13, noAudioTracks = 14, capturedResamplingFailed = 15,
    bufferCreationFailed = 16
  };

  // The constructor is private, so errors are made through these factories, which keeps each case
  // paired with the payloads it is meant to have.
  static PostRecordingMonoAudioNormalizerError destinationAlreadyExists(std::string url);
  static PostRecordingMonoAudioNormalizerError unsupportedAudioFormat(std::string url, std::string text);
  static PostRecordingMonoAudioNormalizerError unexpectedAudioTrackCount(std::int64_t count);
  static PostRecordingMonoAudioNormalizerError readerCreationFailed(std::string text);
  static PostRecordingMonoAudioNormalizerError readerOutputUnavailable(std::int64_t trackIndex);
  static PostRecordingMonoAudioNormalizerError readerStartFailed(std::string text);
  static PostRecordingMonoAudioNormalizerError readerFailed(std::string text);
  static PostRecordingMonoAudioNormalizerError invalidPresentationTimestamp(std::int64_t trackIndex);
  static PostRecordingMonoAudioNormalizerError invalidDecodedFormat(std::int64_t trackIndex, std::string text);
  static PostRecordingMonoAudioNormalizerError invalidTrackTimeline(std::int64_t trackIndex);
  static PostRecordingMonoAudioNormalizerError outputCreationFailed(std::string text);
  static PostRecordingMonoAudioNormalizerError outputWriteFailed(std::string text);
  static PostRecordingMonoAudioNormalizerError outputPublicationFailed(std::string text);
  static PostRecordingMonoAudioNormalizerError sourceMatchesDestination();
  static PostRecordingMonoAudioNormalizerError noAudioTracks();
  static PostRecordingMonoAudioNormalizerError capturedResamplingFailed();
  static PostRecordingMonoAudioNormalizerError bufferCreationFailed();

  // Tells which payloads are meaningful: url() and text() are empty, and number() is zero, for
  // cases that do not use them.
  Case errorCase() const { return case_; }
  const std::string& url() const { return url_; }
  const std::string& text() const { return text_; }
  // The track count or track index of the cases that carry one.
  std::int64_t number() const { return number_; }
  static const char* caseName(Case c);
  // A failed read gives "normalizer.readerFailed". The text depends on the case alone, so paths
  // and system messages stay out of it.
  std::string causeCode() const { return std::string("normalizer.") + caseName(case_); }
  std::string postRecordingDiagnosticCause() const override { return causeCode(); }

  friend bool operator==(const PostRecordingMonoAudioNormalizerError& a, const PostRecordingMonoAudioNormalizerError& b) {
    // Code and message are not compared because both are derived from these four fields.
    return a.case_ == b.case_ && a.url_ == b.url_ && a.text_ == b.text_ && a.number_ == b.number_;
  }

private:
  // Takes the payloads by value so the factories can move their strings in.
  PostRecordingMonoAudioNormalizerError(Case c, std::string url, std::string text, std::int64_t number);
  Case case_;
  std::string url_;
  std::string text_;
  std::int64_t number_;
};

}  // namespace korvello
