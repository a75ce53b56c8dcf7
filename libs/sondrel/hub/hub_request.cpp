#include "libs/sondrel/hub/hub_request.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "core/c_locale_number.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/run_blocking.h"
#include "core/date.h"
#include "core/http_date.h"
#include "core/text/text_trimming.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/hub/hub_limits.h"
#include "libs/sondrel/hub/model_hub.h"

namespace sondrel {

namespace {

struct HubSettings {
  std::mutex mutex;
  // Guarded by `mutex`.
  HubLimits limits;
  std::optional<std::string> certificateFile;
  std::shared_ptr<korvello::MonotonicClock> clock;
};

HubSettings& hubSettings() {
  static HubSettings* settings = new HubSettings();  // hub work may outlive static destruction
  return *settings;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

HubLimits hubLimits() {
  HubSettings& settings = hubSettings();
  std::lock_guard lock(settings.mutex);
  return settings.limits;
}

void setHubLimitsForTesting(const HubLimits& limits) {
  HubSettings& settings = hubSettings();
  std::lock_guard lock(settings.mutex);
  settings.limits = limits;
}

std::optional<std::string> hubCertificateFile() {
  HubSettings& settings = hubSettings();
  std::lock_guard lock(settings.mutex);
  return settings.certificateFile;
}

void setHubCertificateFile(std::optional<std::string> path) {
  HubSettings& settings = hubSettings();
  std::lock_guard lock(settings.mutex);
  settings.certificateFile = std::move(path);
}

std::optional<std::string> hubAuthToken() {
  for (const char* name : {"MODEL_HUB_TOKEN", "MODEL_HUB_ACCESS_TOKEN", "MODELHUB_API_TOKEN"}) {
    if (const char* value = std::getenv(name)) return std::string(value);
  }
  return std::nullopt;
}

bool looksLikeHTML(std::string_view body) {
  // Trimming the raw bytes decides as decoding with repair would: an invalid
  // byte up front stands for a replacement character, which is no white
  // space and no "<", and only ASCII can open one of the three prefixes.
  std::string_view head = korvello::trimmingWhitespaceAndNewlines(body.substr(0, 512));
  return startsWithIgnoringCase(head, "<!doctype html") || startsWithIgnoringCase(head, "<html") ||
         startsWithIgnoringCase(head, "<?xml");
}

std::optional<double> parseRetryAfter(const korvello::HttpResponseHead& response,
                                      std::chrono::system_clock::time_point now) {
  std::optional<std::string> value = response.header("Retry-After");
  if (!value) return std::nullopt;
  if (std::optional<double> seconds = korvello::parseWholeCLocaleDouble(*value)) {
    if (std::isnan(*seconds) || *seconds < 0) return 0.0;
    return *seconds;
  }
  if (std::optional<korvello::Date> date = korvello::parseHttpDate(*value)) {
    double seconds = std::chrono::duration<double>(*date - now).count();
    return seconds > 0 ? seconds : 0.0;
  }
  return std::nullopt;
}

namespace ModelHub {

const HubSession& session() {
  static std::once_flag once;
  static HubSession* shared = nullptr;
  std::call_once(once, [] { shared = new HubSession(HubSessionConfiguration{ModelRegistry::environmentProxySettings()}); });
  return *shared;
}

korvello::MonotonicClock& clock() {
  HubSettings& settings = hubSettings();
  {
    std::lock_guard lock(settings.mutex);
    if (settings.clock) return *settings.clock;
  }
  static korvello::SystemMonotonicClock* system = new korvello::SystemMonotonicClock();
  return *system;
}

void setClock(std::shared_ptr<korvello::MonotonicClock> clock) {
  HubSettings& settings = hubSettings();
  std::lock_guard lock(settings.mutex);
  settings.clock = std::move(clock);
}

}  // namespace ModelHub

korvello::HttpRequest makeHubRequest(std::string url, double timeoutSeconds,
                                     const HubSessionConfiguration& configuration) {
  korvello::HttpRequest request;
  std::optional<korvello::HttpUrlParts> parts = korvello::parseHttpUrl(url);
  const bool plainHttp = parts && parts->scheme == "http";
  request.url = std::move(url);
  // An http address may go on to https; an https one never goes down.
  request.allowedSchemes = plainHttp ? std::vector<std::string>{"http", "https"} : std::vector<std::string>{"https"};
  request.caFile = hubCertificateFile();
  using std::chrono::milliseconds;
  const double clamped = std::isfinite(timeoutSeconds) && timeoutSeconds > 0 ? std::min(timeoutSeconds, 86'400.0) : 1800.0;
  request.connectTimeout = milliseconds(static_cast<std::int64_t>(clamped * 1000));
  request.idleLimit = request.connectTimeout;
  const HubLimits limits = hubLimits();
  request.minimumRate = {limits.minimumBytesPerSecond, std::chrono::seconds(limits.minimumRateWindowSeconds)};
  // Exactly the session's proxy for the scheme, or none: the environment's
  // other variables and exclusion list play no part.
  std::optional<ModelRegistry::ProxyEntry> proxy;
  if (configuration.proxies) proxy = plainHttp ? configuration.proxies->http : configuration.proxies->https;
  request.proxy = proxy ? fmt::format("{}:{}", proxy->host, proxy->port) : std::string();
  request.dropAuthorizationAcrossOrigins = true;
  request.maximumRedirects = 16;
  if (std::optional<std::string> token = hubAuthToken()) {
    if (token->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      ModelHub::logger().warning("The hub token holds a line break or NUL; the request goes without Authorization");
    } else {
      request.headers.push_back({"Authorization", "Bearer " + *token});
    }
  }
  return request;
}

HubTransportError hubTransportError(const korvello::HttpTransportError& error) {
  using From = korvello::HttpTransportCode;
  using To = HubTransportError::Code;
  To code = To::unknown;
  switch (error.transportCode()) {
    case From::badURL: code = To::badURL; break;
    case From::unsupportedURL: code = To::unsupportedURL; break;
    case From::cannotFindHost: code = To::cannotFindHost; break;
    case From::cannotConnectToHost: code = To::cannotConnectToHost; break;
    case From::timedOut: code = To::timedOut; break;
    case From::networkConnectionLost: code = To::networkConnectionLost; break;
    case From::secureConnectionFailed: code = To::secureConnectionFailed; break;
    case From::serverCertificateUntrusted: code = To::serverCertificateUntrusted; break;
    case From::tooManyRedirects: code = To::tooManyRedirects; break;
    case From::badServerResponse: code = To::badServerResponse; break;
    case From::other: code = To::unknown; break;
  }
  return HubTransportError(code, error.what());
}

korvello::Task<korvello::HttpTransfer::Outcome> runHubTransfer(std::shared_ptr<korvello::HttpTransfer> transfer) {
  korvello::checkCancellation();
  korvello::HttpTransfer* performing = transfer.get();  // `transfer` keeps it alive for the whole call
  korvello::Task<korvello::HttpTransfer::Outcome> running = korvello::withCancellationHandler(
      [transfer] { transfer->cancel(); },
      [performing]() -> korvello::Task<korvello::HttpTransfer::Outcome> {
        // Only trivially destructible captures in the awaited temporary:
        // g++ 12 may destroy a co_await operand twice.
        auto outcome = co_await korvello::runBlocking([performing] {
          try {
            return performing->perform();
          } catch (const korvello::HttpTransportError& error) {
            throw hubTransportError(error);
          }
        });
        co_return outcome;
      });
  co_return co_await std::move(running);
}

namespace {

struct DataExchange {
  std::shared_ptr<HubBody> result = std::make_shared<HubBody>();
  std::shared_ptr<bool> answered = std::make_shared<bool>(false);
  std::shared_ptr<korvello::HttpTransfer> transfer;
};

// Built outside the coroutine: g++ 12 mishandles some temporaries inside one.
DataExchange makeDataExchange(korvello::HttpRequest request) {
  DataExchange exchange;
  const std::int64_t cap = hubLimits().maxInMemoryBodyBytes;
  korvello::HttpTransferHandlers handlers;
  handlers.onResponse = [result = exchange.result, answered = exchange.answered](const korvello::HttpResponseHead& head) {
    result->response = head;
    result->body.clear();
    *answered = true;
  };
  handlers.onData = [result = exchange.result, cap](std::string_view chunk) {
    if (static_cast<std::int64_t>(result->body.size() + chunk.size()) > cap) {
      throw HubTransportError(HubTransportError::Code::badServerResponse,
                              fmt::format("The response body is larger than {} bytes", cap));
    }
    result->body.append(chunk);
  };
  exchange.transfer = std::make_shared<korvello::HttpTransfer>(std::move(request), std::move(handlers));
  return exchange;
}

}  // namespace

korvello::Task<HubBody> performHubDataRequest(korvello::HttpRequest request) {
  DataExchange exchange = makeDataExchange(std::move(request));
  korvello::Task<korvello::HttpTransfer::Outcome> running = runHubTransfer(exchange.transfer);
  korvello::HttpTransfer::Outcome outcome = co_await std::move(running);
  if (outcome == korvello::HttpTransfer::Outcome::cancelled) {
    throw HubTransportError(HubTransportError::Code::cancelled, "The hub request was cancelled");
  }
  if (!*exchange.answered) throw DownloadError::invalidResponse();
  HubBody body = std::move(*exchange.result);
  co_return body;
}

}  // namespace sondrel
