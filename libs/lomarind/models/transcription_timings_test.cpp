/*
 * Pins the timing report character by character for three sets of counters, then the JSON form and
 * the state names. The first set is all defaults and shows the divisions by zero, the second is an
 * ordinary run, and the third has a loop longer than its pipeline. Expected reports are complete
 * literals, so a change of label, width or line order in `timingReport` has to be made here too.
 */
#include "libs/lomarind/models/transcription_timings.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/json.h"
#include "libs/lomarind/models/transcription_result_json.h"

namespace lomarind {
namespace {

// Written by hand from the report's rules: labels padded to 21 and 31
// columns, stage values as "%8.2f ms / %6.0f runs (%8.2f ms/run) %5.2f%%".
const char* const kAllZerosReport =
    "---- Transcription Timings ----\n"
    "Audio Load:              0.00 ms /      1 runs (    0.00 ms/run)   nan%\n"
    "Audio Processing:        0.00 ms /      0 runs (    0.00 ms/run)   nan%\n"
    "Mels:                    0.00 ms /      0 runs (    0.00 ms/run)   nan%\n"
    "Encoding:                0.00 ms /      0 runs (    0.00 ms/run)   nan%\n"
    "Matrices Init:           0.00 ms /      1 runs (    0.00 ms/run)   nan%\n"
    "Decoding:                0.00 ms /      0 runs (    0.00 ms/run)   nan%\n"
    "Non-inference:           0.00 ms /      0 runs (    0.00 ms/run)   nan%\n"
    "- Logit Filtering:       0.00 ms /      0 runs (    0.00 ms/run)   nan%\n"
    "- Sampling:              0.00 ms /      0 runs (    0.00 ms/run)   nan%\n"
    "- Kv Caching:            0.00 ms /      0 runs (    0.00 ms/run)   nan%\n"
    "- Word Timestamps:       0.00 ms /      0 runs (    0.00 ms/run)   nan%\n"
    "- Windowing:             0.00 ms /      0 runs (    0.00 ms/run)   nan%\n"
    "Fallbacks:               0.00 ms /      0 runs (    0.00 ms/run)   nan%\n"
    "Decoding Full Loop:      0.00 ms /      0 runs (    0.00 ms/run)   nan%\n"
    "-------------------------------\n"
    "Model Load Time:               0.00 seconds\n"
    "- Prewarm:                     0.00 seconds\n"
    "- Encoder:                     0.00 seconds\n"
    "- Decoder:                     0.00 seconds\n"
    "- Tokenizer:                   0.00 seconds\n"
    "Inference Duration (Global):   0.00 seconds\n"
    "- Decoding Loop (Avg/window):  nan seconds\n"
    "- Audio Windows:               0.00\n"
    "Time to first token:           0.00 seconds\n"
    "Total Tokens:                  0\n"
    "Tokens per Second:             nan tok/s\n"
    "Real Time Factor:              0.000\n"
    "Speed Factor:                  inf\n"
    "Fallbacks:                     0.0";

// The defaults give each kind of odd quotient. A percentage of a zero total is 0 / 0, hence nan,
// as are the average per window and the tokens per second. The real time factor is 0 / 0.001 = 0
// because the audio length does not start at zero, and its inverse is inf. Both clock times start
// at the same value, so their difference is 0.
TEST(TranscriptionTimingsTest, AllZerosReport) {
  const TranscriptionTimings timings;
  EXPECT_EQ(timingReport(timings, 0), kAllZerosReport);
  EXPECT_EQ(timings.realTimeFactor(), 0);
  // This check takes infinity and NaN alike: the speed factor is 0.001 / 0, infinity, and the
  // token rate is 0 / 0, NaN.
  EXPECT_FALSE(std::isfinite(timings.speedFactor()));
  EXPECT_FALSE(std::isfinite(timings.tokensPerSecond()));
}

// Figures chosen to be worked out by head. The loop takes 1 s of a 2 s pipeline, so 50%; over 40
// runs that is 25 ms each, and over 4 audio windows 0.25 s each.
TEST(TranscriptionTimingsTest, TwoSecondsOverTenSecondsOfAudio) {
  TranscriptionTimings timings;
  timings.fullPipeline = 2;
  timings.inputAudioSeconds = 10;
  timings.decodingLoop = 1;
  timings.totalDecodingLoops = 40;
  timings.totalAudioProcessingRuns = 4;
  // Shown twice in the report and in two forms: as the run count "3" of the fallback stage and as
  // "3.0" on the last line.
  timings.totalDecodingFallbacks = 3;
  // Only the difference of the clock times is reported, 100.25 - 100 = 0.25; their origin does not
  // matter.
  timings.pipelineStart = 100;
  timings.firstTokenTime = 100.25;
  // These compare within a few units in the last place, since quotients such as 2 / 10 are
  // rounded.
  EXPECT_DOUBLE_EQ(timings.realTimeFactor(), 0.2);
  EXPECT_DOUBLE_EQ(timings.speedFactor(), 5);
  EXPECT_DOUBLE_EQ(timings.tokensPerSecond(), 20);
  // The count 57 reaches only the "Total Tokens" line. The rate comes from the decoding loops, 40
  // / 2 = 20 per second, and would be 28.50 if it used the count.
  EXPECT_EQ(timingReport(timings, 57),
            "---- Transcription Timings ----\n"
            "Audio Load:              0.00 ms /      1 runs (    0.00 ms/run)  0.00%\n"
            "Audio Processing:        0.00 ms /      4 runs (    0.00 ms/run)  0.00%\n"
            "Mels:                    0.00 ms /      0 runs (    0.00 ms/run)  0.00%\n"
            "Encoding:                0.00 ms /      0 runs (    0.00 ms/run)  0.00%\n"
            "Matrices Init:           0.00 ms /      1 runs (    0.00 ms/run)  0.00%\n"
            "Decoding:                0.00 ms /     40 runs (    0.00 ms/run)  0.00%\n"
            "Non-inference:           0.00 ms /     40 runs (    0.00 ms/run)  0.00%\n"
            "- Logit Filtering:       0.00 ms /     40 runs (    0.00 ms/run)  0.00%\n"
            "- Sampling:              0.00 ms /     40 runs (    0.00 ms/run)  0.00%\n"
            "- Kv Caching:            0.00 ms /      0 runs (    0.00 ms/run)  0.00%\n"
            "- Word Timestamps:       0.00 ms /      0 runs (    0.00 ms/run)  0.00%\n"
            "- Windowing:             0.00 ms /      0 runs (    0.00 ms/run)  0.00%\n"
            "Fallbacks:               0.00 ms /      3 runs (    0.00 ms/run)  0.00%\n"
            "Decoding Full Loop:   1000.00 ms /     40 runs (   25.00 ms/run) 50.00%\n"
            "-------------------------------\n"
            "Model Load Time:               0.00 seconds\n"
            "- Prewarm:                     0.00 seconds\n"
            "- Encoder:                     0.00 seconds\n"
            "- Decoder:                     0.00 seconds\n"
            "- Tokenizer:                   0.00 seconds\n"
            "Inference Duration (Global):   2.00 seconds\n"
            "- Decoding Loop (Avg/window):  0.25 seconds\n"
            "- Audio Windows:               4.00\n"
            "Time to first token:           0.25 seconds\n"
            "Total Tokens:                  57\n"
            "Tokens per Second:             20.00 tok/s\n"
            "Real Time Factor:              0.200\n"
            "Speed Factor:                  5.000\n"
            "Fallbacks:                     3.0");
}

// The loop outlasting the pipeline: every percentage is of the 3,000 ms loop.
TEST(TranscriptionTimingsTest, ThreeSecondLoopInATwoSecondPipeline) {
  TranscriptionTimings timings;
  // With the 2 s pipeline as base the loop would show 150%; the longer of the two is the base, so
  // it shows 100%.
  timings.decodingLoop = 3;
  timings.fullPipeline = 2;
  // 750 ms over 3 runs is 250 ms per run, and 0.75 of 3 s is 25%.
  timings.encoding = 0.75;
  timings.totalEncodingRuns = 3;
  // The windowing line shows what is left without the word timestamps: 0.5 - 0.2 = 0.3 s, or 10%
  // of the loop, beside 6.67% for the timestamps. Their run counts stay 0 although time was spent,
  // and the time per run then reads 0.00, not inf.
  timings.decodingWindowing = 0.5;
  timings.decodingWordTimestamps = 0.2;
  // "100.00%" is one character wider than its five-column field, so that line is longer than its
  // neighbours. The audio length keeps its default, which makes the real time factor 2 / 0.001 =
  // 2000 and the speed factor 0.0005, rounded to 0.001. No audio windows were counted, so the
  // average per window is 3 / 0, inf.
  EXPECT_EQ(timingReport(timings, 0),
            "---- Transcription Timings ----\n"
            "Audio Load:              0.00 ms /      1 runs (    0.00 ms/run)  0.00%\n"
            "Audio Processing:        0.00 ms /      0 runs (    0.00 ms/run)  0.00%\n"
            "Mels:                    0.00 ms /      0 runs (    0.00 ms/run)  0.00%\n"
            "Encoding:              750.00 ms /      3 runs (  250.00 ms/run) 25.00%\n"
            "Matrices Init:           0.00 ms /      1 runs (    0.00 ms/run)  0.00%\n"
            "Decoding:                0.00 ms /      0 runs (    0.00 ms/run)  0.00%\n"
            "Non-inference:           0.00 ms /      0 runs (    0.00 ms/run)  0.00%\n"
            "- Logit Filtering:       0.00 ms /      0 runs (    0.00 ms/run)  0.00%\n"
            "- Sampling:              0.00 ms /      0 runs (    0.00 ms/run)  0.00%\n"
            "- Kv Caching:            0.00 ms /      0 runs (    0.00 ms/run)  0.00%\n"
            "- Word Timestamps:     200.00 ms /      0 runs (    0.00 ms/run)  6.67%\n"
            "- Windowing:           300.00 ms /      0 runs (    0.00 ms/run) 10.00%\n"
            "Fallbacks:               0.00 ms /      0 runs (    0.00 ms/run)  0.00%\n"
            "Decoding Full Loop:   3000.00 ms /      0 runs (    0.00 ms/run) 100.00%\n"
            "-------------------------------\n"
            "Model Load Time:               0.00 seconds\n"
            "- Prewarm:                     0.00 seconds\n"
            "- Encoder:                     0.00 seconds\n"
            "- Decoder:                     0.00 seconds\n"
            "- Tokenizer:                   0.00 seconds\n"
            "Inference Duration (Global):   2.00 seconds\n"
            "- Decoding Loop (Avg/window):  inf seconds\n"
            "- Audio Windows:               0.00\n"
            "Time to first token:           0.00 seconds\n"
            "Total Tokens:                  0\n"
            "Tokens per Second:             0.00 tok/s\n"
            "Real Time Factor:              2000.000\n"
            "Speed Factor:                  0.001\n"
            "Fallbacks:                     0.0");
}

// A new member of the struct has to be added to both JSON directions and to the count here. The
// round trip also carries the two clock times at the largest finite double, so the text must keep
// full precision.
TEST(TranscriptionTimingsTest, JsonHasAllThirtyThreeMembersAndNeedsEach) {
  TranscriptionTimings timings;
  timings.decodingWordTimestamps = 0.125;
  timings.totalDecodingWindows = 7;
  // 0.1 has no exact binary form, so it comes back equal only if enough digits are written.
  timings.inputAudioSeconds = 0.1;
  const korvello::OrderedJson json = toJson(timings);
  ASSERT_EQ(json.size(), 33u);
  // The first and last keys pin the ends of the field order; the keys between them are checked for
  // presence, not for place.
  EXPECT_EQ(json.begin().key(), "pipelineStart");
  EXPECT_EQ((--json.end()).key(), "fullPipeline");
  EXPECT_EQ(transcriptionTimingsFromJson(korvello::parseJson(korvello::dumpCompact(json))), timings);
  for (const auto& [key, value] : json.items()) {
    // A fresh copy for each key, so that exactly one member is wrong at a time and the error can
    // have no other cause.
    korvello::Json without = korvello::parseJson(korvello::dumpCompact(json));
    without.erase(key);
    EXPECT_THROW(transcriptionTimingsFromJson(without), korvello::JsonError) << key;
    // Put back as a string: text that looks like a number must not be converted to one.
    without[key] = "1";
    EXPECT_THROW(transcriptionTimingsFromJson(without), korvello::JsonError) << key;
  }
}

TEST(TranscriptionTimingsTest, StateDescriptions) {
  EXPECT_EQ(description(TranscriptionState::convertingAudio), "Converting Audio");
  EXPECT_EQ(description(TranscriptionState::transcribing), "Transcribing");
  EXPECT_EQ(description(TranscriptionState::finished), "Finished");
}

}  // namespace
}  // namespace lomarind
