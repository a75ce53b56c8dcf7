/*
 * Picks the events endpoint from the bundle and posts event batches to it. `production` asks
 * `resolveEndpoint` for an address and builds the live client around it, or the unavailable one
 * when there is none, so callers use one interface either way. The live client's `send` puts its
 * options into a request, awaits the exchange and reduces the answer to a status and a wait parsed
 * by `parseRetryAfter`.
 */
#include "services/product_metrics/product_metrics_client.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "platform/bundle/bundle.h"
#include "platform/http/http_exchange.h"
#include "services/summaries/summary_server_configuration.h"

namespace korvello {

namespace {

// The answer's body is ignored; a little is read so a chatty server costs nothing.
constexpr std::size_t kMaximumAnswerBytes = 65536;

locale_t cLocale() {
  // A fixed locale keeps the dot as the decimal separator; under a process locale with a decimal
  // comma, "1.5" would stop at the dot and be refused. The static is created once and kept.
  static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<double> parseRetryAfter(std::string_view value) {
  // The empty test comes first because `front` on an empty view is undefined. Leading space needs
  // its own check, since the conversion skips it and would accept " 120".
  if (value.empty() || isAsciiSpace(value.front()) || isAsciiSpace(value.back())) return std::nullopt;
  // The C conversion also reads hexadecimal, infinity and not-a-number;
  // none of them is a sensible wait.
  for (char c : value) {
    if (c == 'x' || c == 'X' || c == 'n' || c == 'N' || c == 'i' || c == 'I') return std::nullopt;
  }
  // `strtod_l` needs a terminated string, which a view does not promise.
  std::string text(value);
  char* end = nullptr;
  double seconds = strtod_l(text.c_str(), &end, cLocale());
  // "12s" stops at the s, short of the end, and is refused.
  if (end != text.c_str() + text.size()) return std::nullopt;
  if (std::isnan(seconds)) return std::nullopt;
  // Overflow lands here too: "1e999" converts to infinity and comes back as 86400. There is no
  // lower bound, so "-5" stays -5.
  if (seconds > ProductMetricsClient::kMaximumRetryAfter) return ProductMetricsClient::kMaximumRetryAfter;
  return seconds;
}

std::optional<std::string> ProductMetricsClient::resolveEndpoint(const Bundle& bundle) {
  std::optional<std::string> origin = SummaryAcceptanceConfiguration::acceptanceOrigin(bundle);
  if (origin) return SummaryServerConfiguration{*origin}.url(kPath);
  std::optional<std::string> host = bundle.infoString(kHostKey);
  if (!host || host->empty()) return std::nullopt;
  return "https://" + *host + std::string(kPath);
}

namespace {

class LiveProductMetricsClient final : public ProductMetricsClient {
public:
  LiveProductMetricsClient(std::string endpoint, Options options)
      : endpoint_(std::move(endpoint)), options_(std::move(options)) {}

  Task<Response> send(std::string body) override {
    HttpRequest request;
    request.url = endpoint_;
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::move(body);
    request.caFile = options_.caFile;
    request.totalLimit = options_.timeout;
    request.connectTimeout = options_.timeout;
    request.idleLimit = options_.timeout;
    // Coroutine rule: named await.
    Task<HttpResponse> exchanging = exchangeHttp(std::move(request), kMaximumAnswerBytes);
    HttpResponse answer;
    try {
      answer = co_await std::move(exchanging);
    } catch (const HttpResponseTooLargeError&) {
      // The body is not read; a long one changes nothing about the answer.
      throw HttpTransportError(HttpTransportCode::badServerResponse, "answer too long");
    }
    Response response;
    response.status = answer.status;
    // The header is read whatever the status; a missing one and an unparsable one both leave
    // `retryAfter` empty.
    if (std::optional<std::string> retryAfter = answer.header("Retry-After")) {
      response.retryAfter = parseRetryAfter(*retryAfter);
    }
    co_return response;
  }

private:
  const std::string endpoint_;
  const Options options_;
};

class UnavailableProductMetricsClient final : public ProductMetricsClient {
public:
  Task<Response> send(std::string) override {
    throw HttpTransportError(HttpTransportCode::cannotFindHost, "this build has no product events service");
    // Not reached, but it makes the function a coroutine, so the exception goes through the task
    // instead of straight out of the call.
    co_return Response{};
  }
  bool isOffered() const override { return false; }
};

}  // namespace

std::shared_ptr<ProductMetricsClient> ProductMetricsClient::live(std::string endpoint, Options options) {
  return std::make_shared<LiveProductMetricsClient>(std::move(endpoint), std::move(options));
}

std::shared_ptr<ProductMetricsClient> ProductMetricsClient::unavailable() {
  return std::make_shared<UnavailableProductMetricsClient>();
}

std::shared_ptr<ProductMetricsClient> ProductMetricsClient::production(const Bundle& bundle, Options options) {
  std::optional<std::string> endpoint = resolveEndpoint(bundle);
  if (!endpoint) return unavailable();
  return live(std::move(*endpoint), std::move(options));
}

}  // namespace korvello
