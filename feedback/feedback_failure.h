// `FeedbackFailure`: why a send of feedback failed, as the feedback service
// said it (its error code, what it knows of the delivery, how long to wait
// before trying again), or the generic failure when the service said nothing
// usable. Raw values are the service's own texts. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.h"

namespace korvello {

enum class FeedbackFailureCode {
  invalidRequest, requestTimeout, payloadTooLarge, unsupportedMediaType, inProgress, conflict, rateLimited,
  capacity, unavailable, rejected, partial, unknown
};

enum class FeedbackDelivery { notStarted, partial, unknown };

std::string_view rawValue(FeedbackFailureCode code);
std::optional<FeedbackFailureCode> feedbackFailureCodeFromRawValue(std::string_view text);
std::string_view rawValue(FeedbackDelivery delivery);
std::optional<FeedbackDelivery> feedbackDeliveryFromRawValue(std::string_view text);

struct FeedbackFailure {
  static constexpr std::int64_t kMaximumRetryAfter = 86'400;

  FeedbackFailureCode code = FeedbackFailureCode::unknown;
  FeedbackDelivery delivery = FeedbackDelivery::unknown;
  // Whole seconds, 0 to `kMaximumRetryAfter`, from the reply's "Retry-After".
  std::optional<std::int64_t> retryAfter;

  // Every failure that is not a well-formed error reply of the service.
  static FeedbackFailure generic() { return {}; }

  friend bool operator==(const FeedbackFailure&, const FeedbackFailure&) = default;
};

// The failure as thrown by a send.
class FeedbackFailureError : public Error {
public:
  explicit FeedbackFailureError(FeedbackFailure failure);
  const FeedbackFailure& failure() const { return failure_; }

private:
  FeedbackFailure failure_;
};

}  // namespace korvello
