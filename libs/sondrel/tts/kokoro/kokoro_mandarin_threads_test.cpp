// Where the Mandarin front end meets threads (thread sanitizer): the first
// use of its shared tables from eight threads, one pipeline value on eight
// tasks with the g2pW actor, and two first Mandarin requests on one store.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/fake_hub_server.h"
#include "libs/sondrel/testing/fake_model_hub_network.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/tts/kokoro/kokoro_model_store.h"
#include "libs/sondrel/tts/mandarin/mandarin_g2p.h"
#include "libs/sondrel/tts/mandarin/mandarin_number_normalizer.h"
#include "libs/sondrel/tts/mandarin/testing/mandarin_test_assets.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

// CTest runs each test in a process of its own, so the tables and the
// compiled patterns are first built here, by all eight threads at once.
TEST(MandarinThreads, EightThreadsShareTheFirstUseOfTablesAndPatterns) {
  // Each thread blocks at the latch until all eight have arrived, so the calls below start close
  // together. The count must equal the number of threads started: with fewer threads the latch
  // would never open and the joins would hang.
  std::latch start(8);
  // Sized before the threads start, so each thread writes its own element and needs no lock;
  // growing the vector while they run would move the strings under them.
  std::vector<std::string> answers(8);
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < 8; ++k) {
    // `k` is captured by value because the loop goes on changing its own copy while the threads
    // run. The latch and the answers are captured by reference and outlive the threads, which are
    // joined below.
    threads.emplace_back([&, k] {
      start.arrive_and_wait();
      // The three results are joined into one string without separators, so a difference in any of
      // them shows in one comparison. A syllable without an encoding becomes "?" and fails that
      // comparison instead of throwing inside a thread, which would end the process.
      answers[k] = MandarinNumberNormalizer::normalize("12:05") +
                   MandarinBopomofoMap::encode("xiong", 2, false).value_or("?") +
                   std::to_string(MandarinBopomofoMap::v11ZhSymbols().size());
    });
  }
  // The joins order every write to `answers` before the reads in the next loop, which therefore
  // needs no lock.
  for (std::thread& thread : threads) thread.join();
  for (const std::string& answer : answers) EXPECT_EQ(answer, "十二点五分ㄒ用279");
}

TEST(MandarinThreads, OnePipelineOnEightTasksWithThePolyphoneModel) {
  auto scratch = korvello::PrivateScratchDirectory::create("mandarin-threads");
  const fs::path folder = fs::path(scratch.path()) / "g2pw";
  testing::writeMandarinG2pwAssets(folder, testing::g2pwLogitsTable({{2, {0, 0, 0, 0, 5, 1}}}));
  auto model = std::make_shared<MandarinG2pwModel>(korvello::MLModel::load(folder / "g2pw.mlmodelc"),
                                                   MandarinBertTokenizer::load(folder / "vocab.txt"),
                                                   MandarinPolyphoneCatalog::load(folder / "POLYPHONIC_CHARS.txt"), 512);
  const auto& singles = testing::mandarinFixtureSingles();
  const auto& phrases = testing::mandarinFixturePhrases();
  // One const pipeline is shared by all the tasks below, so a call of `phonemize` that changed
  // hidden state would show as a data race or a differing answer.
  const MandarinG2P pipeline(std::make_shared<const MandarinPinyinDict>(
                                 MandarinPinyinDict::Phrases(phrases.begin(), phrases.end()),
                                 MandarinPinyinDict::Singles(singles.begin(), singles.end())),
                             nullptr, model);
  // A run with no other task beside it gives the reference. It is checked against the literal
  // first, so that the tasks are not merely compared with an equally wrong answer.
  const std::string single = korvello::testing::blockingWait([&] { return pipeline.phonemize("很长"); });
  EXPECT_EQ(single, "ㄏㄣ3ㄓㄤ3");
  std::vector<korvello::TaskHandle<std::string>> handles;
  for (int k = 0; k < 8; ++k) {
    // The closure holds the pipeline by reference, so the pipeline must outlive the tasks. The
    // loop below waits for each handle before the pipeline goes out of scope.
    handles.push_back(korvello::spawn(korvello::TaskPriority::utility, [&pipeline]() -> korvello::Task<std::string> {
      co_return co_await pipeline.phonemize("很长");
    }));
  }
  for (auto& handle : handles) {
    EXPECT_EQ(korvello::testing::blockingWait([&] { return handle.value(); }), single);
  }
}

TEST(MandarinThreads, TwoFirstRequestsOnOneStoreBothBuild) {
  auto scratch = korvello::PrivateScratchDirectory::create("mandarin-store-threads");
  testing::FakeHubServer hub(scratch.path());
  testing::HubTestEnvironment environment(hub);
  auto network = std::make_shared<testing::FakeModelHubNetwork>();
  // The network is set for the whole process, not for this store, and is cleared again at the end
  // of the test.
  ModelHub::setNetwork(network);
  const fs::path models = fs::path(scratch.path()) / "Models";
  const fs::path repo = models / folderName(Repo::kokoroAneZh);
  fs::create_directories(repo);
  for (KokoroAneStage stage : allKokoroAneStages()) {
    // Stage bundles are folders, hence the recursive copy.
    fs::copy(fs::path(KORVELLO_KOKORO_MODELS) / bundleName(stage), repo / bundleName(stage),
             fs::copy_options::recursive);
  }
  korvello::writeFileContents((repo / "vocab.json").string(), R"({"a": 1})");
  fs::create_directories(repo / "voices");
  // The file gets the full size of a voice pack, element count times `sizeof(float)` bytes; zero
  // bytes read back as 0.0f.
  korvello::writeFileContents((repo / "voices" / "zf_001.bin").string(),
                              std::string(KokoroAneConstants::voicePackElementCount * sizeof(float), '\0'));
  testing::writeG2pwStandIn(repo / "g2pw" / "g2pw.mlmodelc", testing::g2pwLogitsTable({}));
  // Served, so that each build suspends at its fetches and the other runs.
  const fs::path served = fs::path(scratch.path()) / "served";
  testing::writeMandarinDictionaries(served);
  for (const char* name : {"pinyin_single.bin", "pinyin_phrases.bin"}) {
    hub.addFile("Quenmoor/kokoro-82m-coreml", std::string("ANE-zh/assets/") + name,
                {.content = korvello::readFileContents((served / name).string())});
  }
  auto store = std::make_shared<KokoroAneModelStore>(models, KokoroAneComputeUnits::default_(), KokoroAneVariant::mandarin);
  // The stage models are loaded before the log capture and the held job, so the two requests start
  // from a store that is already loaded.
  korvello::testing::blockingWait([&] { return store->loadIfNeeded(); });

  testing::LogCapture log;
  // Both requests queue on the store's actor behind a held job, so that
  // neither finds the other's pipeline when it starts.
  std::promise<void> release;
  // A shared future can be copied, so the queued job can hold its own copy, which a plain future
  // would not allow.
  std::shared_future<void> released = release.get_future().share();
  // This job blocks the store's executor until `release` is set. Waiting for either request before
  // that would deadlock.
  store->executor().enqueue([released] { released.wait(); }, korvello::TaskPriority::utility);
  std::vector<korvello::TaskHandle<std::string>> handles;
  for (int k = 0; k < 2; ++k) {
    handles.push_back(korvello::spawn(korvello::TaskPriority::utility, store->executor(),
                                      [&store]() -> korvello::Task<std::string> {
      // The pipeline is a local of the coroutine, so it stays alive in its frame while `phonemize`
      // is suspended.
      const MandarinG2P pipeline = co_await store->mandarinG2PPipeline();
      co_return co_await pipeline.phonemize("你好");
    }));
  }
  // Set only after both requests have been spawned, so that they start from the same state.
  release.set_value();
  for (auto& handle : handles) {
    EXPECT_EQ(korvello::testing::blockingWait([&] { return handle.value(); }), "ㄋㄧ2ㄏㄠ3");
  }
  int loaded = 0;
  // `starts_with` gives a bool, which adds 1 for a matching line and 0 otherwise. Two matches mean
  // that each request built its own pipeline and neither waited for the other's.
  for (const std::string& line : log.lines("KokoroAneModelStore")) loaded += line.starts_with("INFO Loaded Mandarin G2P");
  EXPECT_EQ(loaded, 2);
  ModelHub::setNetwork(nullptr);
}

}  // namespace
}  // namespace sondrel
