// `SummaryServerError`: the one error of every summary-service operation
// (configuration, session file, session requests, summary requests and their
// event stream). Equal when the cases are equal and, for `http`, the status
// and the service's error code (an absent code equals only an absent one).
// It carries no text for users; callers map it to what they show.
// Plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"

namespace korvello {

class SummaryServerError : public Error {
public:
  // Positions as the error's codes.
  enum class Case {
    http = 1, configuration, storage, transport, malformedStream, incompleteStream, responseTooLarge, cancelled
  };

  static SummaryServerError http(std::int64_t statusCode, std::optional<std::string> serviceCode = std::nullopt);
  static SummaryServerError configuration() { return SummaryServerError(Case::configuration); }
  static SummaryServerError storage() { return SummaryServerError(Case::storage); }
  static SummaryServerError transport() { return SummaryServerError(Case::transport); }
  static SummaryServerError malformedStream() { return SummaryServerError(Case::malformedStream); }
  static SummaryServerError incompleteStream() { return SummaryServerError(Case::incompleteStream); }
  static SummaryServerError responseTooLarge() { return SummaryServerError(Case::responseTooLarge); }
  static SummaryServerError cancelled() { return SummaryServerError(Case::cancelled); }

  Case errorCase() const { return case_; }
  // `http` only: the answer's status and the service's error code, if any.
  std::int64_t statusCode() const { return statusCode_; }
  const std::optional<std::string>& serviceCode() const { return serviceCode_; }

  friend bool operator==(const SummaryServerError& a, const SummaryServerError& b) {
    if (a.case_ != b.case_) return false;
    return a.case_ != Case::http || (a.statusCode_ == b.statusCode_ && a.serviceCode_ == b.serviceCode_);
  }

private:
  explicit SummaryServerError(Case c, std::int64_t statusCode = 0, std::optional<std::string> serviceCode = {});

  Case case_;
  std::int64_t statusCode_;
  std::optional<std::string> serviceCode_;
};

}  // namespace korvello
