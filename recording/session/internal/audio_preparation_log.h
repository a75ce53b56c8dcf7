#pragma once
// The log of the recording session's audio preparation, which the
// controller's preparation, publication and retry steps share.
#include "core/log.h"

namespace korvello {

inline const Logger& audioPreparationLog() {
  static const Logger log("com.korvello.Recording", "AudioPreparation");
  return log;
}

}  // namespace korvello
