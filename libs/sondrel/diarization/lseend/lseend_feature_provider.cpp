/*
 * Runs audio through two queues to reach the model's input. Whole chunks from the audio queue
 * become log-mel frames, each frame is normalized once by the running band means, and the frames
 * wait in the mel queue until a chunk with its context can be loaded into the one reused input.
 * Mel work may run when audio is enqueued or be left to emitNextChunk, which catches up first. The
 * queues, means, mask position and model state describe one point in the stream, so snapshots and
 * resets cover them together.
 */
#include "libs/sondrel/diarization/lseend/lseend_feature_provider.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "libs/sondrel/diarization/lseend/lseend_error.h"

namespace sondrel {
namespace {

// The exact bits are pinned because the literal sits one step below the nearest float of 1/ln 10,
// so a retyped constant that rounds to its neighbour stops the build.
static_assert(std::bit_cast<std::uint32_t>(LSEENDFeatureProvider::log10Scale) == 0x3EDE5BD8u);

std::vector<float> lseendDecoderMask(const LSEENDMetadata& m) {
  std::vector<float> mask(static_cast<std::size_t>(std::max<std::int64_t>(0, m.convDelay)), 0.0f);
  mask.insert(mask.end(), static_cast<std::size_t>(m.chunkSize), 1.0f);
  return mask;
}

// Mel frame m needs nFFT/2 samples on both sides of m × hop. A chunk's last frame is centred one
// hop before the chunk's end, so the right context is a hop shorter: nFFT 256 and hop 80 give 128
// on the left and 48 on the right.
StreamingChunkQueue lseendAudioQueue(const LSEENDMetadata& m) {
  return StreamingChunkQueue(m.chunkSize * m.subsampling * m.hopLength, m.nFFT() / 2, m.nFFT() / 2 - m.hopLength, 1);
}

// The same reasoning in mel frames: the last output frame is centred `subsampling` frames before
// the chunk's end and needs itself plus contextSize frames after it.
StreamingChunkQueue lseendMelQueue(const LSEENDMetadata& m) {
  return StreamingChunkQueue(m.subsampling * m.chunkSize, m.contextSize, m.contextSize + 1 - m.subsampling, m.nMels);
}

void lseendCopyInto(korvello::MLMultiArray& array, std::span<const float> values) {
  if (static_cast<std::int64_t>(values.size()) != array.count()) {
    throw LSEENDError::invalidInputSize("Input size mismatch: new=" + std::to_string(values.size()) +
                                        " expected=" + std::to_string(array.count()));
  }
  if (!values.empty()) std::memcpy(array.dataPointer(), values.data(), values.size() * sizeof(float));
}

}  // namespace

LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata& m, std::optional<Snapshot> restoringFrom)
    : nMels_(m.nMels),
      chunkFrames_(m.chunkSize),
      flushSampleCount_(m.hopLength * (m.contextSize + m.convDelay * m.subsampling) + m.nFFT() / 2),
      decoderMask_(lseendDecoderMask(m)),
      melSpectrogram_(m.sampleRate, m.nMels, m.nFFT(), m.hopLength, m.winLength, 0.0f, 1, 1e-10f,
                      AudioMelSpectrogram::LogFloorMode::clamped, true),
      converter_(static_cast<double>(m.sampleRate)),
      input_(m, restoringFrom ? std::optional<LSEENDState>(restoringFrom->state) : std::nullopt),
      melQueue_(restoringFrom ? restoringFrom->melQueue : lseendMelQueue(m)),
      audioQueue_(restoringFrom ? restoringFrom->audioQueue : lseendAudioQueue(m)),
      cmnMean_(restoringFrom ? restoringFrom->cmnMean : std::vector<float>(static_cast<std::size_t>(m.nMels), 0.0f)),
      cmnCount_(restoringFrom ? restoringFrom->cmnCount : 0),
      decoderMaskEnd_(restoringFrom ? restoringFrom->decoderMaskEnd : 0) {}

std::int64_t LSEENDFeatureProvider::readyChunks() const {
  std::lock_guard guard(lock_);
  return melQueue_.readyChunks();
}

void LSEENDFeatureProvider::enqueueAudio(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                         bool eagerPreprocessing) {
  std::lock_guard guard(lock_);
  if (!sourceSampleRate) {
    audioQueue_.append(samples);
  } else {
    std::vector<float> list(samples.begin(), samples.end());
    const double target = converter_.targetFormat().sampleRate;
    // An empty list skips the converter, so its rate is not checked. A throw here comes before the
    // append and leaves the queue as it was.
    if (!list.empty() && *sourceSampleRate != target) list = converter_.resampleSamples(list, *sourceSampleRate, target);
    audioQueue_.append(list);
  }
  if (eagerPreprocessing) preprocessPendingAudio();
}

std::int64_t LSEENDFeatureProvider::enqueueAudioFile(const std::filesystem::path& file) {
  const std::vector<float> samples = converter_.resampleAudioFile(file);
  std::lock_guard guard(lock_);
  audioQueue_.append(samples);
  preprocessPendingAudio();
  return static_cast<std::int64_t>(samples.size());
}

void LSEENDFeatureProvider::drainRightContextWithSilence(bool flush) {
  std::lock_guard guard(lock_);
  audioQueue_.appendRepeated(0.0f, flushSampleCount_);
  const std::int64_t pending = std::max<std::int64_t>(0, audioQueue_.unreadFloats() - audioQueue_.contextFloats);
  const std::int64_t chunk = audioQueue_.chunkFloats;
  // The outer remainder keeps an already whole chunk from gaining another: with chunk 8000,
  // pending 8500 gets 7500 zeros and pending 16000 gets none.
  if (chunk > 0) audioQueue_.appendRepeated(0.0f, (chunk - pending % chunk) % chunk);
  if (flush) preprocessPendingAudio();
}

void LSEENDFeatureProvider::normalizeFrames(std::span<float> frames, std::int64_t nMels, std::vector<float>& mean,
                                            std::int64_t& count) {
  const auto bands = static_cast<std::size_t>(nMels);
  for (std::size_t start = 0; start + bands <= frames.size(); start += bands) {
    ++count;
    // Weight 1/count makes this the plain mean of all frames so far. A band reading 2 then 4 has
    // means 2 and 3 and comes out as 0 and 1, so the first frame after a reset becomes all zeros.
    const float weight = 1.0f / static_cast<float>(count);
    for (std::size_t b = 0; b < bands; ++b) {
      float& x = frames[start + b];
      mean[b] = mean[b] + weight * (x - mean[b]);
      x = x - mean[b];
    }
  }
}

void LSEENDFeatureProvider::preprocessPendingAudio() {
  const auto audio = audioQueue_.popAllChunks();
  if (!audio) return;
  auto frames = melSpectrogram_.computeFlatTransposed(*audio, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded,
                                                      std::nullopt);
  for (float& v : frames.mel) v *= log10Scale;
  normalizeFrames(frames.mel, nMels_, cmnMean_, cmnCount_);
  melQueue_.append(frames.mel);
}

LSEENDInput* LSEENDFeatureProvider::emitNextChunk() {
  std::lock_guard guard(lock_);
  preprocessPendingAudio();
  const auto chunk = melQueue_.popNextChunk();
  if (!chunk) return nullptr;
  const auto maskCount = static_cast<std::int64_t>(decoderMask_.size());
  // With convDelay 2 and 10-frame chunks the mask is 2 zeros and 10 ones. The first chunk takes
  // entries 0 to 9 with warm-up 2; the second is held at the mask's end, takes entries 2 to 11 and
  // has warm-up 0, as do later ones.
  const std::int64_t end = std::min(maskCount, decoderMaskEnd_ + chunkFrames_);
  decoderMaskEnd_ = end;
  const std::int64_t start = end - chunkFrames_;
  const std::int64_t warmup = std::min(chunkFrames_, maskCount - end);
  lseendCopyInto(*input_.decoderMask(),
                 std::span<const float>(decoderMask_).subspan(static_cast<std::size_t>(start),
                                                              static_cast<std::size_t>(chunkFrames_)));
  lseendCopyInto(*input_.melFeatures(), *chunk);
  input_.setWarmupFrames(warmup);
  return &input_;
}

LSEENDFeatureProvider::Snapshot LSEENDFeatureProvider::takeSnapshot() const {
  std::lock_guard guard(lock_);
  return Snapshot{input_.state().copy(), melQueue_, audioQueue_, cmnMean_, cmnCount_, decoderMaskEnd_};
}

void LSEENDFeatureProvider::rollback(Snapshot snapshot, bool keepingState) {
  std::lock_guard guard(lock_);
  // With keepingState the stream goes back while the model keeps what its state gathered since the
  // snapshot.
  if (!keepingState) input_.setState(std::move(snapshot.state));
  melQueue_ = std::move(snapshot.melQueue);
  audioQueue_ = std::move(snapshot.audioQueue);
  cmnMean_ = std::move(snapshot.cmnMean);
  cmnCount_ = snapshot.cmnCount;
  decoderMaskEnd_ = snapshot.decoderMaskEnd;
}

void LSEENDFeatureProvider::reset() {
  std::lock_guard guard(lock_);
  std::fill(cmnMean_.begin(), cmnMean_.end(), 0.0f);
  cmnCount_ = 0;
  decoderMaskEnd_ = 0;
  melQueue_.reset();
  audioQueue_.reset();
  input_.resetState();
}

}  // namespace sondrel
