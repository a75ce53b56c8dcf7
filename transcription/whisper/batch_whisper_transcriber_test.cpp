#include "transcription/whisper/batch_whisper_transcriber.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/concurrency/testing/event.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "transcription/whisper/testing/fake_mono_audio_reader.h"
#include "transcription/whisper/testing/fake_whisper_batch_inference_api.h"
#include "transcription/whisper/whisper_cancellation_token.h"
#include "transcription/whisper/whisper_model_resolver.h"

namespace korvello {
namespace {

using testing::blockingWait;
using testing::Event;
using testing::FakeMonoAudioReader;
using testing::FakeWhisperBatchInferenceAPI;
using Segments = std::vector<BatchTranscriptSegment>;

class FakeResolver final : public WhisperModelResolving {
public:
  Task<FileURL> resolve(WhisperModel model) override {
    ++calls;
    co_return FileURL::file("/models/" + std::string(rawValue(model)) + ".bin");
  }
  std::atomic<int> calls{0};
};

TEST(SentenceSizedSegments, LongSegmentsAreCutAtSentenceEndsThenAtTheWidestPause) {
  using Words = std::vector<BatchTranscriptWord>;
  const auto segment = [](Words words) {
    std::string text;
    for (const auto& w : words) text += w.text;
    return BatchTranscriptSegment{words.front().startTime, words.back().endTime, text, words};
  };
  const Words twoSentences = {{" We", 0, 2}, {" start.", 2, 4}, {" Do", 4.5, 6}, {" we?\"", 6, 9}};
  const std::string twoSentencesText = " We start. Do we?\"";
  const Words noEnd = {{" one", 0, 3}, {" two", 3, 6}, {" three", 7.5, 10}, {" four", 10, 13}};
  const Words oneLongWord = {{" mmmm", 0, 10}};
  struct Case {
    const char* name;
    BatchTranscriptSegment input;
    std::vector<std::pair<double, double>> pieces;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {"short enough: as it is", segment({{" A.", 0, 1}, {" B.", 1, 2}}), {{0, 2}}, {" A. B."}},
      {"no words: as it is", {0, 20, " long text. More."}, {{0, 20}}, {" long text. More."}},
      {"kept to a short interval, its words heard longer", {0, 2, twoSentencesText, twoSentences}, {{0, 4}, {4.5, 9}},
       {"We start.", "Do we?\""}},
      {"sentences, a closing quote after the mark", segment(twoSentences), {{0, 4}, {4.5, 9}}, {"We start.", "Do we?\""}},
      {"no sentence end: at the widest pause", segment(noEnd), {{0, 6}, {7.5, 13}}, {"one two", "three four"}},
      {"one word stays whole", segment(oneLongWord), {{0, 10}}, {"mmmm"}},
  };
  for (const Case& c : cases) {
    const Segments out = sentenceSizedSegments(c.input, 8);
    ASSERT_EQ(out.size(), c.pieces.size()) << c.name;
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].startTime, c.pieces[i].first) << c.name << " " << i;
      EXPECT_EQ(out[i].endTime, c.pieces[i].second) << c.name << " " << i;
      EXPECT_EQ(out[i].text, c.texts[i]) << c.name << " " << i;
    }
  }
  // Every word lands in exactly one piece, in order.
  const Segments cut = sentenceSizedSegments(segment(twoSentences), 8);
  EXPECT_EQ(cut[0].words, Words(twoSentences.begin(), twoSentences.begin() + 2));
  EXPECT_EQ(cut[1].words, Words(twoSentences.begin() + 2, twoSentences.end()));
}

class TranscriberTest : public ::testing::Test {
protected:
  std::shared_ptr<BatchWhisperTranscriber> make(std::vector<float> recording = std::vector<float>(16000 * 60, 0.1f)) {
    reader = std::make_shared<FakeMonoAudioReader>(std::move(recording));
    return std::make_shared<BatchWhisperTranscriber>(resolver, reader, api);
  }
  Segments whole(BatchWhisperTranscriber& t, std::vector<SpeechInterval> intervals,
                 std::vector<double>* progress = nullptr) {
    auto progressSink = std::make_shared<std::vector<double>>();
    std::function<void(double)> report = [progressSink](double p) { progressSink->push_back(p); };
    Segments result = blockingWait([&]() -> Task<Segments> {
      Segments segments = co_await t.transcribe(FileURL::file("/rec/a.wav"), intervals, RecordLanguage::detect(),
                                                WhisperModel::largeV3TurboQ5_0, report);
      co_return segments;
    });
    if (progress) *progress = *progressSink;
    return result;
  }
  Segments fragment(BatchWhisperTranscriber& t, std::size_t sampleCount, std::int64_t startFrame,
                    std::vector<SpeechInterval> intervals, WhisperModel model = WhisperModel::largeV3TurboQ5_0) {
    return blockingWait([&]() -> Task<Segments> {
      co_return co_await t.transcribeFragment(std::vector<float>(sampleCount, 0.2f), 0, startFrame,
                                              startFrame + static_cast<std::int64_t>(sampleCount), intervals,
                                              RecordLanguage::locale(AppLanguage::en), model);
    });
  }
  std::shared_ptr<FakeResolver> resolver = std::make_shared<FakeResolver>();
  std::shared_ptr<FakeMonoAudioReader> reader;
  std::shared_ptr<FakeWhisperBatchInferenceAPI> api = std::make_shared<FakeWhisperBatchInferenceAPI>();
};

TEST_F(TranscriberTest, WholeRecordingWithoutSpeechReportsDoneWithoutLoadingAModel) {
  auto t = make();
  std::vector<double> progress;
  EXPECT_TRUE(whole(*t, {{5, 5}, {-1, 3}}, &progress).empty());
  EXPECT_EQ(progress, std::vector<double>{1.0});
  EXPECT_EQ(resolver->calls.load(), 0);
  EXPECT_EQ(api->madeCount(), 0);
}

TEST_F(TranscriberTest, WholeRecordingWindowsAreNotPromptedAndSegmentsArePlaced) {
  struct Case {
    const char* name;
    std::vector<SpeechInterval> intervals;
    std::size_t firstWindow;  // samples: 0.5 s of silence before the speech where it fits
  };
  // Each pair is too long for one window with the silence between them;
  // even adjacent windows get no prompt.
  const Case cases[] = {
      {"adjacent windows", {{0, 42}}, 480000},  // cut into (0, 30), no room before it, and (30, 42)
      {"gap of 1.5 s", {{0, 20}, {21.5, 35}}, 328000},
      {"gap of 1.0 s", {{0, 20}, {21, 35}}, 328000},
  };
  for (const Case& c : cases) {
    api = std::make_shared<FakeWhisperBatchInferenceAPI>();
    auto t = make();
    std::vector<double> progress;
    Segments segments = whole(*t, c.intervals, &progress);
    auto calls = api->calls();
    ASSERT_EQ(calls.size(), 2u) << c.name;
    EXPECT_EQ(calls[0].samples.size(), c.firstWindow) << c.name;
    EXPECT_EQ(calls[0].samples.front(), c.firstWindow == 480000 ? 0.1f : 0.0f) << c.name;
    EXPECT_EQ(calls[0].prompt, std::nullopt) << c.name;
    EXPECT_EQ(calls[1].prompt, std::nullopt) << c.name;
    EXPECT_EQ(calls[0].language, "detect");
    EXPECT_TRUE(calls[0].noContext && calls[0].timestamps && calls[0].hasToken);
    EXPECT_TRUE(calls[0].tokenTimestamps);
    EXPECT_FALSE(calls[0].carryInitialPrompt);
    EXPECT_EQ(progress, (std::vector<double>{0.0, 0.5, 1.0})) << c.name;
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[1].startTime, c.intervals.size() == 1 ? 30.0 : c.intervals[1].startTime) << c.name;
    EXPECT_EQ(api->liveCount(), 0) << c.name;
  }
}

TEST_F(TranscriberTest, WholeRecordingPacksIntervalsIntoWindowsAndSplitsThemBackByTime) {
  // (0, 20) and (25, 26) share a window as [0, 20) and [20.5, 21.5); (26.5,
  // 40) does not fit beside them, nor (40.5, 70) beside it.
  api->responder = [](const FakeWhisperBatchInferenceAPI::Call&, std::size_t index) -> Segments {
    // Packed times: the window opens with 0.5 s of silence.
    if (index == 0) {
      return {{-0.5, 2.5, " b "},        // clamped to its interval's start
              {0.0, 99.5, "a"},          // and to the last interval's end
              {3.5, 1.5, "  "},          // blank: dropped
              {20.0, 21.75, "runs on"},  // into the next interval: ends there
              {20.7, 21.5, "gap"},       // starts in the silence: the next interval's, from its start
              {23.5, 24.5, "past"}};     // after the last interval: at its end
    }
    if (index == 1) return {{0.0, 1.0, "\n"}};
    return {{0.5, 1.5, "third"}};
  };
  auto t = make(std::vector<float>(16000 * 80, 0.1f));
  std::vector<double> progress;
  Segments placed = whole(*t, {{0, 20}, {25, 26}, {26.5, 40}, {40.5, 70}}, &progress);
  const Segments expected = {{0.0, 2.0, "b"},     {0.0, 26.0, "a"},   {19.5, 25.75, "runs on"},
                             {25.0, 25.5, "gap"}, {26.0, 26.0, "past"}, {40.5, 41.5, "third"}};
  EXPECT_EQ(placed, expected);
  auto calls = api->calls();
  ASSERT_EQ(calls.size(), 3u);
  const std::vector<float>& buffer = calls[0].samples;
  ASSERT_EQ(buffer.size(), 352000u);
  for (std::size_t i : {8000u, 327999u, 336000u, 351999u}) EXPECT_EQ(buffer[i], 0.1f) << i;
  for (std::size_t i : {0u, 7999u, 328000u, 335999u}) EXPECT_EQ(buffer[i], 0.0f) << i;
  EXPECT_EQ(calls[1].samples.size(), 224000u);
  ASSERT_EQ(calls[2].samples.size(), 480000u);
  EXPECT_EQ(calls[2].samples[7999], 0.0f);
  EXPECT_EQ(calls[2].samples[8000], 0.1f);
  for (const auto& call : calls) EXPECT_EQ(call.prompt, std::nullopt);
  // Each interval is read once, also the one that opens the next window.
  EXPECT_EQ(reader->reads().size(), 4u);
  EXPECT_EQ(progress, (std::vector<double>{0.0, 0.5, 0.75, 1.0}));

  // Two turns 1 s apart, the second with short pauses: the first window
  // closes between the turns, though the second's first sentences would fit.
  api = std::make_shared<FakeWhisperBatchInferenceAPI>();
  auto turns = make(std::vector<float>(16000 * 40, 0.1f));
  whole(*turns, {{0, 10}, {10.2, 20}, {21, 25}, {25.15, 27}, {27.15, 31}});
  ASSERT_EQ(api->calls().size(), 2u);
  EXPECT_EQ(api->calls()[0].samples.size(), 332800u);  // 0.5 + 10 + 0.5 + 9.8 s
  EXPECT_EQ(api->calls()[1].samples.size(), 179200u);  // 0.5 + 4 + 0.5 + 1.85 + 0.5 + 3.85 s
}

// Speech spans as the detector hands them on, padded (a pad can make two
// spans touch): the windows they are recognized in, as the end of each.
TEST(SpeechWindowEnd, AWindowLeavesItsLastSecondSilentAndClosesAtAPauseBetweenTurns) {
  struct Case {
    const char* name;
    std::vector<SpeechInterval> intervals;
    std::vector<std::size_t> ends;
  };
  const Case cases[] = {
      {"everything fits", {{0, 5}, {5.2, 10}}, {2}},
      // 0.5 + 14 + 0.5 + 14.4 s would end 0.6 s before the model's edge.
      {"the last second stays silent", {{0, 14}, {14.6, 29}}, {1, 2}},
      {"padded spans that touch", {{0, 9.9}, {9.9, 19.8}, {19.8, 27.8}}, {2, 3}},
      // Filled up, the first window would end inside the second turn's
      // sentence, at its 0.15 s pause.
      {"closes at the pause between turns", {{0, 10}, {10.2, 20}, {21, 25}, {25.15, 27}, {27.15, 31}}, {2, 5}},
      {"a pause that does not fit is where it closes", {{0, 20}, {20.5, 29}, {30, 35}}, {1, 3}},
      // Closing at the 1 s pause would leave 14 s of the window empty.
      {"no earlier than 10 s before its end", {{0, 5}, {6, 15}, {15.1, 24}, {24.1, 31}}, {3, 4}},
      {"a long span takes a whole window alone", {{0, 30}, {30.5, 40}}, {1, 2}},
  };
  for (const Case& c : cases) {
    std::vector<std::size_t> ends;
    for (std::size_t first = 0; first < c.intervals.size() && ends.size() <= c.intervals.size();) {
      first = speechWindowEnd(c.intervals, first);
      ends.push_back(first);
    }
    EXPECT_EQ(ends, c.ends) << c.name;
  }
  EXPECT_EQ(speechWindowEnd({{0, 1}}, 1), 1u);
}

TEST_F(TranscriberTest, WindowsPastTheRecordingsEndReadNothing) {
  // A 20 s recording with speech claimed at 25..28 s: the reader returns an
  // empty clip, which is not recognized.
  auto t = make(std::vector<float>(16000 * 20, 0.1f));
  std::vector<double> progress;
  Segments segments = whole(*t, {{0, 10}, {25, 28}}, &progress);
  auto calls = api->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(reader->reads().size(), 2u);
  EXPECT_EQ(segments.size(), 1u);
  EXPECT_EQ(progress, (std::vector<double>{0.0, 0.5, 1.0}));
  EXPECT_EQ(api->liveCount(), 0);
}

TEST_F(TranscriberTest, WholeRecordingFailuresReleaseItsContext) {
  auto t = make();
  reader->failReads();
  EXPECT_THROW(whole(*t, {{0, 10}}), std::runtime_error);
  EXPECT_EQ(api->madeCount(), 1);
  EXPECT_EQ(api->liveCount(), 0);

  api->failLoads = true;
  EXPECT_THROW(whole(*t, {{0, 10}}), NativeWhisperBatchInferenceError);
}

TEST_F(TranscriberTest, FragmentSizeLimitAndLeadingSilence) {
  auto t = make();
  // A window of 30 s of speech has no room for silence before it.
  Segments accepted = fragment(*t, 480000, 0, {{0, 30}});
  EXPECT_EQ(accepted.size(), 1u);
  EXPECT_EQ(api->calls().back().samples.size(), 480000u);
  EXPECT_EQ(api->liveCount(), 1);

  try {
    fragment(*t, 480001, 0, {{0, 30}});
    FAIL();
  } catch (const FullAudioProgressiveRecognitionError& error) {
    EXPECT_EQ(error.errorCase(), FullAudioProgressiveRecognitionError::Case::invalidTimeRange);
  }
  // Left idle: the context is gone and the next fragment loads again.
  EXPECT_EQ(api->liveCount(), 0);
  fragment(*t, 16000, 0, {{0.2, 0.25}});
  EXPECT_EQ(api->madeCount(), 2);
  auto last = api->calls().back();
  ASSERT_EQ(last.samples.size(), 8800u);
  EXPECT_EQ(last.samples[7999], 0.0f);
  EXPECT_EQ(last.samples[8000], 0.2f);
  EXPECT_EQ(last.samples[8799], 0.2f);
  EXPECT_EQ(last.prompt, std::nullopt);
}

TEST_F(TranscriberTest, FragmentIntervalsArePackedIntoOneWindowAndPlacedAsAWholeRecordingsAre) {
  // Fragment of 3 s at 10 s; intervals (0, 1) and (2.5, 3) are packed as
  // [0.5, 1.5) and [3, 3.5) of one buffer: half a second of silence before
  // the first, and the 1.5 s pause between them.
  api->responder = [](const FakeWhisperBatchInferenceAPI::Call&, std::size_t) -> Segments {
    return {{0.0, 0.8, "lead"},          // heard in the opening silence: the first interval's
            {1.0, 1.4, "first"},
            {1.3, 3.2, "runs on"},       // into the next interval: ends there
            {2.0, 3.3, "in the gap"},    // starts in the silence: the next interval's, from its start
            {3.6, 3.9, "past"},          // after the last interval: at its end, not lost
            {3.1, 33.0, "long"}};
  };
  auto t = make();
  Segments segments = fragment(*t, 48000, 160000, {{0, 1}, {2.5, 3}});
  const Segments expected = {{10.0, 10.3, "lead"},      {10.5, 10.9, "first"}, {10.8, 12.7, "runs on"},
                             {12.5, 12.8, "in the gap"}, {12.6, 13.0, "long"},  {13.0, 13.0, "past"}};
  ASSERT_EQ(segments.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(segments[i].text, expected[i].text) << i;
    EXPECT_NEAR(segments[i].startTime, expected[i].startTime, 1e-9) << expected[i].text;
    EXPECT_NEAR(segments[i].endTime, expected[i].endTime, 1e-9) << expected[i].text;
  }
  ASSERT_EQ(api->calls().size(), 1u);
  const std::vector<float> buffer = api->calls()[0].samples;
  ASSERT_EQ(buffer.size(), 56000u);
  for (std::size_t i : {8000u, 23999u, 48000u, 55999u}) EXPECT_EQ(buffer[i], 0.2f) << i;
  for (std::size_t i : {0u, 7999u, 24000u, 47999u}) EXPECT_EQ(buffer[i], 0.0f) << i;

  // What fits in 30 s with the silences goes in one window; the rest in the
  // next, which is not prompted with the text before it either.
  api->responder = nullptr;
  struct Case {
    std::vector<SpeechInterval> intervals;
    std::vector<std::size_t> bufferSizes;
  };
  const Case cases[] = {
      {{{0, 14}, {14.5, 29}}, {472000}},                      // 0.5 + 14 + 0.5 + 14.5 s
      {{{0, 5}, {12, 17}}, {200000}},                          // a 7 s pause keeps 2 s
      {{{0, 20}, {20.5, 30}}, {328000, 160000}},              // 0.5 + 20 + 0.5 + 9.5 s does not fit
      {{{0, 10}, {10.1, 20}, {20.2, 30}}, {334400, 164800}},
  };
  for (const Case& c : cases) {
    const std::size_t before = api->calls().size();
    Segments placed = fragment(*t, 480000, 480000, c.intervals);
    std::vector<FakeWhisperBatchInferenceAPI::Call> calls = api->calls();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_EQ(calls.size(), c.bufferSizes.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].samples.size(), c.bufferSizes[i]) << i;
      EXPECT_EQ(calls[i].prompt, std::nullopt) << i;
    }
    // A segment may run on over several intervals, but starts and ends in one.
    auto inSpeech = [&](double t) {
      return std::any_of(c.intervals.begin(), c.intervals.end(),
                         [t](const SpeechInterval& i) { return 30 + i.startTime <= t && t <= 30 + i.endTime; });
    };
    for (const BatchTranscriptSegment& segment : placed) {
      EXPECT_TRUE(inSpeech(segment.startTime) && segment.startTime <= segment.endTime && inSpeech(segment.endTime))
          << segment.text << " " << segment.startTime << "-" << segment.endTime;
    }
  }

  // A segment ending more than 30 s beyond its buffer (3.5 s) is broken.
  api->responder = [](const FakeWhisperBatchInferenceAPI::Call&, std::size_t) -> Segments {
    return {{0.0, 33.6, "broken"}};
  };
  EXPECT_THROW(fragment(*t, 48000, 208000, {{0, 3}}), FullAudioProgressiveRecognitionError);
  EXPECT_EQ(api->liveCount(), 0);
  // A window outside the fragment.
  EXPECT_THROW(fragment(*t, 16000, 0, {{0.5, 1.5}}), FullAudioProgressiveRecognitionError);
}

TEST_F(TranscriberTest, FragmentForAnotherModelIsInvalidStateAndResets) {
  auto t = make();
  fragment(*t, 16000, 0, {{0, 1}}, WhisperModel::largeV3TurboQ5_0);
  try {
    fragment(*t, 16000, 16000, {{0, 1}}, WhisperModel::largeV3TurboF16);
    FAIL();
  } catch (const FullAudioProgressiveRecognitionError& error) {
    EXPECT_EQ(error.errorCase(), FullAudioProgressiveRecognitionError::Case::invalidState);
  }
  EXPECT_EQ(api->liveCount(), 0);
  fragment(*t, 16000, 32000, {{0, 1}}, WhisperModel::largeV3TurboF16);
  EXPECT_EQ(api->loadedPaths().back(), "/models/large_v3_turbo_f16.bin");
  // After the reset the new model's fragment is not prompted with older text.
  EXPECT_EQ(api->calls().back().prompt, std::nullopt);
  for (const auto& [pointer, count] : api->releases()) EXPECT_EQ(count, 1);
}

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 5000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return condition();
}

TEST_F(TranscriberTest, CancelDuringASlowLoadReturnsAtOnceAndFreesTheLateContextOnce) {
  api->holdLoads = true;
  auto t = make();
  Event ended;
  std::atomic<bool> cancelled{false};
  std::vector<SpeechInterval> oneSecond = {{0, 1}};
  auto caller = spawnDetached(TaskPriority::medium, [&]() -> Task<void> {
    try {
      co_await t->transcribeFragment(std::vector<float>(16000, 0.1f), 0, 0, 16000, oneSecond,
                                     RecordLanguage::detect(), WhisperModel::largeV3TurboQ8_0);
    } catch (const CancellationError&) {
      cancelled = true;
    }
    ended.set();
  });
  ASSERT_TRUE(api->loadStarted.wait());
  caller.cancel();
  // The caller leaves while the load is still held.
  ASSERT_TRUE(ended.wait());
  EXPECT_TRUE(cancelled.load());
  EXPECT_TRUE(t->cancellationToken()->isCancelled());
  EXPECT_EQ(api->madeCount(), 0);

  api->releaseLoad.set();
  ASSERT_TRUE(eventually([&] { return api->releases().size() == 1; }));
  EXPECT_EQ(api->madeCount(), 1);
  EXPECT_EQ(api->releases().begin()->second, 1);
  // The transcriber kept nothing of it: its next fragment loads afresh.
  api->holdLoads = false;
  fragment(*t, 16000, 16000, {{0, 1}}, WhisperModel::largeV3TurboQ8_0);
  EXPECT_EQ(api->madeCount(), 2);
  EXPECT_FALSE(t->cancellationToken()->isCancelled());
}

// Prepared as the recording starts, the context is the one the first
// fragment uses; a fragment that comes while the preparation loads leaves
// one context live, and recognizes with one that is not released.
TEST_F(TranscriberTest, APreparedContextIsTheFirstFragmentsAndAnOverlapLeavesOne) {
  auto t = make();
  blockingWait([&]() -> Task<void> { co_await t->prepareProgressive(WhisperModel::largeV3TurboQ8_0); });
  EXPECT_EQ(api->madeCount(), 1);
  ASSERT_EQ(api->loadedPaths().size(), 1u);
  EXPECT_EQ(api->loadedPaths()[0], "/models/" + std::string(rawValue(WhisperModel::largeV3TurboQ8_0)) + ".bin");
  fragment(*t, 16000, 0, {{0, 1}}, WhisperModel::largeV3TurboQ8_0);
  EXPECT_EQ(api->madeCount(), 1) << "the first fragment loaded again";
  blockingWait([&]() -> Task<void> { co_await t->prepareProgressive(WhisperModel::largeV3TurboQ8_0); });
  EXPECT_EQ(api->madeCount(), 1) << "a second preparation loaded again";

  auto overlapped = make();
  api->holdLoads = true;
  auto preparing = spawnDetached(TaskPriority::medium, [&]() -> Task<void> {
    co_await overlapped->prepareProgressive(WhisperModel::largeV3TurboQ8_0);
  });
  ASSERT_TRUE(api->loadStarted.wait());
  // The first fragment loads beside the held preparation and is recognized
  // before that load ends: the context it used stays the transcriber's.
  api->holdLoads = false;
  const std::vector<SpeechInterval> oneSecond = {{0, 1}};
  const auto recognizeOneSecond = [&]() -> Task<void> {
    co_await overlapped->transcribeFragment(std::vector<float>(16000, 0.2f), 0, 0, 16000, oneSecond,
                                            RecordLanguage::locale(AppLanguage::en), WhisperModel::largeV3TurboQ8_0);
  };
  blockingWait(recognizeOneSecond);
  whisper_context* used = api->calls().back().context.pointer;
  api->releaseLoad.set();
  blockingWait([&]() -> Task<void> { co_await preparing.value(); });
  EXPECT_EQ(api->liveCount(), 2) << "one for each transcriber";
  EXPECT_EQ(api->releases().count(used), 0u) << "the context in use was released";
  blockingWait(recognizeOneSecond);
  EXPECT_EQ(api->calls().back().context.pointer, used) << "the next fragment changed context";
}

// A cancellation that lands between clearing the token and the check before
// a load is never erased.
TEST_F(TranscriberTest, CancelBetweenTokenResetAndCheckIsKept) {
  auto t = make();
  std::optional<TaskHandle<void>> caller;
  Event callerReady;
  // Cancels the caller once it waits on the load.
  class CancelTheCaller final : public BatchWhisperTranscriberTestHooks {
  public:
    CancelTheCaller(Event& callerReady, std::optional<TaskHandle<void>>& caller)
        : callerReady_(callerReady), caller_(caller) {}
    void beforeProgressiveLoadCheck() override {
      callerReady_.wait();
      caller_->cancel();
    }

  private:
    Event& callerReady_;
    std::optional<TaskHandle<void>>& caller_;
  };
  t->setTestHooks(std::make_shared<CancelTheCaller>(callerReady, caller));
  std::atomic<int> outcome{0};
  Event ended;
  std::vector<SpeechInterval> oneSecond = {{0, 1}};
  caller = spawnDetached(TaskPriority::medium, [&]() -> Task<void> {
    try {
      co_await t->transcribeFragment(std::vector<float>(16000, 0.1f), 0, 0, 16000, oneSecond,
                                     RecordLanguage::detect(), WhisperModel::largeV3TurboQ8_0);
      outcome = 1;
    } catch (const CancellationError&) {
      outcome = 2;
    }
    ended.set();
  });
  callerReady.set();
  ASSERT_TRUE(ended.wait());
  EXPECT_EQ(outcome.load(), 2);
  EXPECT_TRUE(t->cancellationToken()->isCancelled());
  EXPECT_EQ(api->madeCount(), 0);

  // The engine's own cancel at the same point: the run that follows stops at
  // its first recognition instead of going on.
  class CancelTheEngine final : public BatchWhisperTranscriberTestHooks {
  public:
    explicit CancelTheEngine(BatchWhisperTranscriber& transcriber) : transcriber_(transcriber) {}
    void beforeProgressiveLoadCheck() override { transcriber_.cancellationToken()->cancel(); }

  private:
    BatchWhisperTranscriber& transcriber_;
  };
  t->setTestHooks(std::make_shared<CancelTheEngine>(*t));
  try {
    fragment(*t, 16000, 0, {{0, 1}}, WhisperModel::largeV3TurboQ8_0);
    FAIL() << "the fragment was recognized after the cancel";
  } catch (const NativeWhisperBatchInferenceError& error) {
    EXPECT_EQ(error, NativeWhisperBatchInferenceError::inferenceCancelled());
  }
  EXPECT_EQ(api->liveCount(), 0);
}

}  // namespace
}  // namespace korvello
