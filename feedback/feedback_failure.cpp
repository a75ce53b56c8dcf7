/*
 * Translates failure codes and delivery states to and from the service's texts, and builds the
 * error a failed send throws. Each enum has one table, searched in both directions, so a value and
 * its text cannot drift apart. The error's message is put together from the same tables.
 */
#include "feedback/feedback_failure.h"

#include <array>
#include <string>
#include <utility>

namespace korvello {
namespace {

// The size must equal the number of rows. A spare element would pair `invalidRequest`, the enum's
// zero value, with an empty text, and an empty code would then be recognised.
constexpr std::array<std::pair<FeedbackFailureCode, std::string_view>, 12> kFeedbackFailureCodes{{
    {FeedbackFailureCode::invalidRequest, "INVALID_REQUEST"},
    {FeedbackFailureCode::requestTimeout, "REQUEST_TIMEOUT"},
    {FeedbackFailureCode::payloadTooLarge, "PAYLOAD_TOO_LARGE"},
    {FeedbackFailureCode::unsupportedMediaType, "UNSUPPORTED_MEDIA_TYPE"},
    {FeedbackFailureCode::inProgress, "FEEDBACK_IN_PROGRESS"},
    {FeedbackFailureCode::conflict, "FEEDBACK_SUBMISSION_CONFLICT"},
    {FeedbackFailureCode::rateLimited, "RATE_LIMITED"},
    {FeedbackFailureCode::capacity, "SERVICE_CAPACITY_REACHED"},
    {FeedbackFailureCode::unavailable, "FEEDBACK_UNAVAILABLE"},
    {FeedbackFailureCode::rejected, "FEEDBACK_DELIVERY_REJECTED"},
    {FeedbackFailureCode::partial, "FEEDBACK_DELIVERY_PARTIAL"},
    {FeedbackFailureCode::unknown, "FEEDBACK_DELIVERY_UNKNOWN"},
}};

// "complete" has no row, so it is not recognised as the delivery of a failure.
constexpr std::array<std::pair<FeedbackDelivery, std::string_view>, 3> kFeedbackDeliveries{{
    {FeedbackDelivery::notStarted, "not_started"},
    {FeedbackDelivery::partial, "partial"},
    {FeedbackDelivery::unknown, "unknown"},
}};

}  // namespace

std::string_view rawValue(FeedbackFailureCode code) {
  for (const auto& [value, text] : kFeedbackFailureCodes) {
    if (value == code) return text;
  }
  // Reached only by a value without a row, which yields an empty text.
  return {};
}

std::optional<FeedbackFailureCode> feedbackFailureCodeFromRawValue(std::string_view text) {
  for (const auto& [value, raw] : kFeedbackFailureCodes) {
    if (raw == text) return value;
  }
  return std::nullopt;
}

std::string_view rawValue(FeedbackDelivery delivery) {
  for (const auto& [value, text] : kFeedbackDeliveries) {
    if (value == delivery) return text;
  }
  return {};
}

std::optional<FeedbackDelivery> feedbackDeliveryFromRawValue(std::string_view text) {
  for (const auto& [value, raw] : kFeedbackDeliveries) {
    if (raw == text) return value;
  }
  return std::nullopt;
}

// The numeric code is the enumerator's position, so reordering the enum changes it. The generic
// failure reads "Feedback was not sent: FEEDBACK_DELIVERY_UNKNOWN, delivery unknown"; the wait is
// left to `failure()`.
FeedbackFailureError::FeedbackFailureError(FeedbackFailure failure)
    : Error("FeedbackFailure", static_cast<int>(failure.code),
            "Feedback was not sent: " + std::string(rawValue(failure.code)) + ", delivery " +
                std::string(rawValue(failure.delivery))),
      failure_(failure) {}

}  // namespace korvello
