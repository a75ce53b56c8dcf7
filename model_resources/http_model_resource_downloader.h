// `HttpModelResourceDownloader`: the production `ModelResourceDownloading`,
// over `platform/http`.
//
// Each download is an operation of its own: it speaks only HTTPS (also on
// redirects, where anything else is `insecureRedirect`), accepts only a
// 2xx answer, and streams the body into a private unnamed file beside the
// destination. Only a complete body becomes the destination, by a link (or a
// create-only copy) that fails when anything exists there, so a destination
// is never replaced and a failed download leaves nothing behind. The
// outcome, in this order of precedence: a refused redirect, a cancellation,
// a transport failure, a failed write (a full volume is `outOfSpace`), the
// answer's status, an existing destination.
//
// A connection that takes longer than the connect timeout, that sends no
// byte for the idle limit, or fewer bytes over a window than the minimum
// rate, fails as `transport`. An accepted answer whose Content-Length is not
// the expected size, or whose body grows past it, fails as
// `invalidHTTPResponse`: no byte beyond the size is ever written.
//
// Immutable; downloads may run concurrently. Progress is reported from the
// transfer's thread at most every 50 ms, and once more with the full size.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "model_resources/model_resource_downloading.h"

namespace korvello {

class HttpModelResourceDownloader final : public ModelResourceDownloading {
public:
  struct Options {
    // PEM certificates to trust instead of the system's store.
    std::optional<std::string> caFile;
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(60);
    std::chrono::milliseconds idleLimit = std::chrono::seconds(60);
    // Under this many bytes per second over a whole window fails the download.
    std::int64_t minimumBytesPerSecond = 1024;
    std::chrono::milliseconds minimumRateWindow = std::chrono::seconds(60);
    // write(2) of the received bytes, and the link that names the finished
    // body (-1 and errno on failure); tests make them fail.
    std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
    std::function<int(const char* source, const char* destination)> link;
  };

  HttpModelResourceDownloader();
  explicit HttpModelResourceDownloader(Options options);

  Task<void> download(std::string sourceURL, FileURL destination, std::int64_t size, Progress progress) override;

  // What a final status means: nothing for 200...299, else `httpStatus`.
  static std::optional<ModelResourceDownloadError> errorForStatus(int status);

private:
  Options options_;
};

}  // namespace korvello
