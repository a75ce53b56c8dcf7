/*
 * Answers questions about a streaming model variant from one constant table. Lookups by variant
 * index the table directly with the enumerator's value, while lookups by text scan it, so the row
 * order has to follow the enum. The optional columns also steer the choice of recognizer:
 * streamingManagerArguments tries the end-of-utterance size, the Nemotron size and the unified
 * configuration in turn, and takes the offline path when all three are empty.
 */
#include "libs/sondrel/streaming/streaming_model_variant.h"

namespace sondrel {

namespace {

// One variant's constants. A row fills at most one of eou, nemotron and the unified frame counts;
// filling two would let the first one that streamingManagerArguments tests win.
struct VariantRow {
  StreamingModelVariant variant;
  std::string_view rawValue;
  std::string_view displayName;
  StreamingEngineFamily family;
  Repo repo;
  std::optional<StreamingChunkSize> eou;
  std::optional<NemotronChunkSize> nemotron;
  std::int64_t unifiedChunkFrames;  // 0: no unified configuration
  std::int64_t unifiedRightFrames;
};

using VariantRowFamily = StreamingEngineFamily;
using VariantRowCase = StreamingModelVariant;

// Row i has to describe the enumerator with value i, because variantRow does not compare the
// variant field. A new variant needs its enumerator, its row at the same position and a higher
// kStreamingModelVariantCount; with a row too few, the array would end in a value-initialised row
// with empty names. In the unified rows the two frame counts add up to the named latency at 80 ms
// a frame: 7 + 1 = 8 frames for 640 ms, 13 + 13 = 26 for 2080 ms.
const std::array<VariantRow, kStreamingModelVariantCount>& variantRows() {
  static const std::array<VariantRow, kStreamingModelVariantCount> rows = {{
      {VariantRowCase::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", VariantRowFamily::parakeetEou,
       Repo::parakeetEou160, StreamingChunkSize::ms160, std::nullopt, 0, 0},
      {VariantRowCase::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", VariantRowFamily::parakeetEou,
       Repo::parakeetEou320, StreamingChunkSize::ms320, std::nullopt, 0, 0},
      {VariantRowCase::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", VariantRowFamily::parakeetEou,
       Repo::parakeetEou1280, StreamingChunkSize::ms1280, std::nullopt, 0, 0},
      {VariantRowCase::nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", VariantRowFamily::nemotron,
       Repo::nemotronStreaming2240, std::nullopt, NemotronChunkSize::ms2240, 0, 0},
      {VariantRowCase::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", VariantRowFamily::nemotron,
       Repo::nemotronStreaming1120, std::nullopt, NemotronChunkSize::ms1120, 0, 0},
      {VariantRowCase::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", VariantRowFamily::nemotron,
       Repo::nemotronStreaming560, std::nullopt, NemotronChunkSize::ms560, 0, 0},
      {VariantRowCase::parakeetUnified2080ms, "parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)",
       VariantRowFamily::parakeetUnified, Repo::parakeetUnified, std::nullopt, std::nullopt, 13, 13},
      {VariantRowCase::parakeetUnified1120ms, "parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)",
       VariantRowFamily::parakeetUnified, Repo::parakeetUnified, std::nullopt, std::nullopt, 7, 7},
      {VariantRowCase::parakeetUnified320ms, "parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)",
       VariantRowFamily::parakeetUnified, Repo::parakeetUnified, std::nullopt, std::nullopt, 2, 2},
      {VariantRowCase::parakeetUnified640ms, "parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)",
       VariantRowFamily::parakeetUnified, Repo::parakeetUnified, std::nullopt, std::nullopt, 7, 1},
      {VariantRowCase::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s",
       "Parakeet Unified 0.6B (offline 15s batch)", VariantRowFamily::parakeetUnified, Repo::parakeetUnified, std::nullopt,
       std::nullopt, 0, 0},
  }};
  return rows;
}

// No range check: the argument has to be one of the declared enumerators, since a value cast from
// elsewhere would index past the array.
const VariantRow& variantRow(StreamingModelVariant variant) {
  return variantRows()[static_cast<std::size_t>(variant)];
}

}  // namespace

const std::array<StreamingModelVariant, kStreamingModelVariantCount>& allStreamingModelVariants() {
  // Built once, on the first call, from the table itself, so the list cannot drift from the rows.
  // Returning a reference is fine because the array lives until the program ends.
  static const auto all = [] {
    std::array<StreamingModelVariant, kStreamingModelVariantCount> variants{};
    for (std::size_t i = 0; i < variants.size(); ++i) variants[i] = variantRows()[i].variant;
    return variants;
  }();
  return all;
}

std::string_view rawValue(StreamingModelVariant variant) { return variantRow(variant).rawValue; }

// Compares whole strings, case included: "nemotron-560ms" gives nemotron560ms, "Nemotron-560ms"
// gives nothing.
std::optional<StreamingModelVariant> streamingModelVariantFromRawValue(std::string_view text) {
  for (const auto& row : variantRows()) {
    if (row.rawValue == text) return row.variant;
  }
  return std::nullopt;
}

std::string_view displayName(StreamingModelVariant variant) { return variantRow(variant).displayName; }
Repo repo(StreamingModelVariant variant) { return variantRow(variant).repo; }
StreamingEngineFamily engineFamily(StreamingModelVariant variant) { return variantRow(variant).family; }
std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant) { return variantRow(variant).eou; }
std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant) {
  return variantRow(variant).nemotron;
}

std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant) {
  const auto& row = variantRow(variant);
  // The family does not decide this: the offline variant is of the parakeetUnified family too, but
  // its count of 0 yields nothing, which is what sends it to the offline arguments.
  if (row.unifiedChunkFrames == 0) return std::nullopt;
  return UnifiedConfig::standard(row.unifiedChunkFrames, row.unifiedRightFrames);
}

std::string_view rawValue(StreamingEngineFamily family) {
  switch (family) {
    case StreamingEngineFamily::parakeetEou: return "parakeet-eou";
    case StreamingEngineFamily::nemotron: return "nemotron";
    case StreamingEngineFamily::parakeetUnified: return "parakeet-unified";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new family lacks a case.
  return "";
}

// Searches through rawValue, so the two directions share one set of strings. A new family has to
// be added to this list as well, or its text would not be found.
std::optional<StreamingEngineFamily> streamingEngineFamilyFromRawValue(std::string_view text) {
  for (auto family : {StreamingEngineFamily::parakeetEou, StreamingEngineFamily::nemotron,
                      StreamingEngineFamily::parakeetUnified}) {
    if (rawValue(family) == text) return family;
  }
  return std::nullopt;
}

}  // namespace sondrel
