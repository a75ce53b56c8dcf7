// The live transcriber's loop on a scripted audio processor and a manual
// clock, with fixed stages, a scripted decoder and the real segment seeker;
// and its result, progress and early-stop rules as tables.
#include "libs/lomarind/audio/audio_stream_transcriber.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <mutex>

#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "libs/lomarind/audio/audio_processor.h"
#include "libs/lomarind/decoding/text_utilities.h"
#include "libs/lomarind/decoding/whisper_error.h"
#include "libs/lomarind/models/whisper_tokenizer.h"
#include "libs/lomarind/pipeline/segment_seeker.h"
#include "libs/lomarind/testing/captured_log.h"
#include "libs/lomarind/testing/fixed_audio_stages.h"
#include "libs/lomarind/testing/scripted_text_decoding.h"
#include "libs/lomarind/testing/whisper_tokenizer_folder.h"
#include "platform/audio/audio_property.h"
#include "platform/audio/testing/fake_audio_device_backend.h"
#include "platform/audio/testing/fake_direct_capture_backend.h"

namespace lomarind {
namespace {

using StreamState = AudioStreamTranscriber::State;
using StreamChange = std::pair<StreamState, StreamState>;

// Repeated here because the implementation keeps its own constant in an unnamed namespace.
constexpr const char* kStreamWaiting = "Waiting for speech...";
// A float holds whole numbers up to 2^24 exactly and dividing by a power of two loses nothing, so
// multiplying a sample by this scale gives back its exact index. The longest capture here, 307200
// samples, stays below 0.15 in amplitude.
constexpr float kStreamScale = 2097152.0f;  // 2^21: sample i holds i / 2^21

// Capture without a device: the test sets the histories; starts, stops and
// the windows the pass cuts are counted.
class ScriptedStreamProcessor final : public AudioProcessing {
public:
  // Returns a copy under the lock, because the loop reads it on its executor while the test thread
  // replaces the histories.
  std::vector<float> audioSamples() const override {
    std::lock_guard lock(mutex_);
    return samples_;
  }
  void purgeAudioSamples(std::int64_t) override {}
  std::vector<float> relativeEnergy() const override {
    std::lock_guard lock(mutex_);
    return energy_;
  }
  std::int64_t relativeEnergyWindow() const override { return 20; }
  void setRelativeEnergyWindow(std::int64_t) override {}
  void startRecordingLive(std::optional<AudioDeviceID>, AudioBufferCallback callback) override {
    std::lock_guard lock(mutex_);
    // Counted before the failure is thrown, so a failed start still shows in `starts()`, but its
    // callback is not stored.
    ++starts_;
    if (startFailure) std::rethrow_exception(startFailure);
    callback_ = std::move(callback);
  }
  LiveAudioStream startStreamingRecordingLive(std::optional<AudioDeviceID>) override {
    return AsyncThrowingStream<std::vector<float>>::makeStream();
  }
  void pauseRecording() override {}
  // Only counts. The callback stays stored, so a `deliver` after a stop would still reach the
  // transcriber.
  void stopRecording() override {
    std::lock_guard lock(mutex_);
    ++stops_;
  }
  void resumeRecordingLive(std::optional<AudioDeviceID>, AudioBufferCallback) override {}
  std::shared_ptr<AudioProcessorOutputType> padOrTrim(std::span<const float> array, std::int64_t startAt,
                                                      std::int64_t toLength) override {
    {
      std::lock_guard lock(mutex_);
      // A count of zero in `windows()` is how the tests tell that no pass got as far as cutting
      // audio.
      ++windows_;
    }
    // The cutting itself is the real processor's, so offsets and padding in these tests behave as
    // in production; a null window is passed on as null.
    auto window = AudioProcessor::padOrTrimAudio(array, startAt, toLength);
    return window ? std::make_shared<MultiArrayStageValue>(std::move(window)) : nullptr;
  }

  // Swaps both histories under one lock, so no single read sees a half-written vector. The loop
  // fetches them in separate calls, so tests set them before a start or while the loop sleeps.
  void setHistories(std::vector<float> samples, std::vector<float> energy) {
    std::lock_guard lock(mutex_);
    samples_ = std::move(samples);
    energy_ = std::move(energy);
  }
  // Delivers one buffer as the capture thread would.
  void deliver() {
    // The callback is copied under the lock and called outside it. The mutex is not recursive, so
    // a callback that read the energy on this thread would otherwise deadlock.
    AudioBufferCallback callback;
    {
      std::lock_guard lock(mutex_);
      callback = callback_;
    }
    // An empty buffer is enough: the transcriber ignores the argument and reads the energy history
    // instead.
    if (callback) callback({});
  }
  int starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  int stops() const {
    std::lock_guard lock(mutex_);
    return stops_;
  }
  int windows() const {
    std::lock_guard lock(mutex_);
    return windows_;
  }

  // When set, `startRecordingLive` throws it. The test assigns it without the lock, so that must
  // happen before any start.
  std::exception_ptr startFailure;

private:
  // Mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  std::vector<float> samples_;   // guarded by mutex_
  std::vector<float> energy_;    // guarded by mutex_
  AudioBufferCallback callback_;  // guarded by mutex_
  int starts_ = 0;               // guarded by mutex_
  int stops_ = 0;                // guarded by mutex_
  int windows_ = 0;              // guarded by mutex_
};

// A manual clock that lets the test wait until the loop is asleep.
class StreamTestClock final : public korvello::MonotonicClock {
public:
  time_point now() const override { return clock_.now(); }
  TimerId addTimer(time_point deadline, std::move_only_function<void()> fire) override {
    // The timer is registered before it is counted. In the other order a test could see the pause,
    // advance the clock too early and leave the loop asleep for good.
    const TimerId id = clock_.addTimer(deadline, std::move(fire));
    std::lock_guard lock(mutex_);
    ++added_;
    changed_.notify_all();
    return id;
  }
  bool cancelTimer(TimerId id) override { return clock_.cancelTimer(id); }

  // Waits until `count` pauses have begun in all.
  bool waitForPauses(int count) {
    // `count` is a total over the clock's whole life, not since the last call, so a test that
    // starts several loops on one clock must add up the earlier pauses. Returns false after 30
    // real seconds instead of hanging.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return added_ >= count; });
  }
  // The same length as the loop's idle pause; a shorter step would not wake it.
  void advancePause() { clock_.advance(std::chrono::milliseconds(100)); }

private:
  korvello::ManualClock clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int added_ = 0;  // guarded by mutex_
};

// Audio whose samples name their own position: sample 144000, nine seconds in, holds 144000 /
// 2^21. The first sample of a window thus tells where the pass began.
std::vector<float> streamCodedAudio(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(i) / kStreamScale;
  return samples;
}

// The text carries the end time cut to a whole number, so a segment from 3 to 6 reads " s6" and
// segments with different whole ends stay distinguishable.
TranscriptionSegment streamSegment(float start, float end) {
  TranscriptionSegment segment;
  segment.start = start;
  segment.end = end;
  segment.text = " s" + std::to_string(static_cast<int>(end));
  return segment;
}

// The overall text is left empty, since `applyResult` looks at the segments alone.
std::shared_ptr<const TranscriptionResult> streamResult(std::vector<TranscriptionSegment> segments) {
  return std::make_shared<TranscriptionResult>("", std::move(segments), "en", TranscriptionTimings{});
}

// Sets only the text and the fallback count, the two values `applyProgress` reads.
TranscriptionProgress streamProgress(std::string text, double fallbacks) {
  TranscriptionProgress progress;
  progress.text = std::move(text);
  progress.timings.totalDecodingFallbacks = fallbacks;
  return progress;
}

// Builds transcribers over fixed stages, one scripted decoder and one manual clock, and records
// each reported change. Transcribers made within one test share the processor, the clock and the
// change list, so counts carry over from one to the next.
class AudioStreamTranscriberTest : public ::testing::Test {
protected:
  // Made once for the suite, before the first fixture object exists; the initialiser of `decoder_`
  // already asks it for the tokenizer.
  static void SetUpTestSuite() { suite_ = new testing::SuiteWhisperTokenizer("lomarind-stream"); }
  static void TearDownTestSuite() { delete suite_; }

  std::shared_ptr<AudioStreamTranscriber> makeTranscriber(bool useVAD = false, bool granted = true,
                                                          std::shared_ptr<AudioProcessing> processor = nullptr) {
    // The limits the tests calculate with: the last 2 segments are kept back, the silence
    // threshold is 0.3, and the compression check looks at 60 tokens.
    auto transcriber = AudioStreamTranscriber::create(
        encoder_, extractor_, std::make_shared<SegmentSeeker>(), decoder_, suite_->tokenizer(),
        processor ? processor : processor_,
        DecodingOptions(), 2, 0.3f, 60, useVAD,
        [this](const StreamState& from, const StreamState& to) {
          // Called on the transcriber's executor while the test thread waits or reads, hence the
          // lock and the notification.
          std::lock_guard lock(changesMutex_);
          changes_.emplace_back(from, to);
          changed_.notify_all();
        },
        clock_, [granted]() -> korvello::Task<bool> { co_return granted; });
    return transcriber;
  }

  // Blocks the test thread until the executor has answered, so changes made there earlier are
  // included.
  static StreamState stateOf(const std::shared_ptr<AudioStreamTranscriber>& transcriber) {
    return korvello::testing::blockingWait([&]() { return transcriber->state(); });
  }
  // Runs a coroutine to its end on the blocked test thread. Exceptions from the body come out of
  // this call, which the test of the failing start relies on.
  static void await(std::function<korvello::Task<void>()> body) {
    korvello::testing::blockingWait([&]() -> korvello::Task<bool> {
      co_await body();
      co_return true;
    });
  }
  static korvello::TaskHandle<void> startInBackground(const std::shared_ptr<AudioStreamTranscriber>& transcriber) {
    // The lambda holds the transcriber by value, and the handle returned is what `stopAndJoin`
    // later waits on.
    return korvello::spawnDetached(korvello::TaskPriority::medium,
                                   [transcriber]() { return transcriber->startStreamTranscription(); });
  }
  // Stops while the loop sleeps, wakes it and waits for the start to return.
  void stopAndJoin(const std::shared_ptr<AudioStreamTranscriber>& transcriber, korvello::TaskHandle<void>& running) {
    // The stop must come before the clock moves. Woken first, the loop would still find
    // `isRecording` set, begin another pause and wait for an advance that never comes.
    await([&]() { return transcriber->stopStreamTranscription(); });
    clock_.advancePause();
    korvello::testing::blockingWait([&]() -> korvello::Task<bool> {
      co_await running.value();
      co_return true;
    });
  }
  // Waits until a reported new state satisfies `test`.
  bool waitForState(const std::function<bool(const StreamState&)>& test) {
    std::unique_lock lock(changesMutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      // Searches the whole history of reports, not the current state, so a condition that held
      // once counts even if it has passed. Tests need a condition that no earlier report meets, or
      // must clear `changes_` first.
      return std::any_of(changes_.begin(), changes_.end(), [&](const StreamChange& c) { return test(c.second); });
    });
  }
  // A copy, so the test can walk the list while further reports arrive.
  std::vector<StreamChange> changes() {
    std::lock_guard lock(changesMutex_);
    return changes_;
  }

  static testing::SuiteWhisperTokenizer* suite_;
  std::shared_ptr<testing::FixedFeatureExtractor> extractor_ = std::make_shared<testing::FixedFeatureExtractor>();
  std::shared_ptr<testing::FixedAudioEncoder> encoder_ = std::make_shared<testing::FixedAudioEncoder>();
  std::shared_ptr<testing::ScriptedTextDecoding> decoder_ =
      std::make_shared<testing::ScriptedTextDecoding>(suite_->tokenizer());
  std::shared_ptr<ScriptedStreamProcessor> processor_ = std::make_shared<ScriptedStreamProcessor>();
  // A fixture member, so it outlives the transcribers held by the test bodies, as their reference
  // to the clock requires.
  StreamTestClock clock_;
  std::mutex changesMutex_;
  std::condition_variable changed_;
  std::vector<StreamChange> changes_;  // guarded by changesMutex_
};

testing::SuiteWhisperTokenizer* AudioStreamTranscriberTest::suite_ = nullptr;

TEST_F(AudioStreamTranscriberTest, UpToOneSecondOfNewAudioOnlyWaitsAndShowsTheWaitingTextWhenEmpty) {
  // 0.9 s and exactly 1.0 s: the second value pins the limit as "more than one second".
  for (const std::size_t samples : {std::size_t{14400}, std::size_t{16000}}) {
    SCOPED_TRACE(samples);
    processor_->setHistories(std::vector<float>(samples, 0.5f), std::vector<float>(10, 1.0f));
    auto transcriber = makeTranscriber();
    // The clock counts pauses over both rounds. Each round begins two, so the second round waits
    // for pauses 3 and 4, and the last part of the test for pause 5.
    const int pausesBefore = samples == 14400 ? 0 : 2;
    auto running = startInBackground(transcriber);
    ASSERT_TRUE(clock_.waitForPauses(pausesBefore + 1));
    EXPECT_EQ(stateOf(transcriber).currentText, kStreamWaiting);
    clock_.advancePause();
    // The second pause proves that the loop woke, found nothing new and went to sleep again, still
    // without a pass.
    ASSERT_TRUE(clock_.waitForPauses(pausesBefore + 2));
    stopAndJoin(transcriber, running);
    EXPECT_EQ(processor_->windows(), 0);
    // Waiting must not move the size, or short stretches of audio would never add up to a second.
    EXPECT_EQ(stateOf(transcriber).lastBufferSize, 0);
  }

  // A text on show stays.
  auto transcriber = makeTranscriber();
  // Puts a text on show before the start; the waiting text is set only when the current text is
  // empty.
  await([&]() { return transcriber->handleProgress(streamProgress("so far", 0)); });
  auto running = startInBackground(transcriber);
  // Pauses 1 to 4 belong to the two rounds above.
  ASSERT_TRUE(clock_.waitForPauses(5));
  EXPECT_EQ(stateOf(transcriber).currentText, "so far");
  stopAndJoin(transcriber, running);
}

TEST_F(AudioStreamTranscriberTest, MoreThanOneSecondRunsAPassFromTheLastConfirmedEnd) {
  testing::SharedCapturedLog log(brintholm::Logging::LogLevel::info);
  auto transcriber = makeTranscriber();
  // Confirmed up to 9 s by an earlier pass.
  await([&]() {
    return transcriber->processTranscriptionResult(streamResult(
        {streamSegment(0, 3), streamSegment(3, 6), streamSegment(6, 9), streamSegment(9, 12), streamSegment(12, 15)}));
  });
  // One sample more than 10 s. Nothing has been passed yet, so all of it counts as new, although
  // decoding begins at 9 s.
  processor_->setHistories(streamCodedAudio(160001), std::vector<float>(100, 1.0f));
  // One segment from 9.0 to 9.5 s.
  decoder_->attempts[{0, 0}] = {.tokens = {50258, 50364, 260, 50364 + 25, 50257}};
  auto running = startInBackground(transcriber);
  ASSERT_TRUE(clock_.waitForPauses(1));  // the pass ran; nothing new since

  const auto seen = extractor_->seen();
  ASSERT_EQ(seen.size(), 1u);
  // 9 s × 16000 samples per second = 144000, read back from the first sample of the window the
  // extractor received.
  EXPECT_EQ(static_cast<std::int64_t>(seen[0].first * kStreamScale), 144000);
  const StreamState state = stateOf(transcriber);
  EXPECT_EQ(state.lastBufferSize, 160001);
  // The pass gave a single segment, fewer than the two kept back, so the confirmed end and the
  // three confirmed segments stay as they were.
  EXPECT_EQ(state.lastConfirmedSegmentEndSeconds, 9.0f);
  EXPECT_EQ(state.confirmedSegments.size(), 3u);
  ASSERT_EQ(state.unconfirmedSegments.size(), 1u);
  EXPECT_FLOAT_EQ(state.unconfirmedSegments[0].start, 9.0f);
  EXPECT_FLOAT_EQ(state.unconfirmedSegments[0].end, 9.5f);
  EXPECT_TRUE(state.isRecording);

  // A captured buffer refreshes the energy on the actor.
  processor_->setHistories(streamCodedAudio(160001), {0.25f, 0.5f});
  processor_->deliver();
  EXPECT_TRUE(log.waitFor("Realtime transcription has started"));
  // No buffer was delivered earlier, so a history of two energies can only come from this refresh.
  ASSERT_TRUE(waitForState([](const StreamState& s) { return s.bufferEnergy.size() == 2; }));
  EXPECT_EQ(stateOf(transcriber).bufferEnergy, (std::vector<float>{0.25f, 0.5f}));

  stopAndJoin(transcriber, running);
  EXPECT_TRUE(log.waitFor("Realtime transcription has ended"));
  EXPECT_EQ(processor_->stops(), 1);
  // The stop's own change is isRecording alone.
  bool sawStop = false;
  // Looks for the report in which recording ends and compares it with its own old state plus that
  // one change, which shows that a stop touches no other field.
  for (const auto& [from, to] : changes()) {
    if (from.isRecording && !to.isRecording) {
      StreamState expected = from;
      expected.isRecording = false;
      EXPECT_EQ(to, expected);
      sawStop = true;
    }
  }
  EXPECT_TRUE(sawStop);
}

TEST_F(AudioStreamTranscriberTest, WithVoiceDetectionSilentAudioIsSkippedAndKeepsGrowing) {
  testing::SharedCapturedLog log(brintholm::Logging::LogLevel::debug);
  // Two seconds, enough for a pass by length, but with all energies at 0 and so below the 0.3
  // threshold.
  processor_->setHistories(std::vector<float>(32000, 0.0f), std::vector<float>(20, 0.0f));
  auto transcriber = makeTranscriber(true);
  auto running = startInBackground(transcriber);
  ASSERT_TRUE(clock_.waitForPauses(1));
  EXPECT_TRUE(log.waitFor("No voice detected, skipping transcribe"));
  const StreamState state = stateOf(transcriber);
  // Still 0, so these two seconds are counted again together with whatever arrives next.
  EXPECT_EQ(state.lastBufferSize, 0);
  EXPECT_EQ(state.currentText, kStreamWaiting);
  EXPECT_EQ(processor_->windows(), 0);

  // A second start while running returns at once and starts nothing.
  await([&]() { return transcriber->startStreamTranscription(); });
  // The second start returned at the `isRecording` check, before it reached the processor.
  EXPECT_EQ(processor_->starts(), 1);
  stopAndJoin(transcriber, running);
}

TEST_F(AudioStreamTranscriberTest, RefusalsAndFailuresOfTheStart) {
  {
    testing::SharedCapturedLog log(brintholm::Logging::LogLevel::error);
    auto refused = makeTranscriber(false, false);
    await([&]() { return refused->startStreamTranscription(); });
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Microphone access was not granted."});
    // A refusal returns before the first state change, so nothing at all is reported.
    EXPECT_TRUE(changes().empty());
    EXPECT_EQ(processor_->starts(), 0);
  }

  // From here on the scripted processor refuses to start capture, so the exception passes through
  // the start to its caller.
  processor_->startFailure = std::make_exception_ptr(WhisperError::microphoneUnavailable("no source"));
  auto failing = makeTranscriber();
  try {
    await([&]() { return failing->startStreamTranscription(); });
    ADD_FAILURE() << "the start succeeded";
  } catch (const WhisperError& error) {
    EXPECT_EQ(error, WhisperError::microphoneUnavailable("no source"));
  }
  // The flag is set before capture is started, and the exception skips the loop without clearing
  // it.
  EXPECT_TRUE(stateOf(failing).isRecording);
}

TEST_F(AudioStreamTranscriberTest, AFailingPassEndsTheLoopWithRecordingStillOn) {
  testing::SharedCapturedLog log(brintholm::Logging::LogLevel::error);
  // The failure comes from the feature extractor, deep inside the pass, and so travels through the
  // task back to the loop.
  extractor_->behaviour.failure = std::make_exception_ptr(WhisperError::transcriptionFailed("stage down"));
  // 16001 samples are the fewest that run a pass.
  processor_->setHistories(std::vector<float>(16001, 0.5f), std::vector<float>(10, 1.0f));
  auto transcriber = makeTranscriber();
  // Needs no background task or clock: the first turn decodes at once, fails and ends the loop
  // before any pause.
  await([&]() { return transcriber->startStreamTranscription(); });  // returns without error
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Error: stage down"});
  const StreamState state = stateOf(transcriber);
  EXPECT_TRUE(state.isRecording);
  // The size was recorded before the pass began, and the failure does not take it back.
  EXPECT_EQ(state.lastBufferSize, 16001);
  EXPECT_EQ(processor_->stops(), 0);
  // Still recording: a start returns at once.
  await([&]() { return transcriber->startStreamTranscription(); });
  EXPECT_EQ(processor_->starts(), 1);
}

TEST_F(AudioStreamTranscriberTest, ResultsConfirmAllButTheLastSegmentsOnce) {
  const std::vector<TranscriptionSegment> five = {streamSegment(0, 3), streamSegment(3, 6), streamSegment(6, 9),
                                                  streamSegment(9, 12), streamSegment(12, 15)};
  auto transcriber = makeTranscriber();
  // Puts a text on show first, so that the result has something to clear.
  await([&]() { return transcriber->handleProgress(streamProgress("partial", 0)); });
  // Remembers the number of reports so far, so the check below counts only those caused by the
  // result.
  const std::size_t before = changes().size();
  await([&]() { return transcriber->processTranscriptionResult(streamResult(five)); });
  StreamState state = stateOf(transcriber);
  // Five segments less the two kept back leave three, ending at 9 s.
  EXPECT_EQ(state.confirmedSegments, (std::vector<TranscriptionSegment>{five[0], five[1], five[2]}));
  EXPECT_EQ(state.unconfirmedSegments, (std::vector<TranscriptionSegment>{five[3], five[4]}));
  EXPECT_EQ(state.lastConfirmedSegmentEndSeconds, 9.0f);
  EXPECT_EQ(state.currentText, "");
  // One report per field: text, unconfirmed text, end, confirmed, unconfirmed.
  EXPECT_EQ(changes().size() - before, 5u);

  // The same result again confirms nothing twice.
  await([&]() { return transcriber->processTranscriptionResult(streamResult(five)); });
  // The second time, the last confirmable end is 9 s, not later than the recorded 9 s, so the
  // confirming step is skipped.
  EXPECT_EQ(stateOf(transcriber).confirmedSegments.size(), 3u);

  // Two segments: both stay unconfirmed.
  const std::vector<TranscriptionSegment> two = {streamSegment(9, 10), streamSegment(10, 11)};
  await([&]() { return transcriber->processTranscriptionResult(streamResult(two)); });
  state = stateOf(transcriber);
  // Two segments do not exceed the two required, so they replace the unconfirmed list and the
  // confirmed one stays.
  EXPECT_EQ(state.unconfirmedSegments, two);
  EXPECT_EQ(state.confirmedSegments.size(), 3u);

  // Confirmable segments that end before the confirmed end: only the
  // unconfirmed ones are replaced.
  const std::vector<TranscriptionSegment> early = {streamSegment(1, 2), streamSegment(2, 4), streamSegment(4, 5)};
  await([&]() { return transcriber->processTranscriptionResult(streamResult(early)); });
  state = stateOf(transcriber);
  EXPECT_EQ(state.confirmedSegments.size(), 3u);
  // Of these three only the first could be confirmed, and its end at 2 s lies before 9 s.
  EXPECT_EQ(state.lastConfirmedSegmentEndSeconds, 9.0f);
  EXPECT_EQ(state.unconfirmedSegments, (std::vector<TranscriptionSegment>{early[1], early[2]}));
}

TEST_F(AudioStreamTranscriberTest, ProgressKeepsReplacedTextsAndLogsFallbacks) {
  // The debug level is needed because ignored progress reports are logged there.
  testing::SharedCapturedLog log(brintholm::Logging::LogLevel::debug);
  auto transcriber = makeTranscriber();
  await([&]() { return transcriber->handleProgress(streamProgress("hello there", 0)); });
  // Shorter, same fallbacks: the old text is kept.
  await([&]() { return transcriber->handleProgress(streamProgress("hello", 0)); });
  StreamState state = stateOf(transcriber);
  // 5 graphemes replace 11 while the fallback count stays 0, so the longer text is saved.
  EXPECT_EQ(state.unconfirmedText, std::vector<std::string>{"hello there"});
  EXPECT_EQ(state.currentText, "hello");

  // Shorter after a fallback: logged instead.
  await([&]() { return transcriber->handleProgress(streamProgress("he", 1)); });
  state = stateOf(transcriber);
  // The count went from 0 to 1, so "hello" is dropped rather than saved, and the list still has
  // one entry.
  EXPECT_EQ(state.unconfirmedText.size(), 1u);
  EXPECT_EQ(state.currentText, "he");
  EXPECT_EQ(state.currentFallbacks, 1);
  EXPECT_EQ(log.count("Fallback occured: 1"), 1u);

  // Counts that are no number of fallbacks change nothing.
  const std::size_t before = changes().size();
  // Not a number, infinite, and finite but beyond the 64-bit range of about 9.22e18: the three
  // ways a double cannot become a count.
  for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e19}) {
    await([&]() { return transcriber->handleProgress(streamProgress("x", bad)); });
  }
  // Even the text "x" is not taken over, since the report is rejected before any change.
  EXPECT_EQ(changes().size(), before);
  EXPECT_EQ(log.count("Ignoring a progress report with fallback count"), 3u);
}

// The names of the fields that differ between two states.
std::vector<std::string> streamChangedFields(const StreamState& a, const StreamState& b) {
  // Compares all nine fields of the state. A field added to `State` must be added here too, or its
  // changes would look like reports that change nothing.
  std::vector<std::string> fields;
  if (a.isRecording != b.isRecording) fields.push_back("isRecording");
  if (a.currentFallbacks != b.currentFallbacks) fields.push_back("currentFallbacks");
  if (a.lastBufferSize != b.lastBufferSize) fields.push_back("lastBufferSize");
  if (a.lastConfirmedSegmentEndSeconds != b.lastConfirmedSegmentEndSeconds) {
    fields.push_back("lastConfirmedSegmentEndSeconds");
  }
  if (a.bufferEnergy != b.bufferEnergy) fields.push_back("bufferEnergy");
  if (a.currentText != b.currentText) fields.push_back("currentText");
  if (a.confirmedSegments != b.confirmedSegments) fields.push_back("confirmedSegments");
  if (a.unconfirmedSegments != b.unconfirmedSegments) fields.push_back("unconfirmedSegments");
  if (a.unconfirmedText != b.unconfirmedText) fields.push_back("unconfirmedText");
  return fields;
}

// Whisper tokens of the scripted passes.
constexpr std::int64_t kStreamSot = 50258;
constexpr std::int64_t kStreamEot = 50257;
// The token for a time of k × 0.02 s, so k = 150 stands for 3 s.
std::int64_t streamTime(std::int64_t k) { return 50364 + k; }
// Timestamp pairs around one text token per 3 s segment, from 0 to 3 × n s.
std::vector<std::int64_t> streamSegmentTokens(int segments, std::int64_t text) {
  // For two segments and text 300 this builds start, 0 s, 301, 3 s, 3 s, 302, 6 s, end.
  std::vector<std::int64_t> tokens = {kStreamSot, streamTime(0)};
  for (int i = 1; i <= segments; ++i) {
    tokens.push_back(text + i);
    tokens.push_back(streamTime(150 * i));
    // An inner boundary appears twice, as the end of one segment and the start of the next; the
    // last one has no successor and appears once.
    if (i < segments) tokens.push_back(streamTime(150 * i));
  }
  tokens.push_back(kStreamEot);
  return tokens;
}

// Drives the transcriber with the real `AudioProcessor` over fake capture units through two
// passes, a stop and a restart. Audio is delivered while the loop sleeps, so the point at which
// each pass sees it, and therefore each size below, is fixed.
TEST_F(AudioStreamTranscriberTest, EndToEndOnTheRealProcessorConfirmsPassByPassAndRestarts) {
  auto devices = std::make_shared<korvello::FakeAudioDeviceBackend>();
  devices->setDefaultInputDevice(3);
  // The processor calls the factory from the transcriber's side while the test thread picks units
  // to deliver to, so the list needs a lock.
  std::mutex unitsMutex;
  std::vector<std::shared_ptr<korvello::FakeDirectCaptureBackend>> units;  // guarded by unitsMutex
  // Each capture start asks this factory for a unit: the first run uses unit 0 and the restart
  // unit 1.
  auto processor = std::make_shared<AudioProcessor>(
      [&]() -> std::shared_ptr<korvello::DirectCaptureBackend> {
        auto unit = std::make_shared<korvello::FakeDirectCaptureBackend>(
            korvello::AudioFormat::float32Interleaved(16000, 1), 800);
        // Each unit's sample i holds i / 2^21, so a window's first sample tells its seek.
        auto frame = std::make_shared<std::int64_t>(0);
        // The shared counter runs on across render calls, so slices join without a gap. Each unit
        // has its own counter, so indices begin at 0 again after the restart.
        unit->setRenderHook([frame](std::uint32_t frames, korvello::MutableAudioBufferList buffers) {
          auto* out = static_cast<float*>(buffers[0].data);
          for (std::uint32_t i = 0; i < frames; ++i) out[i] = static_cast<float>((*frame)++) / kStreamScale;
          return 0;
        });
        std::lock_guard lock(unitsMutex);
        units.push_back(unit);
        return unit;
      },
      devices);
  const auto unitAt = [&](std::size_t i) {
    std::lock_guard lock(unitsMutex);
    return units.at(i);
  };
  // Paced as a server would be: the ring between the server's thread and the
  // capture queue holds a bounded number of slices.
  const auto deliverSeconds = [&](std::size_t unit, int tenths) {
    // The argument is in tenths of a second, despite the name: each step delivers two slices of
    // 800 samples, which is 0.1 s at 16 kHz and adds one energy value. The starting size is read
    // first, so that expected sizes build on what this capture already holds.
    const std::size_t before = processor->audioEnergy().size();
    for (int i = 1; i <= tenths; ++i) {
      ASSERT_EQ(unitAt(unit)->deliver(800), 0);
      ASSERT_EQ(unitAt(unit)->deliver(800), 0);
      // Every 2 s, and at the end, waits until the transcriber has shown the new energies, which
      // proves that the processor has taken in the slices.
      if (i % 20 == 0 || i == tenths) {
        const std::size_t expected = before + static_cast<std::size_t>(i);
        ASSERT_TRUE(waitForState([expected](const StreamState& s) { return s.bufferEnergy.size() >= expected; }));
      }
    }
  };
  bool startedWhenStopSeen = false;
  auto transcriber = AudioStreamTranscriber::create(
      encoder_, extractor_, std::make_shared<SegmentSeeker>(), decoder_, suite_->tokenizer(), processor, DecodingOptions(), 2,
      0.3f, 60, false,
      [&, this](const StreamState& from, const StreamState& to) {
        // The report comes before the processor is told to stop, so the unit must still be running
        // at this moment.
        if (from.isRecording && !to.isRecording) startedWhenStopSeen = unitAt(units.size() - 1)->isStarted();
        std::lock_guard lock(changesMutex_);
        changes_.emplace_back(from, to);
        changed_.notify_all();
      },
      clock_, []() -> korvello::Task<bool> { co_return true; });

  // Pass 1 over 16 s: five segments ending at 3, 6, 9, 12 and 15 s.
  decoder_->attempts[{0, 0}] = {.tokens = streamSegmentTokens(5, 300)};
  auto running = startInBackground(transcriber);
  // Nothing has been captured yet, so the loop goes straight into its first pause and stays there
  // while 16 s arrive.
  ASSERT_TRUE(clock_.waitForPauses(1));
  deliverSeconds(0, 160);
  ASSERT_TRUE(waitForState([](const StreamState& s) { return s.bufferEnergy.size() == 160; }));
  // One step wakes the loop. It runs the pass, finds nothing new on the next turn and begins the
  // second pause, so waiting for that pause means the result has been applied.
  clock_.advancePause();
  ASSERT_TRUE(clock_.waitForPauses(2));
  StreamState state = stateOf(transcriber);
  // 160 steps × 1600 samples.
  EXPECT_EQ(state.lastBufferSize, 256000);
  ASSERT_EQ(state.confirmedSegments.size(), 3u);
  EXPECT_EQ(state.confirmedSegments[2].end, 9.0f);
  EXPECT_EQ(state.lastConfirmedSegmentEndSeconds, 9.0f);
  ASSERT_EQ(state.unconfirmedSegments.size(), 2u);
  // The segments ending at 12 and 15 s are kept back and decoded again by the next pass.
  EXPECT_EQ(state.unconfirmedSegments[1].end, 15.0f);

  // Pass 2 over 18 s decodes from 9 s; its first segment is confirmed after the first three.
  decoder_->attempts[{1, 0}] = {.tokens = streamSegmentTokens(3, 310)};
  // Two more seconds are enough for a pass: 288000 samples less the recorded 256000 leave 32000.
  deliverSeconds(0, 20);
  ASSERT_TRUE(waitForState([](const StreamState& s) { return s.bufferEnergy.size() == 180; }));
  clock_.advancePause();
  ASSERT_TRUE(clock_.waitForPauses(3));
  auto seen = extractor_->seen();
  ASSERT_EQ(seen.size(), 2u);
  // The first pass began at sample 0, the second at 9 s × 16000 = 144000.
  EXPECT_EQ(static_cast<std::int64_t>(seen[0].first * kStreamScale), 0);
  EXPECT_EQ(static_cast<std::int64_t>(seen[1].first * kStreamScale), 144000);
  state = stateOf(transcriber);
  // The second pass gives 9–12, 12–15 and 15–18 s. Keeping two back confirms the first, whose end
  // at 12 s is later than 9 s.
  ASSERT_EQ(state.confirmedSegments.size(), 4u);
  EXPECT_FLOAT_EQ(state.confirmedSegments[3].start, 9.0f);
  EXPECT_FLOAT_EQ(state.confirmedSegments[3].end, 12.0f);
  EXPECT_EQ(state.lastConfirmedSegmentEndSeconds, 12.0f);

  // Stop: the callback sees recording end while the unit still runs; after
  // the loop ends, nothing more reaches the processor.
  stopAndJoin(transcriber, running);
  EXPECT_TRUE(startedWhenStopSeen);
  // The stop reached the unit, so a further slice is refused.
  EXPECT_EQ(unitAt(0)->deliver(800), korvello::audio_status::notRunning);
  // All 18 s remain readable after the stop, and the refused slice added nothing.
  EXPECT_EQ(processor->audioSamples().size(), 288000u);

  // Every report changes at most one field; apart from the energy refreshes
  // and the progress texts, which follow other threads, the steps come in
  // the order of the loop.
  std::vector<std::string> steps;
  // Replays the reports of the whole run in the order they were made.
  for (const auto& [from, to] : changes()) {
    const std::vector<std::string> fields = streamChangedFields(from, to);
    ASSERT_LE(fields.size(), 1u);
    // A report can carry no difference, as when a result clears a list that is already empty.
    if (fields.empty()) continue;
    const std::string& field = fields[0];
    if (field == "bufferEnergy" || field == "currentText" || field == "currentFallbacks" ||
        field == "unconfirmedText") {
      continue;
    }
    steps.push_back(field);
  }
  // The recording flag at both ends encloses two passes of four steps each. Within a pass the size
  // comes before decoding, the confirmed end before the confirmed segments, and the unconfirmed
  // ones last.
  EXPECT_EQ(steps, (std::vector<std::string>{"isRecording", "lastBufferSize", "lastConfirmedSegmentEndSeconds",
                                             "confirmedSegments", "unconfirmedSegments", "lastBufferSize",
                                             "lastConfirmedSegmentEndSeconds", "confirmedSegments",
                                             "unconfirmedSegments", "isRecording"}));

  // A restart keeps the confirmed segments and, once the new capture is
  // more than a second past the old size, decodes from the old end.
  decoder_->attempts[{2, 0}] = {.tokens = streamSegmentTokens(1, 320)};
  running = startInBackground(transcriber);
  // The recorded size is still 288000 and the new capture is empty, so the difference is negative
  // and the loop pauses.
  ASSERT_TRUE(clock_.waitForPauses(4));
  // The new capture has dropped the 18 s of the first run.
  EXPECT_TRUE(processor->audioSamples().empty());
  // The state still shows the old energies until the first new buffer.
  deliverSeconds(1, 1);
  ASSERT_TRUE(waitForState([](const StreamState& s) { return s.bufferEnergy.size() == 1; }));
  {
    std::lock_guard lock(changesMutex_);
    // The first run reported up to 180 energies, which would satisfy most of the waits below at
    // once. With the list cleared, only later reports count.
    changes_.clear();
  }
  // With the first step this makes 192 tenths, or 307200 samples. That is 19200 past the old size,
  // or 1.2 s, just enough for a pass.
  deliverSeconds(1, 191);
  ASSERT_TRUE(waitForState([](const StreamState& s) { return s.isRecording && s.bufferEnergy.size() == 192; }));
  clock_.advancePause();
  ASSERT_TRUE(clock_.waitForPauses(5));
  seen = extractor_->seen();
  ASSERT_EQ(seen.size(), 3u);
  // The confirmed end survived the restart, so decoding begins at 12 s × 16000 = 192000.
  EXPECT_EQ(static_cast<std::int64_t>(seen[2].first * kStreamScale), 192000);
  state = stateOf(transcriber);
  // The pass gave one segment, which is kept back, so the four confirmed ones stay.
  EXPECT_EQ(state.confirmedSegments.size(), 4u);
  EXPECT_EQ(state.lastBufferSize, 307200);
  stopAndJoin(transcriber, running);
}

// Needs no fixture: the verdict is a static function of the progress, the options and the window.
TEST(AudioStreamTranscriberVerdictTest, StopsOnRepetitionOrLowConfidenceAndOtherwiseLeavesItToTheDecoder) {
  // 61 tokens that repeat compress far above 2.4; 60 are not measured.
  const std::vector<std::int64_t> repeated61(61, 440);
  // Checks the premise of the first row: 60 repeated tokens would exceed the threshold if
  // measured, so their lack of a verdict is due to the count alone.
  ASSERT_GT(TextUtilities::compressionRatio(std::vector<std::int64_t>(60, 440)), 2.4f);
  const std::vector<std::int64_t> repeated60(60, 440);
  std::vector<std::int64_t> varied61;
  // The multiplier shares no factor with 50000, so the 61 values all differ and compress poorly.
  for (std::int64_t i = 0; i < 61; ++i) varied61.push_back(i * 7919 % 50000);
  // Leaves out the first token, because with a window of 60 the verdict measures the last 60 of
  // 61.
  ASSERT_LT(TextUtilities::compressionRatio(std::vector<std::int64_t>(varied61.begin() + 1, varied61.end())), 2.4f);

  DecodingOptions noThreshold;
  // Cleared by hand, since the default options carry a threshold, as the rows that stop show.
  noThreshold.compressionRatioThreshold = std::nullopt;
  DecodingOptions noLogProb;
  noLogProb.logProbThreshold = std::nullopt;

  struct VerdictRow {
    const char* name;
    std::vector<std::int64_t> tokens;
    std::optional<float> avgLogprob;
    DecodingOptions options;
    std::optional<bool> verdict;
  };
  // Rows on tokens carry no log probability and rows on log probability no tokens, so each verdict
  // comes from one test alone. The default log-probability threshold lies between the -1.2 that
  // stops and the -0.8 that does not.
  const VerdictRow rows[] = {
      {"60 tokens are not measured", repeated60, std::nullopt, DecodingOptions(), std::nullopt},
      {"61 repeating tokens stop", repeated61, std::nullopt, DecodingOptions(), false},
      {"61 varied tokens go on", varied61, std::nullopt, DecodingOptions(), std::nullopt},
      {"no threshold, no ratio test", repeated61, std::nullopt, noThreshold, std::nullopt},
      {"no threshold, varied", varied61, std::nullopt, noThreshold, std::nullopt},
      {"log probability below the threshold", {}, -1.2f, DecodingOptions(), false},
      {"log probability above the threshold", {}, -0.8f, DecodingOptions(), std::nullopt},
      {"no log probability", {}, std::nullopt, DecodingOptions(), std::nullopt},
      {"no log-probability threshold", {}, -1.2f, noLogProb, std::nullopt},
  };
  for (const VerdictRow& row : rows) {
    TranscriptionProgress progress;
    progress.tokens = row.tokens;
    progress.avgLogprob = row.avgLogprob;
    // The row's name is added to a failure, since all rows share this one check.
    EXPECT_EQ(AudioStreamTranscriber::earlyStopVerdict(progress, row.options, 60), row.verdict) << row.name;
  }
}

}  // namespace
}  // namespace lomarind
