// `TranscriptionOutOfMemoryError`: an engine could not get the memory a stage
// of a transcription needed (an allocation, the mapping of its model's file,
// a thread). Engines throw it in place of the stage's own error, so that the
// job tells the user to free memory or choose a smaller model, and never that
// an installed file is damaged. Immutable value.
#pragma once

#include <string>

#include "core/error.h"
#include "core/out_of_memory.h"
#include "domain/transcription/full_audio_transcription_engine_error.h"
#include "domain/transcription/post_recording_failure_diagnostic.h"

namespace korvello {

class TranscriptionOutOfMemoryError : public Error, public OutOfMemoryCause, public PostRecordingDiagnosticCause {
public:
  enum class Case { outOfMemory = 0 };
  using Component = FullAudioTranscriptionEngineError::Component;

  // `modelNameKey`: the text key of the recognition model's name
  // ("whisperQ5Name"), empty when the engine has none to name.
  TranscriptionOutOfMemoryError(std::string engineName, Component component, std::string modelNameKey);

  const std::string& engineName() const { return engineName_; }
  Component component() const { return component_; }
  const std::string& modelNameKey() const { return modelNameKey_; }

  bool isOutOfMemory() const noexcept override { return true; }
  std::string postRecordingDiagnosticCause() const override;

private:
  std::string engineName_;
  Component component_;
  std::string modelNameKey_;
};

}  // namespace korvello
