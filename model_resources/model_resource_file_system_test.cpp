/*
 * Exercises the models directory operations against three kinds of file system: the real one below
 * a private scratch directory, a recorder that logs flushes, renames and removals without doing
 * them, and an in-memory one that can crash. Small builders make the resource descriptors. The
 * real one shows what links, name clashes and special files lead to, the recorder shows the order
 * of steps and what a cancelled caller stops, and the crash test shows which flushes an
 * installation depends on. The last test checks, without a file system, how a full volume is
 * recognised inside wrapped exceptions.
 */
#include "model_resources/model_resource_file_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <system_error>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/concurrency/testing/event.h"
#include "core/file_error.h"
#include "core/posix_file.h"
#include "core/testing/forwarding_durable_file_system.h"
#include "core/testing/memory_durable_file_system.h"

namespace korvello {
namespace {

using FSError = ModelResourceFileSystemError;
using testing::blockingWait;

// The relative path is the one input and fills two of the positional values; the rest is fixed
// filler, as the tests here depend on paths alone.
ModelResourceFileDescriptor fileEntry(const std::string& relativePath) {
  return {relativePath, 4, std::string(64, 'a'), {"s", relativePath, "https://example.test/x"}};
}

// The id doubles as display name and final path, so resource "r" in models directory "/m" ends up
// at "/m/r", with its files below that.
ModelResourceDescriptor directoryResource(const std::string& id, std::vector<std::string> files,
                                          std::vector<std::string> optionalFiles = {}) {
  ModelResourceDescriptor descriptor;
  descriptor.id = id;
  descriptor.displayName = id;
  descriptor.kind = ModelResourceDescriptor::Kind::directory;
  descriptor.artifactRevision = "1";
  descriptor.finalRelativePath = id;
  for (const auto& f : files) descriptor.files.push_back(fileEntry(f));
  for (const auto& f : optionalFiles) descriptor.optionalFiles.push_back(fileEntry(f));
  return descriptor;
}

// Starts from a directory resource with one file, then turns it into a single file whose final
// path is `name`, not the id. Resource "vad" with "vad.onnx" is therefore staged under "vad/" but
// published as "vad.onnx" directly in the models directory.
ModelResourceDescriptor fileResource(const std::string& id, const std::string& name) {
  ModelResourceDescriptor descriptor = directoryResource(id, {name});
  descriptor.kind = ModelResourceDescriptor::Kind::file;
  descriptor.finalRelativePath = name;
  return descriptor;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the next
// line of a test already sees the content. The parent directory must exist.
void writeFile(const std::string& path, const std::string& content = "data") {
  std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const std::string& path) { return readFileContents(path); }

// Runs `body` in a task that is already cancelled when the body starts.
template <class Body>
auto runCancelled(Body body) {
  using T = typename std::invoke_result_t<Body&>::value_type;
  // Holds the task back until `cancel` has been called. Without it the body could run to its end
  // first, and a test of cancellation would pass or fail by timing.
  auto gate = std::make_shared<testing::Event>();
  auto handle = spawnDetached(TaskPriority::medium, [gate, body]() -> Task<T> {
    gate->wait();
    // Works for `Task<void>` too, because a coroutine may `co_return` an expression of type void.
    co_return co_await body();
  });
  // Must come before `set`: once the gate opens, the body may start at once and has to find the
  // cancellation already there.
  handle.cancel();
  gate->set();
  // Blocks until the task has ended and passes on its value or its exception, so a caller can
  // expect `CancellationError` from this call.
  return blockingWait([handle] { return handle.value(); });
}

// A file system that records the durable steps, does nothing else for them
// and fails one on request.
struct RecordingFileSystem : korvello::testing::ForwardingDurableFileSystem {
  // Asynchronous operations record from a detached task. The tests read `calls` without this lock,
  // which holds only because they first wait for the operation to end.
  std::mutex mutex;
  std::vector<std::string> calls;  // guarded by mutex
  std::string failOn;              // a call that fails with EACCES

  // The call is stored before the failure is thrown, so a failing step is the last entry in
  // `calls`. The text must match in full: "directory /m/r/a" does not fail "directory /m/r/a/b".
  void record(const std::string& call) {
    std::lock_guard lock(mutex);
    calls.push_back(call);
    if (call == failOn) throwFileError("fsync", call, EACCES);
  }
  // None of the recorded steps touches the disk, so tests can use paths such as "/m" that need not
  // exist.
  void synchronizeFile(const FileURL& f) override { record("file " + f.fileSystemPath()); }
  void synchronizeDirectory(const FileURL& d) override { record("directory " + d.fileSystemPath()); }
  void renameWithoutReplacing(const FileURL& s, const FileURL& d) override {
    record("rename " + s.fileSystemPath() + " " + d.fileSystemPath());
  }
  std::optional<std::int64_t> availableCapacity(const FileURL&) override {
    record("capacity");
    return std::nullopt;
  }
  void removeItem(const FileURL& u) override { record("remove " + u.fileSystemPath()); }
};

class ModelResourceFileSystemTest : public ::testing::Test {
protected:
  // Members are initialised in the order written, and the following ones derive their paths from
  // this one, so it has to stay first. The fixture does not create the models directory; a test
  // that needs it does so itself.
  PrivateScratchDirectory dir_ = PrivateScratchDirectory::create("korvello-model-fs-test");
  std::string models_ = joinPath(dir_.path(), "models");
  ModelResourceFileSystem fileSystem_{FileURL::directory(models_)};
  std::string staging_ = joinPath(models_, ".installing");
};

// Plants a wrong object at the models directory or at the staging root and expects three
// operations to refuse it without touching what a link points to.
TEST_F(ModelResourceFileSystemTest, LinksWhereADirectoryMustBeAreInvalidStagingRoots) {
  std::string elsewhere = joinPath(dir_.path(), "elsewhere");
  // The link's target has a ".installing" of its own. An implementation that followed a linked
  // models directory would find a real staging root there and succeed, or even remove it.
  createDirectories(joinPath(elsewhere, ".installing"));
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"link as models directory", [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), models_.c_str()), 0); }},
      {"link as staging root", [&] { createDirectories(models_);
                                     ASSERT_EQ(::symlink(elsewhere.c_str(), staging_.c_str()), 0); }},
      {"file as staging root", [&] { createDirectories(models_); writeFile(staging_); }},
  };
  for (const Case& c : cases) {
    // Clears the object planted by the previous round. In the first round nothing is there yet, so
    // a missing path has to be accepted.
    removeTree(models_);
    c.plant();
    // Another exception type is not caught here and fails the test by escaping. The comparison
    // works without knowing the offending path, since `invalidStagingRoot` keeps it out of
    // equality.
    auto expectInvalid = [&](const char* what, const std::function<void()>& call) {
      try {
        call();
        ADD_FAILURE() << c.name << ": " << what << " accepted it";
      } catch (const FSError& error) {
        EXPECT_EQ(error, FSError::invalidStagingRoot()) << c.name << ": " << what;
      }
    };
    // `prepareDirectory` checks the object it is given, so it must be pointed at the planted one:
    // the models directory in the first case, the staging root in the others. The conversion to
    // `std::string` makes this a comparison of text instead of pointers.
    bool modelsIsLink = std::string(c.name) == "link as models directory";
    expectInvalid("prepareDirectory", [&] { fileSystem_.prepareDirectory(modelsIsLink ? FileURL::directory(models_)
                                                                                      : fileSystem_.stagingRoot()); });
    expectInvalid("removeAttemptDirectories", [&] { fileSystem_.removeAttemptDirectories(); });
    expectInvalid("createAttemptDirectory", [&] { fileSystem_.createAttemptDirectory(Uuid::random()); });
    // Shows that none of the calls reached through the link and removed the directory behind it.
    EXPECT_TRUE(pathExists(joinPath(elsewhere, ".installing"))) << c.name;
  }
}

TEST_F(ModelResourceFileSystemTest, AttemptAndPayloadLayout) {
  // Given in upper case on purpose: the directory name expected below has the same digits in lower
  // case.
  Uuid id = *Uuid::parse("A1B2C3D4-0000-4000-8000-00000000000F");
  // Neither the models directory nor the staging root exists at this point, so this also covers
  // the creation of missing parents.
  FileURL attempt = fileSystem_.createAttemptDirectory(id);
  EXPECT_EQ(attempt, FileURL::directory(joinPath(staging_, "attempt-a1b2c3d4-0000-4000-8000-00000000000f")));
  auto status = lstatPath(attempt.fileSystemPath());
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(S_ISDIR(status->st_mode));
  // The mask drops the file type bits and leaves the permissions. 0700 grants nothing to group or
  // others, so a usual umask such as 022 does not alter it.
  EXPECT_EQ(status->st_mode & 0777, 0700u);

  try {
    fileSystem_.createAttemptDirectory(id);
    FAIL() << "an existing attempt must not be reused";
  } catch (const FSError& error) {
    EXPECT_EQ(error, FSError::posix("mkdir", attempt.fileSystemPath(), EEXIST));
  }

  // For a file resource the parent "vad" must exist afterwards but the payload must not, as the
  // download is what creates it.
  FileURL filePayload = fileSystem_.preparePayloadLocation(fileResource("vad", "vad.onnx"), attempt);
  EXPECT_EQ(filePayload, attempt.appending("vad/payload", false));
  EXPECT_FALSE(pathExists(filePayload.fileSystemPath()));
  EXPECT_TRUE(pathExists(attempt.appending("vad", true).fileSystemPath()));

  FileURL directoryPayload = fileSystem_.preparePayloadLocation(directoryResource("set", {"a.bin"}), attempt);
  EXPECT_EQ(directoryPayload, attempt.appending("set/payload", true));
  EXPECT_TRUE(S_ISDIR(lstatPath(directoryPayload.fileSystemPath())->st_mode));

  // Both "x" and "x/y" are missing, so the whole chain of parents has to be made for a file nested
  // this deep.
  fileSystem_.prepareParentDirectory(directoryPayload.appending("x/y/z.bin", false));
  EXPECT_TRUE(S_ISDIR(lstatPath(directoryPayload.appending("x/y", true).fileSystemPath())->st_mode));
}

TEST_F(ModelResourceFileSystemTest, FlushesFilesThenDirectoriesDeepestFirstThenTheModelsDirectory) {
  auto recording = std::make_shared<RecordingFileSystem>();
  RecordingFileSystem& recorder = *recording;
  ModelResourceFileSystem fileSystem(FileURL::directory("/m"), recording);
  ModelResourceDescriptor descriptor = directoryResource("r", {"a/b/c.bin", "a/d.bin"}, {"a/e/opt.bin"});
  // "a/b/c.bin" contributes the directories a/b, a and the root; "a/d.bin" contributes a and the
  // root again, which must not be flushed twice. The optional file and its directory "a/e" do not
  // appear at all, since it need not have been downloaded.
  fileSystem.synchronizeInstalledResource(descriptor, fileSystem.finalURL(descriptor));
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"file /m/r/a/b/c.bin", "file /m/r/a/d.bin",
                                                      "directory /m/r/a/b", "directory /m/r/a", "directory /m/r",
                                                      "directory /m"}));

  recorder.calls.clear();
  // The payload of a file resource is the file itself, so "f.bin" is not appended to the path and
  // there is no directory inside it to flush.
  fileSystem.synchronizeStagedResource(fileResource("f", "f.bin"), FileURL::file("/s/payload"));
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"file /s/payload"});

  // The first failure ends the work.
  recorder.calls.clear();
  // Two files, then a/b, then a makes four calls; the root "/m/r" would be the fifth and must not
  // be reached. The recorder throws a `FileError`, which has to arrive as the installer's own
  // error type.
  recorder.failOn = "directory /m/r/a";
  EXPECT_THROW(fileSystem.synchronizeStagedResource(descriptor, FileURL::directory("/m/r")), FSError);
  EXPECT_EQ(recorder.calls.back(), "directory /m/r/a");
  EXPECT_EQ(recorder.calls.size(), 4u);
}

// Clearing leftovers goes by name and by type: an entry must be a real directory and its name must
// be the prefix followed by exactly one UUID.
TEST_F(ModelResourceFileSystemTest, RemovesOnlyAttemptDirectoriesNamedByAUuid) {
  EXPECT_NO_THROW(fileSystem_.removeAttemptDirectories()) << "nothing to clear yet";
  createDirectories(staging_);
  std::string uuid = "6f9619ff-8b86-4011-b42d-00c04fc964ff";
  std::string outside = joinPath(dir_.path(), "outside");
  createDirectories(outside);
  writeFile(joinPath(outside, "keep"));

  struct Entry {
    std::string name;
    std::function<void(const std::string&)> make;
    bool removed;
  };
  // Fills an attempt with nested content, so that removal has to work recursively.
  auto directoryWithContent = [&](const std::string& path) {
    createDirectories(joinPath(path, "r/payload"));
    writeFile(joinPath(path, "r/payload/f.bin"));
    // A link inside is removed as a link; its target stays.
    ASSERT_EQ(::symlink(outside.c_str(), joinPath(path, "r/link").c_str()), 0);
  };
  // An upper case UUID counts as well, while trailing text after a valid one does not. The last
  // two have valid names but are a file and a link, so they stay. The UUIDs differ in their last
  // digit, not just in case, which keeps the entries apart on a volume that ignores case.
  const Entry entries[] = {
      {"attempt-" + uuid, directoryWithContent, true},
      {"attempt-6F9619FF-8B86-4011-B42D-00C04FC964FE", directoryWithContent, true},
      {"attempt-not-a-uuid", [](const std::string& p) { createDirectories(p); }, false},
      {"attempt-" + uuid + "x", [](const std::string& p) { createDirectories(p); }, false},
      {"other-" + uuid, [](const std::string& p) { createDirectories(p); }, false},
      {"attempt-6f9619ff-8b86-4011-b42d-00c04fc964fd", [](const std::string& p) { writeFile(p); }, false},
      {"attempt-6f9619ff-8b86-4011-b42d-00c04fc964fc",
       [&](const std::string& p) { ASSERT_EQ(::symlink(outside.c_str(), p.c_str()), 0); }, false},
  };
  for (const Entry& e : entries) e.make(joinPath(staging_, e.name));

  fileSystem_.removeAttemptDirectories();
  // Five entries remain, so the staging root is not empty and has to survive as well.
  for (const Entry& e : entries) EXPECT_EQ(pathExists(joinPath(staging_, e.name)), !e.removed) << e.name;
  EXPECT_TRUE(pathExists(joinPath(outside, "keep")));
}

// Tries both kinds of resource against an occupied place, then a free place, then one whose parent
// is missing.
TEST_F(ModelResourceFileSystemTest, PublishingNeverReplacesWhatIsAlreadyThere) {
  createDirectories(models_);
  std::string payloadRoot = joinPath(dir_.path(), "attempt");
  createDirectories(joinPath(payloadRoot, "dir/payload"));
  writeFile(joinPath(payloadRoot, "dir/payload/new.bin"), "new");
  writeFile(joinPath(payloadRoot, "file-payload"), "new");

  ModelResourceDescriptor directory = directoryResource("set", {"new.bin"});
  ModelResourceDescriptor file = fileResource("one", "one.bin");
  // A plain POSIX rename would silently replace "one.bin", and would refuse the non-empty "set"
  // with a different error. Both must give the same `destinationAlreadyExists`.
  createDirectories(joinPath(models_, "set"));
  writeFile(joinPath(models_, "set/old.bin"), "old");
  writeFile(joinPath(models_, "one.bin"), "old");

  struct Case {
    const ModelResourceDescriptor* descriptor;
    FileURL payload;
    std::string existing;
  };
  const Case cases[] = {
      {&directory, FileURL::directory(joinPath(payloadRoot, "dir/payload")), joinPath(models_, "set/old.bin")},
      {&file, FileURL::file(joinPath(payloadRoot, "file-payload")), joinPath(models_, "one.bin")},
  };
  for (const Case& c : cases) {
    try {
      blockingWait([&] { return fileSystem_.publish(*c.descriptor, c.payload); });
      ADD_FAILURE() << c.descriptor->id << " replaced the existing object";
    } catch (const FSError& error) {
      EXPECT_EQ(error, FSError::destinationAlreadyExists()) << c.descriptor->id;
    }
    // A refused publication leaves both sides as they were: the old content in place and the
    // payload still staged.
    EXPECT_EQ(readFile(c.existing), "old");
    EXPECT_TRUE(pathExists(c.payload.fileSystemPath()));
  }
  EXPECT_EQ(readFile(joinPath(payloadRoot, "dir/payload/new.bin")), "new");

  // Into a free place the payload moves whole.
  removeTree(joinPath(models_, "set"));
  blockingWait([&] { return fileSystem_.publish(directory, cases[0].payload); });
  EXPECT_EQ(readFile(joinPath(models_, "set/new.bin")), "new");
  EXPECT_FALSE(pathExists(cases[0].payload.fileSystemPath()));

  // A final place whose parent is missing fails the rename itself.
  ModelResourceDescriptor nested = fileResource("nested", "no/such/one.bin");
  try {
    // The payload is still there from the refused attempt above, so ENOENT can come only from the
    // missing parent of the destination. The error names the destination, not the source.
    blockingWait([&] { return fileSystem_.publish(nested, cases[1].payload); });
    ADD_FAILURE() << "published below a missing directory";
  } catch (const FSError& error) {
    EXPECT_EQ(error, FSError::posix("rename", joinPath(models_, "no/such/one.bin"), ENOENT));
  }
}

TEST_F(ModelResourceFileSystemTest, OnlyPublishingStopsWithItsCancelledCaller) {
  auto recording = std::make_shared<RecordingFileSystem>();
  RecordingFileSystem& recorder = *recording;
  ModelResourceFileSystem fileSystem(FileURL::directory("/m"), recording);
  ModelResourceDescriptor descriptor = directoryResource("r", {"a.bin"});
  // The empty call list matters as much as the exception: cancellation has to be noticed before
  // the rename, not reported after it.
  EXPECT_THROW(runCancelled([&] { return fileSystem.publish(descriptor, FileURL::directory("/s/payload")); }),
               CancellationError);
  EXPECT_TRUE(recorder.calls.empty());

  // Making an installed resource durable runs to its end regardless.
  runCancelled([&] { return fileSystem.synchronizeInstalledResource(descriptor); });
  runCancelled([&] { return fileSystem.synchronizeModelsDirectory(); });
  // The first three entries come from the installed resource; the second "/m" is the separate
  // flush of the models directory.
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"file /m/r/a.bin", "directory /m/r", "directory /m",
                                                      "directory /m"}));
  EXPECT_FALSE(runCancelled([&] { return fileSystem.removeItem(FileURL::directory("/m/x")); }));

  recorder.failOn = "remove /m/y";
  // The result reports failure, so true is the expected answer once the recorder throws; the error
  // itself must not escape.
  EXPECT_TRUE(blockingWait([&] { return fileSystem.removeItem(FileURL::directory("/m/y")); }));
  EXPECT_FALSE(fileSystem.availableCapacity().has_value());
}

// Uses the real file system, since refusing a link or a FIFO depends on how the system opens and
// flushes it.
TEST_F(ModelResourceFileSystemTest, ProductionOperationsRefuseLinksAndSpecialFiles) {
  const ModelResourceFileSystem& operations = fileSystem_;
  createDirectories(models_);
  std::string target = joinPath(dir_.path(), "target");
  writeFile(target);
  std::string link = joinPath(models_, "link");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  std::string fifo = joinPath(models_, "fifo");
  // The FIFO has no writer, and an ordinary blocking open for reading would wait for one forever.
  // The expected outcome is EINVAL from the fsync step, not a hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // Turns the installer's error into a value, empty on success, so that a failure can be compared
  // with a whole expected error. Other exception types pass through and fail the test.
  auto failure = [](const std::function<void()>& call) -> std::optional<FSError> {
    try {
      call();
    } catch (const FSError& error) {
      return error;
    }
    return std::nullopt;
  };
  // ELOOP is what `open` reports for a link when told not to follow it, so the target is never
  // flushed in its place.
  EXPECT_EQ(failure([&] { operations.synchronizeFile(FileURL::file(link)); }),
            FSError::posix("open-file", link, ELOOP));
  EXPECT_EQ(failure([&] { operations.synchronizeFile(FileURL::file(fifo)); }),
            FSError::posix("fsync-file", fifo, EINVAL));
  // Compares just the step, because the errno for a link opened as a directory differs between
  // systems (ENOTDIR or ELOOP).
  EXPECT_EQ(failure([&] { operations.synchronizeDirectory(FileURL::directory(link)); })->operation(),
            "open-directory");
  EXPECT_FALSE(failure([&] { operations.synchronizeFile(FileURL::file(target)); }).has_value());
  EXPECT_FALSE(failure([&] { operations.synchronizeDirectory(FileURL::directory(models_)); }).has_value());

  std::optional<std::int64_t> capacity = operations.availableCapacity();
  ASSERT_TRUE(capacity.has_value());
  EXPECT_GT(*capacity, 0);
  // A directory that does not exist is an error, not an unknown capacity, and it arrives as a
  // `FileError` without being translated.
  EXPECT_THROW(ModelResourceFileSystem(FileURL::directory(joinPath(models_, "missing"))).availableCapacity(),
               FileError);

  // Removal takes the link, never what it points to.
  DurableFileSystem::production()->removeItem(FileURL::file(link));
  EXPECT_FALSE(pathExists(link));
  EXPECT_TRUE(pathExists(target));
  try {
    DurableFileSystem::production()->removeItem(FileURL::file(link));
    FAIL() << "a missing item is an error";
  } catch (const FileError& error) {
    EXPECT_EQ(error.errnoValue(), ENOENT);
  }
  // The link is already gone, so the removal fails with ENOENT inside and comes back as true
  // instead of an exception.
  EXPECT_TRUE(fileSystem_.removeItemReportingFailure(FileURL::file(link)));
}

// Plays one installation three times in memory with different flushes left out, then crashes and
// looks at what is left.
TEST(ModelResourceFileSystemCrashTest, AnInstalledResourceSurvivesACrashOnlyWithEveryFlushOfTheInstallation) {
  struct Case {
    const char* name;
    bool stagedFlush;
    bool installedFlush;
    std::optional<std::string> survivingFile;  // after the crash
  };
  const Case cases[] = {
      {"every flush", true, true, "data"},
      // The rename into the models directory is lost with the directory unflushed.
      {"no flush after publishing", true, false, std::nullopt},
      // Only the models directory flushed: the name survives, not what the payload held.
      {"no flush before publishing", false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto memory = std::make_shared<korvello::testing::MemoryDurableFileSystem>();
    const FileURL models = FileURL::directory("/data/models");
    memory->createDirectories(models);
    // Makes the entries "data" and "models" durable in their parents. Otherwise the crash could
    // take the models directory itself, and a lost resource would say nothing about the flushes
    // under test.
    memory->synchronizeDirectory(FileURL::directory("/"));
    memory->synchronizeDirectory(FileURL::directory("/data"));
    ModelResourceFileSystem fileSystem(models, memory);
    ModelResourceDescriptor descriptor = directoryResource("set", {"a/one.bin", "two.bin"});

    FileURL payload = fileSystem.preparePayloadLocation(descriptor, fileSystem.createAttemptDirectory(Uuid::random()));
    // "a" is created inside the payload before its file is written, as the installer has to do for
    // nested files.
    fileSystem.prepareParentDirectory(payload.appending("a/one.bin", false));
    memory->writeFile(payload.appending("a/one.bin", false), "data");
    memory->writeFile(payload.appending("two.bin", false), "data");
    if (c.stagedFlush) fileSystem.synchronizeStagedResource(descriptor, payload);
    blockingWait([&] { return fileSystem.publish(descriptor, payload); });
    if (c.installedFlush) {
      fileSystem.synchronizeInstalledResource(descriptor, fileSystem.finalURL(descriptor));
    } else if (!c.stagedFlush) {
      // Reached only in the third case, where neither the staged nor the installed resource was
      // flushed: the rename becomes durable while the content does not.
      blockingWait([&] { return fileSystem.synchronizeModelsDirectory(); });
    }
    memory->crash();

    const FileURL installed = fileSystem.finalURL(descriptor);
    EXPECT_EQ(memory->contents(installed.appending("a/one.bin", false)), c.survivingFile);
    EXPECT_EQ(memory->contents(installed.appending("two.bin", false)), c.survivingFile);
    // The directory itself survives whenever the models directory was flushed after the rename,
    // which is the first and third case. In the third it exists without its files, a state that
    // looks installed by name alone.
    EXPECT_EQ(memory->status(installed).has_value(), c.installedFlush || !c.stagedFlush);
  }
}

TEST(ModelResourceOutOfSpaceTest, RecognisesAFullVolumeAlsoAsANestedCause) {
  // Returns an exception that carries `inner` as its nested cause. The inner handler always
  // throws, so control reaches the outer one, where the wrapped exception is captured.
  auto nested = [](auto inner) {
    try {
      try {
        throw inner;
      } catch (...) {
        std::throw_with_nested(std::runtime_error("download failed"));
      }
    } catch (...) {
      return std::current_exception();
    }
  };
  // Builds "installation failed" around "download failed" around `inner`, so the cause is found
  // only if the search goes on past the first level.
  auto twiceNested = [&](auto inner) {
    try {
      try {
        std::rethrow_exception(nested(inner));
      } catch (...) {
        std::throw_with_nested(std::runtime_error("installation failed"));
      }
    } catch (...) {
      return std::current_exception();
    }
  };
  struct Case {
    const char* name;
    std::exception_ptr error;
    bool full;
  };
  // The nested EIO shows that wrapping alone does not count as a full volume. `system_error` is
  // tried with the generic category directly and with the system category two levels deep.
  const Case cases[] = {
      {"ENOSPC", std::make_exception_ptr(FileError(FileError::Kind::noSpace, "write", "/m/x", ENOSPC)), true},
      {"EDQUOT", std::make_exception_ptr(FileError(FileError::Kind::noSpace, "write", "/m/x", EDQUOT)), true},
      {"EIO", std::make_exception_ptr(FileError(FileError::Kind::io, "write", "/m/x", EIO)), false},
      {"posix ENOSPC", std::make_exception_ptr(FSError::posix("fsync-file", "/m/x", ENOSPC)), true},
      {"posix EACCES", std::make_exception_ptr(FSError::posix("fsync-file", "/m/x", EACCES)), false},
      {"outOfSpace", std::make_exception_ptr(FSError::outOfSpace()), true},
      {"system_error", std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category())), true},
      {"nested ENOSPC", nested(FileError(FileError::Kind::noSpace, "write", "/m/x", ENOSPC)), true},
      {"twice nested ENOSPC", twiceNested(std::system_error(ENOSPC, std::system_category())), true},
      {"nested EIO", nested(FileError(FileError::Kind::io, "write", "/m/x", EIO)), false},
      {"plain", std::make_exception_ptr(std::runtime_error("no")), false},
      {"none", nullptr, false},
  };
  // The null entry must be answered before any rethrow, as `std::rethrow_exception` has undefined
  // behaviour for a null pointer.
  for (const Case& c : cases) EXPECT_EQ(ModelResourceFileSystem::isOutOfSpace(c.error), c.full) << c.name;
}

}  // namespace
}  // namespace korvello
