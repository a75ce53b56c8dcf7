/*
 * Tests the swap against real files in a scratch directory, with a file system that can be told to
 * throw at a chosen rename or restore. The fixture writes three old files and prepares new content
 * for them. Each test runs a swap, then compares the joined contents and the directory's full set
 * of names, so that a leftover staged copy or backup shows up as an extra entry.
 */
#include "records/artifacts/artifact_swap.h"

#include <unistd.h>

#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/file_path.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "core/uuid.h"
#include "records/artifacts/artifact_hidden_siblings.h"
#include "records/testing/artifact_step_file_system.h"
#include "records/testing/record_files_fixture.h"

namespace korvello {
namespace {

using testing::RecordFilesFixture;

// The production file system; a replace can fail before or after its n-th
// rename (a failed directory sync comes after the rename took place), and
// one restore can fail.
class SteppingFileSystem final : public testing::ArtifactStepFileSystem {
public:
  int failReplace = 0;
  bool failAfterRename = false;
  int failRestore = 0;

protected:
  void stepBegins(Step step, const FileURL&) override {
    // Counts replaces from 1, so the default 0 never matches. The count is raised even when the
    // failure is meant for after the rename, because renamed() compares the same number.
    if (step == Step::replace && ++replaces_ == failReplace && !failAfterRename) {
      throw std::runtime_error("rename refused");
    }
    if (step == Step::restore && ++restores_ == failRestore) throw std::runtime_error("restore failed");
  }
  void renamed(Step step, const FileURL&) override {
    // No increment here: `replaces_` still holds the number that stepBegins() gave this replace.
    if (step == Step::replace && replaces_ == failReplace && failAfterRename) {
      throw std::runtime_error("directory sync failed");
    }
  }

private:
  int replaces_ = 0;
  int restores_ = 0;
};

class ArtifactSwapTest : public ::testing::Test {
protected:
  ArtifactSwapTest() {
    for (const char* name : {"a.md", "b.md", "c.md"}) {
      const std::string path = joinPath(scratch_.path(), name);
      RecordFilesFixture::writeFile(path, std::string("old ") + name);
      artifacts_.push_back({FileURL::file(path), std::string("new ") + name});
    }
  }

  std::string contents() const {
    std::string all;
    // The bar after each file keeps the texts apart, so a mix of old and new files can be read off
    // one string.
    for (const auto& artifact : artifacts_) all += RecordFilesFixture::readFile(artifact.destinationURL.fileSystemPath()) + "|";
    return all;
  }
  // A set, since a directory lists its names in no fixed order.
  std::set<std::string> entries() const {
    auto names = directoryEntryNames(scratch_.path());
    return {names.begin(), names.end()};
  }

  PrivateScratchDirectory scratch_ = PrivateScratchDirectory::create("artifact-swap-test");
  std::vector<ArtifactSwap::Artifact> artifacts_;
  // Shared by every swap of one test, so a backup remembered by the first is known to the second.
  ArtifactHiddenSiblings siblings_;
  const std::string old_ = "old a.md|old b.md|old c.md|";
  const std::set<std::string> destinations_{"a.md", "b.md", "c.md"};
};

TEST_F(ArtifactSwapTest, AFailureAtAnyRenamePutsBackEveryReplacedFile) {
  struct Case {
    int failingRename;
    bool afterRename;
  };
  // A rename that took place before its step failed replaced its destination
  // too, and is put back with the others.
  for (Case c : {Case{1, false}, Case{2, false}, Case{3, false}, Case{1, true}, Case{2, true}, Case{3, true}}) {
    SCOPED_TRACE(std::to_string(c.failingRename) + (c.afterRename ? " after" : " before"));
    SteppingFileSystem fileSystem;
    fileSystem.failReplace = c.failingRename;
    fileSystem.failAfterRename = c.afterRename;
    // Case{2, true} renames a.md and b.md before the throw and must restore both; Case{2, false}
    // renames only a.md. c.md is untouched in both.
    auto result = ArtifactSwap(fileSystem, siblings_).run(artifacts_);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().restoreFailures.empty());
    EXPECT_THROW(std::rethrow_exception(result.error().error), std::runtime_error);
    EXPECT_EQ(contents(), old_);
    EXPECT_EQ(entries(), destinations_);
  }
}

TEST_F(ArtifactSwapTest, TheStepBeforeTheFirstRenameSeesEveryStagedCopyAndCanStopTheSwap) {
  std::vector<std::string> seen;
  SteppingFileSystem fileSystem;
  auto result =
      ArtifactSwap(fileSystem, siblings_).run(artifacts_, [&](const std::vector<ArtifactSwap::StagedArtifact>& staged) {
        for (const auto& artifact : staged) {
          EXPECT_TRUE(pathExists(artifact.stagedURL.fileSystemPath()));
          EXPECT_TRUE(artifact.original.backupURL && pathExists(*artifact.original.backupURL));
          seen.push_back(artifact.destinationURL.lastPathComponent());
        }
        EXPECT_EQ(contents(), old_) << "nothing is renamed yet";
        // Thrown with nothing renamed, so the swap has only staged copies and backups to clear
        // away.
        throw std::runtime_error("no record written");
      });
  ASSERT_FALSE(result);
  EXPECT_EQ(seen, (std::vector<std::string>{"a.md", "b.md", "c.md"}));
  EXPECT_EQ(contents(), old_);
  EXPECT_EQ(entries(), destinations_);
}

TEST_F(ArtifactSwapTest, ASuccessLeavesTheBackupsForTheCallerAndNoStagedCopy) {
  ::unlink(artifacts_[1].destinationURL.fileSystemPath().c_str());
  SteppingFileSystem fileSystem;
  auto originals = ArtifactSwap(fileSystem, siblings_).run(artifacts_);
  ASSERT_TRUE(originals);
  EXPECT_EQ(contents(), "new a.md|new b.md|new c.md|");
  ASSERT_EQ(originals->size(), 3u);
  // b.md was unlinked before the swap, so its snapshot records absence and there is no backup to
  // expect for index 1.
  EXPECT_FALSE((*originals)[1].originallyExisted);
  std::set<std::string> expected = destinations_;
  for (std::size_t i : {0u, 2u}) {
    ASSERT_TRUE((*originals)[i].backupURL);
    EXPECT_EQ(RecordFilesFixture::readFile(*(*originals)[i].backupURL),
              "old " + artifacts_[i].destinationURL.lastPathComponent());
    expected.insert(lastPathComponent(*(*originals)[i].backupURL));
  }
  EXPECT_EQ(entries(), expected);
}

TEST_F(ArtifactSwapTest, AFailedRestoreKeepsItsBackupAndNoSweepTakesIt) {
  SteppingFileSystem fileSystem;
  // c.md's rename is refused, which leaves b.md and then a.md to restore.
  fileSystem.failReplace = 3;
  fileSystem.failRestore = 1;  // restores run last first: b.md's fails
  auto result = ArtifactSwap(fileSystem, siblings_).run(artifacts_);
  ASSERT_FALSE(result);
  ASSERT_EQ(result.error().restoreFailures.size(), 1u);
  const ArtifactSwap::RestoreFailure& failure = result.error().restoreFailures[0];
  EXPECT_EQ(failure.destinationURL, artifacts_[1].destinationURL);
  ASSERT_TRUE(failure.backupURL);
  EXPECT_EQ(RecordFilesFixture::readFile(*failure.backupURL), "old b.md");
  // c.md reads old because its rename never took place, a.md because its restore still ran after
  // b.md's had failed.
  EXPECT_EQ(contents(), "old a.md|new b.md|old c.md|");
  EXPECT_TRUE(siblings_.isRecoverableBackup(*failure.backupURL));

  // The next swap sweeps stale siblings but keeps the named backup.
  RecordFilesFixture::writeFile(joinPath(scratch_.path(), ".b.md." + Uuid::random().uuidString() + ".tmp"), "crash");
  // A fresh instance with no failure set; the remembered backup is known to `siblings_`, not to
  // the file system.
  SteppingFileSystem healthy;
  auto next = ArtifactSwap(healthy, siblings_).run({artifacts_[1]});
  ASSERT_TRUE(next && next->front().backupURL);
  std::set<std::string> expected = destinations_;
  expected.insert(lastPathComponent(*failure.backupURL));
  // b.md now has two backups: the kept one with "old b.md" and this swap's own, taken from "new
  // b.md".
  expected.insert(lastPathComponent(*next->front().backupURL));
  EXPECT_EQ(entries(), expected) << "the stale staged copy is gone";
}

}  // namespace
}  // namespace korvello
