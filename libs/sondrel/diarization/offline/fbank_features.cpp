/*
 * Turns 16 kHz samples into mean-removed log mel energies and wraps that computation as a model.
 * makeFbankModel() describes the input and output and hands over a FbankComputation, whose
 * predict() runs computeFbank() on the audio buffer and copies the result into an output array.
 * fbankFrameCount() alone decides how many frames there are, so buffer and array sizes agree. The
 * Hamming window and mel weights are built once on first use and then only read, while the FFT and
 * the work buffers belong to each call.
 */
#include "libs/sondrel/diarization/offline/fbank_features.h"

#include <cfloat>
#include <cmath>
#include <complex>
#include <numbers>

#include "platform/accelerate/real_fft.h"

namespace sondrel {
namespace {

constexpr std::size_t kFrameLength = 400;
constexpr std::size_t kFrameShift = 160;
constexpr int kPadded = 512;
constexpr double kRate = 16000;

double mel(double hz) { return 1127.0 * std::log(1.0 + hz / 700.0); }

// Triangle weights of each bin over the first 256 spectrum bins (the
// Nyquist bin carries no weight).
struct MelBanks {
  std::vector<float> weights;  // kFbankBins × (kPadded / 2)
  MelBanks() : weights(static_cast<std::size_t>(kFbankBins) * (kPadded / 2), 0.0f) {
    const double low = mel(20.0);
    const double high = mel(kRate / 2);
    const double delta = (high - low) / (kFbankBins + 1);
    for (int b = 0; b < kFbankBins; ++b) {
      // Neighbouring triangles share edges: the center of bin b is the left edge of bin b + 1.
      // With delta about 34.67 mel, bin 0 spans 31.75 to 101.09; k = 1 (31.25 Hz, 49.22 mel) gets
      // about 0.50 on the rising side and k = 2 (62.5 Hz, 96.38 mel) about 0.14 on the falling
      // side.
      const double left = low + b * delta, center = left + delta, right = center + delta;
      for (int k = 0; k < kPadded / 2; ++k) {
        const double m = mel(kRate / kPadded * k);
        if (m > left && m < right) {
          weights[static_cast<std::size_t>(b) * (kPadded / 2) + static_cast<std::size_t>(k)] =
              static_cast<float>(m <= center ? (m - left) / (center - left) : (right - m) / (right - center));
        }
      }
    }
  }
};

// The function static is built by the first caller, with concurrent first calls waiting for it, so
// the logarithms are computed once.
const MelBanks& melBanks() {
  static const MelBanks banks;
  return banks;
}

std::vector<float> hamming() {
  std::vector<float> window(kFrameLength);
  for (std::size_t i = 0; i < kFrameLength; ++i) {
    // Dividing by 399 rather than 400 makes the window symmetric: the first and the last weight
    // are both 0.54 - 0.46 = 0.08.
    window[i] = static_cast<float>(0.54 - 0.46 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                                          static_cast<double>(kFrameLength - 1)));
  }
  return window;
}

class FbankComputation final : public korvello::MLModelComputation {
public:
  std::map<std::string, std::shared_ptr<korvello::MLMultiArray>, std::less<>> predict(
      const std::map<std::string, std::shared_ptr<korvello::MLMultiArray>, std::less<>>& inputs) const override {
    // at() throws if "audio" is absent. count() covers all dimensions, so [1, 1, n] gives n, and
    // the data is read as one contiguous run of float32.
    const auto& audio = inputs.at("audio");
    const auto count = static_cast<std::size_t>(audio->count());
    const auto features = computeFbank(static_cast<const float*>(audio->dataPointer()), count);
    const auto frames = static_cast<std::int64_t>(fbankFrameCount(count));
    auto out = korvello::MLMultiArray::make({1, frames, kFbankBins}, korvello::MLMultiArrayDataType::float32);
    std::copy(features.begin(), features.end(), static_cast<float*>(out->dataPointer()));
    return {{"fbank_features", std::move(out)}};
  }
};

}  // namespace

std::size_t fbankFrameCount(std::size_t sampleCount) {
  // The first test also keeps the unsigned subtraction from wrapping. 400 to 559 samples give 1
  // frame, 560 give 2, and 160000 give 1 + 997 = 998; leftover samples are dropped.
  return sampleCount < kFrameLength ? 0 : 1 + (sampleCount - kFrameLength) / kFrameShift;
}

std::vector<float> computeFbank(const float* samples, std::size_t count) {
  static const std::vector<float> window = hamming();
  const MelBanks& banks = melBanks();
  const std::size_t frames = fbankFrameCount(count);
  std::vector<float> out(frames * kFbankBins);
  korvello::accelerate::RealFft fft(kPadded);
  std::vector<float> frame(kPadded);
  std::vector<std::complex<float>> spectrum(kPadded / 2 + 1);
  std::vector<float> power(kPadded / 2);
  for (std::size_t f = 0; f < frames; ++f) {
    const float* x = samples + f * kFrameShift;
    double sum = 0;
    for (std::size_t i = 0; i < kFrameLength; ++i) {
      frame[i] = x[i] * 32768.0f;
      sum += frame[i];
    }
    const auto mean = static_cast<float>(sum / kFrameLength);
    for (std::size_t i = 0; i < kFrameLength; ++i) frame[i] -= mean;
    // Runs from the end so that frame[i - 1] still holds its value from before pre-emphasis; going
    // forward would feed each result into the next.
    for (std::size_t i = kFrameLength - 1; i > 0; --i) frame[i] -= 0.97f * frame[i - 1];
    // The first sample has no predecessor within the frame, so it stands in for its own and keeps
    // 0.03 of its value.
    frame[0] -= 0.97f * frame[0];
    for (std::size_t i = 0; i < kFrameLength; ++i) frame[i] *= window[i];
    std::fill(frame.begin() + kFrameLength, frame.end(), 0.0f);
    fft.transform(frame, spectrum);
    // norm() is the squared magnitude. The spectrum has 257 values, and the last, the Nyquist bin,
    // is left out to match the 256 weights per mel bin.
    for (int k = 0; k < kPadded / 2; ++k) power[static_cast<std::size_t>(k)] = std::norm(spectrum[static_cast<std::size_t>(k)]);
    for (int b = 0; b < kFbankBins; ++b) {
      const float* w = banks.weights.data() + static_cast<std::size_t>(b) * (kPadded / 2);
      double energy = 0;
      for (int k = 0; k < kPadded / 2; ++k) energy += static_cast<double>(w[k] * power[static_cast<std::size_t>(k)]);
      // The floor keeps silence finite: an energy of 0 becomes ln(FLT_EPSILON), about -15.94,
      // instead of minus infinity.
      out[f * kFbankBins + static_cast<std::size_t>(b)] = std::log(std::max(static_cast<float>(energy), FLT_EPSILON));
    }
  }
  // A constant gain adds the same amount to each log energy above the floor, and this subtraction
  // takes it out again. A single frame is its own mean, so all its values become 0.
  for (int b = 0; b < kFbankBins && frames > 0; ++b) {
    double sum = 0;
    for (std::size_t f = 0; f < frames; ++f) sum += out[f * kFbankBins + static_cast<std::size_t>(b)];
    const auto mean = static_cast<float>(sum / static_cast<double>(frames));
    for (std::size_t f = 0; f < frames; ++f) out[f * kFbankBins + static_cast<std::size_t>(b)] -= mean;
  }
  return out;
}

std::shared_ptr<korvello::MLModel> makeFbankModel(std::size_t samplesPerWindow) {
  using korvello::MLFeatureDescription;
  using korvello::MLMultiArrayConstraint;
  const auto window = static_cast<std::int64_t>(samplesPerWindow);
  const auto frames = static_cast<std::int64_t>(fbankFrameCount(samplesPerWindow));
  MLMultiArrayConstraint audio;
  audio.shape = {1, 1, window};
  audio.shapeConstraint.type = korvello::MLMultiArrayShapeConstraintType::range;
  // 400 samples is the shortest input that yields a frame. Other lengths than samplesPerWindow are
  // accepted too, and predict() then sizes its output from the actual length, not from the shape
  // described below.
  audio.shapeConstraint.sizeRangeForDimension = {{1, 1}, {1, 1}, {static_cast<std::int64_t>(kFrameLength), -1}};
  MLMultiArrayConstraint features;
  features.shape = {1, frames, kFbankBins};
  korvello::MLModelDescription description;
  description.inputDescriptionsByName.emplace("audio", MLFeatureDescription{"audio", korvello::MLFeatureType::multiArray, audio});
  description.outputDescriptionsByName.emplace(
      "fbank_features", MLFeatureDescription{"fbank_features", korvello::MLFeatureType::multiArray, features});
  korvello::MLModelConfiguration configuration;
  configuration.computeUnits = korvello::MLComputeUnits::cpuOnly;
  return korvello::MLModel::computed(std::move(description), std::make_shared<FbankComputation>(), configuration);
}

}  // namespace sondrel
