// Energy measures, the voice activity detectors and the chunker that cuts
// at their silences, over small signals whose answers are worked out by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "core/concurrency/testing/blocking_wait.h"
#include "libs/lomarind/audio/audio_chunker.h"
#include "libs/lomarind/audio/audio_processor.h"
#include "libs/lomarind/decoding/whisper_error.h"
#include "libs/lomarind/testing/captured_log.h"

namespace lomarind {
namespace {

using ::testing::ElementsAre;

// Steady "speech" (RMS 0.5) everywhere but the silent [from, to) sample ranges.
std::vector<float> voiceTestSignal(std::int64_t count, const std::vector<SampleRange>& silences = {}) {
  // Silences should cover whole frames: just three samples of 0.5 in a frame of 1,600 give an RMS
  // of about 0.0217, already above the default threshold of 0.02.
  std::vector<float> samples(static_cast<std::size_t>(count), 0.5f);
  for (const SampleRange& silence : silences) {
    std::fill(samples.begin() + silence.startIndex, samples.begin() + silence.endIndex, 0.0f);
  }
  return samples;
}

// ---- Energy ----

TEST(AudioEnergyTest, RelativeEnergyPlacesTheLevelBetweenTheReferenceAndFullScale) {
  const std::vector<float> tenth(100, 0.1f);  // -20 dB
  struct Case {
    const char* name;
    std::vector<float> signal;
    std::optional<float> reference;
    float expected;
  };
  // In decibels the result is (level - reference) ÷ (0 - reference), held within 0 and 1. The
  // level -20 against -40 gives 20 ÷ 40 = 0.5, and against -60 it gives 40 ÷ 60. A reference of
  // 0.5 is about -6 dB, above the level, hence 0. The floor is -160 dB, which gives 140 ÷ 160.
  const Case cases[] = {
      {"against -40 dB", tenth, 0.01f, 0.5f},
      {"against the default -60 dB", tenth, std::nullopt, 40.0f / 60.0f},
      {"quieter than the reference", tenth, 0.5f, 0},
      {"silence", std::vector<float>(100, 0.0f), 0.01f, 0},
      {"infinite reference", tenth, std::numeric_limits<float>::infinity(), 0},
      {"a reference that is not a number gives way to the floor", tenth, std::nanf(""), 140.0f / 160.0f},
      {"full scale", std::vector<float>(100, 1.0f), 0.01f, 1},
      {"above full scale is clamped", std::vector<float>(100, 2.0f), std::nullopt, 1},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(AudioProcessor::calculateRelativeEnergy(c.signal, c.reference), c.expected, 1e-5f) << c.name;
  }
  // The squares add up to 0.25 + 0.0625 + 0 = 0.3125 over three samples. The maximum is a
  // magnitude, so the negative sample supplies it.
  const std::vector<float> mixed = {-0.5f, 0.25f, 0.0f};
  const SignalEnergy energy = AudioProcessor::calculateEnergy(mixed);
  EXPECT_FLOAT_EQ(energy.avg, std::sqrt(0.3125f / 3));
  EXPECT_EQ(energy.max, 0.5f);
  EXPECT_EQ(energy.min, 0.0f);
  EXPECT_EQ(AudioProcessor::calculateAverageEnergy(mixed), energy.avg);
  EXPECT_EQ(AudioProcessor::calculateEnergy({}), SignalEnergy{});
}

TEST(AudioEnergyTest, VoiceIsLookedForInTheNewestBuffersButTheLastTen) {
  struct Case {
    std::size_t count;
    float seconds;
    std::size_t loud;  // the one value above the threshold
    bool detected;
  };
  // One value stands for 0.1 s, so 2.0 s looks at the newest 20 values. 3.0 s asks for 30, more
  // than the 25 there are, and so takes them all; leaving out the newest ten keeps 0 to 14.
  const Case cases[] = {
      {30, 2.0f, 15, true},                        // the newest 20 are 10..29; the oldest 10 of them 10..19
      {30, 2.0f, 9, false},                        // older than the newest 20
      {30, 2.0f, 25, false},                       // among the newest ten
      {25, 3.0f, 14, true},                        // all 25; all but the newest ten: 0..14
      {25, 3.0f, 15, false},  {5, 0.5f, 4, true},  // fewer than ten: all of them
      {30, 0.05f, 29, false},                      // below 0.1 s: nothing looked at
      {30, -1.0f, 29, false},
  };
  for (const Case& c : cases) {
    // The background of 0.1 stays below the threshold of 0.3, so a detection can come only from
    // the one loud value.
    std::vector<float> energies(c.count, 0.1f);
    energies[c.loud] = 0.9f;
    EXPECT_EQ(AudioProcessor::isVoiceDetected(energies, c.seconds, 0.3f), c.detected)
        << c.count << " values, " << c.seconds << " s, loud " << c.loud;
  }
}

TEST(AudioEnergyTest, FramesReachTheirOverlapAndTheLastIsCutAtTheEnd) {
  // Frames 0-2000, 1600-3600, ..., 14400-16000.
  std::vector<float> signal(16000, 0.0f);
  std::fill(signal.begin() + 1600, signal.begin() + 2000, 1.0f);  // in frames 0 and 1
  // Ten full-scale samples among the 1,600 of the last frame give an RMS of sqrt(10 ÷ 1,600),
  // about 0.079, enough to pass 0.02. Frame 8 ends at 14,800 even with its overlap and does not
  // see them.
  std::fill(signal.begin() + 15990, signal.end(), 1.0f);          // only in the cut last frame
  EXPECT_THAT(AudioProcessor::calculateVoiceActivityInChunks(signal, 10, 1600, 400, 0.02f),
              ElementsAre(true, true, false, false, false, false, false, false, false, true));
  // Without overlap frame 0 stops at 1,600, just where the first burst begins, and so turns
  // silent.
  EXPECT_THAT(AudioProcessor::calculateVoiceActivityInChunks(signal, 10, 1600, 0, 0.02f),
              ElementsAre(false, true, false, false, false, false, false, false, false, true));
  // The first range starts at 1,600, not 0, so the defaults used here measure without overlap.
  EXPECT_THAT(AudioProcessor::calculateNonSilentChunks(signal),
              ElementsAre(SampleRange{1600, 3200}, SampleRange{14400, 16000}));
}

// ---- Detectors ----

// Flags as scripted: shows that the base class asks the object itself.
class ScriptedVoiceDetector final : public VoiceActivityDetector {
public:
  // The geometry equals that of the default detector, so flag i stands for the samples from i ×
  // 1,600.
  explicit ScriptedVoiceDetector(std::vector<bool> flags)
      : VoiceActivityDetector(16000, 1600, 0), flags_(std::move(flags)) {}
  // The samples are ignored, so a test must pass audio that has as many frames as there are flags;
  // both 16,000 and 15,000 samples make ten.
  std::vector<bool> voiceActivity(std::span<const float>) const override { return flags_; }

private:
  std::vector<bool> flags_;
};

TEST(VoiceActivityDetectorTest, EnergyFramesFollowTheThresholdStrictly) {
  const EnergyVAD vad(16000, 1600, 0, 0.02f);
  EXPECT_TRUE(vad.voiceActivity({}).empty());
  EXPECT_TRUE(vad.calculateActiveChunks({}).empty());
  // With no flags there is no run of silence, which gives an empty optional rather than an empty
  // range.
  EXPECT_FALSE(vad.findLongestSilence({}));

  // Ten full frames use up 16,000 samples; the one left over, the only loud one, opens an
  // eleventh.
  std::vector<float> oneOver(16001, 0.0f);
  oneOver.back() = 1.0f;
  const std::vector<bool> flags = vad.voiceActivity(oneOver);
  ASSERT_EQ(flags.size(), 11u);
  EXPECT_TRUE(flags.back());  // a frame of one sample
  EXPECT_EQ(std::count(flags.begin(), flags.end(), true), 1);

  EXPECT_THAT(vad.voiceActivity(std::vector<float>(1600, 0.02f)), ElementsAre(false));  // equal is silence
  EXPECT_THAT(vad.voiceActivity(std::vector<float>(1600, 0.0201f)), ElementsAre(true));
  // An RMS that is not a number compares false with the threshold, so the frame counts as silence.
  EXPECT_THAT(vad.voiceActivity(std::vector<float>(1600, std::nanf(""))), ElementsAre(false));

  // Frame 0 is measured over 0-1999, but reported as 0-1599.
  const EnergyVAD overlapping(16000, 1600, 400, 0.02f);
  // The burst lies in frame 1 and also in the 400 samples that frame 0 borrows from it, so both
  // are flagged.
  std::vector<float> signal(4800, 0.0f);
  std::fill(signal.begin() + 1700, signal.begin() + 1800, 1.0f);
  EXPECT_THAT(overlapping.voiceActivity(signal), ElementsAre(true, true, false));
  // The first burst is cleared before the second is written, so that only frame 0 hears anything
  // and the range can be compared alone.
  std::fill(signal.begin() + 1700, signal.begin() + 1800, 0.0f);
  std::fill(signal.begin() + 100, signal.begin() + 200, 1.0f);
  EXPECT_THAT(overlapping.calculateActiveChunks(signal), ElementsAre(SampleRange{0, 1600}));
}

TEST(VoiceActivityDetectorTest, ActiveChunksJoinRunsOfTheSubclassesFlags) {
  // The audio is all zeros, so any range found must stem from the scripted flags and not from
  // energy.
  const std::vector<float> tenFrames(16000, 0.0f);
  const ScriptedVoiceDetector scripted({false, false, true, true, false, true, false, false, false, false});
  EXPECT_THAT(scripted.calculateActiveChunks(tenFrames), ElementsAre(SampleRange{3200, 6400}, SampleRange{8000, 9600}));
  const ScriptedVoiceDetector cutShort({false, true, true, true, true, true, true, true, true, true});
  EXPECT_THAT(cutShort.calculateActiveChunks(std::vector<float>(15000, 0.0f)), ElementsAre(SampleRange{1600, 15000}));
  EXPECT_THAT(korvello::testing::blockingWait([&]() { return scripted.voiceActivityAsync(tenFrames); }),
              ElementsAre(false, false, true, true, false, true, false, false, false, false));
}

TEST(VoiceActivityDetectorTest, TheLongestSilenceIsTheFirstOfTheLongestRuns) {
  const auto detector = defaultVoiceActivityDetector();
  // A cast to a reference throws when the type does not match, so the test also fails if the
  // default is another kind of detector.
  const auto& vad = dynamic_cast<const EnergyVAD&>(*detector);
  // The runs [1, 3) and [4, 6) are equally long, and the earlier one wins.
  EXPECT_EQ(vad.findLongestSilence({true, false, false, true, false, false, true}), (SampleRange{1, 3}));
  EXPECT_EQ(vad.findLongestSilence({true, false, true, false, false, false}), (SampleRange{3, 6}));
  EXPECT_FALSE(vad.findLongestSilence({true, true}));
  EXPECT_EQ(vad.findLongestSilence({false, false, false}), (SampleRange{0, 3}));

  // Frame 5 starts at sample 8,000, and 8,000 ÷ 16,000 is exactly 0.5 in binary, so an exact
  // comparison holds.
  EXPECT_EQ(vad.voiceActivityIndexToSeconds(5), 0.5f);
  EXPECT_EQ(vad.voiceActivityIndexToAudioSampleIndex(5), 8000);
  // The index itself fits; it is the multiplication by 1,600 that goes about sixteen times past
  // the largest value.
  EXPECT_THROW(vad.voiceActivityIndexToAudioSampleIndex(std::numeric_limits<std::int64_t>::max() / 100), WhisperError);
  EXPECT_EQ(vad.energyThreshold, 0.02f);
  EXPECT_EQ(vad.frameOverlapSamples, 0);
}

TEST(VoiceActivityDetectorTest, TheSecondsConstructorTruncatesAndBadGeometryIsRefused) {
  const EnergyVAD vad = EnergyVAD::withSeconds(16000, 0.1f, 0.0f, 0.02f);
  EXPECT_EQ(vad.frameLengthSamples, 1600);
  EXPECT_EQ(vad.frameOverlapSamples, 0);
  // 0.03f lies slightly below 0.03, and its exact product with 16,000 is about 479.99999. Single
  // precision rounds that to 480 before the truncation; computed in double, it would become 479.
  EXPECT_EQ(EnergyVAD::withSeconds(16000, 0.03f, 0.01f, 0.02f).frameLengthSamples, 480);
  EXPECT_THROW(EnergyVAD::withSeconds(16000, std::nanf(""), 0, 0.02f), WhisperError);
  // 1e30 × 16,000 is still finite in single precision, so this case reaches the size limit, while
  // the one above fails as not finite.
  EXPECT_THROW(EnergyVAD::withSeconds(16000, 1e30f, 0, 0.02f), WhisperError);
  EXPECT_THROW(EnergyVAD(16000, 0, 0, 0.02f), WhisperError);
  EXPECT_THROW(EnergyVAD(16000, -1600, 0, 0.02f), WhisperError);
}

// ---- Chunker ----

std::vector<SampleRange> chunkerTestRanges(const std::vector<AudioChunk>& chunks) {
  // Ranges built from each chunk's offset and length make a gap or an overlap between neighbours
  // visible in a single comparison.
  std::vector<SampleRange> ranges;
  for (const AudioChunk& chunk : chunks) {
    ranges.push_back(
        {chunk.seekOffsetIndex, chunk.seekOffsetIndex + static_cast<std::int64_t>(chunk.audioSamples.size())});
  }
  return ranges;
}

TEST(VADAudioChunkerTest, CutsFallInTheMiddleOfTheLongestSilenceAndTheTailIsKept) {
  // Without a detector of its own the chunker uses the default one, whose frames of 1,600 samples
  // the cases below count in.
  const VADAudioChunker chunker(16000, nullptr);
  struct Case {
    const char* name;
    std::vector<float> audio;
    std::vector<float> clipTimestamps;
    std::vector<SampleRange> chunks;
  };
  // A cut has to leave more than the 16,000 samples of padding, so at least 16,001. Hence 480,001
  // - 16,001 = 464,000 and 496,000 - 16,001 = 479,999. For the silent audio the cut is 240,000 +
  // 75 × 1,600 = 360,000, repeated until the 360,000 samples that remain fit into one window.
  const Case cases[] = {
      {"exactly one window", voiceTestSignal(480000), {}, {{0, 480000}}},
      // One sample more starts the cutting; the tail moves the cut to keep more than the padding.
      {"one sample more", voiceTestSignal(480001), {}, {{0, 464000}, {464000, 480001}}},
      {"90 s of speech", voiceTestSignal(1440000), {}, {{0, 480000}, {480000, 960000}, {960000, 1440000}}},
      // The second half of [0, 480000) is all silence: 150 frames, the middle one 75.
      {"90 s of silence",
       std::vector<float>(1440000, 0.0f),
       {},
       {{0, 360000}, {360000, 720000}, {720000, 1080000}, {1080000, 1440000}}},
      // The cut at 480,000 would leave only the padding: it moves one sample before it.
      {"31 s of speech", voiceTestSignal(496000), {}, {{0, 479999}, {479999, 496000}}},
      // Silence [320000, 352000) lies in frames 50 to 70 after 240,000: the middle frame 60.
      {"one silence", voiceTestSignal(640000, {{320000, 352000}}), {}, {{0, 336000}, {336000, 640000}}},
      {"a clip from 10 s", voiceTestSignal(960000), {10}, {{160000, 640000}, {640000, 960000}}},
      {"empty", {}, {}, {{0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodingOptions options;
    options.clipTimestamps = c.clipTimestamps;
    const std::vector<AudioChunk> chunks = chunker.cut(c.audio, 480000, options);
    EXPECT_EQ(chunkerTestRanges(chunks), c.chunks);
    // The ranges alone say nothing of the content, so each chunk is also compared with the audio
    // at its own offset.
    for (const AudioChunk& chunk : chunks) {
      EXPECT_TRUE(
          std::equal(chunk.audioSamples.begin(), chunk.audioSamples.end(), c.audio.begin() + chunk.seekOffsetIndex));
    }
  }
  // Capturing starts only after the table of cases, so that the cuts made there add no lines to
  // the exact list below.
  testing::CapturedLog log;
  // The signal is held in the lambda's capture and so lives until `blockingWait` has returned, for
  // as long as the task can read it.
  const auto chunks = korvello::testing::blockingWait(
      [&chunker, audio = voiceTestSignal(1440000)]() { return chunker.chunkAll(audio, 480000, std::nullopt); });
  EXPECT_EQ(chunks.size(), 3u);
  EXPECT_THAT(log.messages, ElementsAre("Found chunk from 0.00 to 30.00", "Found chunk from 30.00 to 60.00",
                                        "Found chunk from 60.00 to 90.00"));
}

TEST(VADAudioChunkerTest, StartsOutsideTheAudioAndNegativeLengthsAreRefused) {
  const VADAudioChunker chunker(16000, defaultVoiceActivityDetector());
  DecodingOptions pastTheEnd;
  // 100 s is sample 1,600,000, while the audio ends at 960,000; the call throws instead of
  // shortening the clip to fit.
  pastTheEnd.clipTimestamps = {0, 100};
  try {
    chunker.cut(voiceTestSignal(960000), 480000, pastTheEnd);
    ADD_FAILURE() << "a chunk started after the audio";
  } catch (const WhisperError& error) {
    EXPECT_EQ(error, WhisperError::audioProcessingFailed("startIndex is outside the buffer size"));
  }
  EXPECT_THROW(chunker.cut(voiceTestSignal(10), -1, std::nullopt), WhisperError);
  // A length of zero, unlike a negative one, is no error and gives no chunks.
  EXPECT_TRUE(chunker.cut(voiceTestSignal(10), 0, std::nullopt).empty());
}

std::shared_ptr<TranscriptionResult> rebasingTestResult(std::vector<TranscriptionSegment> segments) {
  return std::make_shared<TranscriptionResult>("text", std::move(segments), "en", TranscriptionTimings());
}

TEST(VADAudioChunkerTest, RebasingMovesTimesAndSeeksByTheChunksOffset) {
  TranscriptionSegment segment;
  segment.seek = 100;
  segment.start = 1.5f;
  segment.end = 4.0f;
  segment.text = "hello";
  segment.words = std::vector<WordTiming>{{"hello", {1}, 1.5f, 2.0f, 0.9f}};
  TranscriptionSegment noWords;
  noWords.seek = 7;
  noWords.start = 0.5f;
  noWords.end = 1.0f;
  const auto first = rebasingTestResult({segment});
  const auto late = rebasingTestResult({segment, noWords});
  const auto odd = rebasingTestResult({noWords});
  const auto empty = rebasingTestResult({});
  // Outcomes and chunks are paired by index, so both results of the second outcome move by 480,000
  // samples. The failed outcome stands last and takes the index 3 that its log line names.
  const std::vector<AudioChunk> chunks = {{0, {}}, {480000, {}}, {511, {}}, {960000, {}}};
  const std::vector<ChunkTranscription> outcomes = {
      std::vector{first},
      std::vector{late, empty},
      std::vector{odd},
      std::unexpected(std::make_exception_ptr(WhisperError::transcriptionFailed("Mel output is nil"))),
  };
  testing::CapturedLog log;
  const auto rebased = updateSeekOffsetsForResults(outcomes, chunks);
  // Shared pointers compare by address: the returned list holds the very objects passed in,
  // flattened in order and without the failed one. They were changed in place, which is why the
  // checks below can read them through `late`, `odd` and the others.
  EXPECT_EQ(rebased, (std::vector{first, late, empty, odd}));
  EXPECT_THAT(log.messages, ElementsAre("Error transcribing chunk 3: Mel output is nil"));

  EXPECT_EQ(late->seekTime(), 30.0f);
  const std::vector<TranscriptionSegment> moved = late->segments();
  // The seek moves in samples, 480,000 + 100, whereas the times move by the same offset in
  // seconds, 480,000 ÷ 16,000 = 30.
  EXPECT_EQ(moved[0].seek, 480100);
  EXPECT_EQ(moved[0].start, 31.5f);
  EXPECT_EQ(moved[0].end, 34.0f);
  EXPECT_EQ(moved[0].text, "hello");
  EXPECT_EQ((*moved[0].words)[0].start, 31.5f);
  EXPECT_EQ((*moved[0].words)[0].end, 32.0f);
  EXPECT_EQ((*moved[0].words)[0].probability, 0.9f);
  // A segment without word timings keeps none; it does not gain an empty list.
  EXPECT_FALSE(moved[1].words);
  EXPECT_EQ(empty->seekTime(), 30.0f);  // a result without segments still gets its seek time
  EXPECT_EQ(first->seekTime(), 0.0f);
  EXPECT_EQ(first->segments()[0].seek, 100);
  // The offset comes back from the seconds: one sample short for 511.
  EXPECT_EQ(odd->segments()[0].seek, 7 + 510);
  // 511 ÷ 16,000 has no exact binary form, so multiplied back it lands just under 511 and
  // truncates to 510. The seek time keeps the quotient itself and loses nothing.
  EXPECT_EQ(odd->seekTime(), 511.0f / 16000.0f);

  // The whole call gives nothing, even for the first outcome, which does have a chunk to go with
  // it.
  EXPECT_TRUE(updateSeekOffsetsForResults(outcomes, {{0, {}}}).empty());  // more outcomes than chunks
}

}  // namespace
}  // namespace lomarind
