/*
 * Supplies the fixed data and error values of the Riririz engine. One table set, built from the
 * StyleTTS2 text cleaner's symbol groups, backs the three symbol lookups, so ids, positions and
 * symbols agree with each other. The error factories pair a case with its finished message, and
 * the remaining functions map variants, chunk endings and compute units to names or numbers.
 */
#include "libs/sondrel/tts/riririz/riririz_types.h"

#include <fmt/format.h>

#include <map>

#include "core/text/text.h"
#include "libs/sondrel/tts/frontend/tts_text.h"
#include "libs/sondrel/tts/styletts2/styletts2_phonemizer.h"

namespace sondrel {

namespace {

// positions keeps duplicates, ids maps a scalar to its last position, and symbols holds each
// distinct scalar once as UTF-8. After a dropped duplicate, an index into symbols is smaller than
// the symbol's id, so the two must not be mixed.
struct RiririzSymbolTables {
  std::vector<char32_t> positions;
  std::map<char32_t, std::int32_t> ids;
  std::vector<std::string> symbols;
};

const RiririzSymbolTables& riririzSymbolTables() {
  static const RiririzSymbolTables tables = [] {
    RiririzSymbolTables built;
    built.positions.push_back(U'_');
    // The order of the groups fixes the ids: "_" holds 0, so the first punctuation scalar gets 1.
    // Reordering them would shift the ids the encoder is fed.
    for (std::string_view group :
         {StyleTTS2TextCleaner::punctuation, StyleTTS2TextCleaner::letters, StyleTTS2TextCleaner::ipaLetters}) {
      for (char32_t scalar : korvello::text::toUtf32(group)) built.positions.push_back(scalar);
    }
    // A scalar that occurs twice takes its later position.
    for (std::size_t i = 0; i < built.positions.size(); ++i) {
      built.ids[built.positions[i]] = static_cast<std::int32_t>(i);
    }
    for (std::size_t i = 0; i < built.positions.size(); ++i) {
      // True just for the position that ids kept, so a repeated scalar is skipped at its earlier
      // place and listed at its later one.
      if (built.ids.at(built.positions[i]) == static_cast<std::int32_t>(i)) {
        built.symbols.push_back(korvello::text::fromUtf32(std::u32string(1, built.positions[i])));
      }
    }
    return built;
  }();
  return tables;
}

}  // namespace

const std::array<RiririzVariant, 2>& allRiririzVariants() {
  static constexpr std::array<RiririzVariant, 2> variants{RiririzVariant::micro, RiririzVariant::nano};
  return variants;
}

std::string_view rawValue(RiririzVariant variant) { return variant == RiririzVariant::micro ? "micro" : "nano"; }

// The match is exact and case-sensitive: "nano" gives nano, while "Nano" or an empty string gives
// nullopt.
std::optional<RiririzVariant> riririzVariantFromRawValue(std::string_view raw) {
  for (RiririzVariant variant : allRiririzVariants()) {
    if (rawValue(variant) == raw) return variant;
  }
  return std::nullopt;
}

Repo repo(RiririzVariant variant) { return variant == RiririzVariant::micro ? Repo::riririzMicro : Repo::riririzNano; }

RiririzError RiririzError::downloadFailed(std::string_view text) {
  return {Case::downloadFailed, std::string(text), fmt::format("Riririz model download failed: {}", text)};
}

RiririzError RiririzError::modelFileNotFound(std::string_view name) {
  return {Case::modelFileNotFound, std::string(name), fmt::format("Riririz model file not found: {}", name)};
}

RiririzError RiririzError::corruptedModel(std::string_view name, std::string_view detail) {
  // text() carries the name alone; the detail can be read just from the message.
  return {Case::corruptedModel, std::string(name), fmt::format("Riririz model {} failed to load: {}", name, detail)};
}

RiririzError RiririzError::phonemizationFailed(std::string_view text) {
  return {Case::phonemizationFailed, std::string(text), fmt::format("Riririz phonemization failed: {}", text)};
}

RiririzError RiririzError::inputProcessingFailed(std::string_view text) {
  return {Case::inputProcessingFailed, std::string(text), fmt::format("Riririz input processing failed: {}", text)};
}

RiririzError RiririzError::durationOverflow(std::int64_t frames, std::int64_t bucket) {
  return {Case::durationOverflow, {},
          fmt::format("Predicted duration {} frames exceeds the largest bucket ({}); shorten the input chunk.", frames,
                      bucket),
          frames, bucket};
}

RiririzError RiririzError::predictionFailed(std::string_view text) {
  return {Case::predictionFailed, std::string(text), fmt::format("Riririz prediction failed: {}", text)};
}

RiririzError RiririzError::notInitialized() {
  return {Case::notInitialized, {}, "Riririz backend is not initialized; call initialize() first."};
}

const std::vector<char32_t>& riririzSymbolPositions() { return riririzSymbolTables().positions; }

std::optional<std::int32_t> riririzSymbolId(char32_t scalar) {
  const auto& ids = riririzSymbolTables().ids;
  if (auto found = ids.find(scalar); found != ids.end()) return found->second;
  return std::nullopt;
}

const std::vector<std::string>& riririzSymbols() { return riririzSymbolTables().symbols; }

// The values are samples at 24000 per second: "?" gives 6720, which is 280 ms, and the fallback of
// 1920 is 80 ms. The final character decides alone, so a chunk ending in a full stop and then a
// closing quote gets 1920, not 5280.
int riririzPauseSamples(std::string_view previousChunk) {
  const std::vector<std::string_view> characters =
      tts_text::characters(tts_text::trimmingSpacesAndTabs(previousChunk));
  // Nothing left after trimming, so back() below would have no element to read.
  if (characters.empty()) return 1920;
  const std::string_view last = characters.back();
  if (last == "?") return 6720;
  if (last == "!") return 5760;
  if (last == ".") return 5280;
  if (last == ";") return 3840;
  if (last == ":") return 3120;
  if (last == ",") return 2160;
  return 1920;
}

std::string_view riririzComputeUnitsName(korvello::MLComputeUnits units) {
  switch (units) {
    case korvello::MLComputeUnits::cpuOnly: return "cpuOnly";
    case korvello::MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
    case korvello::MLComputeUnits::all: return "all";
    // The returned name differs from the enumerator's own name here.
    case korvello::MLComputeUnits::cpuAndNeuralAccelerator: return "cpuAndNeuralEngine";
  }
  // Reached when the value matches no enumerator, as after a cast from an integer.
  return "unknown";
}

}  // namespace sondrel
