/*
 * Turns audio samples into log-mel frames. The constructor prepares the window, the filter bank,
 * the transform and the scratch buffers once, and the compute methods reuse them. The two flat
 * forms pad and pre-emphasize the signal, then share computeFrames, which windows each frame,
 * takes its power spectrum, multiplies by the flat filter bank and stores the logs through two
 * strides that select the layout. `compute` takes a separate route through framePowerSpectrum and
 * applyMelFilterbank, without padding or pre-emphasis. Both routes overwrite the same spectrum
 * buffer, so calls on one instance must not overlap.
 */
#include "libs/sondrel/audio/audio_mel_frontend.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "platform/accelerate/blas.h"
#include "platform/accelerate/real_fft.h"

namespace sondrel {
namespace {

// The Slaney scale in single precision: 66.666664 is 200 / 3, 0.068751775 is
// ln(6.4) / 27 and 15.000001 is 1000 / 66.666664, each as a float.
constexpr float kMelLinearStep = 66.666664f;
constexpr float kMelLogStep = 0.068751775f;
constexpr float kMelLogStart = 15.000001f;

// Linear below 1000 Hz and logarithmic from there on, the two parts meeting at about 15 mel. For
// example, 500 Hz gives 7.5, and 6400 Hz gives 15 + ln(6.4) / 0.068751775, about 42.
float hertzToMel(float frequency) {
  if (frequency >= 1000.0f) return kMelLogStart + std::log(frequency / 1000.0f) / kMelLogStep;
  return frequency / kMelLinearStep;
}

// Inverse of hertzToMel. It must switch branches at the same point, 15.000001 mel for 1000 Hz, or
// the band edges would jump there.
float melToHertz(float mel) {
  if (mel >= kMelLogStart) return 1000.0f * std::exp((mel - kMelLogStart) * kMelLogStep);
  return mel * kMelLinearStep;
}

// A negative count cast straight to size_t would become a huge allocation, so it counts as 0.
std::size_t melSize(std::int64_t count) { return static_cast<std::size_t>(std::max<std::int64_t>(0, count)); }

}  // namespace

// Invalid parameters still produce a constructed object when asserts are compiled out, so the
// sizes here are clamped and the compute methods check parametersValid() themselves. A padTo below
// 2 becomes 1, which means no rounding and keeps the later divisions valid. An nFFT of 512 gives
// 257 bins.
AudioMelSpectrogram::AudioMelSpectrogram(std::int64_t sampleRate, std::int64_t nMels, std::int64_t nFFT,
                                         std::int64_t hopLength, std::int64_t winLength, float preemph,
                                         std::int64_t padTo, float logFloor, LogFloorMode logFloorMode,
                                         bool windowPeriodic)
    : sampleRate_(sampleRate),
      nFFT_(nFFT),
      hopLength_(hopLength),
      winLength_(winLength),
      fMax_(static_cast<float>(sampleRate) * 0.5f),
      preemph_(preemph),
      logFloor_(logFloor),
      logFloorMode_(logFloorMode),
      nMels_(nMels),
      padTo_(padTo < 2 ? 1 : padTo),
      windowPeriodic_(windowPeriodic),
      bins_(std::max<std::int64_t>(0, nFFT) / 2 + 1) {
  assert(parametersValid() && "a window no longer than the FFT, a positive hop and at least one band");
  // Each frame's filter-bank product is tiny: split across OpenBLAS's worker
  // threads it waits, frame after frame, for each of them to be scheduled,
  // which on a busy machine turns a second of audio into seconds of work.
  korvello::accelerate::useSingleThreadedBlas();
  hannWindow_ = makeHannWindow(winLength_, windowPeriodic_);
  melFilterbank_ = makeMelFilterbank(nMels_, nFFT_, sampleRate_, fMin, fMax_);
  melFilterbankFlat_.reserve(melFilterbank_.size() * static_cast<std::size_t>(bins_));
  // Rows are laid end to end because sgemv needs one contiguous matrix of nMels by bins. The
  // nested form stays for getFilterbank and applyMelFilterbank, so both copies must hold the same
  // weights.
  for (const auto& row : melFilterbank_) melFilterbankFlat_.insert(melFilterbankFlat_.end(), row.begin(), row.end());
  if (nFFT_ >= 2 && nFFT_ % 2 == 0)
    fftSetup_ = std::make_unique<korvello::accelerate::RealFft>(static_cast<int>(nFFT_));
  spectrum_.assign(static_cast<std::size_t>(bins_), {});
  powerSpec_.assign(static_cast<std::size_t>(bins_), 0.0f);
  frame_.assign(melSize(nFFT_), 0.0f);
}

// Defined here because the header only forward-declares RealFft, and unique_ptr needs the complete
// type to delete it.
AudioMelSpectrogram::~AudioMelSpectrogram() = default;

// These limits protect the arithmetic below: a hop of at least 1 avoids division by zero, and a
// window no longer than the FFT keeps the centring offset non-negative and the writes inside
// frame_.
bool AudioMelSpectrogram::parametersValid() const {
  return nFFT_ >= 1 && winLength_ >= 0 && winLength_ <= nFFT_ && hopLength_ >= 1 && nMels_ >= 1;
}

// One column of zeros with numFrames = 1, so the size of mel still equals nMels * numFrames.
AudioMelSpectrogram::FlatResult AudioMelSpectrogram::tooShortResult() const {
  return FlatResult{std::vector<float>(melSize(nMels_), 0.0f), 0, 1};
}

std::vector<float> AudioMelSpectrogram::makeHannWindow(std::int64_t length, bool periodic) {
  if (length <= 0) return {};
  // A symmetric window of one point would divide 0 by 0.
  if (length == 1 && !periodic) return {1.0f};
  // A periodic window of 4 is about 0, 0.5, 1, 0.5, with the closing zero left to the next period.
  // A symmetric window of 5 is about 0, 0.5, 1, 0.5, 0.
  const float n = static_cast<float>(periodic ? length : length - 1);
  std::vector<float> window(static_cast<std::size_t>(length));
  for (std::int64_t i = 0; i < length; ++i) {
    // 6.283185 as written, not the float nearest 2π.
    window[static_cast<std::size_t>(i)] = (1.0f - std::cos(static_cast<float>(i) * 6.283185f / n)) * 0.5f;
  }
  return window;
}

std::vector<std::vector<float>> AudioMelSpectrogram::makeMelFilterbank(std::int64_t nMels, std::int64_t nFFT,
                                                                       std::int64_t sampleRate, float fMin,
                                                                       float fMax) {
  const std::int64_t bins = std::max<std::int64_t>(0, nFFT) / 2 + 1;
  const std::size_t bands = melSize(nMels);
  std::vector<std::vector<float>> filterbank(bands, std::vector<float>(static_cast<std::size_t>(bins), 0.0f));
  // The bin frequencies below divide by nFFT, so a length of 0 leaves here with all weights zero.
  if (bands == 0 || nFFT <= 0) return filterbank;
  const float melMin = hertzToMel(fMin);
  const float melMax = hertzToMel(fMax);
  // Two more edges than bands: band i rises from edge i to its centre at i + 1 and falls to i + 2,
  // so neighbouring triangles overlap by half. Edges are evenly spaced in mel, not in hertz.
  std::vector<float> hertz(bands + 2);
  for (std::size_t i = 0; i < hertz.size(); ++i) {
    hertz[i] = melToHertz(melMin + (melMax - melMin) * static_cast<float>(i) / static_cast<float>(nMels + 1));
  }
  std::vector<float> frequencies(static_cast<std::size_t>(bins));
  for (std::int64_t k = 0; k < bins; ++k) {
    frequencies[static_cast<std::size_t>(k)] =
        static_cast<float>(sampleRate) * static_cast<float>(k) / static_cast<float>(nFFT);
  }
  for (std::size_t i = 0; i < bands; ++i) {
    const float lower = hertz[i];
    const float centre = hertz[i + 1];
    const float upper = hertz[i + 2];
    // This height gives each triangle an area of 1. With edges 100, 200 and 300 Hz the peak is 2 /
    // 200 = 0.01, and a bin at 150 Hz weighs 0.005.
    const float norm = 2.0f / (upper - lower);
    for (std::size_t k = 0; k < frequencies.size(); ++k) {
      const float f = frequencies[k];
      float weight = 0.0f;
      // The comparison with the centre is strict, so a bin exactly there takes the falling branch
      // and gets the full peak.
      if (lower <= f && f < centre) {
        weight = norm * (f - lower) / (centre - lower);
      } else if (centre <= f && f <= upper) {
        weight = norm * (upper - f) / (upper - centre);
      }
      filterbank[i][k] = weight;
    }
  }
  return filterbank;
}

void AudioMelSpectrogram::computePowerSpectrum() {
  if (!fftSetup_) return;
  fftSetup_->transform(frame_, spectrum_);
  for (std::size_t k = 0; k < spectrum_.size(); ++k) {
    const float re = spectrum_[k].real();
    const float im = spectrum_[k].imag();
    powerSpec_[k] = re * re + im * im;
  }
}

// Zero energy gives log(logFloor_) in either mode. With a floor of 1e-6, an energy of 3e-6 becomes
// log(4e-6) when additive and log(3e-6) when clamped.
float AudioMelSpectrogram::logOfEnergy(float energy) const {
  if (logFloorMode_ == LogFloorMode::additive) return std::log(energy + logFloor_);
  return std::log(energy <= logFloor_ ? logFloor_ : energy);
}

// Strides (numFrames, 1) store mel-major and (1, nMels) frame-major. Only the first `frames`
// frames are written, so the rounding frames after them keep the caller's padValue.
void AudioMelSpectrogram::computeFrames(const std::vector<float>& padded, std::int64_t frames, std::vector<float>& out,
                                        std::int64_t melStride, std::int64_t frameStride) {
  const auto total = static_cast<std::int64_t>(padded.size());
  const std::int64_t offset = (nFFT_ - winLength_) / 2;
  std::vector<float> energies(static_cast<std::size_t>(nMels_));
  for (std::int64_t f = 0; f < frames; ++f) {
    // The window covers only part of the FFT frame and may be cut short at the end, so values left
    // from the previous frame must be cleared.
    std::fill(frame_.begin(), frame_.end(), 0.0f);
    const std::int64_t start = f * hopLength_ + offset;
    // The frame count ignores the centring offset, so the last window can pass the end. With nFFT
    // 512, window 400, hop 160 and 15900 samples, frame 100 starts at 16056 of 16412 and gets 356
    // values. A frame wholly past the end has n <= 0 and stays silent.
    const std::int64_t n = std::min(total - start, winLength_);
    for (std::int64_t j = 0; j < n; ++j) {
      frame_[static_cast<std::size_t>(offset + j)] =
          padded[static_cast<std::size_t>(start + j)] * hannWindow_[static_cast<std::size_t>(j)];
    }
    // Without a transform the power spectrum stays all zeros.
    computePowerSpectrum();
    // A beta of 0 makes the product replace the previous frame's energies instead of adding to
    // them.
    korvello::accelerate::sgemv(korvello::accelerate::Transpose::no, static_cast<int>(nMels_), static_cast<int>(bins_),
                                1.0f, melFilterbankFlat_.data(), static_cast<int>(bins_), powerSpec_.data(), 0.0f,
                                energies.data());
    for (std::int64_t m = 0; m < nMels_; ++m) {
      out[static_cast<std::size_t>(m * melStride + f * frameStride)] =
          logOfEnergy(energies[static_cast<std::size_t>(m)]);
    }
  }
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlat(std::span<const float> audio, float lastAudioSample) {
  if (!parametersValid()) return tooShortResult();
  const auto count = static_cast<std::int64_t>(audio.size());
  const std::int64_t half = nFFT_ / 2;
  const std::int64_t paddedLength = count + 2 * half;
  const std::int64_t frames = (paddedLength - winLength_) / hopLength_ + 1;
  // The empty check is needed on its own: padding alone can fill a frame, as (512 - 400) / 160 + 1
  // = 1 shows, and audio[0] is read below.
  if (frames <= 0 || audio.empty()) return tooShortResult();
  // Rounds up to a multiple of padTo_: 101 frames with padTo 16 give (100 / 16 + 1) * 16 = 112.
  const std::int64_t numFrames = ((frames - 1) / padTo_ + 1) * padTo_;

  // Pre-emphasis first, then zeros (not a reflection) at both ends.
  std::vector<float> padded(static_cast<std::size_t>(paddedLength), 0.0f);
  padded[static_cast<std::size_t>(half)] = audio[0] - preemph_ * lastAudioSample;
  // The difference uses the original samples, not the already emphasized ones in `padded`.
  for (std::int64_t i = 1; i < count; ++i) {
    padded[static_cast<std::size_t>(half + i)] =
        audio[static_cast<std::size_t>(i)] - preemph_ * audio[static_cast<std::size_t>(i - 1)];
  }
  std::vector<float> out(static_cast<std::size_t>(nMels_ * numFrames), padValue);
  computeFrames(padded, frames, out, numFrames, 1);
  return FlatResult{std::move(out), frames, numFrames};
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatTransposed(
    std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
    std::optional<std::int64_t> expectedFrameCount) {
  if (!parametersValid()) return tooShortResult();
  const auto count = static_cast<std::int64_t>(audio.size());
  // Division truncates toward zero, so input short of nFFT by less than one hop still counts as
  // one frame: 400 samples with nFFT 512 and hop 160 give 0 + 1, the missing tail being silence.
  std::int64_t frames = paddingMode == PaddingMode::prePadded
                            ? std::max<std::int64_t>(0, (count - nFFT_) / hopLength_ + 1)
                            : (count + 2 * (nFFT_ / 2) - winLength_) / hopLength_ + 1;
  // The caller's count is also returned as melLength. A smaller count drops the end of the signal,
  // and one of 0 or less gives the too-short result.
  if (expectedFrameCount) frames = *expectedFrameCount;
  if (frames <= 0 || audio.empty()) return tooShortResult();
  const std::int64_t numFrames = ((frames + padTo_ - 1) / padTo_) * padTo_;

  const std::int64_t pad = paddingMode == PaddingMode::center ? nFFT_ / 2 : 0;
  std::vector<float> padded(static_cast<std::size_t>(count + 2 * pad), 0.0f);
  if (preemph_ == 0.0f) {
    std::copy(audio.begin(), audio.end(), padded.begin() + pad);
  } else {
    padded[static_cast<std::size_t>(pad)] = audio[0] - preemph_ * lastAudioSample;
    for (std::int64_t i = 1; i < count; ++i) {
      padded[static_cast<std::size_t>(pad + i)] =
          audio[static_cast<std::size_t>(i)] - preemph_ * audio[static_cast<std::size_t>(i - 1)];
    }
  }
  std::vector<float> out(static_cast<std::size_t>(numFrames * nMels_), padValue);
  computeFrames(padded, frames, out, 1, nMels_);
  return FlatResult{std::move(out), frames, numFrames};
}

// Works on the caller's buffer and returns its own vector, leaving frame_ and powerSpec_ alone,
// but it does overwrite spectrum_.
std::vector<float> AudioMelSpectrogram::framePowerSpectrum(const std::vector<float>& buffer) {
  std::vector<float> power(static_cast<std::size_t>(bins_), 0.0f);
  if (!fftSetup_) return power;
  fftSetup_->transform(buffer, spectrum_);
  for (std::size_t k = 0; k < power.size(); ++k) {
    const float re = spectrum_[k].real();
    const float im = spectrum_[k].imag();
    power[k] = re * re + im * im;
  }
  return power;
}

// Sums in plain bin order, so results may differ in the last bits from the sgemv product in
// computeFrames.
std::vector<float> AudioMelSpectrogram::applyMelFilterbank(const std::vector<float>& power) const {
  std::vector<float> energies(melFilterbank_.size(), 0.0f);
  for (std::size_t m = 0; m < melFilterbank_.size(); ++m) {
    const std::vector<float>& row = melFilterbank_[m];
    const std::size_t used = std::min(row.size(), power.size());
    float sum = 0.0f;
    for (std::size_t k = 0; k < used; ++k) sum += row[k] * power[k];
    energies[m] = sum;
  }
  return energies;
}

AudioMelSpectrogram::Result AudioMelSpectrogram::compute(const std::vector<float>& audio) {
  if (!parametersValid()) return {};
  const auto count = static_cast<std::int64_t>(audio.size());
  // Truncation applies here too: with window 400 and hop 160, 300 samples give -100 / 160 + 1 = 1
  // frame. The index check below then leaves the last 100 window positions at zero.
  const std::int64_t frames = (count - winLength_) / hopLength_ + 1;
  if (frames <= 0) return {};
  std::vector<std::vector<float>> rows(static_cast<std::size_t>(nMels_),
                                       std::vector<float>(static_cast<std::size_t>(frames)));
  std::vector<float> buffer(static_cast<std::size_t>(nFFT_));
  for (std::int64_t f = 0; f < frames; ++f) {
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    // The window starts at position 0 of the buffer, not centred as in computeFrames. The power
    // spectrum is unaffected by such a shift, but the samples each frame covers differ.
    for (std::int64_t j = 0; j < winLength_; ++j) {
      const std::int64_t index = f * hopLength_ + j;
      if (index < count) {
        buffer[static_cast<std::size_t>(j)] =
            audio[static_cast<std::size_t>(index)] * hannWindow_[static_cast<std::size_t>(j)];
      }
    }
    const std::vector<float> energies = applyMelFilterbank(framePowerSpectrum(buffer));
    for (std::size_t m = 0; m < energies.size(); ++m) {
      const float e = energies[m];
      rows[m][static_cast<std::size_t>(f)] =
          logFloorMode_ == LogFloorMode::clamped ? std::log(logFloor_ >= e ? logFloor_ : e) : std::log(e + logFloor_);
    }
  }
  Result result;
  result.mel.push_back(std::move(rows));
  result.melLength = frames;
  return result;
}

}  // namespace sondrel
