/*
 * Lists the model variants and maps each to its text and its language coverage. A new variant must
 * be added by hand to the array and to description(), while isMultilingual() counts it as
 * multilingual unless told otherwise.
 */
#include "libs/lomarind/models/model_variant.h"

namespace lomarind {

const std::array<ModelVariant, 11>& allModelVariants() {
  // Static storage keeps the returned reference valid after the call.
  static constexpr std::array<ModelVariant, 11> cases = {
      ModelVariant::tiny,   ModelVariant::tinyEn,   ModelVariant::base,  ModelVariant::baseEn,
      ModelVariant::small,  ModelVariant::smallEn,  ModelVariant::medium, ModelVariant::mediumEn,
      ModelVariant::large,  ModelVariant::largev2,  ModelVariant::largev3};
  return cases;
}

std::string_view description(ModelVariant variant) {
  switch (variant) {
    case ModelVariant::tiny: return "tiny";
    case ModelVariant::tinyEn: return "tiny.en";
    case ModelVariant::base: return "base";
    case ModelVariant::baseEn: return "base.en";
    case ModelVariant::small: return "small";
    case ModelVariant::smallEn: return "small.en";
    case ModelVariant::medium: return "medium";
    case ModelVariant::mediumEn: return "medium.en";
    case ModelVariant::large: return "large";
    case ModelVariant::largev2: return "large-v2";
    case ModelVariant::largev3: return "large-v3";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast. Having no default
  // lets compilers warn about a forgotten case.
  return {};
}

bool isMultilingual(ModelVariant variant) {
  switch (variant) {
    case ModelVariant::tinyEn:
    case ModelVariant::baseEn:
    case ModelVariant::smallEn:
    case ModelVariant::mediumEn: return false;
    default: return true;
  }
}

}  // namespace lomarind
