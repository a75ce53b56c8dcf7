// The fixed facts of the Cohere recognizer: dimensions and audio limits
// (`CohereAsrConfig`), the mel settings the model was trained with
// (`MelSpec`), the special token ids (`SpecialTokens`), the fourteen
// languages with their decoder prompts (`Language`) and the engine's error
// (`CohereAsrError`). Constants and plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace sondrel {

namespace CohereAsrConfig {

inline constexpr std::int64_t sampleRate = 16000;
inline constexpr float maxAudioSeconds = 35.0f;
inline constexpr std::int64_t maxSamples = 560000;  // one window of long-audio transcription
inline constexpr float chunkOverlapSeconds = 5.0f;
inline constexpr float chunkHopSeconds = 30.0f;
inline constexpr std::int64_t vocabSize = 16384;
inline constexpr std::int64_t encoderHiddenSize = 1280;
inline constexpr std::int64_t decoderHiddenSize = 1024;
inline constexpr std::int64_t numEncoderLayers = 48;
inline constexpr std::int64_t numDecoderLayers = 8;
inline constexpr std::int64_t numDecoderHeads = 8;
inline constexpr std::int64_t headDim = 128;
inline constexpr std::int64_t maxSeqLen = 108;
inline constexpr std::int64_t numMelBins = 128;

namespace MelSpec {
inline constexpr std::int64_t nFFT = 512;
inline constexpr std::int64_t hopLength = 160;
inline constexpr std::int64_t nMels = 128;
inline constexpr float fMin = 0.0f;
inline constexpr float fMax = 8000.0f;
inline constexpr float preemphasis = 0.97f;
}  // namespace MelSpec

namespace SpecialTokens {
inline constexpr std::int64_t unkToken = 0;
inline constexpr std::int64_t noSpeechToken = 1;
inline constexpr std::int64_t padToken = 2;
inline constexpr std::int64_t eosToken = 3;
inline constexpr std::int64_t startToken = 4;
inline constexpr std::int64_t pnc = 5;
inline constexpr std::int64_t startOfContext = 7;
inline constexpr std::int64_t noitn = 9;
inline constexpr std::int64_t notimestamp = 11;
inline constexpr std::int64_t nodiarize = 13;
inline constexpr std::int64_t emoUndefined = 16;
inline constexpr std::int64_t wordBoundary = 13764;
}  // namespace SpecialTokens

enum class Language { english, french, german, spanish, italian, portuguese, dutch, polish, greek, arabic, japanese,
                      chinese, vietnamese, korean };

// The fourteen languages in declaration order.
const std::array<Language, 14>& allLanguages();
std::string_view rawValue(Language language);  // "en", "fr", …
// Exactly a raw value (case-sensitive); anything else gives none.
std::optional<Language> languageFromRawValue(std::string_view text);
std::string_view englishName(Language language);
std::int64_t tokenId(Language language);
// The ten prompt ids: 13764, 7, 4, 16, the language's id twice, 5, 9, 11, 13.
std::vector<std::int64_t> promptSequence(Language language);

}  // namespace CohereAsrConfig

// Domain "CohereAsrError", code the case's position; the description is the
// case's prefix followed by the message.
class CohereAsrError : public korvello::Error {
public:
  enum class Case { modelNotFound = 0, encodingFailed = 1, decodingFailed = 2, invalidInput = 3, generationFailed = 4 };

  static CohereAsrError modelNotFound(const std::string& message);     // "Model not found: …"
  static CohereAsrError encodingFailed(const std::string& message);    // "Encoding failed: …"
  static CohereAsrError decodingFailed(const std::string& message);    // "Decoding failed: …"
  static CohereAsrError invalidInput(const std::string& message);      // "Invalid input: …"
  static CohereAsrError generationFailed(const std::string& message);  // "Generation failed: …"

  Case errorCase() const { return case_; }
  // The message the case carries, without its prefix.
  const std::string& payload() const { return payload_; }
  std::string errorDescription() const { return what(); }

private:
  CohereAsrError(Case c, const std::string& prefix, const std::string& message);

  Case case_;
  std::string payload_;
};

}  // namespace sondrel
