// The two small units in front of the LuxTTS synthesizer: the prompt's
// 100-band log-mel frames and the phoneme vocabulary "tokens.txt".
//
//   LuxTtsMelExtractor mel;
//   std::vector<std::array<float, 100>> frames = mel.extract(samples24k);
//   LuxTtsTokenizer tokenizer(modelFolder / "tokens.txt");
//   std::vector<std::int64_t> ids = tokenizer.tokenIds(std::string_view("həlˈoʊ"));
//
// The window and filterbank are built once per process and shared; an
// extractor owns its transform and serves one synthesis at a time. A
// tokenizer is immutable after loading and may be read from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/sondrel/tts/luxtts/luxtts_types.h"

namespace korvello::accelerate {
class RealFft;
}

namespace sondrel {

class LuxTtsMelExtractor {
public:
  static constexpr int nFFT = LuxTtsConstants::nFFT;
  static constexpr int hop = LuxTtsConstants::hopLength;
  static constexpr int nMels = LuxTtsConstants::nMels;
  static constexpr int sampleRate = LuxTtsConstants::melSampleRate;
  static constexpr int nBins = nFFT / 2 + 1;
  using Frame = std::array<float, LuxTtsConstants::nMels>;

  LuxTtsMelExtractor();
  ~LuxTtsMelExtractor();
  LuxTtsMelExtractor(const LuxTtsMelExtractor&) = delete;
  LuxTtsMelExtractor& operator=(const LuxTtsMelExtractor&) = delete;

  // (sampleCount + 128) / 256.
  static std::int64_t frameCount(std::int64_t sampleCount);
  // Natural-log mel magnitudes in time order; none for fewer than 128 samples.
  std::vector<Frame> extract(std::span<const float> audio);

  // The shared tables: 1024 window values; 100 × 513 weights, band after band.
  static const std::vector<float>& hannWindow();
  static const std::vector<float>& melFilterbankFlat();

private:
  std::unique_ptr<korvello::accelerate::RealFft> fft_;
};

class LuxTtsTokenizer {
public:
  // Throws `LuxTtsError::tokenizerFailed` with the first problem of the file.
  explicit LuxTtsTokenizer(const std::filesystem::path& tokensFile);

  const std::map<std::string, std::int64_t>& tokenToId() const { return tokenToId_; }
  std::int64_t padId() const { return padId_; }
  std::size_t vocabSize() const { return tokenToId_.size(); }

  // One token per Unicode scalar; unknown scalars are dropped and logged once each.
  std::vector<std::int64_t> tokenIds(std::string_view phonemes) const;
  // Each text looked up whole; unknown ones are skipped silently.
  std::vector<std::int64_t> tokenIds(std::span<const std::string> tokens) const;

private:
  std::map<std::string, std::int64_t> tokenToId_;
  std::int64_t padId_ = 0;
};

}  // namespace sondrel
