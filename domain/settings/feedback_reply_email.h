// The reply-address rule of the feedback form, which the settings apply
// before they remember an address. Pure functions, usable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvello {

enum class FeedbackValidationIssue {
  descriptionRequired, descriptionInvalid, emailInvalid, tooManyAttachments, attachmentTooLarge,
  attachmentsTooLarge, unsupportedImage, attachmentUnavailable, attachmentChanged,
};

// The text without the feedback white space (25 characters: tab, line breaks,
// spaces of every width, U+FEFF; not U+0085) at both ends.
std::string trimFeedbackWhitespace(std::string_view text);

// `emailInvalid` or nothing; an address that is empty after trimming is no issue.
std::optional<FeedbackValidationIssue> feedbackValidationIssue(std::string_view replyEmail);

}  // namespace korvello
