// Seconds to diarization frames: the one truncating conversion behind every
// frame number (segment frames, overlap windows, the merge gap). It
// truncates toward zero, saturates at the ends of the 64-bit range and maps
// NaN to 0, so no input can make the conversion itself fail. Pure; any
// thread.
#pragma once

#include <cstdint>

namespace tessivane {

std::int64_t truncatedFrameNumber(float value);

// seconds × frameRate in single precision, truncated.
inline std::int64_t frameNumber(float seconds, float frameRate) { return truncatedFrameNumber(seconds * frameRate); }

}  // namespace tessivane
