/*
 * Provides the retry that offers nothing and completes without doing any work.
 */
#include "recording/session/audio_preparation_retry.h"

namespace korvello {
namespace {

class NoAudioPreparationRetry final : public AudioPreparationRetry {
public:
  bool offersRetry() const override { return false; }
  Task<void> retryAudioPreparation(std::shared_ptr<Record>) override { co_return; }
};

}  // namespace

std::shared_ptr<AudioPreparationRetry> AudioPreparationRetry::none() {
  // Built on the first call; all callers share this one object.
  static const std::shared_ptr<AudioPreparationRetry> none = std::make_shared<NoAudioPreparationRetry>();
  return none;
}

}  // namespace korvello
