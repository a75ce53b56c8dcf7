/*
 * Checks image files for a feedback submission and turns them into base64 text, in two phases that
 * share a recorded identity of size, modification time and inode. Inspection records that identity
 * through lstat and judges the type by name alone. Loading looks again, compares, reads through
 * its own descriptor, looks once more, and only then judges the content. Issues travel as
 * std::expected through the blocking functions; the coroutines at the end run these off the
 * caller's executor and turn an issue into an exception.
 */
#include "feedback/feedback_attachment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "core/base64.h"
#include "core/concurrency/run_blocking.h"
#include "core/concurrency/task_handle.h"
#include "core/eintr.h"
#include "core/file_system.h"
#include "core/unique_fd.h"
#include "platform/image/image_type.h"

namespace korvello {
namespace {

constexpr std::string_view kAttachmentPngSignature("\x89PNG\r\n\x1a\n", 8);
constexpr std::string_view kAttachmentJpegSignature("\xFF\xD8\xFF", 3);

// The extension of the file name: what follows its last ".", unless that
// "." begins the name (".png" is a hidden file without one).
std::string_view attachmentExtension(std::string_view fileName) {
  // "a.b.png" gives "png"; a name ending in its only dot, such as "shot.", gives an empty
  // extension rather than an error.
  std::size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return fileName.substr(dot + 1);
}

std::optional<ImageType> attachmentNameType(const std::string& path) {
  const std::string name = lastPathComponent(path);
  return imageTypeOfExtension(attachmentExtension(name));
}

// Both parts of the timestamp count, since two writes within one second differ only in tv_nsec.
// Inspection and loading must convert alike, or an untouched file would compare as changed.
Date attachmentModificationDate(const struct stat& status) {
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(status.st_mtim.tv_sec) +
                                                         std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

// The file kind is tested first because st_size describes content only for a regular file; for a
// folder it could pass or fail the range by chance.
std::expected<FeedbackAttachmentAttributes, FeedbackValidationIssue> attributesOfStatus(const struct stat& status) {
  if (!S_ISREG(status.st_mode)) return std::unexpected(FeedbackValidationIssue::attachmentUnavailable);
  const auto size = static_cast<std::int64_t>(status.st_size);
  if (size < 1 || size > FeedbackLimits::kMaximumScreenshotBytes) {
    return std::unexpected(FeedbackValidationIssue::attachmentTooLarge);
  }
  return FeedbackAttachmentAttributes{size, attachmentModificationDate(status),
                                      static_cast<std::uint64_t>(status.st_ino)};
}

// Reads at most `limit` bytes; nullopt on a read error.
std::optional<std::string> readAttachmentBytes(int fd, std::size_t limit) {
  std::string bytes(limit, '\0');
  std::size_t filled = 0;
  // read may return fewer bytes than asked for, so the loop continues until the limit or the end
  // of the file (a count of 0). An error discards what was already read.
  while (filled < limit) {
    ssize_t got = retryingOnInterrupt([&] { return ::read(fd, bytes.data() + filled, limit - filled); });
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace

std::expected<FeedbackAttachmentAttributes, FeedbackValidationIssue> readFeedbackAttachmentAttributes(
    const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::unexpected(FeedbackValidationIssue::attachmentUnavailable);
  return attributesOfStatus(status);
}

std::expected<FeedbackAttachment, FeedbackValidationIssue> inspectFeedbackAttachmentNow(const std::string& path) {
  auto attributes = readFeedbackAttachmentAttributes(path);
  if (!attributes) return std::unexpected(attributes.error());
  // The file is looked at before its name, so a missing "x.gif" reports attachmentUnavailable, not
  // unsupportedImage.
  std::optional<ImageType> type = attachmentNameType(path);
  if (type != ImageType::png && type != ImageType::jpeg) {
    return std::unexpected(FeedbackValidationIssue::unsupportedImage);
  }
  return FeedbackAttachment{Uuid::random(),         path, lastPathComponent(path), attributes->byteCount,
                            attributes->modifiedAt, attributes->fileNumber};
}

std::expected<FeedbackScreenshot, FeedbackValidationIssue> loadFeedbackScreenshotNow(
    const FeedbackAttachment& attachment, std::int64_t& runningByteCount) {
  auto first = readFeedbackAttachmentAttributes(attachment.path);
  if (!first) return std::unexpected(first.error());
  // Only the three identity fields take part; the id and the display name say nothing about the
  // file on disk.
  const FeedbackAttachmentAttributes chosen{attachment.byteCount, attachment.modifiedAt, attachment.fileNumber};
  if (*first != chosen) return std::unexpected(FeedbackValidationIssue::attachmentChanged);
  // Added before the file is opened, so a load over the total stops without reading the file that
  // crosses it. Two files of 5,242,880 bytes reach 10,485,760 and still pass.
  runningByteCount += first->byteCount;
  if (runningByteCount > FeedbackLimits::kMaximumScreenshotsBytes) {
    return std::unexpected(FeedbackValidationIssue::attachmentsTooLarge);
  }

  // No link is followed and no device or pipe opened in place of the file
  // lstat saw; the second look below catches any other swap.
  UniqueFd fd(retryingOnInterrupt(
      [&] { return ::open(attachment.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); }));
  if (!fd) return std::unexpected(FeedbackValidationIssue::attachmentUnavailable);
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
    return std::unexpected(FeedbackValidationIssue::attachmentUnavailable);
  }
  // One byte past the limit tells a file that grew from one that fits.
  std::optional<std::string> bytes =
      readAttachmentBytes(fd.get(), static_cast<std::size_t>(FeedbackLimits::kMaximumScreenshotBytes) + 1);
  fd.reset();
  if (!bytes) return std::unexpected(FeedbackValidationIssue::attachmentUnavailable);
  auto second = readFeedbackAttachmentAttributes(attachment.path);
  if (!second) return std::unexpected(second.error());
  // Three checks, each for a different moment: the count of bytes read catches a file that grew or
  // shrank before the read ended, the second lstat a change seen at the path, and the opened inode
  // a file swapped in before open, even if the first one was put back afterwards.
  if (static_cast<std::int64_t>(bytes->size()) != first->byteCount || *second != *first ||
      static_cast<std::uint64_t>(opened.st_ino) != first->fileNumber) {
    return std::unexpected(FeedbackValidationIssue::attachmentChanged);
  }

  std::optional<ImageType> detected = detectedImageType(*bytes);
  std::string mediaType;
  // Both tests must agree: a detected type whose leading bytes lack the signature, or a signature
  // on something detection does not recognise, yields no media type.
  if (detected == ImageType::png && bytes->starts_with(kAttachmentPngSignature)) {
    mediaType = "image/png";
  } else if (detected == ImageType::jpeg && bytes->starts_with(kAttachmentJpegSignature)) {
    mediaType = "image/jpeg";
  } else {
    return std::unexpected(FeedbackValidationIssue::unsupportedImage);
  }
  // A JPEG in a file named as PNG is refused: the name must say what it holds.
  if (attachmentNameType(attachment.path) != detected) {
    return std::unexpected(FeedbackValidationIssue::unsupportedImage);
  }
  return FeedbackScreenshot{std::move(mediaType), base64Encode(*bytes)};
}

std::expected<std::vector<FeedbackScreenshot>, FeedbackValidationIssue> loadFeedbackScreenshotsNow(
    const std::vector<FeedbackAttachment>& attachments) {
  if (attachments.size() > FeedbackLimits::kMaximumScreenshots) {
    return std::unexpected(FeedbackValidationIssue::tooManyAttachments);
  }
  std::vector<FeedbackScreenshot> screenshots;
  std::int64_t runningByteCount = 0;
  for (const FeedbackAttachment& attachment : attachments) {
    auto screenshot = loadFeedbackScreenshotNow(attachment, runningByteCount);
    // Screenshots already loaded are dropped with the vector, so the caller gets all of them or
    // none.
    if (!screenshot) return std::unexpected(screenshot.error());
    screenshots.push_back(std::move(*screenshot));
  }
  return screenshots;
}

Task<FeedbackAttachment> inspectFeedbackAttachment(std::string path) {
  // Detached: the caller's cancellation does not stop the file work, and it
  // never runs on the caller's executor.
  auto handle = spawnDetached(TaskPriority::userInitiated, [path = std::move(path)]() -> Task<FeedbackAttachment> {
    // The inner lambda borrows path from the enclosing closure, which must stay alive until the
    // awaited work ends.
    auto inspected = co_await runBlocking([&] { return inspectFeedbackAttachmentNow(path); });
    if (!inspected) throw FeedbackValidationError(inspected.error());
    co_return std::move(*inspected);
  });
  // An issue thrown inside the detached task reaches the caller here, through the handle.
  co_return co_await handle.value();
}

Task<std::vector<FeedbackScreenshot>> loadFeedbackScreenshots(std::vector<FeedbackAttachment> attachments) {
  auto handle = spawnDetached(TaskPriority::userInitiated,
                              [attachments = std::move(attachments)]() -> Task<std::vector<FeedbackScreenshot>> {
                                auto loaded = co_await runBlocking([&] { return loadFeedbackScreenshotsNow(attachments); });
                                if (!loaded) throw FeedbackValidationError(loaded.error());
                                co_return std::move(*loaded);
                              });
  co_return co_await handle.value();
}

}  // namespace korvello
