// The four Parakeet TDT model sets and everything that is a constant of a
// set: its repository, file names, required files, hub variant, the compute
// units of each model and the decoder's structural numbers.
//
// A set lives in <models root>/<folderName(repo(version))>; every model and
// the vocabulary are entries directly inside it. `tdtCtc110m`'s preprocessor
// holds the encoder (fused front end) and it may bring a CTC head; the
// encoder precision chooses a file of `v3` only. Constant data; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "libs/sondrel/hub/repo.h"
#include "platform/mlmodel/ml_model_configuration.h"

namespace sondrel {

enum class AsrModelVersion { v2, v3, tdtCtc110m, tdtJa };

const std::array<AsrModelVersion, 4>& allAsrModelVersions();

std::int64_t blankId(AsrModelVersion version);           // 1024, 8192, 1024, 3072
std::int64_t decoderLayers(AsrModelVersion version);     // 2, 2, 1, 2
std::int64_t encoderHiddenSize(AsrModelVersion version);  // 1024, 1024, 512, 1024
bool hasFusedEncoder(AsrModelVersion version);            // tdtCtc110m only
Repo repo(AsrModelVersion version);
// True when preprocessor and encoder are separate models (all but tdtCtc110m).
bool usesSplitFrontend(AsrModelVersion version);

namespace AsrModelFiles {

std::string_view preprocessor(AsrModelVersion version);
// None for the fused front end.
std::optional<std::string_view> encoder(AsrModelVersion version, ParakeetEncoderPrecision precision);
std::string_view decoder(AsrModelVersion version);
std::string_view joint(AsrModelVersion version);
// "CtcHead.mlmodelc" for tdtCtc110m (never required); none otherwise.
std::optional<std::string_view> ctcHead(AsrModelVersion version);
std::string_view vocabulary(AsrModelVersion version);
// The model files that must exist for the set to count as present.
std::set<std::string> required(AsrModelVersion version, ParakeetEncoderPrecision precision);
// The hub variant: "int8" or "int4" for v3, none otherwise.
std::optional<std::string> variant(AsrModelVersion version, ParakeetEncoderPrecision precision);

}  // namespace AsrModelFiles

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine", else "unknown(<raw>)".
std::string computeUnitsLabel(korvello::MLComputeUnits units);

}  // namespace sondrel
