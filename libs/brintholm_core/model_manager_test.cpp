/*
 * Drives ModelManager through real coroutines against a loader that touches no files or network.
 * The fixture gathers log lines and state transitions, and the tests compare them with the
 * loader's own counts of resolves, loads and unloads. run() blocks the test thread until an
 * operation ends, which lets the results be read straight afterwards. The last test uses two
 * events to hold a load open until ten threads share it.
 */
#include "libs/brintholm_core/model_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include "core/concurrency/run_blocking.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/concurrency/testing/event.h"
#include "libs/brintholm_core/brintholm_core_error.h"
#include "libs/brintholm_core/logging.h"

namespace brintholm {
namespace {

using korvello::Task;
using S = ModelState;

// Counts the calls the manager makes. The counters are atomic and the list is locked because
// operations may run on other threads than the test's.
class FakeLoader : public ModelLoader {
public:
  std::optional<std::string> folder;
  std::atomic<int> resolves{0};
  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> loads;  // guarded by mutex
  std::atomic<int> unloads{0};
  std::atomic<bool> failLoad{false};
  // When set, loading waits for it on the blocking pool.
  korvello::testing::Event* gate = nullptr;

  std::optional<std::string> modelFolder() const override { return folder; }
  Task<std::string> resolveModels(std::shared_ptr<ModelDownloader>, ProgressCallback) override {
    ++resolves;
    co_return "/models/resolved";
  }
  // The call is recorded before the wait and before the failure, so failed loads appear in loads
  // too.
  Task<void> load(std::string path, bool prewarm) override {
    {
      std::lock_guard lock(mutex);
      loads.emplace_back(path, prewarm);
    }
    // Waiting on the blocking pool leaves the executor free for the other callers that have to
    // join meanwhile.
    if (gate != nullptr) co_await korvello::runBlocking([this] { gate->wait(); });
    if (failLoad) throw std::runtime_error("load failed");
  }
  Task<void> unload() override {
    ++unloads;
    co_return;
  }
  std::vector<std::pair<std::string, bool>> loadCalls() {
    std::lock_guard lock(mutex);
    return loads;
  }
};

// Exists to give the manager another dynamic type, which must show up as the log prefix
// "[TestDiarizer]" without its namespaces.
class TestDiarizer : public ModelManager {
  using ModelManager::ModelManager;
};

// Takes a member pointer so that the operations without arguments share one helper. The captures
// by reference hold because this blocks until the task is done; an exception from the operation
// reaches the test, as the EXPECT_THROW below relies on.
void run(Task<void> (ModelManager::*operation)(), const std::shared_ptr<ModelManager>& manager) {
  korvello::testing::blockingWait([&]() -> Task<void> {
    Task<void> task = ((*manager).*operation)();
    co_await std::move(task);
  });
}

class ModelManagerTest : public ::testing::Test {
protected:
  ModelManagerTest() {
    // The skip messages are logged at debug level, so a higher threshold would hide lines the
    // tests look for.
    Logging::updateLogLevel(Logging::LogLevel::debug);
    Logging::updateCallback([this](const std::string& line) {
      std::lock_guard lock(logMutex_);
      log_.push_back(line);
    });
  }
  // The log callback captures this fixture, so it has to go before log_ and logMutex_ are
  // destroyed.
  ~ModelManagerTest() override {
    Logging::updateCallback(nullptr);
    Logging::updateLogLevel(Logging::LogLevel::none);
  }

  std::shared_ptr<ModelManager> manager(bool subclass = false) {
    // FakeLoader ignores the downloader it is handed, so nothing is fetched through this one.
    auto downloader = std::make_shared<ModelDownloader>("https://127.0.0.1:1", "o/r", std::string(), "main", false);
    std::shared_ptr<ModelManager> made = subclass ? std::make_shared<TestDiarizer>(loader_, downloader)
                                                  : std::make_shared<ModelManager>(loader_, downloader);
    made->setModelStateCallback([this](S from, S to) {
      std::lock_guard lock(logMutex_);
      transitions_.emplace_back(from, to);
    });
    return made;
  }
  bool logged(const std::string& line) {
    std::lock_guard lock(logMutex_);
    return std::find(log_.begin(), log_.end(), line) != log_.end();
  }

  std::shared_ptr<FakeLoader> loader_ = std::make_shared<FakeLoader>();
  std::mutex logMutex_;
  std::vector<std::string> log_;
  std::vector<std::pair<S, S>> transitions_;
};

TEST_F(ModelManagerTest, LoadingANewManagerDownloadsFirst) {
  auto m = manager();
  EXPECT_EQ(m->modelState(), S::unloaded);
  EXPECT_FALSE(m->isAvailable());
  EXPECT_EQ(m->modelPath(), std::nullopt);
  run(&ModelManager::loadModels, m);
  // loadModels() alone yields all four transitions, because it finds the manager unloaded and
  // downloads first.
  EXPECT_EQ(transitions_, (std::vector<std::pair<S, S>>{{S::unloaded, S::downloading}, {S::downloading, S::downloaded},
                                                        {S::downloaded, S::loading}, {S::loading, S::loaded}}));
  EXPECT_EQ(loader_->loadCalls(), (std::vector<std::pair<std::string, bool>>{{"/models/resolved", false}}));
  EXPECT_EQ(m->modelPath(), "/models/resolved");
  EXPECT_TRUE(m->isLoaded());
  EXPECT_TRUE(logged("[ModelManager] Models downloaded to /models/resolved"));
  EXPECT_TRUE(logged("[ModelManager] Models loaded successfully"));

  korvello::testing::blockingWait([&]() -> Task<void> {
    Task<void> again = m->downloadModels(nullptr);
    co_await std::move(again);
  });
  EXPECT_TRUE(logged("[ModelManager] Models already downloaded (state: Loaded), skipping download"));
  EXPECT_EQ(loader_->resolves, 1);

  auto error = [&](Task<void> (ModelManager::*operation)()) {
    try {
      run(operation, m);
    } catch (const BrintholmCoreError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // The refusal comes before any state change, hence the state is still loaded on the next line.
  EXPECT_EQ(error(&ModelManager::prewarmModels), "Cannot prewarm in state: Loaded");
  EXPECT_EQ(m->modelState(), S::loaded);

  transitions_.clear();
  run(&ModelManager::unloadModels, m);
  EXPECT_EQ(transitions_, (std::vector<std::pair<S, S>>{{S::loaded, S::unloading}, {S::unloading, S::unloaded}}));
  EXPECT_EQ(m->modelPath(), "/models/resolved") << "unloading keeps the folder";
  run(&ModelManager::unloadModels, m);
  // The second unload finds the state unloaded and returns without reaching the loader, so the
  // count stays at 1.
  EXPECT_EQ(loader_->unloads, 1);
}

TEST_F(ModelManagerTest, AModelFolderSkipsTheDownloadAndPrewarmingPrecedesLoading) {
  loader_->folder = "/given";
  auto m = manager(true);
  run(&ModelManager::prewarmModels, m);
  EXPECT_EQ(loader_->resolves, 0);
  EXPECT_EQ(m->modelState(), S::prewarmed);
  EXPECT_FALSE(m->isAvailable());
  EXPECT_TRUE(logged("[TestDiarizer] modelFolder is set, skipping download"));
  run(&ModelManager::ensureModelsLoaded, m);
  // ensureModelsLoaded() calls downloadModels() from the prewarmed state, which skips and names
  // that state "Specialized".
  EXPECT_TRUE(logged("[TestDiarizer] Models already downloaded (state: Specialized), skipping download"));
  // One folder is loaded twice: first with the prewarm flag true, then with false for use.
  EXPECT_EQ(loader_->loadCalls(), (std::vector<std::pair<std::string, bool>>{{"/given", true}, {"/given", false}}));
  EXPECT_TRUE(m->isAvailable());
  // With a given folder the first transition goes directly to downloaded, without downloading in
  // between.
  EXPECT_EQ(transitions_.front(), std::make_pair(S::unloaded, S::downloaded));
}

TEST_F(ModelManagerTest, AFailedLoadResetsTheStateAndTheNextLoadResolvesAgain) {
  auto m = manager();
  loader_->failLoad = true;
  EXPECT_THROW(run(&ModelManager::loadModels, m), std::runtime_error);
  EXPECT_EQ(m->modelState(), S::unloaded);
  EXPECT_EQ(m->modelPath(), "/models/resolved");
  EXPECT_TRUE(logged("[ModelManager] Failed to load models: load failed"));
  loader_->failLoad = false;
  run(&ModelManager::loadModels, m);
  // The kept path does not spare the second resolve: the failed load left the state unloaded, so
  // the count goes from 1 to 2.
  EXPECT_EQ(loader_->resolves, 2);
  EXPECT_TRUE(m->isLoaded());
}

TEST_F(ModelManagerTest, ConcurrentEnsureCallsShareOneRunAndItsFailure) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails);
    // A fresh loader for each pass starts the counters at zero.
    loader_ = std::make_shared<FakeLoader>();
    korvello::testing::Event gate;
    korvello::testing::Event allJoined;
    loader_->gate = &gate;
    loader_->failLoad = fails;
    auto m = manager();
    // The count includes the starter, so 10 means that every thread has joined the run.
    m->TEST_setJoinObserver([&](int callers) {
      if (callers == 10) allJoined.set();
    });
    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 10; ++i) {
      callers.emplace_back([&] {
        try {
          run(&ModelManager::ensureModelsLoaded, m);
        } catch (const std::runtime_error&) {
          ++failures;
        }
      });
    }
    // The gate opens only after all ten have joined. Opened earlier, the load could finish first,
    // and a late thread would find the models loaded or start a second run.
    ASSERT_TRUE(allJoined.wait());
    gate.set();
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(loader_->resolves, 1);
    EXPECT_EQ(loader_->loadCalls().size(), 1u);
    // The single failed load is rethrown to each waiter, so one load gives ten failures.
    EXPECT_EQ(failures, fails ? 10 : 0);
    EXPECT_EQ(m->isLoaded(), !fails);

    // A call after the run ended starts a new one.
    loader_->failLoad = false;
    m->TEST_setJoinObserver(nullptr);
    run(&ModelManager::ensureModelsLoaded, m);
    // After a failure the state is unloaded and the new run resolves again, making 2. After a
    // success the call returns at the first check and the count stays 1.
    EXPECT_EQ(loader_->resolves, fails ? 2 : 1);
    EXPECT_TRUE(m->isLoaded());
  }
}

}  // namespace
}  // namespace brintholm
