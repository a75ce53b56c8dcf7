/*
 * Swaps a recording validator in on construction and puts the previous one back on destruction.
 * The installed lambda captures this, so the object must outlive its installation, and nested
 * fakes have to be destroyed in reverse order of creation.
 */
#include "transcription/core/testing/fake_lomarind_tessivane_payload_validator.h"

#include "domain/transcription/full_audio_progressive_recognition_error.h"

namespace korvello::testing {

FakeLomarindTessivanePayloadValidator::FakeLomarindTessivanePayloadValidator() {
  previous_ = installLomarindTessivaneNativePayloadValidator(
      [this](std::string_view payload, std::int64_t startFrame, std::int64_t endFrame) {
        bool refuses;
        {
          // The flag is copied under the lock and the throw happens after its release; a refused
          // call is therefore already recorded.
          std::lock_guard lock(mutex_);
          calls_.push_back({std::string(payload), startFrame, endFrame});
          refuses = refuses_;
        }
        if (refuses) throw FullAudioProgressiveRecognitionError::invalidState();
      });
}

FakeLomarindTessivanePayloadValidator::~FakeLomarindTessivanePayloadValidator() {
  installLomarindTessivaneNativePayloadValidator(std::move(previous_));
}

void FakeLomarindTessivanePayloadValidator::setRefuses(bool refuses) {
  std::lock_guard lock(mutex_);
  refuses_ = refuses;
}

std::vector<FakeLomarindTessivanePayloadValidator::Call> FakeLomarindTessivanePayloadValidator::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace korvello::testing
