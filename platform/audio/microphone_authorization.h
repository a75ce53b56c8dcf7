// `MicrophoneAuthorization`: whether the process may record from the
// microphone. The sound server asks no permission of its clients, so the
// production answer is always yes; a test double may refuse.
//
// Thread rule: `requestAuthorization` runs on the main actor. Ownership
// rule: plain objects; no state.
#pragma once

#include "core/concurrency/task.h"

namespace korvello {

class MicrophoneAuthorization {
public:
  virtual ~MicrophoneAuthorization() = default;
  virtual Task<bool> requestAuthorization() = 0;
};

class ProductionMicrophoneAuthorization final : public MicrophoneAuthorization {
public:
  Task<bool> requestAuthorization() override;
};

}  // namespace korvello
