// `SpeakerSegmenterModel`: the segmentation stage of the kestrane-style
// diarizer over the model "SpeakerSegmenter" ("waveform" [N] in;
// "sliding_window_waveform" [K, ·, W], "speaker_ids" [K, frames, speakers],
// "speaker_activity" and "overlapped_speaker_activity" out). It cuts a
// 16 kHz mono recording into 30-second chunks (480,000 samples, zero-padded
// at the end), which overlap with full redundancy so that the model's
// sliding windows run on without a gap across chunks, and streams one
// `SpeakerSegmenterOutput` per chunk as the workers finish them.
//
//   auto [outputs, continuation] = SegmenterOutputStream::makeStream();
//   co_await segmenter.predict(samples, continuation, 0);  // closes the stream
//   while (auto output = co_await outputs.next()) { ... }  // completion order
//
// Window geometry comes from the model's description, never from a trial
// prediction. A geometry whose chunk start would never advance (one window
// per chunk, or an overlap of a whole chunk) is refused: its stride offset
// reads 0 and a prediction with full redundancy fails.
//
// Thread rule: the model slot is guarded (a `Protected` cell): loads,
// unloads and geometry reads may come from any thread, and a running
// `predict` keeps the model it started with. `predict` runs in the caller's
// task with its workers on the shared pool; outputs are yielded from them.
// The other fields are set before use and not changed concurrently.
// Ownership rule: shared by the loader, the diarizer and the workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "core/concurrency/multi_consumer_stream.h"
#include "core/concurrency/task.h"
#include "libs/brintholm_core/model_state.h"
#include "libs/brintholm_core/protected.h"
#include "libs/tessivane/models/segmenter_features.h"
#include "platform/mlmodel/ml_model.h"

namespace tessivane {

using SegmenterOutputStream = korvello::MultiConsumerStream<std::shared_ptr<SpeakerSegmenterOutput>>;

// One chunk's samples: a view of the caller's buffer when a single chunk
// covers the whole recording, else of a copy of its own.
struct SegmenterChunk {
  std::int64_t index = 0;
  std::span<const float> samples;
  std::shared_ptr<const std::vector<float>> storage;  // null when the view is the caller's
};

class SpeakerSegmenterModel {
public:
  static constexpr std::int64_t kChunkSamples = 480000;
  static constexpr std::int64_t kAudioSampleRate = 16000;

  SpeakerSegmenterModel(std::filesystem::path modelURL, korvello::MLComputeUnits computeUnits,
                        std::int64_t concurrentWorkers, bool useFullRedundancy);

  std::filesystem::path modelURL;
  korvello::MLComputeUnits computeUnits;
  const std::int64_t sampleRate = kAudioSampleRate;
  std::int64_t concurrentWorkers;  // inference workers; below 1 counts as 1
  bool useFullRedundancy;          // overlapping chunks

  std::shared_ptr<korvello::MLModel> model() const { return model_.get(); }
  void setModel(std::shared_ptr<korvello::MLModel> model) { model_.set(std::move(model)); }
  brintholm::ModelState modelState() const { return modelState_.load(); }

  // Loads the compiled model with `computeUnits`: kept and `loaded`, or in
  // prewarm mode dropped and `prewarmed`. A failure is passed on and leaves
  // model and state as they were.
  korvello::Task<void> loadModel(bool prewarmMode);
  void unloadModel();

  // Window length in seconds: dimension 2 of "sliding_window_waveform" / 16000.
  float secondsPerWindow() const;
  // Dimension 1 of "speaker_ids" of `model`; 0 when unreadable.
  static float framesPerWindow(const korvello::MLModel* model);
  // The overlap in samples that lets the next chunk's first window start one
  // window hop after this chunk's last: W − (N − W) / (K − 1), truncated.
  // 0 without a model, for a description it cannot read, and for a refused
  // geometry.
  std::int64_t strideOffset() const;
  // The chunks `predict` cuts from that many samples (with padding 0),
  // except that an empty recording counts 1 with full redundancy.
  std::int64_t numberOfChunks(std::int64_t sampleCount) const;

  // Segments the recording (less `windowPadding` trailing samples, which
  // may not start a chunk) and closes `outputContinuation` exactly once,
  // before it returns or fails. Fails with `modelUnavailable` "Speaker
  // segmenter model is unavailable" without a loaded model, with
  // `invalidConfiguration` for a negative padding, and with
  // `invalidModelOutput` "Unsupported segmenter window geometry" for a
  // refused geometry under full redundancy. A chunk whose segmentation fails
  // still gives one output: a placeholder with its index. Cancelling the
  // caller stops the workers taking chunks; the call then ends normally.
  korvello::Task<void> predict(std::span<const float> audioArray, SegmenterOutputStream::Continuation outputContinuation,
                               std::int64_t windowPadding);

  // The chunks of `audio`: a new one every 480,000 − `strideOffset` samples
  // from 0 until one reaches count − `windowPadding`; none when that is
  // below 1. `windowPadding` ≥ 0 and `strideOffset` in [0, 480,000).
  static std::vector<SegmenterChunk> cutChunks(std::span<const float> audio, std::int64_t windowPadding,
                                               std::int64_t strideOffset);

private:
  brintholm::Protected<std::shared_ptr<korvello::MLModel>> model_{nullptr};
  std::atomic<brintholm::ModelState> modelState_{brintholm::ModelState::unloaded};
};

}  // namespace tessivane
