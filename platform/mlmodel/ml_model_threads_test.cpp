// The runtime's threads follow the processors the process may use: sessions
// without a thread count share one pool of that size, a session's own count
// is capped by it, and no thread is pinned to fewer processors than the
// process has. Each case runs in a child process whose affinity it narrows
// before the runtime starts.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/out_of_memory.h"
#include "platform/mlmodel/ml_model.h"
#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace korvello {
namespace {

using testing::OnnxModelSpec;
using testing::OnnxType;

// y = x · w, with 256 × 256 matrices: enough work for the runtime to split.
OnnxModelSpec productModel() {
  OnnxModelSpec spec;
  spec.inputs = {{"x", OnnxType::float32, {int64_t{256}, int64_t{256}}}};
  spec.outputs = {{"y", OnnxType::float32, {int64_t{256}, int64_t{256}}}};
  spec.initializers = {{"w", OnnxType::float32, {256, 256}, std::vector<float>(256 * 256, 0.5f), {}}};
  spec.nodes = {{"MatMul", {"x", "w"}, {"y"}, {}}};
  return spec;
}

std::vector<pid_t> threadIDs() {
  std::vector<pid_t> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.push_back(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
  }
  return ids;
}

// The child's work: narrows the affinity to the first `allowed` processors
// it may use, loads three sessions (two sharing the pool, one asking for
// `ownThreads`), predicts with all of them from two threads at once, and
// exits 0 when at most `mostNewThreads` threads were added and none of them
// has an affinity other than the narrowed one.
[[noreturn]] void runSessionsOnNarrowedAffinity(int allowed, int ownThreads, std::size_t mostNewThreads) {
  cpu_set_t original;
  CPU_ZERO(&original);
  if (sched_getaffinity(0, sizeof original, &original) != 0 || CPU_COUNT(&original) < allowed) std::exit(0);
  cpu_set_t narrowed;
  CPU_ZERO(&narrowed);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < allowed; ++cpu) {
    if (!CPU_ISSET(cpu, &original)) continue;
    CPU_SET(cpu, &narrowed);
    ++taken;
  }
  if (sched_setaffinity(0, sizeof narrowed, &narrowed) != 0) std::exit(3);

  std::string pattern = (std::filesystem::temp_directory_path() / "mlmodel-threads-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::exit(3);
  const std::filesystem::path dir = pattern;
  testing::writeCompiledModel(dir / "Product.mlmodelc", productModel());
  const std::vector<pid_t> before = threadIDs();
  MLModelConfiguration own;
  own.threadCount = ownThreads;
  std::vector<std::shared_ptr<MLModel>> models{MLModel::load(dir / "Product.mlmodelc"),
                                               MLModel::load(dir / "Product.mlmodelc"),
                                               MLModel::load(dir / "Product.mlmodelc", own)};
  std::filesystem::remove_all(dir);
  std::vector<std::thread> callers;
  for (int c = 0; c < 2; ++c) {
    callers.emplace_back([&] {
      MLDictionaryFeatureProvider input(
          {{"x", MLFeatureValue::multiArray(MLMultiArray::make({256, 256}, MLMultiArrayDataType::float32))}});
      for (int round = 0; round < 20; ++round) {
        for (const auto& model : models) model->prediction(input);
      }
    });
  }
  for (auto& caller : callers) caller.join();

  const std::vector<pid_t> after = threadIDs();
  std::vector<pid_t> added;
  for (pid_t id : after) {
    if (std::find(before.begin(), before.end(), id) == before.end()) added.push_back(id);
  }
  if (added.size() > mostNewThreads) {
    std::cerr << added.size() << " threads added, at most " << mostNewThreads << " expected\n";
    std::exit(1);
  }
  for (pid_t id : added) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(id, sizeof set, &set) != 0) continue;  // ended meanwhile
    if (!CPU_EQUAL(&set, &narrowed)) {
      std::cerr << "thread " << id << " runs on " << CPU_COUNT(&set) << " processors, the process on " << allowed
                << "\n";
      std::exit(2);
    }
  }
  std::exit(0);
}

std::size_t virtualMemoryBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// The child's work: loads a model in an address space with room for small
// allocations but not for the stacks of the runtime's threads: the shared
// pool's or, with `ownThreads` and the shared pool made before the limit,
// the session's own. Exits 0 when the load fails as out of memory, 1 when
// it fails otherwise or loads.
[[noreturn]] void loadWithoutRoomForThreads(std::optional<int> ownThreads) {
  std::string pattern = (std::filesystem::temp_directory_path() / "mlmodel-threads-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::exit(3);
  const std::filesystem::path dir = pattern;
  testing::writeCompiledModel(dir / "Product.mlmodelc", productModel());
  if (ownThreads) MLModel::load(dir / "Product.mlmodelc");
  MLModelConfiguration configuration;
  configuration.threadCount = ownThreads;
  const rlimit limited{virtualMemoryBytes() + (std::size_t{20} << 20), RLIM_INFINITY};
  if (::setrlimit(RLIMIT_AS, &limited) != 0) std::exit(3);
  ::alarm(20);
  int code = 1;
  try {
    MLModel::load(dir / "Product.mlmodelc", configuration);
    std::cerr << "the model loaded\n";
  } catch (const std::exception& e) {
    if (isOutOfMemory(e)) code = 0;
    else std::cerr << e.what() << "\n";
  }
  const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  ::setrlimit(RLIMIT_AS, &unlimited);
  std::filesystem::remove_all(dir);
  std::exit(code);
}

// The runtime, refused one of its pool's threads, waits for it for good:
// the load fails for want of memory instead, and the alarm never rings.
TEST(MLModelThreadsTest, ALoadWithoutRoomForItsThreadsFailsAsOutOfMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(loadWithoutRoomForThreads(std::nullopt), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(loadWithoutRoomForThreads(4), ::testing::ExitedWithCode(0), "");
}

TEST(MLModelThreadsTest, SessionsTakeTheirThreadsFromTheProcessorsTheProcessMayUse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The shared pool adds a thread per processor: one fewer than the
  // processors to work beside the caller, and the one that stands by for
  // parallel graphs. With two processors, the session that asks for eight
  // is given two and adds one more.
  EXPECT_EXIT(runSessionsOnNarrowedAffinity(2, 8, 3), ::testing::ExitedWithCode(0), "");
  // Three processors and a session of one thread: only the shared pool adds threads.
  EXPECT_EXIT(runSessionsOnNarrowedAffinity(3, 1, 3), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvello
