// What every entry point of the Pocket synthesizer shares: the model store
// it finds through a task-local binding, the one logger of the namespace,
// and the frame that every streaming road delivers.
//
//   co_await PocketTtsSynthesizer::modelStoreContext.withValue(store, [&]() -> Task<void> {
//     auto bound = PocketTtsSynthesizer::currentModelStore();  // `store`
//     ...
//   });
//
// A binding is seen by the task that made it and by the tasks it `spawn`s
// while it holds (not by `spawnDetached` ones); it ends with its scope,
// whether the body returns or throws. Thread rule: any task.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/concurrency/task_local.h"
#include "libs/sondrel/runtime/app_logger.h"

namespace sondrel {

class PocketTtsModelStore;

namespace PocketTtsSynthesizer {

inline const korvello::TaskLocal<std::shared_ptr<PocketTtsModelStore>> modelStoreContext{};

// The bound store; throws PocketTTSError (processingFailed) without one.
std::shared_ptr<PocketTtsModelStore> currentModelStore();

// Category "PocketTtsSynthesizer", the default subsystem.
const AppLogger& logger();

struct AudioFrame {
  std::vector<float> samples;  // 1920 mono samples at 24000 Hz
  std::int64_t frameIndex = 0;  // step within the chunk, from 0
  std::int64_t chunkIndex = 0;
  std::int64_t chunkCount = 0;
  std::optional<std::int64_t> utteranceIndex;  // sessions only
  friend bool operator==(const AudioFrame&, const AudioFrame&) = default;
};

}  // namespace PocketTtsSynthesizer

}  // namespace sondrel
