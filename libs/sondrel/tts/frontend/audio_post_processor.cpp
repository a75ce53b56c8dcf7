/*
 * Filters speech samples in place through up to three recursive filters, run in a fixed order by
 * applyTtsPostProcessing. The filter state lives in locals, so each call starts afresh, and a
 * signal cut into pieces would restart the filters at every cut.
 */
#include "libs/sondrel/tts/frontend/audio_post_processor.h"

#include <cmath>

namespace sondrel::AudioPostProcessor {
namespace {

constexpr float kTwoPi = 6.283185f;

}  // namespace

void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing) {
  removeRumble(samples, sampleRate, 80.0f);
  if (deEssAmount < 0.0f) deEss(samples, sampleRate, 6000.0f, deEssAmount);
  if (smoothing) smoothHighFrequencies(samples, sampleRate, 10000.0f);
}

void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz) {
  if (samples.size() < 2) return;
  const float rc = 1.0f / (kTwoPi * cutoffHz);
  const float dt = 1.0f / sampleRate;
  const float alpha = rc / (rc + dt);
  float previousInput = samples[0];
  float previousOutput = 0.0f;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const float input = samples[i];
    // A constant input cancels out and the output decays by alpha per sample, about 0.979 for 80
    // Hz at 24 kHz. Sample 0 only seeds the state and stays unchanged.
    const float output = alpha * (previousOutput + input - previousInput);
    samples[i] = output;
    previousOutput = output;
    previousInput = input;
  }
}

void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb) {
  if (samples.size() < 3) return;
  // Dividing by 40 gives the square root of the shelf's gain: -6 dB gives a = 0.708, and high
  // frequencies end up at a * a = 0.501.
  const float a = std::pow(10.0f, reductionDb / 40.0f);
  const float w = kTwoPi * cutoffHz / sampleRate;
  const float cosW = std::cos(w);
  const float alpha = std::sin(w) / 1.414f;
  const float g = 2.0f * std::sqrt(a) * alpha;
  const float a0 = (a + 1) - (a - 1) * cosW + g;
  const float b0 = a * ((a + 1) + (a - 1) * cosW + g) / a0;
  const float b1 = -2 * a * ((a - 1) + (a + 1) * cosW) / a0;
  const float b2 = a * ((a + 1) + (a - 1) * cosW - g) / a0;
  const float a1 = 2 * ((a - 1) - (a + 1) * cosW) / a0;
  const float a2 = ((a + 1) - (a - 1) * cosW - g) / a0;
  float s1 = 0.0f;
  float s2 = 0.0f;
  for (float& sample : samples) {
    const float x = sample;
    const float y = b0 * x + s1;
    // The order matters: s1 needs the old s2, and both need the new y.
    s1 = b1 * x - a1 * y + s2;
    s2 = b2 * x - a2 * y;
    sample = y;
  }
}

void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz) {
  if (samples.size() < 2) return;
  const float dt = 1.0f / sampleRate;
  const float rc = 1.0f / (kTwoPi * cutoffHz);
  // At 24 kHz and 10 kHz alpha is about 0.72, so each output is mostly the new sample.
  const float alpha = dt / (dt + rc);
  float previous = samples[0];
  for (std::size_t i = 1; i < samples.size(); ++i) {
    previous = (1.0f - alpha) * previous + alpha * samples[i];
    samples[i] = previous;
  }
}

}  // namespace sondrel::AudioPostProcessor
