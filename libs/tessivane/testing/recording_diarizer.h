// Test support: a diarization back end that records every call, in order
// ("downloadModels", "loadModels", "unloadModels", "diarize"), and answers
// `diarize` with a result the test chose, or fails when told to.
// Thread-safe: calls may come from any task.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "libs/tessivane/facade/diarizer.h"

namespace tessivane::testing {

class RecordingDiarizer final : public Diarizer {
public:
  // What `diarize` answers: a result with no speakers unless set.
  void setResult(DiarizationResult result);
  // Makes `loadModels` fail with a generic error of this text.
  void failLoadsWith(std::string message);

  std::vector<std::string> calls() const;
  // The arguments of the last `diarize`.
  std::vector<float> lastSamples() const;
  std::shared_ptr<const DiarizationOptions> lastOptions() const;
  bool lastHadProgressCallback() const;

  std::optional<std::string> modelFolder() const override { return std::nullopt; }
  brintholm::ModelState modelState() const override;
  korvello::Task<void> downloadModels() override;
  korvello::Task<void> loadModels() override;
  korvello::Task<void> unloadModels() override;
  korvello::Task<DiarizationResult> diarize(std::span<const float> audioArray,
                                            std::shared_ptr<const DiarizationOptions> options,
                                            DiarizationProgressCallback progressCallback) override;

private:
  void record(std::string call);

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::vector<std::string> calls_;
  brintholm::ModelState state_ = brintholm::ModelState::unloaded;
  std::optional<DiarizationResult> result_;
  std::optional<std::string> loadFailure_;
  std::vector<float> lastSamples_;
  std::shared_ptr<const DiarizationOptions> lastOptions_;
  bool lastHadProgressCallback_ = false;
};

}  // namespace tessivane::testing
