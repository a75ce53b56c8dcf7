/*
 * Finds out who speaks when by running audio through a streaming model. Samples enter the session,
 * which turns them into model inputs; runStep feeds each ready chunk to the model and adds the
 * resulting probabilities to the timeline in one batch. Live use repeats addAudio and process,
 * then calls finalizeSession; a whole recording resets first and then takes the same path. The
 * count of frames fed to the model must be reset or restored together with the session, because
 * warmup is worked out from it. The methods take no lock, so calls on one object must not overlap.
 */
#include "libs/sondrel/diarization/lseend/lseend_diarizer.h"

#include <algorithm>
#include <map>
#include <set>

#include "libs/sondrel/diarization/lseend/lseend_error.h"

namespace sondrel {
namespace {

// The model's speaker count and frame duration override the caller's, since predictions are laid
// out by them; the other settings are kept. Without a model, one speaker and 0.1 s frames stand in
// until initialize replaces them.
DiarizerTimelineConfig lseendTimelineConfig(std::optional<DiarizerTimelineConfig> given, const LSEENDMetadata* model) {
  DiarizerTimelineConfig config = given ? *given : DiarizerTimelineConfig::defaultPreset(1, 0.1f);
  if (model) {
    config.numSpeakers = model->maxSpeakers;
    config.frameDurationSeconds = model->frameDurationSeconds;
  }
  return config;
}

}  // namespace

LSEENDDiarizer::LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(lseendTimelineConfig(std::move(timelineConfig), nullptr)),
      timeline_(std::make_shared<DiarizerTimeline>(timelineConfig_)) {}

// The parameter is empty once moved from, so the later initializers read model_, which must be
// declared before them in the class. The model must not be null.
LSEENDDiarizer::LSEENDDiarizer(std::shared_ptr<const LSEENDModel> model,
                               std::optional<DiarizerTimelineConfig> timelineConfig)
    : model_(std::move(model)),
      session_(std::make_unique<LSEENDFeatureProvider>(model_->metadata())),
      timelineConfig_(lseendTimelineConfig(std::move(timelineConfig), &model_->metadata())),
      timeline_(std::make_shared<DiarizerTimeline>(timelineConfig_)),
      isAvailable_(true),
      targetSampleRate_(model_->metadata().sampleRate),
      modelFrameHz_(1.0 / static_cast<double>(model_->metadata().frameDurationSeconds)),
      numSpeakers_(model_->metadata().maxSpeakers) {}

korvello::Task<std::unique_ptr<LSEENDDiarizer>> LSEENDDiarizer::make(ModelNames::LSEEND::Variant variant,
                                                                     ModelNames::LSEEND::StepSize stepSize,
                                                                     std::optional<DiarizerTimelineConfig> timelineConfig) {
  korvello::Task<std::shared_ptr<LSEENDModel>> loading =
      LSEENDModel::loadFromModelHub(variant, stepSize, std::nullopt, korvello::MLComputeUnits::cpuOnly, {});
  std::shared_ptr<LSEENDModel> model = co_await std::move(loading);
  co_return std::make_unique<LSEENDDiarizer>(std::move(model), std::move(timelineConfig));
}

// The new session is built before any member changes, so if that throws, the previous model stays
// in use.
void LSEENDDiarizer::initialize(std::shared_ptr<const LSEENDModel> model) {
  auto session = std::make_unique<LSEENDFeatureProvider>(model->metadata());
  session_ = std::move(session);
  model_ = std::move(model);
  const LSEENDMetadata& metadata = model_->metadata();
  timelineConfig_.numSpeakers = metadata.maxSpeakers;
  timelineConfig_.frameDurationSeconds = metadata.frameDurationSeconds;
  // A fresh timeline: holders of the old one keep it, but it gets no further updates, and its
  // speakers do not carry over.
  timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
  targetSampleRate_ = metadata.sampleRate;
  modelFrameHz_ = 1.0 / static_cast<double>(metadata.frameDurationSeconds);
  numSpeakers_ = metadata.maxSpeakers;
  isAvailable_ = true;
  session_->reset();
  framesFedToModel_ = 0;
  finalized_ = false;
}

korvello::Task<void> LSEENDDiarizer::initialize(ModelNames::LSEEND::Variant variant,
                                                ModelNames::LSEEND::StepSize stepSize,
                                                std::optional<std::filesystem::path> cacheDirectory,
                                                korvello::MLComputeUnits computeUnits,
                                                ProgressHandler progressHandler) {
  korvello::Task<std::shared_ptr<LSEENDModel>> loading = LSEENDModel::loadFromModelHub(
      variant, stepSize, std::move(cacheDirectory), computeUnits, std::move(progressHandler));
  // The current model stays in place while the new one loads. A failed load throws here and
  // changes nothing.
  std::shared_ptr<LSEENDModel> model = co_await std::move(loading);
  initialize(std::move(model));
}

void LSEENDDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
  // Tested first, so an empty block is accepted even before a model is set.
  if (samples.empty()) return;
  if (!session_) throw LSEENDError::notInitialized();
  session_->enqueueAudio(samples, sourceSampleRate, true);
}

// Runs the model on every chunk that is ready and returns what changed, or nothing if no chunk was
// ready. Audio short of a full chunk stays in the session for a later call.
std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::runStep(bool warmupAccounting,
                                                              const ProgressCallback* progressCallback) {
  if (!session_ || !model_) throw LSEENDError::notInitialized();
  const LSEENDMetadata& m = model_->metadata();
  const std::int64_t samplesPerChunk = m.hopLength * m.subsampling * m.chunkSize;
  const std::int64_t ready = session_->readyChunks();
  // Serves the progress callback, which counts in samples: with a hop of 80, subsampling of 10 and
  // chunks of 10 frames, one chunk is 8,000 samples, and three ready chunks give a total of
  // 24,000.
  const std::int64_t total = ready * samplesPerChunk;
  std::vector<float> predictions;
  predictions.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, ready * m.chunkSize * m.maxSpeakers)));
  std::int64_t chunks = 0;
  while (LSEENDInput* input = session_->emitNextChunk()) {
    if (warmupAccounting) {
      // The number of this chunk's frames that still fall within the model's initial delay. With a
      // delay of 25 frames and chunks of 10, successive chunks get 10, 10, 5 and then 0.
      input->setWarmupFrames(std::max<std::int64_t>(0, std::min(m.chunkSize, m.convDelay - framesFedToModel_)));
      framesFedToModel_ += m.chunkSize;
    }
    const std::vector<float> probabilities = model_->predict(*input);
    predictions.insert(predictions.end(), probabilities.begin(), probabilities.end());
    ++chunks;
    if (progressCallback && *progressCallback) (*progressCallback)(chunks * samplesPerChunk, total, chunks);
  }
  if (predictions.empty()) return std::nullopt;
  return timeline_->addPredictions(predictions, {});
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process() { return runStep(true, nullptr); }

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate) {
  addAudio(samples, sourceSampleRate);
  return process();
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::finalizeSession() {
  // A second call does nothing until a reset, a new model or a new recording clears the flag.
  if (finalized_) return std::nullopt;
  if (!session_) throw LSEENDError::notInitialized();
  // Silence pushes the last real frames through the model, which needs audio after a frame to
  // judge it. The timeline can be closed only after those predictions have been added.
  session_->drainRightContextWithSilence(true);
  auto update = runStep(true, nullptr);
  timeline_->finalize();
  finalized_ = true;
  return update;
}

void LSEENDDiarizer::startWholeRecording(std::optional<bool> keepingEnrolledSpeakers) {
  if (!session_ || !model_) throw LSEENDError::notInitialized();
  // By default, speakers are kept if the timeline has no segments yet, as after enrollment, and
  // dropped if it already holds results. This must be read before the reset below clears the
  // segments.
  const bool keepSpeakers = keepingEnrolledSpeakers ? *keepingEnrolledSpeakers : !timeline_->hasSegments();
  session_->reset();
  framesFedToModel_ = 0;
  finalized_ = false;
  timeline_->reset(keepSpeakers);
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::finishWholeRecording(bool finalizeOnCompletion,
                                                                       const ProgressCallback& progressCallback) {
  // Without finalizing, the end of the recording that lacks following audio stays in the session,
  // and the timeline stays open.
  if (finalizeOnCompletion) session_->drainRightContextWithSilence(true);
  (void)runStep(true, &progressCallback);
  if (finalizeOnCompletion) {
    timeline_->finalize();
    finalized_ = true;
  }
  // The live timeline, not a copy: later calls on this object change what the caller holds.
  return timeline_;
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  const ProgressCallback& progressCallback) {
  startWholeRecording(keepingEnrolledSpeakers);
  addAudio(samples, sourceSampleRate);
  return finishWholeRecording(finalizeOnCompletion, progressCallback);
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(const std::filesystem::path& audioFile,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  const ProgressCallback& progressCallback) {
  // Also checks that a session exists, which the next line relies on. If the file cannot be read,
  // the previous results are already gone.
  startWholeRecording(keepingEnrolledSpeakers);
  session_->enqueueAudioFile(audioFile);
  return finishWholeRecording(finalizeOnCompletion, progressCallback);
}

// Starts over with the same model; speakers are dropped along with the segments.
void LSEENDDiarizer::reset() {
  if (session_) session_->reset();
  framesFedToModel_ = 0;
  finalized_ = false;
  timeline_->reset(false);
}

// Lets go of the model but leaves the timeline, so results can still be read. Processing throws
// until initialize is called again.
void LSEENDDiarizer::cleanup() {
  if (session_) session_->reset();
  framesFedToModel_ = 0;
  finalized_ = false;
  model_.reset();
  session_.reset();
  modelFrameHz_.reset();
  numSpeakers_.reset();
  targetSampleRate_.reset();
  isAvailable_ = false;
}

// Runs a voice sample through the model, finds the slot that responded most and gives it the name.
// On success the timeline is emptied but keeps its speakers; otherwise session, timeline and frame
// count go back to where they were and the result is null.
std::shared_ptr<DiarizerSpeaker> LSEENDDiarizer::enrollSpeaker(std::span<const float> samples,
                                                               std::optional<double> sourceSampleRate,
                                                               std::optional<std::string> name,
                                                               bool overwritingAssignedSpeakerName) {
  if (!session_) throw LSEENDError::notInitialized();
  LSEENDFeatureProvider::Snapshot sessionSnapshot = session_->takeSnapshot();
  const DiarizerTimeline::Snapshot timelineSnapshot = timeline_->takeSnapshot();
  const std::int64_t framesBefore = framesFedToModel_;
  if (timeline_->hasSegments()) logger_.warning("Enrolling speaker mid session. The timeline will be reset if successful.");

  // Audio already waiting is processed first, so that its speech is not credited to the person
  // being enrolled.
  session_->drainRightContextWithSilence(true);
  (void)runStep(true, nullptr);
  std::set<std::int64_t> taken;
  for (const auto& [slot, speaker] : timeline_->speakers()) {
    // With a name, only slots that already have one are taken, so an unnamed speaker can receive
    // it. Without a name, every existing slot is taken.
    if (!name || (speaker && speaker->name())) taken.insert(slot);
  }
  session_->enqueueAudio(samples, sourceSampleRate, false);
  session_->drainRightContextWithSilence(true);
  const std::optional<DiarizerTimelineUpdate> update = runStep(false, nullptr);

  const auto rollBack = [&]() -> std::shared_ptr<DiarizerSpeaker> {
    // Moves the snapshot away, so this can run once; both callers return right after it.
    session_->rollback(std::move(sessionSnapshot), false);
    timeline_->rollback(timelineSnapshot, false);
    framesFedToModel_ = framesBefore;
    return nullptr;
  };
  // Tentative segments alone are not enough to enroll a speaker.
  if (!update || update->finalizedSegments.empty()) return rollBack();

  std::map<std::int64_t, float> scores;  // visited in ascending slot order
  for (const auto* segments : {&update->finalizedSegments, &update->tentativeSegments}) {
    for (const DiarizerSegment& segment : *segments) {
      // Activity times length: 50 frames at 0.8 add 40. A slot's segments add up, tentative ones
      // included.
      scores[segment.speakerIndex] += segment.activity * static_cast<float>(segment.endFrame - segment.startFrame);
    }
  }
  std::optional<std::int64_t> chosen;
  float chosenScore = 0;
  for (const auto& [slot, score] : scores) {
    if (!chosen) {
      chosen = slot;
      chosenScore = score;
      continue;
    }
    const bool chosenTaken = taken.contains(*chosen);
    const bool slotTaken = taken.contains(slot);
    // A free slot beats a taken one whatever their scores; otherwise the higher score wins, and a
    // tie keeps the lower slot. With slot 0 taken at 90, slot 1 free at 20 and slot 2 free at 35,
    // the choice goes from 0 to 1 to 2.
    if ((chosenTaken && !slotTaken) || (chosenTaken == slotTaken && score > chosenScore)) {
      chosen = slot;
      chosenScore = score;
    }
  }
  // There is a choice here, since at least one finalized segment was scored. A new name is refused
  // if the best slot already has one, unless the caller allows overwriting.
  if (overwritingAssignedSpeakerName || !name || !taken.contains(*chosen)) {
    if (auto speaker = timeline_->upsertSpeaker(name, *chosen)) {
      timeline_->reset(true);
      // Warmup is counted anew for the audio that follows, as the enrollment run did not count its
      // own frames.
      framesFedToModel_ = 0;
      return speaker;
    }
  }
  return rollBack();
}

}  // namespace sondrel
