// A reset of the Lomarind + Tessivane adapter entering while a fragment is
// still being recognized on another thread: the running transcription keeps
// its recognizer, so nothing it uses is freed under it.
#include "transcription/lomarind/brintholm_oss_lomarind_tessivane_sdk_adapter.h"

#include <gtest/gtest.h>

#include "core/concurrency/run_blocking.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/concurrency/testing/event.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "platform/soundclassifier/testing/scripted_sound_classifier.h"

namespace korvello {
namespace {

struct SlowFragmentGate {
  testing::Event entered;
  testing::Event release;
};

// Holds a fragment until released, then reads its own members.
class SlowFragmentFacade : public lomarind::Lomarind {
public:
  explicit SlowFragmentFacade(const lomarind::LomarindConfig& config) : Lomarind(config) {}

  Task<lomarind::TranscriptionResults> transcribe(std::vector<float> samples, std::optional<lomarind::DecodingOptions>,
                                                  lomarind::TranscriptionCallback,
                                                  lomarind::SegmentDiscoveryCallback) override {
    gate->entered.set();
    SlowFragmentGate* held = gate;
    co_await runBlocking([held] { held->release.wait(); });
    lomarind::TranscriptionSegment segment;
    segment.start = 0.5f;
    segment.end = 1.0f;
    segment.text = words;
    segment.words = std::vector<lomarind::WordTiming>{
        {.word = words, .tokens = {1}, .start = 0.5f, .end = 1.0f, .probability = 1}};
    (void)samples;
    co_return lomarind::TranscriptionResults{std::make_shared<lomarind::TranscriptionResult>(
        words, std::vector<lomarind::TranscriptionSegment>{segment}, "en", lomarind::TranscriptionTimings{})};
  }
  Task<void> unloadModels() override {
    words.clear();
    co_return;
  }

  SlowFragmentGate* gate = nullptr;  // the test's, outliving the facade's work
  std::string words = " still here";
};

Task<std::shared_ptr<lomarind::Lomarind>> makeSlowFacade(SlowFragmentGate* gate) {
  lomarind::LomarindConfig config;
  auto facade = co_await lomarind::Lomarind::createAs<SlowFragmentFacade>(config);
  facade->gate = gate;
  co_return facade;
}

TEST(SDKAdapterThreadsTest, AResetDuringASlowFragmentFreesNothingInUse) {
  const PrivateScratchDirectory scratch = PrivateScratchDirectory::create("lomarind-adapter-threads");
  SlowFragmentGate gateStorage;
  SlowFragmentGate* gate = &gateStorage;
  BrintholmOSSLomarindTessivaneSDKAdapter::Dependencies dependencies;
  dependencies.classifier = std::make_shared<ScriptedSoundClassifier>();
  dependencies.temporaryBase = scratch.path();
  dependencies.recognizerLoader = [gate](std::shared_ptr<lomarind::LomarindConfig>) { return makeSlowFacade(gate); };
  auto adapter = std::make_shared<BrintholmOSSLomarindTessivaneSDKAdapter>(std::move(dependencies));
  LomarindTessivaneRuntimeConfiguration::SpeechRecognition speech{FileURL::directory(joinPath(scratch.path(), "m")),
                                                                   FileURL::directory(joinPath(scratch.path(), "t"))};

  auto running = spawn(TaskPriority::medium, [adapter, speech]() -> Task<LomarindTessivaneTranscription> {
    // Coroutine rule: named await.
    RecognitionAudioFragment fragment{std::vector<float>(32'000, 0.1f), 0, 0, 32'000};
    co_return co_await adapter->transcribe(std::move(fragment), speech, false);
  });
  ASSERT_TRUE(gate->entered.wait());
  testing::blockingWait([adapter]() -> Task<void> {
    co_await adapter->unloadSpeechRecognition();
    co_await adapter->unloadSpeakerDiarization();
  });
  EXPECT_FALSE(testing::blockingWait([adapter]() -> Task<bool> { co_return co_await adapter->hasLoadedRecognizer(); }));
  gate->release.set();

  // The recognizer's models were unloaded under it (its words cleared), but
  // the facade itself lived on until the transcription was done with it.
  LomarindTessivaneTranscription transcription = testing::blockingWait(
      [running]() -> Task<LomarindTessivaneTranscription> { co_return co_await running.value(); });
  ASSERT_EQ(transcription.asrBlocks.size(), 1u);
  EXPECT_EQ(transcription.asrBlocks[0].text, "");
  ASSERT_TRUE(transcription.nativeResults);
}

}  // namespace
}  // namespace korvello
