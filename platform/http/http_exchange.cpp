/*
 * Collects one HTTP transfer into a single response, either on the calling thread or on the
 * blocking pool for an awaiting task. Both ways build an `Exchange`, whose handlers fill the
 * response as the transfer delivers it, and both turn an unfinished transfer into
 * `CancellationError`. The response is moved out only after the transfer has completed.
 */
#include "platform/http/http_exchange.h"

#include <memory>

#include <fmt/format.h>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/run_blocking.h"

namespace korvello {

namespace {

// One exchange's transfer and what it gathered; shared with the pool thread.
struct Exchange {
  // The handlers capture `this`, so an exchange must stay at one address for as long as its
  // transfer exists.
  Exchange(HttpRequest request, std::size_t maximumBodyBytes) : maximumBodyBytes(maximumBodyBytes) {
    HttpTransferHandlers handlers;
    handlers.onRedirect = [](const HttpResponseHead&, const std::string&) { return HttpRedirectDecision::decline; };
    handlers.onResponse = [this](const HttpResponseHead& head) {
      response.status = head.status;
      response.headers = head.headers;
    };
    handlers.onData = [this](std::string_view chunk) {
      // Checked before the append, so the body never grows past the cap: with a cap of 16384, a
      // chunk that brings the total to 16384 is kept and one that brings it to 16385 throws.
      // `this->` is needed because the constructor's parameter hides the member.
      if (response.body.size() + chunk.size() > this->maximumBodyBytes) {
        throw HttpResponseTooLargeError(this->maximumBodyBytes);
      }
      response.body.append(chunk);
    };
    transfer = std::make_unique<HttpTransfer>(std::move(request), std::move(handlers));
  }

  // False when cancelled.
  bool perform() { return transfer->perform() == HttpTransfer::Outcome::completed; }

  std::size_t maximumBodyBytes;
  HttpResponse response;
  // Declared last and so destroyed first, before the response its handlers write to.
  std::unique_ptr<HttpTransfer> transfer;
};

// A coroutine of its own, so that its frame keeps the exchange alive.
Task<bool> performOnPool(std::shared_ptr<Exchange> exchange) {
  // Coroutine rule: named await.
  auto running = runBlocking([exchange] { return exchange->perform(); });
  bool completed = co_await running;
  co_return completed;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  // Borrows the lookup of `HttpResponseHead`, at the price of copying the headers on each call.
  HttpResponseHead head;
  head.headers = headers;
  return head.header(name);
}

HttpResponseTooLargeError::HttpResponseTooLargeError(std::size_t maximumBodyBytes)
    : Error("HttpResponseTooLargeError", 1,
            fmt::format("the answer's body is longer than {} bytes", maximumBodyBytes)) {}

HttpResponse performHttpExchange(HttpRequest request, std::size_t maximumBodyBytes) {
  Exchange exchange(std::move(request), maximumBodyBytes);
  if (!exchange.perform()) throw CancellationError();
  return std::move(exchange.response);
}

Task<HttpResponse> exchangeHttp(HttpRequest request, std::size_t maximumBodyBytes) {
  auto exchange = std::make_shared<Exchange>(std::move(request), maximumBodyBytes);
  // Both lambdas own the exchange, so a cancel that arrives late still finds a live transfer.
  Task<bool> performing = withCancellationHandler([exchange] { exchange->transfer->cancel(); },
                                                  [exchange] { return performOnPool(exchange); });
  bool completed = co_await std::move(performing);
  if (!completed) throw CancellationError();
  co_return std::move(exchange->response);
}

HttpExchanging& systemHttpExchange() {
  class System final : public HttpExchanging {
  public:
    Task<HttpResponse> exchange(HttpRequest request, std::size_t maximumBodyBytes) override {
      return exchangeHttp(std::move(request), maximumBodyBytes);
    }
  };
  static System exchange;
  return exchange;
}

}  // namespace korvello
