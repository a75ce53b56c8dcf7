// `LSEENDDiarizer`: the streaming diarizer on the LS-EEND model. Its
// feature pipeline (the "session") turns audio into model inputs, the model
// gives each chunk's per-frame speaker probabilities, and every probability
// goes into the timeline as final; nothing is ever tentative. The first
// `convDelay` output frames of each session are dropped as warm-up, so the
// timeline's frame 0 is the model's frame `convDelay`.
//
//   LSEENDDiarizer diarizer(model);
//   diarizer.addAudio(samples, 16000.0);
//   if (auto update = diarizer.process()) show(update->finalizedSegments);
//
// Thread rule: no lock of its own; a client calls one diarizer from one
// thread at a time. The model and the session serialize on their own
// locks, so diarizers may share one model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/concurrency/task.h"
#include "libs/sondrel/diarization/lseend/lseend_feature_provider.h"
#include "libs/sondrel/diarization/lseend/lseend_model.h"
#include "libs/sondrel/diarization/sortformer/diarizer.h"
#include "libs/sondrel/diarization/timeline/diarizer_timeline_config.h"
#include "libs/sondrel/runtime/app_logger.h"

namespace sondrel {

class LSEENDDiarizer : public Diarizer {
public:
  // No model: one slot of 0.1 s frames unless configured.
  explicit LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
  // The model's slots and frame duration replace the configuration's.
  explicit LSEENDDiarizer(std::shared_ptr<const LSEENDModel> model,
                          std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
  // Loads the model from the hub on the processor only, then as above.
  static korvello::Task<std::unique_ptr<LSEENDDiarizer>> make(
      ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
      std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

  // A new session and a new timeline on the model; a failure changes nothing.
  void initialize(std::shared_ptr<const LSEENDModel> model);
  korvello::Task<void> initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                  std::optional<std::filesystem::path> cacheDirectory,
                                  korvello::MLComputeUnits computeUnits, ProgressHandler progressHandler = {});

  bool isAvailable() const override { return isAvailable_; }
  // The timeline's final frames; 0 once `cleanup()` has ended the session
  // (the timeline keeps its contents).
  std::int64_t numFramesProcessed() const override { return session_ ? timeline_->numFinalizedFrames() : 0; }
  std::optional<std::int64_t> targetSampleRate() const override { return targetSampleRate_; }
  std::optional<double> modelFrameHz() const override { return modelFrameHz_; }
  std::optional<std::int64_t> numSpeakers() const override { return numSpeakers_; }
  std::shared_ptr<DiarizerTimeline> timeline() const override { return timeline_; }
  void setTimeline(std::shared_ptr<DiarizerTimeline> timeline) { timeline_ = std::move(timeline); }

  // Empty audio is ignored even without a model; otherwise
  // LSEENDError::notInitialized without one. Accepted after finalization too.
  void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) override;
  std::optional<DiarizerTimelineUpdate> process() override;
  std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                std::optional<double> sourceSampleRate) override;
  std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                    std::optional<double> sourceSampleRate,
                                                    std::optional<bool> keepingEnrolledSpeakers,
                                                    bool finalizeOnCompletion,
                                                    const ProgressCallback& progressCallback) override;
  std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFile,
                                                    std::optional<bool> keepingEnrolledSpeakers,
                                                    bool finalizeOnCompletion,
                                                    const ProgressCallback& progressCallback) override;
  void reset() override;
  void cleanup() override;
  // The sample's dominant free slot (a taken one only when no free slot
  // scored) named; null, with session, timeline and frame count restored,
  // when nobody was enrolled. A failure while running the sample restores nothing.
  std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> samples,
                                                 std::optional<double> sourceSampleRate,
                                                 std::optional<std::string> name,
                                                 bool overwritingAssignedSpeakerName) override;
  std::optional<DiarizerTimelineUpdate> finalizeSession() override;

  const DiarizerTimelineConfig& timelineConfig() const { return timelineConfig_; }
  std::int64_t framesFedToModel() const { return framesFedToModel_; }
  const LSEENDFeatureProvider* session() const { return session_.get(); }
  const std::shared_ptr<const LSEENDModel>& model() const { return model_; }
  const AppLogger& logger() const { return logger_; }

private:
  std::optional<DiarizerTimelineUpdate> runStep(bool warmupAccounting, const ProgressCallback* progressCallback);
  void startWholeRecording(std::optional<bool> keepingEnrolledSpeakers);
  std::shared_ptr<DiarizerTimeline> finishWholeRecording(bool finalizeOnCompletion,
                                                         const ProgressCallback& progressCallback);

  std::shared_ptr<const LSEENDModel> model_;
  std::unique_ptr<LSEENDFeatureProvider> session_;
  DiarizerTimelineConfig timelineConfig_;
  std::shared_ptr<DiarizerTimeline> timeline_;
  bool isAvailable_ = false;
  std::optional<std::int64_t> targetSampleRate_;
  std::optional<double> modelFrameHz_;
  std::optional<std::int64_t> numSpeakers_;
  std::int64_t framesFedToModel_ = 0;
  bool finalized_ = false;
  AppLogger logger_{"LSEENDDiarizer"};
};

}  // namespace sondrel
