/*
 * Tests inspection and loading of attachments against real files in a scratch directory, down to
 * inodes, modification times and exact size limits. The helpers reduce a result to its issue, with
 * nullopt for success, so accepted and refused files can share one table. The tests for changed
 * files inspect a file first and then alter it on disk, because a load compares the recorded
 * identity with what it finds. The last test covers the coroutines, where an issue arrives as an
 * exception.
 */
#include "feedback/feedback_attachment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "platform/image/testing/test_images.h"

namespace korvello {
namespace {

using testing::TestImageFormat;

class FeedbackAttachmentTest : public ::testing::Test {
protected:
  std::string file(const std::string& name, std::string_view bytes) {
    std::string path = joinPath(scratch_.path(), name);
    writeFileContents(path, bytes);
    return path;
  }

  // For tests that need a valid attachment. A failure is recorded with the path and a default
  // attachment is returned, so the test runs on instead of reading an absent value.
  FeedbackAttachment inspected(const std::string& path) {
    auto attachment = inspectFeedbackAttachmentNow(path);
    EXPECT_TRUE(attachment) << path;
    return attachment.value_or(FeedbackAttachment{});
  }

  std::optional<FeedbackValidationIssue> inspectionIssue(const std::string& path) {
    auto attachment = inspectFeedbackAttachmentNow(path);
    return attachment ? std::nullopt : std::optional(attachment.error());
  }

  std::optional<FeedbackValidationIssue> loadIssue(const std::vector<FeedbackAttachment>& attachments) {
    auto loaded = loadFeedbackScreenshotsNow(attachments);
    return loaded ? std::nullopt : std::optional(loaded.error());
  }

  PrivateScratchDirectory scratch_ = PrivateScratchDirectory::create("feedback-attachments");
  const std::string png_ = testing::encodedTestImage(TestImageFormat::png);
  const std::string jpeg_ = testing::encodedTestImage(TestImageFormat::jpeg);
};

TEST_F(FeedbackAttachmentTest, InspectionReadsTheIdentityAndTheName) {
  const std::string path = file("shot.png", png_);
  FeedbackAttachment attachment = inspected(path);
  EXPECT_EQ(attachment.path, path);
  EXPECT_EQ(attachment.fileName, "shot.png");
  EXPECT_EQ(attachment.byteCount, static_cast<std::int64_t>(png_.size()));
  struct stat status {};
  ASSERT_EQ(::lstat(path.c_str(), &status), 0);
  EXPECT_EQ(attachment.fileNumber, status.st_ino);
  // Compared as durations since the epoch, nanoseconds included, so a date cut to whole seconds
  // would fail unless tv_nsec happened to be 0.
  EXPECT_EQ(attachment.modifiedAt.time_since_epoch(),
            std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec));
  EXPECT_NE(inspected(path).id, attachment.id) << "choosing a file twice gives two attachments";
}

TEST_F(FeedbackAttachmentTest, InspectionRefusesWhatCannotBeAScreenshot) {
  using enum FeedbackValidationIssue;
  // Exactly 5 × 1,024 × 1,024 bytes, the largest size accepted; larger.png below has one byte
  // more.
  const std::string largest = file("largest.png", testing::paddedTestPng(5'242'880));
  // The link's target is a valid PNG, so the refusal can only come from the link itself.
  ASSERT_EQ(symlink(file("target.png", png_).c_str(), joinPath(scratch_.path(), "link.png").c_str()), 0);
  ASSERT_EQ(mkdir(joinPath(scratch_.path(), "folder.png").c_str(), 0700), 0);
  // picture.heic and no-extension hold PNG bytes and are still refused, as inspection judges the
  // type by the name. photo.JPG shows that an upper-case extension counts too.
  const std::pair<std::string, std::optional<FeedbackValidationIssue>> cases[] = {
      {largest, std::nullopt},
      {file("larger.png", testing::paddedTestPng(5'242'881)), attachmentTooLarge},
      {file("empty.png", ""), attachmentTooLarge},
      {file("photo.JPG", jpeg_), std::nullopt},
      {file("photo.jpe", jpeg_), std::nullopt},
      {file("anim.gif", "GIF89a"), unsupportedImage},
      {file("picture.heic", png_), unsupportedImage},
      {file("no-extension", png_), unsupportedImage},
      {file("jpeg-inside.png", jpeg_), std::nullopt},  // the content is read only at loading
      {joinPath(scratch_.path(), "link.png"), attachmentUnavailable},
      {joinPath(scratch_.path(), "folder.png"), attachmentUnavailable},
      {joinPath(scratch_.path(), "missing.png"), attachmentUnavailable},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(inspectionIssue(path), expected) << path;
}

TEST_F(FeedbackAttachmentTest, LoadingReadsTheSameFilesAsTheirMediaType) {
  FeedbackAttachment png = inspected(file("a.png", png_));
  FeedbackAttachment jpeg = inspected(file("b.jpeg", jpeg_));
  auto loaded = loadFeedbackScreenshotsNow({png, jpeg});
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, (std::vector<FeedbackScreenshot>{{"image/png", base64Encode(png_)},
                                                      {"image/jpeg", base64Encode(jpeg_)}}));
  EXPECT_EQ(loadFeedbackScreenshotsNow({}).value(), std::vector<FeedbackScreenshot>{});
}

TEST_F(FeedbackAttachmentTest, LoadingRefusesChangedFilesAndContentOfAnotherKind) {
  using enum FeedbackValidationIssue;
  FeedbackAttachment jpegAsPng = inspected(file("jpeg-inside.png", jpeg_));
  std::string unsigned_ = png_;
  // Replaces 0x89, the first byte of the PNG signature, and leaves the size as it was.
  unsigned_[0] = 'X';
  FeedbackAttachment noSignature = inspected(file("no-signature.png", unsigned_));
  // The reverse case: the eight signature bytes are intact, so the refusal rests on detection.
  FeedbackAttachment notAnImage = inspected(file("text.png", "\x89PNG\r\n\x1a\nthen nothing of a PNG"));

  FeedbackAttachment edited = inspected(file("edited.png", png_));
  // UTIME_OMIT leaves the access time alone; the second entry moves the modification time to
  // 1,700,000,000 s and 123 ns. Size and inode stay equal, so the modification time is the only
  // difference.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123}};
  ASSERT_EQ(utimensat(AT_FDCWD, edited.path.c_str(), times, 0), 0);
  FeedbackAttachment grown = inspected(file("grown.png", png_));
  writeFileContents(grown.path, png_ + "more");
  FeedbackAttachment replaced = inspected(file("replaced.png", png_));
  // Both files exist at the same moment, so their inodes must differ; deleting the first before
  // creating the second could let the number be reused.
  const std::string other = file("other.png", png_);
  ASSERT_EQ(rename(other.c_str(), replaced.path.c_str()), 0);  // same name, new inode
  FeedbackAttachment deleted = inspected(file("deleted.png", png_));
  ASSERT_EQ(unlink(deleted.path.c_str()), 0);

  const std::pair<FeedbackAttachment, FeedbackValidationIssue> cases[] = {
      {jpegAsPng, unsupportedImage}, {noSignature, unsupportedImage}, {notAnImage, unsupportedImage},
      {edited, attachmentChanged},   {grown, attachmentChanged},      {replaced, attachmentChanged},
      {deleted, attachmentUnavailable},
  };
  // Each attachment is loaded alone, because a load ends at its first issue and would hide the
  // others.
  for (const auto& [attachment, expected] : cases) EXPECT_EQ(loadIssue({attachment}), expected) << attachment.fileName;
}

TEST_F(FeedbackAttachmentTest, LoadingBoundsTheCountAndTheTotal) {
  using enum FeedbackValidationIssue;
  const std::string largest = testing::paddedTestPng(5'242'880);
  FeedbackAttachment first = inspected(file("first.png", largest));
  FeedbackAttachment second = inspected(file("second.png", largest));
  FeedbackAttachment third = inspected(file("third.png", png_));
  EXPECT_EQ(loadIssue({first, second}), std::nullopt) << "10,485,760 bytes in all";
  EXPECT_EQ(loadIssue({first, second, third}), attachmentsTooLarge);

  // Six attachments are too many before any file is looked at.
  FeedbackAttachment missing = third;
  // On its own, this path would give attachmentUnavailable, so the expected issue shows that the
  // count is checked before lstat.
  missing.path = joinPath(scratch_.path(), "never-there.png");
  EXPECT_EQ(loadIssue(std::vector<FeedbackAttachment>(6, missing)), tooManyAttachments);
}

TEST_F(FeedbackAttachmentTest, TheAsynchronousFormsThrowTheIssue) {
  FeedbackAttachment attachment = testing::blockingWait([&] { return inspectFeedbackAttachment(file("c.png", png_)); });
  EXPECT_EQ(attachment.fileName, "c.png");
  auto shots = testing::blockingWait([&] { return loadFeedbackScreenshots({attachment}); });
  EXPECT_EQ(shots.size(), 1u);
  try {
    testing::blockingWait([&] { return inspectFeedbackAttachment(file("d.gif", "GIF89a")); });
    // Reached only if nothing was thrown; an exception of another type passes the catch below and
    // fails the test as well.
    FAIL() << "a GIF was taken";
  } catch (const FeedbackValidationError& error) {
    EXPECT_EQ(error.issue(), FeedbackValidationIssue::unsupportedImage);
  }
}

}  // namespace
}  // namespace korvello
