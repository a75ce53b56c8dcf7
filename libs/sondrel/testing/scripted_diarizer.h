// Test support: `ScriptedDiarizer`, a conformer of the streaming diarizer
// interface without a model. Two slots at 16 kHz; every 1600 queued
// samples are one finalized frame, and slot s is active in a frame whose
// first sample is s + 1. Its "models" are loaded by `initialize()`; it
// accepts audio before that, drops it after `finalizeSession()` until
// `reset()`, and converts no sample rate (another rate fails). Missing
// models are DiarizerError::notInitialized. One thread at a time.
#pragma once

#include <vector>

#include "libs/sondrel/diarization/sortformer/diarizer.h"
#include "libs/sondrel/runtime/app_logger.h"

namespace sondrel::testing {

class ScriptedDiarizer final : public Diarizer {
public:
  static constexpr std::int64_t samplesPerFrame = 1600;

  ScriptedDiarizer();
  void initialize();

  bool isAvailable() const override { return available_; }
  std::int64_t numFramesProcessed() const override { return framesProcessed_; }
  std::optional<std::int64_t> targetSampleRate() const override { return 16000; }
  std::optional<double> modelFrameHz() const override { return 10.0; }
  std::optional<std::int64_t> numSpeakers() const override { return 2; }
  std::shared_ptr<DiarizerTimeline> timeline() const override { return timeline_; }
  void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) override;
  std::optional<DiarizerTimelineUpdate> process() override;
  std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                std::optional<double> sourceSampleRate) override;
  std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                    std::optional<double> sourceSampleRate,
                                                    std::optional<bool> keepingEnrolledSpeakers,
                                                    bool finalizeOnCompletion,
                                                    const ProgressCallback& progressCallback) override;
  // Reads raw 32-bit float samples at 16 kHz.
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
  void requireModels() const;
  void checkRate(std::optional<double> sourceSampleRate) const;
  // The predictions of the whole frames at the queue's front, removed.
  std::vector<float> takeFrames();
  void clearSession();

  AppLogger logger_{"ScriptedDiarizer"};
  bool available_ = false;
  bool finalized_ = false;
  std::int64_t framesProcessed_ = 0;
  std::vector<float> queue_;
  std::shared_ptr<DiarizerTimeline> timeline_;
};

}  // namespace sondrel::testing
