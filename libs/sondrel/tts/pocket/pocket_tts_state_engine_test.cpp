// The state engine over computed stand-ins of the two "pocket_state"
// functions, with calls seen through the prediction observer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/concurrency/testing/blocking_wait.h"
#include "libs/sondrel/tts/pocket/pocket_tts_constants.h"
#include "libs/sondrel/tts/pocket/pocket_tts_state_engine.h"
#include "libs/sondrel/tts/pocket/testing/pocket_tts_prediction_observer.h"
#include "libs/sondrel/tts/pocket/testing/pocket_tts_stand_in_models.h"
#include "platform/accelerate/half.h"

namespace sondrel {
namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
using korvello::Task;
using Engine = PocketTtsStateEngine;

// One observed prediction. Input values are copied out as floats, so a test can read them after
// the call has ended.
struct EngineCall {
  std::string role;
  std::map<std::string, std::vector<float>, std::less<>> inputs;
  bool withState = false;
};

// Records each call that reaches the installed observer. The observer's lambda keeps a pointer to
// this recorder, so the recorder must outlive the guard that install() returns; the tests declare
// it before the guard, which is therefore destroyed first.
class EngineRecorder {
public:
  std::vector<EngineCall> calls;
  std::function<std::unique_ptr<korvello::MLFeatureProvider>()> answer;
  testing::ScopedPocketTtsPredictionObserver install() {
    return testing::ScopedPocketTtsPredictionObserver(
        [this](const PocketTtsPredictionCall& call) -> Task<std::unique_ptr<korvello::MLFeatureProvider>> {
          EngineCall seen{std::string(call.role), {}, call.state != nullptr};
          for (const auto& [name, value] : call.inputs.dictionary()) {
            const auto& array = *value.multiArrayValue();
            std::vector<float> values;
            // Forty values are enough to check a row's start without copying a whole block of 256
            // × 1024. The cap must stay above 32, or the size check on "sequence" could no longer
            // tell a trimmed input from a cut recording.
            for (std::int64_t i = 0; i < std::min<std::int64_t>(array.count(), 40); ++i) values.push_back(array.floatValue(i));
            seen.inputs[name] = values;
          }
          calls.push_back(seen);
          co_return answer ? answer() : nullptr;
        });
  }
};

template <class F>
auto engineRun(F body) {
  return korvello::testing::blockingWait(std::move(body));
}

// Returns the error's text, so that one comparison checks both that the body failed and how. An
// exception that is no korvello::Error passes through and fails the test.
std::string engineFailure(const std::function<void()>& body) {
  try {
    body();
  } catch (const korvello::Error& error) {
    return error.what();
  }
  return "no error";
}

// Row r is filled with r + 1 by integer division: elements 0 to 1023 hold 1, element 1024 holds 2.
// No row is zero, so a written cache position can be told from an empty one.
std::vector<float> engineRows(std::int64_t count) {
  std::vector<float> rows(static_cast<std::size_t>(count * 1024));
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<float>(i / 1024 + 1);
  return rows;
}

TEST(PocketTtsStateEngineTest, PrefillsInBlocksAndKeepsThePosition) {
  for (const bool newPosition : {false, true}) {
    Engine engine(testing::pocketStateModels({2, newPosition, false}), 2);
    EngineRecorder recorder;
    auto guard = recorder.install();
    engineRun([&] { return engine.prefill(engineRows(300), 300); });
    ASSERT_EQ(recorder.calls.size(), 2u);
    // 300 rows split into a block of 256 and a rest of 44, and the second call starts at position
    // 256. Its first conditioning value is 257, the fill of row 256, which shows that the block
    // was cut at the right row.
    EXPECT_EQ(recorder.calls[0].inputs["valid_len"], std::vector<float>{256});
    EXPECT_EQ(recorder.calls[1].inputs["valid_len"], std::vector<float>{44});
    EXPECT_EQ(recorder.calls[1].inputs["position"], std::vector<float>{256});
    EXPECT_EQ(recorder.calls[1].inputs["conditioning"][0], 257.0f);
    EXPECT_TRUE(recorder.calls[0].withState);
    EXPECT_EQ(engineRun([&] { return engine.position(); }), 300.0f);
    const auto snapshot = engineRun([&] { return engine.snapshot(); });
    // Position 299 of the second layer starts at element 299 × 1024 and holds the last row's 300.
    // The next position must still be zero, so the short second block wrote nothing past its valid
    // rows.
    EXPECT_EQ(korvello::accelerate::halfToFloat(snapshot.kBuffers[1][299 * 1024]), 300.0f);
    EXPECT_EQ(snapshot.kBuffers[1][300 * 1024], 0u);

    // An empty prefill makes no model call, so the count stays at 2.
    engineRun([&] { return engine.prefill({}, 0); });
    EXPECT_EQ(recorder.calls.size(), 2u);
  }
  // The model's own new position wins.
  Engine engine(testing::pocketStateModels(), 2);
  EngineRecorder recorder;
  // Three rows counted by the engine would give position 3; the answer says 7, so the two sources
  // cannot be confused.
  recorder.answer = [] {
    auto position = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
    position->setFloatValue(0, 7.0f);
    return testing::pocketAnswer({{"new_position", korvello::MLFeatureValue::multiArray(position)}});
  };
  auto guard = recorder.install();
  engineRun([&] { return engine.prefill(engineRows(3), 3); });
  EXPECT_EQ(engineRun([&] { return engine.position(); }), 7.0f);
}

TEST(PocketTtsStateEngineTest, GeneratesFromThePreviousLatent) {
  Engine engine(testing::pocketStateModels(), 2);
  EngineRecorder recorder;
  auto guard = recorder.install();
  // Longer than a latent on purpose: only the first 32 of the 40 values may reach the model.
  std::vector<float> sequence(40);
  for (std::size_t k = 0; k < 40; ++k) sequence[k] = static_cast<float>(k);
  const auto result = engineRun([&] { return engine.generate(sequence, std::vector<float>(32, 0.5f)); });
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0].inputs["sequence"].size(), 32u);
  EXPECT_EQ(recorder.calls[0].inputs["sequence"][31], 31.0f);
  EXPECT_EQ(result.latent[31], 32.5f);
  EXPECT_EQ(result.eos, -200.0f);
  EXPECT_EQ(engineRun([&] { return engine.position(); }), 1.0f);

  // The answer has "is_eos" but no "latent_final". The call must fail by that name and leave the
  // position at 1, so a failed frame does not count as generated.
  recorder.answer = [] {
    auto eos = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::float32);
    return testing::pocketAnswer({{"is_eos", korvello::MLFeatureValue::multiArray(eos)}});
  };
  EXPECT_EQ(engineFailure([&] { engineRun([&] { return engine.generate(sequence, sequence); }); }),
            "missingOutput(\"latent_final\")");
  EXPECT_EQ(engineRun([&] { return engine.position(); }), 1.0f);
}

TEST(PocketTtsStateEngineTest, RestoreReturnsToTheSnapshotsBytes) {
  Engine engine(testing::pocketStateModels(), 2);
  engineRun([&] { return engine.reset(); });
  engineRun([&] { return engine.prefill(engineRows(4), 4); });
  const auto first = engineRun([&] { return engine.snapshot(); });
  // Four prefilled rows and three frames bring the position to 7. The frames fill positions 4, 5
  // and 6, so the last 9 is found at 6 × 1024.
  for (int frame = 0; frame < 3; ++frame) {
    engineRun([&] { return engine.generate(std::vector<float>(32, 9.0f), std::vector<float>(32)); });
  }
  const auto later = engineRun([&] { return engine.snapshot(); });
  EXPECT_NE(later, first);
  EXPECT_EQ(later.position, 7.0f);
  EXPECT_EQ(korvello::accelerate::halfToFloat(later.vBuffers[0][6 * 1024]), 9.0f);
  engineRun([&] { return engine.restore(first); });
  EXPECT_EQ(engineRun([&] { return engine.snapshot(); }), first);

  Engine::Fp16Snapshot oneLayer = first;
  // Only a key layer is dropped, which leaves 1 key and 2 value layers; both counts have to match.
  oneLayer.kBuffers.pop_back();
  // This frame moves the state away from the snapshot. Without it, a refused restore that had
  // already written its one good key layer could go unnoticed.
  engineRun([&] { return engine.generate(std::vector<float>(32, 9.0f), std::vector<float>(32)); });
  const auto before = engineRun([&] { return engine.snapshot(); });
  EXPECT_EQ(engineFailure([&] { engineRun([&] { return engine.restore(oneLayer); }); }),
            "Processing failed: state snapshot holds 1 key and 2 value layers, expected 2");
  EXPECT_EQ(engineRun([&] { return engine.snapshot(); }), before);
}

TEST(PocketTtsStateEngineTest, StateTensorsOfOtherLayouts) {
  Engine engine(testing::pocketStateModels({2, true, true}), 2);
  EXPECT_EQ(engineFailure([&] { engineRun([&] { return engine.reset(); }); }), "unsupportedStateLayout(\"k_cache0\")");

  // A padded four-dimensional view round-trips and keeps its padding.
  const std::vector<std::int64_t> shape = {1, 512, 16, 64};
  // Each row of 64 elements takes 72 in storage, so 8 elements of padding follow it. Index 64 is
  // the first padding element and must keep its fill, while buffer[64] lands at index 72.
  const std::vector<std::int64_t> strides = {512 * 16 * 72, 16 * 72, 72, 1};
  std::vector<std::uint16_t> storage(512 * 16 * 72, 0xBEEF);
  auto view = MLMultiArray::wrap(storage.data(), shape, MLMultiArrayDataType::float16, strides);
  std::vector<std::uint16_t> buffer(Engine::stateTensorCount);
  // The product wraps at 16 bits, so the buffer runs through arbitrary bit patterns, NaNs among
  // them; the tensor has to be copied as bits, not as numbers.
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint16_t>(i * 7);
  writePocketStateTensor(*view, "v_cache3", buffer);
  EXPECT_EQ(readPocketStateTensor(*view, "v_cache3"), buffer);
  EXPECT_EQ(storage[64], 0xBEEF);
  EXPECT_EQ(storage[72], buffer[64]);

  // The same storage seen as two dimensions: rows of 1024 lie 1152 apart, so it is neither
  // contiguous nor four-dimensional and must be refused.
  auto flat = MLMultiArray::wrap(storage.data(), {512, 1024}, MLMultiArrayDataType::float16, {1152, 1});
  EXPECT_EQ(engineFailure([&] { writePocketStateTensor(*flat, "k_cache1", buffer); }),
            "unsupportedStateLayout(\"k_cache1\")");
  // In the message "expected" is the length of the buffer and "actual" the element count of the
  // tensor.
  EXPECT_EQ(engineFailure([&] { writePocketStateTensor(*view, "k_cache1", std::span(buffer).first(100)); }),
            "stateBufferMismatch(\"k_cache1\", expected: 100, actual: 524288)");
}

TEST(PocketTtsStateEngineTest, MakesHalfPrecisionSnapshotsOfVoices) {
  using Layers = std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>;
  // Each position takes 2048 floats, 1024 of keys and 1024 of values.
  const auto layersOf = [](std::size_t count, std::int64_t seqLen, std::int64_t offset) {
    return Layers(count, {std::vector<float>(static_cast<std::size_t>(seqLen * 2048), 1.0f), offset});
  };
  Layers shortLayer = layersOf(24, 2, 0);
  // Two positions need 2 × 2048 = 4096 floats; layer 5 keeps 10, and the message has to name that
  // layer.
  shortLayer[5].cache.resize(10);
  struct Row {
    const char* name;
    Layers layers;
    std::int64_t seqLen;
    std::string failure;
  };
  // An empty failure means that the snapshot must be made. Both limits include 512, and the offset
  // is held against the capacity rather than seqLen: 512 passes with only two positions filled.
  const Row rows[] = {
      {"S 512", layersOf(24, 512, 3), 512, ""},
      {"S 513", layersOf(24, 513, 0), 513, "Processing failed: voice snapshot seqLen 513 exceeds capacity 512"},
      {"23 layers", layersOf(23, 2, 0), 2, "Processing failed: voice snapshot layer count 23 != model layer count 24"},
      {"a short layer", shortLayer, 2, "Processing failed: voice snapshot layer 5 has 10 floats, expected 4096"},
      {"offset -1", layersOf(24, 2, -1), 2, "Processing failed: voice snapshot layer 0 offset -1 outside [0, 512]"},
      {"offset 512", layersOf(24, 2, 512), 2, ""},
      {"offset 513", layersOf(24, 2, 513), 2, "Processing failed: voice snapshot layer 0 offset 513 outside [0, 512]"},
  };
  for (const auto& row : rows) {
    std::string failure;
    try {
      const auto snapshot = Engine::makeFp16Snapshot(row.layers, row.seqLen, 24);
      EXPECT_EQ(snapshot.kBuffers.size(), 24u);
      // Buffers have the full state size even for two positions, as restoring writes whole
      // tensors.
      EXPECT_EQ(snapshot.vBuffers[23].size(), 524288u);
      EXPECT_EQ(snapshot.position, static_cast<float>(row.layers[0].offset));
    } catch (const PocketTTSError& error) {
      failure = error.what();
    }
    EXPECT_EQ(failure, row.failure) << row.name;
  }
  // Keys then values; halves rounded to nearest even.
  Layers layers = {{{2049.0f, 2051.0f, 0.0f, 0.0f}, 0}};
  // One position is 2048 floats, so index 1024 is the first value after the keys.
  layers[0].cache.resize(2048, 0.0f);
  layers[0].cache[1024] = 2051.0f;
  const auto snapshot = Engine::makeFp16Snapshot(layers, 1, 1);
  // Halves from 2048 to 4096 lie 2 apart, so both inputs are ties: 2049 goes down to 2048 and 2051
  // up to 2052, each to the even significand.
  EXPECT_EQ(korvello::accelerate::halfToFloat(snapshot.kBuffers[0][0]), 2048.0f);
  EXPECT_EQ(korvello::accelerate::halfToFloat(snapshot.kBuffers[0][1]), 2052.0f);
  EXPECT_EQ(korvello::accelerate::halfToFloat(snapshot.vBuffers[0][0]), 2052.0f);
  // Element 1024 belongs to position 1, beyond seqLen, and must be zero padding.
  EXPECT_EQ(snapshot.kBuffers[0][1024], 0u);
}

}  // namespace
}  // namespace sondrel
