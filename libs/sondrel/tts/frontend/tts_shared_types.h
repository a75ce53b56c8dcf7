// What every speech synthesizer of the library shares: the front end's error,
// the compute-unit presets, the back ends, the recommended voice, the cache
// folder of all synthesis files, the chunk splitter for long texts and the
// acronym test of the English phonemizers.
//
//   std::vector<std::string> chunks = splitTextIntoChunks(text, 200);
//   std::filesystem::path cache = TtsCacheDirectory::ensure();  // <home>/.cache/sondrel
//
// Thread rule: stateless apart from two constant sets built once; any thread.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/mlmodel/ml_model_configuration.h"

namespace sondrel {

class TTSError : public korvello::Error {
public:
  enum class Case : int { downloadFailed = 0, corruptedModel = 1, modelNotFound = 2, processingFailed = 3 };

  static TTSError downloadFailed(std::string text) { return {Case::downloadFailed, std::move(text)}; }
  static TTSError corruptedModel(std::string text) { return {Case::corruptedModel, std::move(text)}; }
  static TTSError modelNotFound(std::string text) { return {Case::modelNotFound, std::move(text)}; }
  static TTSError processingFailed(std::string text) { return {Case::processingFailed, std::move(text)}; }

  Case errorCase() const { return case_; }
  const std::string& text() const { return text_; }

private:
  TTSError(Case errorCase, std::string text);
  static std::string describe(Case errorCase, const std::string& text);
  Case case_;
  std::string text_;
};

enum class TtsComputeUnitPreset { default_, allAne, cpuAndGpu, cpuOnly, aneTailGpu };

// In the table's order.
const std::array<TtsComputeUnitPreset, 5>& allTtsComputeUnitPresets();
std::string_view rawValue(TtsComputeUnitPreset preset);  // "default", "allAne", ...
std::optional<TtsComputeUnitPreset> ttsComputeUnitPresetFromRawValue(std::string_view raw);
std::string_view cliValue(TtsComputeUnitPreset preset);  // "default", "all-ane", ...
// Case-insensitive: "CPU", "M5" and "Neural-Engine" are accepted.
std::optional<TtsComputeUnitPreset> ttsComputeUnitPresetFromCliValue(std::string_view value);
// The one choice for every model of a synthesizer; none for `default_` and `aneTailGpu`.
std::optional<korvello::MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset);

enum class TtsBackend { pocketTts, kokoroAne, styletts2, supertonic3, luxtts, neuTts, riririz };

namespace TtsConstants {
inline constexpr std::string_view recommendedVoice = "af_heart";
}

namespace TtsCacheDirectory {
// <home>/.cache/sondrel, created with its parents when nothing stands there
// (a plain file there is returned as it is). The home comes from the user
// database; without one, or when the folder cannot be made, throws a
// `std::filesystem::filesystem_error`.
std::filesystem::path ensure();
}  // namespace TtsCacheDirectory

// TtsCacheDirectory::ensure() / "Models", created with its parents when
// missing: the default base folder of every synthesis model download.
// Throws what `ensure` throws, or the creation's `filesystem_error`.
std::filesystem::path ttsModelsDirectory();

// Break-character and override sets hold NFC texts; look up `tts_text::textKey`.
using TtsTextSet = std::set<std::string, std::less<>>;

// ",", ".", ";", ":", "!", "?", "…" and "—".
const TtsTextSet& chunkBreakCharacters();
// "AI" and "US", case-sensitive: read by the names of their letters.
const TtsTextSet& letterNameOverrideWords();

// Cuts a text into chunks of at most `maxLength` characters (grapheme
// clusters), each trimmed, cutting after the last white space or break
// character of a window when there is one. A limit below 1 counts as 1.
std::vector<std::string> splitTextIntoChunks(std::string_view text, int maxLength,
                                             const TtsTextSet& breakCharacters = chunkBreakCharacters());

// Two to five characters, each an ASCII capital letter.
bool isAllCapsAcronym(std::string_view word);

}  // namespace sondrel
