/*
 * Trims a reply address and checks its shape by code point. The check trims for itself, so white
 * space at the ends is accepted while white space inside makes the address invalid; a caller that
 * wants the text that was judged has to trim as well.
 */
#include "domain/settings/feedback_reply_email.h"

#include "core/text/text.h"

namespace korvello {
namespace {

bool isFeedbackWhitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

}  // namespace

std::string trimFeedbackWhitespace(std::string_view text) {
  std::u32string scalars = text::toUtf32(text);
  std::size_t begin = 0;
  std::size_t end = scalars.size();
  while (begin < end && isFeedbackWhitespace(scalars[begin])) ++begin;
  while (end > begin && isFeedbackWhitespace(scalars[end - 1])) --end;
  return text::fromUtf32(scalars.substr(begin, end - begin));
}

std::optional<FeedbackValidationIssue> feedbackValidationIssue(std::string_view replyEmail) {
  const std::string address = trimFeedbackWhitespace(replyEmail);
  if (address.empty()) return std::nullopt;
  // The limit counts UTF-8 bytes after trimming: 254 ASCII characters get past it, 128 two-byte
  // ones do not.
  if (address.size() > 254) return FeedbackValidationIssue::emailInvalid;
  const std::u32string scalars = text::toUtf32(address);
  std::size_t atSigns = 0;
  std::size_t atIndex = 0;
  for (std::size_t i = 0; i < scalars.size(); ++i) {
    char32_t c = scalars[i];
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || isFeedbackWhitespace(c) || c == U'<' || c == U'>' || c == 0xFFFD) {
      return FeedbackValidationIssue::emailInvalid;
    }
    if (c == U'@') {
      ++atSigns;
      atIndex = i;
    }
  }
  if (atSigns != 1 || atIndex == 0) return FeedbackValidationIssue::emailInvalid;
  std::u32string domain = scalars.substr(atIndex + 1);
  if (domain.size() < 3) return FeedbackValidationIssue::emailInvalid;
  // Looks for a dot strictly inside the domain: "a.b" passes, ".ab" and "ab." fail. The length
  // test above keeps size() - 2 from wrapping round.
  if (domain.substr(1, domain.size() - 2).find(U'.') == std::u32string::npos) return FeedbackValidationIssue::emailInvalid;
  return std::nullopt;
}

}  // namespace korvello
