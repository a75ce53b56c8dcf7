// `RecordingHttpExchange`: answers every request with `answer` and keeps
// the requests it was sent, without a server.
//
// Thread rule: one task at a time.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/http/http_exchange.h"

namespace korvello::testing {

class RecordingHttpExchange final : public HttpExchanging {
public:
  Task<HttpResponse> exchange(HttpRequest request, std::size_t) override {
    sent.push_back(std::move(request));
    co_return answer;
  }

  std::vector<HttpRequest> sent;
  HttpResponse answer;
};

}  // namespace korvello::testing
