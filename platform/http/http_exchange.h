// `exchangeHttp`: one request and its whole answer, for the small JSON
// exchanges of a web service (a session, a sign-in, a report), awaited from
// any task without blocking its actor.
//
//   HttpRequest request{.url = origin + "/v1/session", .totalLimit = 30s};
//   HttpResponse response = co_await exchangeHttp(std::move(request), 16'384);
//   if (response.status == 200) ... response.body ...
//
// The answer's body is read up to `maximumBodyBytes`: the byte after that
// ends the transfer as `HttpResponseTooLargeError`, so a hostile or broken
// server can make the caller hold no more than that. Redirects are not
// followed: a redirect answer is the response, so a credential in the
// request's headers never travels to another address.
//
// Thread rule: the transfer runs on the blocking pool; the awaiting task
// resumes on its own executor. Cancelling the awaiting task cancels the
// transfer and throws `CancellationError`. Ownership rule: the request is
// copied into the transfer; nothing of the caller's is referenced after the
// call returns its task.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/task.h"
#include "core/error.h"
#include "platform/http/http_transfer.h"

namespace korvello {

struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;  // in the order received
  std::string body;

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpResponseTooLargeError : public Error {
public:
  explicit HttpResponseTooLargeError(std::size_t maximumBodyBytes);
};

// Throws `HttpTransportError` (no answer, or none in time),
// `HttpResponseTooLargeError` or `CancellationError`.
Task<HttpResponse> exchangeHttp(HttpRequest request, std::size_t maximumBodyBytes);

// The same on the calling thread, which it blocks.
HttpResponse performHttpExchange(HttpRequest request, std::size_t maximumBodyBytes);

// What a web-service client sends its requests through; tests answer them
// without a server.
class HttpExchanging {
public:
  virtual ~HttpExchanging() = default;
  // As `exchangeHttp`.
  virtual Task<HttpResponse> exchange(HttpRequest request, std::size_t maximumBodyBytes) = 0;
};

// `exchangeHttp` itself; lives as long as the process.
HttpExchanging& systemHttpExchange();

}  // namespace korvello
