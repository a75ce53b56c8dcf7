/*
 * Builds the engine's error values and turns the exceptions of the segment machinery into
 * diagnostic text. The constructors compose the full user-facing message once and hand it to the
 * base class, while the bare diagnostic is kept beside it. The describing functions read that bare
 * diagnostic back, so an engine error wrapped again does not repeat its engine and stage prefix.
 */
#include "audio/segmented_capture/segmented_capture_audio_engine_error.h"

#include "audio/segmented_capture/segmented_capture_segment_assembly_error.h"
#include "audio/segmented_capture/segmented_capture_segment_store_error.h"

namespace korvello {
namespace {

std::string describe(AudioRecordingEngineID engineID, SegmentedCaptureAudioEngineStage stage,
                     const std::optional<AudioInputSource>& source, const std::string& diagnostic) {
  std::string text = "Audio engine " + std::string(rawValue(engineID)) + ", stage " + std::string(rawValue(stage));
  if (source) text += ", source " + std::string(rawValue(*source));
  return text + ": " + diagnostic;
}

}  // namespace

// The base class is initialised first, so `describe` reads `diagnostic` before the last member
// initialiser moves it away.
SegmentedCaptureAudioEngineError::SegmentedCaptureAudioEngineError(AudioRecordingEngineID engineID,
                                                                   SegmentedCaptureAudioEngineStage stage,
                                                                   std::optional<AudioInputSource> source,
                                                                   std::string diagnostic)
    : Error("SegmentedCaptureAudioEngineError", static_cast<int>(stage),
            describe(engineID, stage, source, diagnostic)),
      engineID_(engineID),
      stage_(stage),
      source_(source),
      diagnostic_(std::move(diagnostic)) {}

SegmentedCaptureAudioEngineError::SegmentedCaptureAudioEngineError(SegmentedCaptureAudioEngineStage stage,
                                                                   std::optional<AudioInputSource> source,
                                                                   std::string diagnostic)
    : SegmentedCaptureAudioEngineError(AudioRecordingEngineID::segmentedCapture, stage, source,
                                       std::move(diagnostic)) {}

std::string segmentedCaptureSegmentErrorDescription(const std::exception& error) {
  // The engine error derives from `Error`, so the specific casts come before the general one; the
  // other way round its diagnostic would be lost to a domain and code.
  if (const auto* engine = dynamic_cast<const SegmentedCaptureAudioEngineError*>(&error)) return engine->diagnostic();
  if (const auto* store = dynamic_cast<const SegmentedCaptureSegmentStoreError*>(&error)) {
    return "Segment manifest error: " + store->textForm();
  }
  if (const auto* assembly = dynamic_cast<const SegmentedCaptureSegmentAssemblyError*>(&error)) {
    return "Segment assembly error: " + assembly->textForm();
  }
  if (const auto* typed = dynamic_cast<const Error*>(&error)) {
    return typed->domain() + " code " + std::to_string(typed->code());
  }
  return error.what();
}

std::string segmentedCaptureSegmentErrorDescription(const std::exception_ptr& error) {
  try {
    // Needs a non-null pointer: rethrowing an empty `exception_ptr` is undefined behaviour.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return segmentedCaptureSegmentErrorDescription(e);
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace korvello
