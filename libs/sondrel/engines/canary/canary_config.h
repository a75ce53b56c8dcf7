// `CanaryConfig`: the fixed numbers of the Canary recognizer: its audio
// window, the preprocessor, encoder and decoder sizes, the special tokens and
// the decoder prompt for English transcription with punctuation. Constants
// only; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace sondrel::CanaryConfig {

inline constexpr std::int64_t sampleRate = 16000;
inline constexpr std::int64_t maxSamples = 240000;  // one 15 s model window
inline constexpr double chunkOverlapSeconds = 3.0;
inline constexpr std::int64_t chunkOverlapSamples = 48000;
inline constexpr std::int64_t melDim = 128;
inline constexpr std::int64_t melFrames = 1501;
inline constexpr std::int64_t encoderHidden = 1024;
inline constexpr std::int64_t encoderFrames = 188;
inline constexpr std::int64_t maxDecoderSteps = 128;  // prompt included
inline constexpr std::int64_t vocabSize = 16384;
inline constexpr std::int64_t eosId = 3;
inline constexpr std::int64_t padId = 2;
inline constexpr std::int64_t bosId = 4;

// 16053, 7, 4, 16, 64, 64, 5, 9, 11, 13; built once, the same array for every reader.
const std::vector<std::int32_t>& promptEnTranscribePnc();

}  // namespace sondrel::CanaryConfig
