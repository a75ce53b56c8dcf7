/*
 * Builds the decoder prompt on the first call; concurrent first callers wait for that single
 * initialization.
 */
#include "libs/sondrel/engines/canary/canary_config.h"

namespace sondrel::CanaryConfig {

const std::vector<std::int32_t>& promptEnTranscribePnc() {
  static const std::vector<std::int32_t> prompt = {16053, 7, 4, 16, 64, 64, 5, 9, 11, 13};
  return prompt;
}

}  // namespace sondrel::CanaryConfig
