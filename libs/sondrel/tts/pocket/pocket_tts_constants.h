// The fixed vocabulary of the Pocket synthesizer: the model family's
// numbers, the ten language packs with their folders and depths, and the
// error every Pocket component throws.
//
//   auto language = pocketTtsLanguageFromRawValue("german_24l");  // german24L
//   transformerLayers(*language);                                 // 24
//
// Thread rule: constants and pure lookups; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace sondrel {

namespace PocketTtsConstants {
inline constexpr std::int64_t audioSampleRate = 24000;
inline constexpr std::int64_t samplesPerFrame = 1920;  // 80 ms
inline constexpr std::int64_t latentDim = 32;
inline constexpr std::int64_t transformerDim = 1024;
inline constexpr std::int64_t vocabSize = 4001;
inline constexpr std::int64_t embeddingDim = 1024;
// The fused flow decoder runs these steps itself; nothing here reads it.
inline constexpr std::int64_t numLsdSteps = 8;
inline constexpr std::int64_t condPrefillMaxTokens = 256;
inline constexpr float temperature = 0.7f;
inline constexpr float eosThreshold = -4.0f;
inline constexpr std::int64_t shortTextPadFrames = 3;
inline constexpr std::int64_t longTextExtraFrames = 1;
inline constexpr std::int64_t extraFramesAfterDetection = 2;
inline constexpr std::int64_t shortTextWordThreshold = 5;
inline constexpr std::int64_t maxTokensPerChunk = 50;
inline constexpr std::int64_t kvCacheMaxLen = 512;
inline constexpr std::string_view defaultVoice = "alba";
inline constexpr std::int64_t voicePromptLength = 125;
inline constexpr std::string_view defaultModelsSubdirectory = "Models";
}  // namespace PocketTtsConstants

enum class PocketTtsLanguage {
  english,
  french24L,
  german,
  german24L,
  italian,
  italian24L,
  portuguese,
  portuguese24L,
  spanish,
  spanish24L,
};

// Declaration order.
const std::array<PocketTtsLanguage, 10>& allPocketTtsLanguages();
// The pack's folder name in the repository: "english", "french_24l", ...
std::string_view rawValue(PocketTtsLanguage language);
// Exactly one of the ten raw values, character for character.
std::optional<PocketTtsLanguage> pocketTtsLanguageFromRawValue(std::string_view raw);
// "v2.1/" + the raw value.
std::string repoSubdirectory(PocketTtsLanguage language);
// 6 for the plain packs, 24 for the "_24l" ones.
int transformerLayers(PocketTtsLanguage language);

class PocketTTSError : public korvello::Error {
public:
  enum class Case : int { downloadFailed = 0, corruptedModel = 1, modelNotFound = 2, processingFailed = 3 };

  static PocketTTSError downloadFailed(std::string text) { return {Case::downloadFailed, std::move(text)}; }
  static PocketTTSError corruptedModel(std::string text) { return {Case::corruptedModel, std::move(text)}; }
  static PocketTTSError modelNotFound(std::string text) { return {Case::modelNotFound, std::move(text)}; }
  static PocketTTSError processingFailed(std::string text) { return {Case::processingFailed, std::move(text)}; }

  Case errorCase() const { return case_; }
  const std::string& text() const { return text_; }

private:
  PocketTTSError(Case errorCase, std::string text);
  Case case_;
  std::string text_;
};

}  // namespace sondrel
