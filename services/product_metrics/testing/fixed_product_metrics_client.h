// `FixedProductMetricsClient`: an events service that answers every batch
// with one status and keeps the bodies it was sent.
//
//   auto service = std::make_shared<testing::FixedProductMetricsClient>(503);
//
// Thread rule: `send` may come from any task; `bodies()` from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "services/product_metrics/product_metrics_client.h"

namespace korvello::testing {

class FixedProductMetricsClient final : public ProductMetricsClient {
public:
  explicit FixedProductMetricsClient(int status) : status_(status) {}

  Task<Response> send(std::string body) override {
    {
      std::lock_guard lock(mutex_);
      bodies_.push_back(std::move(body));
    }
    co_return Response{status_, std::nullopt};
  }

  std::vector<std::string> bodies() const {
    std::lock_guard lock(mutex_);
    return bodies_;
  }

private:
  const int status_;
  mutable std::mutex mutex_;
  std::vector<std::string> bodies_;
};

}  // namespace korvello::testing
