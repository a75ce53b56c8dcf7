// The step pipeline's KV cache, prefill and frame steps against computed
// stand-ins, with the model calls seen (and sometimes answered) by the
// prediction observer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/tts/pocket/pocket_tts_frame_steps.h"
#include "libs/sondrel/tts/pocket/pocket_tts_constants.h"
#include "libs/sondrel/tts/pocket/pocket_tts_kv_cache.h"
#include "libs/sondrel/tts/pocket/pocket_tts_text_chunking.h"
#include "libs/sondrel/tts/pocket/testing/pocket_tts_prediction_observer.h"
#include "libs/sondrel/tts/pocket/testing/pocket_tts_stand_in_models.h"
#include "platform/accelerate/half.h"

namespace sondrel {
namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
using korvello::Task;
using PocketTtsSynthesizer::KVCacheState;
using Tensor = std::shared_ptr<MLMultiArray>;

// One model call as the observer saw it. The role is copied, but the tensors are shared with the
// caller, so a tensor that is changed in place later also changes here.
struct StepCall {
  std::string role;
  std::map<std::string, Tensor, std::less<>> inputs;
};

// Records every model call; lets the model run unless `answer` says otherwise.
class StepRecorder {
public:
  std::vector<StepCall> calls;
  std::function<std::unique_ptr<korvello::MLFeatureProvider>(const StepCall&)> answer;

  // The handler keeps a pointer to this recorder, so the recorder must outlive the returned guard.
  // Tests declare the recorder first and the guard second, which destroys them in the right order.
  // The guard must be kept in a variable, since a discarded one would end at once.
  testing::ScopedPocketTtsPredictionObserver install() {
    return testing::ScopedPocketTtsPredictionObserver(
        [this](const PocketTtsPredictionCall& call) -> Task<std::unique_ptr<korvello::MLFeatureProvider>> {
          StepCall seen{std::string(call.role), {}};
          for (const auto& [name, value] : call.inputs.dictionary()) seen.inputs[name] = value.multiArrayValue();
          // Recorded before the answer is computed, so a call whose answer throws is still
          // counted.
          calls.push_back(seen);
          co_return answer ? answer(seen) : nullptr;
        });
  }
  // Window sizes in call order. Calls without a valid_len input are skipped, so the list can be
  // shorter than the list of calls.
  std::vector<float> validLengths() const {
    std::vector<float> lengths;
    for (const auto& call : calls) {
      if (call.inputs.contains("valid_len")) lengths.push_back(call.inputs.at("valid_len")->floatValue(0));
    }
    return lengths;
  }
};

// Blocks until the coroutine finishes and hands back its result. Errors thrown inside the task
// come out here, which lets the tests catch them as if the step were a plain function.
template <class T>
T stepsRun(std::function<Task<T>()> body) {
  return korvello::testing::blockingWait(std::move(body));
}

// Catches the pipeline's own error type only; another exception leaves this helper and fails the
// test.
std::string stepsFailure(const std::function<void()>& body) {
  try {
    body();
  } catch (const PocketTTSError& error) {
    return error.what();
  }
  return "no error";
}

// One 1024-float embedding with the same value throughout, so a single float read back from the
// cache tells which row was written there.
std::vector<float> kvFilledRow(float value) { return std::vector<float>(1024, value); }

PocketTtsLayerKeys stackedCondKeys(const korvello::MLModel& model, std::int64_t layers) {
  return PocketTtsLayerKeys::discover(model, false, layers, "cond_prefill");
}

// First key float of a row in a stacked cache. Rows are 1024 floats apart, so row 5 starts at
// 5120; the value plane starts only at 512 * 1024 = 524288 and is not reached for rows below 512.
float kvKeyValue(const KVCacheState& state, std::size_t layer, std::int64_t row) {
  return state.caches.at(layer)->floatValue(row * 1024);
}

// The members initialise in declaration order, so the layer count must come first and the keys,
// which are discovered on the prefill model, last. The two models differ in their last option, 1
// against 256, which matches one token per call against windows of up to 256. The tests use the
// one set of keys for both.
struct PrefillSetup {
  std::int64_t layers = 6;
  std::shared_ptr<korvello::MLModel> step = testing::pocketConditioningModel({layers, false, 1});
  std::shared_ptr<korvello::MLModel> prefill = testing::pocketConditioningModel({layers, false, 256});
  PocketTtsLayerKeys keys = stackedCondKeys(*prefill, layers);
};

TEST(PocketTtsKVCacheTest, WindowsTextAndVoiceThroughCondPrefill) {
  PrefillSetup setup;
  StepRecorder recorder;
  auto guard = recorder.install();
  // 300 tokens split into 256 and 44. Exactly 256 tokens must make one window, without an empty
  // second call.
  for (const auto& [tokens, windows] : {std::pair{300, std::vector<float>{256, 44}}, std::pair{256, std::vector<float>{256}}}) {
    // The recorder serves both rows, so calls of the first would otherwise be counted in the
    // second.
    recorder.calls.clear();
    std::vector<std::vector<float>> text;
    // Token t is filled with t + 1. Zero therefore still means an unwritten row, and the value
    // shows the token's place.
    for (int t = 0; t < tokens; ++t) text.push_back(kvFilledRow(static_cast<float>(t + 1)));
    PocketTtsSynthesizer::KVCachePrefill request;
    request.textEmbeddings = text;
    request.condModel = setup.step.get();
    request.condLayerKeys = &setup.keys;
    request.condPrefillModel = setup.prefill.get();
    request.condPrefillLayerKeys = &setup.keys;
    request.useCondPrefill = true;
    const KVCacheState state = stepsRun<KVCacheState>([&] { return PocketTtsSynthesizer::prefillKVCache(request); });
    EXPECT_EQ(recorder.validLengths(), windows) << tokens;
    EXPECT_EQ(state.positions[5]->floatValue(0), static_cast<float>(tokens));
    EXPECT_EQ(kvKeyValue(state, 5, 0), 1.0f);
    // For 300 tokens this reads row 299, which the second window wrote as its 44th token: 256 + 43
    // = 299. It fails if a later window starts again at row 0.
    EXPECT_EQ(kvKeyValue(state, 5, tokens - 1), static_cast<float>(tokens));
  }
}

TEST(PocketTtsKVCacheTest, ClonedVoiceGoesFirstThenTheText) {
  PrefillSetup setup;
  // Three voice frames of 1024 floats, laid end to end and filled with 10, 11 and 12. With -1 for
  // the BOS row and 100 and 101 for the text, each cache row can be traced to its source.
  std::vector<float> prompt;
  for (int frame = 0; frame < 3; ++frame) {
    const auto row = kvFilledRow(static_cast<float>(10 + frame));
    prompt.insert(prompt.end(), row.begin(), row.end());
  }
  const auto bos = kvFilledRow(-1.0f);
  const std::vector<std::vector<float>> text = {kvFilledRow(100.0f), kvFilledRow(101.0f)};
  // The same request goes once through windows and once token by token, and both paths must leave
  // the same cache rows and the same log line.
  for (const bool windowed : {true, false}) {
    StepRecorder recorder;
    auto guard = recorder.install();
    testing::LogCapture log;
    PocketTtsSynthesizer::KVCachePrefill request;
    request.audioPrompt = prompt;
    request.promptLength = 3;
    request.textEmbeddings = text;
    request.bosBeforeVoice = std::span<const float>(bos);
    request.condModel = setup.step.get();
    request.condLayerKeys = &setup.keys;
    request.condPrefillModel = setup.prefill.get();
    request.condPrefillLayerKeys = &setup.keys;
    request.useCondPrefill = windowed;
    const KVCacheState state = stepsRun<KVCacheState>([&] { return PocketTtsSynthesizer::prefillKVCache(request); });
    std::vector<std::string> roles;
    for (const auto& call : recorder.calls) roles.push_back(call.role);
    if (windowed) {
      EXPECT_EQ(roles, (std::vector<std::string>{"cond_prefill", "cond_prefill"}));
      // The BOS row and the three voice frames share a window of 4, and the text starts its own
      // window of 2, although all six rows would fit into one.
      EXPECT_EQ(recorder.validLengths(), (std::vector<float>{4, 2}));
    } else {
      EXPECT_EQ(roles, std::vector<std::string>(6, "cond_step"));
    }
    std::vector<float> keyRows;
    // Seven rows are read although six were written, so the final 0 shows that nothing was stored
    // past the end.
    for (std::int64_t row = 0; row < 7; ++row) keyRows.push_back(kvKeyValue(state, 0, row));
    EXPECT_EQ(keyRows, (std::vector<float>{-1, 10, 11, 12, 100, 101, 0})) << windowed;
    EXPECT_EQ(log.lines("PocketTtsSynthesizer"), (std::vector<std::string>{"INFO KV cache prefilled to position 6"}));
  }
}

TEST(PocketTtsKVCacheTest, SnapshotVoiceNeedsNoCallAndLogsItsOffset) {
  PrefillSetup setup;
  StepRecorder recorder;
  auto guard = recorder.install();
  testing::LogCapture log;
  // Each layer holds two planes of two rows, 2 * 2 * 1024 = 4096 floats, all 3. The offset 7 is
  // larger than the two stored rows, so the logged position must come from the offset and not from
  // the row count.
  std::vector<PocketTtsVoiceCacheSnapshot::LayerCache> layers(6, {std::vector<float>(2 * 2 * 1024, 3.0f), 7});
  PocketTtsSynthesizer::KVCachePrefill request;
  request.audioPrompt = std::vector<float>(1024);  // ignored beside a snapshot
  request.promptLength = 1;
  request.voiceLayers = &layers;
  request.cacheSeqLen = 2;
  request.condModel = setup.step.get();
  request.condLayerKeys = &setup.keys;
  const KVCacheState state = stepsRun<KVCacheState>([&] { return PocketTtsSynthesizer::prefillKVCache(request); });
  // No text embeddings are set and the voice comes from the snapshot, so there is nothing to feed
  // to the model.
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_EQ(log.lines("PocketTtsSynthesizer"), (std::vector<std::string>{"INFO KV cache prefilled to position 7"}));
  // Keys fill rows 0–1 of plane 0, values rows 0–1 of plane 1.
  EXPECT_EQ(state.caches[0]->floatValue(2047), 3.0f);
  // Index 2047 is the last float of row 1 and 2048 the first of row 2, so this pair marks the
  // exact end of the copied keys.
  EXPECT_EQ(state.caches[0]->floatValue(2048), 0.0f);
  // The snapshot stores its values directly after its two key rows, while the cache keeps room for
  // 512 rows in each plane. The values therefore have to move to 512 * 1024 and cannot be copied
  // as one block.
  EXPECT_EQ(state.caches[0]->floatValue(512 * 1024 + 2047), 3.0f);
  EXPECT_EQ(state.caches[0]->floatValue(512 * 1024 + 2048), 0.0f);
}

TEST(PocketTtsKVCacheTest, SnapshotChecks) {
  using Layers = std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>;
  // A snapshot layer needs 2 * 1024 = 2048 floats for each stored row, half of them keys and half
  // values.
  const auto layersOf = [](std::size_t count, std::int64_t seqLen, std::int64_t offset) {
    return Layers(count, {std::vector<float>(static_cast<std::size_t>(seqLen * 2048)), offset});
  };
  Layers shortLayer = layersOf(6, 2, 0);
  // One float fewer than 2 * 2048 = 4096, in a layer that is not the first, so the check must
  // visit every layer and name the right index.
  shortLayer[3].cache.pop_back();
  Layers badLater = layersOf(6, 2, 0);
  // The layers before this one are valid, so testing the offset of the first layer alone would
  // miss it.
  badLater[2].offset = -4;
  struct Row {
    const char* name;
    Layers layers;
    std::int64_t seqLen;
    std::int64_t modelLayers;
    std::string failure;  // empty: accepted
  };
  // Both limits are tested on each side. Length 512 is accepted and 513 refused, and offsets 0 and
  // 512 are accepted while -1 and 513 are refused. An offset may exceed the stored length, because
  // it is checked against the model capacity of 512.
  const Row rows[] = {
      {"S 512", layersOf(6, 512, 0), 512, 6, ""},
      {"S 513", layersOf(6, 513, 0), 513, 6, "Processing failed: voice snapshot seqLen 513 exceeds model capacity 512"},
      {"6 vs 24 layers", layersOf(6, 2, 0), 2, 24, "Processing failed: voice snapshot layer count 6 != model layer count 24"},
      {"24 layers", layersOf(24, 1, 0), 1, 24, ""},
      {"a short layer", shortLayer, 2, 6, "Processing failed: voice snapshot layer 3 has 4095 floats, expected 4096"},
      {"offset -1", layersOf(6, 2, -1), 2, 6, "Processing failed: voice snapshot layer 0 offset -1 outside [0, 512]"},
      {"offset 0", layersOf(6, 2, 0), 2, 6, ""},
      {"offset 512, above the snapshot's length", layersOf(6, 2, 512), 2, 6, ""},
      {"offset 513", layersOf(6, 2, 513), 2, 6, "Processing failed: voice snapshot layer 0 offset 513 outside [0, 512]"},
      {"a later layer's offset", badLater, 2, 6, "Processing failed: voice snapshot layer 2 offset -4 outside [0, 512]"},
  };
  for (const auto& row : rows) {
    // The checks must give the same text whether the cache is built as one stacked tensor or as
    // separate key and value tensors.
    for (const bool split : {false, true}) {
      std::string failure;
      try {
        // The expectations after this line run only for an accepted snapshot. A refused one goes
        // to the handler, and the comparison after it covers both outcomes, with an empty text for
        // success.
        const KVCacheState state = PocketTtsSynthesizer::makeKVCache(row.layers, row.seqLen, row.modelLayers, split);
        EXPECT_EQ(state.caches.size(), static_cast<std::size_t>(row.modelLayers));
        EXPECT_EQ(state.vCaches.has_value(), split);
        EXPECT_EQ(state.positions[0]->floatValue(0), static_cast<float>(row.layers[0].offset));
      } catch (const PocketTTSError& error) {
        failure = error.what();
      }
      EXPECT_EQ(failure, row.failure) << row.name << (split ? " split" : " stacked");
    }
  }
}

TEST(PocketTtsKVCacheTest, DeepCopiesShareNothingAndInputsAreNamedPerLayer) {
  KVCacheState state = PocketTtsSynthesizer::makeEmptyKVCache(12, true);
  // A float16 tensor as a model may return it.
  auto half = MLMultiArray::make({1, 512, 16, 64}, MLMultiArrayDataType::float16);
  // The other caches keep the type they were created with, so this one tensor shows that a copy
  // preserves the element type of each tensor.
  half->setFloatValue(5, 2.5f);
  // The state now shares this tensor with the local pointer, so writing through the pointer after
  // the copy changes the state as well.
  state.vCaches->at(11) = half;
  state.caches[11]->setFloatValue(3, 4.0f);
  KVCacheState copy = PocketTtsSynthesizer::copyKVCache(state);
  EXPECT_EQ(copy.vCaches->at(11)->dataType(), MLMultiArrayDataType::float16);
  EXPECT_EQ(copy.vCaches->at(11)->floatValue(5), 2.5f);
  EXPECT_EQ(copy.caches[11]->floatValue(3), 4.0f);
  // The originals are changed after the copy was made. A copy that only duplicated the pointers
  // would show 0 and 9 in the checks that follow.
  state.caches[11]->setFloatValue(3, 0.0f);
  half->setFloatValue(5, 0.0f);
  state.positions[0]->setFloatValue(0, 9.0f);
  EXPECT_EQ(copy.caches[11]->floatValue(3), 4.0f);
  EXPECT_EQ(copy.vCaches->at(11)->floatValue(5), 2.5f);
  EXPECT_EQ(copy.positions[0]->floatValue(0), 0.0f);

  PocketTtsInputs inputs;
  PocketTtsSynthesizer::addKVCacheInputs(inputs, PocketTtsSynthesizer::makeEmptyKVCache(12, false), 12);
  EXPECT_TRUE(inputs.contains("cache11"));
  EXPECT_TRUE(inputs.contains("position11"));
  EXPECT_FALSE(inputs.contains("k_cache11"));
  // Twelve layers with one stacked cache and one position each make 24 inputs. A stacked state
  // must not add the separate k_cache names.
  EXPECT_EQ(inputs.size(), 24u);
}

// Within a layer the cache, the position and then the v-cache are looked up, before the next layer
// starts. A failed update is not rolled back, so a caller may be left with some layers new and
// others old.
TEST(PocketTtsKVCacheTest, MissingOutputsKeepEarlierLayers) {
  const auto keys = PocketTtsLayerKeys::fixedNames(2, false);
  auto tensor = [] { return korvello::MLFeatureValue::multiArray(MLMultiArray::make({1}, MLMultiArrayDataType::float32)); };
  struct Row {
    PocketTtsInputs outputs;
    std::string failure;
    bool firstLayerUpdated;
  };
  // With the position missing, the cache is not stored even though it was found, so both are
  // fetched before either is assigned. With the v-cache missing, the cache has already been
  // replaced.
  const Row rows[] = {
      {{}, "Processing failed: Missing cond_step cache output: new_k_cache0", false},
      {{{"new_k_cache0", tensor()}}, "Processing failed: Missing cond_step position output: new_position0", false},
      {{{"new_k_cache0", tensor()}, {"new_position0", tensor()}},
       "Processing failed: Missing cond_step v-cache output: new_v_cache0", true},
      {{{"new_k_cache0", tensor()}, {"new_position0", tensor()}, {"new_v_cache0", tensor()}},
       "Processing failed: Missing cond_step cache output: new_k_cache1", true},
  };
  for (const auto& row : rows) {
    KVCacheState state = PocketTtsSynthesizer::makeEmptyKVCache(2, true);
    // Holding the old tensor keeps it alive, so a new tensor cannot reuse its address and the
    // pointer comparison below stays meaningful.
    const Tensor before = state.caches[0];
    const korvello::MLDictionaryFeatureProvider outputs(row.outputs);
    EXPECT_EQ(stepsFailure([&] { PocketTtsSynthesizer::updateKVCache(state, outputs, keys, "cond_step"); }), row.failure);
    EXPECT_EQ(state.caches[0] != before, row.firstLayerUpdated) << row.failure;
  }
}

TEST(PocketTtsKVCacheTest, RefusesBadRequestsBeforeAnyCall) {
  PrefillSetup setup;
  StepRecorder recorder;
  auto guard = recorder.install();
  const auto bos = kvFilledRow(0.0f);
  const std::vector<float> shortBos(1000);
  const std::vector<std::vector<float>> shortText = {kvFilledRow(1.0f), std::vector<float>(1000)};
  const PocketTtsLayerKeys noLayers;
  struct Row {
    const char* name;
    // Applied to a request that already has the step model and its keys, so each row introduces
    // one fault.
    std::function<void(PocketTtsSynthesizer::KVCachePrefill&)> change;
    std::string failure;
  };
  // Exactly two frames of 1024 floats. That suits the rows which declare a length of 2, and falls
  // short of the 3072 floats needed for a length of 3.
  const std::vector<float> prompt(2048);
  // In the text row the first embedding is valid and only index 1 is short. As no call may be made
  // at all, every embedding must be measured before the first one is fed.
  const Row rows[] = {
      {"no bos_before_voice", [&](auto& r) { r.audioPrompt = prompt; r.promptLength = 2; },
       "Processing failed: PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the "
       "language pack to get constants_bin/bos_before_voice.bin (added in the Sondrel #592 fix)."},
      {"short bos_before_voice",
       [&](auto& r) { r.audioPrompt = prompt; r.promptLength = 2; r.bosBeforeVoice = std::span<const float>(shortBos); },
       "Processing failed: bos_before_voice has 1000 floats, expected 1024"},
      {"short prompt",
       [&](auto& r) { r.audioPrompt = prompt; r.promptLength = 3; r.bosBeforeVoice = std::span<const float>(bos); },
       "Processing failed: voice prompt holds 2048 floats, expected 3072"},
      {"short text embedding", [&](auto& r) { r.textEmbeddings = shortText; },
       "Processing failed: text embedding 1 has 1000 floats, expected 1024"},
      {"no layers", [&](auto& r) { r.condLayerKeys = &noLayers; }, "Processing failed: layer count 0"},
  };
  for (const auto& row : rows) {
    PocketTtsSynthesizer::KVCachePrefill request;
    request.condModel = setup.step.get();
    request.condLayerKeys = &setup.keys;
    row.change(request);
    EXPECT_EQ(stepsFailure([&] { stepsRun<KVCacheState>([&] { return PocketTtsSynthesizer::prefillKVCache(request); }); }),
              row.failure)
        << row.name;
  }
  // The recorder is never cleared, so this one check covers all rows.
  EXPECT_TRUE(recorder.calls.empty());
}

TEST(PocketTtsKVCacheTest, UnreadablePositionsAreLoggedAsWritten) {
  PrefillSetup setup;
  StepRecorder recorder;
  auto guard = recorder.install();
  // Builds a full set of outputs for the six layers, so that the update finds each name it asks
  // for. The one-element cache tensors are enough, as this path accepts them without looking at
  // their size.
  recorder.answer = [&](const StepCall&) {
    PocketTtsInputs outputs;
    for (std::int64_t i = 0; i < 6; ++i) {
      outputs.emplace(setup.keys.cacheKeys[static_cast<std::size_t>(i)],
                      korvello::MLFeatureValue::multiArray(MLMultiArray::make({1}, MLMultiArrayDataType::float32)));
      auto position = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
      // A position that cannot be turned into an integer. The prefill must still finish and log
      // the float as text.
      position->setFloatValue(0, std::nanf(""));
      outputs.emplace(setup.keys.positionKeys[static_cast<std::size_t>(i)], korvello::MLFeatureValue::multiArray(position));
    }
    return testing::pocketAnswer(std::move(outputs));
  };
  testing::LogCapture log;
  const std::vector<std::vector<float>> text = {kvFilledRow(1.0f)};
  PocketTtsSynthesizer::KVCachePrefill request;
  request.textEmbeddings = text;
  request.condModel = setup.step.get();
  request.condLayerKeys = &setup.keys;
  stepsRun<KVCacheState>([&] { return PocketTtsSynthesizer::prefillKVCache(request); });
  EXPECT_EQ(log.lines("PocketTtsSynthesizer"), (std::vector<std::string>{"INFO KV cache prefilled to position nan"}));
}

// --- Frame steps ---

std::vector<float> frameBosValues() {
  std::vector<float> bos(32);
  for (int k = 0; k < 32; ++k) bos[static_cast<std::size_t>(k)] = static_cast<float>(k);
  return bos;
}

TEST(PocketTtsFrameStepsTest, FlowLMStepInBothLayouts) {
  for (const bool split : {false, true}) {
    auto model = testing::pocketFlowLMModel(6, split);
    // The split model is addressed by the fixed names, whereas the stacked one has its names
    // discovered from its own description.
    const auto keys = split ? PocketTtsLayerKeys::fixedNames(6, true) : PocketTtsLayerKeys::discover(*model, true, 6, "flowlm_step");
    KVCacheState state = PocketTtsSynthesizer::makeEmptyKVCache(6, split);
    // Only layer 0 starts at 196. The step must advance it by exactly one, to 197.
    state.positions[0]->setFloatValue(0, 196.0f);
    StepRecorder recorder;
    auto guard = recorder.install();
    // There are two ways to mark the first frame. The split layout receives the BOS values as the
    // sequence itself, and the stacked one receives NaN together with a bos_emb input from which
    // the model fills them in.
    const auto sequence = split ? PocketTtsSynthesizer::makeBosSequence(frameBosValues()) : PocketTtsSynthesizer::makeNaNSequence();
    const auto result = stepsRun<PocketTtsSynthesizer::FlowLMStepResult>([&] {
      return PocketTtsSynthesizer::runFlowLMStep(sequence, PocketTtsSynthesizer::makeBosEmbTensor(frameBosValues()), state,
                                                 *model, keys);
    });
    ASSERT_EQ(recorder.calls.size(), 1u);
    // The BOS tensor is passed to the step in both layouts, but only the stacked model must see it
    // as an input.
    EXPECT_EQ(recorder.calls[0].inputs.contains("bos_emb"), !split);
    EXPECT_EQ(result.eosLogit, -4.0f);
    EXPECT_EQ(result.transformerOut->floatValue(31), 32.0f);  // bos 31 + 1, from NaN or the sequence
    EXPECT_EQ(state.positions[0]->floatValue(0), 197.0f);
  }
  // Keys without the transformer outputs fail before any call.
  StepRecorder recorder;
  auto guard = recorder.install();
  KVCacheState state = PocketTtsSynthesizer::makeEmptyKVCache(1, false);
  auto model = testing::pocketFlowLMModel(1, false);
  // The null sequence and BOS tensors show that the keys are checked before either tensor is used.
  // The keys were made without flow outputs, so both names are unset.
  EXPECT_EQ(stepsFailure([&] {
              stepsRun<PocketTtsSynthesizer::FlowLMStepResult>([&] {
                return PocketTtsSynthesizer::runFlowLMStep(nullptr, nullptr, state, *model,
                                                           PocketTtsLayerKeys::fixedNames(1, false));
              });
            }),
            "Processing failed: flowlm_step layer keys missing transformer/eos outputs");
  EXPECT_TRUE(recorder.calls.empty());
}

TEST(PocketTtsFrameStepsTest, FlowLMOutputsAreCheckedAndHalvesConverted) {
  auto model = testing::pocketFlowLMModel(1, true);
  const auto keys = PocketTtsLayerKeys::fixedNames(1, true);
  // Writes element 0 only when there is one, because the empty-logit row asks for shape {0}. The
  // other elements are not set here.
  auto halfScalar = [](MLMultiArrayDataType type, float value, std::vector<std::int64_t> shape) {
    auto array = MLMultiArray::make(std::move(shape), type);
    if (array->count() > 0) array->setFloatValue(0, value);
    return korvello::MLFeatureValue::multiArray(array);
  };
  struct Row {
    const char* name;
    PocketTtsInputs outputs;
    std::string failure;
  };
  // A complete answer for one split layer, with float16 for everything except the position. Only
  // the logit varies, so each failing row differs from a good answer in one entry.
  auto full = [&](korvello::MLFeatureValue eos) {
    return PocketTtsInputs{{"transformer_out", halfScalar(MLMultiArrayDataType::float16, 1.5f, {1, 1, 1024})},
                           {"is_eos", eos},
                           {"new_k_cache0", halfScalar(MLMultiArrayDataType::float16, 0, {1, 512, 16, 64})},
                           {"new_v_cache0", halfScalar(MLMultiArrayDataType::float16, 0, {1, 512, 16, 64})},
                           {"new_position0", halfScalar(MLMultiArrayDataType::float32, 3, {1})}};
  };
  PocketTtsInputs noTransformer = full(halfScalar(MLMultiArrayDataType::float16, -2.5f, {1}));
  noTransformer.erase("transformer_out");
  PocketTtsInputs noEos = full(halfScalar(MLMultiArrayDataType::float16, -2.5f, {1}));
  noEos.erase("is_eos");
  // A logit must be a floating-point tensor with at least one element. The int32 row fails on its
  // type and the {0} row on its size, and both errors start by naming the output.
  const Row rows[] = {
      {"float16 logit", full(halfScalar(MLMultiArrayDataType::float16, -2.5f, {1})), ""},
      {"no transformer output", noTransformer, "Processing failed: Missing flowlm_step transformer output"},
      {"no logit", noEos, "Processing failed: Missing flowlm_step EOS logit"},
      {"integer logit", full(halfScalar(MLMultiArrayDataType::int32, 1, {1})), "Processing failed: Model output is_eos"},
      {"empty logit", full(halfScalar(MLMultiArrayDataType::float32, 0, {0})), "Processing failed: Model output is_eos"},
  };
  for (const auto& row : rows) {
    StepRecorder recorder;
    recorder.answer = [&](const StepCall&) { return testing::pocketAnswer(row.outputs); };
    auto guard = recorder.install();
    KVCacheState state = PocketTtsSynthesizer::makeEmptyKVCache(1, true);
    std::string failure;
    try {
      const auto result = stepsRun<PocketTtsSynthesizer::FlowLMStepResult>([&] {
        return PocketTtsSynthesizer::runFlowLMStep(PocketTtsSynthesizer::makeNaNSequence(), nullptr, state, *model, keys);
      });
      // Both -2.5 and 1.5 are exact in float16, so the converted results can be compared without a
      // tolerance.
      EXPECT_EQ(result.eosLogit, -2.5f);
      EXPECT_EQ(PocketTtsSynthesizer::makeTransformerOutTensor(*result.transformerOut, 1024)->floatValue(0), 1.5f);
      EXPECT_EQ(state.positions[0]->floatValue(0), 3.0f);
    } catch (const PocketTTSError& error) {
      failure = error.what();
    }
    // A prefix is compared because the text for an unusable logit goes on after the output's name.
    // An empty prefix matches any text, so the next check is needed to make the accepted row fail
    // on an error.
    EXPECT_THAT(failure, ::testing::StartsWith(row.failure)) << row.name;
    EXPECT_EQ(failure.empty(), row.failure.empty()) << row.name;
  }
}

TEST(PocketTtsFrameStepsTest, FlowDecoderAddsNoiseAndNamesItsOutput) {
  auto transformer = MLMultiArray::make({1, 1, 1024}, MLMultiArrayDataType::float32);
  for (int k = 0; k < 32; ++k) transformer->setFloatValue(k, static_cast<float>(k));
  for (const auto& options : {testing::PocketFlowDecoderStandIn{}, testing::PocketFlowDecoderStandIn{"latent_out", false},
                              testing::PocketFlowDecoderStandIn{"latent_final", true}}) {
    auto model = testing::pocketFlowDecoderModel(options);
    // A fresh generator for each model, so all three see the same first noise values.
    SeededRNG rng(0);
    const auto latent = stepsRun<std::vector<float>>(
        [&] { return PocketTtsSynthesizer::runFlowDecoder(transformer, *model, rng, 1.0f); });
    ASSERT_EQ(latent.size(), 32u);
    // Float16 keeps about three decimal digits, so its result needs a wider tolerance than
    // float32.
    const float tolerance = options.float16Output ? 2e-2f : 1e-5f;
    // Input 0 carries the value 0 and input 1 the value 1, so the remainder is the noise of seed 0
    // at temperature 1: -0.153971 and 0.937102.
    EXPECT_NEAR(latent[0], 0.0f - 0.153971f, tolerance) << options.outputName;
    EXPECT_NEAR(latent[1], 1.0f + 0.937102f, tolerance) << options.outputName;
  }
  // An answer without outputs; the generator has still moved.
  auto model = testing::pocketFlowDecoderModel();
  StepRecorder recorder;
  recorder.answer = [](const StepCall&) { return testing::pocketAnswer({}); };
  auto guard = recorder.install();
  SeededRNG rng(5);
  EXPECT_EQ(stepsFailure([&] {
              stepsRun<std::vector<float>>([&] { return PocketTtsSynthesizer::runFlowDecoder(transformer, *model, rng, 0.7f); });
            }),
            "Processing failed: Missing fused flow decoder latent_final output");
  // Drawing one frame of noise by hand gives the state the generator must have reached. Comparing
  // whole generators also catches a step that draws too much.
  SeededRNG expected(5);
  flowNoise(expected, 0.7f);
  EXPECT_EQ(rng, expected);
  // A failing prediction moves it too.
  recorder.answer = [](const StepCall&) -> std::unique_ptr<korvello::MLFeatureProvider> {
    throw std::runtime_error("model failed");
  };
  // Seed 5 and temperature 0.7 again, so the expected generator from above can be reused.
  SeededRNG failing(5);
  EXPECT_THROW(stepsRun<std::vector<float>>(
                   [&] { return PocketTtsSynthesizer::runFlowDecoder(transformer, *model, failing, 0.7f); }),
               std::runtime_error);
  EXPECT_EQ(failing, expected);
}

TEST(PocketTtsFrameStepsTest, MimiInitialStateRows) {
  auto dir = korvello::PrivateScratchDirectory::create("pocket-mimi-init");
  const std::filesystem::path root = dir.path();
  const auto folder = root / "constants_bin" / "mimi_init_state";
  std::filesystem::create_directories(folder);
  std::vector<float> prev(32);
  for (int k = 0; k < 32; ++k) prev[static_cast<std::size_t>(k)] = static_cast<float>(k) * 0.5f;
  // The file holds the raw floats without a header: 32 values of 4 bytes are 128 bytes.
  korvello::writeFileContents((folder / "conv0_prev.bin").string(),
                              std::string_view(reinterpret_cast<const char*>(prev.data()), 128));
  // Shape {1} needs 4 bytes and the file has 8. The tensor is then left at zero rather than filled
  // from the first bytes, and no error is raised.
  korvello::writeFileContents((folder / "attn0_offset.bin").string(), std::string(8, '\x01'));  // wrong size
  std::filesystem::create_directories(folder / "broken.bin");
  // A missing file also gives zeros of the requested shape, here 2 * 3 = 6 elements, and a shape
  // with a zero dimension gives an empty tensor. An entry that exists but cannot be read is the
  // case that throws.
  const auto state = PocketTtsSynthesizer::loadMimiInitialState(
      root, {{"conv0_prev", {1, 32}}, {"attn0_offset", {1}}, {"missing", {2, 3}}, {"empty", {1, 0}}});
  EXPECT_EQ(state.tensors.at("conv0_prev")->floatValue(31), 15.5f);
  EXPECT_EQ(state.tensors.at("attn0_offset")->floatValue(0), 0.0f);
  EXPECT_EQ(state.tensors.at("missing")->count(), 6);
  EXPECT_EQ(state.tensors.at("missing")->floatValue(5), 0.0f);
  EXPECT_EQ(state.tensors.at("empty")->shape(), (std::vector<std::int64_t>{1, 0}));
  // A folder in the file's place cannot be read.
  EXPECT_ANY_THROW(PocketTtsSynthesizer::loadMimiInitialState(root, {{"broken", {1}}}));
}

TEST(PocketTtsFrameStepsTest, MimiCarriesItsStateOverFrames) {
  for (const bool half : {false, true}) {
    auto model = testing::pocketMimiDecoderModel(half);
    const auto keys = PocketTtsMimiKeys::discover(*model);
    PocketTtsSynthesizer::MimiState state;
    // The decoder needs a tensor for every mapped state, so all the shapes that discovery recorded
    // are filled with zeros first.
    for (const auto& [name, shape] : keys.stateShapes) state.tensors[name] = PocketTtsSynthesizer::makeZeroTensor(shape);
    // A start value other than zero shows whether the count continues from the state that was
    // given: the frames see 100, 101 and 102.
    state.tensors["attn0_offset"]->setFloatValue(0, 100.0f);
    const Tensor first = state.tensors["conv0_first"];
    // Written through the shared pointer, so the state holds this 1. The model must hand it on
    // unchanged over all three frames.
    first->setFloatValue(0, 1.0f);
    std::vector<std::vector<float>> frames;
    for (int frame = 0; frame < 3; ++frame) {
      frames.push_back(stepsRun<std::vector<float>>([&] {
        // Frame n is decoded from a latent filled with n + 1, and the step replaces the tensors in
        // the state, so each call depends on the one before it.
        return PocketTtsSynthesizer::runMimiDecoder(std::vector<float>(32, static_cast<float>(frame + 1)), state, *model,
                                                    keys.audioOutput, keys.stateMapping);
      }));
    }
    ASSERT_EQ(frames[2].size(), 1920u);
    EXPECT_EQ(frames[0][0], 1.0f);
    EXPECT_EQ(frames[2][0], 3.0f);
    EXPECT_EQ(frames[0][32], 100.0f);
    EXPECT_EQ(frames[2][32], 102.0f);
    EXPECT_EQ(frames[0][33], 0.0f);
    EXPECT_EQ(frames[2][33], 2.0f);  // the previous frame's latent
    EXPECT_EQ(state.tensors["conv0_first"]->floatValue(0), 1.0f);
  }
}

TEST(PocketTtsFrameStepsTest, MimiMissingTensorTexts) {
  auto model = testing::pocketMimiDecoderModel();
  const auto keys = PocketTtsMimiKeys::discover(*model);
  // Each case gets its own zero state, since a failed decode may already have replaced some of the
  // tensors.
  auto freshState = [&] {
    PocketTtsSynthesizer::MimiState state;
    for (const auto& [name, shape] : keys.stateShapes) state.tensors[name] = PocketTtsSynthesizer::makeZeroTensor(shape);
    return state;
  };
  auto decode = [&](PocketTtsSynthesizer::MimiState& state) {
    stepsRun<std::vector<float>>([&] {
      return PocketTtsSynthesizer::runMimiDecoder(std::vector<float>(32), state, *model, keys.audioOutput, keys.stateMapping);
    });
  };
  PocketTtsSynthesizer::MimiState withoutPrev = freshState();
  // The mapping still lists conv0_prev, so the step has to notice the gap while it gathers the
  // inputs.
  withoutPrev.tensors.erase("conv0_prev");
  EXPECT_EQ(stepsFailure([&] { decode(withoutPrev); }), "Processing failed: Mimi state missing tensor 'conv0_prev'");

  StepRecorder recorder;
  auto guard = recorder.install();
  auto audio = korvello::MLFeatureValue::multiArray(MLMultiArray::make({1, 1, 1920}, MLMultiArrayDataType::float32));
  auto offset = korvello::MLFeatureValue::multiArray(PocketTtsSynthesizer::makeZeroTensor({1}));
  // This answer has a state output but no audio, so the audio error is the one expected. Each
  // later answer moves the failure to another point of the step.
  recorder.answer = [&](const StepCall&) { return testing::pocketAnswer({{"offset_next", offset}}); };
  PocketTtsSynthesizer::MimiState state = freshState();
  EXPECT_EQ(stepsFailure([&] { decode(state); }), "Processing failed: Missing Mimi audio output");
  recorder.answer = [&](const StepCall&) { return testing::pocketAnswer({{"audio_out", audio}, {"offset_next", offset}}); };
  // Kept so that the check below can show that the state whose output was missing still holds the
  // same tensor.
  const Tensor before = state.tensors["conv0_prev"];
  EXPECT_EQ(stepsFailure([&] { decode(state); }), "Processing failed: Missing Mimi state output: prev_next (for conv0_prev)");
  EXPECT_EQ(state.tensors["attn0_offset"], offset.multiArrayValue());  // the pair before the failing one is replaced
  EXPECT_EQ(state.tensors["conv0_prev"], before);
  // One sample short of a frame. The answer has no state outputs either, yet the audio error is
  // reported, so the audio is checked before the states are updated.
  auto shortAudio = korvello::MLFeatureValue::multiArray(MLMultiArray::make({1, 1, 1919}, MLMultiArrayDataType::float32));
  recorder.answer = [&](const StepCall&) { return testing::pocketAnswer({{"audio_out", shortAudio}}); };
  EXPECT_THAT(stepsFailure([&] { decode(state); }), ::testing::StartsWith("Processing failed: Model output audio_out"));
}

}  // namespace
}  // namespace sondrel
