/*
 * Runs real downloads against loopback servers on their own threads of control and checks how they
 * end and what they leave on disk. The fixture's helper spawns a detached task around a download,
 * turns the exception or success into a small record, and blocks until the task is over. Faults
 * come from two sides: server routes that stall, drop, redirect or send the wrong length, and
 * injected write and link functions that fail with a chosen errno. The tests then compare the
 * record, the destination path and often the number of entries in the scratch directory, where a
 * forgotten temporary would show up.
 */
#include "model_resources/http_model_resource_downloader.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/concurrency/testing/event.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "core/durable_write.h"
#include "platform/http/http_transfer.h"
#include "platform/http/testing/loopback_https_server.h"
#include "model_resources/model_resource_file_system.h"

namespace korvello {
namespace {

using testing::LoopbackHttpsServer;
using namespace std::chrono_literals;
using DownloadError = ModelResourceDownloadError;

// Since 37 is odd, the values run through all 256 bytes before repeating: 11, 48, 85 and so on. A
// lost, doubled or swapped stretch therefore changes the content unless it moves it by a multiple
// of 256.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 37 + 11) % 256);
  return bytes;
}

// How a download ended: nothing (success), a download error, the
// file-system error, a cancellation, or something else.
struct Ended {
  // At most one of these four is set. All stay unset when an unexpected exception was reported as
  // a test failure, so a caller's check for a particular outcome fails too.
  std::optional<DownloadError> downloadError;
  std::optional<ModelResourceFileSystemError> fileSystemError;
  bool cancelled = false;
  bool succeeded = false;
};

class HttpModelResourceDownloaderTest : public ::testing::Test {
protected:
  // Trusts the loopback server's own certificate, which the system store doesn't hold, and cuts
  // the idle limit from 60 s to 400 ms so that the stall case ends quickly.
  HttpModelResourceDownloader::Options options() const {
    HttpModelResourceDownloader::Options options;
    options.caFile = server_.certificatePath();
    options.idleLimit = 400ms;
    return options;
  }

  // Destinations lie in the same directory as the server's key and certificate, so counts of
  // directory entries must include those two.
  FileURL destination(std::string_view name) const { return FileURL::file(joinPath(dir_.path(), name)); }

  // Waits for the download to end; by then nothing of it may be left
  // running or held.
  Ended download(HttpModelResourceDownloader& downloader, const std::string& url, const FileURL& to,
                 std::int64_t size) {
    Ended ended;
    // Held by the download's progress callback only.
    auto held = std::make_shared<int>(0);
    // The task writes to these locals by reference, so this function must not return before the
    // event is set.
    testing::Event done;
    TaskHandle<void> task = spawnDetached(TaskPriority::medium, [&]() -> Task<void> {
      try {
        {
          // The callback's copy of the counter lives in the download. The task object is destroyed
          // on leaving the try block, by success or by exception, and so before the event is set.
          // That makes the use count below meaningful rather than a race.
          Task<void> downloading =
              downloader.download(url, to, size, [this, held](std::int64_t received) { recordProgress(received); });
          co_await std::move(downloading);
        }
        ended.succeeded = true;
      } catch (const DownloadError& error) {
        ended.downloadError = error;
      } catch (const ModelResourceFileSystemError& error) {
        ended.fileSystemError = error;
      } catch (const CancellationError&) {
        ended.cancelled = true;
      } catch (const std::exception& error) {
        // An unforeseen error fails the test here but still falls through to the event, so the
        // waiting thread isn't left hanging.
        ADD_FAILURE() << url << ": " << error.what();
      }
      done.set();
    });
    // On a timeout the test has already failed. Cancelling and waiting again gives the task a
    // chance to finish before the locals it refers to go away.
    if (!done.wait()) {
      ADD_FAILURE() << url << ": the download did not end";
      task.cancel();
      done.wait();
    }
    // One owner means the local variable alone is left: the callback and whatever held it are
    // gone.
    EXPECT_EQ(held.use_count(), 1) << url << ": something of the download outlived it";
    return ended;
  }

  // Runs on the transfer's thread while the test thread may read, hence the mutex. Reports add up
  // over all downloads of a test, since nothing clears the list.
  void recordProgress(std::int64_t received) {
    std::lock_guard lock(mutex_);
    progress_.push_back(received);
  }
  std::vector<std::int64_t> progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
  }

  // Must come before the server, which is built from this directory's path; destruction in reverse
  // order stops the server before its directory goes.
  PrivateScratchDirectory dir_ = PrivateScratchDirectory::create("korvello-downloader-test");
  LoopbackHttpsServer server_{dir_.path()};
  mutable std::mutex mutex_;
  std::vector<std::int64_t> progress_;  // guarded by mutex_
};

TEST_F(HttpModelResourceDownloaderTest, DownloadsByteExactFilesWithRisingProgress) {
  std::string body = pattern(1'000'000);
  // Ten pieces of 100,000 bytes, 10 ms apart, stretch the transfer to roughly 100 ms. With reports
  // at most every 50 ms this leaves room for one during the transfer besides the final one, hence
  // the minimum of two below.
  server_.route("/model.bin", {.body = body, .dripBytes = 100'000, .dripInterval = 10ms});
  HttpModelResourceDownloader downloader(options());
  FileURL to = destination("model.bin");

  const auto size = static_cast<std::int64_t>(body.size());
  Ended ended = download(downloader, server_.url("/model.bin"), to, size);
  ASSERT_TRUE(ended.succeeded);
  EXPECT_TRUE(readFileContents(to.fileSystemPath()) == body);
  // Read before the second download, whose reports start low again and would break the rising
  // order.
  std::vector<std::int64_t> reports = progress();
  ASSERT_GE(reports.size(), 2u);
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_EQ(reports.back(), static_cast<std::int64_t>(body.size()));
  EXPECT_EQ(directoryEntryNames(dir_.path()).size(), 3u) << "key, certificate and the file: no temporary left";

  // The scheme is read without regard to case.
  std::string upper = server_.url("/model.bin");
  upper.replace(0, 5, "HTTPS");
  EXPECT_TRUE(download(downloader, upper, destination("again.bin"), size).succeeded);
}

TEST_F(HttpModelResourceDownloaderTest, EndsWithOneOutcomeForEachWayOfFailing) {
  // A second server without TLS. It exists to prove by its connection count that neither a plain
  // source address nor a redirect to one leads to a connection.
  LoopbackHttpsServer plain(dir_.path(), LoopbackHttpsServer::Mode::plainHttp);
  plain.route("/file", {.body = "clear"});
  std::string body = pattern(50'000);
  server_.route("/file", {.body = body});
  server_.route("/status-299", {.status = 299, .body = "fine"});
  server_.route("/status-300", {.status = 300, .body = "choices"});
  server_.route("/to-http", LoopbackHttpsServer::Response::redirect(plain.url("/file"), 302, "redirect body"));
  server_.route("/to-https", LoopbackHttpsServer::Response::redirect("/file", 301));
  server_.route("/stall", {.body = body, .stallAfter = 10'000});
  server_.route("/drop", {.body = body, .dropAfter = 10'000});

  HttpModelResourceDownloader::Options untrustedOptions = options();
  // Without the certificate file the system's store decides, and the loopback certificate isn't in
  // it.
  untrustedOptions.caFile.reset();
  HttpModelResourceDownloader::Options fullOptions = options();
  // Fails at the first received bytes, as a full disk would, so the outcome must be a file-system
  // error and not a download error.
  fullOptions.write = [](int, const void*, std::size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  HttpModelResourceDownloader downloader(options());
  HttpModelResourceDownloader untrusted(untrustedOptions);
  HttpModelResourceDownloader full(fullOptions);
  // A stall is reported with the timeout code: after 10,000 bytes the server falls silent and the
  // 400 ms idle limit runs out. A dropped connection has a code of its own.
  const int transportCode = static_cast<int>(HttpTransportCode::timedOut);
  const int lostCode = static_cast<int>(HttpTransportCode::networkConnectionLost);
  const int untrustedCode = static_cast<int>(HttpTransportCode::serverCertificateUntrusted);

  const auto size = static_cast<std::int64_t>(body.size());

  struct Case {
    std::string name;
    HttpModelResourceDownloader* downloader;
    std::string url;
    std::optional<DownloadError> expected;  // none: success
    bool outOfSpace = false;
    // Zero stands for the 50,000 bytes of the shared body. The 299 case gives 4, the length of
    // "fine", because an accepted answer must match the expected size.
    std::int64_t size = 0;
  };
  // The 300 case expects 50,000 bytes but its body has 7. It still has to end with the status
  // error, which shows that a refused status is judged before the length.
  std::vector<Case> cases{
      {"200", &downloader, server_.url("/file"), std::nullopt},
      {"299", &downloader, server_.url("/status-299"), std::nullopt, false, 4},
      {"https redirect", &downloader, server_.url("/to-https"), std::nullopt},
      {"300", &downloader, server_.url("/status-300"), DownloadError::httpStatus(300)},
      {"404", &downloader, server_.url("/missing"), DownloadError::httpStatus(404)},
      {"http source", &downloader, plain.url("/file"), DownloadError::invalidSourceURL()},
      {"no scheme", &downloader, "127.0.0.1/file", DownloadError::invalidSourceURL()},
      {"http redirect", &downloader, server_.url("/to-http"), DownloadError::insecureRedirect()},
      {"stall", &downloader, server_.url("/stall"), DownloadError::transport(transportCode)},
      {"drop", &downloader, server_.url("/drop"), DownloadError::transport(lostCode)},
      {"untrusted", &untrusted, server_.url("/file"), DownloadError::transport(untrustedCode)},
      {"full volume", &full, server_.url("/file"), std::nullopt, true},
  };
  for (const Case& c : cases) {
    FileURL to = destination("case-" + c.name);
    Ended ended = download(*c.downloader, c.url, to, c.size == 0 ? size : c.size);
    // Tested first because this case has no expected download error and would otherwise be taken
    // for a success.
    if (c.outOfSpace) {
      EXPECT_EQ(ended.fileSystemError, ModelResourceFileSystemError::outOfSpace()) << c.name;
    } else if (c.expected) {
      EXPECT_EQ(ended.downloadError, c.expected) << c.name;
    } else {
      EXPECT_TRUE(ended.succeeded) << c.name << ": " << (ended.downloadError ? ended.downloadError->what() : "");
    }
    EXPECT_EQ(pathExists(to.fileSystemPath()), ended.succeeded) << c.name << ": only a success leaves a file";
  }
  EXPECT_EQ(plain.connectionCount(), 0) << "nothing is ever asked of an http address";
  // The successes are 200, 299 and the https redirect. Any temporary left by one of the nine
  // failures would raise the count above five.
  EXPECT_EQ(directoryEntryNames(dir_.path()).size(), 2u + 3u) << "key, certificate and the three successes";
}

TEST_F(HttpModelResourceDownloaderTest, StatusesOutside2xxAreRefused) {
  // 199 and 300 are the nearest values outside the accepted range; 200 and 299 below are its two
  // ends.
  for (int status : {199, 300, 404, 500}) {
    EXPECT_EQ(HttpModelResourceDownloader::errorForStatus(status), DownloadError::httpStatus(status)) << status;
  }
  for (int status : {200, 204, 299}) EXPECT_EQ(HttpModelResourceDownloader::errorForStatus(status), std::nullopt);
}

TEST_F(HttpModelResourceDownloaderTest, NeverReplacesAnExistingDestination) {
  server_.route("/file", {.body = "new content"});
  HttpModelResourceDownloader downloader(options());
  FileURL existing = destination("existing");
  // Old and new content are both 11 bytes long, so the size passes the length check and a
  // replacement could be noticed by content alone.
  writeDataAtomically("old content", existing.fileSystemPath());
  FileURL link = destination("link");
  // The link points at nothing. A check that follows links would call the destination free, and a
  // create that follows them would make the target file.
  ASSERT_EQ(::symlink(joinPath(dir_.path(), "nowhere").c_str(), link.fileSystemPath().c_str()), 0);

  EXPECT_EQ(download(downloader, server_.url("/file"), existing, 11).downloadError,
            DownloadError::destinationAlreadyExists());
  EXPECT_EQ(readFileContents(existing.fileSystemPath()), "old content");
  EXPECT_EQ(download(downloader, server_.url("/file"), link, 11).downloadError,
            DownloadError::destinationAlreadyExists());
  EXPECT_FALSE(pathExists(joinPath(dir_.path(), "nowhere")));
}

TEST_F(HttpModelResourceDownloaderTest, WithoutLinksTheBodyIsCopiedAndAFailedCopyLeavesNothing) {
  std::string body = pattern(200'000);
  server_.route("/file", {.body = body});
  // Shared through pointers because the functions are copied along with the options; every copy
  // must see the same flags as the test.
  auto copyFails = std::make_shared<std::atomic<bool>>(false);
  auto linking = std::make_shared<std::atomic<bool>>(false);
  HttpModelResourceDownloader::Options noLinks = options();
  // Fails as a link across file systems does, which forces the copy. The flag also marks the point
  // where streaming is over, so the write function can tell the copy's writes from the download's.
  noLinks.link = [linking](const char*, const char*) {
    *linking = true;
    errno = EXDEV;
    return -1;
  };
  noLinks.write = [copyFails, linking](int fd, const void* data, std::size_t size) -> ssize_t {
    if (*linking && *copyFails) {
      errno = ENOSPC;
      return -1;
    }
    // Taking at most 7,000 bytes a call means 200,000 bytes need at least 29 calls. A writer that
    // ignored the returned count would lose data and fail the comparison.
    return ::write(fd, data, std::min<std::size_t>(size, 7'000));  // short writes too
  };
  HttpModelResourceDownloader downloader(noLinks);

  FileURL copied = destination("copied.bin");
  const auto size = static_cast<std::int64_t>(body.size());
  ASSERT_TRUE(download(downloader, server_.url("/file"), copied, size).succeeded);
  EXPECT_TRUE(readFileContents(copied.fileSystemPath()) == body);

  *linking = false;
  *copyFails = true;
  // The flag was cleared again above because the first download left it set. Otherwise the very
  // first streaming write would fail, giving the same error without reaching the copy.
  FileURL failed = destination("failed.bin");
  EXPECT_EQ(download(downloader, server_.url("/file"), failed, size).fileSystemError,
            ModelResourceFileSystemError::outOfSpace());
  EXPECT_FALSE(pathExists(failed.fileSystemPath())) << "the half-made copy is removed";
}

TEST_F(HttpModelResourceDownloaderTest, CancellingTheCallerEndsTheDownloadAsCancelled) {
  server_.route("/stall", {.body = pattern(100'000), .stallAfter = 20'000});
  HttpModelResourceDownloader::Options patient = options();
  // Far longer than the 5 s allowed below, so a prompt end can come from the cancellation but not
  // from the idle limit.
  patient.idleLimit = 30s;
  HttpModelResourceDownloader downloader(patient);
  FileURL to = destination("cancelled.bin");
  testing::Event receiving;
  std::atomic<bool> cancelledError{false};
  std::atomic<bool> otherError{false};
  testing::Event ended;
  // Held by the progress callback only: once the caller has seen the
  // cancellation, nothing of the download is left to free it later.
  auto held = std::make_shared<int>(0);
  TaskHandle<void> task = spawnDetached(TaskPriority::medium, [&]() -> Task<void> {
    try {
      Task<void> downloading =
          downloader.download(server_.url("/stall"), to, 100'000, [&receiving, held](std::int64_t received) {
            // Waits for real bytes, so the cancellation strikes in the middle of a body and not
            // before the connection is made.
            if (received > 0) receiving.set();
          });
      co_await std::move(downloading);
    } catch (const CancellationError&) {
      cancelledError = true;
    } catch (...) {
      otherError = true;
    }
    // Set after the try block has destroyed the download, so the use count checked at the end is
    // settled.
    ended.set();
  });
  ASSERT_TRUE(receiving.wait());
  auto started = std::chrono::steady_clock::now();
  task.cancel();
  ASSERT_TRUE(ended.wait());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(cancelledError.load());
  EXPECT_FALSE(otherError.load());
  EXPECT_FALSE(pathExists(to.fileSystemPath()));
  EXPECT_EQ(held.use_count(), 1);
}

// The catalog's size bounds what reaches the disk, whatever the server
// announces or sends; a trickle ends at the minimum rate.
TEST_F(HttpModelResourceDownloaderTest, NeverWritesMoreThanTheExpectedSize) {
  const std::string body = pattern(100'000);
  const auto size = static_cast<std::int64_t>(body.size());
  server_.route("/exact", {.body = body, .dripBytes = 16'384, .dripInterval = 1ms});
  server_.route("/endless", {.body = body, .endless = true});
  server_.route("/huge-length", {.headers = {{"Content-Length", "1000000000000"}}, .body = body});
  server_.route("/longer", {.body = body + "x"});
  server_.route("/shorter", {.body = body.substr(1)});
  // One byte every 10 ms keeps resetting the 400 ms idle limit, so the rate rule has to end this
  // one: about 30 bytes arrive in a 300 ms window, where 1024 bytes per second asks for about 307.
  server_.route("/trickle", {.body = body, .dripBytes = 1, .dripInterval = 10ms, .endless = true});

  auto written = std::make_shared<std::atomic<std::int64_t>>(0);
  HttpModelResourceDownloader::Options counting = options();
  counting.minimumBytesPerSecond = 1024;
  counting.minimumRateWindow = 300ms;
  // Counts what the system call accepted, not what was offered, so short or failed writes don't
  // inflate the total.
  counting.write = [written](int fd, const void* data, std::size_t count) -> ssize_t {
    ssize_t done = ::write(fd, data, count);
    if (done > 0) *written += done;
    return done;
  };
  HttpModelResourceDownloader downloader(counting);
  const DownloadError refused = DownloadError::invalidHTTPResponse();
  const DownloadError tooSlow = DownloadError::transport(static_cast<int>(HttpTransportCode::timedOut));

  struct Case {
    std::string path;
    std::optional<DownloadError> expected;  // none: success
  };
  // The longer and shorter bodies miss the expected 100,000 by one byte in either direction; the
  // exact one shows that the limit itself is allowed.
  const Case cases[] = {
      {"/endless", refused}, {"/huge-length", refused}, {"/longer", refused},
      {"/shorter", refused}, {"/trickle", tooSlow},     {"/exact", std::nullopt},
  };
  for (const Case& c : cases) {
    *written = 0;
    FileURL to = destination("size" + c.path.substr(1));
    Ended ended = download(downloader, server_.url(c.path), to, size);
    if (c.expected) {
      EXPECT_EQ(ended.downloadError, c.expected) << c.path;
      EXPECT_FALSE(pathExists(to.fileSystemPath())) << c.path;
    } else {
      ASSERT_TRUE(ended.succeeded) << c.path;
      EXPECT_TRUE(readFileContents(to.fileSystemPath()) == body);
    }
    // Holds for refused downloads too: a file removed afterwards must not have grown past the
    // limit meanwhile.
    EXPECT_LE(written->load(), size) << c.path;
  }
}

}  // namespace
}  // namespace korvello
