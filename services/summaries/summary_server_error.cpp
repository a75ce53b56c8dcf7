#include "services/summaries/summary_server_error.h"

#include <fmt/format.h>

namespace korvello {

namespace {

std::string describe(SummaryServerError::Case c, std::int64_t status, const std::optional<std::string>& code) {
  switch (c) {
    case SummaryServerError::Case::http:
      return code ? fmt::format("the summary service answered {} ({})", status, *code)
                  : fmt::format("the summary service answered {}", status);
    case SummaryServerError::Case::configuration: return "the summary service is not configured";
    case SummaryServerError::Case::storage: return "the summary session could not be stored or read";
    case SummaryServerError::Case::transport: return "the summary service gave no usable answer";
    case SummaryServerError::Case::malformedStream: return "the summary stream was malformed";
    case SummaryServerError::Case::incompleteStream: return "the summary stream ended early";
    case SummaryServerError::Case::responseTooLarge: return "the summary answer was too large";
    case SummaryServerError::Case::cancelled: return "the summary request was cancelled";
  }
  return "summary service error";
}

}  // namespace

SummaryServerError::SummaryServerError(Case c, std::int64_t statusCode, std::optional<std::string> serviceCode)
    : Error("SummaryServerError", static_cast<int>(c), describe(c, statusCode, serviceCode)),
      case_(c),
      statusCode_(statusCode),
      serviceCode_(std::move(serviceCode)) {}

SummaryServerError SummaryServerError::http(std::int64_t statusCode, std::optional<std::string> serviceCode) {
  return SummaryServerError(Case::http, statusCode, std::move(serviceCode));
}

}  // namespace korvello
