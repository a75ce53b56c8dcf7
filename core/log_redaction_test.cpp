/*
 * Runs two tables of inputs through the redaction functions and compares the exact texts. One
 * table feeds paths as plain strings, the other wraps exceptions in `exception_ptr`s. Both build
 * paths from the same title and folder, whose dots and endings could pass for file extensions or
 * record file names.
 */
#include "core/log_redaction.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/file_error.h"

namespace korvello {
namespace {

// The dot makes `.final` look like an extension: the record directory must still come out as "…",
// without that suffix.
constexpr std::string_view kTitle = "Budget-review.final";
// Ends in `.md`, so the folder's own path is described as "….md": the known extension is kept and
// the rest dropped.
constexpr std::string_view kFolder = "Acme notes.md";

TEST(LogRedactionTest, DescribesPathsByTheirKind) {
  const std::string record = "/home/u/.local/share/Korvello/records/" + std::string(kFolder) + "/2026-01-02-" +
                             std::string(kTitle);
  // Files repeat their directory's name as a prefix, so the title stands twice in each path built
  // from `base`.
  const std::string base = record + "/2026-01-02-" + std::string(kTitle);
  const std::pair<std::string, std::string> cases[] = {
      {base + "-transcript.md", "transcript file"},
      {base + "-record.md", "record file"},
      {base + "-summary.md", "summary file"},
      {base + "-notes.md", "notes file"},
      {base + "-audio.m4a", "audio file"},
      {base + "-speakers.json", "speaker data file"},
      // A name that ends like a record file is described as one, never quoted.
      {record + "-notes.md", "notes file"},
      {"/r/Weekly-notes.md-transcript.md", "transcript file"},
      {record + "/.2026-01-02-x-record.md.0F1E2D3C-0000-4000-8000-000000000000.tmp", "record file (.tmp sibling)"},
      {record + "/.2026-01-02-x-summary.md.0F1E2D3C-0000-4000-8000-000000000000.backup",
       "summary file (.backup sibling)"},
      {record + "/.2026-01-02-x-record.md.0F1E2D3C-0000-4000-8000-000000000000.publication",
       "record file (.publication sibling)"},
      {record, "…"},
      {record + "/", "…"},
      {"/home/u/.local/share/Korvello/records/" + std::string(kFolder), "….md"},
      {"/lib/records/.recording-staging/0f1e2d3c-0000-4000-8000-000000000000.m4a", ".recording-staging/….m4a"},
      {"/lib/records/.recording-staging", ".recording-staging"},
      {"/lib/records/.record-directory-operations/x.json", ".record-directory-operations/….json"},
      {"", "…"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(describePathWithoutNames(path), expected) << path;
}

TEST(LogRedactionTest, DescribesErrorsWithoutTheirMessages) {
  const std::string path = "/records/" + std::string(kFolder) + "/" + std::string(kTitle);
  // The expected strings include libstdc++'s spelling of the type name and the C library's error
  // texts, so they hold for that platform.
  const std::pair<std::exception_ptr, std::string> cases[] = {
      {std::make_exception_ptr(FileError(FileError::Kind::notFound, "rename", path, ENOENT)),
       "FileError.notFound (rename: No such file or directory)"},
      {std::make_exception_ptr(Error("SummaryArtifactPublisherError", 0, "rollbackFailed: " + path)),
       "SummaryArtifactPublisherError code 0"},
      {std::make_exception_ptr(std::filesystem::filesystem_error(
           "cannot copy", path, std::make_error_code(std::errc::no_space_on_device))),
       "std::filesystem::__cxx11::filesystem_error: No space left on device"},
      {std::make_exception_ptr(std::runtime_error(path)), "std::runtime_error"},
      {std::make_exception_ptr(42), "unknown error"},
      {std::exception_ptr(), "unknown error"},
  };
  for (const auto& [error, expected] : cases) {
    const std::string text = describeWithoutNames(error);
    EXPECT_EQ(text, expected);
    // Checked apart from the exact text, so a row whose expected string itself held the title
    // would fail too.
    EXPECT_EQ(text.find(kTitle), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace korvello
