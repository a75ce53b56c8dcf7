/*
 * Carries out an HTTP exchange on a libcurl easy handle driven by a multi handle, and offers small
 * URL helpers built on libcurl's parser. `perform()` checks the request, configures the handle
 * once, then loops: `beginRequest` clears the per-request state, `run` pumps the transfer, and a
 * followed redirect supplies the URL for the next turn. libcurl calls back into `headerLine` and
 * `bodyChunk`, which feed the limits' counters and reach the caller's handlers through
 * `runHandler`. What a handler throws is parked in `Impl` and rethrown after `run` returns.
 * `cancel()` shares the atomic flag and the mutex-guarded multi handle with that thread.
 */
#include "platform/http/http_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cassert>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>

#include <fmt/format.h>

namespace korvello {

namespace {

// Several transfers may start on different threads at once; `call_once` makes the late ones wait
// until the global setup has finished.
void initializeCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lowercased(std::string_view text) {
  std::string result(text);
  // The lambda takes `unsigned char` because `std::tolower` is undefined for negative values,
  // which a plain `char` above 0x7F can be.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

// Line ends are cut from the back too, since libcurl hands over header lines with their CR LF. The
// blank line that closes a header block therefore trims to empty, which `headerLine` relies on.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

struct CurlURLDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlURL = std::unique_ptr<CURLU, CurlURLDeleter>;

CurlURL makeCurlURL() {
  CurlURL handle(curl_url());
  if (!handle) throw std::bad_alloc();
  return handle;
}

// Yields nullopt for a part the URL does not have, because libcurl reports that as an error code.
// The text is libcurl's allocation, so it is copied and released with `curl_free`.
std::optional<std::string> urlPart(CURLU* handle, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(handle, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string result(text);
  curl_free(text);
  return result;
}

// `reference` against `base`, as a browser resolves a Location.
std::optional<std::string> resolveURL(const std::string& base, const std::string& reference) {
  CurlURL handle = makeCurlURL();
  if (curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  if (curl_url_set(handle.get(), CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  return urlPart(handle.get(), CURLUPART_URL);
}

bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Folds libcurl's many results into the caller's vocabulary. Anything not listed becomes `other`,
// so a new libcurl code needs a case here only if callers must tell it apart.
HttpTransportCode transportCode(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
      return HttpTransportCode::badURL;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpTransportCode::unsupportedURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpTransportCode::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
      return HttpTransportCode::cannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpTransportCode::timedOut;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return HttpTransportCode::networkConnectionLost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return HttpTransportCode::secureConnectionFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return HttpTransportCode::serverCertificateUntrusted;
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpTransportCode::tooManyRedirects;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return HttpTransportCode::badServerResponse;
    default:
      return HttpTransportCode::other;
  }
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The explicit length 3 keeps the NUL in the search set; built from a plain C string, the view
// would end before it.
bool hasLineBreakOrNul(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// The four-iterator form of `std::equal` also compares lengths, so a name that is merely a prefix
// of the other does not match.
bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::optional<std::string> HttpResponseHead::header(std::string_view name) const {
  std::string wanted = lowercased(name);
  for (const HttpHeader& header : headers) {
    if (lowercased(header.name) == wanted) return header.value;
  }
  return std::nullopt;
}

// The base class is initialized before the members, so the message is formatted from `detail`
// before it is moved into `detail_`.
HttpTransportError::HttpTransportError(HttpTransportCode code, std::string detail)
    : Error("HttpTransportError", static_cast<int>(code), fmt::format("HTTP transport failed: {}", detail)),
      code_(code),
      detail_(std::move(detail)) {}

std::optional<std::string> urlScheme(std::string_view url) {
  std::string text(url);
  // `c_str()` would end at an embedded NUL and the parser would judge a shorter text than the
  // caller gave, so such input is refused first.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  CurlURL handle = makeCurlURL();
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  std::optional<std::string> scheme = urlPart(handle.get(), CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  return lowercased(*scheme);
}

std::optional<HttpUrlParts> parseHttpUrl(std::string_view url) {
  std::string text(url);
  if (text.find('\0') != std::string::npos) return std::nullopt;
  CurlURL handle = makeCurlURL();
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  std::optional<std::string> scheme = urlPart(handle.get(), CURLUPART_SCHEME);
  std::optional<std::string> host = urlPart(handle.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  HttpUrlParts parts;
  parts.scheme = lowercased(*scheme);
  parts.host = *host;
  // `atoi` has no error report, but libcurl has already accepted the port as a number in range. A
  // URL that relies on its scheme's default leaves `port` empty.
  if (std::optional<std::string> port = urlPart(handle.get(), CURLUPART_PORT)) parts.port = std::atoi(port->c_str());
  parts.path = urlPart(handle.get(), CURLUPART_PATH).value_or("/");
  parts.query = urlPart(handle.get(), CURLUPART_QUERY);
  return parts;
}

namespace {

// Scheme, host and effective port: what a credential is scoped to.
std::optional<std::string> originOf(const std::string& url) {
  CurlURL handle = makeCurlURL();
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char* port = nullptr;
  std::optional<std::string> scheme = urlPart(handle.get(), CURLUPART_SCHEME);
  std::optional<std::string> host = urlPart(handle.get(), CURLUPART_HOST);
  if (!scheme || !host || curl_url_get(handle.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK) {
    return std::nullopt;
  }
  std::string origin = lowercased(*scheme) + "://" + lowercased(*host) + ":" + port;
  curl_free(port);
  return origin;
}

}  // namespace

struct HttpTransfer::Impl {
  HttpRequest request;
  HttpTransferHandlers handlers;
  // Written by `cancel()` from any thread and read in the transfer loop and the callbacks; atomic
  // so that no lock is needed there.
  std::atomic<bool> cancelled{false};
  bool performed = false;

  std::mutex multiMutex;
  CURLM* multi = nullptr;  // guarded by multiMutex: `cancel()` wakes it

  // The state of one request of the chain; touched only by `perform()`'s thread.
  CURL* easy = nullptr;
  std::string currentURL;
  HttpResponseHead head;
  bool headComplete = false;
  bool skippingBody = false;  // a followed redirect's body
  // Set when a redirect is followed; its presence after `run` is what makes `perform()` go round
  // again.
  std::optional<std::string> redirectTarget;
  std::optional<std::int64_t> expectedLength;
  std::int64_t received = 0;
  // Holds a handler's exception while control returns through libcurl's C code, until `perform()`
  // can rethrow it.
  std::exception_ptr handlerError;
  std::chrono::steady_clock::time_point lastActivity;
  bool connected = false;
  // The minimum rate's current window: since when, and the bytes in it.
  std::chrono::steady_clock::time_point windowStart;
  std::int64_t windowBytes = 0;
  // Why the transfer was ended for being too slow, when it was.
  std::optional<std::string> tooSlow;
  // The end of the whole exchange, when the request names a total limit.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::unique_ptr<curl_slist, SlistDeleter> headerList;
  // libcurl keeps this address, so the buffer must live as long as the easy handle; `perform()`
  // frees that handle before it returns.
  char errorBuffer[CURL_ERROR_SIZE] = {};

  // Resets what belongs to a single request, so a redirect's headers, byte counts and error text
  // do not leak into the next answer. `deadline` is left alone because it spans the whole chain,
  // and clearing `connected` puts the idle and rate checks on hold until the next request is under
  // way.
  void beginRequest(const std::string& url) {
    currentURL = url;
    head = HttpResponseHead{};
    headComplete = false;
    skippingBody = false;
    redirectTarget.reset();
    expectedLength.reset();
    received = 0;
    connected = false;
    windowBytes = 0;
    tooSlow.reset();
    lastActivity = std::chrono::steady_clock::now();
    errorBuffer[0] = '\0';
  }

  // Returns false to abort the transfer.
  bool headerLine(std::string_view line) {
    lastActivity = std::chrono::steady_clock::now();
    windowBytes += static_cast<std::int64_t>(line.size());
    // A status line opens a new header block, so whatever an earlier block collected is dropped
    // and the last block stands.
    if (line.starts_with("HTTP/")) {
      head = HttpResponseHead{};
      headComplete = false;
      return true;
    }
    if (!trimmed(line).empty()) {
      std::size_t colon = line.find(':');
      // Once the head is complete, further lines are trailers after the body and are not added.
      // Before that, "Content-Type: text/html" is split at the first colon, so a value may itself
      // contain colons.
      if (colon != std::string_view::npos && !headComplete) {
        head.headers.push_back({std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1)))});
      }
      return true;
    }
    if (headComplete) return true;  // the end of trailers
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // An answer such as 100 or 103 ends with a blank line as well; without this check it would be
    // reported as the response.
    if (status < 200) {  // an interim answer; the real one follows
      head = HttpResponseHead{};
      return true;
    }
    head.status = static_cast<int>(status);
    head.url = currentURL;
    headComplete = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      expectedLength = static_cast<std::int64_t>(length);
    }
    return runHandler([&] {
      // A redirect status without a Location falls through to `onResponse`, as does a declined
      // redirect. An unresolvable Location is passed on as sent, and following it lets the next
      // request report the error.
      std::optional<std::string> location = head.header("Location");
      if (isRedirectStatus(status) && location) {
        std::string target = resolveURL(currentURL, *location).value_or(*location);
        HttpRedirectDecision decision =
            handlers.onRedirect ? handlers.onRedirect(head, target) : HttpRedirectDecision::follow;
        if (decision == HttpRedirectDecision::follow) {
          skippingBody = true;
          redirectTarget = std::move(target);
          return;
        }
      }
      if (handlers.onResponse) handlers.onResponse(head);
    });
  }

  bool bodyChunk(std::string_view chunk) {
    lastActivity = std::chrono::steady_clock::now();
    windowBytes += static_cast<std::int64_t>(chunk.size());
    // A followed redirect's body still counts as activity and towards the minimum rate, but does
    // not reach `received` or the handlers.
    if (skippingBody) return true;
    return runHandler([&] {
      received += static_cast<std::int64_t>(chunk.size());
      if (handlers.onData) handlers.onData(chunk);
      if (handlers.onProgress) handlers.onProgress(received, expectedLength);
    });
  }

  template <class Fn>
  bool runHandler(Fn&& fn) {
    // Checked before each handler call, so a cancellation seen here keeps further handlers from
    // starting. A false result travels back through `onHeader` or `onWrite` as 0 bytes taken,
    // which makes libcurl abort the transfer.
    if (cancelled.load()) return false;
    try {
      fn();
      return true;
    } catch (...) {
      handlerError = std::current_exception();
      return false;
    }
  }

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    std::size_t bytes = size * count;
    return self->headerLine(std::string_view(data, bytes)) ? bytes : 0;
  }

  static std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    std::size_t bytes = size * count;
    return self->bodyChunk(std::string_view(data, bytes)) ? bytes : 0;
  }

  // A nonzero return makes libcurl abort, which lets a cancellation take effect from within
  // `curl_multi_perform` too.
  static int onTransferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Impl*>(user)->cancelled.load() ? 1 : 0;
  }

  // Applies the options that stay the same along the chain. The easy handle is reused for each
  // redirect, where just the URL and possibly the header list change.
  void configure() {
    std::string schemes;
    for (const std::string& scheme : request.allowedSchemes) {
      if (!schemes.empty()) schemes += ',';
      schemes += scheme;
    }
    // As every redirect is issued as a request of its own, this list is what limits the schemes of
    // redirect targets as well.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, schemes.c_str());
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, schemes.c_str());
    // Redirects are followed here, one request at a time, so that the caller
    // sees and judges each one before anything is sent to its target.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for timeouts, which would disturb other threads of the
    // process.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (request.caFile) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, request.caFile->c_str());
      // Nothing else is trusted: not the built-in certificate directory either.
      curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::onWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::onTransferInfo);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    // Progress callbacks are off by default; without this line `onTransferInfo` would not be
    // called.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

    const std::string& method = request.method;
    if (request.body) {
      // The size has to be set before `CURLOPT_COPYPOSTFIELDS`, which copies that many bytes at
      // once; otherwise libcurl would measure the body with `strlen` and stop at a NUL.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
      curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body->data());
      // Setting post fields already selects POST. A custom request changes just the method word
      // and keeps the body handling.
      if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "HEAD") {
      // A custom "HEAD" would leave libcurl waiting for a body that a HEAD answer does not carry,
      // so the method needs its own option.
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (request.proxy) {
      curl_easy_setopt(easy, CURLOPT_PROXY, request.proxy->c_str());
      curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    }
    applyHeaders();
  }

  void applyHeaders() {
    curl_slist* list = nullptr;
    auto append = [&list](const std::string& line) {
      // On failure libcurl returns null and leaves the old list intact, so that list must be freed
      // here before throwing.
      curl_slist* grown = curl_slist_append(list, line.c_str());
      if (grown == nullptr) {
        curl_slist_free_all(list);
        throw std::bad_alloc();
      }
      list = grown;
    };
    bool namesContentType = false;
    for (const HttpHeader& header : request.headers) {
      if (sameNameIgnoringCase(header.name, "Content-Type")) namesContentType = true;
      // "Name;" is libcurl's spelling of a header sent with an empty value.
      append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    if (request.body) {
      // libcurl would otherwise announce a form and, for larger bodies,
      // wait for a "100 Continue" the server never owes us.
      if (!namesContentType) append("Content-Type:");
      append("Expect:");
    }
    // The handle is pointed at the new list before `reset` frees the old one, since libcurl does
    // not copy the list. An empty list is null, which clears the earlier headers.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    headerList.reset(list);
  }

  bool pastDeadline() {
    // `deadline` is set just when `totalLimit` is, so the limit can be dereferenced below.
    if (!deadline || std::chrono::steady_clock::now() < *deadline) return false;
    tooSlow = fmt::format("the exchange took longer than {} ms", request.totalLimit->count());
    return true;
  }

  // The idle clock and the rate's window start once the connection is up;
  // before that the connect timeout governs. The idle clock restarts with
  // every byte, so only the rate bounds a server that sends a byte now and
  // then. Sets `tooSlow` when either ends the transfer.
  bool tooSlowNow() {
    using namespace std::chrono;
    if (pastDeadline()) return true;
    auto now = steady_clock::now();
    if (!connected) {
      curl_off_t pretransfer = 0;
      // The pretransfer time stays zero until name lookup, connection and TLS handshake are done,
      // so a positive value marks the end of the connection phase.
      if (curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK && pretransfer > 0) {
        connected = true;
        lastActivity = std::max(lastActivity, now);
        windowStart = now;
      }
      return false;
    }
    if (now - lastActivity > request.idleLimit) {
      tooSlow = fmt::format("no data for {} ms", request.idleLimit.count());
      return true;
    }
    auto elapsed = duration_cast<milliseconds>(now - windowStart);
    if (elapsed >= request.minimumRate.window) {
      // Measured over the window as it really lasted, which a late wake-up
      // makes a little longer than asked.
      if (windowBytes * 1000 < request.minimumRate.bytesPerSecond * elapsed.count()) {
        tooSlow = fmt::format("{} bytes in {} ms, under {} bytes per second", windowBytes, elapsed.count(),
                              request.minimumRate.bytesPerSecond);
        return true;
      }
      windowStart = now;
      windowBytes = 0;
    }
    return false;
  }

  // Chooses how long to sleep so that the nearest limit is noticed on time. With 90 ms of idle
  // time left, 400 ms of window and no deadline, it waits 91 ms; the added millisecond makes up
  // for the truncating cast. The lower bound of 1 ms covers limits that have already passed, and
  // 250 ms is the longest sleep.
  std::chrono::milliseconds pollWait() const {
    using namespace std::chrono;
    constexpr milliseconds kLongestWait(250);
    auto now = steady_clock::now();
    milliseconds wait = kLongestWait;
    if (deadline) wait = std::min(wait, duration_cast<milliseconds>(*deadline - now) + milliseconds(1));
    // Until the connection is up it wakes at least every 20 ms, so the idle clock and rate window
    // start close to the real moment.
    if (!connected) return std::clamp(std::min(wait, milliseconds(20)), milliseconds(1), kLongestWait);
    auto idleLeft = duration_cast<milliseconds>(request.idleLimit - (now - lastActivity));
    auto windowLeft = duration_cast<milliseconds>(request.minimumRate.window - (now - windowStart));
    return std::clamp(std::min({idleLeft, windowLeft, wait}) + milliseconds(1), milliseconds(1), kLongestWait);
  }

  // Runs one request to its end; returns libcurl's result, or nullopt when
  // the idle limit or the minimum rate ended it.
  std::optional<CURLcode> run() {
    curl_multi_add_handle(multi, easy);
    std::optional<CURLcode> result;
    for (;;) {
      int running = 0;
      curl_multi_perform(multi, &running);
      // Finishing is tested before the limits, so a transfer that ends in this pass is not failed
      // as too slow.
      if (running == 0 || cancelled.load() || handlerError) break;
      if (tooSlowNow()) break;
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(pollWait().count()), nullptr);
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      // The result is copied out before the handle is removed, because removal invalidates the
      // message.
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
    }
    curl_multi_remove_handle(multi, easy);
    if (tooSlow) return std::nullopt;
    // No message means the loop was left early by a cancellation or a handler error; `perform()`
    // looks at both before it uses this code.
    return result.value_or(CURLE_ABORTED_BY_CALLBACK);
  }
};

HttpTransfer::HttpTransfer(HttpRequest request, HttpTransferHandlers handlers) : impl_(std::make_unique<Impl>()) {
  impl_->request = std::move(request);
  impl_->handlers = std::move(handlers);
}

// Defined here because `unique_ptr` needs the complete `Impl` to destroy it.
HttpTransfer::~HttpTransfer() = default;

void HttpTransfer::cancel() {
  // The flag is set before the wake-up, so the woken loop finds it. If no multi handle exists yet,
  // `perform()` meets the flag by itself, and a wake-up sent before the poll makes that poll
  // return at once.
  impl_->cancelled.store(true);
  std::lock_guard lock(impl_->multiMutex);
  if (impl_->multi != nullptr) curl_multi_wakeup(impl_->multi);
}

HttpTransfer::Outcome HttpTransfer::perform() {
  Impl& impl = *impl_;
  assert(!impl.performed && "an HttpTransfer is performed once");
  impl.performed = true;
  if (impl.cancelled.load()) return Outcome::cancelled;
  for (const HttpHeader& header : impl.request.headers) {
    if (header.name.empty() || hasLineBreakOrNul(header.name) || hasLineBreakOrNul(header.value) ||
        header.name.find(':') != std::string::npos) {
      throw HttpTransportError(HttpTransportCode::badURL, "a request header holds a line break, NUL or colon");
    }
  }
  // libcurl writes a custom method into the request line as given, so a space or line break would
  // alter that line.
  if (impl.request.method.empty() || hasLineBreakOrNul(impl.request.method) ||
      impl.request.method.find(' ') != std::string::npos) {
    throw HttpTransportError(HttpTransportCode::badURL, "the request method is not a single token");
  }
  // Computed once before the loop, so redirects use up the same allowance instead of renewing it.
  if (impl.request.totalLimit) impl.deadline = std::chrono::steady_clock::now() + *impl.request.totalLimit;
  initializeCurlOnce();

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  CURLM* multi = curl_multi_init();
  if (!easy || multi == nullptr) {
    // `MultiRelease` does not exist yet at this point, so the multi handle is freed by hand.
    if (multi != nullptr) curl_multi_cleanup(multi);
    throw std::bad_alloc();
  }
  {
    std::lock_guard lock(impl.multiMutex);
    impl.multi = multi;
  }
  // Clears the shared pointer under the lock before the handle is destroyed, so a concurrent
  // `cancel()` either wakes a live handle or finds null. It runs on each way out, exceptions
  // included.
  struct MultiRelease {
    Impl& impl;
    CURLM* multi;
    ~MultiRelease() {
      {
        std::lock_guard lock(impl.multiMutex);
        impl.multi = nullptr;
      }
      curl_multi_cleanup(multi);
    }
  } release{impl, multi};

  impl.easy = easy.get();
  impl.configure();
  std::string url = impl.request.url;
  for (int redirects = 0;; ++redirects) {
    impl.beginRequest(url);
    curl_easy_setopt(impl.easy, CURLOPT_URL, url.c_str());
    std::optional<CURLcode> result = impl.run();
    // The order sets the priority: cancellation, then a handler's exception, then the limits, then
    // libcurl's result. The first two also show up as libcurl failures and would otherwise be
    // reported as transport errors.
    if (impl.cancelled.load()) return Outcome::cancelled;
    if (impl.handlerError) std::rethrow_exception(impl.handlerError);
    if (!result) throw HttpTransportError(HttpTransportCode::timedOut, *impl.tooSlow);
    if (*result != CURLE_OK) {
      std::string detail = impl.errorBuffer[0] != '\0' ? std::string(impl.errorBuffer) : curl_easy_strerror(*result);
      throw HttpTransportError(transportCode(*result), std::move(detail));
    }
    if (!impl.redirectTarget) return Outcome::completed;
    // With a maximum of 1, the first redirect passes (0 >= 1 is false) and the second throws (1 >=
    // 1). A maximum of 0 rejects the first followed redirect.
    if (redirects >= impl.request.maximumRedirects) {
      throw HttpTransportError(HttpTransportCode::tooManyRedirects,
                               fmt::format("more than {} redirects", impl.request.maximumRedirects));
    }
    if (impl.request.dropAuthorizationAcrossOrigins && originOf(url) != originOf(*impl.redirectTarget)) {
      // The header is erased from the stored request, so it stays away for the rest of the chain,
      // even if a later redirect leads back to the first origin.
      std::erase_if(impl.request.headers,
                    [](const HttpHeader& header) { return sameNameIgnoringCase(header.name, "Authorization"); });
      impl.applyHeaders();
    }
    // Copied into `url` before the next `beginRequest` clears `redirectTarget`.
    url = *impl.redirectTarget;
  }
}

}  // namespace korvello
