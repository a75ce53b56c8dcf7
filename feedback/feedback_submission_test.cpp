/*
 * Exercises FeedbackSubmission::make and the description check through their public results. Most
 * tests walk a table of inputs with the expected issue, placing values on both sides of a limit.
 * makeSubmission fills in valid defaults, so a case names only the part it is about. The golden
 * test compares whole bodies byte for byte, while others parse the body to look at a single key.
 */
#include "feedback/feedback_submission.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base64.h"
#include "core/json.h"

namespace korvello {
namespace {

// Counts as random: byte 6 is 0x46, giving version 4, and byte 8 is 0xA1, whose top bits are 10.
// Written in upper case so that the golden bodies show the lower-casing.
const Uuid kSubmissionTestID = *Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
const std::string kSubmissionPng("\x89PNG\r\n\x1a\n", 8);

std::string utf8Repeated(std::string_view scalar, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += scalar;
  return text;
}

// The identifier comes last because few cases change it.
std::expected<FeedbackSubmission, FeedbackValidationIssue> makeSubmission(
    std::string_view description, std::string_view reply = "", std::vector<FeedbackScreenshot> screenshots = {},
    std::optional<FeedbackDiagnosticSnapshot> diagnostics = std::nullopt, const Uuid& id = kSubmissionTestID) {
  return FeedbackSubmission::make(id, description, reply, screenshots, diagnostics);
}

// Pads the signature with 'x' up to byteCount. Sizes below 8 would cut the signature itself, so
// callers pass at least 8.
FeedbackScreenshot pngShot(std::size_t byteCount) {
  std::string bytes = kSubmissionPng;
  bytes.resize(byteCount, 'x');
  return {"image/png", base64Encode(bytes)};
}

TEST(FeedbackSubmissionTest, TheDescriptionCheck) {
  using enum FeedbackValidationIssue;
  // The 4,000 emoji take four bytes each and so meet the scalar and the byte limit at the same
  // time. The padded case has 4,004 scalars before trimming and 4,000 after, which proves that the
  // limit is applied to the trimmed text.
  const std::pair<std::string, std::optional<FeedbackValidationIssue>> cases[] = {
      {"", descriptionRequired},
      {" \t\u3000\u00A0\n\uFEFF", descriptionRequired},
      {"\uFEFFThe window froze", std::nullopt},
      {utf8Repeated("a", 4000), std::nullopt},
      {utf8Repeated("\U0001F600", 4000), std::nullopt},  // 16,000 bytes
      {utf8Repeated("a", 4001), descriptionInvalid},
      {"  " + utf8Repeated("a", 4000) + "\n\n", std::nullopt},  // trimmed first
      {"line\twith\ttabs\nand\r\nbreaks", std::nullopt},
      {"bell \u0007", descriptionInvalid},
      {"next line \u0085", descriptionInvalid},
      {"delete \x7F", descriptionInvalid},
      {"escape \x1B[0m", descriptionInvalid},
      {"not UTF-8 \xFF", descriptionInvalid},
  };
  for (const auto& [description, expected] : cases) {
    EXPECT_EQ(feedbackDescriptionIssue(description), expected) << description.substr(0, 40);
  }
  // The check alone does not show what is sent, so this confirms that the body holds the trimmed
  // text with its inner spaces intact.
  auto submission = makeSubmission("\uFEFF The window froze \u3000");
  ASSERT_TRUE(submission);
  EXPECT_EQ(parseJson(submission->body)["description"], "The window froze");
}

TEST(FeedbackSubmissionTest, TheReplyAddressCheck) {
  // 2 + 248 + 4 bytes. This length is accepted below, and the same address with one more byte is
  // refused.
  const std::string longAddress = "a@" + std::string(248, 'b') + ".org";  // 254 bytes
  ASSERT_EQ(longAddress.size(), 254u);
  const std::pair<std::string, bool> cases[] = {
      {"a@b@example.org", false}, {"example.org", false},      {"@example.org", false},
      {"ana@example", false},     {"ana@.org", false},         {"ana@org.", false},
      {"a na@example.org", false}, {"a\u00A0na@example.org", false}, {"<ana@example.org>", false},
      {"ana>@example.org", false}, {longAddress + "x", false}, {"ana@exa\u0007mple.org", false},
      {"ana\xFF@example.org", false},  // not UTF-8
      {longAddress, true},        {"jürgen.müller@beispiel.de", true}, {"a@b.c", true},
      {"  ana@example.org \n", true},
  };
  for (const auto& [address, valid] : cases) {
    auto submission = makeSubmission("It broke", address);
    if (valid) {
      EXPECT_TRUE(submission) << address;
    } else {
      // ASSERT rather than EXPECT, because error() may not be called on a result that holds a
      // value.
      ASSERT_FALSE(submission) << address;
      EXPECT_EQ(submission.error(), FeedbackValidationIssue::emailInvalid) << address;
    }
  }
  // Blank is no address: the key is left out.
  auto blank = makeSubmission("It broke", " \t");
  ASSERT_TRUE(blank);
  EXPECT_FALSE(parseJson(blank->body).contains("reply_email"));
  EXPECT_EQ(parseJson(makeSubmission("It broke", " ana@example.org ")->body)["reply_email"], "ana@example.org");
}

TEST(FeedbackSubmissionTest, GoldenBodies) {
  auto minimal = makeSubmission("Hello");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->id, kSubmissionTestID);
  // Compared as text, not as parsed JSON, since key order and spacing are part of what must stay
  // fixed.
  EXPECT_EQ(minimal->body,
            R"({"description":"Hello","schema_version":1,"screenshots":[],)"
            R"("submission_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})");

  FeedbackDiagnosticSnapshot snapshot;
  snapshot.appVersion = "1.4.2";
  snapshot.appBuild = "42";
  snapshot.operatingSystemVersion = "6.1.0";
  snapshot.architecture = "arm64";
  snapshot.generatedAt = "2026-03-04T05:06:08Z";
  snapshot.events = {{"2026-03-04T05:06:07Z", FeedbackStage::folder, FeedbackCause::storageFailed}};
  // The slash and the non-ASCII letters must appear unescaped in the body, and the trailing
  // newline must be gone. pngShot(8) is the bare signature, hence the short base64 text.
  auto full = makeSubmission("Crash at a/b — ünïcode\n", "ana@example.org", {pngShot(8)}, snapshot);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->body,
            R"({"description":"Crash at a/b — ünïcode","diagnostics":{"app_build":"42","app_version":"1.4.2",)"
            R"("architecture":"arm64","events":[{"cause":"storage_failed","occurred_at":"2026-03-04T05:06:07Z",)"
            R"("stage":"folder"}],"generated_at":"2026-03-04T05:06:08Z","macos_version":"6.1.0","schema_version":1,)"
            R"("truncated":false},"reply_email":"ana@example.org","schema_version":1,)"
            R"("screenshots":[{"data_base64":"iVBORw0KGgo=","media_type":"image/png"}],)"
            R"("submission_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})");
}

TEST(FeedbackSubmissionTest, TheScreenshotChecks) {
  using enum FeedbackValidationIssue;
  // Only the first three bytes are the signature that is checked; the fourth is ordinary content.
  const std::string jpeg("\xFF\xD8\xFF\xE0", 4);
  // "iVBO rw0KGgo" has 12 characters, so it passes the length check and fails in decoding.
  // 5,242,881 bytes pass the base64 length limit and fail on the decoded size. Two full
  // screenshots reach the total of 10,485,760 exactly, so one byte more exceeds it, and that is
  // reported before the missing signature is noticed.
  const std::pair<std::vector<FeedbackScreenshot>, std::optional<FeedbackValidationIssue>> cases[] = {
      {std::vector<FeedbackScreenshot>(6, pngShot(8)), tooManyAttachments},
      {std::vector<FeedbackScreenshot>(5, pngShot(8)), std::nullopt},
      {{{"image/png", ""}}, attachmentTooLarge},
      {{{"image/png", "iVBORw0KGgo"}}, attachmentTooLarge},        // not a multiple of 4
      {{{"image/png", "iVBO rw0KGgo"}}, unsupportedImage},         // does not decode
      {{{"image/png", "iVBORw0KGgp="}}, unsupportedImage},         // non-zero padding bits
      {{{"image/png", "===="}}, unsupportedImage},
      {{{"image/jpeg", base64Encode(kSubmissionPng)}}, unsupportedImage},  // a PNG sent as JPEG
      {{{"image/png", base64Encode(jpeg)}}, unsupportedImage},
      {{{"image/jpeg", base64Encode(jpeg)}}, std::nullopt},
      {{{"image/gif", base64Encode(kSubmissionPng)}}, unsupportedImage},
      {{pngShot(5'242'880), pngShot(5'242'880)}, std::nullopt},
      {{pngShot(5'242'881)}, attachmentTooLarge},
      {{pngShot(5'242'880), pngShot(5'242'880), {"image/png", base64Encode("x")}}, attachmentsTooLarge},
  };
  for (const auto& [screenshots, expected] : cases) {
    auto submission = makeSubmission("Look", "", screenshots);
    // A success becomes an empty optional, so one comparison serves both outcomes. The message
    // prints 16 characters of base64 because some cases hold megabytes; front() needs every case
    // to have a screenshot.
    EXPECT_EQ(submission ? std::nullopt : std::optional(submission.error()), expected)
        << screenshots.size() << " screenshots, the first " << screenshots.front().dataBase64.substr(0, 16);
  }
}

TEST(FeedbackSubmissionTest, ChecksComeInOrderAndBoundTheDiagnostics) {
  using enum FeedbackValidationIssue;
  // This input and the next each break two rules, so the result shows which check runs first.
  EXPECT_EQ(makeSubmission("", "bad").error(), descriptionRequired);
  EXPECT_EQ(makeSubmission("ok", "bad", std::vector<FeedbackScreenshot>(6, pngShot(8))).error(), emailInvalid);
  // Nil and time-based identifiers are not random ones.
  EXPECT_EQ(makeSubmission("ok", "", {}, std::nullopt, Uuid()).error(), descriptionInvalid);
  // Byte 6 is 0x11, so the version is 1; the variant bits are those of a random identifier,
  // leaving the version as the sole reason for refusal.
  EXPECT_EQ(makeSubmission("ok", "", {}, std::nullopt, *Uuid::parse("C232AB00-9414-11EC-B3C8-9F6BDECED846")).error(),
            descriptionInvalid);

  FeedbackDiagnosticSnapshot snapshot;
  // Sixty-four short events stay far below the byte limit, so the 65th added next is refused for
  // the count alone.
  snapshot.events.assign(64, {"2026-03-04T05:06:07Z", FeedbackStage::summary, FeedbackCause::unexpected});
  EXPECT_TRUE(makeSubmission("ok", "", {}, snapshot));
  snapshot.events.push_back(snapshot.events.back());
  EXPECT_EQ(makeSubmission("ok", "", {}, snapshot).error(), attachmentsTooLarge);
}

}  // namespace
}  // namespace korvello
