// The window loop over generated audio whose sample i is i / 2^21, so the
// first sample a window hands the feature extractor tells its seek, with a
// scripted decoder, fixed stages and the real segment seeker. Seeks,
// segments, counters and progress below are worked out by hand.
#include "libs/lomarind/pipeline/transcribe_task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/checked_continuation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/event.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "core/testing/capturing_log_sink.h"
#include "libs/lomarind/decoding/whisper_error.h"
#include "libs/lomarind/testing/captured_log.h"
#include "libs/lomarind/testing/fixed_audio_stages.h"
#include "libs/lomarind/testing/scripted_text_decoding.h"
#include "libs/lomarind/testing/whisper_tokenizer_folder.h"

namespace lomarind {
namespace {

using ::testing::ElementsAre;
using testing::ScriptedAttempt;
using TaskIds = std::vector<std::int64_t>;

constexpr std::int64_t kTaskSot = 50258;
constexpr std::int64_t kTaskEot = 50257;
constexpr std::int64_t kTaskHello = 260;  // " Hello"
constexpr std::int64_t kTaskWorld = 265;  // " world"
// Dividing by a power of two only changes a float's exponent, and every index below 1,200,000 fits
// in its 24-bit mantissa, so an index comes back exactly: sample 80,000 is stored as 80,000 /
// 2^21, and multiplying by 2^21 gives 80,000 again. A scale that is not a power of two would round
// and could put a seek one off.
constexpr float kTaskSampleScale = 2097152.0f;  // 2^21

// The timestamp token k steps of 0.02 s into a window: taskTime(100) is 2 s and taskTime(250) is 5
// s, counted from the window's start, not the recording's.
std::int64_t taskTime(std::int64_t k) { return 50364 + k; }

// Built once, on first use: 75 s at 16,000 samples a second. The static keeps the samples in place
// until the program ends, so spans into them stay valid even for a run in a detached task.
const std::vector<float>& indexCodedAudio() {
  static const std::vector<float> samples = [] {
    std::vector<float> made(1200000);
    for (std::size_t i = 0; i < made.size(); ++i) made[i] = static_cast<float>(i) / kTaskSampleScale;
    return made;
  }();
  return samples;
}

// count must not exceed 1,200,000, since first() is undefined beyond the span's size.
std::span<const float> taskAudio(std::size_t count) { return std::span<const float>(indexCodedAudio()).first(count); }

// The seek of a window, told by its first sample.
std::int64_t seenSeek(const testing::StageInputSeen& seen) {
  return static_cast<std::int64_t>(seen.first * kTaskSampleScale);
}

// Weights of +1 in each token's block of frames and -1 elsewhere.
std::shared_ptr<korvello::MLMultiArray> taskBlockWeights(const std::vector<std::int64_t>& blockStarts) {
  // 1,500 frames cover a 30 s window at 0.02 s each, so a block from frame 50 to 100 puts its
  // token at 1.0-2.0 s.
  const std::int64_t frames = 1500;
  const auto rows = static_cast<std::int64_t>(blockStarts.size());
  auto weights = korvello::MLMultiArray::make({rows, frames}, korvello::MLMultiArrayDataType::float16);
  for (std::int64_t r = 0; r < rows; ++r) {
    // A block ends where the next row's begins and the last one runs to frame 1,500, so the starts
    // must ascend. For {0, 10, 50}, row 1 has +1 in frames 10 to 49; a repeated start would leave
    // the earlier row without any +1.
    const std::int64_t end = r + 1 < rows ? blockStarts[static_cast<std::size_t>(r + 1)] : frames;
    for (std::int64_t f = 0; f < frames; ++f) {
      weights->setFloatValue(r * frames + f, f >= blockStarts[static_cast<std::size_t>(r)] && f < end ? 1.0f : -1.0f);
    }
  }
  return weights;
}

// The hooks seen, a rewrite of the segments and a cancellation on request.
class HookedTranscribeTask final : public TranscribeTask {
public:
  using TranscribeTask::TranscribeTask;

  korvello::Task<void> windowPreprocess(std::shared_ptr<const AudioProcessorOutputType> window, std::int64_t seek,
                                        std::int64_t segmentSize) override {
    preprocessed.emplace_back(seek, segmentSize);
    // Cancels from inside the run, after the window is recorded and before the feature extractor
    // gets it, so a run that heeds it makes no extractor call.
    if (cancelInPreprocess) korvello::detail::currentTask()->cancel();
    co_await TranscribeTask::windowPreprocess(std::move(window), seek, segmentSize);
  }
  korvello::Task<std::vector<TranscriptionSegment>> windowPostProcess(
      std::int64_t seek, std::int64_t segmentSize, std::vector<TranscriptionSegment> segments) override {
    postprocessed.emplace_back(seek, segmentSize);
    // The mark shows that the segments returned here, not the ones passed in, reach the result.
    // The result's joined text is expected without it, because that is put together from the
    // tokens.
    for (TranscriptionSegment& segment : segments) segment.text += "|";
    co_return segments;
  }

  std::vector<std::pair<std::int64_t, std::int64_t>> preprocessed;
  std::vector<std::pair<std::int64_t, std::int64_t>> postprocessed;
  bool cancelInPreprocess = false;
};

// The begin and end lines of the task's intervals.
class TaskIntervals {
public:
  // previous_ is read before the level is lowered, so the destructor can put it back for the tests
  // that follow. sink_ is constructed before this body runs and destroyed after the destructor's
  // body, so it exists for the whole time the level is at debug.
  TaskIntervals() : previous_(korvello::minimumLogLevel()) {
    korvello::setStandardErrorLogging(false);
    korvello::setMinimumLogLevel(korvello::LogLevel::debug);
  }
  ~TaskIntervals() {
    korvello::setMinimumLogLevel(previous_);
    korvello::setStandardErrorLogging(true);
  }
  // A copy would put the log level back a second time when destroyed, perhaps while another object
  // still needs debug.
  TaskIntervals(const TaskIntervals&) = delete;
  TaskIntervals& operator=(const TaskIntervals&) = delete;

  int count(std::string_view prefix) const {
    int n = 0;
    for (const auto& line : sink_.lines()) {
      // Only the task's own category counts, so an interval of the same name logged elsewhere
      // cannot upset the sums.
      if (line.subsystem == "com.brintholm.lomarind" && line.category == "TranscribeTask" &&
          line.message.starts_with(prefix)) {
        ++n;
      }
    }
    return n;
  }
  // Every interval begun was ended.
  void expectBalanced(int transcribeAudio) const {
    // Runs are counted exactly, as each test knows how many it starts. Decode intervals need only
    // match in number, because that depends on how far the run got.
    EXPECT_EQ(count("begin TranscribeAudio"), transcribeAudio);
    EXPECT_EQ(count("end TranscribeAudio ("), transcribeAudio);
    EXPECT_EQ(count("begin Decode"), count("end Decode ("));
  }

private:
  korvello::LogLevel previous_;
  korvello::testing::CapturingLogSink sink_;
};

// The stages are shared pointers that makeTask hands to the task. Replacing one affects only tasks
// made afterwards, while changing the object behind it, such as its behaviour or script, also
// reaches a task already made. The decoder's initializer uses suite_, so the suite's set-up must
// come first, as GoogleTest arranges.
class TranscribeTaskTest : public ::testing::Test {
public:  // the rows of the tables arrange the stages
  static void SetUpTestSuite() { suite_ = new testing::SuiteWhisperTokenizer("lomarind-task"); }
  static void TearDownTestSuite() { delete suite_; }

  std::unique_ptr<HookedTranscribeTask> makeTask() {
    return std::make_unique<HookedTranscribeTask>(TranscriptionTimings{}, progress_, nullptr, encoder_, extractor_,
                                                  std::make_shared<SegmentSeeker>(), decoder_, suite_->tokenizer());
  }

  // Blocks until the run is over, which is why the lambda may capture its arguments by reference.
  // An error the run throws comes out of here, and the cancellation and failure tests rely on
  // that.
  static std::shared_ptr<TranscriptionResult> runTask(TranscribeTask& task, std::span<const float> audio,
                                                      std::optional<DecodingOptions> options,
                                                      TranscriptionCallback callback = {}) {
    return korvello::testing::blockingWait([&]() { return task.run(audio, options, callback); });
  }

  // One seek for each window handed to the extractor, in order, including windows later judged
  // silent. The record belongs to the current extractor_, so replacing that starts the list
  // afresh.
  std::vector<std::int64_t> seenSeeks() const {
    std::vector<std::int64_t> seeks;
    for (const auto& seen : extractor_->seen()) seeks.push_back(seenSeek(seen));
    return seeks;
  }

  static testing::SuiteWhisperTokenizer* suite_;
  std::shared_ptr<korvello::Progress> progress_ = korvello::Progress::make(0);
  std::shared_ptr<testing::FixedFeatureExtractor> extractor_ = std::make_shared<testing::FixedFeatureExtractor>();
  std::shared_ptr<testing::FixedAudioEncoder> encoder_ = std::make_shared<testing::FixedAudioEncoder>();
  std::shared_ptr<testing::ScriptedTextDecoding> decoder_ =
      std::make_shared<testing::ScriptedTextDecoding>(suite_->tokenizer());
};

testing::SuiteWhisperTokenizer* TranscribeTaskTest::suite_ = nullptr;

// A pair at 2 s, a closing timestamp at 5 s: segments [0, 2] and [2, 5], seek + 80,000.
const TaskIds kTaskTwoSegments = {kTaskSot, taskTime(0), kTaskHello, taskTime(100), taskTime(100),
                                  kTaskWorld, taskTime(250), kTaskEot};
// No pair: one segment over the window, seek + its size.
const TaskIds kTaskOneSegment = {kTaskSot, taskTime(0), kTaskHello, kTaskEot};

TEST_F(TranscribeTaskTest, SeventyFiveSecondsWindowByWindow) {
  // W0 at 0: falls back once, then two segments with word timings; seek 80,000.
  decoder_->attempts[{0, 0}] = {.tokens = {kTaskSot, taskTime(0), kTaskHello, kTaskHello, kTaskHello, kTaskEot},
                                .fallback = DecodingFallback{true, "compressionRatioThreshold"}};
  // The seven segment tokens' blocks start at frames 0, 10, 50, 100, 101,
  // 130 and 250 (the eighth row, from 260, is the unused end of text's): " Hello" 1.0-2.0,
  // " world" 2.6-5.0, median 0.7, max 1.4. " world" ends 3 s after the first
  // segment: a long first word after a pause, it starts at 5.0 - 1.4.
  decoder_->attempts[{0, 1}] = {.tokens = kTaskTwoSegments,
                                .alignmentWeights = taskBlockWeights({0, 10, 50, 100, 101, 130, 250, 260})};
  // W1 at 80,000 (5 s): every temperature falls back; the last answer stands:
  // segments [5, 15] and [15, 20], seek 80,000 + 15 s.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Attempts are keyed by window and attempt, both from 0. Six temperatures mean attempts 0 to
    // 5, so these are all but the last.
    decoder_->attempts[{1, attempt}] = {.tokens = kTaskOneSegment,
                                        .fallback = DecodingFallback{true, "logProbThreshold"}};
  }
  // taskTime(500) is 10 s and taskTime(750) is 15 s into the window, which starts at 5 s, hence
  // segments ending at 15 s and 20 s. The seek becomes 80,000 + 15 × 16,000 = 320,000.
  decoder_->attempts[{1, 5}] = {.tokens = {kTaskSot, taskTime(0), kTaskHello, taskTime(500), taskTime(500),
                                           kTaskWorld, taskTime(750), kTaskEot},
                                .fallback = DecodingFallback{true, "logProbThreshold"}};
  // W2 at 320,000 (20 s): a lone pair at 0 leaves the seek where it is; the
  // window moves on by its 480,000 samples.
  decoder_->attempts[{2, 0}] = {.tokens = {kTaskSot, taskTime(0), taskTime(0), kTaskHello, kTaskEot}};
  // W3 at 800,000 (50 s, 400,000 samples left): silent, seek 1,200,000.
  decoder_->attempts[{3, 0}] = {.tokens = {kTaskSot, taskTime(0), kTaskEot}, .noSpeechProb = 0.9f,
                                .avgLogProb = -2.0f};

  DecodingOptions options;
  options.wordTimestamps = true;
  std::mutex seenMutex;
  std::vector<std::pair<std::int64_t, std::int64_t>> callbackSeen;  // windowId, completed; guarded by seenMutex
  // The progress count is read inside the callback, so each entry shows how much was complete
  // while that attempt was decoding. Returning true lets the decoding go on.
  const auto callback = [&](const TranscriptionProgress& progress) -> std::optional<bool> {
    std::lock_guard lock(seenMutex);
    callbackSeen.emplace_back(progress.windowId, progress_->completedUnitCount());
    return true;
  };
  std::vector<std::vector<std::int64_t>> discovered;
  std::vector<std::int64_t> completedAtDiscovery;
  auto task = makeTask();
  // Called once for each window that yields segments. Reading the progress here pins the order:
  // segments are announced before the count moves past their window.
  task->setSegmentDiscoveryCallback([&](const std::vector<TranscriptionSegment>& segments) {
    std::vector<std::int64_t> ids;
    for (const auto& segment : segments) ids.push_back(segment.id);
    discovered.push_back(ids);
    completedAtDiscovery.push_back(progress_->completedUnitCount());
  });
  // The interval sink and the log capture must both exist before the run starts, or its first
  // lines would be lost.
  TaskIntervals intervals;
  testing::CapturedLog log(brintholm::Logging::LogLevel::info);
  const auto result = runTask(*task, taskAudio(1200000), options, callback);

  EXPECT_THAT(seenSeeks(), ElementsAre(0, 80000, 320000, 800000));
  const auto seen = extractor_->seen();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].filled, 400000);  // the last window's real samples, padded
  EXPECT_EQ(seen[3].length, 480000);
  EXPECT_EQ(seen[1].filled, 480000);
  EXPECT_THAT(task->preprocessed, ElementsAre(std::pair<std::int64_t, std::int64_t>{0, 480000},
                                              std::pair<std::int64_t, std::int64_t>{80000, 480000},
                                              std::pair<std::int64_t, std::int64_t>{320000, 480000},
                                              std::pair<std::int64_t, std::int64_t>{800000, 400000}));
  EXPECT_EQ(task->postprocessed.size(), 3u);  // not for the silent window

  const auto segments = result->segments();
  ASSERT_EQ(segments.size(), 5u);
  // Word timings move the first two segments from their timestamps to their words: [0, 2] becomes
  // [1.0, 2.0] and [2, 5] becomes [3.6, 5.0]. The others have no words and keep their timestamps
  // plus the window's start, for example 80,000 / 16,000 + 10 = 15. The pair at 0 in W2 gives a
  // segment of no length at 20 s.
  const struct {
    std::int64_t seek;
    float start, end;
    std::size_t words;
  } expected[] = {{0, 1.0f, 2.0f, 1}, {0, 3.6f, 5.0f, 1}, {80000, 5, 15, 0}, {80000, 15, 20, 0}, {320000, 20, 20, 0}};
  for (std::size_t i = 0; i < segments.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(segments[i].id, static_cast<std::int64_t>(i));
    EXPECT_EQ(segments[i].seek, expected[i].seek);
    EXPECT_FLOAT_EQ(segments[i].start, expected[i].start);
    EXPECT_FLOAT_EQ(segments[i].end, expected[i].end);
    // An absent word list counts as 0 here just as an empty one does; the check on segments[2]
    // below tells the two apart.
    EXPECT_EQ(segments[i].words.value_or(std::vector<WordTiming>{}).size(), expected[i].words);
    EXPECT_TRUE(segments[i].text.ends_with("|"));  // rewritten by the post-processing hook
  }
  const WordTiming& hello = (*segments[0].words)[0];
  const WordTiming& world = (*segments[1].words)[0];
  EXPECT_EQ(hello.word, " Hello");
  EXPECT_EQ(hello.tokens, TaskIds{kTaskHello});
  EXPECT_FLOAT_EQ(hello.start, 1.0f);
  EXPECT_FLOAT_EQ(hello.end, 2.0f);
  EXPECT_FLOAT_EQ(hello.probability, 1.0f);
  EXPECT_EQ(world.word, " world");
  EXPECT_FLOAT_EQ(world.start, 3.6f);
  EXPECT_FLOAT_EQ(world.end, 5.0f);
  EXPECT_FALSE(segments[2].words);  // word timings asked for, but no alignment weights
  // W2 adds nothing to the text: the \" Hello\" scripted after its pair lies in no segment. The
  // three repeats in W0's first attempt are gone as well, because that attempt fell back.
  EXPECT_EQ(result->text(), "Hello world Hello world");
  EXPECT_EQ(result->language(), "en");
  EXPECT_EQ(result->seekTime(), std::nullopt);

  // Window ids: totalDecodingWindows − totalDecodingFallbacks before each window.
  {
    std::lock_guard lock(seenMutex);
    // One call per attempt. W0 gives 0 − 0 = 0 for both of its attempts. After it the count of
    // windows is 1 and the last fallback's index 0, so W1 has id 1 for all six. After W1 they are
    // 2 and 5, giving −3 for W2, then 3 − 5 = −2 for W3. Ids can therefore be negative and do not
    // always rise.
    std::vector<std::pair<std::int64_t, std::int64_t>> expectedCalls = {{0, 0}, {0, 0}};
    for (int i = 0; i < 6; ++i) expectedCalls.emplace_back(1, 80000);
    expectedCalls.emplace_back(-3, 320000);
    expectedCalls.emplace_back(-2, 800000);
    EXPECT_EQ(callbackSeen, expectedCalls);
  }
  // Segment ids run on across windows instead of starting again at 0, and the silent window makes
  // no call.
  EXPECT_THAT(discovered, ElementsAre(ElementsAre(0, 1), ElementsAre(2, 3), ElementsAre(4)));
  EXPECT_THAT(completedAtDiscovery, ElementsAre(0, 80000, 320000));
  EXPECT_EQ(progress_->totalUnitCount(), 1200000);
  EXPECT_EQ(progress_->completedUnitCount(), 1200000);

  std::vector<float> temperatures;
  for (const auto& call : decoder_->calls()) {
    if (call.window == 1) temperatures.push_back(call.temperature);
  }
  // These are multiples of 0.2 in half precision, not of the float 0.2. Three steps of
  // 0.199951171875 make 0.599853515625, halfway between two half-precision values, and rounding to
  // even gives 0.599609375; five steps make 0.999755859375 and round up to 1.0 in the same way.
  EXPECT_THAT(temperatures, ElementsAre(0.0f, 0.199951171875f, 0.39990234375f, 0.599609375f, 0.7998046875f, 1.0f));
  // Resets: after each fallback (1 + 6) and each window with segments (3); none for the silent one.
  EXPECT_EQ(decoder_->inputs()->resets(), 10);
  EXPECT_EQ(decoder_->inputs()->lastResetContext(), 224);
  // Without language detection the prompt is prefilled once for the whole run, not for each window
  // or attempt.
  EXPECT_EQ(decoder_->prefills().size(), 1u);

  const TranscriptionTimings timings = task->timings();
  EXPECT_EQ(timings.totalAudioProcessingRuns, 4);
  EXPECT_EQ(timings.totalLogmelRuns, 4);
  EXPECT_EQ(timings.totalEncodingRuns, 4);
  // The silent W3 is encoded and decoded but not counted as a decoded window, so this stays one
  // below the encoding runs.
  EXPECT_EQ(timings.totalDecodingWindows, 3);
  EXPECT_EQ(timings.totalDecodingFallbacks, 5);  // the index of the last fallback, not a count
  EXPECT_EQ(timings.totalTimestampAlignmentRuns, 1);
  // One loop per scripted token, with the attempts that fell back included: W0's 6 and 8, W1's
  // five times 4 and then 8, W2's 5 and W3's 3, 50 in all.
  EXPECT_EQ(timings.totalDecodingLoops, 6 + 8 + 5 * 4 + 8 + 5 + 3);
  // Ten attempts, 2 + 6 + 1 + 1, at the 0.001 s the scripted decoder reports for each.
  EXPECT_NEAR(timings.decodingPredictions, 10 * 0.001, 1e-12);
  EXPECT_EQ(timings.inputAudioSeconds, 75.0);
  EXPECT_GT(timings.decodingFallback, 0);
  EXPECT_EQ(result->timings(), timings);
  EXPECT_EQ(std::count_if(log.messages.begin(), log.messages.end(),
                          [](const std::string& m) { return m.starts_with("Fallback #"); }),
            7);
  // The log numbers fallbacks from 1 within a window, while the timing above keeps the index from
  // 0, so #6 here and 5 there are the same fallback.
  EXPECT_THAT(log.messages, ::testing::Contains("Fallback #6 (logProbThreshold)"));
  EXPECT_THAT(log.messages,
              ::testing::Contains("Seek did not advance from 320000; moving on by the window's 480000 samples"));
  intervals.expectBalanced(1);
  // One interval spans all the attempts of a window: W1 alone has six attempts, yet four windows
  // give four intervals.
  EXPECT_EQ(intervals.count("begin Decode"), 4);
}

TEST_F(TranscribeTaskTest, ShortAudioAndClipsDecideTheWindows) {
  struct ClipRow {
    const char* name;
    std::size_t samples;
    std::vector<float> clips;
    std::vector<std::vector<std::int64_t>> windowTokens;
    std::vector<std::int64_t> seeks;
    std::vector<std::int64_t> filled;
    // The sum of the clips' lengths in samples: clips 1-3 s and 5-10 s give 32,000 + 80,000 =
    // 112,000. A reversed clip counts as negative, 16,000 − 48,000 = −32,000.
    std::int64_t total;
    // The recording's length less the first clip's start, not the sum of the clips: 10 s with a
    // first clip at 1 s gives 9.0, although only 7 s are decoded.
    double inputSeconds;
  };
  // taskTime(700) is 14 s. From a window at 80,000 the seek moves by 224,000 to exactly 304,000,
  // the value at which the 20 s row must stop.
  const TaskIds ending14s = {kTaskSot, taskTime(0), kTaskHello, taskTime(100), taskTime(100),
                             kTaskWorld, taskTime(700), kTaskEot};
  const ClipRow rows[] = {
      {"16,000 samples: no window", 16000, {}, {}, {}, {}, 16000, 1.0},
      // The loop ends as soon as the seek reaches 304,000 (the clip less 1 s).
      {"20 s", 320000, {}, {kTaskTwoSegments, ending14s}, {0, 80000}, {320000, 240000}, 320000, 20.0},
      {"a clip from 2 s", 160000, {2.0f}, {kTaskOneSegment}, {32000}, {128000}, 128000, 8.0},
      {"clips 1-3 s and from 5 s", 160000, {1, 3, 5}, {kTaskOneSegment, kTaskOneSegment}, {16000, 80000},
       {32000, 80000}, 112000, 9.0},
      {"a reversed clip", 160000, {3, 1}, {}, {}, {}, -32000, 7.0},
  };
  for (const ClipRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Progress, the extractor's record and the decoder's script all carry over from run to run, so
    // each row needs new ones before makeTask takes them.
    progress_ = korvello::Progress::make(0);
    extractor_ = std::make_shared<testing::FixedFeatureExtractor>();
    decoder_ = std::make_shared<testing::ScriptedTextDecoding>(suite_->tokenizer());
    for (std::size_t w = 0; w < row.windowTokens.size(); ++w) {
      decoder_->attempts[{static_cast<int>(w), 0}] = {.tokens = row.windowTokens[w]};
    }
    DecodingOptions options;
    options.clipTimestamps = row.clips;
    auto task = makeTask();
    const auto result = runTask(*task, taskAudio(row.samples), options);
    EXPECT_EQ(seenSeeks(), row.seeks);
    std::vector<std::int64_t> filled;
    for (const auto& seen : extractor_->seen()) filled.push_back(seen.filled);
    EXPECT_EQ(filled, row.filled);
    EXPECT_EQ(progress_->totalUnitCount(), row.total);
    // The count must reach the total even when no window was decoded or the loop stopped within
    // the last second of a clip.
    EXPECT_EQ(progress_->completedUnitCount(), row.total);
    EXPECT_DOUBLE_EQ(task->timings().inputAudioSeconds, row.inputSeconds);
    if (row.windowTokens.empty()) {
      EXPECT_EQ(result->text(), "");
      EXPECT_TRUE(result->segments().empty());
      EXPECT_EQ(result->language(), "en");
      EXPECT_TRUE(decoder_->calls().empty());
    }
  }
}

TEST_F(TranscribeTaskTest, MaxWindowSeekBoundsEveryAdvance) {
  decoder_->attempts[{0, 0}] = {.tokens = kTaskOneSegment};  // proposes the window's end
  decoder_->attempts[{1, 0}] = {.tokens = kTaskOneSegment};
  DecodingOptions options;
  // Without this bound the first window would move the seek by its full 320,000 samples and the
  // run would end after one window. Held to 160,000, it leaves a second window with the other
  // 160,000 samples.
  options.maxWindowSeek = 160000;
  auto task = makeTask();
  runTask(*task, taskAudio(320000), options);
  EXPECT_THAT(seenSeeks(), ElementsAre(0, 160000));
  EXPECT_EQ(task->preprocessed.back(), (std::pair<std::int64_t, std::int64_t>{160000, 160000}));
}

TEST_F(TranscribeTaskTest, ACallbackThatAsksToStopEndsOnlyTheWindow) {
  // Stopped after four tokens, W0 has no pair left: its segment spans the window.
  decoder_->attempts[{0, 0}] = {.tokens = kTaskTwoSegments, .stopAfter = 4};
  decoder_->attempts[{1, 0}] = {.tokens = {kTaskSot, taskTime(0), kTaskWorld, kTaskEot}};
  auto task = makeTask();
  // The callback asks to stop in both windows. The run must still reach the second one: the seek
  // moves by the first window's 480,000 samples, leaving 160,000.
  const auto result = runTask(*task, taskAudio(640000), std::nullopt,
                              [](const TranscriptionProgress&) -> std::optional<bool> { return false; });
  EXPECT_THAT(seenSeeks(), ElementsAre(0, 480000));
  const auto segments = result->segments();
  ASSERT_EQ(segments.size(), 2u);
  // The cut leaves the first of the two taskTime(100) tokens and no end-of-text token. That lone
  // timestamp still closes the segment at 2.0 s, although the seek advances over the whole window.
  EXPECT_EQ(segments[0].tokens, (TaskIds{kTaskSot, taskTime(0), kTaskHello, taskTime(100)}));
  EXPECT_FLOAT_EQ(segments[0].end, 2.0f);
  EXPECT_EQ(result->text(), "Hello world");
  for (const auto& call : decoder_->calls()) EXPECT_EQ(call.callbackAnswer, false);
}

TEST_F(TranscribeTaskTest, VerboseFollowsTheLoggerNotTheOptions) {
  DecodingOptions options;
  options.verbose = true;
  options.wordTimestamps = true;
  decoder_->attempts[{0, 0}] = {.tokens = kTaskTwoSegments,
                                .alignmentWeights = taskBlockWeights({0, 10, 50, 100, 101, 130, 250, 260})};
  {
    testing::CapturedLog off(brintholm::Logging::LogLevel::none);
    // 96,000 samples make exactly one window: the closing timestamp at 5 s moves the seek to
    // 80,000, which is the clip's end less 1 s, and there the loop ends.
    runTask(*makeTask(), taskAudio(96000), options);
    EXPECT_TRUE(off.messages.empty());
    EXPECT_FALSE(decoder_->calls().at(0).verbose);
  }
  // New stages, so that calls().at(0) below is the second run's call and not the first's. The
  // first log capture has already gone out of scope, so the two levels do not overlap.
  extractor_ = std::make_shared<testing::FixedFeatureExtractor>();
  decoder_ = std::make_shared<testing::ScriptedTextDecoding>(suite_->tokenizer());
  decoder_->attempts[{0, 0}] = {.tokens = kTaskTwoSegments,
                                .alignmentWeights = taskBlockWeights({0, 10, 50, 100, 101, 130, 250, 260})};
  options.verbose = false;
  testing::CapturedLog on(brintholm::Logging::LogLevel::debug);
  runTask(*makeTask(), taskAudio(96000), options);
  EXPECT_TRUE(decoder_->calls().at(0).verbose);
  EXPECT_THAT(on.messages, ::testing::Contains("Word timestamps:"));
  // Two spaces follow \"word:\" because the word keeps its own leading space.
  EXPECT_THAT(on.messages, ::testing::Contains("[1 -> 2] prob: 1.0, word:  Hello"));
  EXPECT_THAT(on.messages, ::testing::Contains("Segments for window:"));
  // The closing mark shows that segments are logged after the post-processing hook has rewritten
  // them, and the start of 1.00 that they are logged with their word-adjusted times.
  EXPECT_THAT(on.messages, ::testing::Contains("[1.00 --> 2.00] <|startoftranscript|><|0.00|> Hello<|2.00|>|"));
  EXPECT_THAT(on.messages, ::testing::Contains("Decoding seek clips: [(0, 96000)]"));
  EXPECT_THAT(on.messages, ::testing::Contains("Decoding Seek: 0 (0.00s)"));
  EXPECT_THAT(on.messages, ::testing::Contains("Decoding Window Size: 96000 (6.00s)"));
  EXPECT_THAT(on.messages, ::testing::Contains("Decoding 0.00s - 6.00s"));
  // Each value is printed with the fewest digits that name it in half precision. The fourth is
  // 0.599609375, and 0.6 would read back as its neighbour 0.60009765625, so it needs 0.5996.
  EXPECT_THAT(on.messages, ::testing::Contains("Decoding with temperatures [0.0, 0.2, 0.4, 0.5996, 0.8, 1.0]"));
  EXPECT_THAT(on.messages, ::testing::Contains("Decoding Temperature: 0.0"));
  EXPECT_THAT(on.messages, ::testing::Contains("Prefill prompt: [\"<|startoftranscript|>\", \"<|0.00|>\"]"));
}

TEST_F(TranscribeTaskTest, LanguagesComeFromDetectionOrTheFirstDecodedWindow) {
  decoder_->setIsModelMultilingual(true);
  DecodingOptions options;
  options.detectLanguage = true;
  // Attempt 0 detects "de" and falls back; attempt 1's detection fails, so
  // it decodes without a language and the window's own ("es") is taken.
  decoder_->detections[{0, 0}] = "de";
  decoder_->attempts[{0, 0}] = {.tokens = kTaskOneSegment, .fallback = DecodingFallback{true, "logProbThreshold"},
                                .language = "de"};
  decoder_->attempts[{0, 1}] = {.tokens = kTaskOneSegment, .language = "es"};
  const auto detected = runTask(*makeTask(), taskAudio(100000), options);
  EXPECT_EQ(detected->language(), "es");
  const auto calls = decoder_->calls();
  // Detection runs again for each attempt: detect, decode, detect, decode. Calls 1 and 3 are
  // therefore the two decodings.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].kind, testing::ScriptedDecoderCall::Kind::detectLanguage);
  EXPECT_EQ(calls[1].language, "de");
  EXPECT_EQ(calls[3].language, std::nullopt);
  EXPECT_EQ(decoder_->prefills().size(), 3u);  // the run's, then one per attempt of the detection path
  EXPECT_EQ(decoder_->prefills()[1].language, "de");

  // A language in the options: no detection; the first decoded window's language stands.
  decoder_ = std::make_shared<testing::ScriptedTextDecoding>(suite_->tokenizer());
  decoder_->setIsModelMultilingual(true);
  decoder_->attempts[{0, 0}] = {.tokens = kTaskOneSegment, .language = "ja"};
  decoder_->attempts[{1, 0}] = {.tokens = kTaskOneSegment, .language = "de"};
  // detectLanguage is still true from the first half, so this also shows that a given language
  // takes precedence over detection.
  options.language = "fr";
  // 600,000 samples make two windows, at 0 and 480,000, so the \"de\" of the second has its chance
  // to replace \"ja\". The result names the decoded language even though every decoding was asked
  // for \"fr\".
  const auto given = runTask(*makeTask(), taskAudio(600000), options);
  EXPECT_EQ(given->language(), "ja");
  for (const auto& call : decoder_->calls()) {
    EXPECT_EQ(call.kind, testing::ScriptedDecoderCall::Kind::decodeText);
    EXPECT_EQ(call.language, "fr");
  }
}

TEST_F(TranscribeTaskTest, CancellationAtEachCheckEndsTheRunAndItsIntervals) {
  struct CancelRow {
    const char* name;
    // Gets the fixture and the task, because one row sets a flag on the task and the others change
    // a stage. It runs after makeTask; the stage changes still take effect, as the task shares
    // those objects.
    std::function<void(TranscribeTaskTest&, HookedTranscribeTask&)> arrange;
    int extractorCalls;
    int encoderCalls;
  };
  // Cancels whichever task is running when it is called, so it must be called from inside a stage
  // of the run and not from the test's own thread.
  const auto cancel = [] { korvello::detail::currentTask()->cancel(); };
  const CancelRow rows[] = {
      {"after audio processing", [](TranscribeTaskTest&, HookedTranscribeTask& t) { t.cancelInPreprocess = true; },
       0, 0},
      {"after the spectrogram", [cancel](TranscribeTaskTest& f, HookedTranscribeTask&) {
         f.extractor_->behaviour.onCall = cancel;
       }, 1, 0},
      {"after encoding", [cancel](TranscribeTaskTest& f, HookedTranscribeTask&) {
         f.encoder_->behaviour.onCall = cancel;
       }, 1, 1},
  };
  for (const CancelRow& row : rows) {
    SCOPED_TRACE(row.name);
    extractor_ = std::make_shared<testing::FixedFeatureExtractor>();
    encoder_ = std::make_shared<testing::FixedAudioEncoder>();
    decoder_ = std::make_shared<testing::ScriptedTextDecoding>(suite_->tokenizer());
    decoder_->attempts[{0, 0}] = {.tokens = kTaskOneSegment};
    auto task = makeTask();
    row.arrange(*this, *task);
    TaskIntervals intervals;
    EXPECT_THROW(runTask(*task, taskAudio(100000), std::nullopt), korvello::CancellationError);
    // The two counts show where the run stopped: 1 and 0 mean that the extractor finished its call
    // and the encoder was never reached.
    EXPECT_EQ(static_cast<int>(extractor_->seen().size()), row.extractorCalls);
    EXPECT_EQ(encoder_->calls(), row.encoderCalls);
    EXPECT_TRUE(decoder_->calls().empty());
    intervals.expectBalanced(1);
  }
}

TEST_F(TranscribeTaskTest, ACancellationFromOutsideDuringEncodingStopsBeforeDecoding) {
  // The encoder waits at a gate; the test cancels the run there, then opens it.
  struct EncoderGate {
    std::mutex mutex;
    std::optional<korvello::CheckedContinuation<void>> continuation;  // guarded by mutex
    korvello::testing::Event reached;
  };
  auto gate = std::make_shared<EncoderGate>();
  encoder_->behaviour.delay = [gate]() -> korvello::Task<void> {
    co_await korvello::withCheckedContinuation<void>([&gate](korvello::CheckedContinuation<void> continuation) {
      // The continuation is stored before the event is set, so a test woken by reached finds it
      // filled. The encoder then stays suspended until the test resumes it.
      std::lock_guard lock(gate->mutex);
      gate->continuation = continuation;
      gate->reached.set();
    });
  };
  decoder_->attempts[{0, 0}] = {.tokens = kTaskOneSegment};
  // Held by a shared pointer because the detached run keeps its own copy and may go on
  // independently of this function.
  std::shared_ptr<TranscribeTask> task = makeTask();
  auto run = korvello::spawnDetached(korvello::TaskPriority::medium, [task]() -> korvello::Task<void> {
    (void)co_await task->run(taskAudio(100000), std::nullopt, {});
  });
  // The order matters: wait until the encoder is suspended, cancel, and only then resume.
  // Cancelling before the gate is reached could end the run ahead of encoding, and the counts
  // below would differ.
  ASSERT_TRUE(gate->reached.wait());
  run.cancel();
  {
    std::lock_guard lock(gate->mutex);
    gate->continuation->resume();
  }
  EXPECT_THROW(korvello::testing::blockingWait([run]() { return run.value(); }), korvello::CancellationError);
  EXPECT_EQ(encoder_->calls(), 1);
  EXPECT_TRUE(decoder_->calls().empty());
  // The encoding under way is completed and counted; the cancellation takes effect after it,
  // before the first decoding.
  EXPECT_EQ(task->timings().totalEncodingRuns, 1);
}

TEST_F(TranscribeTaskTest, EveryFailureEndsTheRunAndItsIntervals) {
  struct FailureRow {
    const char* name;
    std::function<void(TranscribeTaskTest&)> arrange;
    std::string message;
    // Separates failures before decoding, with 0 calls, from those in or after it. The value 1 for
    // a failing decoder shows that an error, unlike a fallback, does not lead to the next
    // temperature.
    int decodeCalls;
  };
  const auto failing = std::make_exception_ptr(std::runtime_error("stage down"));
  const FailureRow rows[] = {
      {"decoder inputs", [failing](TranscribeTaskTest& f) { f.decoder_->prepareFailure = failing; }, "stage down", 0},
      {"the prefill", [failing](TranscribeTaskTest& f) { f.decoder_->prefillFailure = failing; }, "stage down", 0},
      {"the spectrogram fails", [failing](TranscribeTaskTest& f) { f.extractor_->behaviour.failure = failing; },
       "stage down", 0},
      {"no spectrogram", [](TranscribeTaskTest& f) { f.extractor_->behaviour.answersNothing = true; },
       "Mel output is nil", 0},
      {"the encoder fails", [failing](TranscribeTaskTest& f) { f.encoder_->behaviour.failure = failing; },
       "stage down", 0},
      {"no encoding", [](TranscribeTaskTest& f) { f.encoder_->behaviour.answersNothing = true; },
       "Encoder output is nil", 0},
      {"decoding fails: no further temperature", [failing](TranscribeTaskTest& f) {
         f.decoder_->attempts[{0, 0}].failure = failing;
       }, "stage down", 1},
      {"word timings fail", [](TranscribeTaskTest& f) {
         f.decoder_->attempts[{0, 0}].alignmentWeights =
             korvello::MLMultiArray::make({}, korvello::MLMultiArrayDataType::float16);
       }, "Invalid shape in alignmentWeights", 1},
  };
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.name);
    extractor_ = std::make_shared<testing::FixedFeatureExtractor>();
    encoder_ = std::make_shared<testing::FixedAudioEncoder>();
    decoder_ = std::make_shared<testing::ScriptedTextDecoding>(suite_->tokenizer());
    decoder_->attempts[{0, 0}] = {.tokens = kTaskOneSegment};
    // Arranged after the default script is set, because two of the rows alter that same first
    // attempt.
    row.arrange(*this);
    DecodingOptions options;
    // On for every row, but needed by the last one, whose error arises only when word timings are
    // worked out.
    options.wordTimestamps = true;
    TaskIntervals intervals;
    auto task = makeTask();
    try {
      runTask(*task, taskAudio(100000), options);
      ADD_FAILURE() << "no error";
    } catch (const std::exception& error) {
      EXPECT_EQ(std::string(error.what()), row.message);
    }
    EXPECT_EQ(static_cast<int>(decoder_->calls().size()), row.decodeCalls);
    intervals.expectBalanced(1);
  }

  // Attempts that end without a result, and a clip reaching past the recording.
  decoder_ = std::make_shared<testing::ScriptedTextDecoding>(suite_->tokenizer());
  decoder_->attempts[{0, 0}] = {.tokens = kTaskOneSegment};
  DecodingOptions noAttempts;
  // The number of attempts is this count plus one, so −1 leaves none, not even the first, and the
  // window ends without a result.
  noAttempts.temperatureFallbackCount = -1;
  TaskIntervals intervals;
  try {
    runTask(*makeTask(), taskAudio(100000), noAttempts);
    ADD_FAILURE() << "no error";
  } catch (const WhisperError& error) {
    EXPECT_EQ(error, WhisperError::decodingFailed("Decoding failed"));
  }
  extractor_ = std::make_shared<testing::FixedFeatureExtractor>();
  DecodingOptions pastTheEnd;
  // The clip ends at 100 s but the recording at 10 s. After the first window the loop still has
  // clip left, finds no samples at the new seek and throws before a second call of the extractor,
  // so only seek 0 is seen.
  pastTheEnd.clipTimestamps = {0, 100};
  try {
    runTask(*makeTask(), taskAudio(160000), pastTheEnd);
    ADD_FAILURE() << "no error";
  } catch (const WhisperError& error) {
    EXPECT_EQ(error, WhisperError::transcriptionFailed("Audio samples are nil"));
  }
  EXPECT_THAT(seenSeeks(), ElementsAre(0));
  intervals.expectBalanced(2);
}

TEST_F(TranscribeTaskTest, TheTextHoldsOnlyTextTokensTrimmedOfSpaces) {
  auto task = makeTask();
  // Called directly, without a run. With no text tokens the text is empty, and without a language
  // the result falls back to \"en\".
  const auto special = task->finalizeTranscriptionResult({kTaskSot, taskTime(0), kTaskEot}, {}, std::nullopt, {});
  EXPECT_EQ(special->text(), "");
  EXPECT_EQ(special->language(), "en");
  // The character codes serve as token ids here. Trimming takes the leading space of \" Hello\"
  // and the tab at the end, then stops at the line break, which also keeps the space before it.
  const auto spaced = task->finalizeTranscriptionResult({kTaskHello, ' ', '\n', '\t'}, {}, "de", {});
  EXPECT_EQ(spaced->text(), "Hello \n");  // the line break stays, the tab goes
  EXPECT_EQ(spaced->language(), "de");
}

}  // namespace
}  // namespace lomarind
