// The step of the segmented-capture engine at which a failure arose. Stored
// and encoded as the raw text (the case name); any other text does not
// decode. It sits here, below the engine, because interface texts name the
// stages too. Plain values.
#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "core/raw_value.h"

namespace korvello {

// The enumerators keep their implicit values, 0 to 16, in this order. A new case also needs an
// entry in the array and in the switch of rawValue below. JSON carries the text and not the
// number, so changing a text makes values stored under the old one undecodable.
enum class SegmentedCaptureAudioEngineStage {
  availability, permission, microphoneDeviceResolution, microphoneDeviceMonitoring, captureContent,
  streamConfiguration, streamStart, streamUpdate, streamStopped, sampleConversion, recordingOutputStart,
  recordingOutputFinish, manifest, assembly, validation, publication, cleanup,
};

// Decoding searches this list, so a stage left out here would encode but not decode back. The
// compiler does not notice a list shorter than 17: the remaining elements would silently become
// availability, the enumerator with value 0.
inline constexpr std::array<SegmentedCaptureAudioEngineStage, 17> allSegmentedCaptureAudioEngineStages{
    SegmentedCaptureAudioEngineStage::availability,
    SegmentedCaptureAudioEngineStage::permission,
    SegmentedCaptureAudioEngineStage::microphoneDeviceResolution,
    SegmentedCaptureAudioEngineStage::microphoneDeviceMonitoring,
    SegmentedCaptureAudioEngineStage::captureContent,
    SegmentedCaptureAudioEngineStage::streamConfiguration,
    SegmentedCaptureAudioEngineStage::streamStart,
    SegmentedCaptureAudioEngineStage::streamUpdate,
    SegmentedCaptureAudioEngineStage::streamStopped,
    SegmentedCaptureAudioEngineStage::sampleConversion,
    SegmentedCaptureAudioEngineStage::recordingOutputStart,
    SegmentedCaptureAudioEngineStage::recordingOutputFinish,
    SegmentedCaptureAudioEngineStage::manifest,
    SegmentedCaptureAudioEngineStage::assembly,
    SegmentedCaptureAudioEngineStage::validation,
    SegmentedCaptureAudioEngineStage::publication,
    SegmentedCaptureAudioEngineStage::cleanup,
};

// The view refers to a string literal, so it stays valid for the whole program.
constexpr std::string_view rawValue(SegmentedCaptureAudioEngineStage stage) {
  using enum SegmentedCaptureAudioEngineStage;
  // There is no default label, so a compiler that warns about unhandled enumerators can point at a
  // forgotten stage.
  switch (stage) {
    case availability: return "availability";
    case permission: return "permission";
    case microphoneDeviceResolution: return "microphoneDeviceResolution";
    case microphoneDeviceMonitoring: return "microphoneDeviceMonitoring";
    case captureContent: return "captureContent";
    case streamConfiguration: return "streamConfiguration";
    case streamStart: return "streamStart";
    case streamUpdate: return "streamUpdate";
    case streamStopped: return "streamStopped";
    case sampleConversion: return "sampleConversion";
    case recordingOutputStart: return "recordingOutputStart";
    case recordingOutputFinish: return "recordingOutputFinish";
    case manifest: return "manifest";
    case assembly: return "assembly";
    case validation: return "validation";
    case publication: return "publication";
    case cleanup: return "cleanup";
  }
  // Reached only for a value outside the enumerators, such as one cast from 17.
  return {};
}

// Gives an empty optional when no stage has the text; from_json turns that into its exception.
constexpr std::optional<SegmentedCaptureAudioEngineStage> segmentedCaptureAudioEngineStageFromRawValue(
    std::string_view text) {
  return valueFromRawText(allSegmentedCaptureAudioEngineStages, text);
}

// Decoding a text that names no stage throws a JSON error.
void to_json(nlohmann::json& json, const SegmentedCaptureAudioEngineStage& value);
void from_json(const nlohmann::json& json, SegmentedCaptureAudioEngineStage& value);

}  // namespace korvello
