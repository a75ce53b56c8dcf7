// `BatchTranscribing`: what the whisper.cpp engine asks of its recognizer
// (the batch whisper transcriber, or a fake in tests).
//
// Thread rule: async members may be awaited from any task; the token may be
// set from any thread. Ownership rule: the engine shares the recognizer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/concurrency/task.h"
#include "core/file_url.h"
#include "domain/languages/recognition_models.h"
#include "domain/languages/record_language.h"
#include "transcription/core/batch_transcript_segment.h"
#include "transcription/whisper/speech_interval.h"

namespace korvello {

class WhisperCancellationToken;

class BatchTranscribing {
public:
  virtual ~BatchTranscribing() = default;
  virtual Task<std::vector<BatchTranscriptSegment>> transcribe(FileURL audioURL,
                                                               std::vector<SpeechInterval> speechIntervals,
                                                               RecordLanguage language, WhisperModel model,
                                                               std::function<void(double)> progress) = 0;
  virtual Task<std::vector<BatchTranscriptSegment>> transcribeFragment(std::vector<float> samples,
                                                                       std::int64_t ordinal, std::int64_t startFrame,
                                                                       std::int64_t endFrame,
                                                                       std::vector<SpeechInterval> speechIntervals,
                                                                       RecordLanguage language,
                                                                       WhisperModel model) = 0;
  virtual Task<void> resetProgressiveState() = 0;
  // Loads the progressive context for `model` ahead of the first fragment.
  // The default does nothing.
  virtual Task<void> prepareProgressive(WhisperModel) { co_return; }
  // Fixed for the transcriber's life: settable without waiting for it.
  virtual const std::shared_ptr<WhisperCancellationToken>& cancellationToken() const = 0;
};

}  // namespace korvello
