#include "platform/audio/microphone_authorization.h"

#include "core/concurrency/main_actor.h"

namespace korvello {

Task<bool> ProductionMicrophoneAuthorization::requestAuthorization() {
  co_await hopTo(MainActor::executor());
  co_return true;
}

}  // namespace korvello
