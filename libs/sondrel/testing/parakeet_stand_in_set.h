// Test support: the Parakeet stand-in models of one version (made by
// libs/sondrel/asr/tools/make_parakeet_models.py), loaded as the recognizer
// takes them.
#pragma once

#include <filesystem>

#include "libs/sondrel/asr/models/asr_models.h"

namespace sondrel::testing {

// The preprocessor, the int8 encoder where the version has one, the decoder,
// the joint and the vocabulary of the version's folder below `modelsRoot`.
// Throws what loading throws.
AsrModels loadParakeetStandInSet(const std::filesystem::path& modelsRoot, AsrModelVersion version);

}  // namespace sondrel::testing
