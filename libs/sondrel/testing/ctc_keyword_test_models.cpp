#include "libs/sondrel/testing/ctc_keyword_test_models.h"

#include <algorithm>
#include <string>

namespace sondrel::testing {

std::filesystem::path ctcKeywordModelFolder(const std::filesystem::path& root, CtcModelVariant variant) {
  return root / folderName(repo(variant));
}

std::filesystem::path ctcKeywordVariantBundle(const std::filesystem::path& root, std::string_view name) {
  return root / "variants" / (std::string(name) + ".mlmodelc");
}

std::vector<float> ctcCodedAudio(std::size_t sampleCount, const std::map<std::int64_t, std::int64_t>& idAtFrame) {
  std::vector<float> samples(sampleCount, 0.0f);
  for (const auto& [frame, id] : idAtFrame) {
    const auto from = static_cast<std::size_t>(frame * ctcCodedFrameSamples);
    // In 240,000 samples frame 187 starts at 238,799 and is cut at the end; frame 188 would start
    // at 240,076, so its loop does not run.
    const auto to = std::min(sampleCount, static_cast<std::size_t>((frame + 1) * ctcCodedFrameSamples));
    // Adding 1 keeps id 0, at 0.01, apart from silence; id 4 gives 0.05.
    for (std::size_t i = from; i < to; ++i) samples[i] = 0.01f * static_cast<float>(id + 1);
  }
  return samples;
}

}  // namespace sondrel::testing
