// A feedback report made ready to send: the checks of its description,
// reply address and screenshots, and `FeedbackSubmission`, its identifier
// with the exact JSON body every attempt sends.
//
//   auto submission = FeedbackSubmission::make(Uuid::random(), description, replyEmail, screenshots, snapshot);
//   if (!submission) show(submission.error());
//
// The body is compact JSON with the keys of every object sorted and "/"
// unescaped: {"description", "diagnostics"?, "reply_email"?,
// "schema_version": 1, "screenshots": [{"data_base64", "media_type"}],
// "submission_id"}, the identifier in lower case.
//
// Pure functions of their arguments, usable from any thread; values.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/uuid.h"
#include "domain/settings/feedback_reply_email.h"
#include "feedback/feedback_diagnostics.h"

namespace korvello {

struct FeedbackLimits {
  static constexpr std::size_t kMaximumDescriptionScalars = 4'000;
  static constexpr std::size_t kMaximumDescriptionBytes = 16'000;
  static constexpr std::size_t kMaximumScreenshots = 5;
  static constexpr std::int64_t kMaximumScreenshotBytes = 5'242'880;
  static constexpr std::int64_t kMaximumScreenshotsBytes = 10'485'760;
  // The base64 length of `kMaximumScreenshotBytes`.
  static constexpr std::size_t kMaximumScreenshotBase64Length = 6'990'508;
  static constexpr std::size_t kMaximumBodyBytes = 15'728'640;
};

// A validation issue thrown by the steps that make a report (choosing and
// reading screenshots).
class FeedbackValidationError : public Error {
public:
  explicit FeedbackValidationError(FeedbackValidationIssue issue);
  FeedbackValidationIssue issue() const { return issue_; }

private:
  FeedbackValidationIssue issue_;
};

// `descriptionRequired` when nothing is left after trimming the feedback
// white space; `descriptionInvalid` for more than 4,000 scalars or 16,000
// bytes, a control character other than tab and the two line breaks, or
// text that is not UTF-8; otherwise none.
std::optional<FeedbackValidationIssue> feedbackDescriptionIssue(std::string_view description);

struct FeedbackScreenshot {
  std::string mediaType;   // "image/png" or "image/jpeg"
  std::string dataBase64;  // standard alphabet, padded, no line breaks
  friend bool operator==(const FeedbackScreenshot&, const FeedbackScreenshot&) = default;
};

struct FeedbackSubmission {
  Uuid id;
  std::string body;

  // Checks in this order, the first issue wins: the description, the reply
  // address, the identifier (a random UUID, else `descriptionInvalid`), the
  // number of screenshots, each screenshot (length, canonical base64, size,
  // running total, signature of its media type), the diagnostics (at most 64
  // events and 262,144 bytes), the body (at most 15,728,640 bytes).
  [[nodiscard]] static std::expected<FeedbackSubmission, FeedbackValidationIssue> make(
      const Uuid& id, std::string_view description, std::string_view replyEmail,
      const std::vector<FeedbackScreenshot>& screenshots, const std::optional<FeedbackDiagnosticSnapshot>& diagnostics);

  friend bool operator==(const FeedbackSubmission&, const FeedbackSubmission&) = default;
};

}  // namespace korvello
