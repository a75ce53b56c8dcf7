// `LSEENDFeatureProvider`: turns a stream of audio into successive LS-EEND
// model inputs. Audio is converted to the model's rate, framed as a centred
// short-time transform would (mel frame m centred on sample m × hop),
// turned into base-10 log-mel frames, normalized by every band's running
// mean over the session, and cut into chunks of `melFrames` frames with
// their left and right context; each chunk comes with its decoder mask and
// the number of leading output frames that are still warm-up.
//
//   LSEENDFeatureProvider provider(model->metadata());
//   provider.enqueueAudio(samples, 16000.0, true);
//   while (LSEENDInput* input = provider.emitNextChunk()) probs = model->predict(*input);
//
// It owns the pipeline's one `LSEENDInput` and with it the model state, and
// can snapshot and roll back all of it.
//
// Thread rule: every public member takes the provider's lock (not
// recursive) for its whole run. The returned input is the provider's own:
// the caller finishes the model run on it before the next emission or
// rollback.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "libs/sondrel/audio/audio_converter.h"
#include "libs/sondrel/audio/audio_mel_frontend.h"
#include "libs/sondrel/diarization/lseend/lseend_input.h"
#include "libs/sondrel/diarization/lseend/lseend_metadata.h"
#include "libs/sondrel/diarization/lseend/streaming_chunk_queue.h"

namespace sondrel {

class LSEENDFeatureProvider {
public:
  // Natural to base-10 logarithm: one unit in the last place below the float of 1/ln 10.
  static constexpr float log10Scale = 0.43429446f;

  struct Snapshot {
    LSEENDState state;  // a deep copy
    StreamingChunkQueue melQueue;
    StreamingChunkQueue audioQueue;
    std::vector<float> cmnMean;
    std::int64_t cmnCount = 0;
    std::int64_t decoderMaskEnd = 0;
  };

  // Fresh, or continuing from the snapshot (whose state becomes the live
  // one). Throws allocation errors.
  explicit LSEENDFeatureProvider(const LSEENDMetadata& metadata, std::optional<Snapshot> restoringFrom = std::nullopt);
  LSEENDFeatureProvider(const LSEENDFeatureProvider&) = delete;
  LSEENDFeatureProvider& operator=(const LSEENDFeatureProvider&) = delete;

  // Whole mel chunks waiting; audio not yet turned into mel frames is not counted.
  std::int64_t readyChunks() const;
  // Samples at the model's rate, or at `sourceSampleRate` (converted unless
  // it is the model's). The converter's errors pass through; nothing is appended then.
  void enqueueAudio(std::span<const float> samples, std::optional<double> sourceSampleRate, bool eagerPreprocessing);
  // The whole file, read and converted before the lock is taken; returns the samples appended.
  std::int64_t enqueueAudioFile(const std::filesystem::path& file);
  // Silence for the right context, the convolution delay and half a
  // transform, then up to a whole audio chunk; mel frames only with `flush`.
  void drainRightContextWithSilence(bool flush);
  // The next chunk loaded into the input, or nullptr. Throws
  // LSEENDError::invalidInputSize (the chunk is consumed then).
  LSEENDInput* emitNextChunk();
  Snapshot takeSnapshot() const;
  // Queues, means and mask position from the snapshot; the model state too
  // unless `keepingState`.
  void rollback(Snapshot snapshot, bool keepingState);
  // As constructed: zero means, left-context queues, zero state.
  void reset();

  std::int64_t flushSampleCount() const { return flushSampleCount_; }
  const std::vector<float>& decoderMask() const { return decoderMask_; }
  const AudioConverter& converter() const { return converter_; }

  // The running-mean normalization over frame-major frames of `nMels`
  // values: each frame is folded into the mean first, then the mean is
  // subtracted from it.
  static void normalizeFrames(std::span<float> frames, std::int64_t nMels, std::vector<float>& mean,
                              std::int64_t& count);

private:
  // With lock_ held.
  void preprocessPendingAudio();

  mutable std::mutex lock_;
  const std::int64_t nMels_;
  const std::int64_t chunkFrames_;
  const std::int64_t flushSampleCount_;
  const std::vector<float> decoderMask_;
  AudioMelSpectrogram melSpectrogram_;  // guarded by lock_
  AudioConverter converter_;
  LSEENDInput input_;                   // guarded by lock_
  StreamingChunkQueue melQueue_;        // guarded by lock_
  StreamingChunkQueue audioQueue_;      // guarded by lock_
  std::vector<float> cmnMean_;          // guarded by lock_
  std::int64_t cmnCount_ = 0;           // guarded by lock_
  std::int64_t decoderMaskEnd_ = 0;     // guarded by lock_
};

}  // namespace sondrel
