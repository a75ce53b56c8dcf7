// Test double of the microphone authorization: answers what the test set.
#pragma once

#include "core/concurrency/main_actor.h"
#include "platform/audio/microphone_authorization.h"

namespace korvello {

class FakeMicrophoneAuthorization final : public MicrophoneAuthorization {
public:
  explicit FakeMicrophoneAuthorization(bool granted) : granted_(granted) {}
  Task<bool> requestAuthorization() override {
    co_await hopTo(MainActor::executor());
    co_return granted_;
  }

private:
  bool granted_;
};

}  // namespace korvello
