/*
 * Prepares input for engine tests: it fills a test's folder with model files and builds audio
 * whose sample values spell out chosen codes. The copier works on disk alone, and the two audio
 * builders are pure functions of their arguments.
 */
#include "libs/sondrel/testing/engine_test_models.h"

#include <algorithm>

namespace sondrel::testing {

namespace fs = std::filesystem;

void copyEngineModels(const fs::path& from, const fs::path& to, const std::vector<std::string>& names) {
  fs::create_directories(to);
  const auto copyOne = [&](const fs::path& entry) {
    // Appending the entry's own name keeps a copied folder as a folder; without it, its contents
    // would spill straight into the destination.
    fs::copy(entry, to / entry.filename(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  };
  if (names.empty()) {
    for (const auto& entry : fs::directory_iterator(from)) copyOne(entry.path());
  } else {
    for (const auto& name : names) copyOne(from / name);
  }
}

std::vector<float> canaryCodedAudio(std::size_t sampleCount, const std::map<std::size_t, std::int64_t>& codeAtFrame) {
  std::vector<float> audio(sampleCount, 0.0f);
  for (const auto& [frame, code] : codeAtFrame) {
    const std::size_t start = frame * canaryCodedFrameSamples;
    // With 3000 samples, frame 2 covers 2560 to 3000, and frame 3 starts at 3840, past the end, so
    // the loop writes nothing.
    const std::size_t end = std::min(sampleCount, start + canaryCodedFrameSamples);
    for (std::size_t i = start; i < end; ++i) audio[i] = static_cast<float>(code) / 256.0f;
  }
  return audio;
}

std::vector<float> paraformerCodedAudio(const std::vector<ParaformerCodedFrame>& frames) {
  std::vector<float> audio;
  audio.reserve(frames.size() * paraformerCodedFrameSamples);
  for (const auto& frame : frames) {
    // Code 64 with weight 2 gives 480 samples of 0.25, then 480 of 0.5.
    audio.insert(audio.end(), paraformerCodedFrameSamples / 2, static_cast<float>(frame.code) / 256.0f);
    audio.insert(audio.end(), paraformerCodedFrameSamples / 2, frame.weight / 4.0f);
  }
  return audio;
}

}  // namespace sondrel::testing
