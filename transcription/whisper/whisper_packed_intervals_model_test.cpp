// The published base model on natural speech, two piper voices each speaking
// thirty short scripts with pauses between them: the application's three
// recognition paths hear the same clips. The scripts laid end to end as one
// audio go through plain whisper recognition, window after window, which
// must hear them within ten per cent of their words (a fault in the decoding
// rules: timestamps, suppression, seeking across windows, that loses or
// repeats words shows there). Fragments of five scripts, whose intervals are
// where each script was spoken, go through the progressive recognition
// path: one window each, every segment starting and ending in speech, the
// text within a point or two of what the plain path heard. The fragments as
// one recording with the same intervals go through whole-file recognition:
// within the same bound, each segment starting and ending in speech. A
// packing that loses words at the seams (some twenty of them) or hands a
// segment to the wrong interval shows here. Speaking the clips once and
// holding every path to the plain one keeps the suite to one synthesis and
// about sixteen windows a voice.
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
#include "transcription/whisper/testing/heard_segments.h"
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

TEST_P(WhisperPackedIntervals, HearThirtyScriptsPlainlyAndReadThemAsTheirIntervalsWhenPacked) {
  ASSERT_TRUE(std::filesystem::exists(kPackedBaseModel)) << kPackedBaseModel << " is missing: bash setup/setup.sh test";
  ASSERT_TRUE(std::filesystem::exists(kPackedPiperPython)) << kPackedPiperPython << " is missing: bash setup/setup.sh test";
  auto api = std::make_shared<NativeWhisperBatchInferenceAPI>(countingLibrary());
  auto transcriber = std::make_shared<BatchWhisperTranscriber>(
      std::make_shared<BaseModelResolver>(), std::make_shared<testing::FakeMonoAudioReader>(), api);
  WhisperBatchContextHandle plainContext = api->makeContext(FileURL::file(kPackedBaseModel));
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
    std::string packed;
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
      // A segment may run on over several intervals, but starts and ends in
      // one: placed as (v + g) + offset, a rounding error off v + h at most.
      auto inFragmentSpeech = [&](double t) {
        constexpr double kRounding = 1e-9;
        return std::any_of(intervals.begin(), intervals.end(), [&](const SpeechInterval& i) {
          return v + i.startTime - kRounding <= t && t <= v + i.endTime + kRounding;
        });
      };
      for (const BatchTranscriptSegment& s : segments) {
        EXPECT_TRUE(inFragmentSpeech(s.startTime) && s.startTime <= s.endTime && inFragmentSpeech(s.endTime))
            << s.text << " at " << s.startTime - v << "-" << s.endTime - v;
        packed += s.text + " ";
      }
      for (const SpeechInterval& i : intervals) recordingIntervals.push_back({v + i.startTime, v + i.endTime});
      recording.insert(recording.end(), samples.begin(), samples.end());
      startFrame = endFrame;
    }
    // Plain recognition of the whole audio, as the batch transcriber asks
    // for it: no context, segment timestamps, no token timing.
    const double seconds = static_cast<double>(recording.size()) / 16000.0;
    const std::string plain =
        testing::heardInOrder(api->transcribe(plainContext, recording, RecordLanguage::locale(AppLanguage::en),
                                              std::nullopt, /*noContext=*/true, /*tokenTimestamps=*/false,
                                              /*timestamps=*/true, /*carryInitialPrompt=*/false, nullptr),
                              seconds);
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
    const testing::ScriptScores plainScores = testing::scoreScripts(scripts, plain);
    const testing::ScriptScores packedScores = testing::scoreScripts(scripts, packed);
    const testing::ScriptScores wholeScores = testing::scoreScripts(scripts, whole);
    std::printf("%s: errors plain %zu, packed %zu, whole file packed %zu (%d windows), of %zu words\n"
                "  plain:  %s\n  packed: %s\n  whole:  %s\n",
                voice, plainScores.errors, packedScores.errors, wholeScores.errors, packedCalls - callsBefore,
                plainScores.words, plain.c_str(), packed.c_str(), whole.c_str());
    // What a user may expect of this model on clear speech.
    constexpr std::size_t kPlainBound = 10;  // per cent of the words
    EXPECT_LE(plainScores.errors * 100, plainScores.words * kPlainBound) << "plain: " << plain;
    // Packing may cost a word or two where a window's context changes, no
    // more: a lost seam costs a word at each of the two dozen.
    constexpr std::size_t kPackedMargin = 250;  // hundredths of a per cent of the words
    EXPECT_LE(packedScores.errors * 10000, plainScores.errors * 10000 + plainScores.words * kPackedMargin)
        << "packed: " << packed << "\nplain: " << plain;
    EXPECT_LE(wholeScores.errors * 10000, plainScores.errors * 10000 + plainScores.words * kPackedMargin)
        << "whole file: " << whole << "\nplain: " << plain;
  }
  api->releaseContext(plainContext);
  testing::blockingWait([&]() -> Task<void> { co_await transcriber->resetProgressiveState(); });
}

// Measured (Debian 12, piper-tts 1.8.0), errors of 224 words, plain /
// packed / whole file packed: ljspeech 8 / 3 / 6, john 8 / 9 / 10; the whole
// file in 4 windows, each leaving its last second silent. The third meeting voice, cori, cost as much as these
// two together and found nothing they miss: packing faults do not depend on
// the voice, and real_meeting_window hears cori on the same model.
INSTANTIATE_TEST_SUITE_P(Voices, WhisperPackedIntervals,
                         ::testing::Values("en/en_US/ljspeech/medium/en_US-ljspeech-medium.onnx",
                                           "en/en_US/john/medium/en_US-john-medium.onnx"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           const std::string path = info.param;
                           const std::string name = path.substr(path.rfind('/') + 1);
                           return std::string(name.substr(6, name.find('-', 6) - 6));
                         });

}  // namespace
}  // namespace korvello
