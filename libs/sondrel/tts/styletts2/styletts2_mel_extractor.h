// The log-mel spectrogram of a StyleTTS2 reference recording, which the style
// encoder reads: a centred short-time transform (reflection-padded by half the
// transform length) under a periodic Hann window centred in the frame, power
// spectra through a triangular HTK-scale filter bank without area
// normalization, then (ln(ε + energy) − mean) / std.
//
//   StyleTTS2MelExtractor extractor(2048, 1200, 300, 80, 16000, -4.0f, 4.0f, 1e-5f);
//   auto [mel, frames] = extractor.compute(samples);  // band-major: mel[j * frames + i]
//
// Only even transform lengths of at least 2 have a transform; with any other
// length the spectrum stays zero and every value is the log of ε. Parameters
// a caller never passes (a length below 1 or shorter than the window, a hop
// or band count below 1) assert in debug builds and otherwise give an empty
// result with no frames.
//
// Thread rule: one caller at a time (the transform keeps its scratch in its
// plan); the owner serializes its calls. Ownership rule: owns its window,
// filter bank and transform; keeps nothing of the caller's audio.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace korvello::accelerate {
class RealFft;
}

namespace sondrel {

class StyleTTS2MelExtractor {
public:
  struct Result {
    // nMels × frames values, band-major.
    std::vector<float> mel;
    std::int64_t frames = 0;
  };

  StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate, float mean,
                        float std, float logEpsilon);
  ~StyleTTS2MelExtractor();
  StyleTTS2MelExtractor(const StyleTTS2MelExtractor&) = delete;
  StyleTTS2MelExtractor& operator=(const StyleTTS2MelExtractor&) = delete;

  Result compute(std::span<const float> audio) const;

  int nFFT() const { return nFFT_; }
  int winLength() const { return winLength_; }
  int hopLength() const { return hopLength_; }
  int nMels() const { return nMels_; }
  float mean() const { return mean_; }
  float std() const { return std_; }
  float logEps() const { return logEps_; }
  // nFFT long, the window centred at (nFFT − winLength) / 2.
  const std::vector<float>& window() const { return window_; }
  // nMels × nFreqBins, row j = band j.
  const std::vector<float>& melFilterbankFlat() const { return melFilterbankFlat_; }
  int nFreqBins() const { return nFreqBins_; }
  unsigned log2N() const { return log2N_; }
  bool hasTransform() const { return fftSetup_ != nullptr; }

  // nFFT values: the periodic Hann window of winLength centred in the frame.
  static std::vector<float> makePaddedHannWindow(int winLength, int nFFT);
  // nMels × (nFFT / 2 + 1) triangular weights on the HTK mel scale.
  static std::vector<float> makeMelFilterbank(int nMels, int nFFT, float sampleRate, float fMin, float fMax);

private:
  bool parametersValid() const;

  int nFFT_;
  int winLength_;
  int hopLength_;
  int nMels_;
  float mean_;
  float std_;
  float logEps_;
  std::vector<float> window_;
  std::vector<float> melFilterbankFlat_;
  int nFreqBins_;
  unsigned log2N_;
  std::unique_ptr<korvello::accelerate::RealFft> fftSetup_;
};

}  // namespace sondrel
