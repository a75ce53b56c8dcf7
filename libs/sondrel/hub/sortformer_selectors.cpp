/*
 * Maps the model selectors to the strings and repositories that locate a bundle, and maps raw
 * values back to selectors. File names are put together from the smaller functions, so a changed
 * folder or variant name reaches the full path by itself. The functions keep no changing state;
 * the lists are constant arrays with static lifetime, so references to them stay valid.
 */
#include "libs/sondrel/hub/sortformer_selectors.h"

namespace sondrel::ModelNames::Sortformer {

const std::array<ModelPrecision, 2>& allModelPrecisions() {
  static constexpr std::array<ModelPrecision, 2> all = {ModelPrecision::fp16, ModelPrecision::palettized};
  return all;
}

std::string_view rawValue(ModelPrecision precision) {
  return precision == ModelPrecision::palettized ? "palettized" : "fp16";
}

// Searches the list with `rawValue`, so both directions share one spelling. The match is exact:
// "fp16" is found, while "FP16" and empty text give `nullopt`.
std::optional<ModelPrecision> modelPrecisionFromRawValue(std::string_view text) {
  for (auto p : allModelPrecisions()) {
    if (rawValue(p) == text) return p;
  }
  return std::nullopt;
}

std::string_view subdirectory(ModelPrecision precision) {
  return precision == ModelPrecision::palettized ? "v3/palettized" : "v3/fp16";
}

// The array size is part of the type, here and in the header, so a new variant needs the count,
// this list and the `name` switch changed together.
const std::array<Variant, 7>& allVariants() {
  static constexpr std::array<Variant, 7> all = {Variant::fastV2,        Variant::fastV2_1,        Variant::balancedV2,
                                                 Variant::balancedV2_1,  Variant::highContextV2,   Variant::highContextV2_1,
                                                 Variant::efficientV2_1};
  return all;
}

std::string_view name(Variant variant) {
  switch (variant) {
    case Variant::fastV2: return "Sortformer_v2";
    case Variant::fastV2_1: return "Sortformer_v2.1";
    case Variant::balancedV2: return "SortformerDuderoLow_v2";
    case Variant::balancedV2_1: return "SortformerDuderoLow_v2.1";
    case Variant::highContextV2: return "SortformerDuderoHigh_v2";
    case Variant::highContextV2_1: return "SortformerDuderoHigh_v2.1";
    case Variant::efficientV2_1: return "SortformerEfficient_v2.1";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "";
}

// `fastV2_1` with `fp16` gives "v3/fp16/Sortformer_v2.1.mlmodelc".
std::string fileName(Variant variant, ModelPrecision precision) {
  return std::string(subdirectory(precision)) + "/" + std::string(name(variant)) + ".mlmodelc";
}

}  // namespace sondrel::ModelNames::Sortformer

namespace sondrel::ModelNames::LSEEND {

const std::array<Variant, 4>& allVariants() {
  static constexpr std::array<Variant, 4> all = {Variant::ami, Variant::callhome, Variant::dihard2, Variant::dihard3};
  return all;
}

std::string_view description(Variant variant) {
  switch (variant) {
    case Variant::ami: return "ls_eend_ami";
    case Variant::callhome: return "ls_eend_ch";
    case Variant::dihard2: return "ls_eend_dih2";
    case Variant::dihard3: return "ls_eend_dih3";
  }
  return "";
}

Repo repo(Variant variant) {
  switch (variant) {
    case Variant::ami: return Repo::lseendAmi;
    case Variant::callhome: return Repo::lseendCallHome;
    case Variant::dihard2: return Repo::lseendDihard2;
    case Variant::dihard3: return Repo::lseendDihard3;
  }
  // Unlike `description`, which falls back to an empty string, a value outside the enumerators
  // still needs a repository here and gets the `dihard3` one.
  return Repo::lseendDihard3;
}

const std::array<StepSize, 5>& allStepSizes() {
  static constexpr std::array<StepSize, 5> all = {StepSize::step100ms, StepSize::step200ms, StepSize::step300ms,
                                                  StepSize::step400ms, StepSize::step500ms};
  return all;
}

// The range check comes before the cast because a cast alone would accept 0 or 6 and yield a value
// with no enumerator; 3 becomes `step300ms`.
std::optional<StepSize> stepSizeFromRawValue(int rawValue) {
  if (rawValue < 1 || rawValue > 5) return std::nullopt;
  return static_cast<StepSize>(rawValue);
}

// Works because the enumerators count hundreds of milliseconds: 2 becomes "200ms".
std::string description(StepSize step) { return std::to_string(static_cast<int>(step)) + "00ms"; }

std::string name(Variant variant, StepSize step) {
  return std::string(description(variant)) + "_" + description(step);
}

// The step appears twice, as folder and as suffix: `callhome` at 500 ms gives
// "500ms/ls_eend_ch_500ms.mlmodelc".
std::string fileName(Variant variant, StepSize step) {
  return description(step) + "/" + name(variant, step) + ".mlmodelc";
}

}  // namespace sondrel::ModelNames::LSEEND
