/*
 * Runs snapshots on the real file system inside a scratch directory. Files are written, published
 * over and restored, and then the bytes, the mode and the directory listing are compared. Because
 * the listing includes hidden names, a forgotten backup or a partial copy shows up as an extra
 * entry.
 */
#include "records/artifacts/artifact_original_snapshot.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <regex>
#include <vector>

#include <gtest/gtest.h>

#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/posix_file.h"

namespace korvello {
namespace {

class ArtifactOriginalSnapshotTest : public ::testing::Test {
protected:
  PrivateScratchDirectory dir_ = PrivateScratchDirectory::create("korvello-snapshot");
  DurableFileSystem& fileSystem_ = *DurableFileSystem::production();

  std::string path(const std::string& name) const { return joinPath(dir_.path(), name); }
  // The mode applies only when the file is created; an existing file is truncated in place and
  // keeps its own. The 0640 is what the backup's mode is later compared with.
  void write(const std::string& name, std::string_view bytes) const {
    UniqueFd fd = openFile(path(name), O_WRONLY | O_CREAT | O_TRUNC, 0640);
    writeAll(fd.get(), bytes, name);
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir_.path().c_str());
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    // readdir promises no order, so the names are sorted for the comparisons.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Publishes bytes over a destination the way the artifact publishers do.
  ArtifactOriginalSnapshot publish(const std::string& name, std::string_view bytes) {
    // The new bytes are staged first, then the old file is captured, then the staged file replaces
    // it. Capturing after the replacement would back up the new bytes.
    FileURL temporary = writeSynchronizedTemporarySibling(fileSystem_, bytes, FileURL::file(path(name)));
    ArtifactOriginalSnapshot snapshot = ArtifactOriginalSnapshot::capture(fileSystem_, path(name));
    replaceDurably(fileSystem_, temporary, FileURL::file(path(name)));
    return snapshot;
  }
};

TEST_F(ArtifactOriginalSnapshotTest, RestoreReturnsTheExactFormerState) {
  write("a-transcript.md", "old transcript");
  ArtifactOriginalSnapshot existing = publish("a-transcript.md", "new transcript");
  ArtifactOriginalSnapshot missing = publish("a-speakers.json", "{}");
  EXPECT_TRUE(existing.originallyExisted);
  ASSERT_TRUE(existing.backupURL);
  EXPECT_TRUE(std::regex_match(lastPathComponent(*existing.backupURL),
                               std::regex(R"(\.a-transcript\.md\.[0-9A-F-]{36}\.backup)")));
  EXPECT_EQ(readFileContents(*existing.backupURL), "old transcript");
  EXPECT_EQ(lstatPath(*existing.backupURL)->st_mode & 0777, 0640u);
  EXPECT_EQ(missing, (ArtifactOriginalSnapshot{FileURL::file(path("a-speakers.json")), std::nullopt, false}));

  // Rollback in reverse order: the missing file is missing again, the old
  // bytes are back and no backup is left.
  missing.restore(fileSystem_);
  existing.restore(fileSystem_);
  EXPECT_EQ(entries(), std::vector<std::string>{"a-transcript.md"});
  EXPECT_EQ(readFileContents(path("a-transcript.md")), "old transcript");
  // Restoring a missing-file snapshot when nothing was published does nothing.
  EXPECT_NO_THROW(missing.restore(fileSystem_));
}

TEST_F(ArtifactOriginalSnapshotTest, CapturesAreDistinctAndAFailedRestoreKeepsTheDestination) {
  write("s.md", "summary");
  ArtifactOriginalSnapshot first = ArtifactOriginalSnapshot::capture(fileSystem_, path("s.md"));
  ArtifactOriginalSnapshot second = ArtifactOriginalSnapshot::capture(fileSystem_, path("s.md"));
  // Each capture draws a new UUID, so two snapshots of one file do not share a backup.
  EXPECT_NE(first.backupURL, second.backupURL);
  write("s.md", "published");
  // Without its backup the first snapshot's rename fails with ENOENT, and the published file must
  // survive that.
  removeItemQuietly(fileSystem_, FileURL::file(*first.backupURL));
  try {
    first.restore(fileSystem_);
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(e.errnoValue(), ENOENT);
  }
  EXPECT_EQ(readFileContents(path("s.md")), "published");
  // The second snapshot owns a separate backup, so it still works after the first one failed.
  second.restore(fileSystem_);
  EXPECT_EQ(readFileContents(path("s.md")), "summary");

  // A dangling symbolic link counts as missing: no backup is made.
  ASSERT_EQ(::symlink(path("nowhere").c_str(), path("dangling").c_str()), 0);
  EXPECT_FALSE(ArtifactOriginalSnapshot::capture(fileSystem_, path("dangling")).originallyExisted);
  // A copy that cannot be made throws and leaves no partial backup.
  ASSERT_EQ(::mkdir(path("adir").c_str(), 0700), 0);
  // A directory is no symbolic link, so the copy is attempted, but it is rejected before a backup
  // file is created.
  EXPECT_THROW(ArtifactOriginalSnapshot::capture(fileSystem_, path("adir")), FileError);
  // No backup is left: the first was deleted above and the second was renamed back to "s.md".
  EXPECT_EQ(entries(), (std::vector<std::string>{"adir", "dangling", "s.md"}));
}

}  // namespace
}  // namespace korvello
