// `SortformerDiarizer`: the streaming end-to-end diarizer over the 4-speaker
// Sortformer model. It converts audio to 16 kHz, computes log-mel frames as
// their samples arrive, cuts them into chunks (core plus left and right
// context), runs the model on each chunk with the speaker cache and FIFO,
// advances that memory with the state updater and pushes the probabilities
// into its timeline: a chunk's core is final at once, its right context
// tentative until the next chunk or the end of the session. It also
// diarizes whole recordings and enrols known speakers.
//
//   SortformerDiarizer diarizer(SortformerConfig::defaultPreset());
//   co_await diarizer.initialize(modelPath);
//   diarizer.addAudio(samples, 48000.0);
//   if (auto update = diarizer.process()) show(*update);
//
// At the end of a stream or recording the last frames that do not fill a
// chunk core plus its right context are run as one chunk padded with
// digital silence, so every frame of the session gets a prediction.
//
// Thread rule: guarded by `lock_`, held for every operation including model
// inference; the loads run outside it. Lock order: diarizer, timeline,
// speaker. The progress callback runs with the lock held and must not call
// back in. Ownership rule: owns its models, state and timeline; the timeline
// object lives as long as the diarizer and its holders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/audio/audio_mel_frontend.h"
#include "libs/sondrel/diarization/sortformer/diarizer.h"
#include "libs/sondrel/diarization/sortformer/sortformer_models.h"
#include "libs/sondrel/diarization/sortformer/sortformer_state_updater.h"
#include "libs/sondrel/diarization/sortformer/sortformer_streaming_state.h"
#include "libs/sondrel/diarization/timeline/diarizer_timeline_config.h"
#include "libs/sondrel/hub/sortformer_config.h"
#include "libs/sondrel/runtime/app_logger.h"

namespace sondrel {

class SortformerDiarizer final : public Diarizer {
public:
  explicit SortformerDiarizer(SortformerConfig config = SortformerConfig::defaultPreset(),
                              DiarizerTimelineConfig timelineConfig = DiarizerTimelineConfig::sortformerDefault());
  ~SortformerDiarizer() override;

  // Loads and compiles the model package outside the lock; a failure changes nothing.
  korvello::Task<void> initialize(std::filesystem::path mainModelPath,
                                  std::optional<korvello::MLComputeUnits> computeUnits = std::nullopt);
  void initialize(SortformerModels models);

  const SortformerConfig& config() const { return config_; }
  const AppLogger& logger() const { return logger_; }
  SortformerStreamingState state() const;

  bool isAvailable() const override;
  std::int64_t numFramesProcessed() const override;
  std::optional<std::int64_t> targetSampleRate() const override { return SortformerConfig::sampleRate; }
  std::optional<double> modelFrameHz() const override {
    return 1.0 / static_cast<double>(SortformerConfig::frameDurationSeconds());
  }
  std::optional<std::int64_t> numSpeakers() const override { return SortformerConfig::numSpeakers; }
  std::shared_ptr<DiarizerTimeline> timeline() const override;

  // 16 kHz samples.
  void addAudio(std::span<const float> samples);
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
  std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> samples,
                                                 std::optional<double> sourceSampleRate,
                                                 std::optional<std::string> name,
                                                 bool overwritingAssignedSpeakerName) override;
  std::optional<DiarizerTimelineUpdate> finalizeSession() override;

private:
  struct PendingResult {
    std::vector<float> finalized;
    std::int64_t finalizedFrames = 0;
    std::vector<float> tentative;
  };
  struct ModelChunk {
    std::vector<float> features;
    std::int64_t frames = 0;
  };

  std::vector<float> convert(std::span<const float> samples, std::optional<double> sourceSampleRate) const;
  void checkConfiguration(const SortformerModels& models) const;
  void installLocked(SortformerModels models);
  void newSessionLocked(bool keepingSpeakers);
  void resetAudioPipelineLocked();
  void appendLocked(std::span<const float> samples);
  void emitMelFramesLocked(std::int64_t count);
  void flushInputLocked();
  std::optional<ModelChunk> cutChunkLocked();
  StreamingUpdateResult runChunkLocked(const ModelChunk& chunk, std::int64_t leftContext, std::int64_t rightContext);
  std::optional<PendingResult> processPendingLocked();
  std::optional<PendingResult> processPaddedTailLocked(std::int64_t predictedFrames);
  std::optional<DiarizerTimelineUpdate> processWithTimelineLocked();

  mutable std::mutex lock_;
  const std::shared_ptr<DiarizerTimeline> timeline_;
  const SortformerConfig config_;
  const AppLogger logger_{"SortformerDiarizerPipeline"};
  const SortformerStateUpdater stateUpdater_;
  // Guarded by lock_.
  SortformerStreamingState state_;
  std::int64_t numFramesProcessed_ = 0;
  std::int64_t realSamplesReceived_ = 0;
  bool finalized_ = false;
  std::optional<SortformerModels> models_;
  AudioMelSpectrogram melSpectrogram_;
  std::vector<float> audioBuffer_;
  float lastAudioSample_ = 0.0f;
  std::int64_t melFramesEmitted_ = 0;
  bool melInputExhausted_ = false;
  bool warnedDroppedAudio_ = false;
  std::vector<float> featureBuffer_;
  std::int64_t startFeat_ = 0;
  std::int64_t diarizerChunkIndex_ = 0;

  friend struct SortformerDiarizerInspector;
};

}  // namespace sondrel
