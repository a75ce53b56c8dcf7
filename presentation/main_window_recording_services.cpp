#include "presentation/main_window_recording_services.h"

namespace korvello {
namespace {

class NoAudioPreparationRetry final : public AudioPreparationRetry {
public:
  bool offersRetry() const override { return false; }
  Task<void> retryAudioPreparation(std::shared_ptr<Record>) override { co_return; }
};

}  // namespace

std::shared_ptr<AudioPreparationRetry> AudioPreparationRetry::none() {
  static const std::shared_ptr<AudioPreparationRetry> none = std::make_shared<NoAudioPreparationRetry>();
  return none;
}

MonotonicClock& MainWindowRecordingServices::processPollClock() {
  static SystemContinuousClock clock;
  return clock;
}

}  // namespace korvello
