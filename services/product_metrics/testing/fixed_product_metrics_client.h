// `FixedProductMetricsClient`: an events service that answers every batch
// with one status.
//
//   auto refusing = std::make_shared<testing::FixedProductMetricsClient>(503);
//
// Thread rule: `send` may come from any task.
#pragma once

#include <optional>
#include <string>

#include "services/product_metrics/product_metrics_client.h"

namespace korvello::testing {

class FixedProductMetricsClient final : public ProductMetricsClient {
public:
  explicit FixedProductMetricsClient(int status) : status_(status) {}

  Task<Response> send(std::string) override { co_return Response{status_, std::nullopt}; }

private:
  const int status_;
};

}  // namespace korvello::testing
