/*
 * Backs the front end's shared helpers with fixed tables and small pure functions. The preset
 * lookups in both directions read one constant table, so a new preset needs an enumerator, a row
 * and a place in the listing array together. The chunk splitter repairs the text, views it as
 * characters and cuts one window after another from those views. The models folder builds on the
 * cache folder, so a failure there passes through to its caller.
 */
#include "libs/sondrel/tts/frontend/tts_shared_types.h"

#include <cassert>
#include <system_error>

#include "core/text/text.h"
#include "core/text/text_trimming.h"
#include "libs/sondrel/runtime/user_directories.h"
#include "libs/sondrel/tts/frontend/tts_text.h"

namespace sondrel {
namespace {

struct TtsPresetRow {
  TtsComputeUnitPreset preset;
  std::string_view raw;
  std::string_view cli;
  std::array<std::string_view, 3> accepted;
  std::optional<korvello::MLComputeUnits> units;
};

// Rows stand in the enumerators' order because `presetRow` indexes by the enum's numeric value:
// `cpuOnly` is 3 and must be the fourth row. Each row's `accepted` list repeats its `cli` text,
// which keeps `cliValue` readable by the parser. Empty strings only pad the list to three entries.
constexpr std::array<TtsPresetRow, 5> kTtsPresetRows = {{
    {TtsComputeUnitPreset::default_, "default", "default", {"default", "", ""}, std::nullopt},
    {TtsComputeUnitPreset::allAne, "allAne", "all-ane", {"all-ane", "ane", "neural-engine"},
     korvello::MLComputeUnits::cpuAndNeuralAccelerator},
    {TtsComputeUnitPreset::cpuAndGpu, "cpuAndGpu", "cpu-and-gpu", {"cpu-and-gpu", "cpuandgpu", "gpu"},
     korvello::MLComputeUnits::cpuAndGPU},
    {TtsComputeUnitPreset::cpuOnly, "cpuOnly", "cpu-only", {"cpu-only", "cpu", "cpuonly"},
     korvello::MLComputeUnits::cpuOnly},
    {TtsComputeUnitPreset::aneTailGpu, "aneTailGpu", "ane-tail-gpu", {"ane-tail-gpu", "anetailgpu", "m5"},
     std::nullopt},
}};

// There is no range check, so the value must be one of the five enumerators.
const TtsPresetRow& presetRow(TtsComputeUnitPreset preset) { return kTtsPresetRows[static_cast<std::size_t>(preset)]; }

std::string trimmedTtsChunk(std::string_view text) {
  return std::string(korvello::trimmingWhitespaceAndNewlines(text));
}

}  // namespace

// The base class is initialized before the members, so `describe` still sees the full `text`
// before it is moved into `text_`.
TTSError::TTSError(Case errorCase, std::string text)
    : Error("TTSError", static_cast<int>(errorCase), describe(errorCase, text)), case_(errorCase), text_(std::move(text)) {}

std::string TTSError::describe(Case errorCase, const std::string& text) {
  switch (errorCase) {
    case Case::downloadFailed: return "Download failed: " + text;
    case Case::corruptedModel: return "Model " + text + " is corrupted";
    case Case::modelNotFound: return "Model " + text + " not found";
    case Case::processingFailed: return "Processing failed: " + text;
  }
  // Reached only with a value outside the four enumerators; the switch has no default.
  return text;
}

const std::array<TtsComputeUnitPreset, 5>& allTtsComputeUnitPresets() {
  static constexpr std::array<TtsComputeUnitPreset, 5> all = {
      TtsComputeUnitPreset::default_, TtsComputeUnitPreset::allAne, TtsComputeUnitPreset::cpuAndGpu,
      TtsComputeUnitPreset::cpuOnly, TtsComputeUnitPreset::aneTailGpu};
  return all;
}

std::string_view rawValue(TtsComputeUnitPreset preset) { return presetRow(preset).raw; }
std::string_view cliValue(TtsComputeUnitPreset preset) { return presetRow(preset).cli; }
std::optional<korvello::MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset) { return presetRow(preset).units; }

std::optional<TtsComputeUnitPreset> ttsComputeUnitPresetFromRawValue(std::string_view raw) {
  for (const TtsPresetRow& row : kTtsPresetRows) {
    // The comparison is exact, including case: "allAne" matches, "all-ane" does not.
    if (row.raw == raw) return row.preset;
  }
  return std::nullopt;
}

std::optional<TtsComputeUnitPreset> ttsComputeUnitPresetFromCliValue(std::string_view value) {
  std::string lowered(value);
  for (char& c : lowered) {
    // Folds ASCII letters only, so the result does not depend on the locale and other bytes stay
    // as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const TtsPresetRow& row : kTtsPresetRows) {
    for (std::string_view accepted : row.accepted) {
      // Without the empty test, an empty argument would match the padding of the `default_` row.
      if (!accepted.empty() && accepted == lowered) return row.preset;
    }
  }
  return std::nullopt;
}

namespace TtsCacheDirectory {

std::filesystem::path ensure() {
  const std::optional<std::filesystem::path> home = homeDirectory();
  if (!home) {
    throw std::filesystem::filesystem_error("The user has no home directory",
                                            std::make_error_code(std::errc::no_such_file_or_directory));
  }
  const std::filesystem::path folder = *home / ".cache" / "sondrel";
  std::error_code error;
  // `symlink_status` does not follow a link, so even a dangling link counts as present and is
  // returned. The error code keeps a missing path from throwing here; creation below uses the
  // throwing overload.
  if (std::filesystem::exists(std::filesystem::symlink_status(folder, error))) return folder;
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace TtsCacheDirectory

std::filesystem::path ttsModelsDirectory() {
  const std::filesystem::path folder = TtsCacheDirectory::ensure() / "Models";
  std::filesystem::create_directories(folder);
  return folder;
}

const TtsTextSet& chunkBreakCharacters() {
  static const TtsTextSet set = {",", ".", ";", ":", "!", "?", "\u2026", "\u2014"};
  return set;
}

const TtsTextSet& letterNameOverrideWords() {
  static const TtsTextSet set = {"AI", "US"};
  return set;
}

std::vector<std::string> splitTextIntoChunks(std::string_view rawText, int maxLength,
                                             const TtsTextSet& breakCharacters) {
  assert(maxLength >= 1 && "a chunk holds at least one character");
  // The assert vanishes with NDEBUG, so the limit is clamped as well. At 0 a cut would not move
  // `start` forward and the loop could not end.
  const std::size_t limit = maxLength < 1 ? 1 : static_cast<std::size_t>(maxLength);
  // `chars` holds views into this copy, so it must live, unchanged, until the last chunk is built.
  const std::string text = tts_text::validUtf8(rawText);
  const std::vector<std::string_view> chars = tts_text::characters(text);
  const std::size_t n = chars.size();
  std::vector<std::string> chunks;
  if (n == 0) return chunks;
  // The length is compared before trimming, so outer white space counts towards it. White space
  // alone trims to nothing and yields no chunk.
  if (limit >= n) {
    std::string whole = trimmedTtsChunk(text);
    if (!whole.empty()) chunks.push_back(std::move(whole));
    return chunks;
  }
  // The key form lets a decomposed character match the NFC entries of the set.
  const auto isCut = [&](std::string_view character) {
    return tts_text::isWhitespaceCharacter(character) || breakCharacters.contains(tts_text::textKey(character));
  };
  // The views lie back to back in `text`, so a range [from, to) is one copy from the first view's
  // start to the last one's end.
  const auto joined = [&](std::size_t from, std::size_t to) {
    if (from >= to) return std::string();
    const char* begin = chars[from].data();
    const char* end = chars[to - 1].data() + chars[to - 1].size();
    return std::string(begin, static_cast<std::size_t>(end - begin));
  };
  std::size_t start = 0;
  while (start < n && tts_text::isWhitespaceCharacter(chars[start])) ++start;
  while (n - start > limit) {
    std::size_t cut = start + limit;
    // Scans back from the window's last character and stops before its first. For "Yes,no,maybe
    // so" with limit 10 the window is "Yes,no,may"; the comma at index 6 gives cut 7, the chunk
    // "Yes,no," and the rest "maybe so". With no hit the cut stays at the full limit.
    for (std::size_t i = start + limit - 1; i > start; --i) {
      if (isCut(chars[i])) {
        cut = i + 1;
        break;
      }
    }
    std::string chunk = trimmedTtsChunk(joined(start, cut));
    if (!chunk.empty()) chunks.push_back(std::move(chunk));
    // White space after the cut is skipped so that it does not use up the next window's limit.
    start = cut;
    while (start < n && tts_text::isWhitespaceCharacter(chars[start])) ++start;
  }
  std::string last = trimmedTtsChunk(joined(start, n));
  if (!last.empty()) chunks.push_back(std::move(last));
  return chunks;
}

bool isAllCapsAcronym(std::string_view word) {
  const std::vector<std::string_view> chars = tts_text::characters(word);
  if (chars.size() < 2 || chars.size() > 5) return false;
  for (std::string_view character : chars) {
    // A cluster of more than one byte is not an ASCII letter, which also rejects a capital with a
    // combining mark.
    if (character.size() != 1 || character[0] < 'A' || character[0] > 'Z') return false;
  }
  return true;
}

}  // namespace sondrel
