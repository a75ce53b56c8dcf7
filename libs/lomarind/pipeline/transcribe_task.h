// `TranscribeTask`: one transcription of 16 kHz mono samples. The audio is
// cut into windows no longer than the model's window (the feature
// extractor's size, 480,000 samples without one); each window is padded,
// turned into a spectrogram, encoded and decoded at rising temperatures
// until a result is acceptable, and the segment seeker turns the result
// into timed segments (with word timings when asked) and the next seek.
//
//   TranscribeTask task(timings, progress, nullptr, encoder, extractor, seeker, decoder, tokenizer);
//   task.setSegmentDiscoveryCallback([](const auto& segments) { show(segments); });
//   auto result = co_await task.run(samples, options, callback);
//
// The run counts its progress in audio samples (the clips' lengths),
// hands each window's segments to the segment callback, adds to the task's
// timing counters and returns one result. A window whose next seek would not
// lie after its start (the seeker, the word timings and `maxWindowSeek`
// together) moves on by its real sample count instead, so the same window is
// never decoded twice in a row. The "TranscribeAudio" interval of the run
// and the "Decode" interval of each window's attempts end on every way out.
//
// Failures end the run with the error and no partial result:
// WhisperError transcriptionFailed ("Audio samples are nil", "Mel output is
// nil", "Encoder output is nil"), decodingFailed ("Decoding failed"), the
// stages' own errors, and CancellationError at the checks after audio
// processing, after the spectrogram and after encoding. A failed language
// detection is not a failure: the attempt goes on without a language.
//
// Thread rule: one run at a time per task; the run executes on the caller's
// task and awaits every stage in turn. The run's callback is called by the
// text decoder from a task of its own and must be safe on any thread; the
// segment callback is called on the run's task, once per window with
// segments. Other threads may read the progress while the run moves it.
// Ownership rule: the task shares its stages and the progress; the samples
// must outlive the run's await.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "core/progress.h"
#include "libs/lomarind/audio/audio_processing.h"
#include "libs/lomarind/decoding/text_decoding.h"
#include "libs/lomarind/models/decoding_options.h"
#include "libs/lomarind/models/feature_extractor.h"
#include "libs/lomarind/models/transcription_result.h"
#include "libs/lomarind/pipeline/segment_seeker.h"

namespace lomarind {

// Receives one window's segments on the run's task.
using SegmentDiscoveryCallback = std::function<void(const std::vector<TranscriptionSegment>&)>;

class TranscribeTask {
public:
  // Absent progress: a new one; absent audio processor: a new `AudioProcessor`.
  TranscribeTask(TranscriptionTimings currentTimings, std::shared_ptr<korvello::Progress> progress,
                 std::shared_ptr<AudioProcessing> audioProcessor, std::shared_ptr<AudioEncoding> audioEncoder,
                 std::shared_ptr<FeatureExtracting> featureExtractor, std::shared_ptr<SegmentSeeking> segmentSeeker,
                 std::shared_ptr<TextDecoding> textDecoder, std::shared_ptr<const WhisperTokenizer> tokenizer);
  virtual ~TranscribeTask() = default;
  TranscribeTask(const TranscribeTask&) = delete;
  TranscribeTask& operator=(const TranscribeTask&) = delete;

  const TranscriptionTimings& timings() const { return timings_; }
  void setTimings(TranscriptionTimings timings) { timings_ = timings; }
  const std::shared_ptr<korvello::Progress>& progress() const { return progress_; }
  const std::shared_ptr<const WhisperTokenizer>& tokenizer() const { return tokenizer_; }
  const SegmentDiscoveryCallback& segmentDiscoveryCallback() const { return segmentDiscoveryCallback_; }
  void setSegmentDiscoveryCallback(SegmentDiscoveryCallback callback) {
    segmentDiscoveryCallback_ = std::move(callback);
  }

  // Sees the padded window after padding and before the spectrogram; does nothing here.
  virtual korvello::Task<void> windowPreprocess(std::shared_ptr<const AudioProcessorOutputType> window,
                                                std::int64_t seek, std::int64_t segmentSize);
  // May rewrite a window's segments; returns them unchanged here.
  virtual korvello::Task<std::vector<TranscriptionSegment>> windowPostProcess(
      std::int64_t seek, std::int64_t segmentSize, std::vector<TranscriptionSegment> originalSegments);

  // `decodeOptions` absent: the defaults. Whatever it says, `verbose` is
  // whether the shared logger is enabled.
  virtual korvello::Task<std::shared_ptr<TranscriptionResult>> run(std::span<const float> audioArray,
                                                                   std::optional<DecodingOptions> decodeOptions = {},
                                                                   TranscriptionCallback callback = {});

  // The text of the tokens below `specialTokenBegin`, trimmed of tabs and
  // spaces (not line breaks); language "en" when none was found.
  virtual std::shared_ptr<TranscriptionResult> finalizeTranscriptionResult(
      const std::vector<std::int64_t>& tokens, std::vector<TranscriptionSegment> segments,
      const std::optional<std::string>& language, const TranscriptionTimings& timings) const;

protected:
  // Every temperature attempt of one window; may replace the decoder inputs
  // and set the run's language.
  korvello::Task<DecodingResult> decodeWindow(std::shared_ptr<const AudioEncoderOutputType> encoderOutput,
                                              const DecodingOptions& options,
                                              std::shared_ptr<DecodingInputsType>& decoderInputs,
                                              std::optional<std::string>& language, TranscriptionCallback callback);

private:
  TranscriptionTimings timings_;
  std::shared_ptr<korvello::Progress> progress_;
  std::shared_ptr<AudioEncoding> audioEncoder_;
  std::shared_ptr<FeatureExtracting> featureExtractor_;
  std::shared_ptr<SegmentSeeking> segmentSeeker_;
  std::shared_ptr<TextDecoding> textDecoder_;
  std::shared_ptr<AudioProcessing> audioProcessor_;
  std::shared_ptr<const WhisperTokenizer> tokenizer_;
  SegmentDiscoveryCallback segmentDiscoveryCallback_;
};

// The attempts' temperatures: T + i × Δ for i = 0 … `temperatureFallbackCount`,
// with T, Δ, the products and the sums in half precision (0.2 is
// 0.199951171875 there).
std::vector<brintholm::Float16> fallbackTemperatures(const DecodingOptions& options);

}  // namespace lomarind
