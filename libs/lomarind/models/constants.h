// `Constants`: the recognition library's fixed values: the Whisper language
// table, window and read sizes, the decoder's token context, the punctuation
// sets of word timings, the model hub defaults and the built-in model-support
// configuration.
//
//   Constants::languages().at("mandarin");  // "zh"
//
// Thread rule: any thread. The collections are built once, on first use,
// and then shared read-only for the life of the process.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lomarind {

class ModelSupportConfig;

struct Constants {
  // Language name (lower case) to Whisper language code: 112 names, 100 codes.
  static const std::unordered_map<std::string, std::string>& languages();
  static const std::set<std::string>& languageCodes();
  static constexpr std::string_view defaultLanguageCode = "en";
  static constexpr std::int64_t defaultWindowSamples = 480000;  // 30 s at 16 kHz
  static constexpr std::uint32_t defaultAudioReadFrameSize = 1323000;
  static constexpr std::int64_t maxTokenContext = 224;
  static constexpr std::string_view defaultPrependPunctuations = "\"'\u201C\u00A1\u00BF([{-";
  static constexpr std::string_view defaultAppendPunctuations =
      "\"'.\u3002,\uFF0C!\uFF01?\uFF1F:\uFF1A\u201D)]}\u3001";
  static constexpr std::string_view defaultRemoteEndpoint = "https://huggingface.co";
  static constexpr std::string_view defaultRemoteConfigName = "config.json";
  // Built without a merge.
  static const ModelSupportConfig& fallbackModelSupportConfig();
  // The built-in configuration's known models: 22 names.
  static const std::vector<std::string>& knownModels();
};

}  // namespace lomarind
