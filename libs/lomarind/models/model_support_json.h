// The JSON form of the model-support configuration file ("config.json" of a
// model repository): {"name", "version", "device_support": [{"chips"
// (optional), "identifiers", "models": {"default", "supported"}}]}. Derived
// values (known models, the default entry, disabled lists) are neither
// written nor read; reading builds the configuration with the merge enabled.
// Reading fails with korvello::JsonError naming the missing or mistyped key.
#pragma once

#include "core/json_fwd.h"
#include "libs/lomarind/models/model_support.h"

namespace lomarind {

korvello::OrderedJson toJson(const ModelSupportConfig& config);
ModelSupportConfig modelSupportConfigFromJson(const korvello::Json& json);

}  // namespace lomarind
