// The Pocket synthesizer's weight precision and model placement, which
// choose its model files. Plain values without a text form.
#pragma once

namespace sondrel {

enum class PocketTtsPrecision { fp16, int8 };

enum class PocketTtsModelPlacement { gpu, ane, aneState };

}  // namespace sondrel
