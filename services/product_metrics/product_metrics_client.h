// `ProductMetricsClient`: posts one batch of product events to the events
// service and reports its status and "Retry-After"; the recorder decides
// what an answer means.
//
//   std::shared_ptr<ProductMetricsClient> client = ProductMetricsClient::production(Bundle::main());
//   ProductMetricsClient::Response answer = co_await client->send(body);
//
// The endpoint is "/v1/public/korvello-events" on the acceptance origin
// when the bundle carries one, else on the events host of the bundle's
// "ProductEventsHost" (a build setting, empty by default); an acceptance
// resource that is not valid fails the choice, with no fallback. Without
// either the build has no events service: the client is `unavailable()`,
// which sends nothing and opens no connection. A request is a POST with "Content-Type: application/json" and
// no other header: no credential, cookie or user identifier travels. It is
// bounded to 3 s as a whole and never redirected. No status is an error
// here; a transport failure or time-out throws `HttpTransportError`.
//
// Immutable, shareable; `send` may be called from any task, several at once.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/concurrency/task.h"

namespace korvello {

class Bundle;

struct ProductMetricsClientOptions {
  std::chrono::milliseconds timeout = std::chrono::seconds(3);
  // Tests only: the one certificate file to trust instead of the system's.
  std::optional<std::string> caFile;
};

class ProductMetricsClient {
public:
  struct Response {
    int status = 0;
    std::optional<double> retryAfter;
    friend bool operator==(const Response&, const Response&) = default;
  };

  using Options = ProductMetricsClientOptions;

  static constexpr std::string_view kPath = "/v1/public/korvello-events";
  static constexpr std::string_view kHostKey = "ProductEventsHost";
  // The largest back-off a "Retry-After" may ask for.
  static constexpr double kMaximumRetryAfter = 86'400;

  virtual ~ProductMetricsClient() = default;
  // Takes the encoded batch; answers the status or throws.
  virtual Task<Response> send(std::string body) = 0;
  // False for a build without an events service: the recorder then keeps
  // its queue and sends nothing.
  virtual bool isOffered() const { return true; }

  // Absent when the bundle names neither an acceptance origin nor an events
  // host. Throws the summaries' `configuration` error for an invalid
  // acceptance resource.
  static std::optional<std::string> resolveEndpoint(const Bundle& bundle);
  static std::shared_ptr<ProductMetricsClient> live(std::string endpoint, Options options = {});
  // Its `send` fails at once with `HttpTransportError` (`cannotFindHost`).
  static std::shared_ptr<ProductMetricsClient> unavailable();
  static std::shared_ptr<ProductMetricsClient> production(const Bundle& bundle, Options options = {});
};

// The seconds of a "Retry-After" value: the whole text, without surrounding
// white space, read as a C-locale decimal number. Hexadecimal, infinity,
// not-a-number and anything else (an HTTP date) are absent; a value above
// `kMaximumRetryAfter` is that maximum, so it never becomes an unbounded
// date or sleep.
std::optional<double> parseRetryAfter(std::string_view value);

}  // namespace korvello
