/*
 * Checks the parts of a feedback report and turns them into the JSON body to send.
 * FeedbackSubmission::make runs the checks from cheap to costly, returns the first issue found,
 * and builds the payload only after the parts have passed. Screenshots are decoded merely to be
 * checked; the body carries their original base64 text. The size of the finished body is the last
 * check, since it is known only after encoding.
 */
#include "feedback/feedback_submission.h"

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/json.h"
#include "core/text/text.h"

namespace korvello {
namespace {

constexpr std::string_view kSubmissionPngSignature("\x89PNG\r\n\x1a\n", 8);
constexpr std::string_view kSubmissionJpegSignature("\xFF\xD8\xFF", 3);

// Covers the C0 controls except tab, line feed and carriage return, then DEL and the C1 range, so
// U+0085 is refused although it also means a line break.
bool isForbiddenDescriptionScalar(char32_t c) {
  if (c <= 0x1F) return c != U'\t' && c != U'\n' && c != U'\r';
  return c >= 0x7F && c <= 0x9F;
}

// A UUID keeps its version in the high four bits of byte 6 and its variant in the top two bits of
// byte 8. Random ones have version 4 and variant binary 10.
bool isRandomUuid(const Uuid& id) {
  const auto& bytes = id.bytes();
  return (bytes[6] >> 4) == 0x4 && (bytes[8] >> 6) == 0x2;
}

// Adds the decoded size to runningByteCount, which the caller carries from one screenshot to the
// next, so the total limit covers the whole list.
std::optional<FeedbackValidationIssue> screenshotIssue(const FeedbackScreenshot& screenshot,
                                                       std::int64_t& runningByteCount) {
  const std::string& text = screenshot.dataBase64;
  // Bounding the text first avoids decoding a huge input.
  if (text.empty() || text.size() % 4 != 0 || text.size() > FeedbackLimits::kMaximumScreenshotBase64Length) {
    return FeedbackValidationIssue::attachmentTooLarge;
  }
  std::optional<std::string> bytes = base64DecodeStrict(text);
  // The strict decoder already refuses non-canonical text; the re-encoding
  // keeps the body's bytes exactly what the image's bytes give.
  if (!bytes || base64Encode(*bytes) != text) return FeedbackValidationIssue::unsupportedImage;
  const auto size = static_cast<std::int64_t>(bytes->size());
  // Still needed after the length check: 5,242,880 and 5,242,881 bytes both encode to 6,990,508
  // characters, so only the decoded size tells them apart.
  if (size == 0 || size > FeedbackLimits::kMaximumScreenshotBytes) return FeedbackValidationIssue::attachmentTooLarge;
  runningByteCount += size;
  if (runningByteCount > FeedbackLimits::kMaximumScreenshotsBytes) return FeedbackValidationIssue::attachmentsTooLarge;
  // The declared type and the leading bytes must agree; a PNG labelled image/jpeg leaves both
  // flags false.
  const bool png = screenshot.mediaType == "image/png" && bytes->starts_with(kSubmissionPngSignature);
  const bool jpeg = screenshot.mediaType == "image/jpeg" && bytes->starts_with(kSubmissionJpegSignature);
  if (!png && !jpeg) return FeedbackValidationIssue::unsupportedImage;
  return std::nullopt;
}

}  // namespace

FeedbackValidationError::FeedbackValidationError(FeedbackValidationIssue issue)
    : Error("FeedbackValidationIssue", static_cast<int>(issue), "The feedback cannot be sent as it stands"),
      issue_(issue) {}

std::optional<FeedbackValidationIssue> feedbackDescriptionIssue(std::string_view description) {
  // Must come first, because trimming and the conversion to scalars work on well-formed text.
  if (!text::isValidUtf8(description)) return FeedbackValidationIssue::descriptionInvalid;
  const std::string trimmed = trimFeedbackWhitespace(description);
  if (trimmed.empty()) return FeedbackValidationIssue::descriptionRequired;
  const std::u32string scalars = text::toUtf32(trimmed);
  // Limits apply to the trimmed text, so surrounding white space costs the user nothing.
  if (scalars.size() > FeedbackLimits::kMaximumDescriptionScalars ||
      trimmed.size() > FeedbackLimits::kMaximumDescriptionBytes) {
    return FeedbackValidationIssue::descriptionInvalid;
  }
  for (char32_t c : scalars) {
    if (isForbiddenDescriptionScalar(c)) return FeedbackValidationIssue::descriptionInvalid;
  }
  return std::nullopt;
}

std::expected<FeedbackSubmission, FeedbackValidationIssue> FeedbackSubmission::make(
    const Uuid& id, std::string_view description, std::string_view replyEmail,
    const std::vector<FeedbackScreenshot>& screenshots, const std::optional<FeedbackDiagnosticSnapshot>& diagnostics) {
  if (auto issue = feedbackDescriptionIssue(description)) return std::unexpected(*issue);
  // Text that is not UTF-8 could never be written into the body.
  if (feedbackValidationIssue(replyEmail) || !text::isValidUtf8(replyEmail)) {
    return std::unexpected(FeedbackValidationIssue::emailInvalid);
  }
  if (!isRandomUuid(id)) return std::unexpected(FeedbackValidationIssue::descriptionInvalid);
  if (screenshots.size() > FeedbackLimits::kMaximumScreenshots) {
    return std::unexpected(FeedbackValidationIssue::tooManyAttachments);
  }
  // Counts decoded bytes, not base64 characters.
  std::int64_t runningByteCount = 0;
  for (const FeedbackScreenshot& screenshot : screenshots) {
    if (auto issue = screenshotIssue(screenshot, runningByteCount)) return std::unexpected(*issue);
  }
  Json snapshot;
  if (diagnostics) {
    if (diagnostics->events.size() > FeedbackDiagnostics::kMaximumEvents) {
      return std::unexpected(FeedbackValidationIssue::attachmentsTooLarge);
    }
    // Encoded once on its own to measure it against the snapshot limit; the same JSON value is
    // moved into the payload later.
    snapshot = toJson(*diagnostics);
    std::string encoded;
    try {
      encoded = dumpCompact(snapshot);
    } catch (const std::exception&) {
      // Versions and events are sanitized texts; a snapshot that still does
      // not encode cannot be sent.
      return std::unexpected(FeedbackValidationIssue::attachmentsTooLarge);
    }
    if (encoded.size() > FeedbackDiagnostics::kMaximumSnapshotBytes) {
      return std::unexpected(FeedbackValidationIssue::attachmentsTooLarge);
    }
  }

  // nlohmann's objects keep their keys sorted and never escape "/".
  Json payload{{"schema_version", 1}, {"submission_id", id.lowercaseString()}};
  payload["description"] = trimFeedbackWhitespace(description);
  if (std::string reply = trimFeedbackWhitespace(replyEmail); !reply.empty()) payload["reply_email"] = reply;
  Json shots = Json::array();
  for (const FeedbackScreenshot& screenshot : screenshots) {
    shots.push_back(Json{{"media_type", screenshot.mediaType}, {"data_base64", screenshot.dataBase64}});
  }
  payload["screenshots"] = std::move(shots);
  if (diagnostics) payload["diagnostics"] = std::move(snapshot);
  // Every text in the payload has been checked by now: description and reply are UTF-8, media
  // types are one of two constants, and the snapshot has already been encoded once.
  std::string body = dumpCompact(payload);
  // Two screenshots of the largest size take 13,981,016 base64 characters, which leaves 1,747,624
  // bytes for everything else.
  if (body.size() > FeedbackLimits::kMaximumBodyBytes) {
    return std::unexpected(FeedbackValidationIssue::attachmentsTooLarge);
  }
  return FeedbackSubmission{id, std::move(body)};
}

}  // namespace korvello
