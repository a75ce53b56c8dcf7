// What every request to the model hub shares: the access token, the screen
// for HTML or XML error pages, the Retry-After reading, the shared session
// (its proxies, read once), the making of one request and the mapping of
// transport failures.
//
//   korvello::HttpRequest request = makeHubRequest(url, 1800);  // token, proxy, CA, bounds
//   HubBody page = co_await performHubDataRequest(std::move(request));
//
// Every request is one `platform/http` transfer: the session holds no
// connections. `timeout` bounds the connection and the silence after it,
// never the whole transfer. https URLs may only be redirected to https; a
// redirect to another origin carries no Authorization.
//
// Thread rule: every function may be called from any thread or task. The
// session is made once, on first use, and lives for the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <memory>

#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/task.h"
#include "libs/sondrel/hub/hub_errors.h"
#include "libs/sondrel/hub/model_registry.h"
#include "platform/http/http_transfer.h"

namespace sondrel {

// The first present of "MODEL_HUB_TOKEN", "MODEL_HUB_ACCESS_TOKEN" and
// "MODELHUB_API_TOKEN", unchanged; an empty value counts.
std::optional<std::string> hubAuthToken();
// True when the first 512 bytes, decoded with repair, lowercased and trimmed,
// start with "<!doctype html", "<html" or "<?xml".
bool looksLikeHTML(std::string_view body);
// Seconds from the "Retry-After" header: a whole C-locale number (negative
// and NaN give 0), else an HTTP date measured from `now` (past gives 0).
std::optional<double> parseRetryAfter(const korvello::HttpResponseHead& response,
                                      std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The settings a hub session is made with: its proxies.
struct HubSessionConfiguration {
  std::optional<ModelRegistry::ProxySettings> proxies;
};

// One per process. It reads (and logs) the proxy variables when made.
class HubSession {
public:
  explicit HubSession(HubSessionConfiguration configuration) : configuration_(std::move(configuration)) {}
  const HubSessionConfiguration& configuration() const { return configuration_; }

private:
  HubSessionConfiguration configuration_;
};

namespace ModelHub {
// Made on first use with the environment's proxies.
const HubSession& session();
// The clock of retry pauses and stall watchdogs: the system's monotonic
// clock unless a test put its own (which must outlive the hub work using it).
korvello::MonotonicClock& clock();
void setClock(std::shared_ptr<korvello::MonotonicClock> clock);
}  // namespace ModelHub

// A PEM file of the only certificates hub requests trust; the system store
// when absent (the default). Read by every request.
std::optional<std::string> hubCertificateFile();
void setHubCertificateFile(std::optional<std::string> path);

// A GET of `url`: allowed schemes from the URL's own, the proxy for its
// scheme (or none), the CA setting, `timeout` as connect timeout and idle
// limit, the minimum rate of `hubLimits()`, and "Authorization: Bearer
// <token>" when a token is present and holds no line break or NUL (such a
// token is left out, with one warning that does not show it).
korvello::HttpRequest makeHubRequest(std::string url, double timeoutSeconds,
                                     const HubSessionConfiguration& configuration = ModelHub::session().configuration());

// Our transport vocabulary for a failed transfer.
HubTransportError hubTransportError(const korvello::HttpTransportError& error);

// Runs the transfer on the blocking pool, cancelling it when the task is
// cancelled; a task cancelled before the start throws `CancellationError`
// and sends nothing. A transport failure is thrown as `HubTransportError`;
// what a handler threw is rethrown as it is.
korvello::Task<korvello::HttpTransfer::Outcome> runHubTransfer(std::shared_ptr<korvello::HttpTransfer> transfer);

// Thrown by a response handler to end a transfer at a non-2xx head when only
// the status matters, so the refusal's body, however long, is never read.
// The caller catches it around `runHubTransfer` and goes on with the head.
struct HubRefusalHead {};

// A whole answer held in memory.
struct HubBody {
  korvello::HttpResponseHead response;
  std::string body;
};

// Runs the request on the blocking pool. A body past
// `hubLimits().maxInMemoryBodyBytes` ends it as `badServerResponse`; no
// answer at all gives `DownloadError::invalidResponse`; a transport failure
// its `HubTransportError`; cancelling the task ends it with
// `HubTransportError::cancelled` (`CancellationError` when cancelled before it
// started, sending nothing).
korvello::Task<HubBody> performHubDataRequest(korvello::HttpRequest request);

}  // namespace sondrel
