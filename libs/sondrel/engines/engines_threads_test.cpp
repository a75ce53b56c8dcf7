// Calls from several threads on one offline engine each get their
// single-call answer: the Canary and Paraformer managers serve them one
// after the other, one booster copy is shared, and two transcriptions on one
// Cohere pipeline interleave at its predictions. Runs under the thread
// sanitizer too.
#include <gtest/gtest.h>

#include <thread>

#include "core/concurrency/run_blocking.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "libs/sondrel/engines/canary/canary_config.h"
#include "libs/sondrel/engines/canary/canary_keyword_booster.h"
#include "libs/sondrel/engines/canary/canary_manager.h"
#include "libs/sondrel/engines/cohere/cohere_decoder.h"
#include "libs/sondrel/engines/cohere/cohere_pipeline.h"
#include "libs/sondrel/engines/paraformer/paraformer_manager.h"
#include "libs/sondrel/testing/cohere_test_models.h"
#include "libs/sondrel/testing/ctc_keyword_test_models.h"
#include "libs/sondrel/testing/engine_test_models.h"

namespace sondrel {
namespace {

// Sanitizer builds on a loaded machine run these calls many times slower
// than alone; the limit only turns a hang into a failure.
template <class F>
auto engineThreadsWait(F fn) {
  return korvello::testing::blockingWait(std::move(fn), std::chrono::minutes(3));
}

namespace fs = std::filesystem;
using korvello::Task;

// Four calls over two inputs, where a test picks by k % 2, run each input twice, so equal and
// different calls overlap in one go.
constexpr std::size_t kEngineThreadCalls = 4;

// Runs `call(k)` for every k alone, then all at once from threads, and
// compares the answers.
template <class Answer, class Call>
void expectEqualAnswersTogether(Call call) {
  // Every thread writes one element of `together`, and elements of a vector are separate objects,
  // so no lock is needed. `Answer` must not be bool, since vector<bool> packs several values into
  // one word.
  std::vector<Answer> alone(kEngineThreadCalls), together(kEngineThreadCalls);
  // The single-call answers are complete before the first thread starts, so overlap cannot colour
  // the values compared against.
  for (std::size_t k = 0; k < kEngineThreadCalls; ++k) alone[k] = call(k);
  std::vector<std::thread> threads;
  // `k` is copied because the loop goes on changing it. The other captures are references to
  // locals, valid because the threads are joined before this function returns.
  for (std::size_t k = 0; k < kEngineThreadCalls; ++k) threads.emplace_back([&, k] { together[k] = call(k); });
  // Joining also orders the threads' writes before the comparison reads them.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(together, alone);
}

TEST(EngineThreads, FourCallsOnOneCanaryManagerEachGetTheirOwnText) {
  auto manager = std::make_shared<CanaryManager>(
      CanaryModels::load(fs::path(KORVELLO_ENGINE_MODELS) / "canary", CanaryPrecision::int8),
      CanaryConfig::promptEnTranscribePnc());
  expectEqualAnswersTogether<std::string>([&](std::size_t k) {
    // The first pair's value is 20, 21, 22 or 23 by call while the second stays 40, so a text
    // handed to the wrong caller shows up as a difference.
    auto audio = testing::canaryCodedAudio(32000, {{1, 20 + static_cast<std::int64_t>(k)}, {3, 40}});
    return engineThreadsWait([&]() -> Task<std::string> { co_return co_await manager->transcribe(std::move(audio)); });
  });
}

TEST(EngineThreads, FourCallsOnOneParaformerManagerEachGetTheirOwnText) {
  auto manager = std::make_shared<ParaformerManager>(
      ParaformerModels::load(fs::path(KORVELLO_ENGINE_MODELS) / "paraformer", ParaformerPrecision::fp16));
  expectEqualAnswersTogether<std::string>([&](std::size_t k) {
    // The middle pair starts with 3, 4, 5 or 6 by call, so each call has audio of its own.
    auto audio = testing::paraformerCodedAudio({{0, 0.0f}, {3 + static_cast<std::int64_t>(k), 1.0f}, {9, 1.0f}});
    return engineThreadsWait([&]() -> Task<std::string> { co_return co_await manager->transcribe(std::move(audio)); });
  });
}

TEST(EngineThreads, FourTasksShareOneBoosterCopy) {
  const fs::path folder = testing::ctcKeywordModelFolder(KORVELLO_CTC_KEYWORD_MODELS, CtcModelVariant::ctc110m);
  auto models = engineThreadsWait([&] { return CtcModels::loadDirect(folder, CtcModelVariant::ctc110m); });
  auto tokenizer = engineThreadsWait([&] { return CtcTokenizer::load(folder); });
  const CanaryKeywordBooster booster{std::make_shared<const CtcKeywordSpotter>(models, 1024), tokenizer, -10.0f,
                                     0.6f, 0.97f, false, -5.0f};
  std::map<std::int64_t, std::int64_t> frames;
  const auto ids = tokenizer->encode("Kubernetes");
  // Id i of the word goes to key 20 + i, so three ids would take the keys 20, 21 and 22.
  for (std::size_t i = 0; i < ids.size(); ++i) frames[20 + static_cast<std::int64_t>(i)] = ids[i];
  const auto audio = testing::ctcCodedAudio(240000, frames);
  CustomVocabularyContext vocabulary;
  vocabulary.terms = {CustomVocabularyTerm("Kubernetes")};
  expectEqualAnswersTogether<std::string>([&](std::size_t k) {
    // Each call copies the one const booster on its own thread, so copying overlaps as well as
    // boosting.
    const CanaryKeywordBooster copy = booster;
    // One to four trailing x's make the transcripts differ, from "deploy kubernetis x" to "deploy
    // kubernetis xxxx", so swapped answers cannot compare equal.
    const std::string transcript = "deploy kubernetis " + std::string(k + 1, 'x');
    return engineThreadsWait([&]() -> Task<std::string> {
      co_return (co_await copy.boost(transcript, audio, vocabulary)).text;
    });
  });
}

// A decoder step that answers position p of call c with token 20 + c + p and
// suspends on a blocking thread, as the model's step does.
CohereDecoder::Step engineThreadsStep(std::int64_t call) {
  // `call` and `input` are read after the suspension, and a coroutine lambda keeps its captures in
  // the closure. The Step object and the caller's input must therefore live until the returned
  // task has finished.
  return [call](const CohereDecoder::StepInput& input) -> Task<CohereDecoder::StepOutput> {
    co_await korvello::runBlocking([] {});
    CohereDecoder::StepOutput output;
    output.logits = korvello::MLMultiArray::make({1, 1, 64}, korvello::MLMultiArrayDataType::float32);
    CohereDecoder::zeroFill(*output.logits);
    // The position counts modulo 7: call 1 at position 8 marks token 20 + 1 + 1 = 22. From
    // position 30 on the token is 3 for both calls. The array was zeroed first, so this 1 is the
    // only maximum.
    output.logits->setFloatValue(input.position < 30 ? 20 + call + input.position % 7 : 3, 1.0f);
    // The caches go back as they came, because the answer depends on the call and the position
    // alone.
    output.keyCaches = input.keyCaches;
    output.valueCaches = input.valueCaches;
    co_return output;
  };
}

TEST(EngineThreads, TwoDecodingsInterleaveAndEachKeepsItsOwnTokens) {
  const auto decodeOn = [](std::int64_t call) {
    auto hidden = korvello::MLMultiArray::make({1, 438, 4}, korvello::MLMultiArrayDataType::float32);
    return engineThreadsWait([&]() -> Task<std::vector<std::int64_t>> {
      co_return co_await CohereDecoder::decode(hidden, 438, CohereAsrConfig::Language::english, 50, 1.0f, 0,
                                               korvello::MLMultiArrayDataType::float16, true, engineThreadsStep(call));
    });
  };
  // Calls 0 and 2 decode as call 0, calls 1 and 3 as call 1, so both equal and different decodings
  // overlap.
  expectEqualAnswersTogether<std::vector<std::int64_t>>([&](std::size_t k) { return decodeOn(static_cast<std::int64_t>(k % 2)); });
}

TEST(EngineThreads, TwoTranscriptionsInterleaveOnOneCoherePipeline) {
  auto mel = std::make_shared<const CohereMelSpectrogram>(
      CohereMelSpectrogram::Config{16000, 400, 160, 128, 0.0f, 8000.0f, 0.97f, 2.0f, 0x1p-24f, 1e-5f});
  auto pipeline = std::make_shared<CoherePipeline>(mel);
  const CohereLoadedModels models = testing::cohereCodeModels(CohereDecoderVariant::v2);
  // The clips differ in length, so the two transcriptions do not carry the same amount of audio.
  const std::vector<std::vector<float>> clips = {testing::cohereCodedWords(48000, *mel),
                                                 testing::cohereCodedWords(96000, *mel)};
  const auto transcribeOn = [&](std::size_t k) {
    return engineThreadsWait([&]() -> Task<std::vector<std::int64_t>> {
      // The threads share the pipeline, the clips and the models by reference; clips and models
      // are const, and each call picks its clip by k % 2.
      co_return (co_await pipeline->transcribe(clips[k % 2], models, CohereAsrConfig::Language::english, 50, 1.0f, 0))
          .tokenIds;
    });
  };
  expectEqualAnswersTogether<std::vector<std::int64_t>>(transcribeOn);
}

}  // namespace
}  // namespace sondrel
