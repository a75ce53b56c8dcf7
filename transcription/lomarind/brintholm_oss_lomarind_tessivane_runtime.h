// `BrintholmOSSLomarindTessivaneRuntime`: the guarding front of the
// Lomarind + Tessivane engine's adapter. It refuses configurations and
// fragments the system does not support, unloads the recognizer after a
// whole file and the diarizer after every diarization, whatever the outcome,
// and turns every cancellation of that work into one fresh
// `CancellationError`.
//
//   auto runtime = std::make_shared<BrintholmOSSLomarindTessivaneRuntime>(adapter);
//   auto transcription = co_await runtime->transcribe(path, configuration);
//
// Thread rule: an actor. Ownership rule: shares the adapter.
#pragma once

#include <memory>

#include "core/file_url.h"
#include "core/concurrency/actor.h"
#include "transcription/lomarind/lomarind_tessivane_running.h"

namespace korvello {

class BrintholmOSSLomarindTessivaneRuntime final : public Actor, public LomarindTessivaneRunning {
public:
  explicit BrintholmOSSLomarindTessivaneRuntime(std::shared_ptr<BrintholmOSSLomarindTessivaneSDKRunning> sdk)
      : sdk_(std::move(sdk)) {}

  // Throws LomarindTessivaneRuntimeError(invalidLocalConfiguration) unless
  // nothing is downloaded and incremental loading, voice-activity chunking
  // and segment and word timestamps are all on.
  Task<LomarindTessivaneTranscription> transcribe(FileURL audioURL, SpeechRecognition configuration) override;
  // Refuses more than 480,000 samples, downloads, and missing timestamps.
  Task<LomarindTessivaneTranscription> transcribe(RecognitionAudioFragment fragment,
                                                  SpeechRecognition configuration) override;
  // Refuses downloads.
  Task<std::vector<LomarindTessivaneAttributedBlock>> diarize(FileURL audioURL,
                                                              SpeakerDiarization configuration) override;
  Task<void> restoreTranscriptionResults(std::vector<std::string> payloads) override;
  Task<void> unloadSpeechRecognition() override;
  Task<void> unloadSpeakerDiarization() override;
  Task<void> primeMusicContext(std::vector<float> samples, std::int64_t endFrame) override;

  const std::shared_ptr<BrintholmOSSLomarindTessivaneSDKRunning>& sdk() const { return sdk_; }

private:
  const std::shared_ptr<BrintholmOSSLomarindTessivaneSDKRunning> sdk_;
};

}  // namespace korvello
