/*
 * Tests the private workflow area in two settings: on real directories under a scratch folder, and
 * on an in-memory file system passed in as the third argument of `workflowDirectory`. The
 * real-disk tests share a fixture that makes an empty root, then go through folders, locks,
 * writes, decoding and removal. The in-memory tests cover what is hard to arrange on a disk, such
 * as entries owned by another user and a crash after a chosen number of calls. Refusals are
 * checked as `MCPFailure::unavailable`, apart from plain absence, which gives an empty optional.
 */
#include "meeting_server/workflow_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <thread>

#include "core/json.h"
#include "core/posix_file.h"
#include "core/testing/memory_durable_file_system.h"
#include "meeting_server/testing/failure_matchers.h"

namespace korvello::mcp {
namespace {

using testing::failureOf;
using namespace std::chrono_literals;

// Reads the entry itself and not a link's target. The mask keeps the set-ID and sticky bits, so a
// 02700 directory does not pass for 0700. A missing path gives 0, which matches none of the modes
// expected here.
mode_t modeOf(const std::string& path) {
  auto st = lstatPath(path);
  return st ? (st->st_mode & 07777) : 0;
}

// The `fchmod` is what makes `mode` exact: `open` filters it through the umask of 077, turning
// 0644 into 0600, and ignores it when the file already exists.
void writeFile(const std::string& path, const std::string& bytes, mode_t mode = 0600) {
  UniqueFd fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  writeAll(fd.get(), bytes, path);
  ::fchmod(fd.get(), mode);
}

// googletest builds a new fixture for each test, so each one starts from a root without a workflow
// area.
class WorkflowDirectoryTest : public ::testing::Test {
protected:
  // The umask belongs to the whole process. With 077 a plain `mkdir` or `open` cannot grant group
  // or other bits, so cases that want them must set the mode afterwards.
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
  // A lookup without `create` must leave no trace, not even the outer folder.
  EXPECT_FALSE(pathExists(workflowPath()));
  auto created = workflowDirectory(root, true);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->url(), versionPath());
  EXPECT_EQ(modeOf(workflowPath()), 0700u);
  EXPECT_EQ(modeOf(versionPath()), 0700u);
  EXPECT_TRUE(workflowDirectory(root, false));
  // A missing root is a failure even without `create`, while a missing area under an existing root
  // is just an empty result.
  EXPECT_EQ(failureOf([&] { workflowDirectory(root + "/absent", false); }), MCPFailure::unavailable);
}

// Every foreign shape of the area is refused, never followed or repaired.
TEST_F(WorkflowDirectoryTest, RefusesDirectoriesThatAreNotPrivate) {
  // Itself a directory with bits 0700, so following the link would find nothing to object to; only
  // the link can be the reason for the refusal.
  std::string elsewhere = scratch.path() + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  // Each row spoils one thing. The 0755 row needs its `chmod` because the umask would otherwise
  // leave a valid 0700 directory.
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
    // The rows all build at the same path, so what the previous one left must go first.
    removeTree(workflowPath());
    c.make();
    EXPECT_EQ(failureOf([&] { workflowDirectory(root, true); }), MCPFailure::unavailable) << c.name;
    // Without `create` the refusal must still be a failure: an empty result would tell the caller
    // that no area exists.
    EXPECT_EQ(failureOf([&] { workflowDirectory(root, false); }), MCPFailure::unavailable) << c.name;
  }
  EXPECT_FALSE(pathExists(elsewhere + "/v1"));
}

TEST_F(WorkflowDirectoryTest, FolderCreateAcceptsAnExistingOneAndNewDoesNot) {
  auto dir = workflowDirectory(root, true);
  ASSERT_TRUE(dir->folder("exports", true, false));
  EXPECT_TRUE(dir->folder("exports", true, false));
  EXPECT_TRUE(dir->folder("exports", false, false));
  // `isNew` fails although the existing folder is a valid private one, so a caller can rely on
  // having made the folder itself.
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
         // The file has the right mode and owner; only its link count of two makes it
         // unacceptable.
         writeFile(lock, "");
         ASSERT_EQ(::link(lock.c_str(), (scratch.path() + "/other-name").c_str()), 0);
       }},
      {"symbolic link", [&] {
         // The target would be a valid lock file if it were opened directly, so the row tests the
         // link alone.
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
  // With the entry gone, a request without `create` gives an empty optional, and the next one
  // creates the file.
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
  // Two levels of result: the optional says that the lock file exists, `acquired()` says whether
  // the lock was obtained.
  ASSERT_TRUE(attempt);
  EXPECT_FALSE(attempt->acquired());

  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failureOf([&] { dir->lock("exports.lock", false, false, 300ms); }), MCPFailure::unavailable);
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 300ms);
  // The upper bound lies well below the default of 10 s, so a call that ignored its 300 ms
  // argument would be noticed.
  EXPECT_LT(waited, 3s);

  // A holder that lets go within the time-out hands the lock over.
  std::thread releaser([&] {
    std::this_thread::sleep_for(100ms);
    // Destroying the handle closes the lock file, and that releases the lock the main thread is
    // waiting for.
    held.reset();
  });
  auto taken = dir->lock("exports.lock", false, false, 5000ms);
  // Joined before the assertion, since a failing `ASSERT_TRUE` returns at once and destroying a
  // joinable thread ends the process.
  releaser.join();
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->acquired());
}

TEST_F(WorkflowDirectoryTest, WriteIsCreateOnlyAndEncodeReplacesAtomically) {
  auto dir = workflowDirectory(root, true);
  dir->write("first", "a.md");
  EXPECT_EQ(failureOf([&] { dir->write("second", "a.md"); }), MCPFailure::unavailable);
  // The refused second write must also leave the first content untouched.
  EXPECT_EQ(readFileContents(versionPath() + "/a.md"), "first");
  EXPECT_EQ(modeOf(versionPath() + "/a.md"), 0600u);

  dir->encode(Json{{"path", "a/b"}}, "state.json");
  dir->encode(Json{{"path", "c/d"}}, "state.json");
  // Pins the exact bytes: the slash in `c/d` is written as `\/`, which JSON reads as the same
  // string.
  EXPECT_EQ(readFileContents(versionPath() + "/state.json"), R"({"path":"c\/d"})");
  EXPECT_EQ(modeOf(versionPath() + "/state.json"), 0600u);
  // A failed rename (the target is a directory) leaves no temporary file.
  ASSERT_EQ(::mkdir((versionPath() + "/blocked").c_str(), 0700), 0);
  ::close(::open((versionPath() + "/blocked/x").c_str(), O_CREAT | O_WRONLY, 0600));
  // A file cannot be renamed over a directory, so this replacement fails at its last step, when
  // the temporary file has already been written.
  EXPECT_EQ(failureOf([&] { dir->encode(Json::object(), "blocked"); }), MCPFailure::unavailable);
  for (const auto& name : dir->entryNames()) EXPECT_FALSE(name.starts_with(".write-")) << name;
}

TEST_F(WorkflowDirectoryTest, DecodeRefusesWhatDoesNotDecode) {
  auto dir = workflowDirectory(root, true);
  // Throws in two ways: `at` for a missing member, `get` for a value that is not a string.
  // `decode` has to turn both into its own failure.
  auto requireName = [](const Json& j) { return j.at("name").get<std::string>(); };
  EXPECT_FALSE(dir->decode("state.json", requireName));
  // Empty and malformed text fail in the parser; `{}` and the number 1 parse and fail only in the
  // decoder.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""}, {"no member", "{}"}, {"malformed", "{\"name\":"}, {"wrong kind", "{\"name\":1}"}};
  for (const auto& [name, bytes] : cases) {
    writeFile(versionPath() + "/state.json", bytes);
    EXPECT_EQ(failureOf([&] { dir->decode("state.json", requireName); }), MCPFailure::unavailable) << name;
    // A file that cannot be decoded is kept byte for byte, not reset or deleted.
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
  // Lies inside the folder to be removed, so a removal that followed links would delete `keep.md`.
  ASSERT_EQ(::symlink(outside.c_str(), (child->url() + "/link").c_str()), 0);
  auto nested = child->folder("nested", true, false);
  nested->write("x", "file.md");

  // The name now holds another directory: nothing is removed.
  ASSERT_EQ(::rename(child->url().c_str(), (versionPath() + "/moved").c_str()), 0);
  // `child` still holds the renamed directory open, while its old name now leads to a different
  // inode. That mismatch is what `contains` must see.
  ASSERT_EQ(::mkdir(child->url().c_str(), 0700), 0);
  EXPECT_FALSE(dir->contains(*child));
  dir->removeFolder(*child);
  EXPECT_TRUE(pathExists(child->url()));
  EXPECT_TRUE(pathExists(versionPath() + "/moved/nested/file.md"));

  // A fresh handle is needed, because the comparison looks up the last component of the handle's
  // own URL, now `moved`.
  auto moved = dir->folder("moved", false, false);
  ASSERT_TRUE(dir->contains(*moved));
  dir->removeFolder(*moved);
  EXPECT_FALSE(pathExists(versionPath() + "/moved"));
  EXPECT_EQ(readFileContents(outside + "/keep.md"), "keep");
}

// The same refusals over the in-memory file system, which the area now
// reaches only through its seam: one row per check the area makes.
TEST(WorkflowDirectoryOverTheSeamTest, RefusesEveryForeignEntryItReaches) {
  using korvello::testing::MemoryDurableFileSystem;
  const std::string root = "/library";
  const FileURL workflow = FileURL::directory(root + "/meeting-workflow");
  const FileURL version = workflow.appending("v1", true);
  const FileURL lockFile = version.appending("state.lock", false);
  const FileURL stateFile = version.appending("state.json", false);
  const FileURL elsewhere = FileURL::directory("/elsewhere");
  // Any user ID other than the effective one will do; the in-memory file system lets the test
  // assign it without privileges.
  const std::uint32_t stranger = ::geteuid() + 1;

  enum class Reach { area, lock, state };
  struct Case {
    const char* name;
    Reach reach;
    std::function<void(MemoryDurableFileSystem&)> make;
  };
  // A file in place of `url` that decodes, with its own mode.
  auto fileWithMode = [](MemoryDurableFileSystem& fs, const FileURL& url, std::uint32_t mode) {
    fs.removeItem(url);
    auto file = fs.createFile(url, mode);
    // The count of 2 leaves out the literal's terminating null byte, which would make the text
    // invalid JSON.
    file->write(std::as_bytes(std::span("{}", 2)));
    file->close();
  };
  auto linkTo = [&](MemoryDurableFileSystem& fs, const FileURL& url) {
    fs.removeItem(url);
    fs.createDirectories(elsewhere);
    // Decodable content, so that a followed link would succeed and the row would fail.
    fs.writeFile(elsewhere.appending("target", false), "{}");
    fs.createSymbolicLink(url, "/elsewhere/target");
  };
  auto directoryAt = [](MemoryDurableFileSystem& fs, const FileURL& url) {
    fs.removeItem(url);
    fs.createDirectories(FileURL::directory(url.fileSystemPath()));
  };
  const Case cases[] = {
      {"root of another user", Reach::area, [&](auto& fs) { fs.changeOwner(FileURL::directory(root), stranger); }},
      {"area folder is a file", Reach::area, [&](auto& fs) { fileWithMode(fs, workflow, 0600); }},
      {"area folder is a link",
       Reach::area,
       [&](auto& fs) {
         fs.removeItem(workflow);
         fs.createDirectories(elsewhere);
         fs.createSymbolicLink(workflow, "/elsewhere");
       }},
      {"version folder of another user", Reach::area, [&](auto& fs) { fs.changeOwner(version, stranger); }},
      {"version folder open to the group",
       Reach::area,
       [&](auto& fs) {
         fs.removeItem(version);
         fs.createDirectory(version, 0750);
       }},
      {"lock of another user", Reach::lock, [&](auto& fs) { fs.changeOwner(lockFile, stranger); }},
      {"lock with a second name", Reach::lock,
       [&](auto& fs) { fs.createHardLink(lockFile, FileURL::file(root + "/other")); }},
      {"lock open to the group", Reach::lock, [&](auto& fs) { fileWithMode(fs, lockFile, 0640); }},
      {"lock is a link", Reach::lock, [&](auto& fs) { linkTo(fs, lockFile); }},
      {"lock is a directory", Reach::lock, [&](auto& fs) { directoryAt(fs, lockFile); }},
      {"state of another user", Reach::state, [&](auto& fs) { fs.changeOwner(stateFile, stranger); }},
      {"state with a second name", Reach::state,
       [&](auto& fs) { fs.createHardLink(stateFile, FileURL::file(root + "/other")); }},
      {"state readable by others", Reach::state, [&](auto& fs) { fileWithMode(fs, stateFile, 0644); }},
      {"state is a link", Reach::state, [&](auto& fs) { linkTo(fs, stateFile); }},
      {"state is a directory", Reach::state, [&](auto& fs) { directoryAt(fs, stateFile); }},
  };
  // Opens the area first in every case, then goes on to the one entry the row is about. An absent
  // or untaken result is thrown as `runtime_error`, so it cannot pass for success.
  auto reach = [&](const std::shared_ptr<MemoryDurableFileSystem>& fs, Reach what) {
    std::optional<WorkflowDirectory> area = workflowDirectory(root, true, fs);
    if (what == Reach::lock) {
      std::optional<WorkflowLock> held = area->lock("state.lock", true, false);
      if (!held || !held->acquired()) throw std::runtime_error("no lock");
    }
    // The decoder accepts any JSON, so a refusal comes from the file and not from its content.
    if (what == Reach::state && !area->decode("state.json", [](const Json& j) { return j; })) {
      throw std::runtime_error("no state");
    }
  };
  auto privateTree = [&] {
    auto fs = std::make_shared<MemoryDurableFileSystem>();
    fs->createDirectories(version);
    fs->writeFile(lockFile, "");
    fs->writeFile(stateFile, "{}");
    return fs;
  };
  // The control run: the unspoiled tree must pass at all three depths, otherwise the refusals
  // below would prove nothing about their rows.
  for (const Reach what : {Reach::area, Reach::lock, Reach::state}) {
    EXPECT_NO_THROW(reach(privateTree(), what)) << static_cast<int>(what);
  }
  for (const Case& c : cases) {
    auto fs = privateTree();
    c.make(*fs);
    EXPECT_EQ(failureOf([&] { reach(fs, c.reach); }), MCPFailure::unavailable) << c.name;
    // Nothing is made or taken through a link.
    EXPECT_FALSE(fs->status(elsewhere.appending("v1", true))) << c.name;
    EXPECT_FALSE(fs->status(elsewhere.appending("state.lock", false))) << c.name;
  }
}

// A power cut at any call of a replacement leaves the old file or the new
// one, and the new one once the replacement returned.
TEST(WorkflowDirectoryOverTheSeamTest, ANewAreaAndAReplacementSurviveAPowerCutWhole) {
  using korvello::testing::MemoryDurableFileSystem;
  using korvello::testing::SimulatedCrash;
  const FileURL state = FileURL::file("/library/meeting-workflow/v1/state.json");
  // Has no upper bound: `cut` grows by one until the replacement finishes before the crash is due,
  // and that run ends the loop.
  for (std::size_t cut = 0;; ++cut) {
    SCOPED_TRACE(cut);
    auto fs = std::make_shared<MemoryDurableFileSystem>();
    fs->createDirectories(FileURL::directory("/library"));
    // The library folder is made by the test and not by the area, so the test must make its entry
    // in `/` durable itself.
    fs->synchronizeDirectory(FileURL::directory("/"));
    // The area makes its own folders durable, so the first state outlives a cut.
    auto area = workflowDirectory("/library", true, fs);
    area->encode(Json{{"n", 1}}, "state.json");
    area.reset();
    fs->crash();
    fs->restart();
    ASSERT_EQ(fs->contents(state), R"({"n":1})");
    fs->crashAfterCalls(cut);
    bool returned = false;
    try {
      // Reopening the area counts towards the cut too, so low values stop the run before `encode`
      // has begun.
      workflowDirectory("/library", false, fs)->encode(Json{{"n", 2}}, "state.json");
      returned = true;
    } catch (const SimulatedCrash&) {
    }
    // An interrupted run has already crashed and must be restarted before it can be used. Both
    // kinds of run then crash once more, which for a returned one is the cut right after the
    // return.
    if (!returned) fs->restart();
    fs->crash();
    fs->restart();
    const std::optional<std::string> after = fs->contents(state);
    if (returned) {
      EXPECT_EQ(after, R"({"n":2})");
      break;
    }
    // An empty `after` equals neither text, so a lost file fails here just as a torn one does.
    EXPECT_TRUE(after == R"({"n":1})" || after == R"({"n":2})") << after.value_or("(none)");
  }
}

}  // namespace
}  // namespace korvello::mcp
