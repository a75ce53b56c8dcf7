// `AudioMelSpectrogram`: the log-mel front end of the library's models. A
// short-time Fourier transform with a Hann window, a triangular mel filter
// bank on the Slaney scale with area normalization, and a natural logarithm
// with a floor, all in single precision.
//
//   AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97f, 1, 0x1p-24f,
//                           AudioMelSpectrogram::LogFloorMode::additive, false);
//   auto [values, melLength, numFrames] = mel.computeFlat(samples, 0.0f);  // mel-major
//
// Every even FFT size of at least 2 has a transform; any other size has none,
// and every mel value is then the floor rule applied to 0. Inputs too short
// for one frame give (nMels zeros, 0, 1) from the flat forms and an empty
// result from `compute`. Parameters a caller never passes (a window longer
// than the FFT, a hop or a band count below 1) assert in debug builds and
// otherwise give that too-short result, touching no memory outside the
// buffers.
//
// Thread rule: one caller at a time (every computation overwrites the
// scratch buffers); each engine owns its instance. Ownership rule: owns its
// buffers and transform; nothing refers to the caller's audio after a call.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace korvello::accelerate {
class RealFft;
}

namespace sondrel {

class AudioMelSpectrogram {
public:
  enum class PaddingMode { center, prePadded };
  enum class LogFloorMode { additive, clamped };

  struct FlatResult {
    std::vector<float> mel;
    std::int64_t melLength = 0;  // computed frames
    std::int64_t numFrames = 0;  // melLength rounded up to a multiple of padTo
  };
  struct Result {
    // One element holding nMels rows of melLength values; empty without frames.
    std::vector<std::vector<std::vector<float>>> mel;
    std::int64_t melLength = 0;
  };

  AudioMelSpectrogram(std::int64_t sampleRate, std::int64_t nMels, std::int64_t nFFT, std::int64_t hopLength,
                      std::int64_t winLength, float preemph, std::int64_t padTo, float logFloor,
                      LogFloorMode logFloorMode, bool windowPeriodic);
  ~AudioMelSpectrogram();
  AudioMelSpectrogram(const AudioMelSpectrogram&) = delete;
  AudioMelSpectrogram& operator=(const AudioMelSpectrogram&) = delete;

  // Center padding; mel-major: nMels rows of numFrames values, frames
  // melLength ..< numFrames holding 0. `lastAudioSample` is the sample before
  // this audio, for the pre-emphasis of its first sample.
  FlatResult computeFlat(std::span<const float> audio, float lastAudioSample);
  // Frame-major: numFrames rows of nMels values. An expected frame count
  // replaces the natural one; frames beyond the signal see silence.
  FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
                                   std::optional<std::int64_t> expectedFrameCount);
  FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample) {
    return computeFlatTransposed(audio, lastAudioSample, PaddingMode::center, std::nullopt);
  }
  // No pre-emphasis, no padding, the window at the start of each FFT frame.
  Result compute(const std::vector<float>& audio);

  const std::vector<float>& getHannWindow() const { return hannWindow_; }
  const std::vector<std::vector<float>>& getFilterbank() const { return melFilterbank_; }
  std::int64_t nFFT() const { return nFFT_; }

  // Length 0 gives an empty window, a symmetric window of length 1 is [1].
  static std::vector<float> makeHannWindow(std::int64_t length, bool periodic);
  // nMels rows of nFFT / 2 + 1 weights.
  static std::vector<std::vector<float>> makeMelFilterbank(std::int64_t nMels, std::int64_t nFFT,
                                                           std::int64_t sampleRate, float fMin, float fMax);

  // The FFT frame that `computePowerSpectrum` reads (nFFT values) and the
  // power of its bins 0 ... nFFT / 2 that it writes; for feature extractors
  // that frame their audio themselves.
  std::span<float> frame() { return frame_; }
  std::span<const float> powerSpectrum() const { return powerSpec_; }
  // Without a transform, leaves the power spectrum as it is.
  void computePowerSpectrum();

  bool hasTransform() const { return fftSetup_ != nullptr; }

  // The starting values of every instance.
  static constexpr float fMin = 0.0f;
  static constexpr float padValue = 0.0f;

private:
  bool parametersValid() const;
  FlatResult tooShortResult() const;
  // Frames of `padded` (windowed at offset W), their log mel energies stored
  // at out[m * melStride + f * frameStride].
  void computeFrames(const std::vector<float>& padded, std::int64_t frames, std::vector<float>& out,
                     std::int64_t melStride, std::int64_t frameStride);
  std::vector<float> framePowerSpectrum(const std::vector<float>& buffer);
  std::vector<float> applyMelFilterbank(const std::vector<float>& power) const;
  float logOfEnergy(float energy) const;

  std::int64_t sampleRate_;
  std::int64_t nFFT_;
  std::int64_t hopLength_;
  std::int64_t winLength_;
  float fMax_;
  float preemph_;
  float logFloor_;
  LogFloorMode logFloorMode_;
  std::int64_t nMels_;
  std::int64_t padTo_;
  bool windowPeriodic_;
  std::int64_t bins_;
  std::vector<float> hannWindow_;
  std::vector<std::vector<float>> melFilterbank_;
  std::vector<float> melFilterbankFlat_;
  // Absent for a length the transform does not serve.
  std::unique_ptr<korvello::accelerate::RealFft> fftSetup_;
  // Scratch, overwritten by every frame.
  std::vector<std::complex<float>> spectrum_;
  std::vector<float> powerSpec_;
  std::vector<float> frame_;
};

}  // namespace sondrel
