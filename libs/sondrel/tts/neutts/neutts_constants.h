// The NeuTTS engine's fixed numbers and names: the codec's rate and frame,
// the language model's windows and cache shape, the sampling defaults, and
// the reference voices and emotions it accepts.
//
//   int window = NeuTtsConstants::prefillLength;                // 768
//   std::string_view voice = NeuTtsConstants::defaultSpeaker;   // "emily"
//
// Constant data. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace sondrel {

namespace NeuTtsConstants {
inline constexpr int sampleRate = 24000;
inline constexpr int hopLength = 480;
inline constexpr int codebookSize = 65536;
inline constexpr int prefillLength = 768;
inline constexpr int maxContext = 2048;
inline constexpr int maxCodecCodes = 2000;
inline constexpr float temperature = 1.0f;
inline constexpr int topK = 50;
inline constexpr int minNewTokens = 50;
// In this order: error texts list them so.
inline constexpr std::array<std::string_view, 4> speakers{"emily", "paul", "sophie", "steven"};
inline constexpr std::array<std::string_view, 7> emotions{"angry", "disgusted", "fearful", "happy",
                                                          "neutral", "sad", "surprised"};
inline constexpr std::string_view defaultSpeaker = "emily";
inline constexpr std::string_view defaultEmotion = "neutral";
inline constexpr int layerCount = 28;
inline constexpr int kvHeads = 4;
inline constexpr int headDim = 128;
}  // namespace NeuTtsConstants

}  // namespace sondrel
