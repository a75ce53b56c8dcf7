// The Sortformer and LS-EEND selectors that choose one model bundle inside
// their repositories. Plain values, any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "libs/sondrel/hub/repo.h"

namespace sondrel::ModelNames::Sortformer {

enum class ModelPrecision { fp16, palettized };

const std::array<ModelPrecision, 2>& allModelPrecisions();
std::string_view rawValue(ModelPrecision precision);
std::optional<ModelPrecision> modelPrecisionFromRawValue(std::string_view text);
// "v3/fp16" or "v3/palettized".
std::string_view subdirectory(ModelPrecision precision);

enum class Variant { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1, efficientV2_1 };

const std::array<Variant, 7>& allVariants();
std::string_view name(Variant variant);
// "<precision subdirectory>/<name>.mlmodelc".
std::string fileName(Variant variant, ModelPrecision precision = ModelPrecision::fp16);

}  // namespace sondrel::ModelNames::Sortformer

namespace sondrel::ModelNames::LSEEND {

enum class Variant { ami, callhome, dihard2, dihard3 };

const std::array<Variant, 4>& allVariants();
// "ls_eend_ami", "ls_eend_ch", "ls_eend_dih2", "ls_eend_dih3"; also the variant's name.
std::string_view description(Variant variant);
Repo repo(Variant variant);

enum class StepSize { step100ms = 1, step200ms = 2, step300ms = 3, step400ms = 4, step500ms = 5 };

const std::array<StepSize, 5>& allStepSizes();
// 1 to 5 only.
std::optional<StepSize> stepSizeFromRawValue(int rawValue);
// "100ms" to "500ms".
std::string description(StepSize step);

// "<variant>_<step>", for example "ls_eend_dih3_100ms".
std::string name(Variant variant, StepSize step);
// "<step>/<name>.mlmodelc", relative to the variant's local folder.
std::string fileName(Variant variant, StepSize step);

}  // namespace sondrel::ModelNames::LSEEND
