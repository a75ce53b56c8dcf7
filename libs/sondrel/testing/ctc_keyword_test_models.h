// Test support: where the CTC keyword stand-in models (made by
// libs/sondrel/vocabulary/tools/make_ctc_keyword_models.py) lie, and audio
// that they read as chosen token ids. A frame of 1277 samples at amplitude
// 0.01 (id + 1) reads as that id, silence as the blank; a 240,000-sample
// window holds 188 frames.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string_view>
#include <vector>

#include "libs/sondrel/vocabulary/ctc_models.h"

namespace sondrel::testing {

inline constexpr std::int64_t ctcCodedFrameSamples = 1277;

// <root>/<the variant's folder name>: both bundles, "tokenizer.json" and "vocab.json".
std::filesystem::path ctcKeywordModelFolder(const std::filesystem::path& root, CtcModelVariant variant);
// <root>/variants/<name>.mlmodelc, a front end or encoder whose interface deviates.
std::filesystem::path ctcKeywordVariantBundle(const std::filesystem::path& root, std::string_view name);

// `sampleCount` samples of silence with frame f (samples 1277·f …) coding
// idAtFrame[f]; frames past the end are cut.
std::vector<float> ctcCodedAudio(std::size_t sampleCount, const std::map<std::int64_t, std::int64_t>& idAtFrame);

}  // namespace sondrel::testing
