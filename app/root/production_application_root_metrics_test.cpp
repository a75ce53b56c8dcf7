/*
 * Runs the application root and the start-up sequence on a test main loop, with real files under a
 * fixture's directories, to pin how each treats product metrics. The first case constructs the
 * root, starts it and awaits readiness twice, then reads the queue back through the store given to
 * the recorder. The second gives start-up a bad resource and expects one logged error and no root.
 * Both spawn coroutines that report through captured locals, so the loop has to be pumped before
 * results are read.
 */
#include <gtest/gtest.h>

#include "app/root/application_startup.h"
#include "app/root/production_application_root.h"
#include "app/root/testing/startup_fixture.h"
#include "app/startup/app_termination_storage.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/task_handle.h"
#include "core/durable_write.h"
#include "core/file_system.h"
#include "core/testing/capturing_log_sink.h"
#include "platform/netmonitor/testing/fake_network_monitor.h"
#include "services/meeting_titles/meeting_title_coordinator.h"
#include "services/product_metrics/product_metrics_recorder.h"
#include "services/product_metrics/testing/fixed_product_metrics_client.h"

namespace korvello {
namespace {

TEST(ProductionApplicationRootMetricsTest, TwoReadyCallsQueueOneReadyLaunch) {
  TestMainLoop loop;
  auto storage = AppTerminationStorage::make();
  testing::StartupFixture fixture;
  auto store = std::make_shared<ProductMetricsStateStore>(
      fixture.dataRoot().appending("product-metrics-v1.json", false).fileSystemPath(),
      [](std::string_view bytes, const std::string& to) { writeDataAtomically(bytes, to); });
  ManualClock clock;
  ProductMetricsRecorder::Dependencies metricsDependencies;
  // The recorder gets a bare pointer to a local, so it has to be gone before this scope ends; the
  // wait at the end of the test sees to that.
  metricsDependencies.sleepClock = &clock;
  testing::FakeNetworkPath network(false);
  metricsDependencies.networkMonitors = &systemNetworkMonitors();
  auto refusing = std::make_shared<testing::FixedProductMetricsClient>(503);
  auto metrics = std::make_shared<ProductMetricsRecorder>(store, "1.2.0", 42, refusing, metricsDependencies);

  ProductionApplicationRoot::Dependencies dependencies;
  dependencies.dataRoot = fixture.dataRoot();
  dependencies.userDefaults = &fixture.userDefaults;
  dependencies.terminationStorage = storage.get();
  dependencies.preferredLanguages = std::make_shared<FixedPreferredLanguages>(std::vector<std::string>{"en"});
  dependencies.powerSource = fixture.powerSource.get();
  dependencies.metrics = metrics;
  auto root = std::make_unique<ProductionApplicationRoot>(std::move(dependencies));
  // Checked between construction and start(), so a constructor that already wrote the state file
  // would fail here.
  EXPECT_FALSE(pathExists(store->path())) << "nothing is written before the window is ready";
  ASSERT_NE(root->meetingTitleCoordinator(), nullptr);
  root->start();

  int done = 0;
  // Both tasks are spawned before the loop is pumped, so the second call doesn't wait for the
  // first to be seen finishing.
  for (int i = 0; i < 2; ++i) {
    (void)spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      co_await root->ready();
      ++done;
    });
  }
  ASSERT_TRUE(loop.runUntil([&] { return done == 2; }));
  ProductMetricsStateStore::State state = store->load();
  // One entry for two calls: a launch queued per call would give 2. Being an assertion, it also
  // stops an empty queue from being indexed below.
  ASSERT_EQ(state.queue.size(), 1u);
  EXPECT_EQ(state.queue[0].kind, ProductMetricsEvent::Kind::readyLaunch);
  EXPECT_EQ(state.queue[0].appBuild, 42);

  // The recorder's own pass holds it until it ends.
  std::weak_ptr<ProductMetricsRecorder> weak = metrics;
  // The test's reference goes first, then the root with its own; after that only work still
  // running can keep the recorder alive, and the loop is pumped to let it finish.
  metrics.reset();
  root.reset();
  loop.runUntil([&] { return weak.expired(); });
  EXPECT_TRUE(weak.expired());
}

TEST(ApplicationStartupMetricsTest, AnInvalidAcceptanceResourceEndsStartUpAtTheMetricsClient) {
  TestMainLoop loop;
  auto storage = AppTerminationStorage::make();
  testing::StartupFixture fixture;
  // The origin carries a path after port 8443, while a web origin is just scheme, host and port.
  // It is written before prepare() runs, so start-up meets it.
  writeDataAtomically(R"({"schema_version":1,"origin":"https://127.0.0.1:8443/path"})",
                      fixture.resourcesDirectory().appending("AcceptanceServices.json", false).fileSystemPath());
  ApplicationStartup::Environment environment = fixture.environment();
  int rootsBuilt = 0;
  // Still builds a real root, so a start-up that wrongly got this far would show as a count of 1
  // rather than fail on a missing root.
  environment.makeRoot = [&](ProductionApplicationRoot::Dependencies dependencies) {
    ++rootsBuilt;
    return std::make_unique<ProductionApplicationRoot>(std::move(dependencies));
  };
  ApplicationStartup startup(std::move(environment), *storage);
  // Created before the task is spawned, so that it is in place for whatever prepare() logs.
  testing::CapturingLogSink log;
  bool done = false;
  (void)spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    co_await startup.prepare();
    // Reached only if prepare() returns normally: a failed start-up is reported through failed(),
    // not by an exception.
    done = true;
  });
  ASSERT_TRUE(loop.runUntil([&] { return done; }));
  EXPECT_TRUE(startup.failed());
  EXPECT_FALSE(startup.holdsOwnership()) << "it ends before the lock";
  EXPECT_EQ(rootsBuilt, 0);
  auto lines = log.lines();
  // Lower levels are dropped, so ordinary progress lines don't disturb the count of exactly one
  // error.
  std::erase_if(lines, [](const auto& line) { return line.level < LogLevel::error; });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].message.find("product-metrics client"), std::string::npos) << lines[0].message;
  EXPECT_NE(lines[0].message.find("SummaryServerError"), std::string::npos) << lines[0].message;
}

}  // namespace
}  // namespace korvello
