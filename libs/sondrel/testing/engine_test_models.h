// Test support for the offline engines' stand-in models (made by
// libs/sondrel/engines/tools/make_engine_models.py into the folders
// "canary", "canary-packages", "canary-variants", "paraformer",
// "paraformer-packages" and "paraformer-variants"): copying them into a
// test's folder, and audio they read as chosen tokens.
//
// Canary: an 80 ms frame (1280 samples) of the constant code / 256 reads as
// token `code`; a 15 s window holds 188 frames. Paraformer: a 960-sample
// frame whose first half holds code / 256 and second half weight / 4 is a
// feature frame of that code and firing weight.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace sondrel::testing {

inline constexpr std::size_t canaryCodedFrameSamples = 1280;
inline constexpr std::size_t paraformerCodedFrameSamples = 960;

// Copies every entry of `from` (or only `names`) into `to`, creating it.
void copyEngineModels(const std::filesystem::path& from, const std::filesystem::path& to,
                      const std::vector<std::string>& names = {});

// `sampleCount` samples of silence with frame f coding codeAtFrame[f];
// frames past the end are cut.
std::vector<float> canaryCodedAudio(std::size_t sampleCount, const std::map<std::size_t, std::int64_t>& codeAtFrame);

struct ParaformerCodedFrame {
  std::int64_t code;
  float weight;
};
// One 960-sample frame per entry.
std::vector<float> paraformerCodedAudio(const std::vector<ParaformerCodedFrame>& frames);

}  // namespace sondrel::testing
