#include "records/interrupted_audio_preparations.h"

namespace korvello {

namespace {

class NoInterruptedAudioPreparations final : public InterruptedAudioPreparations {
public:
  Task<void> resumeInterruptedPreparations(std::vector<std::shared_ptr<Record>>) override { co_return; }
};

}  // namespace

std::shared_ptr<InterruptedAudioPreparations> InterruptedAudioPreparations::none() {
  static const std::shared_ptr<InterruptedAudioPreparations> none =
      std::make_shared<NoInterruptedAudioPreparations>();
  return none;
}

}  // namespace korvello
