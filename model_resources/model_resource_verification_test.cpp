/*
 * Runs the checks on real files in a scratch directory, mostly through a file system wrapper that
 * counts opens and can inject failures. The fixture writes an intact resource with two required
 * files and an optional one; the tests then damage it and compare the complete readiness with the
 * expected one. The number of opens shows whether contents were read, which separates structural
 * faults from content faults and a cache hit from a full check.
 */
#include "model_resources/model_resource_verification.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/concurrency/testing/event.h"
#include "core/posix_file.h"
#include "core/file_error.h"
#include "core/sha256.h"
#include "core/testing/forwarding_durable_file_system.h"

namespace korvello {
namespace {

using Problem = ModelResourceProblem;
using Verification = ModelResourceVerification;

// Size and digest are computed from the content, so writing the same content to disk gives a
// matching file: "alpha" yields size 5.
ModelResourceFileDescriptor entry(const std::string& relativePath, const std::string& content) {
  return {relativePath, static_cast<std::int64_t>(content.size()), sha256Hex(content),
          {"s", relativePath, "https://example.test/x"}};
}

// Truncating rewrites an existing file in place instead of replacing it. The temporary stream
// closes at the end of the statement, so the content is written before the next step looks at it.
void writeVerifiedFile(const std::string& path, const std::string& content) {
  createDirectories(parentPath(path));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The system's file system, counting opens and letting a test intervene: a
// hook that answers an errno fails the step with it.
struct CountingFileSystem : testing::ForwardingDurableFileSystem {
  // Raised before the hooks run, so a refused open counts too.
  std::atomic<int> opens{0};
  // An unset hook, or one that answers nullopt, lets the real lstat go ahead.
  std::function<std::optional<int>(const std::string& path)> lstatHook;
  std::function<void(const std::string& path)> beforeOpen;
  std::function<std::optional<int>(const std::string& path)> openHook;
  std::function<std::optional<int>()> readHook;

  std::optional<FileStatus> status(const FileURL& url) override {
    if (lstatHook) {
      // The injected errno takes the road of a real failure: the code under test catches the
      // FileError and reports its number.
      if (auto error = lstatHook(url.fileSystemPath())) throwFileError("lstat", url.fileSystemPath(), *error);
    }
    return ForwardingDurableFileSystem::status(url);
  }

  std::unique_ptr<ReadableFile> openForReading(const FileURL& file) override {
    ++opens;
    // This is the moment between the lstat and the open, where a test can swap the file.
    if (beforeOpen) beforeOpen(file.fileSystemPath());
    if (openHook) {
      if (auto error = openHook(file.fileSystemPath())) throwFileError("open", file.fileSystemPath(), *error);
    }
    // Wraps the real file so that a read can fail although open and status succeeded.
    struct HookedFile : ReadableFile {
      std::unique_ptr<ReadableFile> inner;
      // Not owned: the file system has to outlive the files it opened.
      CountingFileSystem* owner = nullptr;
      FileStatus status() const override { return inner->status(); }
      std::size_t read(std::span<std::byte> buffer) override {
        // Looked up at each read, so the hook set at that time applies.
        if (owner->readHook) {
          if (auto error = owner->readHook()) throwFileError("read", "hooked", *error);
        }
        return inner->read(buffer);
      }
    };
    auto hooked = std::make_unique<HookedFile>();
    hooked->inner = ForwardingDurableFileSystem::openForReading(file);
    hooked->owner = this;
    return hooked;
  }
};

class ModelResourceVerificationTest : public ::testing::Test {
protected:
  // The members are already initialized when this body runs, so the models directory can be used
  // to work out the root.
  ModelResourceVerificationTest() {
    resource_.id = "set";
    resource_.displayName = "Set";
    resource_.kind = ModelResourceDescriptor::Kind::directory;
    resource_.artifactRevision = "1";
    resource_.finalRelativePath = "sets/set";
    // The fixture does not create this path, so the intact resource passes the first check.
    resource_.expectedAbsentPaths = {"legacy/set"};
    // One file lies two directories deep and one directly in the root, so the walk over
    // directories is tested both with and without work to do.
    resource_.files = {entry("deep/er/a.bin", "alpha"), entry("b.bin", "bravo!")};
    resource_.optionalFiles = {entry("opt/o.bin", "optional")};
    root_ = models_.appending("sets/set", true).fileSystemPath();
    writeIntactResource();
  }

  // Restores the three files but removes nothing else; a test that leaves links or renamed copies
  // behind has to clear them first.
  void writeIntactResource() {
    writeVerifiedFile(at("deep/er/a.bin"), "alpha");
    writeVerifiedFile(at("b.bin"), "bravo!");
    writeVerifiedFile(at("opt/o.bin"), "optional");
  }

  // Goes through the counting file system, so hooks and the open count apply.
  Verification verify(const std::optional<ModelResourceFileIdentities>& cached = std::nullopt) {
    return Verification::verify(resource_, models_, cached, counting_);
  }
  std::string at(const std::string& relative) const { return joinPath(root_, relative); }

  // Must stay declared before the models URL, whose initializer calls path() on it; members are
  // initialized in the order of their declaration.
  PrivateScratchDirectory dir_ = PrivateScratchDirectory::create("korvello-verify-test");
  FileURL models_ = FileURL::directory(joinPath(dir_.path(), "models"));
  ModelResourceDescriptor resource_;
  std::string root_;
  CountingFileSystem counting_;
};

TEST_F(ModelResourceVerificationTest, AnIntactResourceIsReadyWithEveryPresentFile) {
  Verification result = verify();
  ModelResourceLocation expected{"set", FileURL::directory(root_),
                                 {{"deep/er/a.bin", FileURL::file(at("deep/er/a.bin"))},
                                  {"b.bin", FileURL::file(at("b.bin"))},
                                  {"opt/o.bin", FileURL::file(at("opt/o.bin"))}}};
  // Compares the location as a whole: the identifier, the root as a directory URL and the URL of
  // each file.
  EXPECT_EQ(result.readiness, ModelResourceReadiness::ready(expected));
  ASSERT_TRUE(result.identities.has_value());
  EXPECT_EQ(result.identities->size(), 3u);
  EXPECT_EQ(result.identities->at("b.bin").size, 6);
  // Without cached identities each of the three files is opened once.
  EXPECT_EQ(counting_.opens.load(), 3);

  // A file resource is its own single file.
  ModelResourceDescriptor vad;
  vad.id = "vad";
  vad.kind = ModelResourceDescriptor::Kind::file;
  // The final path names the file itself, not a directory around it.
  vad.finalRelativePath = "vad/model.onnx";
  vad.files = {entry("model.onnx", "weights")};
  FileURL vadURL = models_.appending("vad/model.onnx", false);
  writeVerifiedFile(vadURL.fileSystemPath(), "weights");
  // Root and only file share one URL. This call uses the default file system, so the open count
  // above is not touched.
  EXPECT_EQ(Verification::verify(vad, models_, std::nullopt).readiness,
            ModelResourceReadiness::ready({"vad", vadURL, {{"model.onnx", vadURL}}}));
}

TEST_F(ModelResourceVerificationTest, EachStructuralFaultIsReportedBeforeAnyHashing) {
  struct Case {
    const char* name;
    std::function<void()> damage;
    ModelResourceReadiness expected;
  };
  const std::string legacy = models_.appending("legacy/set", true).fileSystemPath();
  // The expected values are built with the table, while the damage runs later in the loop. Within
  // a damage step the order matters: the original is moved or removed first, because symlink fails
  // on a name that is taken.
  const Case cases[] = {
      {"forbidden path beside a perfect resource", [&] { writeVerifiedFile(joinPath(legacy, "x"), "x"); },
       ModelResourceReadiness::invalid(Problem::forbiddenPathExists("set", legacy))},
      {"forbidden path before a missing root", [&] { writeVerifiedFile(joinPath(legacy, "x"), "x"); removeTree(root_); },
       ModelResourceReadiness::invalid(Problem::forbiddenPathExists("set", legacy))},
      {"missing root", [&] { removeTree(root_); }, ModelResourceReadiness::missing(FileURL::directory(root_))},
      {"root is a link", [&] { ::rename(root_.c_str(), (root_ + ".real").c_str());
                                ::symlink((root_ + ".real").c_str(), root_.c_str()); },
       ModelResourceReadiness::invalid(Problem::invalidObjectType("set", root_))},
      {"root is a file", [&] { removeTree(root_); writeVerifiedFile(root_, "x"); },
       ModelResourceReadiness::invalid(Problem::invalidObjectType("set", root_))},
      {"required file missing", [&] { ::unlink(at("b.bin").c_str()); },
       ModelResourceReadiness::invalid(Problem::incompleteResource("set", at("b.bin")))},
      {"directory on the way missing", [&] { removeTree(at("deep/er")); },
       ModelResourceReadiness::invalid(Problem::incompleteResource("set", at("deep/er")))},
      {"directory on the way is a link", [&] { ::rename(at("deep").c_str(), at("real").c_str());
                                               ::symlink(at("real").c_str(), at("deep").c_str()); },
       ModelResourceReadiness::invalid(Problem::invalidObjectType("set", at("deep")))},
      {"file is a link", [&] { ::rename(at("b.bin").c_str(), at("real.bin").c_str());
                              ::symlink(at("real.bin").c_str(), at("b.bin").c_str()); },
       ModelResourceReadiness::invalid(Problem::invalidObjectType("set", at("b.bin")))},
      {"file is a directory", [&] { ::unlink(at("b.bin").c_str()); createDirectories(at("b.bin")); },
       ModelResourceReadiness::invalid(Problem::invalidObjectType("set", at("b.bin")))},
      {"wrong size", [&] { writeVerifiedFile(at("b.bin"), "bravo"); },
       ModelResourceReadiness::invalid(Problem::sizeMismatch("set", at("b.bin"), 6, 5))},
      {"wrong optional size", [&] { writeVerifiedFile(at("opt/o.bin"), "opt"); },
       ModelResourceReadiness::invalid(Problem::sizeMismatch("set", at("opt/o.bin"), 8, 3))},
      {"optional file is a link", [&] { ::unlink(at("opt/o.bin").c_str());
                                       ::symlink(at("b.bin").c_str(), at("opt/o.bin").c_str()); },
       ModelResourceReadiness::invalid(Problem::invalidObjectType("set", at("opt/o.bin")))},
      {"lstat refused", [&] { counting_.lstatHook = [&](const std::string& p) {
                                // Other paths get nullopt and reach the real lstat, so the failure
                                // hits exactly one file.
                                return p == at("b.bin") ? std::optional<int>(EACCES) : std::nullopt; }; },
       ModelResourceReadiness::invalid(Problem::fileSystem("set", "lstat", EACCES))},
      {"lstat of a directory refused", [&] { counting_.lstatHook = [&](const std::string& p) {
                                               // Refuses a directory on the way, not the file, so
                                               // the errno has to come back through the check of
                                               // the intermediate directories.
                                               return p == at("deep/er") ? std::optional<int>(EACCES) : std::nullopt; }; },
       ModelResourceReadiness::invalid(Problem::fileSystem("set", "lstat", EACCES))},
  };
  for (const Case& c : cases) {
    // Rewriting the files alone would leave links, renamed copies and the forbidden path of the
    // previous case in place.
    removeTree(models_.fileSystemPath());
    writeIntactResource();
    // Cleared before the damage, since some cases set it there.
    counting_.lstatHook = nullptr;
    counting_.opens = 0;
    c.damage();
    Verification result = verify();
    EXPECT_EQ(result.readiness, c.expected) << c.name;
    EXPECT_FALSE(result.identities.has_value()) << c.name;
    // A wrong size or type must be found from the status alone.
    EXPECT_EQ(counting_.opens.load(), 0) << c.name << ": nothing is hashed after a structural fault";
  }
}

TEST_F(ModelResourceVerificationTest, AbsentOptionalFilesLeaveTheResourceReady) {
  // The first round leaves an empty directory, so the lstat of the file answers ENOENT. The second
  // removes the directory as well, and the walk over directories reports incompleteResource
  // instead. Both have to count as an absent optional file.
  for (const char* remove : {"opt/o.bin", "opt"}) {
    removeTree(at("opt"));
    if (std::string(remove) == "opt/o.bin") createDirectories(at("opt"));
    Verification result = verify();
    ASSERT_TRUE(result.readiness.isReady()) << remove;
    const auto& location = std::get<ModelResourceReadiness::Ready>(result.readiness.value).location;
    EXPECT_FALSE(location.filesByRelativePath.contains("opt/o.bin")) << remove;
    EXPECT_TRUE(location.filesByRelativePath.contains("b.bin")) << remove;
    // The identities must agree with the location, or a later check would compare against a file
    // that was not there.
    EXPECT_FALSE(result.identities->contains("opt/o.bin")) << remove;
  }
}

// None of these faults shows in type or size: "bravo!" and "BRAVO!" both have 6 bytes. The
// structural pass lets them through and the hashing pass has to catch them.
TEST_F(ModelResourceVerificationTest, ContentFaultsAreFoundByHashing) {
  struct Case {
    const char* name;
    std::function<void()> damage;
    ModelResourceReadiness expected;
  };
  const Case cases[] = {
      {"same size, other bytes", [&] { writeVerifiedFile(at("b.bin"), "BRAVO!"); },
       ModelResourceReadiness::invalid(Problem::hashMismatch("set", at("b.bin")))},
      {"optional file altered", [&] { writeVerifiedFile(at("opt/o.bin"), "OPTIONAL"); },
       ModelResourceReadiness::invalid(Problem::hashMismatch("set", at("opt/o.bin")))},
      {"open refused", [&] { counting_.openHook = [](const std::string&) { return std::optional<int>(EACCES); }; },
       ModelResourceReadiness::invalid(Problem::fileSystem("set", "open-hash", EACCES))},
      {"read fails", [&] { counting_.readHook = [] { return std::optional<int>(EIO); }; },
       ModelResourceReadiness::invalid(Problem::fileSystem("set", "read-hash", EIO))},
      // Replaced between the lstat and the open: the open finds another inode.
      {"swapped before open", [&] { counting_.beforeOpen = [&](const std::string& p) {
                                      // Other files are opened undisturbed.
                                      if (p != at("b.bin")) return;
                                      // The replacement has the same bytes and size, so a digest
                                      // could not reveal it. It is written while the old file
                                      // still exists, which gives it another inode, and the rename
                                      // then puts it under the expected name.
                                      writeVerifiedFile(at("b.bin.new"), "bravo!");
                                      ::rename(at("b.bin.new").c_str(), at("b.bin").c_str()); }; },
       ModelResourceReadiness::invalid(Problem::conflictingObject("set", at("b.bin")))},
  };
  for (const Case& c : cases) {
    // Undoes altered contents; the hooks of the previous case are cleared next, before new damage
    // may set one.
    writeVerifiedFile(at("b.bin"), "bravo!");
    writeVerifiedFile(at("opt/o.bin"), "optional");
    counting_.openHook = nullptr;
    counting_.readHook = nullptr;
    counting_.beforeOpen = nullptr;
    c.damage();
    EXPECT_EQ(verify().readiness, c.expected) << c.name;
  }
}

TEST_F(ModelResourceVerificationTest, UnchangedIdentitiesSkipHashingAndAnyChangeForcesIt) {
  Verification first = verify();
  ASSERT_TRUE(first.readiness.isReady());
  // The first check opened files as well; only what follows should count.
  counting_.opens = 0;

  Verification again = verify(first.identities);
  EXPECT_EQ(again.readiness, first.readiness);
  // Identities come back after a cache hit too, so the caller can keep passing on the latest
  // result.
  EXPECT_EQ(again.identities, first.identities);
  EXPECT_EQ(counting_.opens.load(), 0) << "a confirmed resource is not read again";

  // Same bytes, touched modification time: hashed again, and still ready.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1234567, 89}};
  // The first entry is the access time, which UTIME_OMIT leaves alone; only the modification time
  // moves, to 1234567 seconds and 89 nanoseconds.
  ASSERT_EQ(::utimensat(AT_FDCWD, at("b.bin").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  Verification touched = verify(first.identities);
  EXPECT_TRUE(touched.readiness.isReady());
  // One changed file has all three opened, since the identities are compared as a whole.
  EXPECT_EQ(counting_.opens.load(), 3);
  EXPECT_EQ(touched.identities->at("b.bin").modifiedSeconds, 1234567);
  EXPECT_EQ(touched.identities->at("b.bin").modifiedNanoseconds, 89);

  // A changed content behind an old identity is caught once the cache no longer matches.
  counting_.opens = 0;
  // Same length and same inode; what gives the change away is the modification time, which the
  // write moves away from 1234567 seconds.
  writeVerifiedFile(at("b.bin"), "BRAVO!");
  Verification changed = verify(touched.identities);
  EXPECT_EQ(changed.readiness, ModelResourceReadiness::invalid(Problem::hashMismatch("set", at("b.bin"))));
  // The mismatch in b.bin ends the pass, so the optional file after it is not opened and the count
  // stays below three.
  EXPECT_GT(counting_.opens.load(), 0);
}

// The structural pass does not look at cancellation. The first check inside hashFile throws, and
// the result must still be a value, with the step "hash".
TEST_F(ModelResourceVerificationTest, ACancelledCheckIsAFileSystemProblemWithECANCELED) {
  auto gate = std::make_shared<testing::Event>();
  // The task is detached, so it gets copies instead of references into the fixture.
  ModelResourceDescriptor resource = resource_;
  FileURL models = models_;
  auto handle = spawnDetached(TaskPriority::medium, [gate, resource, models]() -> Task<Verification> {
    // Holds the task until it has been cancelled, so the outcome does not depend on which thread
    // is faster.
    gate->wait();
    co_return Verification::verify(resource, models, std::nullopt);
  });
  // Has to come before the gate opens; otherwise the check could finish first and report ready.
  handle.cancel();
  gate->set();
  Verification result = testing::blockingWait([handle] { return handle.value(); });
  EXPECT_EQ(result.readiness, ModelResourceReadiness::invalid(Problem::fileSystem("set", "hash", ECANCELED)));
}

TEST_F(ModelResourceVerificationTest, StagedPayloadsAreCheckedFileByFile) {
  std::string payload = joinPath(dir_.path(), "attempt/set/payload");
  writeVerifiedFile(joinPath(payload, "deep/er/a.bin"), "alpha");
  writeVerifiedFile(joinPath(payload, "b.bin"), "bravo!");
  // Turns the exception into a value, so each outcome can be compared in one line. Anything other
  // than a problem escapes and fails the test.
  auto check = [&]() -> std::optional<Problem> {
    try {
      Verification::verifyStagedResource(resource_, FileURL::directory(payload), counting_);
      return std::nullopt;
    } catch (const Problem& problem) {
      return problem;
    }
  };
  EXPECT_EQ(check(), std::nullopt) << "optional files are not staged";
  // One open for each required file.
  EXPECT_EQ(counting_.opens.load(), 2);

  // Still 6 bytes, so the size check passes and the digest has to differ.
  writeVerifiedFile(joinPath(payload, "b.bin"), "bravo?");
  EXPECT_EQ(check(), Problem::hashMismatch("set", joinPath(payload, "b.bin")));
  // Now 5 bytes instead of 6, which is reported before any hashing of this file.
  writeVerifiedFile(joinPath(payload, "b.bin"), "bravo");
  EXPECT_EQ(check(), Problem::sizeMismatch("set", joinPath(payload, "b.bin"), 6, 5));
  ::unlink(joinPath(payload, "b.bin").c_str());
  // An absent file counts as the wrong object here, where the check of an installed resource would
  // say incompleteResource.
  EXPECT_EQ(check(), Problem::invalidObjectType("set", joinPath(payload, "b.bin")));
  removeTree(payload);
  // The tree is removed first because a file cannot be written over a directory. The type of the
  // payload itself is then refused before its files are looked at.
  writeVerifiedFile(payload, "a file where the directory belongs");
  EXPECT_EQ(check(), Problem::invalidObjectType("set", payload));
}

}  // namespace
}  // namespace korvello
