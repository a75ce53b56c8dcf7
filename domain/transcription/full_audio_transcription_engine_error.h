// The error by which an engine reports a missing resource or a failed
// component. Thrown by engines and stored as JSON in the record's speaker
// data. Immutable value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json_fwd.h"

namespace korvello {

class FullAudioTranscriptionEngineError : public Error {
public:
  enum class Case { resourceUnavailable = 0, processingFailed = 1 };

  // The stage of an engine that failed.
  enum class Component { runtime, voiceActivityDetection, speechRecognition, speechAlignment, speakerDiarization };

  struct Resource {
    std::string name;  // a file or model name a user can recognise
    std::string url;   // where it was expected: the URL's absolute string ("file:///..." for a local file)
    // It is there but cannot be used (it did not verify or did not load):
    // installing the model again replaces it.
    bool isDamaged = false;
    friend bool operator==(const Resource&, const Resource&) = default;
  };

  static FullAudioTranscriptionEngineError resourceUnavailable(std::string engineName, Component component,
                                                               std::vector<Resource> resources);
  static FullAudioTranscriptionEngineError processingFailed(std::string engineName, Component component);

  Case errorCase() const { return case_; }
  const std::string& engineName() const { return engineName_; }
  Component component() const { return component_; }
  // Empty for `processingFailed`.
  const std::vector<Resource>& resources() const { return resources_; }

  friend bool operator==(const FullAudioTranscriptionEngineError& a, const FullAudioTranscriptionEngineError& b) {
    return a.case_ == b.case_ && a.engineName_ == b.engineName_ && a.component_ == b.component_ &&
           a.resources_ == b.resources_;
  }

private:
  FullAudioTranscriptionEngineError(Case c, std::string engineName, Component component,
                                    std::vector<Resource> resources);
  Case case_;
  std::string engineName_;
  Component component_;
  std::vector<Resource> resources_;
};

std::string_view rawValue(FullAudioTranscriptionEngineError::Component component);
std::optional<FullAudioTranscriptionEngineError::Component> fullAudioTranscriptionEngineComponentFromRawValue(
    std::string_view text);

// {"resourceUnavailable": {"engineName", "component", "resources": [{"name", "url"}]}} or
// {"processingFailed": {"engineName", "component"}}; a damaged resource adds
// "damaged": true, which readers that do not know it pass over.
OrderedJson toJson(const FullAudioTranscriptionEngineError& error);
// Throws JsonError; an outer object without exactly one case key fails with
// "Invalid number of keys found, expected one.".
FullAudioTranscriptionEngineError decodeFullAudioTranscriptionEngineError(const Json& json);

}  // namespace korvello
