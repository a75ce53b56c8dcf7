/*
 * Runs real downloads against a local fake hub server and checks the requests it received, the
 * files left on disk, the errors and the log. Retry pauses sleep on a manual clock, so a test
 * waits until the download is asleep and then moves the time forward; transfers themselves take
 * real time. The fixture installs that clock and some tests change the hub limits, both of which
 * are shared by the process, so its destructor puts them back. The last test calls the retry
 * policy directly and needs no server.
 */
#include "libs/sondrel/hub/resumable_download.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "core/testing/capturing_log_sink.h"
#include "libs/sondrel/hub/asset_downloader.h"
#include "libs/sondrel/hub/hub_errors.h"
#include "libs/sondrel/hub/hub_limits.h"
#include "libs/sondrel/hub/hub_tree_lister.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/repository_download.h"
#include "libs/sondrel/hub/retry_policy.h"
#include "libs/sondrel/testing/fake_hub_server.h"
#include "libs/sondrel/testing/test_files.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::LogLevel;
using korvello::ManualClock;
using korvello::Task;
using korvello::testing::blockingWait;
using korvello::testing::CapturingLogSink;
using korvello::testing::ServedFile;
using testing::FakeHubServer;
using Response = FakeHubServer::Response;

constexpr const char* kResumableRepo = "Quenmoor/test-repo";

// The term i / 251 shifts the sequence now and then, so it does not simply repeat every 26 bytes
// and a tail joined at a wrong offset shows up as a difference. For example, byte 1 is 'h' (7),
// and byte 251 is 'q' ((1757 + 1) % 26 = 16) where the plain sequence would give 'p'.
std::string resumablePattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return bytes;
}

// Polls in real time, because the download runs on other threads. After 20 seconds it returns
// false, so a condition that is never met fails the test instead of hanging it.
template <class F>
bool resumableEventually(F condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

DownloadConfig unwatched() { return DownloadConfig{1800, 0, 0, 4}; }

class ResumableDownloadTest : public ::testing::Test {
protected:
  // The members build on one another in declaration order: the server serves from the scratch
  // directory, and the environment refers to the server.
  ResumableDownloadTest()
      : scratch_(korvello::PrivateScratchDirectory::create("resumable-download-test")),
        hub_(scratch_.path()),
        environment_(hub_),
        clock_(std::make_shared<ManualClock>()) {
    ModelHub::setClock(clock_);
  }
  // Clock and limits outlive the fixture, so values left behind would leak into later tests in the
  // same process.
  ~ResumableDownloadTest() override {
    ModelHub::setClock(nullptr);
    setHubLimitsForTesting(HubLimits{});
  }

  fs::path dir() const { return scratch_.path(); }

  // Starts the download on a detached task and returns at once, which leaves the test's thread
  // free to move the clock. The task may outlive this call, so it holds copies of its arguments
  // and shares ownership of the promise. A failure travels through the future and is thrown again
  // by `get()`.
  std::future<DownloadOutcome> startDownload(std::string path, std::int64_t size, fs::path destination,
                                             DownloadConfig config = unwatched()) {
    auto promise = std::make_shared<std::promise<DownloadOutcome>>();
    auto future = promise->get_future();
    korvello::spawnDetached(korvello::TaskPriority::medium, [=]() -> Task<void> {
      try {
        Task<DownloadOutcome> downloading = downloadFile(path, size, kResumableRepo, destination, config, std::nullopt, {});
        promise->set_value(co_await std::move(downloading));
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    return future;
  }

  // Blocks until the download is done while nobody advances the clock. It suits downloads that
  // settle without a retry pause; with one it would wait forever.
  DownloadOutcome download(std::string path, std::int64_t size, fs::path destination) {
    return startDownload(std::move(path), size, std::move(destination)).get();
  }

  // Lets the retry pause of the running download end after exactly `pause`.
  void expectPause(std::chrono::milliseconds pause) {
    // The download must be asleep before the clock moves, or the advance would come too early to
    // count towards its pause.
    ASSERT_TRUE(resumableEventually([&] { return clock_->sleeperCount() == 1; }));
    // For a pause of one second the clock moves 999 ms, the sleeper must still be there, and the
    // last millisecond releases it. This catches a pause that is too short; one that is too long
    // leaves the download asleep.
    clock_->advance(pause - std::chrono::milliseconds(1));
    EXPECT_EQ(clock_->sleeperCount(), 1u) << "the pause ended before " << pause.count() << " ms";
    clock_->advance(std::chrono::milliseconds(1));
  }

  korvello::PrivateScratchDirectory scratch_;
  FakeHubServer hub_;
  testing::HubTestEnvironment environment_;
  std::shared_ptr<ManualClock> clock_;
};

TEST_F(ResumableDownloadTest, ADroppedTransferResumesFromItsPartialFile) {
  CapturingLogSink log;
  const std::string source = resumablePattern(3 << 20);
  hub_.addFile(kResumableRepo, "model.bin", ServedFile{.content = source, .etag = "\"v1\""});
  // The queued answer serves the first request and breaks off after 1 MiB of 3. The second request
  // gets the file as added above.
  hub_.queueAnswer(kResumableRepo, "model.bin", Response{.dropAfter = std::size_t{1} << 20});
  const fs::path destination = dir() / "m" / "model.bin";
  auto result = startDownload("model.bin", source.size(), destination);
  expectPause(std::chrono::seconds(1));
  EXPECT_EQ(result.get(), DownloadOutcome::downloaded);
  EXPECT_TRUE(testing::readTestFile(destination) == source);
  // The partial was renamed to the destination and the validator removed, so a finished download
  // leaves neither behind.
  EXPECT_FALSE(fs::exists(destination.string() + ".partial"));
  EXPECT_FALSE(fs::exists(destination.string() + ".partial.etag"));
  auto requests = hub_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The first attempt finds no partial and asks for the whole file. The second finds 1048576 bytes
  // and the tag stored from the first answer, and asks for the rest on condition that the tag
  // still matches.
  EXPECT_FALSE(requests[0].header("Range"));
  EXPECT_EQ(requests[1].header("Range"), "bytes=1048576-");
  EXPECT_EQ(requests[1].header("If-Range"), "\"v1\"");
  EXPECT_TRUE(log.contains("Resuming model.bin from byte 1048576 (attempt 2)", LogLevel::info));
  EXPECT_TRUE(log.contains("Download attempt 1 for model.bin failed", LogLevel::error));
}

TEST_F(ResumableDownloadTest, TheResumeDecisionFollowsTheValidatorFile) {
  const std::string source = resumablePattern(100);
  // What lies on disk before the call, and what the server should see of it. An absent `partial`
  // or `validator` means that file is not written.
  struct Case {
    const char* name;
    std::optional<std::string> partial;
    std::optional<std::string> validator;
    std::optional<std::string> expectedRange;
    int expectedRequests;
  };
  // The newline after the first tag is trimmed before use. A missing or blank validator gives up
  // the 40 bytes. The complete partial passes validation locally and sends nothing. The overlong
  // one has 102 bytes for a listed 100, is discarded, and is fetched anew in the same attempt,
  // hence one request and not two.
  const Case cases[] = {
      {"resumes", source.substr(0, 40), "\"v1\"\n", "bytes=40-", 1},
      {"no validator", source.substr(0, 40), std::nullopt, std::nullopt, 1},
      {"empty validator", source.substr(0, 40), "  \n", std::nullopt, 1},
      {"empty partial", "", "\"v1\"", std::nullopt, 1},
      {"complete partial", source, "\"v1\"", std::nullopt, 0},
      {"overlong partial", source + "zz", "\"v1\"", std::nullopt, 1},
  };
  hub_.addFile(kResumableRepo, "f.bin", ServedFile{.content = source, .etag = "\"v1\""});
  int seen = 0;
  for (const Case& c : cases) {
    // A directory for each case keeps one case's files from deciding the next.
    const fs::path destination = dir() / c.name / "f.bin";
    if (c.partial) testing::writeTestFile(destination.string() + ".partial", *c.partial);
    if (c.validator) testing::writeTestFile(destination.string() + ".partial.etag", *c.validator);
    EXPECT_EQ(download("f.bin", source.size(), destination), DownloadOutcome::downloaded) << c.name;
    EXPECT_TRUE(testing::readTestFile(destination) == source) << c.name;
    auto requests = hub_.requests();
    // The server's list of requests grows over the whole test, so each case counts from where the
    // previous one ended.
    ASSERT_EQ(static_cast<int>(requests.size()) - seen, c.expectedRequests) << c.name;
    // A case that sends nothing has no request of its own; `back()` would be that of an earlier
    // case.
    if (c.expectedRequests > 0) {
      EXPECT_EQ(requests.back().header("Range"), c.expectedRange) << c.name;
    }
    seen = static_cast<int>(requests.size());
  }
}

TEST_F(ResumableDownloadTest, AWeakTagIsNeverStoredButLastModifiedIs) {
  struct Case {
    std::optional<std::string> lastModified;
    std::optional<std::string> stored;
  };
  // With a weak tag and no Last-Modified nothing may be stored; with a date, the date takes the
  // tag's place.
  const Case cases[] = {{std::nullopt, std::nullopt}, {"Tue, 14 Nov 2023 22:13:30 GMT", "Tue, 14 Nov 2023 22:13:30 GMT"}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = "w" + std::to_string(n++) + ".bin";
    hub_.addFile(kResumableRepo, path, ServedFile{.content = resumablePattern(64), .etag = "W/\"weak\"", .lastModified = c.lastModified});
    hub_.queueAnswer(kResumableRepo, path, Response{.dropAfter = 10});
    const fs::path destination = dir() / path;
    const fs::path validator = destination.string() + ".partial.etag";
    // A leftover validator without a partial. The first answer must replace it, or remove it when
    // it brings no usable one, since "old" does not describe the new bytes.
    testing::writeTestFile(validator, "\"old\"");
    auto result = startDownload(path, 64, destination);
    // During the pause after the drop: the first answer's validator, or none.
    ASSERT_TRUE(resumableEventually([&] { return clock_->sleeperCount() == 1; }));
    // Looked at while the download sleeps: the next attempt would change these files.
    EXPECT_EQ(fs::exists(validator), c.stored.has_value());
    if (c.stored) {
      EXPECT_EQ(testing::readTestFile(validator), *c.stored);
    }
    expectPause(std::chrono::seconds(1));
    EXPECT_EQ(result.get(), DownloadOutcome::downloaded);
    const auto requests = hub_.requests();
    // Both cases have a partial after the drop, but only the one with a stored validator may
    // resume. The other discards its bytes and asks for the whole file.
    EXPECT_EQ(requests.back().header("Range").has_value(), c.stored.has_value());
  }
}

TEST_F(ResumableDownloadTest, A416DiscardsAndTheNextAttemptStartsOver) {
  const std::string source = resumablePattern(50);
  hub_.addFile(kResumableRepo, "r.bin", ServedFile{.content = source, .etag = "\"v1\""});
  // Only the first request is refused; the second is answered with the file itself.
  hub_.queueAnswer(kResumableRepo, "r.bin", Response{.status = 416});
  const fs::path destination = dir() / "r.bin";
  testing::writeTestFile(destination.string() + ".partial", source.substr(0, 20));
  testing::writeTestFile(destination.string() + ".partial.etag", "\"v1\"");
  auto result = startDownload("r.bin", source.size(), destination);
  expectPause(std::chrono::seconds(1));
  EXPECT_EQ(result.get(), DownloadOutcome::downloaded);
  auto requests = hub_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The 20 bytes on disk make the first request a resume. After the 416 the pair is gone, so the
  // second carries no Range even though those bytes were a true prefix of the file.
  EXPECT_EQ(requests[0].header("Range"), "bytes=20-");
  EXPECT_FALSE(requests[1].header("Range"));
  EXPECT_TRUE(testing::readTestFile(destination) == source);
}

TEST_F(ResumableDownloadTest, RateLimitsPauseForTheServersHintUpTo30Seconds) {
  struct Case {
    std::optional<std::string> retryAfter;
    std::chrono::milliseconds pause;
    bool hinted;
  };
  // A hint of 90 seconds is cut to 30, one of 12 is used as given, and without a hint the pause is
  // the first ordinary backoff of one second.
  const Case cases[] = {{"90", std::chrono::seconds(30), true}, {"12", std::chrono::seconds(12), true},
                        {std::nullopt, std::chrono::seconds(1), false}};
  int n = 0;
  for (const Case& c : cases) {
    CapturingLogSink log;
    const std::string path = "l" + std::to_string(n++) + ".bin";
    hub_.addFile(kResumableRepo, path, ServedFile{.content = "payload", .etag = "\"v1\""});
    Response limited{.status = 429, .body = "slow down"};
    if (c.retryAfter) limited.headers.push_back({"Retry-After", *c.retryAfter});
    hub_.queueAnswer(kResumableRepo, path, limited);
    auto result = startDownload(path, 7, dir() / path);
    expectPause(c.pause);
    EXPECT_EQ(result.get(), DownloadOutcome::downloaded);
    // The pause appears in seconds with one decimal, so 30000 ms reads "30.0s", and the note about
    // the server is added only when the pause came from its hint.
    const std::string warning =
        fmt::format("Download attempt 1 for {} failed: ModelHub rate limit encountered: Rate limited while downloading "
                    "{} (HTTP 429). Retrying in {:.1f}s{}.",
                    path, path, c.pause.count() / 1000.0, c.hinted ? " (server Retry-After)" : "");
    EXPECT_TRUE(log.contains(warning, LogLevel::error)) << warning;
  }
}

TEST_F(ResumableDownloadTest, ServiceUnavailablePausesDoubleAndTheFourthFailureIsThrown) {
  CapturingLogSink log;
  // The file is never added to the server, so these four answers are all that it has for this
  // path.
  for (int i = 0; i < 4; ++i) hub_.queueAnswer(kResumableRepo, "u.bin", Response{.status = 503, .body = "busy"});
  auto result = startDownload("u.bin", 7, dir() / "u.bin");
  // Four attempts have three pauses between them, 1, 2 and 4 seconds. The fourth failure goes to
  // the caller without another pause.
  expectPause(std::chrono::seconds(1));
  expectPause(std::chrono::seconds(2));
  expectPause(std::chrono::seconds(4));
  try {
    result.get();
    FAIL() << "the fourth failure was not thrown";
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.errorCase(), DownloadError::Case::rateLimited);
    EXPECT_EQ(error.statusCode(), 503);
  }
  EXPECT_TRUE(log.contains("Download attempt 3 for u.bin failed", LogLevel::error));
  // The log reports attempts that will be repeated. The last one is thrown instead, so it has no
  // such line.
  EXPECT_FALSE(log.contains("Download attempt 4", LogLevel::debug));
  EXPECT_EQ(clock_->sleeperCount(), 0u);
}

TEST_F(ResumableDownloadTest, CancellingDuringAPauseEndsTheRetries) {
  hub_.queueAnswer(kResumableRepo, "c.bin", Response{.status = 503});
  // Spawned with a handle, unlike `startDownload`, because the test has to cancel it. The
  // references it captures stay valid since the test awaits the handle before it returns.
  auto handle = korvello::spawn(korvello::TaskPriority::medium, [&]() -> Task<DownloadOutcome> {
    Task<DownloadOutcome> downloading = downloadFile("c.bin", 7, kResumableRepo, dir() / "c.bin", unwatched(), std::nullopt, {});
    co_return co_await std::move(downloading);
  });
  ASSERT_TRUE(resumableEventually([&] { return clock_->sleeperCount() == 1; }));
  // The clock is not advanced here, so nothing but the cancellation can end the pause.
  handle.cancel();
  EXPECT_THROW(blockingWait([&]() -> Task<DownloadOutcome> { co_return co_await handle.value(); }),
               korvello::CancellationError);
  // The cancelled pause is not followed by a second attempt.
  EXPECT_EQ(hub_.requestCount(FakeHubServer::filePath(kResumableRepo, "c.bin")), 1);
}

TEST_F(ResumableDownloadTest, InvalidArtifactsAreDiscardedAndNothingIsSentWhenNotNeeded) {
  struct Case {
    const char* name;
    Response answer;
    std::int64_t size;
    std::string reason;
  };
  // Most sizes are chosen so that a single check can fail. "html-type" has the right length of 3,
  // and an unknown size of -1 leaves only the body to judge. In "range-total" the 4 bytes received
  // match the listing, but the Content-Range announces a file of 9. The endless body has no exact
  // final count, so its expected text stops before the number.
  const Case cases[] = {
      {"html-type", Response{.headers = {{"Content-Type", "Text/HTML; charset=utf-8"}}, .body = "abc"}, 3,
       "server returned Content-Type: text/html; charset=utf-8"},
      {"html-body", Response{.body = "  <!DOCTYPE html><p>x</p>"}, -1, "response body begins with HTML markup"},
      {"empty", Response{.body = ""}, -1, "empty file"},
      {"announced", Response{.body = "abcdefgh"}, 4, "size mismatch (expected 4 bytes, got 8)"},
      {"range-total", Response{.status = 206, .headers = {{"Content-Range", "bytes 0-3/9"}}, .body = "abcd"}, 4,
       "size mismatch (expected 4 bytes, got 9)"},
      // No length announced: the body runs past the size and stops there.
      {"overlong", Response{.body = "abcd", .dripBytes = 1, .dripInterval = std::chrono::milliseconds(1), .endless = true},
       3, "size mismatch (expected 3 bytes, got "},
  };
  for (const Case& c : cases) {
    const std::string path = std::string(c.name) + ".bin";
    // An invalid artifact is retried, so the same bad answer is queued for all four attempts.
    for (int i = 0; i < 4; ++i) hub_.queueAnswer(kResumableRepo, path, c.answer);
    auto result = startDownload(path, c.size, dir() / path);
    for (int pause : {1, 2, 4}) expectPause(std::chrono::seconds(pause));
    try {
      result.get();
      FAIL() << c.name;
    } catch (const DownloadError& error) {
      EXPECT_EQ(error.errorCase(), DownloadError::Case::invalidArtifact) << c.name;
      EXPECT_TRUE(std::string(error.what()).starts_with("Downloaded artifact for " + path + " is invalid (" + c.reason))
          << error.what();
    }
    // Neither name may remain: a bad partial would be resumed by the next call, and a bad
    // destination would be taken for a finished file.
    EXPECT_FALSE(fs::exists(dir() / (path + ".partial"))) << c.name;
    EXPECT_FALSE(fs::exists(dir() / path)) << c.name;
  }
  // Nothing is sent for an empty file or a destination that exists.
  const int before = hub_.connectionCount();
  // Size 0 creates the file locally, and an existing destination is kept whatever its content:
  // "old" has 3 bytes where 10 are listed. The connection count proves that the server was not
  // contacted.
  EXPECT_EQ(download("zero.bin", 0, dir() / "zero.bin"), DownloadOutcome::createdEmpty);
  EXPECT_EQ(fs::file_size(dir() / "zero.bin"), 0u);
  testing::writeTestFile(dir() / "there.bin", "old");
  EXPECT_EQ(download("there.bin", 10, dir() / "there.bin"), DownloadOutcome::alreadyPresent);
  EXPECT_EQ(hub_.connectionCount(), before);
}

TEST_F(ResumableDownloadTest, CappedBodiesAreNotRetried) {
  HubLimits limits;
  // Both caps lie well below the 64 bytes of the file, so the download of unknown size and the
  // fetch into memory each run into theirs.
  limits.maxUnknownSizeFileBytes = 16;
  limits.maxInMemoryBodyBytes = 16;
  setHubLimitsForTesting(limits);
  hub_.addFile(kResumableRepo, "big.bin", ServedFile{.content = std::string(64, 'b')});
  try {
    // The size is given as unknown (-1), since a listed size would be checked in place of the cap.
    // A retry would also hang this blocking call, as nothing advances the clock.
    download("big.bin", -1, dir() / "big.bin");
    FAIL() << "an unknown size grew past the cap";
  } catch (const HubTransportError& error) {
    EXPECT_EQ(error.transportCode(), HubTransportError::Code::badServerResponse);
  }
  try {
    blockingWait([&]() -> Task<std::string> {
      Task<std::string> fetching =
          ModelHub::fetchFile(hub_.baseURL() + FakeHubServer::filePath(kResumableRepo, "big.bin"), "big", 4, 1.0);
      co_return co_await std::move(fetching);
    });
    FAIL() << "a fetch grew past the cap";
  } catch (const HubTransportError& error) {
    EXPECT_EQ(error.transportCode(), HubTransportError::Code::badServerResponse);
  }
  // One request from the download and one from the fetch: neither was repeated, although the fetch
  // allowed four attempts.
  EXPECT_EQ(hub_.requestCount(FakeHubServer::filePath(kResumableRepo, "big.bin")), 2);
}

TEST_F(ResumableDownloadTest, ASlowServerIsTriedOnceMoreAndTheFileKeepsOneDeadline) {
  // Shortened limits: a floor of 1 MiB/s, so that the file's deadline is
  // little more than its allowance.
  HubLimits limits;
  limits.minimumBytesPerSecond = std::int64_t{1} << 20;
  const std::string source = resumablePattern(60);
  struct Case {
    const char* name;
    Response answer;  // before every attempt
    int windowSeconds;
    double allowanceSeconds;
    int expectedRequests;
    std::chrono::milliseconds within;
  };
  // "stall" stops after 10 bytes and loses about a second of real time per attempt, with 30
  // seconds of allowance to spare, so the limit of one further try decides. "drip" would need 60
  // times 50 ms, about 3 seconds, but its deadline is near 0.3; finishing within 2.5 seconds shows
  // that it was cut off and did not run to the end.
  const Case cases[] = {
      // Below the rate floor (a window of one second): each attempt holds a
      // whole window.
      {"stall", Response{.stallAfter = std::size_t{10}}, 1, 30, 2, std::chrono::milliseconds(5000)},
      // Above the floor's reach (a long window) but slower than the size
      // allows: the deadline ends the attempt, and no other starts.
      {"drip", Response{.dripBytes = 1, .dripInterval = std::chrono::milliseconds(50)}, 60, 0.3, 1,
       std::chrono::milliseconds(2500)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    limits.minimumRateWindowSeconds = c.windowSeconds;
    limits.fileDeadlineAllowanceSeconds = c.allowanceSeconds;
    setHubLimitsForTesting(limits);
    const std::string path = std::string(c.name) + ".bin";
    hub_.addFile(kResumableRepo, path, ServedFile{.content = source, .etag = "\"v1\""});
    // More slow answers than should be used: if the policy tried too often, the request count
    // would show it.
    for (int i = 0; i < 4; ++i) hub_.queueAnswer(kResumableRepo, path, c.answer);
    const auto started = std::chrono::steady_clock::now();
    auto result = startDownload(path, static_cast<std::int64_t>(source.size()), dir() / path);
    // Every retry pause ends at once, a second at a time.
    while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      // Only a sleeping download is advanced. The transfer limits run in real time, so this loop
      // shortens the pauses and not the stalls.
      if (clock_->sleeperCount() == 1) clock_->advance(std::chrono::seconds(1));
    }
    try {
      result.get();
      FAIL() << "a file slower than its bounds was kept";
    } catch (const HubTransportError& error) {
      EXPECT_EQ(error.transportCode(), HubTransportError::Code::timedOut);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, c.within);
    EXPECT_EQ(hub_.requestCount(FakeHubServer::filePath(kResumableRepo, path)), c.expectedRequests);
    // The bytes that did arrive may wait in the partial file, but the destination must not exist.
    EXPECT_FALSE(fs::exists(dir() / path));
  }

  // A small file fetched into memory keeps the same rule.
  limits.minimumRateWindowSeconds = 1;
  // The long allowance takes the deadline out of play, so it is the one-second rate window that
  // ends each attempt.
  limits.fileDeadlineAllowanceSeconds = 120;
  setHubLimitsForTesting(limits);
  hub_.addFile(kResumableRepo, "fetched.bin", ServedFile{.content = source});
  for (int i = 0; i < 4; ++i) hub_.queueAnswer(kResumableRepo, "fetched.bin", Response{.stallAfter = std::size_t{10}});
  // The wait for the fetch blocks its thread, so it runs on another one while this thread ends the
  // pauses.
  auto fetched = std::async(std::launch::async, [&] {
    return blockingWait([&]() -> Task<std::string> {
      Task<std::string> fetching =
          ModelHub::fetchFile(hub_.baseURL() + FakeHubServer::filePath(kResumableRepo, "fetched.bin"), "f", 4, 1.0);
      co_return co_await std::move(fetching);
    });
  });
  while (fetched.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    if (clock_->sleeperCount() == 1) clock_->advance(std::chrono::seconds(1));
  }
  EXPECT_THROW(fetched.get(), HubTransportError);
  // As with the stalled download, a first slow failure is tried once more and the second is final.
  EXPECT_EQ(hub_.requestCount(FakeHubServer::filePath(kResumableRepo, "fetched.bin")), 2);
}

TEST(RetryPolicy, OnlyTransientFailuresWithAttemptsLeftAreTriedAgain) {
  struct Case {
    int maxAttempts;
    std::exception_ptr failure;
    int expectedCalls;
  };
  // A maximum of 0 still runs the operation once. The other two have attempts left, but their
  // failures would only repeat: a missing model, and a 404 found inside the `downloadFailed` that
  // wraps it.
  const Case cases[] = {
      {0, std::make_exception_ptr(DownloadError::stalled("a", 1)), 1},   // below 1 counts as 1
      {4, std::make_exception_ptr(DownloadError::modelNotFound("a")), 1},  // not transient
      {4, std::make_exception_ptr(DownloadError::downloadFailed(
              "a", std::make_exception_ptr(korvello::Error("HTTP", 404, "HTTP error 404")))), 1},
  };
  for (const Case& c : cases) {
    CapturingLogSink log;
    int calls = 0;
    EXPECT_THROW(blockingWait([&]() -> Task<int> {
                   // The statement after the rethrow is not reached, but it makes the lambda a
                   // coroutine. The failure then arrives when the policy awaits the task, as it
                   // does with a real download.
                   Task<int> running = RetryPolicy::run<int>("a", c.maxAttempts, 1.0, ModelHub::logger(), [&](int) -> Task<int> {
                     ++calls;
                     std::rethrow_exception(c.failure);
                     co_return 0;
                   });
                   co_return co_await std::move(running);
                 }),
                 DownloadError);
    EXPECT_EQ(calls, c.expectedCalls);
    // With no further attempt there is no retry to announce, so the log stays without an attempt
    // line.
    EXPECT_FALSE(log.contains("Download attempt", LogLevel::debug));
  }
}

}  // namespace
}  // namespace sondrel
