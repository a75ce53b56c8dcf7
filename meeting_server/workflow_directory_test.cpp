#include "meeting_server/workflow_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/json.h"
#include "core/posix_file.h"
#include "meeting_server/testing/failure_matchers.h"

namespace korvello::mcp {
namespace {

using testing::failureOf;
using namespace std::chrono_literals;

mode_t modeOf(const std::string& path) {
  auto st = lstatPath(path);
  return st ? (st->st_mode & 07777) : 0;
}

void writeFile(const std::string& path, const std::string& bytes, mode_t mode = 0600) {
  UniqueFd fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  writeAll(fd.get(), bytes, path);
  ::fchmod(fd.get(), mode);
}

class WorkflowDirectoryTest : public ::testing::Test {
protected:
  void SetUp() override {
    ::umask(077);
    root = scratch.path() + "/Korvello";
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  }
  std::string workflowPath() const { return root + "/meeting-workflow"; }
  std::string versionPath() const { return root + "/meeting-workflow/v1"; }

  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("workflow-directory");
  std::string root;
};

TEST_F(WorkflowDirectoryTest, OpensOrCreatesTheVersionDirectory) {
  EXPECT_FALSE(workflowDirectory(root, false));
  EXPECT_FALSE(pathExists(workflowPath()));
  auto created = workflowDirectory(root, true);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->url(), versionPath());
  EXPECT_EQ(modeOf(workflowPath()), 0700u);
  EXPECT_EQ(modeOf(versionPath()), 0700u);
  EXPECT_TRUE(workflowDirectory(root, false));
  EXPECT_EQ(failureOf([&] { workflowDirectory(root + "/absent", false); }), MCPFailure::unavailable);
}

// Every foreign shape of the area is refused, never followed or repaired.
TEST_F(WorkflowDirectoryTest, RefusesDirectoriesThatAreNotPrivate) {
  std::string elsewhere = scratch.path() + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"open mode", [&] { ASSERT_EQ(::mkdir(workflowPath().c_str(), 0755), 0); ::chmod(workflowPath().c_str(), 0755); }},
      {"link to a private directory", [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), workflowPath().c_str()), 0); }},
      {"a file", [&] { writeFile(workflowPath(), ""); }},
      {"version with set-group-ID bit",
       [&] {
         ASSERT_EQ(::mkdir(workflowPath().c_str(), 0700), 0);
         ASSERT_EQ(::mkdir(versionPath().c_str(), 0700), 0);
         ::chmod(versionPath().c_str(), 02700);
       }},
  };
  for (const auto& c : cases) {
    removeTree(workflowPath());
    c.make();
    EXPECT_EQ(failureOf([&] { workflowDirectory(root, true); }), MCPFailure::unavailable) << c.name;
    EXPECT_EQ(failureOf([&] { workflowDirectory(root, false); }), MCPFailure::unavailable) << c.name;
  }
  EXPECT_FALSE(pathExists(elsewhere + "/v1"));
}

TEST_F(WorkflowDirectoryTest, FolderCreateAcceptsAnExistingOneAndNewDoesNot) {
  auto dir = workflowDirectory(root, true);
  ASSERT_TRUE(dir->folder("exports", true, false));
  EXPECT_TRUE(dir->folder("exports", true, false));
  EXPECT_TRUE(dir->folder("exports", false, false));
  EXPECT_EQ(failureOf([&] { dir->folder("exports", false, true); }), MCPFailure::unavailable);
  EXPECT_FALSE(dir->folder("absent", false, false));
}

TEST_F(WorkflowDirectoryTest, RefusesForeignLockFiles) {
  auto dir = workflowDirectory(root, true);
  std::string lock = versionPath() + "/state.lock";
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"mode 0644", [&] { writeFile(lock, "", 0644); }},
      {"second hard link",
       [&] {
         writeFile(lock, "");
         ASSERT_EQ(::link(lock.c_str(), (scratch.path() + "/other-name").c_str()), 0);
       }},
      {"symbolic link", [&] {
         writeFile(scratch.path() + "/target", "");
         ASSERT_EQ(::symlink((scratch.path() + "/target").c_str(), lock.c_str()), 0);
       }},
      {"directory", [&] { ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0); }},
  };
  for (const auto& c : cases) {
    removeTree(lock);
    removeTree(scratch.path() + "/other-name");
    c.make();
    EXPECT_EQ(failureOf([&] { dir->lock("state.lock", true, false); }), MCPFailure::unavailable) << c.name;
  }
  removeTree(lock);
  EXPECT_FALSE(dir->lock("state.lock", false, false));
  ASSERT_TRUE(dir->lock("state.lock", true, false));
  EXPECT_EQ(modeOf(lock), 0600u);
}

TEST_F(WorkflowDirectoryTest, LockWaitsAtMostItsTimeOut) {
  auto dir = workflowDirectory(root, true);
  auto held = dir->lock("exports.lock", true, false);
  ASSERT_TRUE(held && held->acquired());

  // Locks of one process exclude each other too (one open file description each).
  auto attempt = dir->lock("exports.lock", false, true);
  ASSERT_TRUE(attempt);
  EXPECT_FALSE(attempt->acquired());

  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failureOf([&] { dir->lock("exports.lock", false, false, 300ms); }), MCPFailure::unavailable);
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 3s);

  // A holder that lets go within the time-out hands the lock over.
  std::thread releaser([&] {
    std::this_thread::sleep_for(100ms);
    held.reset();
  });
  auto taken = dir->lock("exports.lock", false, false, 5000ms);
  releaser.join();
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->acquired());
}

TEST_F(WorkflowDirectoryTest, WriteIsCreateOnlyAndEncodeReplacesAtomically) {
  auto dir = workflowDirectory(root, true);
  dir->write("first", "a.md");
  EXPECT_EQ(failureOf([&] { dir->write("second", "a.md"); }), MCPFailure::unavailable);
  EXPECT_EQ(readFileContents(versionPath() + "/a.md"), "first");
  EXPECT_EQ(modeOf(versionPath() + "/a.md"), 0600u);

  dir->encode(Json{{"path", "a/b"}}, "state.json");
  dir->encode(Json{{"path", "c/d"}}, "state.json");
  EXPECT_EQ(readFileContents(versionPath() + "/state.json"), R"({"path":"c\/d"})");
  EXPECT_EQ(modeOf(versionPath() + "/state.json"), 0600u);
  // A failed rename (the target is a directory) leaves no temporary file.
  ASSERT_EQ(::mkdir((versionPath() + "/blocked").c_str(), 0700), 0);
  ::close(::open((versionPath() + "/blocked/x").c_str(), O_CREAT | O_WRONLY, 0600));
  EXPECT_EQ(failureOf([&] { dir->encode(Json::object(), "blocked"); }), MCPFailure::unavailable);
  for (const auto& name : dir->entryNames()) EXPECT_FALSE(name.starts_with(".write-")) << name;
}

TEST_F(WorkflowDirectoryTest, DecodeRefusesWhatDoesNotDecode) {
  auto dir = workflowDirectory(root, true);
  auto requireName = [](const Json& j) { return j.at("name").get<std::string>(); };
  EXPECT_FALSE(dir->decode("state.json", requireName));
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""}, {"no member", "{}"}, {"malformed", "{\"name\":"}, {"wrong kind", "{\"name\":1}"}};
  for (const auto& [name, bytes] : cases) {
    writeFile(versionPath() + "/state.json", bytes);
    EXPECT_EQ(failureOf([&] { dir->decode("state.json", requireName); }), MCPFailure::unavailable) << name;
    EXPECT_EQ(readFileContents(versionPath() + "/state.json"), bytes) << name;
  }
  writeFile(versionPath() + "/state.json", R"({"name":"x","other":2})");
  EXPECT_EQ(dir->decode("state.json", requireName), "x");
}

TEST_F(WorkflowDirectoryTest, RemoveFolderOnlyRemovesTheSameDirectoryAndFollowsNoLink) {
  auto dir = workflowDirectory(root, true);
  auto child = dir->folder("staging-a", true, false);
  std::string outside = scratch.path() + "/outside";
  ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
  writeFile(outside + "/keep.md", "keep");
  ASSERT_EQ(::symlink(outside.c_str(), (child->url() + "/link").c_str()), 0);
  auto nested = child->folder("nested", true, false);
  nested->write("x", "file.md");

  // The name now holds another directory: nothing is removed.
  ASSERT_EQ(::rename(child->url().c_str(), (versionPath() + "/moved").c_str()), 0);
  ASSERT_EQ(::mkdir(child->url().c_str(), 0700), 0);
  EXPECT_FALSE(dir->contains(*child));
  dir->removeFolder(*child);
  EXPECT_TRUE(pathExists(child->url()));
  EXPECT_TRUE(pathExists(versionPath() + "/moved/nested/file.md"));

  auto moved = dir->folder("moved", false, false);
  ASSERT_TRUE(dir->contains(*moved));
  dir->removeFolder(*moved);
  EXPECT_FALSE(pathExists(versionPath() + "/moved"));
  EXPECT_EQ(readFileContents(outside + "/keep.md"), "keep");
}

}  // namespace
}  // namespace korvello::mcp
