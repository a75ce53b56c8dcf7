// Screenshots chosen by the user: `FeedbackAttachment` records what a chosen
// file is (name, size, modification time, inode) and that it names a PNG or
// JPEG file of an acceptable size; loading reads each file once more into a
// `FeedbackScreenshot`, refusing a file that changed since it was chosen or
// whose content is not the image its name says.
//
//   FeedbackAttachment attachment = co_await inspectFeedbackAttachment("/home/ana/shot.png");
//   std::vector<FeedbackScreenshot> shots = co_await loadFeedbackScreenshots({attachment});
//
// The attributes come from lstat, so a symbolic link is refused rather than
// followed; no file larger than 5,242,880 bytes is read. Failures are
// `FeedbackValidationIssue`s (thrown as `FeedbackValidationError` by the
// asynchronous forms); nothing is logged.
//
// Thread rule: the `...Now` functions block on the files and run on any
// thread but the main actor's; `inspectFeedbackAttachment` and
// `loadFeedbackScreenshots` run them in a detached task of user-initiated
// priority on the blocking pool (the caller's cancellation does not reach
// them) and resume the caller on its executor. Attachments are values that
// hold the path and the identity, never the bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "core/date.h"
#include "core/uuid.h"
#include "feedback/feedback_submission.h"

namespace korvello {

struct FeedbackAttachmentAttributes {
  std::int64_t byteCount = 0;
  Date modifiedAt;  // to the nanosecond
  std::uint64_t fileNumber = 0;
  friend bool operator==(const FeedbackAttachmentAttributes&, const FeedbackAttachmentAttributes&) = default;
};

struct FeedbackAttachment {
  // New for every inspection: the same file chosen twice is two attachments.
  Uuid id;
  std::string path;      // as chosen
  std::string fileName;  // its last component, for display
  std::int64_t byteCount = 0;
  Date modifiedAt;
  std::uint64_t fileNumber = 0;
  friend bool operator==(const FeedbackAttachment&, const FeedbackAttachment&) = default;
};

// `attachmentUnavailable` when lstat fails or finds anything but a regular
// file; `attachmentTooLarge` for 0 bytes or more than 5,242,880.
[[nodiscard]] std::expected<FeedbackAttachmentAttributes, FeedbackValidationIssue> readFeedbackAttachmentAttributes(
    const std::string& path);

// The attributes, then the extension: only PNG and JPEG names pass
// (`unsupportedImage`); the content is not read.
[[nodiscard]] std::expected<FeedbackAttachment, FeedbackValidationIssue> inspectFeedbackAttachmentNow(
    const std::string& path);

// One screenshot of a load; `runningByteCount` holds the sizes of the load's
// earlier attachments and grows by this one's.
[[nodiscard]] std::expected<FeedbackScreenshot, FeedbackValidationIssue> loadFeedbackScreenshotNow(
    const FeedbackAttachment& attachment, std::int64_t& runningByteCount);

// More than 5 attachments give `tooManyAttachments` before any file is
// touched; otherwise every attachment in order, the first issue ending it.
[[nodiscard]] std::expected<std::vector<FeedbackScreenshot>, FeedbackValidationIssue> loadFeedbackScreenshotsNow(
    const std::vector<FeedbackAttachment>& attachments);

Task<FeedbackAttachment> inspectFeedbackAttachment(std::string path);
Task<std::vector<FeedbackScreenshot>> loadFeedbackScreenshots(std::vector<FeedbackAttachment> attachments);

}  // namespace korvello
