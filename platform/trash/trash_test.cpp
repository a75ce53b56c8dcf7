#include "platform/trash/trash.h"

#include <fcntl.h>

#include <regex>

#include <gtest/gtest.h>

#include "core/file_error.h"
#include "core/posix_file.h"
#include "core/testing/memory_durable_file_system.h"

namespace korvello {
namespace {

class TrashTest : public ::testing::Test {
protected:
  PrivateScratchDirectory scratch_ = PrivateScratchDirectory::create("korvello-trash");
  std::string trashRoot_ = scratch_.path() + "/data/Trash";
  ProductionTrash trash_{trashRoot_};

  std::string make(const std::string& relative, std::string_view bytes = "x") {
    std::string path = joinPath(scratch_.path(), relative);
    createDirectories(parentPath(path), 0700);
    UniqueFd fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    writeAll(fd.get(), bytes, path);
    return path;
  }
};

TEST_F(TrashTest, MovesItemsAndWritesTheirInfo) {
  std::string file = make("records/2025-03-05 Встреча/notes.md", "kept bytes");
  std::string trashed = trash_.trashItem(file);
  EXPECT_EQ(trashed, trashRoot_ + "/files/notes.md");
  EXPECT_FALSE(pathExists(file));
  EXPECT_EQ(readFileContents(trashed), "kept bytes");
  EXPECT_EQ(lstatPath(trashRoot_ + "/files")->st_mode & 0777, 0700u);

  std::string info = readFileContents(trashRoot_ + "/info/notes.md.trashinfo");
  std::string escapedDirectory = scratch_.path() + "/records/2025-03-05%20%D0%92%D1%81%D1%82%D1%80%D0%B5%D1%87%D0%B0";
  std::regex form("\\[Trash Info\\]\nPath=(.*)\nDeletionDate=\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(info, match, form)) << info;
  EXPECT_EQ(match[1].str(), escapedDirectory + "/notes.md");

  // Same names later: distinct trash names, extension kept last; directories too.
  EXPECT_EQ(trash_.trashItem(make("a/notes.md")), trashRoot_ + "/files/notes.2.md");
  EXPECT_EQ(trash_.trashItem(make("b/notes.md")), trashRoot_ + "/files/notes.3.md");
  make("dir/record/inner.txt");
  EXPECT_EQ(trash_.trashItem(scratch_.path() + "/dir/record"), trashRoot_ + "/files/record");
  EXPECT_TRUE(pathExists(trashRoot_ + "/files/record/inner.txt"));
  EXPECT_TRUE(pathExists(trashRoot_ + "/info/record.trashinfo"));
}

TEST_F(TrashTest, FailureLeavesNoInfoBehind) {
  try {
    trash_.trashItem(scratch_.path() + "/missing.md");
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(e.errnoValue(), ENOENT);
  }
  EXPECT_THROW(trash_.trashItem("relative/path.md"), FileError);
  // A rename that fails (a directory cannot move into its own trash below
  // it) removes the reserved info file again.
  make("data/inner.md");
  try {
    trash_.trashItem(scratch_.path() + "/data");
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(e.errnoValue(), EINVAL);
  }
  EXPECT_TRUE(pathExists(scratch_.path() + "/data/inner.md"));
  EXPECT_FALSE(pathExists(trashRoot_ + "/info/data.trashinfo"));
}

// A power failure after every number of calls of the move: the item is in
// its place or in the Trash with its info file, never in neither; once the
// move returned, it stays in the Trash.
TEST(TrashPowerCutTest, AnItemCutAtAnyCallIsInItsPlaceOrInTheTrashWithItsInfo) {
  const FileURL item = FileURL::file("/data/records/2025-03-05 Standup/notes.md");
  const std::string trash = "/home/user/.local/share/Trash";
  const FileURL trashed = FileURL::file(trash + "/files/notes.md");
  const FileURL info = FileURL::file(trash + "/info/notes.md.trashinfo");
  bool completed = false;
  for (std::size_t n = 0; !completed; ++n) {
    SCOPED_TRACE("power cut after " + std::to_string(n) + " calls");
    ASSERT_LT(n, 100u);
    auto memory = std::make_shared<testing::MemoryDurableFileSystem>();
    memory->createDirectories(item.deletingLastPathComponent());
    memory->createDirectories(FileURL::directory("/home/user"));
    memory->writeFile(item, "kept bytes");
    memory->synchronizeFileSystem(FileURL::directory("/"));
    ProductionTrash trashOverMemory(trash, memory);
    std::optional<std::string> answer;
    completed = testing::runToPowerCut(*memory, n, [&] { answer = trashOverMemory.trashItem(item.fileSystemPath()); })
                    .returned;
    if (completed) EXPECT_EQ(answer, trashed.fileSystemPath());
    const std::optional<std::string> inPlace = memory->contents(item);
    const std::optional<std::string> inTrash = memory->contents(trashed);
    EXPECT_NE(inPlace.has_value(), inTrash.has_value());
    EXPECT_EQ(inPlace.value_or(inTrash.value_or("")), "kept bytes");
    if (inTrash) {
      EXPECT_NE(memory->contents(info).value_or("").find("Path=/data/records/2025-03-05%20Standup/notes.md\n"),
                std::string::npos);
    }
    if (completed) EXPECT_TRUE(inTrash);
  }
}

}  // namespace
}  // namespace korvello
