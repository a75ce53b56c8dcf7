/*
 * Runs the registry with stub engines whose label records the factory and the model it received,
 * so a choice can be checked without any recognition. A table of bad model combinations then pins
 * which error each one gives. Two further tests cover the engine base class's default context
 * priming and the clamping of progress values.
 */
#include "transcription/core/full_audio_transcription_engine_registry.h"

#include <gtest/gtest.h>

#include "core/concurrency/testing/blocking_wait.h"
#include "domain/transcription/full_audio_transcription_engine_registry_error.h"

namespace korvello {
namespace {

// An engine that only says which factory made it.
class LabelledEngine final : public FullAudioTranscriptionEngine {
public:
  explicit LabelledEngine(std::string label) : label(std::move(label)) {}
  // The overrides finish at once with empty results, because the tests look at the label alone.
  // primeProgressiveContext is left out on purpose of the list: the priming test below needs the
  // inherited version.
  Task<FullAudioTranscriptionResult> transcribe(FileURL, RecordLanguage,
                                                FullAudioRecognitionProgressCallback) override {
    co_return FullAudioTranscriptionResult{};
  }
  Task<RecognitionFragmentResult> recognizeFragment(RecognitionAudioFragment, RecordLanguage) override {
    co_return RecognitionFragmentResult{};
  }
  Task<void> restoreProgressiveRecognition(std::optional<std::string>, std::vector<RecognitionFragmentResult>,
                                           RecordLanguage) override {
    co_return;
  }
  Task<FullAudioTranscriptionResult> finishProgressiveRecognition(FileURL) override {
    co_return FullAudioTranscriptionResult{};
  }
  Task<void> cancelProgressiveRecognition() override { co_return; }
  const std::string label;
};

FullAudioTranscriptionEngineRegistry makeRegistry() {
  return FullAudioTranscriptionEngineRegistry(
      [](WhisperModel model) { return std::make_shared<LabelledEngine>("whisper:" + std::string(rawValue(model))); },
      [](LomarindModel model) { return std::make_shared<LabelledEngine>("lomarind:" + std::string(rawValue(model))); });
}

std::string labelOf(const std::shared_ptr<FullAudioTranscriptionEngine>& engine) {
  // The cast to a reference throws std::bad_cast for an engine of another class, so a wrong object
  // fails the test instead of being misread.
  return dynamic_cast<LabelledEngine&>(*engine).label;
}

TEST(FullAudioTranscriptionEngineRegistry, PicksTheFactoryByEngineAndChecksModels) {
  using Case = FullAudioTranscriptionEngineRegistryError::Case;
  using ID = FullAudioTranscriptionEngineID;
  auto registry = makeRegistry();
  auto w = std::optional(WhisperModel::largeV3TurboQ8_0);
  auto l = std::optional(LomarindModel::largeV3F16);
  std::nullopt_t none = std::nullopt;

  EXPECT_EQ(labelOf(registry.makeEngine(ID::whisperCppSondrel, w, none)), "whisper:large_v3_turbo_q8_0");
  EXPECT_EQ(labelOf(registry.makeEngine(ID::whisperCppSondrel, w, l)), "whisper:large_v3_turbo_q8_0")
      << "a Lomarind model is ignored";
  EXPECT_EQ(labelOf(registry.makeEngine(ID::lomarindTessivane, none, l)), "lomarind:large_v3_f16");
  // Compares the pointers, not the labels. Both temporaries live until the comparison ends, so two
  // separate engines cannot share an address here.
  EXPECT_NE(registry.makeEngine(ID::lomarindTessivane, none, l), registry.makeEngine(ID::lomarindTessivane, none, l))
      << "a new engine per job";

  struct Row {
    ID id;
    std::optional<WhisperModel> whisper;
    std::optional<LomarindModel> lomarind;
    Case expected;
  };
  // Rows with two faults fix the order of the checks: lomarindTessivane with a whisper.cpp model
  // and no Lomarind model must report the inapplicable model, not the missing one.
  for (const Row& row : std::vector<Row>{{ID::whisperCppSondrel, none, l, Case::missingWhisperCppModel},
                                         {ID::whisperCppSondrel, none, none, Case::missingWhisperCppModel},
                                         {ID::lomarindTessivane, w, l, Case::inapplicableWhisperCppModel},
                                         {ID::lomarindTessivane, w, none, Case::inapplicableWhisperCppModel},
                                         {ID::lomarindTessivane, none, none, Case::missingLomarindModel}}) {
    try {
      registry.makeEngine(row.id, row.whisper, row.lomarind);
      // Reached when makeEngine returned. The failure is not fatal, so the remaining rows still
      // run.
      ADD_FAILURE() << "no error for " << static_cast<int>(row.expected);
    } catch (const FullAudioTranscriptionEngineRegistryError& error) {
      EXPECT_EQ(error.errorCase(), row.expected);
      EXPECT_EQ(error.domain(), "FullAudioTranscriptionEngineRegistryError");
    }
  }
}

TEST(FullAudioTranscriptionEngine, DefaultPrimeAcceptsContextAndChangesNothing) {
  LabelledEngine engine("x");
  EXPECT_NO_THROW(testing::blockingWait([&]() -> Task<void> {
    // A filled buffer and, after it, an empty one with position 0 must both pass without an
    // exception.
    co_await engine.primeProgressiveContext(std::vector<float>(48000, 0.25f), 96000);
    co_await engine.primeProgressiveContext({}, 0);
  }));
}

TEST(FullAudioRecognitionProgress, ClampsAndDropsNonFiniteValues) {
  EXPECT_EQ(FullAudioRecognitionProgress::clamped(-0.5).fractionCompleted, 0.0);
  EXPECT_EQ(FullAudioRecognitionProgress::clamped(0.25).fractionCompleted, 0.25);
  EXPECT_EQ(FullAudioRecognitionProgress::clamped(1.5).fractionCompleted, 1.0);
  // NaN compares false with both bounds, so plain clamping cannot place it; the result has to be
  // no fraction at all.
  EXPECT_EQ(FullAudioRecognitionProgress::clamped(std::nan("")).fractionCompleted, std::nullopt);
}

}  // namespace
}  // namespace korvello
