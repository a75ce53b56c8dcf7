// The optional filter chain for synthesized speech: a rumble high-pass, a
// de-essing high shelf and a smoothing low-pass, each in place on the
// caller's samples in one pass. Buffers too short for a filter pass
// unchanged. Stateless; any thread.
#pragma once

#include <span>

namespace sondrel::AudioPostProcessor {

// 80 Hz high-pass; then, only for an amount below 0, the 6 kHz shelf with
// that gain in dB; then, when smoothing, the 10 kHz low-pass.
void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing);
// First-order high-pass (at least 2 samples).
void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz);
// Second-order high shelf of slope 1 (at least 3 samples).
void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb);
// First-order low-pass (at least 2 samples).
void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz);

}  // namespace sondrel::AudioPostProcessor
