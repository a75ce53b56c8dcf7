// `HttpTransfer`: one HTTP request over libcurl (GET unless the request names
// another method, with its headers and body), told to the caller as it
// happens: each redirect answer (the caller follows or declines it), the
// status and headers of the answer that counts, its body in chunks, and the
// byte count so far.
//
//   HttpRequest request{.url = "https://example.org/model.bin"};
//   HttpTransfer transfer(request, {.onResponse = ..., .onData = ...});
//   if (transfer.perform() == HttpTransfer::Outcome::cancelled) ...
//
// Only the request's schemes are spoken, on the first request and on every
// followed redirect. No cookies, no netrc, no cache and no content decoding:
// the body arrives as the server sent it. Certificates are checked against
// the system store, or only against `caFile` when one is given. A connect
// timeout bounds the connection phase, an idle limit the silence after it
// and a minimum rate the trickle: fewer bytes in a window than the rate
// allows fails the transfer. Only a request that names a total limit is
// bounded as a whole, so a download of a large file at any rate above that
// minimum finishes.
//
// Thread rule: `perform()` blocks its thread and runs every handler there, one
// at a time; `cancel()` may come from any thread, before or during
// `perform()`, and ends the transfer promptly. Ownership rule: the object
// owns its libcurl handles; it must outlive `perform()` and every `cancel()`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvello {

// Once connected, a window with fewer than `bytesPerSecond` times its length
// in bytes (status, headers and body) fails the transfer as `timedOut`.
struct HttpMinimumRate {
  std::int64_t bytesPerSecond = 1024;
  std::chrono::milliseconds window = std::chrono::seconds(60);
};

struct HttpHeader {
  std::string name;
  std::string value;
  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

struct HttpRequest {
  std::string url;
  // Sent as given ("GET", "POST", "DELETE", ...); a followed redirect repeats it.
  std::string method = "GET";
  // Sent in this order. A name or value holding a line break or NUL fails the
  // transfer before anything is sent (`badURL`), so no header can be smuggled.
  std::vector<HttpHeader> headers{};
  // Sent as the request's body, with a Content-Length; absent: no body. No
  // Content-Type is added: the caller names one in `headers`.
  std::optional<std::string> body{};
  // Lower-case schemes the transfer may use, for the request and redirects.
  std::vector<std::string> allowedSchemes{"https"};
  // A PEM file of the only certificates to trust; the system store when absent.
  std::optional<std::string> caFile{};
  std::chrono::milliseconds connectTimeout = std::chrono::seconds(60);
  // Once connected, no byte for this long fails the transfer as `timedOut`.
  std::chrono::milliseconds idleLimit = std::chrono::seconds(60);
  HttpMinimumRate minimumRate{};
  // The whole exchange, connection, redirects and body included, ends as
  // `timedOut` after this long; absent: no such bound.
  std::optional<std::chrono::milliseconds> totalLimit{};
  int maximumRedirects = 16;
  // Absent: libcurl's own choice from the environment. Empty: no proxy.
  // "host:port": that proxy for every scheme. Either given form ignores the
  // environment's exclusion list, so the request goes exactly as named.
  std::optional<std::string> proxy{};
  // A followed redirect to another scheme, host or port sends no
  // Authorization header, so a credential stays with the origin it was for.
  bool dropAuthorizationAcrossOrigins = false;
};

struct HttpResponseHead {
  int status = 0;
  std::vector<HttpHeader> headers;  // in the order received
  std::string url;                  // the URL that gave this answer

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

enum class HttpRedirectDecision { follow, decline };

// Each runs on the thread of `perform()`. A handler that throws ends the
// transfer; `perform()` then rethrows that exception.
struct HttpTransferHandlers {
  // A redirect answer (301, 302, 303, 307 or 308 with a Location). `target`
  // is the Location resolved against the answering URL, or as sent when it
  // cannot be resolved. Following skips this answer's body; declining makes
  // it the response. Absent: every redirect is followed.
  std::function<HttpRedirectDecision(const HttpResponseHead& answer, const std::string& target)> onRedirect;
  // The status and headers of the response, before any of its body.
  std::function<void(const HttpResponseHead& response)> onResponse;
  std::function<void(std::string_view chunk)> onData;
  // Body bytes received so far, and the announced length when there is one.
  std::function<void(std::int64_t received, std::optional<std::int64_t> expected)> onProgress;
};

// Why a transfer failed, as a small vocabulary of our own; the raw values are
// what errors that carry a transport code store.
enum class HttpTransportCode : std::int32_t {
  other = 1,
  badURL = 2,
  unsupportedURL = 3,  // a scheme outside the request's schemes
  cannotFindHost = 4,
  cannotConnectToHost = 5,
  timedOut = 6,  // the connect timeout, the idle limit, the minimum rate or the total limit
  networkConnectionLost = 7,
  secureConnectionFailed = 8,
  serverCertificateUntrusted = 9,
  tooManyRedirects = 10,
  badServerResponse = 11,
};

class HttpTransportError : public Error {
public:
  HttpTransportError(HttpTransportCode code, std::string detail);
  HttpTransportCode transportCode() const { return code_; }
  // libcurl's text, for logs.
  const std::string& detail() const { return detail_; }

private:
  HttpTransportCode code_;
  std::string detail_;
};

class HttpTransfer {
public:
  enum class Outcome { completed, cancelled };

  HttpTransfer(HttpRequest request, HttpTransferHandlers handlers);
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // Runs the transfer to its end; call once. `completed` means the last
  // answer arrived whole, whatever its status (a transfer that got no answer
  // at all never called `onResponse`). Throws `HttpTransportError` or what a
  // handler threw; a cancellation wins over both.
  Outcome perform();
  void cancel();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The scheme of an absolute URL in lower case; nullopt when the text has none.
std::optional<std::string> urlScheme(std::string_view url);

// The parts of an absolute URL as libcurl's URL parser reads it (the one
// parser of addresses, so what parses here is what a transfer would send).
struct HttpUrlParts {
  std::string scheme;  // lower case
  std::string host;
  std::optional<int> port;  // only when the text names one
  std::string path;         // as written, "/" when empty
  std::optional<std::string> query;
};
// nullopt when the text is not an absolute URL with a scheme and a host.
std::optional<HttpUrlParts> parseHttpUrl(std::string_view url);

}  // namespace korvello
