// `BatchSpeechDetecting`: what the whisper.cpp engine asks of its speech
// detector (the Silero detector, or a fake in tests): the speech of a whole
// file, and the speech of one fragment's buffer with a context kept for the
// recording.
//
// Thread rule: async members may be awaited from any task; the buffer
// detection runs on the caller's thread. Ownership rule: contexts are shared
// and freed when the last holder lets go.
#pragma once

#include <memory>
#include <vector>

#include "core/concurrency/task.h"
#include "core/file_url.h"
#include "transcription/whisper/silero_vad_configuration.h"
#include "transcription/whisper/speech_interval.h"

namespace korvello {

class SileroVADContext;

class BatchSpeechDetecting {
public:
  virtual ~BatchSpeechDetecting() = default;
  virtual Task<std::vector<SpeechInterval>> detectSpeech(FileURL audioURL) = 0;
  virtual Task<std::shared_ptr<SileroVADContext>> progressiveDetectionContext() = 0;
  virtual std::vector<SpeechInterval> detectSpeech(const std::vector<float>& samples,
                                                   const SileroVADContext& context,
                                                   const SileroVADConfiguration& configuration, double startTime,
                                                   double duration) const = 0;
  virtual Task<void> releaseProgressiveContext() = 0;
};

}  // namespace korvello
