// Two syntheses at once on one Kokoro manager (thread sanitizer): the stage
// pipelines of both run side by side off the manager's and the store's
// executors, and each gives what it gives alone.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/tts/kokoro/kokoro_manager.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

// Writes raw floats that climb from start in steps of 0.001 and wrap every 89 elements, so start
// 0.1 covers about 0.1 to 0.188. Packs made with different starts share no element at the same
// index, which gives the two voices different inputs.
void kokoroThreadsPack(const fs::path& file, float start) {
  std::vector<float> values(KokoroAneConstants::voicePackElementCount);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = start + 0.001F * static_cast<float>(i % 89);
  std::string bytes(values.size() * sizeof(float), '\0');
  std::memcpy(bytes.data(), values.data(), bytes.size());
  korvello::writeFileContents(file.string(), bytes);
}

TEST(KokoroManagerThreads, TwoSynthesesAtOnceEachGiveTheirResultAlone) {
  const korvello::PrivateScratchDirectory scratch = korvello::PrivateScratchDirectory::create("kokoro-manager-threads");
  const fs::path models(scratch.path());
  const fs::path folder = models / folderName(repo(KokoroAneVariant::english));
  fs::create_directories(folder);
  for (KokoroAneStage stage : allKokoroAneStages()) {
    fs::copy(fs::path(KORVELLO_KOKORO_MODELS) / bundleName(stage), folder / bundleName(stage),
             fs::copy_options::recursive);
  }
  // Every character in the requests' phoneme strings has an id here; a new letter in a request
  // needs an entry too.
  korvello::writeFileContents((folder / "vocab.json").string(), R"({"a": 1, "b": 2, "c": 3, " ": 4})");
  kokoroThreadsPack(folder / "af_heart.bin", 0.1F);
  kokoroThreadsPack(folder / "af_bella.bin", -0.2F);
  ModelHub::setOfflineMode(true);

  KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, models);
  struct KokoroThreadsRequest {
    std::string phonemes;
    std::string voice;
    float speed;
  };
  const std::vector<KokoroThreadsRequest> requests = {{"abc cab", "af_heart", 1.0F}, {"ba ca bb", "af_bella", 0.5F}};
  // Blocks the calling thread until the coroutine ends, which is why capturing the request and the
  // manager by reference is sound.
  auto synthesize = [&](const KokoroThreadsRequest& request) {
    return korvello::testing::blockingWait([&]() -> korvello::Task<KokoroAneSynthesisResult> {
      co_return co_await manager.synthesizeFromPhonemesDetailed(request.phonemes, request.voice, request.speed);
    });
  };
  // The baseline runs one after the other on the same manager, before any thread exists.
  std::vector<std::vector<float>> alone;
  for (const auto& request : requests) alone.push_back(synthesize(request).samples);
  // If both results were equal, a mix-up between the two concurrent runs would go unnoticed below.
  ASSERT_NE(alone[0], alone[1]);

  // Sized up front so that each thread assigns its own element; growing the vector from the
  // threads would be a data race.
  std::vector<std::vector<float>> together(requests.size());
  // The latch counts two arrivals, so neither thread starts synthesizing before the other is
  // ready.
  std::latch start(static_cast<std::ptrdiff_t>(requests.size()));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // The index is copied because the loop changes it while the threads run; everything else
    // outlives them through the join.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      together[i] = synthesize(requests[i]).samples;
    });
  }
  for (std::thread& thread : threads) thread.join();
  ModelHub::setOfflineMode(false);
  // Compared sample for sample with no tolerance, in request order.
  EXPECT_EQ(together, alone);
}

}  // namespace
}  // namespace sondrel
