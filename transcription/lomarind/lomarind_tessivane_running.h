// The interfaces between the Lomarind + Tessivane engine, its runtime and the
// runtime's adapter: the engine holds the runtime as `LomarindTessivaneRunning`,
// the runtime the adapter as `BrintholmOSSLomarindTessivaneSDKRunning`. The
// two have the same operations; the runtime adds the checks and the unloads.
//
// Thread rule: every operation may be called from any task; implementations
// are actors. Ownership rule: held in `shared_ptr`s.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/file_url.h"
#include "core/concurrency/task.h"
#include "transcription/core/recognition_audio_fragment.h"
#include "transcription/lomarind/lomarind_tessivane_attributed_block.h"
#include "transcription/lomarind/lomarind_tessivane_result_mapper.h"
#include "transcription/lomarind/lomarind_tessivane_runtime_configuration.h"

namespace korvello {

class LomarindTessivaneRunning {
public:
  using SpeechRecognition = LomarindTessivaneRuntimeConfiguration::SpeechRecognition;
  using SpeakerDiarization = LomarindTessivaneRuntimeConfiguration::SpeakerDiarization;

  virtual ~LomarindTessivaneRunning() = default;
  // A 16 kHz mono file; the recognizer is unloaded afterwards.
  virtual Task<LomarindTessivaneTranscription> transcribe(FileURL audioURL, SpeechRecognition configuration) = 0;
  // One fragment of at most 480,000 samples; its native results are set.
  virtual Task<LomarindTessivaneTranscription> transcribe(RecognitionAudioFragment fragment,
                                                          SpeechRecognition configuration) = 0;
  // Speakers of the kept results, in the order of the diarized segments.
  virtual Task<std::vector<LomarindTessivaneAttributedBlock>> diarize(FileURL audioURL,
                                                                      SpeakerDiarization configuration) = 0;
  // Each payload a JSON list of rebased results, in fragment order.
  virtual Task<void> restoreTranscriptionResults(std::vector<std::string> payloads) = 0;
  virtual Task<void> unloadSpeechRecognition() = 0;
  virtual Task<void> unloadSpeakerDiarization() = 0;
  // Up to 3 s of samples ending at `endFrame` lead in the next fragment.
  virtual Task<void> primeMusicContext(std::vector<float> samples, std::int64_t endFrame) = 0;
};

class BrintholmOSSLomarindTessivaneSDKRunning {
public:
  using SpeechRecognition = LomarindTessivaneRuntimeConfiguration::SpeechRecognition;
  using SpeakerDiarization = LomarindTessivaneRuntimeConfiguration::SpeakerDiarization;

  virtual ~BrintholmOSSLomarindTessivaneSDKRunning() = default;
  virtual Task<LomarindTessivaneTranscription> transcribe(FileURL audioURL, SpeechRecognition configuration) = 0;
  // `retainsResults` appends the rebased results to those kept for diarization.
  virtual Task<LomarindTessivaneTranscription> transcribe(RecognitionAudioFragment fragment,
                                                          SpeechRecognition configuration, bool retainsResults) = 0;
  virtual Task<void> unloadSpeechRecognition() = 0;
  virtual Task<void> restoreTranscriptionResults(std::vector<std::string> payloads) = 0;
  virtual Task<std::vector<LomarindTessivaneAttributedBlock>> diarize(FileURL audioURL,
                                                                      SpeakerDiarization configuration) = 0;
  virtual Task<void> unloadSpeakerDiarization() = 0;
  virtual Task<void> primeMusicContext(std::vector<float> samples, std::int64_t endFrame) = 0;
};

}  // namespace korvello
