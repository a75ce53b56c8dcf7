/*
 * Diarizes a live stream: incoming samples become mel frames, mel frames are cut into overlapping
 * chunks, and each chunk runs through the model together with the speaker cache and FIFO kept from
 * earlier chunks. Confirmed rows are added to the timeline for good, while tentative ones only
 * stand until the next chunk. Methods ending in Locked expect the caller to hold lock_, which also
 * covers inference. A model must be installed before processing. finalizeSession flushes the
 * remaining audio, and after it new audio is ignored until a new session begins.
 */
#include "libs/sondrel/diarization/sortformer/sortformer_diarizer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/concurrency/cancellation.h"
#include "libs/sondrel/audio/audio_converter.h"
#include "libs/sondrel/diarization/sortformer/sortformer_error.h"
#include "libs/sondrel/diarization/sortformer/sortformer_feature_loader.h"

namespace sondrel {
namespace {

constexpr std::int64_t kPipelineMelBands = SortformerConfig::melFeatures;
constexpr std::int64_t kPipelineFftHalf = 256;
constexpr float kPipelinePreemphasis = 0.97f;

// The caller's speaker count is overridden, because rows are stored flat and the timeline must
// split them at the model's width.
DiarizerTimelineConfig pipelineTimelineConfig(DiarizerTimelineConfig config) {
  config.numSpeakers = SortformerConfig::numSpeakers;
  return config;
}

std::string pipelineTwoDecimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

// stateUpdater_ and state_ are built from config_, so config_ has to be declared before them in
// the class. The Locked call needs no lock here, as no other thread can reach the object yet.
SortformerDiarizer::SortformerDiarizer(SortformerConfig config, DiarizerTimelineConfig timelineConfig)
    : timeline_(std::make_shared<DiarizerTimeline>(pipelineTimelineConfig(std::move(timelineConfig)))),
      config_(std::move(config)),
      stateUpdater_(config_),
      state_(config_),
      melSpectrogram_(SortformerFeatureLoader::makeMelSpectrogram()) {
  resetAudioPipelineLocked();
}

SortformerDiarizer::~SortformerDiarizer() = default;

// Touches no guarded member, so it may run with or without lock_. With no rate given, the samples
// are taken to be at the model's rate already and are only copied.
std::vector<float> SortformerDiarizer::convert(std::span<const float> samples,
                                               std::optional<double> sourceSampleRate) const {
  const auto target = static_cast<double>(SortformerConfig::sampleRate);
  if (!sourceSampleRate || *sourceSampleRate == target) return std::vector<float>(samples.begin(), samples.end());
  if (samples.empty()) return {};
  const AudioConverter converter(target);
  return converter.resampleSamples(std::vector<float>(samples.begin(), samples.end()), *sourceSampleRate,
                                   converter.targetFormat().sampleRate);
}

korvello::Task<void> SortformerDiarizer::initialize(std::filesystem::path mainModelPath,
                                                    std::optional<korvello::MLComputeUnits> computeUnits) {
  logger_.info("Initializing Sortformer diarizer (combined pipeline mode)");
  korvello::Task<SortformerModels> loading = SortformerModels::load(config_, std::move(mainModelPath), computeUnits);
  // lock_ is taken only after this await: a coroutine may resume on another thread, and a
  // std::mutex must be unlocked by the thread that locked it. If the load throws, the installed
  // models and the running session stay untouched.
  SortformerModels models = co_await std::move(loading);
  checkConfiguration(models);
  // Read before the models are moved away below.
  const double duration = models.compilationDuration;
  {
    std::lock_guard guard(lock_);
    installLocked(std::move(models));
  }
  logger_.info("Sortformer initialized in " + pipelineTwoDecimals(duration) + "s");
}

void SortformerDiarizer::initialize(SortformerModels models) {
  checkConfiguration(models);
  {
    std::lock_guard guard(lock_);
    installLocked(std::move(models));
  }
  logger_.info("Sortformer initialized with pre-loaded models");
}

// A mismatch is only logged and the models are installed all the same. Models without an embedded
// configuration are not checked.
void SortformerDiarizer::checkConfiguration(const SortformerModels& models) const {
  const std::optional<SortformerModels::EmbeddedConfig> model = models.embeddedConfig();
  if (!model) return;
  // The values are matched by position, so their order here must follow the fields of
  // EmbeddedConfig.
  const SortformerModels::EmbeddedConfig mine{config_.chunkLen, config_.chunkLeftContext, config_.chunkRightContext,
                                              config_.fifoLen, config_.spkcacheLen};
  if (mine == *model) return;
  const auto describe = [](const SortformerModels::EmbeddedConfig& c) {
    return "(chunkLen=" + std::to_string(c.chunkLen) + ", leftCtx=" + std::to_string(c.chunkLeftContext) +
           ", rightCtx=" + std::to_string(c.chunkRightContext) + ", fifoLen=" + std::to_string(c.fifoLen) +
           ", spkcacheLen=" + std::to_string(c.spkcacheLen) + ")";
  };
  logger_.error(
      "Sortformer config mismatch \u2014 diarizer config does not match the loaded model. This produces incorrect and "
      "much slower diarization. diarizer" +
      describe(mine) + " vs model" + describe(*model) +
      ". Construct SortformerDiarizer with the SortformerConfig matching the model variant.");
}

// New models always start a new session: cache and FIFO contents from the old ones are dropped
// along with buffered audio and the timeline's content.
void SortformerDiarizer::installLocked(SortformerModels models) {
  models_ = std::move(models);
  state_ = SortformerStreamingState(config_);
  newSessionLocked(false);
}

// Returns a copy, so the caller's snapshot does not change while processing goes on.
SortformerStreamingState SortformerDiarizer::state() const {
  std::lock_guard guard(lock_);
  return state_;
}

bool SortformerDiarizer::isAvailable() const {
  std::lock_guard guard(lock_);
  return models_.has_value();
}

std::int64_t SortformerDiarizer::numFramesProcessed() const {
  std::lock_guard guard(lock_);
  return numFramesProcessed_;
}

// Hands out the live timeline, not a snapshot. A new session resets this same object in place, so
// a caller that keeps the pointer sees its content disappear.
std::shared_ptr<DiarizerTimeline> SortformerDiarizer::timeline() const {
  std::lock_guard guard(lock_);
  return timeline_;
}

// Keeps the models, so processing can go on at once with new audio.
void SortformerDiarizer::reset() {
  {
    std::lock_guard guard(lock_);
    state_ = SortformerStreamingState(config_);
    newSessionLocked(false);
  }
  logger_.debug("Sortformer state reset");
}

// Unlike reset, this also drops the models; process and finalizeSession then throw notInitialized
// until initialize is called again.
void SortformerDiarizer::cleanup() {
  {
    std::lock_guard guard(lock_);
    models_.reset();
    state_.cleanup();
    newSessionLocked(false);
  }
  logger_.info("Sortformer resources cleaned up");
}

// Does not touch state_; each caller replaces or clears it first, since speaker cache and frame
// counters must start over together.
void SortformerDiarizer::newSessionLocked(bool keepingSpeakers) {
  resetAudioPipelineLocked();
  diarizerChunkIndex_ = 0;
  numFramesProcessed_ = 0;
  finalized_ = false;
  timeline_->reset(keepingSpeakers);
  // Room for two cores plus both contexts, to avoid regrowing while streaming. With lengths 6, 1
  // and 7 and a factor of 8 that is (12 + 1 + 7) * 8 = 160 mel frames.
  featureBuffer_.reserve(static_cast<std::size_t>((2 * config_.chunkLen + config_.chunkLeftContext +
                                                   config_.chunkRightContext) *
                                                  SortformerConfig::subsamplingFactor * kPipelineMelBands));
}

void SortformerDiarizer::resetAudioPipelineLocked() {
  featureBuffer_.clear();
  startFeat_ = 0;
  lastAudioSample_ = 0.0f;
  melFramesEmitted_ = 0;
  melInputExhausted_ = false;
  warnedDroppedAudio_ = false;
  // Counts real samples only. The zeros put into audioBuffer_ below are left out, otherwise the
  // frame counts derived from this would be too high.
  realSamplesReceived_ = 0;
  // The left padding of the first mel frame.
  audioBuffer_.assign(static_cast<std::size_t>(kPipelineFftHalf), 0.0f);
}

void SortformerDiarizer::addAudio(std::span<const float> samples) {
  std::lock_guard guard(lock_);
  appendLocked(samples);
}

void SortformerDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
  // Resampling happens before the lock is taken, so a long conversion does not hold up other
  // callers.
  const std::vector<float> converted = convert(samples, sourceSampleRate);
  std::lock_guard guard(lock_);
  appendLocked(converted);
}

// Adds samples and emits each mel frame whose window is now complete. After the input has been
// flushed, samples are dropped, with one warning per session.
void SortformerDiarizer::appendLocked(std::span<const float> samples) {
  if (melInputExhausted_) {
    if (!warnedDroppedAudio_) {
      warnedDroppedAudio_ = true;
      logger_.warning("Audio added after finalizeSession is ignored; call reset() to start a new session");
    }
    return;
  }
  audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
  realSamplesReceived_ += static_cast<std::int64_t>(samples.size());
  const std::int64_t half = SortformerConfig::melWindow / 2;
  // Needed because integer division rounds toward zero: with a window of 400 and a stride of 160,
  // 100 samples would give (100 - 200) / 160 + 1 = 1 frame, although none is complete.
  if (realSamplesReceived_ < half) return;
  // Frame k is centred on sample k * stride and needs half a window after it. With the same sizes,
  // 520 samples complete (520 - 200) / 160 + 1 = 3 frames; if two were emitted before, one is new.
  const std::int64_t count = (realSamplesReceived_ - half) / SortformerConfig::melStride + 1 - melFramesEmitted_;
  if (count > 0) emitMelFramesLocked(count);
}

// Turns the front of audioBuffer_ into count mel frames and drops the samples they have used up.
// The buffer keeps starting half an FFT before the centre of the next frame: at first through the
// zero padding, later because exactly count strides are removed.
void SortformerDiarizer::emitMelFramesLocked(std::int64_t count) {
  AudioMelSpectrogram::FlatResult result = melSpectrogram_.computeFlatTransposed(
      audioBuffer_, lastAudioSample_, AudioMelSpectrogram::PaddingMode::prePadded, count);
  featureBuffer_.insert(featureBuffer_.end(), result.mel.begin(), result.mel.begin() + count * kPipelineMelBands);
  const std::int64_t consumed = std::min<std::int64_t>(count * SortformerConfig::melStride,
                                                       static_cast<std::int64_t>(audioBuffer_.size()));
  if (consumed > 0) {
    // Must be read before the erase. It is the sample just ahead of the remaining buffer, which
    // pre-emphasis needs so that blocks join without a jump.
    lastAudioSample_ = audioBuffer_[static_cast<std::size_t>(consumed - 1)];
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + consumed);
  }
  melFramesEmitted_ += count;
}

// Emits the last frames, whose windows reach past the end of the audio. With a window of 400 and a
// stride of 160, 16000 samples give 99 frames while streaming and 16112 / 160 + 1 = 101 here, so
// two are added.
void SortformerDiarizer::flushInputLocked() {
  if (melInputExhausted_) return;
  melInputExhausted_ = true;
  // Without this, an empty session would still get one frame, since (0 + 112) / 160 + 1 is 1.
  if (realSamplesReceived_ < 1) return;
  const std::int64_t count = (realSamplesReceived_ + 512 - SortformerConfig::melWindow) / SortformerConfig::melStride +
                             1 - melFramesEmitted_;
  if (count < 1) return;
  // A continuation that the pre-emphasis filter turns into zeros.
  const float last = audioBuffer_.empty() ? 0.0f : audioBuffer_.back();
  float factor = 1.0f;
  // If the last sample is 0.5, the next are 0.485 and 0.47045, and 0.485 - 0.97 * 0.5 is 0. Plain
  // zeros would instead leave a step of -0.485 after filtering. Half an FFT of them covers the
  // right side of the last frame.
  for (std::int64_t k = 1; k <= kPipelineFftHalf; ++k) {
    factor *= kPipelinePreemphasis;
    audioBuffer_.push_back(audioBuffer_.empty() ? 0.0f : factor * last);
  }
  emitMelFramesLocked(count);
}

// startFeat_ is the buffer index of the next core frame. With a core of 48, a left context of 8
// and a right context of 56, the first chunk needs 104 frames and has no left context; 40 frames
// are then dropped and startFeat_ becomes 8. Later chunks span 112 frames, 48 of them new.
std::optional<SortformerDiarizer::ModelChunk> SortformerDiarizer::cutChunkLocked() {
  const std::int64_t frames = static_cast<std::int64_t>(featureBuffer_.size()) / kPipelineMelBands;
  const std::int64_t core = config_.coreFrames();
  const std::int64_t left = SortformerConfig::subsamplingFactor * config_.chunkLeftContext;
  const std::int64_t right = SortformerConfig::subsamplingFactor * config_.chunkRightContext;
  const std::int64_t end = std::min(frames, startFeat_ + core);
  // When the core is cut short by the end of the buffer, end equals frames, so any right context
  // above zero makes this wait for more input.
  if (startFeat_ >= end || frames < end + right) return std::nullopt;
  const std::int64_t lo = std::min(startFeat_, left);
  ModelChunk chunk;
  chunk.frames = end + right - (startFeat_ - lo);
  chunk.features.assign(featureBuffer_.begin() + (startFeat_ - lo) * kPipelineMelBands,
                        featureBuffer_.begin() + (end + right) * kPipelineMelBands);
  startFeat_ = end;
  // Keeps the left context of the next chunk in the buffer. The right context stays as well, as it
  // belongs to the next core.
  const std::int64_t drop = end - left;
  if (drop >= 1) {
    featureBuffer_.erase(featureBuffer_.begin(), featureBuffer_.begin() + drop * kPipelineMelBands);
    startFeat_ -= drop;
  }
  return chunk;
}

// Runs the model on one chunk and folds the result into state_, so chunks must come in stream
// order. models_ is dereferenced unchecked: callers make sure it is set.
StreamingUpdateResult SortformerDiarizer::runChunkLocked(const ModelChunk& chunk, std::int64_t leftContext,
                                                         std::int64_t rightContext) {
  // Checked ahead of the model call, so a chunk cancelled here leaves state_ and the chunk index
  // unchanged.
  korvello::checkCancellation();
  SortformerModels::MainModelOutput out = models_->runMainModel(
      chunk.features, chunk.frames, state_.spkcache, state_.spkcacheLength, state_.fifo, state_.fifoLength, config_);
  const std::int64_t rows = static_cast<std::int64_t>(out.chunkEmbeddings.size()) / SortformerConfig::preEncoderDims;
  // The length sizes the resize below. A negative value would turn into a huge size, and one above
  // the row count would add rows of zeros as if they were embeddings.
  if (out.chunkLength < 0 || out.chunkLength > rows) {
    throw SortformerError::inferenceFailed("Invalid chunk_pre_encoder_lengths: " + std::to_string(out.chunkLength) +
                                           " for " + std::to_string(rows) + " embedding rows");
  }
  out.chunkEmbeddings.resize(static_cast<std::size_t>(out.chunkLength * SortformerConfig::preEncoderDims));
  StreamingUpdateResult result =
      stateUpdater_.streamingUpdate(state_, out.chunkEmbeddings, out.predictions, leftContext, rightContext);
  diarizerChunkIndex_ += 1;
  return result;
}

// Runs every chunk that is ready and joins the confirmed rows. numFramesProcessed_ is left to the
// caller, which must add finalizedFrames itself.
std::optional<SortformerDiarizer::PendingResult> SortformerDiarizer::processPendingLocked() {
  if (!models_) throw SortformerError::notInitialized();
  PendingResult pending;
  bool any = false;
  while (std::optional<ModelChunk> chunk = cutChunkLocked()) {
    // The first chunk was cut without left frames, so the updater must not skip any.
    const std::int64_t left = diarizerChunkIndex_ == 0 ? 0 : config_.chunkLeftContext;
    StreamingUpdateResult result = runChunkLocked(*chunk, left, config_.chunkRightContext);
    pending.finalized.insert(pending.finalized.end(), result.confirmed.begin(), result.confirmed.end());
    pending.finalizedFrames += result.confirmedFrameCount();
    // Replaced, not appended: the newer chunk covers the frames that were tentative before it.
    pending.tentative = std::move(result.tentative);
    any = true;
  }
  if (!any || pending.finalized.empty()) return std::nullopt;
  return pending;
}

// Covers the last output frames that no chunk has predicted, by padding the features until one
// more chunk fits. It returns nothing when predictedFrames already reaches the end of the session.
std::optional<SortformerDiarizer::PendingResult> SortformerDiarizer::processPaddedTailLocked(
    std::int64_t predictedFrames) {
  const std::int64_t factor = SortformerConfig::subsamplingFactor;
  // Rounds up, since a partly filled output frame counts: 101 mel frames at a factor of 8 make 13.
  const std::int64_t sessionFrames = (melFramesEmitted_ + factor - 1) / factor;
  if (melFramesEmitted_ == 0 || sessionFrames <= predictedFrames) return std::nullopt;
  // Digital silence, as the front end computes it, until one more chunk fits.
  const std::int64_t needed =
      startFeat_ + config_.coreFrames() + factor * config_.chunkRightContext;
  const std::int64_t have = static_cast<std::int64_t>(featureBuffer_.size()) / kPipelineMelBands;
  if (needed > have) {
    featureBuffer_.resize(static_cast<std::size_t>(needed * kPipelineMelBands), std::log(0x1p-24f));
  }
  std::optional<ModelChunk> chunk = cutChunkLocked();
  if (!chunk) return std::nullopt;
  const std::int64_t left = diarizerChunkIndex_ == 0 ? 0 : config_.chunkLeftContext;
  StreamingUpdateResult result = runChunkLocked(*chunk, left, config_.chunkRightContext);
  // Only the rows of frames the session really has.
  const std::int64_t keep = (sessionFrames - numFramesProcessed_) * SortformerConfig::numSpeakers;
  PendingResult pending;
  const std::int64_t confirmedKept = std::min<std::int64_t>(keep, static_cast<std::int64_t>(result.confirmed.size()));
  pending.finalized.assign(result.confirmed.begin(), result.confirmed.begin() + std::max<std::int64_t>(0, confirmedKept));
  pending.finalizedFrames = static_cast<std::int64_t>(pending.finalized.size()) / SortformerConfig::numSpeakers;
  const std::int64_t tentativeKept =
      std::clamp<std::int64_t>(keep - confirmedKept, 0, static_cast<std::int64_t>(result.tentative.size()));
  pending.tentative.assign(result.tentative.begin(), result.tentative.begin() + tentativeKept);
  return pending;
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::processWithTimelineLocked() {
  std::optional<PendingResult> pending = processPendingLocked();
  if (!pending) return std::nullopt;
  // The chunk starts at the count of frames confirmed so far, so it must be built before that
  // count is raised below.
  const DiarizerChunkResult chunk(numFramesProcessed_, std::move(pending->finalized), pending->finalizedFrames,
                                  pending->tentative,
                                  static_cast<std::int64_t>(pending->tentative.size()) / SortformerConfig::numSpeakers);
  numFramesProcessed_ += chunk.finalizedFrameCount;
  return timeline_->addChunk(chunk);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process() {
  std::lock_guard guard(lock_);
  return processWithTimelineLocked();
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate) {
  // Held from here to the end, so no other caller can add audio or reset between appending these
  // samples and processing them.
  std::lock_guard guard(lock_);
  if (melInputExhausted_) {
    // An empty append adds nothing but triggers the one-time warning about ignored audio, and the
    // samples are not resampled for nothing.
    appendLocked({});
    return std::nullopt;
  }
  const std::vector<float> converted = convert(samples, sourceSampleRate);
  appendLocked(converted);
  return processWithTimelineLocked();
}

// Ends the session by making everything final: flushed audio first, then a padded chunk if frames
// are still missing, then the tentative rows left over. A second call in the same session returns
// nothing.
std::optional<DiarizerTimelineUpdate> SortformerDiarizer::finalizeSession() {
  std::lock_guard guard(lock_);
  if (!models_) throw SortformerError::notInitialized();
  if (finalized_) return std::nullopt;
  flushInputLocked();
  std::vector<float> finalList;
  std::optional<std::vector<float>> remembered;
  while (std::optional<PendingResult> pending = processPendingLocked()) {
    finalList.insert(finalList.end(), pending->finalized.begin(), pending->finalized.end());
    numFramesProcessed_ += pending->finalizedFrames;
    // Only the newest tentative rows are kept; the earlier ones were predicted again by the chunks
    // that followed.
    remembered = std::move(pending->tentative);
  }
  // If no new rows came out above, the tentative rows that the timeline holds from the last
  // process call are still the newest for the end of the stream.
  if (!remembered) remembered = timeline_->tentativePredictions();
  const std::int64_t predicted =
      numFramesProcessed_ + static_cast<std::int64_t>(remembered->size()) / SortformerConfig::numSpeakers;
  if (std::optional<PendingResult> tail = processPaddedTailLocked(predicted)) {
    finalList.insert(finalList.end(), tail->finalized.begin(), tail->finalized.end());
    numFramesProcessed_ += tail->finalizedFrames;
    // The padded chunk starts right after the confirmed frames and so predicts the tentative ones
    // again. Its rows replace them; appending would count those frames twice.
    remembered = std::move(tail->tentative);
  }
  finalList.insert(finalList.end(), remembered->begin(), remembered->end());
  numFramesProcessed_ += static_cast<std::int64_t>(remembered->size()) / SortformerConfig::numSpeakers;
  std::optional<DiarizerTimelineUpdate> update;
  // The tentative list is empty because the leftover rows have just been moved into the final
  // ones.
  if (!finalList.empty()) update = timeline_->addPredictions(finalList, {});
  // Runs even when there were no rows to add, so an empty session is closed too.
  timeline_->finalize();
  finalized_ = true;
  return update;
}

}  // namespace sondrel
