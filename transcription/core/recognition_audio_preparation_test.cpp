/*
 * Checks the preparation on synthetic signals whose levels can be worked out by hand: silence,
 * sines, alternating values and a single impulse. Small helpers build fragments and detect the
 * invalidState refusal, and each test feeds prepare directly and compares samples and metrics. Two
 * further tests skip prepare and fill in the metrics themselves, to probe the limits of validate()
 * and the exact text of the log line. The tests share no mutable fixture, but the last one changes
 * the minimum log level and has to put it back.
 */
#include "transcription/core/recognition_audio_preparation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/testing/capturing_log_sink.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"

namespace korvello {
namespace {

using Preparation = RecognitionAudioPreparation;
using Profile = Preparation::Profile;
// The bounds and silence tests loop over this list, so a new profile is covered by them only once
// it is added here.
constexpr Profile kAllProfiles[] = {Profile::original, Profile::gain, Profile::highPass200, Profile::highPass400};
constexpr double kPi = 3.141592653589793;

// The ordinal 3 and the non-zero start frame differ from the defaults of 0, so a field that
// prepare failed to copy would show.
RecognitionAudioFragment fragmentOf(std::vector<float> samples, std::int64_t startFrame = 16000) {
  // Read before the move: the braces below are evaluated left to right, so calling size() there
  // would see a vector already moved from.
  std::int64_t count = static_cast<std::int64_t>(samples.size());
  return {std::move(samples), 3, startFrame, startFrame + count};
}

// The offset shifts the starting phase in samples, so a call with offset n continues a wave whose
// first n samples came from another call.
std::vector<float> sine(double frequency, double amplitude, std::size_t count, std::size_t offset = 0) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<float>(amplitude * std::sin(2 * kPi * frequency * static_cast<double>(i + offset) / 16000));
  }
  return out;
}

bool refuses(const Preparation& preparation, const RecognitionAudioFragment& fragment, const std::vector<float>& context) {
  try {
    preparation.prepare(fragment, context);
    return false;
  } catch (const FullAudioProgressiveRecognitionError& error) {
    // The same error type with a different case counts as no refusal, and an exception of another
    // type escapes and fails the test.
    return error.errorCase() == FullAudioProgressiveRecognitionError::Case::invalidState;
  }
}

TEST(RecognitionAudioPreparation, InputBoundsAndNonFiniteSamples) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  for (Profile profile : kAllProfiles) {
    Preparation preparation(profile);
    SCOPED_TRACE(std::string(rawValue(profile)));
    // Both maxima are used together and must be accepted; the next lines go one sample over each
    // in turn.
    EXPECT_FALSE(refuses(preparation, fragmentOf(std::vector<float>(480000, 0.01f)), std::vector<float>(4000, 0.01f)));
    EXPECT_TRUE(refuses(preparation, fragmentOf(std::vector<float>(480001, 0.01f)), {}));
    EXPECT_TRUE(refuses(preparation, fragmentOf({}), {}));
    EXPECT_TRUE(refuses(preparation, fragmentOf({0.1f}), std::vector<float>(4001, 0.0f)));
    for (float bad : {kNaN, kInf, -kInf}) {
      std::vector<float> samples(1000, 0.1f);
      // The bad value sits last in the fragment and first in the context, so a check that skips
      // either end would be caught.
      samples[999] = bad;
      EXPECT_TRUE(refuses(preparation, fragmentOf(samples), {}));
      std::vector<float> context(10, 0.1f);
      context[0] = bad;
      EXPECT_TRUE(refuses(preparation, fragmentOf({0.1f, 0.2f}), context));
    }
  }
}

TEST(RecognitionAudioPreparation, SilenceKeepsGainOneForEveryProfile) {
  for (Profile profile : kAllProfiles) {
    auto output = Preparation(profile).prepare(fragmentOf(std::vector<float>(1600, 0.0f)), std::vector<float>(100, 0.0f));
    const auto& m = output.metrics;
    EXPECT_EQ(output.fragment.samples, std::vector<float>(1600, 0.0f));
    EXPECT_EQ(m.gain, 1.0);
    EXPECT_EQ(m.inputRMS, 0.0);
    EXPECT_EQ(m.outputPeak, 0.0);
    EXPECT_EQ(m.removedLowFrequencyEnergyFraction, 0.0);
    // The high-pass profiles report the context they ran through the filter even when it is
    // silent; the others report none.
    EXPECT_EQ(m.contextFrames, (profile == Profile::highPass200 || profile == Profile::highPass400) ? 100 : 0);
    EXPECT_NO_THROW(m.validate());
  }
}

TEST(RecognitionAudioPreparation, OriginalReturnsTheInputAndReportsItTwice) {
  auto fragment = fragmentOf(sine(440, 0.5, 16000), 32000);
  // The context is loud and of full length, yet must leave no trace in the samples or in
  // contextFrames.
  auto output = Preparation(Profile::original).prepare(fragment, std::vector<float>(4000, 0.3f));
  EXPECT_EQ(output.fragment, fragment);
  const auto& m = output.metrics;
  EXPECT_EQ(m.profile, Profile::original);
  EXPECT_EQ(m.frames, 16000);
  EXPECT_EQ(m.contextFrames, 0);
  EXPECT_EQ(m.gain, 1.0);
  // Exact equality is fair here, since the same samples are measured twice by the same code.
  EXPECT_EQ(m.inputRMS, m.outputRMS);
  EXPECT_EQ(m.inputPeak, m.outputPeak);
  // A sine's RMS is its amplitude over the square root of 2, here about 0.3536. 440 Hz fills one
  // second with whole cycles, so no partial cycle skews it.
  EXPECT_NEAR(m.inputRMS, 0.5 / std::sqrt(2.0), 1e-4);
}

TEST(RecognitionAudioPreparation, GainIsCappedByMaximumGainAndByHeadroom) {
  // Quiet: RMS about 0.001, peak 0.01; the level gain 63 is capped at +24 dB.
  std::vector<float> quiet(16000);
  // Alternating signs make the RMS equal the amplitude while the mean stays at zero.
  for (std::size_t i = 0; i < quiet.size(); ++i) quiet[i] = (i % 2 == 0) ? 0.001f : -0.001f;
  // The headroom alone would allow 0.95 / 0.01 = 95, so the +24 dB cap is the limit that decides.
  quiet[500] = 0.01f;
  auto lifted = Preparation(Profile::gain).prepare(fragmentOf(quiet), std::vector<float>(50, 0.5f));
  EXPECT_EQ(lifted.metrics.gain, 15.848931924611133);
  EXPECT_NEAR(lifted.metrics.outputPeak, 0.158489, 1e-6);
  // The float is widened before the multiplication and rounded once afterwards, as prepare does,
  // so the results can match exactly.
  EXPECT_EQ(lifted.fragment.samples[500], static_cast<float>(static_cast<double>(0.01f) * 15.848931924611133));
  EXPECT_EQ(lifted.metrics.contextFrames, 0) << "gain ignores the context";
  EXPECT_EQ(lifted.fragment.ordinal, 3);
  EXPECT_EQ(lifted.fragment.startFrame, 16000);
  EXPECT_EQ(lifted.fragment.endFrame, 32000);

  // Loud: peak 0.9, RMS 0.2: the level gain 0.315 attenuates.
  std::vector<float> loud(16000, 0.0f);
  for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = (i % 2 == 0) ? 0.2f : -0.2f;
  loud[7] = 0.9f;
  auto attenuated = Preparation(Profile::gain).prepare(fragmentOf(loud), {});
  // Divides by the measured RMS, not 0.2, because the single 0.9 sample raises it slightly. The
  // headroom would allow 0.95 / 0.9, about 1.06, and so does not interfere.
  EXPECT_NEAR(attenuated.metrics.gain, 0.0630957 / attenuated.metrics.inputRMS, 1e-6);
  EXPECT_LT(attenuated.metrics.gain, 1.0);
  EXPECT_NEAR(attenuated.metrics.outputRMS, Preparation::targetRMS, 1e-6);

  // Peak-limited: a few spikes over a quiet bed keep the output peak at the headroom.
  std::vector<float> spiky(16000, 0.0005f);
  spiky[100] = 0.5f;
  auto limited = Preparation(Profile::gain).prepare(fragmentOf(spiky), {});
  // The RMS is about 0.00398, which asks for a gain near 15.8; the spike allows only 1.9.
  EXPECT_DOUBLE_EQ(limited.metrics.gain, 0.95 / 0.5);
  EXPECT_LE(limited.metrics.outputPeak, 0.950001);
}

TEST(RecognitionAudioPreparation, HighPassRemovesHumAndSettlesOnContext) {
  // 50 Hz hum with a little 1 kHz tone on top.
  auto hum = sine(50, 0.5, 16000, 4000);
  auto tone = sine(1000, 0.01, 16000, 4000);
  std::vector<float> samples(16000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = hum[i] + tone[i];
  // Covers samples 0 to 3999 of the same hum that the fragment continues from 4000, so the filter
  // meets no jump at the boundary.
  auto context = sine(50, 0.5, 4000);

  auto filtered = Preparation(Profile::highPass200).prepare(fragmentOf(samples), context);
  // At 50 Hz, a quarter of the cutoff, a second-order filter leaves about 1/16 of the amplitude,
  // or 1/256 of the energy. The hum holds nearly all of the input energy, so about 0.996 is
  // removed.
  EXPECT_GT(filtered.metrics.removedLowFrequencyEnergyFraction, 0.99);
  EXPECT_LE(filtered.metrics.removedLowFrequencyEnergyFraction, 1.0);
  EXPECT_GT(filtered.metrics.gain, 1.0) << "the remaining tone is lifted towards the target";
  EXPECT_EQ(filtered.metrics.contextFrames, 4000);
  EXPECT_NO_THROW(filtered.metrics.validate());

  auto unsettled = Preparation(Profile::highPass200).prepare(fragmentOf(samples), {});
  EXPECT_EQ(unsettled.metrics.contextFrames, 0);
  // Without context the filter starts from rest: the first milliseconds differ
  // much more than the rest, where only the slightly different gain shows.
  double early = 0, late = 0;
  // The first 160 samples are 10 ms, where the start-up transient lies; the second loop begins
  // half a second in, long after it has died away.
  for (std::size_t i = 0; i < 160; ++i) early = std::max(early, std::fabs(double(filtered.fragment.samples[i]) - unsettled.fragment.samples[i]));
  for (std::size_t i = 8000; i < 16000; ++i) late = std::max(late, std::fabs(double(filtered.fragment.samples[i]) - unsettled.fragment.samples[i]));
  EXPECT_GT(early, 20 * late);
}

// The impulse response starts b0, b1 - a1 b0, b2 - a1 y1 - a2 y0: its ratios
// do not depend on the gain, so they check the filter design.
TEST(RecognitionAudioPreparation, FilterCoefficientsFollowTheCookbookDesign) {
  // Expected coefficients rounded to five decimals, which is why the ratios below get a tolerance
  // of 2e-4. There is no b2 because it equals b0.
  struct Row {
    Profile profile;
    double b0, b1, a1, a2;
  };
  for (const Row& row : {Row{Profile::highPass200, 0.94598, -1.89195, -1.88903, 0.89487},
                         Row{Profile::highPass400, 0.89486, -1.78972, -1.77863, 0.80080}}) {
    std::vector<float> impulse(64, 0.0f);
    impulse[0] = 1.0f;
    auto out = Preparation(row.profile).prepare(fragmentOf(impulse), {}).fragment.samples;
    // Runs the filter recurrence by hand for the first three outputs. For 200 Hz, y1 is -1.89195 +
    // 1.88903 * 0.94598, about -0.105, so the first ratio is about -0.111.
    double y0 = row.b0;
    double y1 = row.b1 - row.a1 * y0;
    double y2 = row.b0 - row.a1 * y1 - row.a2 * y0;
    EXPECT_NEAR(out[1] / out[0], y1 / y0, 2e-4) << rawValue(row.profile);
    EXPECT_NEAR(out[2] / out[0], y2 / y0, 2e-4) << rawValue(row.profile);
  }
}

TEST(RecognitionAudioPreparation, ValidateAcceptsOnlyWhatPrepareCanProduce) {
  // A consistent starting record: a gain of 6 takes 0.01 to 0.06 and 0.05 to 0.3. The gain profile
  // is chosen because the output peak limit does not apply to original.
  Preparation::Metrics valid;
  valid.profile = Profile::gain;
  valid.frames = 16000;
  valid.inputRMS = 0.01;
  valid.inputPeak = 0.05;
  valid.outputRMS = 0.06;
  valid.outputPeak = 0.3;
  valid.gain = 6;
  ASSERT_NO_THROW(valid.validate());

  struct Row {
    const char* name;
    std::function<void(Preparation::Metrics&)> change;
    bool accepted;
  };
  // Limits are mostly tested in pairs, the last accepted value and one just beyond it. Apart from
  // the final row, each changes a single field, so a refusal can only come from that field.
  std::vector<Row> rows = {
      {"version 2", [](auto& m) { m.version = 2; }, false},
      {"other target", [](auto& m) { m.targetRMS = 0.0631; }, false},
      {"other maximum gain", [](auto& m) { m.maximumGain = 15.85; }, false},
      {"other headroom", [](auto& m) { m.peakHeadroom = 0.9500001; }, false},
      {"no frames", [](auto& m) { m.frames = 0; }, false},
      {"480000 frames", [](auto& m) { m.frames = 480000; }, true},
      {"480001 frames", [](auto& m) { m.frames = 480001; }, false},
      {"4000 context", [](auto& m) { m.contextFrames = 4000; }, true},
      {"4001 context", [](auto& m) { m.contextFrames = 4001; }, false},
      {"negative context", [](auto& m) { m.contextFrames = -1; }, false},
      {"negative zero input", [](auto& m) { m.inputRMS = -0.0; }, true},
      {"negative input", [](auto& m) { m.inputPeak = -1e-300; }, false},
      {"NaN output", [](auto& m) { m.outputRMS = std::nan(""); }, false},
      {"infinite gain", [](auto& m) { m.gain = INFINITY; }, false},
      {"gain within tolerance", [](auto& m) { m.gain = Preparation::maximumGain + 1e-6; }, true},
      {"gain above tolerance", [](auto& m) { m.gain = Preparation::maximumGain + 2e-6; }, false},
      {"fraction 1", [](auto& m) { m.removedLowFrequencyEnergyFraction = 1; }, true},
      {"fraction above 1", [](auto& m) { m.removedLowFrequencyEnergyFraction = 1.0000001; }, false},
      {"negative fraction", [](auto& m) { m.removedLowFrequencyEnergyFraction = -0.1; }, false},
      {"peak at the limit", [](auto& m) { m.outputPeak = 0.950001; }, true},
      {"peak over the limit", [](auto& m) { m.outputPeak = 0.950002; }, false},
      {"original may peak higher", [](auto& m) { m.profile = Profile::original; m.outputPeak = 1.0; }, true},
  };
  for (const Row& row : rows) {
    // A fresh copy for each row keeps one change from leaking into the next.
    Preparation::Metrics m = valid;
    row.change(m);
    if (row.accepted) {
      EXPECT_NO_THROW(m.validate()) << row.name;
    } else {
      EXPECT_THROW(m.validate(), FullAudioProgressiveRecognitionError) << row.name;
    }
  }
}

TEST(RecognitionAudioPreparation, LogsOneInformationalLinePerAttempt) {
  testing::CapturingLogSink sink;
  Preparation::Metrics m;
  m.profile = Profile::highPass200;
  m.frames = 16000;
  // Set although the expected message has no place for it; the full comparison below would fail if
  // it were logged.
  m.contextFrames = 4000;
  m.inputRMS = 0.001;
  // Has more digits than the line prints, so the expected 0.015849 also checks rounding to six
  // decimals.
  m.outputRMS = 0.0158489;
  m.outputPeak = 0.15848931924611134;
  m.gain = 15.848931924611133;
  m.removedLowFrequencyEnergyFraction = 0.25;
  logRecognitionAttempt(RecognitionAttemptPhase::recovery, FullAudioTranscriptionEngineID::lomarindTessivane, m);
  auto lines = sink.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LogLevel::info);
  EXPECT_EQ(lines[0].subsystem, "com.korvello.Transcription");
  EXPECT_EQ(lines[0].category, "RecognitionAttempt");
  EXPECT_EQ(lines[0].message,
            "Recognition attempt phase=recovery engine=lomarindTessivane profile=highpass-200-v1 policy=1 frames=16000 "
            "inputRMS=0.001000 outputRMS=0.015849 peak=0.158489 gain=15.848932 lowFrequencyFraction=0.250000");

  // The level outlives this test, so it is saved and restored around the one call that must stay
  // silent.
  LogLevel before = minimumLogLevel();
  setMinimumLogLevel(LogLevel::notice);
  logRecognitionAttempt(RecognitionAttemptPhase::primary, FullAudioTranscriptionEngineID::whisperCppSondrel, m);
  setMinimumLogLevel(before);
  EXPECT_EQ(sink.lines().size(), 1u) << "nothing is logged below the informational level";
}

}  // namespace
}  // namespace korvello
