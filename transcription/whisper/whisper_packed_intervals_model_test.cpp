// Speech intervals of one fragment packed into one window, on the published
// base model and the natural piper voices: fragments of a few short scripts
// with pauses between them, whose intervals are where each script was
// spoken, go through the progressive recognition path; the text must match
// what each interval heard in a 30 s window of its own gives, within a point
// of word error rate for each voice, and every segment must lie in
// the interval it was heard in. The fragments laid end to end, as one
// recording with the same intervals, go through whole-file recognition:
// within the same point, each segment starting and ending in speech. A packing that loses words at the seams or hands
// a segment to the wrong interval shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "domain/languages/record_language.h"
#include "transcription/whisper/batch_whisper_transcriber.h"
#include "transcription/whisper/testing/fake_mono_audio_reader.h"
#include "transcription/whisper/testing/spoken_text_scoring.h"
#include "transcription/whisper/testing/test_speech.h"
#include "transcription/whisper/whisper_batch_inference_api.h"
#include "transcription/whisper/whisper_library.h"
#include "transcription/whisper/whisper_model_resolver.h"

namespace korvello {
namespace {

using testing::TestVoice;

constexpr const char* kPackedBaseModel = KORVELLO_WHISPER_BASE_MODEL;
constexpr const char* kPackedVoiceDir = KORVELLO_PIPER_VOICES;
constexpr const char* kPackedPiperPython = KORVELLO_PIPER_PYTHON;
constexpr const char* kPackedPiperSpeaker = KORVELLO_PIPER_SPEAKER;

class BaseModelResolver final : public WhisperModelResolving {
public:
  Task<FileURL> resolve(WhisperModel) override { co_return FileURL::file(kPackedBaseModel); }
};

std::mutex packedCallsMutex;
int packedCalls = 0;

int countingFull(whisper_context* ctx, whisper_full_params params, const float* samples, int n) {
  {
    std::lock_guard lock(packedCallsMutex);
    ++packedCalls;
  }
  return whisper_full(ctx, params, samples, n);
}

const WhisperLibrary& countingLibrary() {
  static const WhisperLibrary library = [] {
    WhisperLibrary l;
    l.full = &countingFull;
    return l;
  }();
  return library;
}

// One test per voice keeps each within the suite's time limit on two cores.
class WhisperPackedIntervals : public ::testing::TestWithParam<const char*> {};

TEST_P(WhisperPackedIntervals, FragmentsReadAsTheirIntervalsDoAloneAndKeepTheirTimes) {
  ASSERT_TRUE(std::filesystem::exists(kPackedBaseModel)) << kPackedBaseModel << " is missing: bash setup/setup.sh test";
  ASSERT_TRUE(std::filesystem::exists(kPackedPiperPython)) << kPackedPiperPython << " is missing: bash setup/setup.sh test";
  auto api = std::make_shared<NativeWhisperBatchInferenceAPI>(countingLibrary());
  auto transcriber = std::make_shared<BatchWhisperTranscriber>(
      std::make_shared<BaseModelResolver>(), std::make_shared<testing::FakeMonoAudioReader>(), api);
  WhisperBatchContextHandle alone = api->makeContext(FileURL::file(kPackedBaseModel));
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("whisper-packed");
  // Thirty scripts, in fragments of five (about 20 s with the pauses).
  const std::vector<std::string>& scripts = testing::englishTestScripts();
  constexpr std::size_t kPerFragment = 5;
  const std::size_t pause = 9600;  // 0.6 s between scripts, as speakers leave them
  std::int64_t startFrame = 0;
  const char* voice = GetParam();
  {
    std::string error;
    const std::vector<std::vector<float>> clips =
        testing::speakScriptsApart({TestVoice::Kind::piper, std::string(kPackedVoiceDir) + "/" + voice}, scripts,
                                   scratch.path(), kPackedPiperPython, kPackedPiperSpeaker, error);
    ASSERT_EQ(clips.size(), scripts.size()) << error;
    std::string packed, heardAlone;
    // The same meeting as one recording, for whole-file recognition.
    std::vector<float> recording;
    std::vector<SpeechInterval> recordingIntervals;
    for (std::size_t first = 0; first < clips.size(); first += kPerFragment) {
      std::vector<float> samples(pause, 0.0f);
      std::vector<SpeechInterval> intervals;
      for (std::size_t i = first; i < std::min(clips.size(), first + kPerFragment); ++i) {
        const double start = static_cast<double>(samples.size()) / 16000.0;
        samples.insert(samples.end(), clips[i].begin(), clips[i].end());
        intervals.push_back({start, static_cast<double>(samples.size()) / 16000.0});
        samples.insert(samples.end(), pause, 0.0f);
        for (const BatchTranscriptSegment& s :
             api->transcribe(alone, clips[i], RecordLanguage::locale(AppLanguage::en), std::nullopt, true, false, true,
                             false, nullptr)) {
          heardAlone += s.text + " ";
        }
      }
      const std::int64_t endFrame = startFrame + static_cast<std::int64_t>(samples.size());
      const int callsBefore = packedCalls;
      const std::vector<BatchTranscriptSegment> segments = testing::blockingWait(
          [&]() -> Task<std::vector<BatchTranscriptSegment>> {
            co_return co_await transcriber->transcribeFragment(samples, 0, startFrame, endFrame, intervals,
                                                              RecordLanguage::locale(AppLanguage::en),
                                                              WhisperModel::largeV3TurboQ5_0);
          },
          std::chrono::minutes(5));
      // One window for the whole fragment.
      EXPECT_EQ(packedCalls - callsBefore, 1);
      const double v = static_cast<double>(startFrame) / 16000.0;
      for (const BatchTranscriptSegment& s : segments) {
        // Placed as (v + g) + offset: a rounding error off v + h at most.
        constexpr double kRounding = 1e-9;
        EXPECT_TRUE(std::any_of(intervals.begin(), intervals.end(), [&](const SpeechInterval& i) {
          return v + i.startTime - kRounding <= s.startTime && s.startTime <= s.endTime &&
                 s.endTime <= v + i.endTime + kRounding;
        })) << s.text << " at " << s.startTime - v << "-" << s.endTime - v;
        packed += s.text + " ";
      }
      for (const SpeechInterval& i : intervals) recordingIntervals.push_back({v + i.startTime, v + i.endTime});
      recording.insert(recording.end(), samples.begin(), samples.end());
      startFrame = endFrame;
    }
    // Whole-file recognition packs the same intervals, as many as fit in
    // 30 s: a full window holds at least 30 s less the longest interval.
    double packedSeconds = 0, longest = 0;
    for (const SpeechInterval& i : recordingIntervals) {
      packedSeconds += i.endTime - i.startTime + 0.5;
      longest = std::max(longest, i.endTime - i.startTime);
    }
    auto wholeTranscriber = std::make_shared<BatchWhisperTranscriber>(
        std::make_shared<BaseModelResolver>(), std::make_shared<testing::FakeMonoAudioReader>(recording), api);
    const int callsBefore = packedCalls;
    const std::vector<BatchTranscriptSegment> wholeSegments = testing::blockingWait(
        [&]() -> Task<std::vector<BatchTranscriptSegment>> {
          co_return co_await wholeTranscriber->transcribe(FileURL::file("/recording.wav"), recordingIntervals,
                                                          RecordLanguage::locale(AppLanguage::en),
                                                          WhisperModel::largeV3TurboQ5_0, nullptr);
        },
        std::chrono::minutes(5));
    EXPECT_LE(packedCalls - callsBefore, static_cast<int>(std::ceil(packedSeconds / (30 - longest))));
    std::string whole;
    // A segment may run on over several intervals, but starts and ends in one.
    auto inSpeech = [&](double t) {
      return std::any_of(recordingIntervals.begin(), recordingIntervals.end(),
                         [t](const SpeechInterval& i) { return i.startTime <= t && t <= i.endTime; });
    };
    for (const BatchTranscriptSegment& s : wholeSegments) {
      EXPECT_TRUE(inSpeech(s.startTime) && s.startTime <= s.endTime && inSpeech(s.endTime))
          << s.text << " at " << s.startTime << "-" << s.endTime;
      whole += s.text + " ";
    }
    const testing::ScriptScores packedScores = testing::scoreScripts(scripts, packed);
    const testing::ScriptScores aloneScores = testing::scoreScripts(scripts, heardAlone);
    std::printf("%s: errors packed %zu, each interval alone %zu, of %zu words\n  packed: %s\n  alone:  %s\n", voice,
                packedScores.errors, aloneScores.errors, packedScores.words, packed.c_str(), heardAlone.c_str());
    EXPECT_LE(packedScores.errors * 100, aloneScores.errors * 100 + aloneScores.words)
        << "packed: " << packed << "\nalone: " << heardAlone;
    const testing::ScriptScores wholeScores = testing::scoreScripts(scripts, whole);
    std::printf("  whole file packed: %zu errors in %d windows\n", wholeScores.errors, packedCalls - callsBefore);
    EXPECT_LE(wholeScores.errors * 100, aloneScores.errors * 100 + aloneScores.words)
        << "whole file: " << whole << "\nalone: " << heardAlone;
  }
  api->releaseContext(alone);
  testing::blockingWait([&]() -> Task<void> { co_await transcriber->resetProgressiveState(); });
}

// Measured (Debian 12, piper-tts 1.8.0): errors packed / alone of 224 words:
// ljspeech 4 / 10, john 9 / 13, cori 10 / 14. On 13 cores, packed / alone /
// whole file: ljspeech 4 / 10 / 4, john 9 / 10 / 8, cori 8 / 8 / 10.
INSTANTIATE_TEST_SUITE_P(Voices, WhisperPackedIntervals,
                         ::testing::Values("en/en_US/ljspeech/medium/en_US-ljspeech-medium.onnx",
                                           "en/en_US/john/medium/en_US-john-medium.onnx",
                                           "en/en_GB/cori/high/en_GB-cori-high.onnx"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           const std::string path = info.param;
                           const std::string name = path.substr(path.rfind('/') + 1);
                           return std::string(name.substr(6, name.find('-', 6) - 6));
                         });

}  // namespace
}  // namespace korvello
