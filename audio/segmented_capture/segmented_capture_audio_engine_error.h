// `SegmentedCaptureAudioEngineError`: every failure of the segmented-capture
// engine and of its audio preparation, naming the engine, the stage, the
// source concerned (if any) and a technical diagnostic. Its description,
// what users see, reads "Audio engine <engine>, stage <stage>[, source
// <source>]: <diagnostic>". `code()` is the stage's position.
//
// `segmentedCaptureSegmentErrorDescription` turns any error of the segment
// machinery into such a diagnostic.
//
// Plain values; the function is pure and callable from any thread.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "core/error.h"
#include "domain/languages/audio_recording_engine_id.h"
#include "domain/settings/audio_input_source.h"
#include "domain/settings/segmented_capture_audio_engine_stage.h"

namespace korvello {

class SegmentedCaptureAudioEngineError : public Error {
public:
  SegmentedCaptureAudioEngineError(AudioRecordingEngineID engineID, SegmentedCaptureAudioEngineStage stage,
                                   std::optional<AudioInputSource> source, std::string diagnostic);
  // Engine `segmentedCapture`, the usual maker inside this engine.
  SegmentedCaptureAudioEngineError(SegmentedCaptureAudioEngineStage stage, std::optional<AudioInputSource> source,
                                   std::string diagnostic);

  AudioRecordingEngineID engineID() const { return engineID_; }
  SegmentedCaptureAudioEngineStage stage() const { return stage_; }
  const std::optional<AudioInputSource>& source() const { return source_; }
  const std::string& diagnostic() const { return diagnostic_; }
  // The localized description (the same text as `message()`).
  const std::string& description() const { return message(); }

  friend bool operator==(const SegmentedCaptureAudioEngineError& a, const SegmentedCaptureAudioEngineError& b) {
    return a.engineID_ == b.engineID_ && a.stage_ == b.stage_ && a.source_ == b.source_ &&
           a.diagnostic_ == b.diagnostic_;
  }

private:
  AudioRecordingEngineID engineID_;
  SegmentedCaptureAudioEngineStage stage_;
  std::optional<AudioInputSource> source_;
  std::string diagnostic_;
};

// An engine error's bare diagnostic; "Segment manifest error: " or "Segment
// assembly error: " with the text form of a store or assembly error; for any
// other error of ours its domain, " code " and its code; for a foreign
// exception its own text.
std::string segmentedCaptureSegmentErrorDescription(const std::exception& error);

// The same for a caught exception of any kind.
std::string segmentedCaptureSegmentErrorDescription(const std::exception_ptr& error);

}  // namespace korvello
