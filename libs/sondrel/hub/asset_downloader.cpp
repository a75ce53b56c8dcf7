/*
 * Fetches one URL into memory or straight to disk and installs the result at a destination.
 * `ensure` answers from an existing file first, then checks offline mode, then sends its request.
 * In data mode the whole body goes to the writer; in file mode `downloadToFile` streams it into a
 * temporary that the mover puts in place. A status outside 200 to 299 becomes an
 * AssetDownloaderError before the writer or mover runs, so an error page cannot replace a cached
 * file. `fetchData` is the in-memory path without a destination.
 */
#include "libs/sondrel/hub/asset_downloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/unique_fd.h"
#include "core/uuid.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/hub/hub_errors.h"
#include "libs/sondrel/hub/hub_limits.h"
#include "libs/sondrel/hub/hub_request.h"
#include "libs/sondrel/hub/model_hub.h"

namespace sondrel {

namespace fs = std::filesystem;

AssetDownloaderError::AssetDownloaderError(std::string description, int statusCode)
    : Error("AssetDownloader.Error", 0,
            fmt::format("Unexpected response (status {}) while downloading {}", statusCode, description)),
      description_(std::move(description)),
      statusCode_(statusCode) {}

namespace AssetDownloader {

namespace {

// Streams a 2xx body into `file`; returns the status of the answer.
korvello::Task<int> downloadToFile(std::string url, fs::path file) {
  // Status, descriptor and byte count are shared between this coroutine and the handlers it gives
  // away. A status still empty at the end means no response head arrived and is returned as -1,
  // which callers refuse like any other non-2xx value.
  auto status = std::make_shared<std::optional<int>>();
  auto fd = std::make_shared<korvello::UniqueFd>();
  const std::int64_t cap = hubLimits().maxUnknownSizeFileBytes;
  auto written = std::make_shared<std::int64_t>(0);
  korvello::HttpTransferHandlers handlers;
  handlers.onResponse = [status, fd, file](const korvello::HttpResponseHead& head) {
    *status = head.status;
    // Thrown before the open, so a refused answer neither creates nor truncates the file. The
    // catch below swallows this one type, and the caller judges the recorded status instead.
    if (head.status < 200 || head.status > 299) throw HubRefusalHead();
    *fd = korvello::UniqueFd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!*fd) {
      int error = errno;
      throw HubFileError(error, file.string(), fmt::format("Cannot open {}: {}", file.string(), korvello::errnoText(error)));
    }
  };
  handlers.onData = [fd, file, cap, written](std::string_view chunk) {
    if (!*fd) return;
    *written += static_cast<std::int64_t>(chunk.size());
    // Checked before the write and with the new chunk counted in, so the file cannot pass the cap:
    // with a cap of 10 and 8 bytes written, a chunk of 3 makes 11 and none of it is stored.
    if (*written > cap) throw HubTransportError(HubTransportError::Code::badServerResponse, "The asset is too large");
    const char* data = chunk.data();
    std::size_t left = chunk.size();
    // A write may take only part of the chunk, so the loop moves on by what was taken; an
    // interrupted call is repeated with the same bytes.
    while (left > 0) {
      ssize_t n = ::write(fd->get(), data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int error = errno;
        throw HubFileError(error, file.string(), fmt::format("Cannot write {}: {}", file.string(), korvello::errnoText(error)));
      }
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  };
  auto transfer = std::make_shared<korvello::HttpTransfer>(makeHubRequest(url, 1800), std::move(handlers));
  korvello::HttpTransfer::Outcome outcome = korvello::HttpTransfer::Outcome::completed;
  try {
    korvello::Task<korvello::HttpTransfer::Outcome> running = runHubTransfer(transfer);
    outcome = co_await std::move(running);
  } catch (const HubRefusalHead&) {
  }
  if (outcome == korvello::HttpTransfer::Outcome::cancelled) {
    throw HubTransportError(HubTransportError::Code::cancelled, "The asset download was cancelled");
  }
  // Closed by hand because some write errors surface only at close, and the destructor could not
  // report them. `release` gives up ownership first, so the descriptor is not closed twice.
  if (*fd && ::close(fd->release()) != 0) {
    int error = errno;
    throw HubFileError(error, file.string(), fmt::format("Cannot close {}: {}", file.string(), korvello::errnoText(error)));
  }
  co_return status->value_or(-1);
}

}  // namespace

void defaultDataWriter(std::string_view bytes, const fs::path& destination) {
  korvello::writeDataAtomically(bytes, destination.string());
}

void defaultFileMover(const fs::path& source, const fs::path& destination) {
  korvello::renameItemPOSIX(source.string(), destination.string());
}

korvello::Task<fs::path> ensure(Descriptor descriptor, const AppLogger& logger) {
  std::error_code ec;
  // Links are not followed here, so a symbolic link counts as present whatever its target is.
  if (descriptor.skipIfExists && fs::exists(fs::symlink_status(descriptor.destinationURL, ec))) {
    co_return descriptor.destinationURL;
  }
  if (ModelHub::offlineMode()) throw DownloadError::networkDisabled("ensure(" + descriptor.description + ")");
  fs::create_directories(descriptor.destinationURL.parent_path());
  logger.info("Downloading " + descriptor.description + "\u2026");
  if (descriptor.transferMode.kind == TransferMode::Kind::data) {
    korvello::Task<HubBody> fetching = performHubDataRequest(makeHubRequest(descriptor.remoteURL, 1800));
    HubBody answer = co_await std::move(fetching);
    if (answer.response.status < 200 || answer.response.status > 299) {
      throw AssetDownloaderError(descriptor.description, answer.response.status);
    }
    descriptor.transferMode.writer(answer.body, descriptor.destinationURL);
  } else {
    // A hidden sibling on the same file system, so the mover's rename is one step.
    const fs::path temporary = descriptor.destinationURL.parent_path() /
                               ("." + descriptor.destinationURL.filename().string() + "." +
                                korvello::Uuid::random().lowercaseString() + ".download");
    try {
      korvello::Task<int> fetching = downloadToFile(descriptor.remoteURL, temporary);
      int status = co_await std::move(fetching);
      if (status < 200 || status > 299) throw AssetDownloaderError(descriptor.description, status);
      descriptor.transferMode.mover(temporary, descriptor.destinationURL);
    } catch (...) {
      korvello::removeItemQuietly(temporary.string());
      throw;
    }
    // After a rename nothing is left under this name; the removal serves a caller's mover that
    // copied the file instead.
    korvello::removeItemQuietly(temporary.string());
  }
  logger.info("Cached " + descriptor.description + " at " + descriptor.destinationURL.string());
  co_return descriptor.destinationURL;
}

korvello::Task<std::string> fetchData(std::string url, std::string description, const AppLogger& logger) {
  if (ModelHub::offlineMode()) throw DownloadError::networkDisabled("fetchData(" + description + ")");
  logger.debug("Fetching " + description + " from " + url);
  korvello::Task<HubBody> fetching = performHubDataRequest(makeHubRequest(url, 1800));
  HubBody answer = co_await std::move(fetching);
  if (answer.response.status < 200 || answer.response.status > 299) {
    throw AssetDownloaderError(description, answer.response.status);
  }
  co_return std::move(answer.body);
}

}  // namespace AssetDownloader
}  // namespace sondrel
