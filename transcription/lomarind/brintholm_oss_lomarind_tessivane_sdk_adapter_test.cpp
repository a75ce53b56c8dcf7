// The runtime and its adapter over a hand-made recognizer facade, a scripted
// diarizer and the scripted sound classifier, with injected loaders.
#include "transcription/lomarind/brintholm_oss_lomarind_tessivane_sdk_adapter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/run_blocking.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/concurrency/testing/event.h"
#include "core/file_system.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "core/testing/capturing_log_sink.h"
#include "core/testing/forwarding_durable_file_system.h"
#include "domain/transcription/post_recording_failure_diagnostic.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/audio_pcm_buffer.h"
#include "platform/media/mono_wav_file_writer.h"
#include "platform/soundclassifier/testing/scripted_sound_classifier.h"
#include "transcription/lomarind/brintholm_oss_lomarind_tessivane_runtime.h"
#include "transcription/lomarind/lomarind_tessivane_runtime_error.h"

namespace korvello {
namespace {

using RuntimeCase = LomarindTessivaneRuntimeError::Case;
using Results = lomarind::TranscriptionResults;

// Each span becomes one segment holding one word, and the word is inset by 0.25 s at both ends:
// {10, 12} gives a word from 10.25 to 11.75. That gap lets a test tell word times from segment
// times. The result's own text is "word" without a space while the segment text is " word", so a
// test can also tell which of the two an answer was built from.
std::shared_ptr<lomarind::TranscriptionResult> adapterTestResult(std::vector<std::pair<float, float>> spans) {
  std::vector<lomarind::TranscriptionSegment> segments;
  for (auto [start, end] : spans) {
    lomarind::TranscriptionSegment segment;
    segment.start = start;
    segment.end = end;
    segment.text = " word";
    segment.words = std::vector<lomarind::WordTiming>{
        {.word = " word", .tokens = {260}, .start = start + 0.25f, .end = end - 0.25f, .probability = 1}};
    segments.push_back(segment);
  }
  return std::make_shared<lomarind::TranscriptionResult>("word", segments, "en", lomarind::TranscriptionTimings{});
}

// Answers files and sample arrays as the test says; records what it heard.
class AdapterTestFacade : public lomarind::Lomarind {
public:
  explicit AdapterTestFacade(const lomarind::LomarindConfig& config) : Lomarind(config) {}
  ~AdapterTestFacade() override {
    // Setting the event here lets a test wait until the last owner has let go, whichever thread
    // that happens on.
    if (destroyed) destroyed->set();
  }

  Task<Results> transcribe(std::string audioPath, std::optional<lomarind::AudioInputOptions>,
                           std::optional<lomarind::DecodingOptions>, lomarind::TranscriptionCallback) override {
    heardPath = audioPath;
    // The length is read during the call because the music-free copy is gone by the time the test
    // can look.
    heardFrames = AudioFileReader::open(audioPath)->length();
    // Thrown only after the path and length are noted, so a failing run has still opened its audio
    // file.
    if (failsFiles) throw std::runtime_error("the recognizer broke");
    // Times are on the copy's clock, as a real recognizer would give them. The second span lies
    // past the music cut, so it shows whether the adapter maps times back onto the recording.
    co_return Results{adapterTestResult({{10.0f, 12.0f}, {61.9f, 63.0f}})};
  }
  Task<Results> transcribe(std::vector<float> audioArray, std::optional<lomarind::DecodingOptions>,
                           lomarind::TranscriptionCallback, lomarind::SegmentDiscoveryCallback) override {
    if (slowFragment) {
      slowFragment->entered.set();
      auto gate = slowFragment;
      co_await runBlocking([gate] { gate->release.wait(); });
    }
    (void)audioArray;
    // The answer is the same whatever samples come in, so an empty transcription in a test cannot
    // be due to the recognizer hearing nothing.
    co_return Results{adapterTestResult({{1.0f, 2.0f}})};
  }
  Task<void> unloadModels() override {
    ++unloads;
    co_return;
  }

  struct Gate {
    testing::Event entered;
    testing::Event release;
  };
  std::string heardPath;
  std::int64_t heardFrames = 0;
  bool failsFiles = false;
  std::shared_ptr<Gate> slowFragment;
  std::shared_ptr<testing::Event> destroyed;
  std::atomic<int> unloads{0};
};

// Ignores the samples and answers with fixed turns, so the attribution depends only on the word
// times the adapter kept.
class AdapterTestDiarizer final : public tessivane::Diarizer {
public:
  std::optional<std::string> modelFolder() const override { return std::nullopt; }
  brintholm::ModelState modelState() const override { return brintholm::ModelState::loaded; }
  Task<void> downloadModels() override { co_return; }
  Task<void> loadModels() override { co_return; }
  Task<void> unloadModels() override { co_return; }
  Task<tessivane::DiarizationResult> diarize(std::span<const float>, std::shared_ptr<const tessivane::DiarizationOptions>,
                                             tessivane::DiarizationProgressCallback) override {
    // Nobody speaks from 30 to 70 s. The second word sits at 62.15 s on the copy, inside that gap,
    // and at 78.05 s on the recording, inside speaker 1's turn. It gets the right speaker only
    // when its times were mapped back.
    std::vector<tessivane::SpeakerSegment> segments{
        tessivane::SpeakerSegment::fromTimes(tessivane::SpeakerInfo::speaker(0), 0, 30, 100),
        tessivane::SpeakerSegment::fromTimes(tessivane::SpeakerInfo::speaker(1), 70, 90, 100)};
    // 18,000 frames at 100 per second make 180 s, the length of the recording in the diarization
    // test.
    co_return tessivane::DiarizationResult(2, 18'000, 100, segments, nullptr, {});
  }
};

// The scripted diarizer sits inside a real Tessivane facade, so the adapter goes through the same
// facade type as with the library's own loader.
Task<std::shared_ptr<tessivane::Tessivane>> makeAdapterTestDiarizer() {
  co_return std::make_shared<tessivane::Tessivane>(std::make_shared<AdapterTestDiarizer>());
}

// Writes mono 16 kHz audio in chunks of up to one second, so a three-minute file needs only one
// small buffer. For 20,000 frames the chunks are 16,000 and 4,000.
void writeAdapterTestWav(const std::string& path, std::int64_t frames) {
  auto writer = MonoWavFileWriter::create(path, 16000, WavSampleFormat::pcm16);
  auto buffer = AudioPCMBuffer::create(writer->processingFormat(), 16000);
  for (std::int64_t at = 0; at < frames; at += 16000) {
    auto count = static_cast<std::uint32_t>(std::min<std::int64_t>(16000, frames - at));
    // A ramp from 0 to 0.49 that repeats every 50 samples, so the audio is not silence. As 16,000
    // is a multiple of 50, it runs on evenly from chunk to chunk.
    for (std::uint32_t i = 0; i < count; ++i) buffer->floatChannelData()[0][i] = 0.01f * static_cast<float>(i % 50);
    // Must follow the count of this chunk: a short last chunk would otherwise carry samples left
    // over from the chunk before it.
    buffer->setFrameLength(count);
    writer->write(*buffer);
  }
  writer->close();
}

// The system's file system, noting the directories made and removed through it.
class DirectoryNotingFileSystem final : public testing::ForwardingDurableFileSystem {
public:
  void createDirectory(const FileURL& url, std::uint32_t mode) override {
    ForwardingDurableFileSystem::createDirectory(url, mode);
    // Noted after the forwarded call, so a directory whose creation throws is not listed. Removals
    // follow the same order.
    note(made_, url);
  }
  void removeItem(const FileURL& url) override {
    ForwardingDurableFileSystem::removeItem(url);
    note(removed_, url);
  }
  std::vector<std::string> made() const {
    // The lists are copied out under the lock, as the adapter's work may add to them from a thread
    // other than the test's.
    std::lock_guard lock(mutex_);
    return made_;
  }
  std::vector<std::string> removed() const {
    std::lock_guard lock(mutex_);
    return removed_;
  }

private:
  void note(std::vector<std::string>& into, const FileURL& url) {
    std::lock_guard lock(mutex_);
    into.push_back(url.fileSystemPath());
  }
  mutable std::mutex mutex_;
  std::vector<std::string> made_;
  std::vector<std::string> removed_;
};

// Runs the action and returns the case of the runtime error it throws. Exceptions of other types
// pass through and fail the test by themselves.
RuntimeCase runtimeCaseOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const LomarindTessivaneRuntimeError& error) {
    return error.errorCase();
  }
  // This recorded failure is what catches a call that did not throw. The value returned below is
  // also a case that several tests expect, so their comparison alone would pass.
  ADD_FAILURE() << "no runtime error";
  return RuntimeCase::invalidLocalConfiguration;
}

class SDKAdapterTest : public ::testing::Test {
protected:
  SDKAdapterTest() : scratch_(PrivateScratchDirectory::create("lomarind-adapter")) {
    base_ = joinPath(scratch_.path(), "base");
    createDirectories(base_, 0700);
    classifier_ = std::make_shared<ScriptedSoundClassifier>();
    BrintholmOSSLomarindTessivaneSDKAdapter::Dependencies dependencies;
    dependencies.classifier = classifier_;
    dependencies.temporaryBase = base_;
    dependencies.fileSystem = fileSystem_;
    // The loader captures the fixture and reads its switches when a load runs, not here. A test
    // therefore sets them before its first transcription, and the fixture has to outlive every
    // load it started.
    dependencies.recognizerLoader = [this](std::shared_ptr<lomarind::LomarindConfig>) { return loadTestFacade(); };
    // Not a coroutine itself: it only records and hands on.
    dependencies.diarizerLoader = [this](std::shared_ptr<tessivane::KestraneConfig> config) {
      // Stored as the loader is called, before the returned task runs, so the test can inspect the
      // configuration the adapter built.
      diarizerConfig_ = std::move(config);
      return makeAdapterTestDiarizer();
    };
    adapter_ = std::make_shared<BrintholmOSSLomarindTessivaneSDKAdapter>(std::move(dependencies));
    runtime_ = std::make_shared<BrintholmOSSLomarindTessivaneRuntime>(adapter_);
  }

  Task<std::shared_ptr<lomarind::Lomarind>> loadTestFacade() {
    ++recognizerLoads_;
    if (slowLoad_) {
      slowLoad_->entered.set();
      // The wait goes through runBlocking so that it does not hold up the executor this coroutine
      // runs on. The lambda holds its own reference to the gate, so the gate lives as long as the
      // wait.
      auto gate = slowLoad_;
      co_await runBlocking([gate] { gate->release.wait(); });
    }
    // The recognizer is built from a default configuration and the one the adapter passed is
    // ignored, so these tests say nothing about the recognizer's settings.
    lomarind::LomarindConfig config;
    auto facade = co_await lomarind::Lomarind::createAs<AdapterTestFacade>(config);
    // The switches are copied once per load. Changing a fixture field later has no effect on a
    // recognizer that is already loaded.
    facade->failsFiles = failsFiles_;
    facade->slowFragment = slowFragment_;
    facade->destroyed = facadeDestroyed_;
    // A late recognizer must be the adapter's alone to release.
    if (!slowLoad_) facade_ = facade;
    co_return facade;
  }

  // No test creates these model directories. The injected loaders open no model, so the paths only
  // have to be well formed.
  LomarindTessivaneRuntimeConfiguration::SpeechRecognition speech(RecordLanguage language = RecordLanguage::autoLanguage()) {
    return {FileURL::directory(joinPath(scratch_.path(), "model")), FileURL::directory(joinPath(scratch_.path(), "tok")),
            language};
  }
  LomarindTessivaneRuntimeConfiguration::SpeakerDiarization speakers() {
    return {FileURL::directory(joinPath(scratch_.path(), "speakers"))};
  }
  // The end frame is the start plus the sample count. fragment(16'000, 480'000) covers frames
  // 480,000 to 496,000 and so directly follows fragment(480'000).
  static RecognitionAudioFragment fragment(std::size_t samples, std::int64_t start = 0) {
    return {std::vector<float>(samples, 0.1f), 0, start, start + static_cast<std::int64_t>(samples)};
  }
  LomarindTessivaneTranscription transcribeFragment(RecognitionAudioFragment f,
                                                   RecordLanguage language = RecordLanguage::autoLanguage()) {
    return testing::blockingWait([&]() -> Task<LomarindTessivaneTranscription> {
      co_return co_await runtime_->transcribe(f, speech(language));
    });
  }
  int metricsLines() const {
    int count = 0;
    for (const auto& line : log_.lines()) {
      // Each match adds one. Only the category and the start of the message are compared, so the
      // window and attempt counts in the line are left open.
      count += line.category == "LomarindDecoding" && line.message.starts_with("Lomarind decoding windows=");
    }
    return count;
  }
  bool recognizerLoaded() {
    return testing::blockingWait([&]() -> Task<bool> { co_return co_await adapter_->hasLoadedRecognizer(); });
  }
  template <class F>
  void blockOn(F fn) {
    testing::blockingWait([&]() -> Task<void> { co_await fn(); });
  }

  // Declared before the adapter and the runtime, and so destroyed after them: members go in
  // reverse order. The scratch directory below likewise outlasts both.
  testing::CapturingLogSink log_;
  PrivateScratchDirectory scratch_;
  std::string base_;
  std::shared_ptr<ScriptedSoundClassifier> classifier_;
  std::shared_ptr<DirectoryNotingFileSystem> fileSystem_ = std::make_shared<DirectoryNotingFileSystem>();
  std::shared_ptr<BrintholmOSSLomarindTessivaneSDKAdapter> adapter_;
  std::shared_ptr<BrintholmOSSLomarindTessivaneRuntime> runtime_;
  std::atomic<int> recognizerLoads_{0};
  bool failsFiles_ = false;
  std::shared_ptr<AdapterTestFacade::Gate> slowLoad_;
  std::shared_ptr<AdapterTestFacade::Gate> slowFragment_;
  std::shared_ptr<testing::Event> facadeDestroyed_;
  // This extra reference keeps the last recognizer readable after the adapter has unloaded it. It
  // stays null when the load was a slow one.
  std::shared_ptr<AdapterTestFacade> facade_;
  std::shared_ptr<tessivane::KestraneConfig> diarizerConfig_;
};

TEST_F(SDKAdapterTest, AWholeFileIsRecognizedOnItsMusicFreeCopyAndDiarizedOnce) {
  const std::string path = joinPath(scratch_.path(), "meeting.wav");
  // 2,880,000 frames at 16 kHz are 180 s, matching the script's file duration below.
  writeAdapterTestWav(path, 2'880'000);
  ScriptedSoundScript script;
  script.stretches.push_back({60, 80, {{"music", 0.9}, {"speech", 0.0}, {"whispering", 0.0}}});
  script.fileDuration = 180;
  classifier_->setScript(script);

  auto transcription = testing::blockingWait([&]() -> Task<LomarindTessivaneTranscription> {
    co_return co_await runtime_->transcribe(FileURL::file(path), speech());
  });

  // The copy is 254,400 frames shorter than the recording, which is 15.9 s. That is less than the
  // 20 s of scripted music, so part of the stretch stays in the copy.
  EXPECT_EQ(facade_->heardFrames, 2'625'600);
  EXPECT_NE(facade_->heardPath, path);
  EXPECT_EQ(transcription.plainText, "word");
  EXPECT_FALSE(transcription.nativeResults);
  ASSERT_EQ(transcription.asrBlocks.size(), 2u);
  EXPECT_DOUBLE_EQ(*transcription.asrBlocks[0].startTime, 10.0);
  // 61.9 s on the copy lies after the cut, so the 15.9 s removed are added back: 61.9 + 15.9 =
  // 77.8. The first block starts at 10 s, before the cut, and keeps its time.
  EXPECT_NEAR(*transcription.asrBlocks[1].startTime, 77.8, 1e-3);
  EXPECT_EQ(metricsLines(), 1);
  EXPECT_FALSE(recognizerLoaded());
  EXPECT_EQ(facade_->unloads.load(), 1);
  EXPECT_TRUE(directoryEntryNames(base_).empty());
  // The copy's directory came and went through the adapter's file system.
  const std::vector<std::string> copyDirectory{parentPath(facade_->heardPath)};
  EXPECT_EQ(fileSystem_->made(), copyDirectory);
  EXPECT_EQ(fileSystem_->removed(), copyDirectory);

  auto blocks = testing::blockingWait([&]() -> Task<std::vector<LomarindTessivaneAttributedBlock>> {
    co_return co_await runtime_->diarize(FileURL::file(path), speakers());
  });
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].speakerID, 0);
  EXPECT_EQ(blocks[1].speakerID, 1);
  // From the words, not the segments.
  EXPECT_NEAR(*blocks[0].startTime, 10.25, 1e-5);
  // The second word ends 0.25 s before its segment, at 62.75 s on the copy, and 62.75 + 15.9 =
  // 78.65.
  EXPECT_NEAR(*blocks[1].endTime, 78.65, 1e-4);
  ASSERT_TRUE(diarizerConfig_);
  EXPECT_EQ(diarizerConfig_->modelDownloadConfig.modelFolder, speakers().modelFolder.fileSystemPath());
  EXPECT_EQ(diarizerConfig_->concurrentSegmenterWorkers, 4);
  EXPECT_FALSE(diarizerConfig_->download);

  // The runtime's unload after diarizing dropped the kept results.
  EXPECT_EQ(runtimeCaseOf([&] {
              testing::blockingWait([&]() -> Task<std::vector<LomarindTessivaneAttributedBlock>> {
                co_return co_await runtime_->diarize(FileURL::file(path), speakers());
              });
            }),
            RuntimeCase::invalidLocalConfiguration);
  // An empty list counts as kept results, unlike having none. The next diarization therefore gets
  // past the check that failed above and ends in mergeFailed instead.
  blockOn([&] { return runtime_->restoreTranscriptionResults({"[]"}); });
  EXPECT_EQ(runtimeCaseOf([&] {
              testing::blockingWait([&]() -> Task<std::vector<LomarindTessivaneAttributedBlock>> {
                co_return co_await runtime_->diarize(FileURL::file(path), speakers());
              });
            }),
            RuntimeCase::mergeFailed);
}

TEST_F(SDKAdapterTest, AFailedRecognitionStillLogsUnloadsAndCleansUp) {
  const std::string path = joinPath(scratch_.path(), "meeting.wav");
  writeAdapterTestWav(path, 480'000);
  ScriptedSoundScript script;
  script.stretches.push_back({5, 25, {{"music", 0.9}, {"speech", 0.0}, {"whispering", 0.0}}});
  script.fileDuration = 30;
  classifier_->setScript(script);
  failsFiles_ = true;

  EXPECT_EQ(runtimeCaseOf([&] {
              testing::blockingWait([&]() -> Task<LomarindTessivaneTranscription> {
                co_return co_await runtime_->transcribe(FileURL::file(path), speech());
              });
            }),
            RuntimeCase::speechRecognitionFailed);
  // The seeker was installed before the recognizer threw, so the line is logged on the failure
  // path too.
  EXPECT_EQ(metricsLines(), 1);
  EXPECT_FALSE(recognizerLoaded());
  EXPECT_TRUE(directoryEntryNames(base_).empty());
}

TEST_F(SDKAdapterTest, TheRuntimeRefusesWhatTheSystemDoesNotSupportBeforeAnyLoad) {
  auto noVAD = speech();
  noVAD.usesVADChunking = false;
  EXPECT_EQ(runtimeCaseOf([&] {
              testing::blockingWait([&]() -> Task<LomarindTessivaneTranscription> {
                // The file does not exist. Getting the configuration error shows that the refusal
                // comes before the audio is opened.
                co_return co_await runtime_->transcribe(FileURL::file(joinPath(scratch_.path(), "none.wav")), noVAD);
              });
            }),
            RuntimeCase::invalidLocalConfiguration);
  // One sample over 30 s at 16 kHz. The next test shows that exactly 480,000 samples are accepted.
  EXPECT_EQ(runtimeCaseOf([&] { transcribeFragment(fragment(480'001)); }), RuntimeCase::invalidLocalConfiguration);
  EXPECT_EQ(recognizerLoads_.load(), 0);
  EXPECT_EQ(metricsLines(), 0);

  testing::blockingWait([&]() -> Task<LomarindTessivaneTranscription> {
    // The same configuration passes for a fragment: VAD chunking is demanded of whole files only.
    co_return co_await runtime_->transcribe(fragment(16'000), noVAD);
  });
  EXPECT_EQ(recognizerLoads_.load(), 1);
}

TEST_F(SDKAdapterTest, FragmentsShareOneRecognizerUntilItIsUnloaded) {
  LomarindTessivaneTranscription first = transcribeFragment(fragment(480'000));
  transcribeFragment(fragment(16'000, 480'000));
  EXPECT_EQ(recognizerLoads_.load(), 1);
  // The leading space shows that a fragment's text is not taken from the result's own text, which
  // is "word".
  EXPECT_EQ(first.plainText, " word");
  ASSERT_EQ(first.asrBlocks.size(), 1u);
  ASSERT_TRUE(first.nativeResults);
  EXPECT_EQ(parseJson(*first.nativeResults).size(), 1u);

  const RecordLanguage german = RecordLanguage::locale(AppLanguage::de);
  // A different language does not replace the loaded recognizer. The call is refused until the
  // caller unloads, after which the same request loads a second one.
  EXPECT_EQ(runtimeCaseOf([&] { transcribeFragment(fragment(16'000), german); }),
            RuntimeCase::invalidLocalConfiguration);
  blockOn([&] { return runtime_->unloadSpeechRecognition(); });
  transcribeFragment(fragment(16'000), german);
  EXPECT_EQ(recognizerLoads_.load(), 2);
  // Three fragments were recognized; the refused one logged nothing.
  EXPECT_EQ(metricsLines(), 3);
}

TEST_F(SDKAdapterTest, AFragmentOfMusicAloneYieldsNothing) {
  ScriptedSoundScript script;
  script.stretches.push_back({0, 100, {{"music", 0.9}, {"speech", 0.0}, {"whispering", 0.0}}});
  classifier_->setScript(script);
  // 48,000 samples ending at frame 160,000 begin at frame 112,000, the position the classifier
  // must see first. The fragment then starts exactly where this context ends.
  blockOn([&] { return runtime_->primeMusicContext(std::vector<float>(48'000, 0.2f), 160'000); });

  LomarindTessivaneTranscription music = transcribeFragment(fragment(480'000, 160'000));
  EXPECT_EQ(music.plainText, "");
  EXPECT_TRUE(music.asrBlocks.empty());
  // A fragment left with nothing still carries an empty JSON array, not an absent value, so it can
  // be told from a transcription without native results.
  EXPECT_EQ(music.nativeResults, "[]");
  EXPECT_EQ(classifier_->fed().front().framePosition, 112'000);
}

TEST_F(SDKAdapterTest, AFailedClassificationIsReportedOnceAndFailsTheFragment) {
  ScriptedSoundScript script;
  script.failsRequests = true;
  classifier_->setScript(script);
  std::vector<PostRecordingFailureDiagnostic> reports;
  auto attempt = std::make_shared<PostRecordingFailureDiagnostic::Attempt>(
      [&](const PostRecordingFailureDiagnostic& report) { reports.push_back(report); });

  EXPECT_EQ(runtimeCaseOf([&] {
              testing::blockingWait([&]() -> Task<LomarindTessivaneTranscription> {
                // The attempt is bound only around this call, so the report reaches the test's
                // closure through the current attempt and not through an argument.
                co_return co_await PostRecordingFailureDiagnostic::Attempt::current().withValue(
                    attempt, [&]() -> Task<LomarindTessivaneTranscription> {
                      co_return co_await runtime_->transcribe(fragment(48'000), speech());
                    });
              });
            }),
            RuntimeCase::musicClassificationFailed);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].step, PostRecordingFailureDiagnostic::Step::recognize);

  // The stream was reset: a contiguous fragment starts a fresh analyzer.
  classifier_->setScript({});
  transcribeFragment(fragment(48'000, 48'000));
  // One analyzer for the failed fragment and one for this one. The second fragment starts at the
  // frame where the first ended, so an intact stream would have gone on with the first analyzer.
  EXPECT_EQ(classifier_->streamAnalyzersMade(), 2);
}

TEST_F(SDKAdapterTest, ACancelDuringASlowLoadReturnsAtOnceAndTheLateRecognizerIsReleased) {
  slowLoad_ = std::make_shared<AdapterTestFacade::Gate>();
  facadeDestroyed_ = std::make_shared<testing::Event>();
  auto handle = spawn(TaskPriority::medium, [&]() -> Task<LomarindTessivaneTranscription> {
    co_return co_await runtime_->transcribe(fragment(16'000), speech());
  });
  // Cancelling only after the loader has been entered makes sure the cancel meets a load in
  // progress and not a task that has yet to start.
  ASSERT_TRUE(slowLoad_->entered.wait());
  handle.cancel();
  EXPECT_THROW(testing::blockingWait([&]() -> Task<LomarindTessivaneTranscription> { co_return co_await handle.value(); }),
               CancellationError);
  // The recognizer is built only after the gate opens, so the cancelled call has returned while
  // its load was still held.
  EXPECT_FALSE(facadeDestroyed_->isSet());
  slowLoad_->release.set();
  // Besides checking the release, this wait keeps the fixture alive until the late load has
  // finished reading its fields.
  EXPECT_TRUE(facadeDestroyed_->wait());
  EXPECT_FALSE(recognizerLoaded());
  // The load never handed over a recognizer, so no seeker was installed and there is nothing to
  // log.
  EXPECT_EQ(metricsLines(), 0);
}

}  // namespace
}  // namespace korvello
