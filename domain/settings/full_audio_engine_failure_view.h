// The failure of a full-audio transcription engine as interface texts show
// it: the engine's name, the failing component and, for missing or damaged
// resources, their names and file locations. Plain values.
#pragma once

#include <string>
#include <vector>

namespace korvello {

struct FullAudioEngineFailureView {
  enum class Kind { resourceUnavailable, processingFailed };
  enum class Component { runtime, voiceActivityDetection, speechRecognition, speechAlignment, speakerDiarization };
  struct Resource {
    std::string name;
    std::string filePath;
    bool isDamaged = false;  // there, but unusable: the text names it and says to install it again
    friend bool operator==(const Resource&, const Resource&) = default;
  };

  Kind kind;
  std::string engineName;
  Component component;
  std::vector<Resource> resources;  // of `resourceUnavailable`

  friend bool operator==(const FullAudioEngineFailureView&, const FullAudioEngineFailureView&) = default;
};

}  // namespace korvello
