/*
 * Runs the recorder against a real state file in a scratch directory, mostly with a scripted
 * service, and with clocks that move only when told to. A typical test seeds the queue, runs one
 * member to its end and reads the store and the received bodies back. The recorder also starts
 * passes of its own, which a test has to wait for by count before it checks their effects. The
 * last two tests put the production client in front of a local HTTPS server.
 */
#include "services/product_metrics/product_metrics_recorder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "core/concurrency/checked_continuation.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/durable_write.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "core/testing/capturing_log_sink.h"
#include "platform/http/http_transfer.h"
#include "platform/http/testing/loopback_https_server.h"
#include "platform/netmonitor/testing/fake_network_monitor.h"

namespace korvello {
namespace {

using Kind = ProductMetricsEvent::Kind;
using Response = ProductMetricsClient::Response;
using State = ProductMetricsStateStore::State;
using std::chrono::seconds;

// The running build of every recorder here. The update test chooses its targets around it: 43 must
// stay pending and 42 must complete.
constexpr std::int64_t kBuild = 42;

// The service as the recorder sees it: answers from a script (the last one
// repeats), every body kept, and a gate that holds a send until released.
struct FakeService final : ProductMetricsClient {
  // Guards the bodies, the script and the hold, which the test thread and a running pass both use.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> bodies;
  // Each send takes the front answer and removes it unless it is the last. With 204 and then 503,
  // the first send is accepted and every later one is refused.
  std::deque<std::function<Response()>> script;
  // Used only while the script is empty.
  std::function<Response()> fallback = [] { return Response{204, std::nullopt}; };
  bool holdNext = false;
  // Has a value only while a send is being held, from the moment it suspends until release().
  std::optional<CheckedContinuation<void>> held;

  Task<Response> send(std::string body) override {
    bool hold = false;
    std::function<Response()> answer;
    {
      std::lock_guard lock(mutex);
      bodies.push_back(body);
      // The exchange clears the request as it reads it, so one setting holds one send and the next
      // goes straight through.
      hold = std::exchange(holdNext, false);
      if (!script.empty()) {
        answer = script.front();
        if (script.size() > 1) script.pop_front();
      } else {
        answer = fallback;
      }
    }
    // The lock was released above, because a send must not stay suspended while it owns the mutex
    // that waitHeld() and release() need.
    if (hold) {
      co_await withCheckedContinuation<void>([this](CheckedContinuation<void> c) {
        std::lock_guard lock(mutex);
        held = c;
        changed.notify_all();
      });
    }
    // The answer was chosen before the hold but is called only now. A scripted failure therefore
    // throws out of the awaited send, where the pass has to catch it.
    co_return answer();
  }

  std::size_t count() {
    std::lock_guard lock(mutex);
    return bodies.size();
  }
  std::vector<std::size_t> batchSizes() {
    std::lock_guard lock(mutex);
    std::vector<std::size_t> sizes;
    // Counts the events in each body, so {20, 5} means two sends, the first with twenty events.
    for (const std::string& body : bodies) sizes.push_back(parseJson(body)["events"].size());
    return sizes;
  }
  bool waitHeld() {
    std::unique_lock lock(mutex);
    // The bound turns a send that never comes into a failed test instead of a hang.
    return changed.wait_for(lock, seconds(10), [&] { return held.has_value(); });
  }
  // Call this only after waitHeld() has returned true: without a held send there is no
  // continuation to resume.
  void release() {
    std::lock_guard lock(mutex);
    held->resume();
    held.reset();
  }
};

class ProductMetricsRecorderTest : public ::testing::Test {
protected:
  // Declared before the store because the store's path is built from it. Members are destroyed in
  // reverse order, so the directory also outlasts the fixture's hold on the store.
  PrivateScratchDirectory dir_ = PrivateScratchDirectory::create("metrics-recorder");
  std::shared_ptr<ProductMetricsStateStore> storeOwner_ =
      std::make_shared<ProductMetricsStateStore>(
          joinPath(dir_.path(), "product-metrics-v1.json"),
          [](std::string_view bytes, const std::string& to) { writeDataAtomically(bytes, to); });
  ProductMetricsStateStore& store_ = *storeOwner_;
  std::shared_ptr<FakeService> serviceOwner_ = std::make_shared<FakeService>();
  FakeService& service_ = *serviceOwner_;
  ManualClock clock_;
  std::mutex nowMutex_;
  // A fixed moment that changes only through advance(), which lets the back-off checks compare
  // exact seconds.
  Date now_ = dateFromSecondsSince1970(1'767'323'045.0);
  std::optional<testing::FakeNetworkPath> network_;
  std::mutex passMutex_;
  std::condition_variable passEnded_;
  int passes_ = 0;
  // Weak, so that this list doesn't itself keep alive the recorders that TearDown() waits to see
  // released.
  std::vector<std::weak_ptr<ProductMetricsRecorder>> made_;

  // Called on the test thread and, through the dependencies, by the recorder, hence the lock.
  Date now() {
    std::lock_guard lock(nowMutex_);
    return now_;
  }
  // Moves the wall clock and the retry timer's clock together.
  void advance(seconds by) {
    {
      std::lock_guard lock(nowMutex_);
      now_ += by;
    }
    // The wall clock has to move first. This call can wake the retry timer, and its pass would
    // find the stored moment still ahead if it read the old time.
    clock_.advance(by);
  }

  std::shared_ptr<ProductMetricsRecorder> makeRecorder(bool networkSatisfied = false,
                                                       std::shared_ptr<ProductMetricsClient> client = nullptr) {
    ProductMetricsRecorder::Dependencies dependencies;
    dependencies.now = [this] { return now(); };
    dependencies.sleepClock = &clock_;
    network_.reset();
    network_.emplace(networkSatisfied);
    dependencies.networkMonitors = &systemNetworkMonitors();
    // Runs at the end of a pass that did its rounds. A flush() that returns because another pass
    // is running never gets here, so it isn't counted.
    dependencies.passEnded = [this] {
      std::lock_guard lock(passMutex_);
      ++passes_;
      passEnded_.notify_all();
    };
    auto recorder = std::make_shared<ProductMetricsRecorder>(storeOwner_, "1.2.0", kBuild,
                                                             client ? client : serviceOwner_, dependencies);
    made_.push_back(recorder);
    return recorder;
  }

  // The passes a recorder starts for itself hold it until they end; they
  // use this fixture, so the test waits for them before it ends.
  void TearDown() override {
    // The test's own pointer was local to its body and is gone by now, so a recorder still alive
    // is held by one of its tasks.
    for (const auto& weak : made_) {
      auto deadline = std::chrono::steady_clock::now() + seconds(10);
      while (!weak.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      EXPECT_TRUE(weak.expired()) << "a recorder outlived its test";
    }
  }

  int passes() {
    std::lock_guard lock(passMutex_);
    return passes_;
  }
  // The count runs over the whole test and all its recorders, so a test that makes several adds to
  // a count taken beforehand.
  bool waitForPasses(int count) {
    std::unique_lock lock(passMutex_);
    return passEnded_.wait_for(lock, seconds(10), [&] { return passes_ >= count; });
  }

  // Writes to the store directly, so no start() is needed and no pass begins. The padding
  // lengthens the version text, which makes each encoded event larger by about that many bytes.
  void seed(std::size_t count, std::size_t dataPadding = 0) {
    store_.update([&](State& state) {
      for (std::size_t i = 0; i < count; ++i) {
        state.queue.push_back(ProductMetricsEvent::make(Kind::readyLaunch, {}, state.nativeID,
                                                        std::string(dataPadding, 'v'), kBuild, now()));
      }
    });
  }
  // Blocks until the member itself has finished. A pass that the member started in a task of its
  // own may still be running afterwards.
  static void run(const std::shared_ptr<ProductMetricsRecorder>& recorder, Task<void> (ProductMetricsRecorder::*member)()) {
    testing::blockingWait([&]() -> Task<void> { return (recorder.get()->*member)(); });
  }
  // No value means that no back-off is stored, which is different from one that is due now.
  std::optional<double> nextAttemptOffset() {
    State state = store_.load();
    if (!state.nextAttemptAt) return std::nullopt;
    return std::chrono::duration<double>(*state.nextAttemptAt - now()).count();
  }
};

// The sending rules, one row per service behaviour.
TEST_F(ProductMetricsRecorderTest, SendingPasses) {
  struct Case {
    const char* name;
    std::size_t queued;
    std::size_t padding;  // characters of each event's version text
    std::vector<std::function<Response()>> answers;
    std::vector<std::size_t> batches;
    std::size_t left;
    std::optional<double> backOff;  // seconds from now
  };
  auto status = [](int code, std::optional<double> retryAfter = std::nullopt) {
    return std::function<Response()>([=] { return Response{code, retryAfter}; });
  };
  auto transportFailure = std::function<Response()>(
      [] () -> Response { throw HttpTransportError(HttpTransportCode::cannotConnectToHost, "refused"); });
  // In the first row 25 events go out as 20 and 5. Of 200, eight batches take 160 and leave 40
  // behind a 300 s pause. With 2,000 characters of padding three events fit into 8,192 bytes and a
  // fourth doesn't, so six go out as 3 and 3. A status of 200 leaves its events queued because
  // only 204 accepts.
  const std::vector<Case> cases = {
      {"25 accepted", 25, 0, {status(204)}, {20, 5}, 0, std::nullopt},
      {"200 accepted", 200, 0, {status(204)}, {20, 20, 20, 20, 20, 20, 20, 20}, 40, 300},
      {"size bound", 6, 2000, {status(204)}, {3, 3}, 0, std::nullopt},
      {"200 is no acceptance", 3, 0, {status(200)}, {3}, 3, 300},
      {"500", 3, 0, {status(500)}, {3}, 3, 300},
      {"429 after 600", 3, 0, {status(429, 600.0)}, {3}, 3, 600},
      {"429 after 10", 3, 0, {status(429, 10.0)}, {3}, 3, 300},
      {"429 after the cap", 3, 0, {status(429, 86400.0)}, {3}, 3, 86400},
      {"transport failure", 3, 0, {transportFailure}, {3}, 3, 300},
      {"accepted then refused", 25, 0, {status(204), status(503)}, {20, 5}, 5, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the file gives each row an empty queue and no stored back-off, which would
    // otherwise stop its pass before the first send.
    removeItemQuietly(store_.path());
    service_.bodies.clear();
    service_.script.assign(c.answers.begin(), c.answers.end());
    seed(c.queued, c.padding);
    auto recorder = makeRecorder();
    // Called directly, flush() has completed its pass by the time run() returns, so there is no
    // pass count to wait for.
    run(recorder, &ProductMetricsRecorder::flush);
    EXPECT_EQ(service_.batchSizes(), c.batches);
    for (const std::string& body : service_.bodies) EXPECT_LE(body.size(), 8192u);
    EXPECT_EQ(store_.load().queue.size(), c.left);
    EXPECT_EQ(nextAttemptOffset(), c.backOff);
  }
}

TEST_F(ProductMetricsRecorderTest, AFullPassPausesAndTheTimerSendsTheRest) {
  seed(200);
  auto recorder = makeRecorder();
  run(recorder, &ProductMetricsRecorder::flush);
  ASSERT_EQ(service_.count(), 8u);
  // Taken before the early flush, which ends as a pass of its own although it sends nothing. That
  // pass and the timer's make the two awaited below.
  int before = passes();
  advance(seconds(299));
  // Nothing is due yet: a pass now sends nothing.
  run(recorder, &ProductMetricsRecorder::flush);
  EXPECT_EQ(service_.count(), 8u);
  advance(seconds(1));
  ASSERT_TRUE(waitForPasses(before + 2));
  // The remaining 40 events need two more batches of 20, which brings the eight sends to ten.
  EXPECT_EQ(service_.count(), 10u);
  EXPECT_TRUE(store_.load().queue.empty());
  EXPECT_FALSE(store_.load().nextAttemptAt);
}

TEST_F(ProductMetricsRecorderTest, ABackOffSurvivesARestartAndNetworkReportsDoNotAdvanceIt) {
  seed(2);
  // Stored before the recorder exists, as a back-off left by an earlier run would be.
  store_.update([&](State& state) { state.nextAttemptAt = now() + seconds(120); });
  auto recorder = makeRecorder(/*networkSatisfied=*/true);
  run(recorder, &ProductMetricsRecorder::start);
  ASSERT_TRUE(waitForPasses(2));  // the start's pass and the network's first report
  // The recorder ignores a report of no network, so only the change back to a usable one starts
  // the third pass.
  network_->set(false);
  network_->set(true);
  ASSERT_TRUE(waitForPasses(3));
  EXPECT_EQ(service_.count(), 0u);
  advance(seconds(120));
  ASSERT_TRUE(waitForPasses(4));
  // The two seeded events and the ready launch fit into one batch, so a single send empties the
  // queue.
  EXPECT_EQ(service_.count(), 1u);
  EXPECT_TRUE(store_.load().queue.empty());
}

TEST_F(ProductMetricsRecorderTest, AFlushDuringASendReturnsAndTheRunningPassTakesNewEvents) {
  auto recorder = makeRecorder();
  // Set before start(), so that the very first send is the one held.
  service_.holdNext = true;
  run(recorder, &ProductMetricsRecorder::start);  // queues ready_launch and starts a pass
  ASSERT_TRUE(service_.waitHeld());
  run(recorder, &ProductMetricsRecorder::flush);  // returns while the pass waits
  testing::blockingWait([&]() -> Task<void> { return recorder->recordTranscriptSaved(Uuid::random(), "words", 1.0); });
  // The flush found a pass running, and the recording could only add to the queue, so nothing new
  // has been sent.
  EXPECT_EQ(service_.count(), 1u);
  service_.release();
  ASSERT_TRUE(waitForPasses(1));
  // The running pass loads the queue again after its first batch is accepted, so the transcript
  // goes out as a second batch of one.
  EXPECT_EQ(service_.batchSizes(), (std::vector<std::size_t>{1, 1}));
  EXPECT_TRUE(store_.load().queue.empty());
}

TEST_F(ProductMetricsRecorderTest, WhatIsCountedWhen) {
  // The first refusal also stores a back-off, so later passes don't send either and the queue
  // shows all that was counted.
  service_.fallback = [] { return Response{503, std::nullopt}; };  // keep everything queued
  auto recorder = makeRecorder();
  Uuid record = Uuid::random();
  auto transcript = [&](Uuid id, std::string text, double seconds) {
    testing::blockingWait([&]() -> Task<void> { return recorder->recordTranscriptSaved(id, text, seconds); });
  };
  auto kinds = [&] {
    std::vector<Kind> list;
    for (const ProductMetricsEvent& event : store_.load().queue) list.push_back(event.kind);
    return list;
  };

  transcript(record, "words", 1.0);  // before the ready launch: dropped
  run(recorder, &ProductMetricsRecorder::recordSummarySaved);
  // Calls made before the ready launch return without touching the store, so there isn't even a
  // state file.
  EXPECT_FALSE(pathExists(store_.path()));

  run(recorder, &ProductMetricsRecorder::start);
  run(recorder, &ProductMetricsRecorder::start);  // a second start changes nothing
  run(recorder, &ProductMetricsRecorder::recordSummarySaved);  // nothing counted yet
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::readyLaunch}));
  EXPECT_FALSE(store_.load().summarySaved);

  // All the rejected calls use the same record. It must not be marked as saved by them, or the
  // valid call further down would not be counted.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -1.0}) {
    transcript(record, "words", bad);
  }
  transcript(record, " \n\t ", 1.0);
  EXPECT_EQ(kinds().size(), 1u);
  transcript(record, "words", 2.0);
  transcript(record, "other words", 3.0);  // the same record again
  EXPECT_TRUE(store_.load().activated);
  run(recorder, &ProductMetricsRecorder::recordSummarySaved);
  run(recorder, &ProductMetricsRecorder::recordSummarySaved);
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::readyLaunch, Kind::transcriptSaved, Kind::summarySaved}));
  State state = store_.load();
  EXPECT_EQ(state.queue[1].data.recordID, record);
  // The value comes from the first save, at 2.0 s; the repeated one would have given 3000.
  EXPECT_EQ(state.queue[1].data.audioDurationMs, 2000);
  EXPECT_EQ(state.queue[1].appBuild, kBuild);
  EXPECT_EQ(state.queue[1].appVersion, "1.2.0");
  EXPECT_TRUE(state.savedRecordIDs.contains(record));
  EXPECT_TRUE(state.summarySaved);
}

TEST_F(ProductMetricsRecorderTest, DurationsRoundHalfAwayFromZeroAndAreCapped) {
  struct Case {
    double seconds;
    std::int64_t milliseconds;
  };
  // 0.0025 s is 2.5 ms and becomes 3, where rounding to even would give 2. 1e16 s would exceed a
  // 64-bit integer in milliseconds, while 9.1e12 s would fit but is still over the cap. The last
  // value is just below the cap and stays exact.
  for (const Case& c : {Case{1.2345, 1235}, Case{0.0005, 1}, Case{0.0025, 3}, Case{-0.0, 0}, Case{0.0, 0},
                        Case{1e16, 9'007'199'254'740'991}, Case{9.1e12, 9'007'199'254'740'991}, Case{9'007'199'254'740.0, 9'007'199'254'740'000}}) {
    EXPECT_EQ(ProductMetricsRecorder::durationMilliseconds(c.seconds), c.milliseconds) << c.seconds;
  }
}

TEST_F(ProductMetricsRecorderTest, AReadyLaunchCompletesTheUpdateItWasDownloadedFor) {
  service_.fallback = [] { return Response{503, std::nullopt}; };
  for (std::int64_t target : {kBuild + 1, kBuild}) {
    SCOPED_TRACE(target);
    removeItemQuietly(store_.path());
    store_.update([&](State& state) { state.recordUpdateDownloaded(kBuild - 1, target, "1.1.0", now()); });
    // Copied before start(), because completing the update clears the pending entry whose attempt
    // ID is compared below.
    State downloaded = store_.load();
    int before = passes();
    auto recorder = makeRecorder();
    run(recorder, &ProductMetricsRecorder::start);
    // The pass has to end before the next row, which removes the state file that the pass works
    // on.
    ASSERT_TRUE(waitForPasses(before + 1));
    State state = store_.load();
    if (target != kBuild) {
      // The download and the ready launch are queued; a target of 43 adds no completion while
      // build 42 is running.
      ASSERT_EQ(state.queue.size(), 2u);
      EXPECT_EQ(state.pendingUpdate, downloaded.pendingUpdate);
      continue;
    }
    ASSERT_EQ(state.queue.size(), 3u);
    EXPECT_EQ(state.queue[1].kind, Kind::readyLaunch);
    const ProductMetricsEvent& completed = state.queue[2];
    EXPECT_EQ(completed.kind, Kind::updateCompleted);
    EXPECT_EQ(completed.data.attemptID, downloaded.pendingUpdate->attemptID);
    EXPECT_EQ(completed.data.targetBuild, kBuild);
    EXPECT_FALSE(completed.data.fromBuild);
    EXPECT_FALSE(state.pendingUpdate);
  }
}

// Bounds of our own: an event that can never be sent does not block the
// others, and the queue does not grow without end.
TEST_F(ProductMetricsRecorderTest, AnOversizedEventIsDroppedAndTheQueueIsCapped) {
  testing::CapturingLogSink log;
  // The oversized event is put at the head, where it would hold up the two small ones behind it if
  // it were not dropped.
  seed(1, 9000);
  seed(2);
  auto recorder = makeRecorder();
  run(recorder, &ProductMetricsRecorder::flush);
  // Dropping the event sends nothing, and the next round of the same pass takes the other two
  // together.
  EXPECT_EQ(service_.batchSizes(), (std::vector<std::size_t>{2}));
  EXPECT_TRUE(store_.load().queue.empty());
  EXPECT_TRUE(log.contains("product_metrics_event_too_large kind=ready_launch", LogLevel::error));
  for (const auto& line : log.lines()) EXPECT_EQ(line.message.find("vvvv"), std::string::npos);

  log.clear();
  service_.bodies.clear();
  service_.fallback = [] { return Response{503, std::nullopt}; };
  seed(1005);
  // Remembered to show which end was cut: the newest event must still be last after the trim.
  Uuid newest = store_.load().queue.back().eventID;
  run(recorder, &ProductMetricsRecorder::flush);
  State state = store_.load();
  // The refused batch stays in the queue, so only the five trimmed events are gone.
  ASSERT_EQ(state.queue.size(), 1000u);
  EXPECT_EQ(state.queue.back().eventID, newest);
  int trims = 0;
  for (const auto& line : log.lines()) trims += line.message.find("product_metrics_queue_trimmed") != std::string::npos;
  EXPECT_EQ(trims, 1);
}

TEST_F(ProductMetricsRecorderTest, AnUnreadableStateFileIsLoggedAndNothingIsScheduled) {
  testing::CapturingLogSink log;
  // An incomplete JSON text, which the store can't load. The commit in start() fails, and so do
  // the pass's own load and the back-off it then tries to store.
  writeDataAtomically("{", store_.path());
  auto recorder = makeRecorder();
  run(recorder, &ProductMetricsRecorder::start);
  ASSERT_TRUE(waitForPasses(1));
  EXPECT_TRUE(log.contains("product_metrics_commit_failed", LogLevel::error));
  EXPECT_EQ(service_.count(), 0u);
  // The unreadable file must be left as it was and not replaced by a fresh state.
  EXPECT_EQ(readFileContents(store_.path()), "{");
}

// A build without an events service: events are counted and the queue is
// trimmed as always, but no pass sends, backs off or starts a monitor.
TEST_F(ProductMetricsRecorderTest, WithoutAServiceEventsStayQueuedAndNothingIsSent) {
  // The ready launch makes 1,006, which the first pass trims to 1,000. The transcript makes 1,001,
  // and the second pass drops the oldest event again.
  seed(1005);
  auto recorder = makeRecorder(true, ProductMetricsClient::unavailable());
  run(recorder, &ProductMetricsRecorder::start);
  ASSERT_TRUE(waitForPasses(1));
  testing::blockingWait([&]() -> Task<void> { return recorder->recordTranscriptSaved(Uuid::random(), "Hello.", 3); });
  ASSERT_TRUE(waitForPasses(2));
  State state = store_.load();
  EXPECT_EQ(state.queue.size(), 1000u);
  EXPECT_EQ(state.queue.back().kind, Kind::transcriptSaved);
  EXPECT_FALSE(state.nextAttemptAt);
  // The network was set up as usable, so the zero shows that start() asked for no monitor because
  // the client isn't offered.
  EXPECT_EQ(network_->monitorCount(), 0);
  EXPECT_EQ(service_.count(), 0u);
}

// The production client against a service that never finishes answering:
// the 3 s bound ends the send and the events wait 300 s.
TEST_F(ProductMetricsRecorderTest, AStalledServiceLeavesTheEventsQueued) {
  testing::LoopbackHttpsServer server(dir_.path());
  server.route(std::string(ProductMetricsClient::kPath),
               {.status = 200, .headers = {{"Content-Length", "10"}}, .body = "0123456789", .stallAfter = 0});
  std::shared_ptr<ProductMetricsClient> client = ProductMetricsClient::live(server.url(ProductMetricsClient::kPath),
                                                           {.caFile = server.certificatePath()});
  seed(3);
  auto recorder = makeRecorder(false, client);
  run(recorder, &ProductMetricsRecorder::flush);
  // One request only: the failed send ends the pass, and another attempt has to wait for the
  // back-off.
  EXPECT_EQ(server.requestCount(ProductMetricsClient::kPath), 1);
  EXPECT_EQ(store_.load().queue.size(), 3u);
  // Exactly 300 although the send took real time, because the fixture's clock stood still
  // meanwhile.
  EXPECT_EQ(nextAttemptOffset(), 300);
}

TEST_F(ProductMetricsRecorderTest, TheProductionClientPostsTheQueuedEvents) {
  testing::LoopbackHttpsServer server(dir_.path());
  server.route(std::string(ProductMetricsClient::kPath), {.status = 204});
  // The client is given the test server's own certificate file, so that the TLS connection to it
  // can be accepted.
  std::shared_ptr<ProductMetricsClient> client = ProductMetricsClient::live(server.url(ProductMetricsClient::kPath),
                                                           {.caFile = server.certificatePath()});
  seed(3);
  // Copied before the flush, because an accepted batch is removed from the store.
  std::vector<ProductMetricsEvent> queued = store_.load().queue;
  auto recorder = makeRecorder(false, client);
  run(recorder, &ProductMetricsRecorder::flush);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(requests[0].header("Authorization"));
  EXPECT_FALSE(requests[0].header("Cookie"));
  Json body = parseJson(requests[0].body);
  EXPECT_EQ(body["schema_version"], 1);
  std::vector<ProductMetricsEvent> sent;
  for (const Json& event : body["events"]) sent.push_back(ProductMetricsEvent::fromJson(event));
  // Compares every field and the order. It therefore also checks that toJson() and fromJson()
  // agree, once the events have been through the state file and the request body.
  EXPECT_EQ(sent, queued);
  EXPECT_TRUE(store_.load().queue.empty());
}

}  // namespace
}  // namespace korvello
