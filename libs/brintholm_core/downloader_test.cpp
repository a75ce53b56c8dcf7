/*
 * Runs `Downloader` against loopback HTTPS servers and checks three things: the states a listener
 * hears, the requests the server counted and the files left on disk. The fixture owns a scratch
 * directory, a `FakeHub` and the paths of the destination and partial file. A test publishes
 * content with `serve` or adds a route with a special answer, prepares the partial file before
 * `startDownload`, then reads the states through `collect`. Since `collect` returns only once the
 * transfer has reported its end or the stream has closed, the files can be examined right after
 * it.
 */
#include "libs/brintholm_core/downloader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "core/unique_fd.h"
#include "libs/brintholm_core/hub_api.h"
#include "libs/brintholm_core/testing/fake_hub.h"
#include "platform/http/testing/loopback_https_server.h"

namespace brintholm {
namespace {

using korvello::Task;
using testing::FakeHub;
using namespace std::chrono_literals;

constexpr std::size_t MiB = 1024 * 1024;

// Byte values depend on their offset, so a chunk written at the wrong place shows up in a
// comparison. The step of 7 runs through 251 distinct values before repeating, and `i / 4093`
// shifts the cycle by one every 4093 bytes, so blocks at different offsets do not simply repeat
// each other. Byte 0 is the seed itself and byte 36 is seed + 1, as 252 % 251 is 1.
std::string pattern(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + (i * 7 + i / 4093) % 251);
  return bytes;
}

// The states a listener heard up to the final one.
std::vector<DownloadState> collect(korvello::AsyncStream<DownloadState> stream) {
  auto shared = std::make_shared<korvello::AsyncStream<DownloadState>>(std::move(stream));
  return korvello::testing::blockingWait([shared]() -> Task<std::vector<DownloadState>> {
    std::vector<DownloadState> states;
    while (std::optional<DownloadState> state = co_await shared->next()) {
      states.push_back(*state);
      // Stops at the first final state instead of waiting for the stream to close. A stream that
      // closes early leaves a list whose last entry is not final, which the callers' check of the
      // kind then reports.
      if (state->kind == DownloadState::Kind::completed || state->kind == DownloadState::Kind::failed) break;
    }
    co_return states;
  });
}

class DownloaderTest : public ::testing::Test {
protected:
  DownloaderTest() : scratch_(korvello::PrivateScratchDirectory::create("downloader-test")), hub_(scratch_.path()) {}

  // Keeps the content in `content_` as well, so a test can compare the finished file with what was
  // served.
  void serve(std::string content, std::string etag = "v1") {
    content_ = std::move(content);
    hub_.setRepository("o/r", "main", std::string(40, 'c'), {{.path = "f.bin", .content = content_, .etag = etag}});
  }
  std::string url() const { return hub_.server().url(FakeHub::resolvePath("o/r", "main", "f.bin")); }
  // The `out` folder is not created here, so in tests that don't make it themselves the downloader
  // has to create the parent before its rename.
  std::string destination() const { return scratch_.path() + "/out/f.bin"; }
  std::string partial() const { return scratch_.path() + "/f.bin.incomplete"; }

  // Overrides two options whatever the caller passed: the test server's certificate, without which
  // the HTTPS connection is not accepted, and a zero pause, so retries don't each wait the default
  // second. An existing partial file is left as it is, so a test may fill it before calling this.
  std::shared_ptr<Downloader> downloader(Downloader::Options options = {}) {
    options.caFile = hub_.certificatePath();
    options.retryPause = 0ms;
    HubApi::createEmptyFileIfMissing(partial());
    return Downloader::make(destination(), partial(), false, options);
  }

  // An empty list gives a default state, whose kind is `notStarted`, so the caller's check fails
  // cleanly where `back()` on an empty vector would be undefined.
  static DownloadState final(const std::vector<DownloadState>& states) { return states.empty() ? DownloadState{} : states.back(); }

  // Must stay declared before `hub_`: members are initialized in declaration order, and the hub is
  // built from this directory's path. Destruction runs in reverse, so the directory outlives the
  // hub.
  korvello::PrivateScratchDirectory scratch_;
  FakeHub hub_;
  std::string content_;
};

TEST_F(DownloaderTest, ABrokenBodyResumesFromTheLastWrittenChunk) {
  serve(pattern(40 * MiB, 'a'));
  // The cut falls in the middle of the second 10 MiB chunk. The first chunk is on disk and the
  // other 5 MiB are lost, so the second request must start at 10 * 1048576 = 10485760, not at the
  // 15 MiB received.
  hub_.setModes({.dropAfter = 15 * MiB});
  auto states = collect(downloader()->startDownload(url(), std::nullopt, {}, 40 * MiB, 10, 5));

  ASSERT_EQ(final(states).kind, DownloadState::Kind::completed);
  std::vector<std::string> ranges = hub_.fileGetRanges();
  ASSERT_GE(ranges.size(), 2u);
  EXPECT_EQ(ranges[0], "");
  EXPECT_EQ(ranges[1], "bytes=10485760-");
  EXPECT_TRUE(korvello::readFileContents(destination()) == content_);
  EXPECT_FALSE(korvello::pathExists(partial()));
}

TEST_F(DownloaderTest, EachWrittenChunkRefillsTheRetryBudget) {
  serve(pattern(10 * 65536 + 123, 'b'));
  hub_.setModes({.dropAfter = 65536 + 1000});  // every answer writes one chunk, then breaks
  auto states = collect(downloader({.chunkSize = 65536})->startDownload(url(), std::nullopt, {}, std::nullopt, 10, 2));

  ASSERT_EQ(final(states).kind, DownloadState::Kind::completed);
  // With a budget of 2 that never refilled, there could be at most 3 requests, the first and two
  // retries. The file needs far more at one 65536-byte chunk per answer, so completing at all
  // depends on the refill.
  EXPECT_GT(hub_.fileGetCount(), 3);
  EXPECT_TRUE(korvello::readFileContents(destination()) == content_);
}

TEST_F(DownloaderTest, APartialFileIsResumedWithARangeAndItsShare) {
  struct Case {
    std::size_t partialBytes;
    std::string range;
    double firstProgress;
  };
  // 3 MiB is 3145728 bytes and a quarter of 12 MiB, so the first progress must already count the
  // resumed share. An empty partial file must send no Range, recorded as an empty string.
  for (const Case& c : {Case{3 * MiB, "bytes=3145728-", 0.25}, Case{0, "", 0.0}}) {
    SCOPED_TRACE(c.range);
    serve(pattern(12 * MiB, 'c'));
    ::unlink(destination().c_str());
    // Written before `downloader()` is called, which then leaves the bytes alone. The earlier pass
    // renamed its partial file away and left a finished destination, hence the unlink above: the
    // final comparison must not be met by the old file.
    korvello::writeFileContents(partial(), std::string_view(content_).substr(0, c.partialBytes));
    int before = hub_.fileGetCount();
    auto states = collect(downloader()->startDownload(url(), std::nullopt, {}, 12 * MiB, 10, 5));

    ASSERT_GE(states.size(), 2u);
    // The stream is handed out before the transfer reports anything, so its first element is the
    // `notStarted` state a listener gets on joining.
    EXPECT_EQ(states[0].kind, DownloadState::Kind::notStarted);
    EXPECT_EQ(states[1].kind, DownloadState::Kind::downloading);
    EXPECT_DOUBLE_EQ(states[1].progress, c.firstProgress);
    ASSERT_EQ(final(states).kind, DownloadState::Kind::completed);
    ASSERT_EQ(hub_.fileGetCount(), before + 1);
    EXPECT_EQ(hub_.fileGetRanges().back(), c.range);
    EXPECT_TRUE(korvello::readFileContents(destination()) == content_);
  }
}

TEST_F(DownloaderTest, AWholeAnswerToARangeReplacesThePartialBytes) {
  serve(pattern(3 * MiB + 17, 'd'));
  hub_.setModes({.rangeAnsweredWithWholeFile = true});
  korvello::writeFileContents(partial(), std::string_view(content_).substr(0, MiB));
  // Without an expected size only the status can tell the answer apart.
  auto states = collect(downloader()->startDownload(url(), std::nullopt, {}, std::nullopt, 10, 5));

  ASSERT_EQ(final(states).kind, DownloadState::Kind::completed);
  EXPECT_EQ(hub_.fileGetRanges().back(), "bytes=1048576-");
  // Appending the whole answer to the 1 MiB already there would give 4 MiB + 17 bytes, and this
  // comparison would fail.
  EXPECT_TRUE(korvello::readFileContents(destination()) == content_);
}

TEST_F(DownloaderTest, FailuresKeepThePartialFileAndTheOldDestination) {
  serve(pattern(MiB, 'e'));
  korvello::createDirectories(scratch_.path() + "/out");
  korvello::writeFileContents(destination(), "old");
  struct Case {
    const char* name;
    FakeHub::Modes modes;
    std::optional<std::int64_t> expectedSize;
  };
  // The size case comes last because its body is received in full and stays in the partial file;
  // in front of the others it would turn their requests into resumes. It serves 1 MiB where one
  // byte more is expected, so the mismatch shows only at the end of the body.
  for (const Case& c : {Case{"no answer", {.dropBeforeAnswer = true}, MiB},
                        Case{"status", {.fileStatus = 500}, MiB},
                        Case{"size", {}, MiB + 1}}) {
    SCOPED_TRACE(c.name);
    hub_.setModes(c.modes);
    int before = hub_.fileGetCount();
    auto states = collect(downloader()->startDownload(url(), std::nullopt, {}, c.expectedSize, 10, 5));
    ASSERT_EQ(final(states).kind, DownloadState::Kind::failed);
    // The budget of 5 is untouched in these cases, so exactly one more request shows that no retry
    // was made.
    EXPECT_EQ(hub_.fileGetCount(), before + 1) << "a failure before or in the answer's head is not retried";
    EXPECT_EQ(korvello::readFileContents(destination()), "old");
    EXPECT_TRUE(korvello::pathExists(partial()));
  }
}

TEST_F(DownloaderTest, AnAnswerPastTheExpectedSizeStopsThereAndLeavesNoneOfItsBytes) {
  hub_.server().route("/endless", {.body = pattern(65536, 'x'), .endless = true});
  hub_.server().route("/long", {.body = pattern(MiB, 'y')});
  for (const char* path : {"/endless", "/long"}) {
    SCOPED_TRACE(path);
    auto made = downloader({.chunkSize = 4096});
    // Each pass must start from an empty partial file, otherwise the request would carry a Range
    // and the size check below would count older bytes.
    korvello::writeFileContents(partial(), "");
    // Cancels a transfer that writes past a few chunks or runs long, so a
    // regression fails instead of filling the disk.
    std::jthread watchdog([&](std::stop_token stop) {
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (!stop.stop_requested()) {
        struct stat info {};
        // 4 * 4096 = 16384 bytes is far beyond the 18 expected, so a correct transfer never
        // triggers this. If it does trigger, the cancellation ends the stream with an error other
        // than `DownloadError`, and the catch blocks below turn that into a test failure.
        const bool grown = ::stat(partial().c_str(), &info) == 0 && info.st_size > 4 * 4096;
        if (grown || std::chrono::steady_clock::now() > deadline) {
          made->cancelDownload();
          return;
        }
        std::this_thread::sleep_for(5ms);
      }
    });
    auto states = collect(made->startDownload(hub_.server().url(path), std::nullopt, {}, 18, 10, 5));
    watchdog.request_stop();
    // Joined before the assertions, so the watchdog can no longer cancel or look at the partial
    // file while it is being checked. The wait is short, since the loop looks at the stop request
    // every 5 ms.
    watchdog.join();

    ASSERT_EQ(final(states).kind, DownloadState::Kind::failed);
    try {
      std::rethrow_exception(final(states).error);
    } catch (const DownloadError& error) {
      EXPECT_EQ(error.errorCode(), DownloadError::Code::unexpectedError);
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
    // The 18 bytes that would have fitted are absent too: no part of an overlong answer may serve
    // as the start of a later resume.
    EXPECT_EQ(korvello::readFileContents(partial()).size(), 0u);
    EXPECT_FALSE(korvello::pathExists(destination()));
  }
}

TEST_F(DownloaderTest, AMismatchingDigestIsRefusedAndThePartialEmptied) {
  serve(pattern(MiB, 'f'));
  Downloader::Options options;
  options.expectedSha256 = std::string(64, '0');
  // The expected size equals the served size, so the size check passes and the digest decides.
  auto states = collect(downloader(options)->startDownload(url(), std::nullopt, {}, MiB, 10, 5));

  ASSERT_EQ(final(states).kind, DownloadState::Kind::failed);
  EXPECT_THROW(std::rethrow_exception(final(states).error), EnvironmentError);
  EXPECT_FALSE(korvello::pathExists(destination()));
  // The partial file has to be emptied here, unlike after other failures. Left at full length, it
  // would make the next start ask for a range past the end, get a 416 and fail the same digest
  // check again.
  EXPECT_EQ(korvello::readFileContents(partial()), "");
}

TEST_F(DownloaderTest, ASlowServerIsTriedOnceMoreAndTheFileKeepsOneDeadline) {
  const std::string content = pattern(60, 's');
  struct Case {
    const char* name;
    korvello::testing::LoopbackHttpsServer::Response answer;
    Downloader::Options options;
    int expectedRequests;
    std::chrono::milliseconds within;
  };
  // The 60 bytes take well under a millisecond at 1 MiB/s, so each deadline is practically the
  // allowance alone. The stall case keeps the default 120 s and is ended by its rate window, twice
  // at about 300 ms. The drip case would need 60 * 50 ms = 3 s, but is cut at 300 ms; its 2500 ms
  // limit lies below those 3 s, so letting the body finish would fail the test.
  const Case cases[] = {
      // Below a floor of 1 MiB/s over a window of 300 ms: each request holds
      // a whole window.
      {"stall", {.body = content, .stallAfter = std::size_t{10}},
       {.minimumRate = {.bytesPerSecond = 1 << 20, .window = 300ms}}, 2, 5000ms},
      // Within its window but slower than the size allows: the deadline
      // ends the request, and no other starts.
      {"drip", {.body = content, .dripBytes = 1, .dripInterval = 50ms},
       {.minimumRate = {.bytesPerSecond = 1 << 20, .window = 60s}, .deadlineAllowance = 300ms}, 1, 2500ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("/") + c.name;
    hub_.server().route(path, c.answer);
    const auto started = std::chrono::steady_clock::now();
    auto states = collect(downloader(c.options)->startDownload(hub_.server().url(path), std::nullopt, {},
                                                                  static_cast<std::int64_t>(content.size()), 10, 5));
    ASSERT_EQ(final(states).kind, DownloadState::Kind::failed);
    try {
      std::rethrow_exception(final(states).error);
    } catch (const korvello::HttpTransportError& error) {
      EXPECT_EQ(error.transportCode(), korvello::HttpTransportCode::timedOut);
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, c.within);
    // The retry budget is 5 in both cases, so the counts of 2 and 1 come from the slowness rule
    // and the deadline, not from an exhausted budget.
    EXPECT_EQ(hub_.server().requestCount(path), c.expectedRequests);
    EXPECT_FALSE(korvello::pathExists(destination()));
  }
}

TEST_F(DownloaderTest, ACompletePartialFileIsFinishedOnA416) {
  serve(pattern(MiB, 'g'));
  // With all 1048576 bytes present, the resume offset equals the file's length. No byte is left to
  // send from there, so the server answers 416 and the transfer must finish from the disk.
  korvello::writeFileContents(partial(), content_);
  auto states = collect(downloader()->startDownload(url(), std::nullopt, {}, MiB, 10, 5));

  ASSERT_EQ(final(states).kind, DownloadState::Kind::completed);
  EXPECT_TRUE(korvello::readFileContents(destination()) == content_);
}

TEST_F(DownloaderTest, ALateListenerHearsTheEnd) {
  serve(pattern(5 * MiB, 'h'));
  auto made = downloader();
  auto states = collect(made->startDownload(url(), std::nullopt, {}, 5 * MiB, 10, 5));
  // Known size, one 10 MiB chunk never filled: no progress between start and end.
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[1].kind, DownloadState::Kind::downloading);
  ASSERT_EQ(final(states).kind, DownloadState::Kind::completed);

  // Subscribing after the end must give the latest state alone. A replay of the history would put
  // `notStarted` first and make the list longer than one.
  auto late = collect(made->subscribe());
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].kind, DownloadState::Kind::completed);
  EXPECT_EQ(late[0].destination, destination());
}

TEST_F(DownloaderTest, CancellingStopsTheTransferAndKeepsThePartialFile) {
  std::string content = pattern(4 * 65536, 'i');
  // The server sends three of four chunks and then holds the connection, so the transfer is still
  // open when the listener cancels it and cannot complete first.
  hub_.server().route("/stalling", {.body = content, .stallAfter = 3 * 65536});
  HubApi::createEmptyFileIfMissing(partial());
  Downloader::Options options{.chunkSize = 65536, .retryPause = 0ms, .caFile = hub_.certificatePath()};
  auto made = Downloader::make(destination(), partial(), false, options);
  auto stream = std::make_shared<korvello::AsyncStream<DownloadState>>(
      made->startDownload(hub_.server().url("/stalling"), std::nullopt, {}, 4 * 65536, 10, 5));

  auto states = korvello::testing::blockingWait([stream, made]() -> Task<std::vector<DownloadState>> {
    std::vector<DownloadState> states;
    while (std::optional<DownloadState> state = co_await stream->next()) {
      states.push_back(*state);
      // 3 * 65536 of 4 * 65536 bytes is exactly 0.75, published once the third chunk is written.
      // The loop reads on after cancelling, because the `failed` state arrives through the same
      // stream.
      if (state->kind == DownloadState::Kind::downloading && state->progress >= 0.75) made->cancelDownload();
      if (state->kind == DownloadState::Kind::failed || state->kind == DownloadState::Kind::completed) break;
    }
    co_return states;
  });

  ASSERT_EQ(final(states).kind, DownloadState::Kind::failed);
  EXPECT_THROW(std::rethrow_exception(final(states).error), korvello::CancellationError);
  EXPECT_EQ(korvello::readFileContents(partial()), content.substr(0, 3 * 65536));
  EXPECT_FALSE(korvello::pathExists(destination()));
}

TEST_F(DownloaderTest, AReaderAlwaysFindsTheDestinationDuringReplacement) {
  serve(pattern(2 * MiB, 'j'));
  korvello::createDirectories(scratch_.path() + "/out");
  korvello::writeFileContents(destination(), "old copy");
  std::atomic<bool> done{false};
  std::atomic<int> misses{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      korvello::UniqueFd fd(::open(destination().c_str(), O_RDONLY | O_CLOEXEC));
      // Removing the old file before moving the new one in would leave a gap in which this open
      // fails. A rename replaces the name in one step, so the count must stay at zero.
      if (!fd) ++misses;
      ++reads;
    }
  });
  auto states = collect(downloader({.chunkSize = 65536})->startDownload(url(), std::nullopt, {}, 2 * MiB, 10, 5));
  done = true;
  // Joined before the first assertion: a failing `ASSERT_EQ` returns from the test, and destroying
  // a thread that is still joinable ends the process.
  reader.join();

  ASSERT_EQ(final(states).kind, DownloadState::Kind::completed);
  // Guards against an empty proof, as zero misses would mean nothing if the reader had never run.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(misses.load(), 0);
  EXPECT_TRUE(korvello::readFileContents(destination()) == content_);
}

TEST_F(DownloaderTest, ARedirectToAnotherOriginCarriesNoAuthorization) {
  korvello::createDirectories(scratch_.path() + "/other", 0700);
  korvello::testing::LoopbackHttpsServer other(scratch_.path() + "/other");
  std::string bothCertificates = scratch_.path() + "/both.pem";
  // `caFile` takes a single path, so both servers' certificates go into one PEM file; otherwise
  // the redirected connection would fail its certificate check before any header could be
  // examined.
  korvello::writeFileContents(bothCertificates, korvello::readFileContents(hub_.certificatePath()) +
                                  korvello::readFileContents(other.certificatePath()));
  std::string content = pattern(1000, 'k');
  other.route("/file", {.body = content});
  hub_.server().route("/moved", korvello::testing::LoopbackHttpsServer::Response::redirect(other.url("/file")));
  hub_.server().route("/here", korvello::testing::LoopbackHttpsServer::Response::redirect("/file-here"));
  hub_.server().route("/file-here", {.body = content});

  for (const char* path : {"/moved", "/here"}) {
    ::unlink(destination().c_str());
    // Completing a pass renames the partial file away, so the next one needs a new one.
    HubApi::createEmptyFileIfMissing(partial());
    auto made = Downloader::make(destination(), partial(), false,
                                 {.retryPause = 0ms, .caFile = bothCertificates});
    auto states = collect(made->startDownload(hub_.server().url(path), "tok", {}, 1000, 10, 5));
    ASSERT_EQ(final(states).kind, DownloadState::Kind::completed) << path;
    EXPECT_EQ(korvello::readFileContents(destination()), content);
  }
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].header("Authorization"), std::nullopt);
  // The last request to the hub is the one for `/file-here`, after a redirect within the same
  // origin. It must keep the token, which shows that the header is dropped for the change of
  // origin and not for every redirect.
  EXPECT_EQ(hub_.server().requests().back().header("Authorization"), "Bearer tok");
}

}  // namespace
}  // namespace brintholm
