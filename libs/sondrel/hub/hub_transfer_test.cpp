/*
 * Exercises hub downloads against a fake server: what each kind of answer leaves in the partial
 * file, how transfers end when cancelled, and when the stall watchdog gives up. Most tests route a
 * canned answer, start a transfer as a task of its own through the fixture, and read the outcome
 * from a future. The tests of exact stall windows move a manual clock by hand, so minutes pass at
 * once; they first wait for the transfer to reach a known state, then flush the watchdog's queue
 * before judging the log. The last test checks concurrent progress totals without a server.
 */
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/run_synchronously.h"
#include "core/concurrency/serial_queue.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/concurrency/testing/event.h"
#include "core/scratch_files.h"
#include "core/testing/capturing_log_sink.h"
#include "libs/sondrel/hub/asset_downloader.h"
#include "libs/sondrel/hub/hub_errors.h"
#include "libs/sondrel/hub/hub_limits.h"
#include "libs/sondrel/hub/hub_request.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/resumable_download.h"
#include "libs/sondrel/hub/retry_policy.h"
#include "libs/sondrel/hub/streaming_transfer.h"
#include "libs/sondrel/testing/fake_hub_server.h"
#include "libs/sondrel/testing/test_files.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::HttpResponseHead;
using korvello::LogLevel;
using korvello::ManualClock;
using korvello::Task;
using korvello::testing::blockingWait;
using korvello::testing::CapturingLogSink;
using korvello::testing::Event;
using testing::FakeHubServer;
using Response = FakeHubServer::Response;

constexpr const char* kTransferRepo = "Quenmoor/test-repo";

// Waits until `condition` holds, yielding; fails after a generous bound.
template <class F>
bool eventually(F condition) {
  // Real time bounds the wait, not the manual clock, so a test that never advances its clock still
  // ends. The condition is tried at least once before the deadline is looked at.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Runs an empty job on the watchdog's queue and waits for it, so that work queued there earlier is
// through before the caller goes on. The tests call it after each advance of the manual clock;
// without it a check of the log could run ahead of the watchdog.
void flushWatchdog() {
  korvello::runSynchronously(stallWatchdogQueue(), [] {});
}

// Member order matters here: hub_ is built from scratch_ and environment_ from hub_, and they are
// destroyed in the reverse order.
class HubTransferTest : public ::testing::Test {
protected:
  HubTransferTest()
      : scratch_(korvello::PrivateScratchDirectory::create("hub-transfer-test")),
        hub_(scratch_.path()),
        environment_(hub_),
        clock_(std::make_shared<ManualClock>()) {
    ModelHub::setClock(clock_);
  }
  // The clock is set on ModelHub itself, not handed to a transfer, so it has to be taken off again
  // or it would stay in use after the test.
  ~HubTransferTest() override { ModelHub::setClock(nullptr); }

  fs::path dir() const { return scratch_.path(); }
  std::string fileURL(const std::string& path) const { return hub_.baseURL() + FakeHubServer::filePath(kTransferRepo, path); }
  korvello::HttpRequest request(const std::string& path) const { return makeHubRequest(fileURL(path), 1800); }

  // Runs the transfer as a task of its own; its result comes through the future.
  std::future<HttpResponseHead> start(korvello::HttpRequest request, fs::path destination, std::int64_t offset,
                                      std::int64_t minStall, double window, TransferProgressHandler onProgress = {},
                                      TransferResponseHandler onResponse = {}) {
    // A std::promise cannot be copied, while the closure below copies what it names; the shared
    // pointer gives the task its own hold on the promise after start has returned.
    auto promise = std::make_shared<std::promise<HttpResponseHead>>();
    auto future = promise->get_future();
    // Captured by value because start returns while the transfer may still be running, when its
    // parameters are gone. Whatever the handlers refer to has to outlive the transfer, so a caller
    // passing such handlers gets the result before its locals go.
    korvello::spawnDetached(korvello::TaskPriority::medium, [=]() -> Task<void> {
      try {
        Task<HttpResponseHead> transfer =
            streamDownload(request, destination, offset, "model.bin", minStall, window, -1, onProgress, onResponse);
        promise->set_value(co_await std::move(transfer));
      } catch (...) {
        // Nobody awaits a detached task, so its exception travels in the promise and is rethrown
        // by the caller's get().
        promise->set_exception(std::current_exception());
      }
    });
    return future;
  }

  korvello::PrivateScratchDirectory scratch_;
  FakeHubServer hub_;
  testing::HubTestEnvironment environment_;
  std::shared_ptr<ManualClock> clock_;
};

TEST_F(HubTransferTest, SuccessAnswersAppendOrTruncateAndTellTheTotal) {
  struct Case {
    int status;
    std::optional<std::string> contentRange;
    std::string existing;
    std::int64_t offset;
    std::string expectedFile;
    std::int64_t expectedTotal;
  };
  // With offset 4 and a body of four bytes, the first row appends and takes its total of 1000 from
  // the header. In the second the header leaves the total open, and 4 + 4 gives 8. The plain 200
  // sends the file from its beginning, so the old "xxxx" must go, leaving 4 bytes of 4.
  const Case cases[] = {
      {206, "bytes 4-7/1000", "xxxx", 4, "xxxxabcd", 1000},
      {206, "bytes 4-7/*", "xxxx", 4, "xxxxabcd", 8},
      {200, std::nullopt, "xxxx", 4, "abcd", 4},
  };
  for (const Case& c : cases) {
    Response response{.status = c.status, .body = "abcd"};
    if (c.contentRange) response.headers.push_back({"Content-Range", *c.contentRange});
    hub_.server().route(FakeHubServer::filePath(kTransferRepo, "model.bin"), response);
    const fs::path file = dir() / "model.bin.partial";
    testing::writeTestFile(file, c.existing);
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    // The handler fills a local by reference. Calling get() in the same statement keeps that local
    // alive for the whole transfer, and the vector is read only afterwards, so it needs no lock.
    HttpResponseHead head = start(request("model.bin"), file, c.offset, 0, 0, [&](std::int64_t written, std::int64_t total) {
                              progress.emplace_back(written, total);
                            }).get();
    EXPECT_EQ(head.status, c.status);
    EXPECT_EQ(testing::readTestFile(file), c.expectedFile) << c.status;
    ASSERT_FALSE(progress.empty());
    // The last report must agree with the finished file: (8, 1000), (8, 8) and (4, 4) in turn.
    EXPECT_EQ(progress.back(), std::make_pair(static_cast<std::int64_t>(c.expectedFile.size()), c.expectedTotal));
  }
}

TEST_F(HubTransferTest, AnErrorPageIsReturnedUnwritten) {
  hub_.server().route(FakeHubServer::filePath(kTransferRepo, "model.bin"), Response{.status = 404, .body = "Entry not found"});
  const fs::path file = dir() / "model.bin.partial";
  // The four bytes match the offset of 4 passed below, so a body wrongly taken as data would be
  // appended to them.
  testing::writeTestFile(file, "keep");
  bool reported = false;
  HttpResponseHead head = start(request("model.bin"), file, 4, 0, 0, [&](std::int64_t, std::int64_t) { reported = true; }).get();
  EXPECT_EQ(head.status, 404);
  EXPECT_EQ(testing::readTestFile(file), "keep");
  EXPECT_FALSE(reported);
}

TEST_F(HubTransferTest, ARefusalsBodyIsNeverRead) {
  // Endless: a transfer that read it would never end.
  const Response refusal{.status = 503, .body = std::string(64 * 1024, 'r'), .endless = true};
  hub_.server().route(FakeHubServer::filePath(kTransferRepo, "model.bin"), refusal);
  auto result = start(request("model.bin"), dir() / "refused.partial", 0, 0, 0);
  // The bounded wait turns a hanging transfer into a test failure; a plain get() would block the
  // whole run.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(result.get().status, 503);
  EXPECT_FALSE(fs::exists(dir() / "refused.partial"));

  // The same rule one layer up: the asset downloader has to end with its own error type on an
  // endless 404.
  hub_.server().route("/assets/endless-404", Response{.status = 404, .body = std::string(64 * 1024, 'n'), .endless = true});
  auto promise = std::make_shared<std::promise<fs::path>>();
  auto asset = promise->get_future();
  const AssetDownloader::Descriptor descriptor{"voice", hub_.baseURL() + "/assets/endless-404",
                                               dir() / "assets" / "voice.bin", true,
                                               AssetDownloader::TransferMode::file()};
  korvello::spawnDetached(korvello::TaskPriority::medium, [promise, descriptor]() -> Task<void> {
    try {
      Task<fs::path> ensuring = AssetDownloader::ensure(descriptor, downloadLogger());
      promise->set_value(co_await std::move(ensuring));
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  ASSERT_EQ(asset.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_THROW(asset.get(), AssetDownloaderError);
}

TEST_F(HubTransferTest, ATrickleBelowTheHubsMinimumRateEndsWhateverTheWatchdogAllows) {
  HubLimits limits;
  limits.minimumRateWindowSeconds = 1;
  setHubLimitsForTesting(limits);
  // One byte every half second, against a watchdog that wants one byte per two minutes.
  hub_.server().route(FakeHubServer::filePath(kTransferRepo, "model.bin"),
                      Response{.body = "t", .dripBytes = 1, .dripInterval = std::chrono::milliseconds(500), .endless = true});
  // The manual clock is not advanced in this test, so the watchdog's 120 seconds cannot run out;
  // the hub's minimum rate, with its window cut to one second, is left to end the transfer.
  auto result = start(request("model.bin"), dir() / "t.partial", 0, 1, 120);
  const std::future_status status = result.wait_for(std::chrono::seconds(30));
  // Restored before the assertion, because a failing ASSERT returns from the test at once and
  // would leave the short window in force for later tests.
  setHubLimitsForTesting(HubLimits{});
  ASSERT_EQ(status, std::future_status::ready);
  try {
    result.get();
    FAIL() << "the trickle finished";
  } catch (const HubTransportError& error) {
    // The error type tells the two endings apart: the minimum rate gives a transport timeout, the
    // watchdog a DownloadError.
    EXPECT_EQ(error.transportCode(), HubTransportError::Code::timedOut);
  }
}

TEST_F(HubTransferTest, AFolderAsTargetEndsWithTheFileError) {
  hub_.server().route(FakeHubServer::filePath(kTransferRepo, "model.bin"), Response{.body = "abcd"});
  fs::create_directories(dir() / "folder");
  try {
    start(request("model.bin"), dir() / "folder", 0, 0, 0).get();
    FAIL() << "wrote into a folder";
  } catch (const HubFileError& error) {
    // EISDIR is the system's error for opening a directory to write; it must reach the caller as a
    // file error, not as a failure of the transport.
    EXPECT_EQ(error.errnoValue(), EISDIR);
  }
}

TEST_F(HubTransferTest, CancellingBeforeTheStartSendsNothing) {
  korvello::SerialQueue queue("hub-transfer-test.blocked");
  Event release;
  // Occupies the serial queue until release is set, so the transfer spawned on it next cannot
  // begin before cancel() has been called.
  queue.enqueue([&] { release.wait(); }, korvello::TaskPriority::medium);
  auto handle = korvello::spawn(korvello::TaskPriority::medium, queue, [&]() -> Task<HttpResponseHead> {
    Task<HttpResponseHead> transfer =
        streamDownload(request("model.bin"), dir() / "x.partial", 0, "model.bin", 1, 1, -1, {}, {});
    co_return co_await std::move(transfer);
  });
  handle.cancel();
  release.set();
  // Cancelled before it began, the task ends with CancellationError itself. A transfer cancelled
  // under way ends with a HubTransportError instead, as WatchdogOffWithZeroBytes expects.
  EXPECT_THROW(blockingWait([&]() -> Task<HttpResponseHead> { co_return co_await handle.value(); }),
               korvello::CancellationError);
  EXPECT_EQ(hub_.connectionCount(), 0);
  EXPECT_FALSE(fs::exists(dir() / "x.partial"));
}

TEST_F(HubTransferTest, WatchdogNeedsMinStallBytesPerWindow) {
  constexpr std::int64_t kMin = 4096;
  // One byte short of the minimum, 4095, has to stall in the first window; exactly 4096 has to
  // pass it.
  for (std::int64_t sent : {kMin - 1, kMin}) {
    CapturingLogSink log;
    Response stalling{.body = std::string(2 * kMin, 'z'), .stallAfter = static_cast<std::size_t>(sent)};
    hub_.server().route(FakeHubServer::filePath(kTransferRepo, "model.bin"), stalling);
    // Stored by the transfer's progress handler and polled by the test thread, hence atomic.
    std::atomic<std::int64_t> written{0};
    auto result = start(request("model.bin"), dir() / "s.partial", 0, kMin, 120,
                        [&](std::int64_t bytes, std::int64_t) { written = bytes; });
    // Time may move only once everything the server will send has been counted. Otherwise the
    // window could close on fewer bytes, and the 4096 case would stall one window early.
    ASSERT_TRUE(eventually([&] { return written.load() == sent; }));
    clock_->advance(std::chrono::seconds(120));
    flushWatchdog();
    const std::string warning = "Download of model.bin stalled (<4096 bytes in 120s); cancelling for retry.";
    EXPECT_EQ(log.contains(warning, LogLevel::error), sent < kMin) << sent;
    // With 4096 bytes the first window was passed, and the server sends nothing more, so it takes
    // another window to end the transfer. Both cases then finish with the same error.
    if (sent == kMin) {
      clock_->advance(std::chrono::seconds(120));  // a second window with nothing
      flushWatchdog();
    }
    try {
      result.get();
      FAIL() << "a stalled transfer finished";
    } catch (const DownloadError& error) {
      EXPECT_EQ(error.errorCase(), DownloadError::Case::stalled);
      EXPECT_STREQ(error.what(), "Download of model.bin stalled (no meaningful progress for 120s); cancelled for retry.");
    }
  }
}

TEST_F(HubTransferTest, WatchdogFirstWindowCountsResumedBytesNotHeaders) {
  const fs::path file = dir() / "r.partial";
  // A resumed 206 that sends one byte and stalls: with the 8 resumed bytes
  // the first window sees 9, enough; on its own the byte would not be.
  Response resumed{.status = 206, .headers = {{"Content-Range", "bytes 8-15/16"}}, .body = "abcdefgh", .stallAfter = 1};
  Response headersOnly{.status = 200, .body = "abcdefgh", .stallAfter = 0};
  for (bool resume : {true, false}) {
    CapturingLogSink log;
    testing::writeTestFile(file, "12345678");
    hub_.server().route(FakeHubServer::filePath(kTransferRepo, "model.bin"), resume ? resumed : headersOnly);
    Event ready;
    // The resumed run is ready at 8 + 1 = 9 bytes written. The other run gets no body byte at all,
    // so the response handler is its only sign that the headers have arrived.
    auto result = start(
        request("model.bin"), file, 8, 8, 30, [&](std::int64_t written, std::int64_t) { if (written == 9) ready.set(); },
        [&](const HttpResponseHead&) { if (!resume) ready.set(); });
    ASSERT_TRUE(ready.wait());
    // The watchdog has to be asleep on the manual clock before time moves; an advance made earlier
    // would not count toward its window.
    ASSERT_TRUE(eventually([&] { return clock_->sleeperCount() == 1; }));
    clock_->advance(std::chrono::seconds(30));
    flushWatchdog();
    EXPECT_EQ(log.contains("stalled", LogLevel::error), !resume) << resume;
    // Having passed its first window, the resumed run needs a second one without new bytes before
    // it stalls; the other has already been cancelled.
    if (resume) {
      clock_->advance(std::chrono::seconds(30));
      flushWatchdog();
    }
    EXPECT_THROW(result.get(), DownloadError);
  }
}

TEST_F(HubTransferTest, WatchdogOffWithZeroBytes) {
  Response slow{.body = "abcdefgh", .stallAfter = 0};
  hub_.server().route(FakeHubServer::filePath(kTransferRepo, "model.bin"), slow);
  Event answered;
  auto handle = korvello::spawn(korvello::TaskPriority::medium, [&]() -> Task<HttpResponseHead> {
    Task<HttpResponseHead> transfer = streamDownload(request("model.bin"), dir() / "o.partial", 0, "model.bin", 0, 120,
                                                     -1, {}, [&](const HttpResponseHead&) { answered.set(); });
    co_return co_await std::move(transfer);
  });
  ASSERT_TRUE(answered.wait());
  // No sleeper on the clock means that no watchdog is waiting: a minimum of zero bytes turns it
  // off although the window is 120 seconds.
  EXPECT_EQ(clock_->sleeperCount(), 0u);
  // The server holds back the body and no watchdog runs, so the test has to end the transfer
  // itself.
  handle.cancel();
  try {
    blockingWait([&]() -> Task<HttpResponseHead> { co_return co_await handle.value(); });
    FAIL() << "the cancelled transfer finished";
  } catch (const HubTransportError& error) {
    EXPECT_EQ(error.transportCode(), HubTransportError::Code::cancelled);
    // std::current_exception() names the error only while it is being handled, so this check has
    // to stay inside the catch block.
    EXPECT_TRUE(ModelHub::isCancellationError(std::current_exception()));
  }
}

TEST_F(HubTransferTest, WatchdogOnTheRealClockCancelsADrip) {
  ModelHub::setClock(nullptr);
  Response drip{.body = std::string(64 * 1024, 'd'), .dripBytes = 1024, .dripInterval = std::chrono::milliseconds(100)};
  hub_.server().route(FakeHubServer::filePath(kTransferRepo, "model.bin"), drip);
  try {
    // At 1024 bytes every 100 ms, a window of 0.3 seconds sees about 3 KiB where 32 KiB are
    // wanted. The full 64 KiB would take some 6.4 seconds, which leaves the watchdog ample time to
    // act first.
    start(request("model.bin"), dir() / "d.partial", 0, 32 * 1024, 0.3).get();
    FAIL() << "the drip finished";
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.errorCase(), DownloadError::Case::stalled);
  }
}

TEST(ConcurrentProgress, NeverGoesDownUnderConcurrentReports) {
  std::mutex mutex;
  std::vector<double> reported;
  ConcurrentProgress progress(8 * 1000, 8, [&](const DownloadProgress& value) {
    // Reports are made from eight threads, so the vector has a lock of its own. Its order is the
    // order of delivery, which the sorted check below relies on.
    std::lock_guard lock(mutex);
    reported.push_back(value.fractionCompleted);
  }, 1.0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int bytes = 0; bytes <= 1000; bytes += 10) {
        // At 300, 600 and 900 this reports 150, 300 and 450, each less than the 290, 590 or 890
        // just before it; the fraction handed to the handler still must not fall.
        progress.updateInFlight(t, bytes % 300 == 0 ? bytes / 2 : bytes);  // restarts report fewer bytes
      }
      progress.completeFile(t, 1000);
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_FALSE(reported.empty());
  EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
  // Eight completed files of 1000 bytes make up the whole 8000, so the last report has to be
  // exactly 1.
  EXPECT_DOUBLE_EQ(reported.back(), 1.0);
  // A total of zero leaves no fraction to work out, and the handler is empty; completing a file of
  // size -1 must still return 1.
  ConcurrentProgress unsized(0, 4, {}, 0.5);
  unsized.updateInFlight(0, 100);
  EXPECT_EQ(unsized.completeFile(0, -1), 1);
}

}  // namespace
}  // namespace sondrel
