/*
 * Runs the installer against real files in a scratch directory and a loopback HTTPS server, and
 * checks both what it reports and what it leaves on disk. The fixture builds descriptors whose
 * files the server serves, encodes them as a catalog and makes an installer from it; detached
 * tasks then call the installer while the test thread drives the main loop. A recorder collects
 * the broadcast states, a hooked file system counts, delays or replaces disk steps, and a child
 * process stands in for another installer or one that is killed. Results, states and revisions
 * reach the test asynchronously, so a test waits for the state it needs before it acts or
 * compares.
 */
#include "model_resources/model_installer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <system_error>

#include "records/testing/fake_app_termination_cleanup_registration.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/event.h"
#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "core/sha256.h"
#include "core/testing/forwarding_durable_file_system.h"
#include "core/unique_fd.h"
#include "domain/settings/app_strings.h"
#include "platform/http/testing/loopback_https_server.h"
#include "model_resources/http_model_resource_downloader.h"
#include "model_resources/model_installation_lock.h"
#include "model_resources/testing/fake_model_resource_downloader.h"

// Handed to posix_spawn below, so the child gets the environment of the test process. POSIX leaves
// this declaration to the program.
extern char** environ;

namespace korvello {
namespace {

using testing::LoopbackHttpsServer;
using namespace std::chrono_literals;
using State = ModelInstallationState;
using Result = ModelInstallationResult;
using Kind = ModelResourceDescriptor::Kind;

// Byte i is (29 * i + seed) mod 256, so pattern(3, 1) holds 1, 30, 59. As 29 is odd, 256
// consecutive bytes hold each value once, and two seeds below 256 give contents that differ at
// every position. Equal sizes with different seeds therefore make a pure hash mismatch.
std::string pattern(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 29 + static_cast<std::size_t>(seed)) % 256);
  return bytes;
}

// Gives a state's case name, followed by ":" and the resource if the case has one, as in
// "checking:alpha". Operation, file and byte figures are left out, so successive progress states
// of one resource get the same label.
std::string label(const State& state) {
  static const char* const names[] = {"preparing", "checking", "downloading", "verifying", "publishing",
                                      "completed", "cancelled", "failed",      "idle"};
  // The names are looked up by variant index, so the table must keep the order of the alternatives
  // in the state's variant. Reordering or inserting one there without changing the table gives
  // wrong labels, or reads past its end.
  std::string text = names[state.value.index()];
  std::visit(
      [&](const auto& value) {
        // Cases without a resourceID member skip this branch at compile time, so one visitor
        // serves them all.
        if constexpr (requires { value.resourceID; }) text += ":" + value.resourceID;
      },
      state.value);
  return text;
}

// Every state an installer broadcasts to one observer, as it arrives.
class StateRecorder {
public:
  // Subscribes inside the task, not in the constructor, so the stream opens at some later moment
  // and begins with whatever state is current by then. A test that expects "idle" first must wait
  // until something was recorded before it starts an installation.
  explicit StateRecorder(std::shared_ptr<ModelInstaller> installer) : shared_(std::make_shared<Shared>()) {
    // The task holds the installer and the shared data itself and does not touch the recorder
    // object. The installer therefore lives at least as long as the recording.
    task_ = spawnDetached(TaskPriority::medium, [installer, shared = shared_]() -> Task<void> {
      AsyncStream<State> stream = co_await installer->stateUpdates();
      for (;;) {
        std::optional<State> state = co_await stream.next();
        // An empty element means that the stream ended, here because the destructor cancelled the
        // task.
        if (!state) break;
        std::lock_guard lock(shared->mutex);
        shared->states.push_back(std::move(*state));
        shared->changed.notify_all();
      }
      // Set after the loop, as the last step of the task; the destructor waits for it.
      shared->finished.set();
    });
  }
  // Cancels the recording and blocks until its loop has ended, so no state is appended afterwards.
  // The wait does not drive the main loop, so the recording task must not come to depend on it.
  ~StateRecorder() {
    task_->cancel();
    shared_->finished.wait();
  }

  // Returns a copy, so callers can walk the states without the lock while more arrive.
  std::vector<State> states() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->states;
  }
  // The predicate runs with the mutex held and must not call back into the recorder, which would
  // lock the same mutex again.
  std::size_t count(const std::function<bool(const State&)>& matches) const {
    std::lock_guard lock(shared_->mutex);
    return static_cast<std::size_t>(std::count_if(shared_->states.begin(), shared_->states.end(), matches));
  }
  // For threads other than the main loop's.
  bool waitFor(const std::function<bool(const State&)>& matches, std::size_t times) const {
    // Counts over the whole history, not from the moment of the call, so `times` is cumulative: to
    // wait for a second matching state a caller passes 2, even if it already waited for the first.
    // False after 20 seconds without enough matches.
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, 20s, [&] {
      return static_cast<std::size_t>(std::count_if(shared_->states.begin(), shared_->states.end(), matches)) >= times;
    });
  }
  // Labels with runs of equal labels collapsed.
  std::vector<std::string> labels() const {
    // Collapsing makes the sequence independent of how many progress states a download produced.
    // Only neighbours collapse: a label that returns after another one is listed again.
    std::vector<std::string> result;
    for (const State& state : states()) {
      std::string text = label(state);
      if (result.empty() || result.back() != text) result.push_back(text);
    }
    return result;
  }
  // Keeps every progress state, repeated figures included, for the tests that check the figures
  // themselves.
  std::vector<State::Downloading> downloads() const {
    std::vector<State::Downloading> result;
    for (const State& state : states()) {
      if (const auto* downloading = std::get_if<State::Downloading>(&state.value)) result.push_back(*downloading);
    }
    return result;
  }

private:
  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<State> states;  // guarded by mutex
    testing::Event finished;
  };
  std::shared_ptr<Shared> shared_;
  std::optional<TaskHandle<void>> task_;
};

// Counts the system calls of verifications.
struct CallCounts {
  std::atomic<int> lstat{0};
  std::atomic<int> open{0};
  // Armed, the next lstat sets `lstatHeld` and waits for `lstatReleased`:
  // a check held in the middle, for the test to act on meanwhile.
  std::atomic<bool> holdNextLstat{false};
  // The two events form a handshake: the test waits for the first, acts, then sets the second. A
  // test that arms the hold must set `lstatReleased`, or the checking thread stays blocked.
  testing::Event lstatHeld;
  testing::Event lstatReleased;
};

// The system's file system with some steps counted, held or replaced.
struct HookedFileSystem : testing::ForwardingDurableFileSystem {
  std::shared_ptr<CallCounts> counts = std::make_shared<CallCounts>();
  std::optional<std::int64_t> capacity;                                  // the real capacity when absent
  std::function<void(const FileURL& from, const FileURL& to)> renaming;  // before the real rename

  std::optional<FileStatus> status(const FileURL& url) override {
    ++counts->lstat;
    // The exchange disarms the hold in the same step that reads it, so of several concurrent calls
    // just one stops here and the later ones pass.
    if (counts->holdNextLstat.exchange(false)) {
      counts->lstatHeld.set();
      counts->lstatReleased.wait();
    }
    return ForwardingDurableFileSystem::status(url);
  }
  std::unique_ptr<ReadableFile> openForReading(const FileURL& file) override {
    // A file's content is read through an opened file, so the tests take this count as the number
    // of files hashed.
    ++counts->open;
    return ForwardingDurableFileSystem::openForReading(file);
  }
  std::optional<std::int64_t> availableCapacity(const FileURL& url) override {
    return capacity ? capacity : ForwardingDurableFileSystem::availableCapacity(url);
  }
  void renameWithoutReplacing(const FileURL& from, const FileURL& to) override {
    // The hook may put something at the destination, which the real rename then finds taken, or
    // throw, in which case the real rename does not happen at all.
    if (renaming) renaming(from, to);
    ForwardingDurableFileSystem::renameWithoutReplacing(from, to);
  }
};

// A child process running the test helper; its standard input and output are pipes.
class ChildProcess {
public:
  // Starts the helper with the given arguments. The checks are EXPECT and not ASSERT because a
  // fatal assertion returns from its function, which GoogleTest does not allow in a constructor.
  explicit ChildProcess(std::vector<std::string> arguments) {
    int input[2];
    int output[2];
    // Close-on-exec keeps the original descriptors out of the child; the copies that dup2 makes on
    // its standard input and output do not carry the flag. Without it the child would hold the
    // write end of its own input, and `closeInput` would not give it an end of file.
    EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    // The program path goes in front, as argv[0] and as the file to execute. This has to precede
    // the loop below, because an insertion may move the strings that argv points into.
    arguments.insert(arguments.begin(), KORVELLO_MODEL_INSTALLER_CHILD);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    // The parent keeps the write end of the child's input and the read end of its output. It
    // closed the other two ends above; were its copy of the output's write end still open,
    // `readLine` would not see the end when the child exits.
    stdin_ = input[1];
    stdout_ = output[0];
  }
  // Kills and reaps a child that `wait` has not collected, so a test that returns early from a
  // failed assertion leaves no process behind.
  ~ChildProcess() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(stdout_);
  }

  // The next line the child wrote; empty at its end.
  std::string readLine() {
    // Reads byte by byte so that nothing after the newline is taken from the pipe and lost to the
    // next call. It blocks until the child writes or its output closes. A blank line looks the
    // same as the end, and an unfinished last line is returned as it is.
    std::string line;
    char c;
    while (::read(stdout_, &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  // The child sees the end of its input, which is how a test tells the lock holder to finish.
  void closeInput() {
    ::close(stdin_);
    // Keeps the destructor from closing this number again, which may by then belong to another
    // file.
    stdin_ = -1;
  }
  // Blocks until the child ends and returns the raw wait status: 0 for a normal exit with code 0,
  // otherwise to be read with macros such as WIFSIGNALED.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // The system may give a reaped process's number to a new one, so the destructor must not
    // signal it any more.
    pid_ = -1;
    return status;
  }
  // Only sends the signal; the child stays unreaped until `wait` or the destructor collects it.
  void kill() { ::kill(pid_, SIGKILL); }

private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

class ModelInstallerTest : public ::testing::Test {
protected:
  struct ServedFile {
    std::string relativePath;
    std::string bytes;
  };

  // A resource whose files the server serves at "/<id>/<relative path>".
  ModelResourceDescriptor resource(const std::string& id, Kind kind, std::vector<ServedFile> files) {
    // Size and digest come from the given bytes, so the descriptor matches what the server sends
    // until a test routes the path anew. Replacing the route alone is how tests serve wrong, slow,
    // stalled or refused downloads for an unchanged catalog.
    ModelResourceDescriptor descriptor;
    descriptor.id = id;
    descriptor.displayName = id;
    descriptor.kind = kind;
    descriptor.artifactRevision = "1";
    // A single-file resource is published at its file's own path ("alpha.bin"), a directory
    // resource at a folder named after its identifier ("beta", which holds "weights/layer/0.bin").
    // `files` must not be empty for a single-file resource.
    descriptor.finalRelativePath = kind == Kind::file ? files.front().relativePath : id;
    for (const ServedFile& file : files) {
      std::string path = "/" + id + "/" + file.relativePath;
      descriptor.files.push_back({file.relativePath, static_cast<std::int64_t>(file.bytes.size()),
                                  sha256Hex(file.bytes), {"test", file.relativePath, server_.url(path)}});
      // Keyed by URL for `place`, which writes the same bytes without a download. A later change
      // of route does not alter this copy.
      served_[descriptor.files.back().source.url] = file.bytes;
      server_.route(path, {.body = file.bytes});
    }
    return descriptor;
  }

  // Goes through the JSON text and its decoder instead of building a catalog directly, so the
  // descriptors take the decoder's path. The text is kept for the test that hands a catalog to a
  // child process.
  ModelResourceCatalog catalog(const std::vector<ModelResourceDescriptor>& resources) {
    nlohmann::json document = {{"schemaVersion", 1}, {"resources", nlohmann::json::array()},
                               {"configurationSets", nlohmann::json::array()}};
    for (const auto& descriptor : resources) document["resources"].push_back(descriptor);
    catalogText_ = document.dump();
    return ModelResourceCatalog::decode(catalogText_);
  }

  // Leaves the file system and the termination registration at their defaults, the production one
  // and the neutral one. Tests that need others replace the members before they call `make`.
  ModelInstaller::Dependencies dependencies(ModelResourceCatalog catalog) {
    HttpModelResourceDownloader::Options options;
    // The downloader is given the loopback server's own certificate as its authority file, for the
    // HTTPS connections to that server.
    options.caFile = server_.certificatePath();
    options.idleLimit = 5s;
    return {std::move(catalog), FileURL::directory(modelsDirectory_),
            std::make_shared<HttpModelResourceDownloader>(options)};
  }

  std::shared_ptr<ModelInstaller> installer(const std::vector<ModelResourceDescriptor>& resources) {
    return ModelInstaller::make(dependencies(catalog(resources)));
  }

  // Runs `fn()` (a Task) while the test drives the main loop.
  template <class F>
  auto run(F fn) {
    using T = typename std::invoke_result_t<F&>::value_type;
    // `start` and `finish` are also used on their own where a test has to act while the task runs.
    auto outcome = start(std::move(fn));
    return finish<T>(outcome);
  }

  template <class T>
  struct Outcome {
    std::mutex mutex;
    // An optional cannot hold void, so a task without a result cannot run here. That is why tests
    // wrap such calls in a lambda that returns Task<bool>.
    std::optional<T> value;  // guarded by mutex
    std::exception_ptr error;
    // Set last, after the value or the error was stored. A reader that sees true therefore also
    // sees what was stored, including `error`, which no mutex guards.
    std::atomic<bool> done{false};
  };

  template <class F>
  auto start(F fn) {
    using T = typename std::invoke_result_t<F&>::value_type;
    auto outcome = std::make_shared<Outcome<T>>();
    // The task shares ownership of the outcome, so it can still store its result if the test has
    // already given up waiting and dropped its own reference.
    spawnDetached(TaskPriority::medium, [outcome, fn = std::move(fn)]() mutable -> Task<void> {
      try {
        Task<T> task = fn();
        T value = co_await std::move(task);
        std::lock_guard lock(outcome->mutex);
        outcome->value.emplace(std::move(value));
      } catch (...) {
        // The exception is carried to the test thread, where `finish` rethrows it; that is how a
        // test can expect a CancellationError.
        outcome->error = std::current_exception();
      }
      outcome->done = true;
    });
    return outcome;
  }

  template <class T>
  T finish(const std::shared_ptr<Outcome<T>>& outcome) {
    // Keeps the main loop turning while it waits, so work that needs the main actor can proceed. A
    // plain blocking wait would stop that work, and the task that depends on it.
    if (!loop_.runUntil([&] { return outcome->done.load(); })) throw std::runtime_error("the task did not end");
    if (outcome->error) std::rethrow_exception(outcome->error);
    std::lock_guard lock(outcome->mutex);
    // Moves the value out, so each outcome can be finished only once.
    return std::move(*outcome->value);
  }

  Result install(const std::shared_ptr<ModelInstaller>& installer, std::vector<std::string> ids) {
    return run([installer, ids]() { return installer->install(ids); });
  }

  // Gives an empty list both for an empty staging root and for none. Tests that need the root
  // itself gone also check its path.
  std::vector<std::string> stagingEntries() const {
    std::string staging = joinPath(modelsDirectory_, ".installing");
    return pathExists(staging) ? directoryEntryNames(staging) : std::vector<std::string>{};
  }

  bool lockIsFree() const {
    try {
      // The acquired lock is a discarded temporary, destroyed at the end of this statement, so the
      // probe does not keep the lock from the next installation.
      ModelInstallationLock::acquire(joinPath(modelsDirectory_, ".model-installation.lock"));
      return true;
    } catch (const ModelInstallationLockError&) {
      return false;
    }
  }

  // Puts a resource in its final place behind the installer's back, at the paths that the
  // library's own URL functions give. With `bytesOverride` every file gets those bytes, which
  // makes a damaged copy. An empty override means none, so this cannot place an empty file.
  void place(const ModelResourceDescriptor& descriptor, const std::string& bytesOverride = {}) {
    for (const auto& file : descriptor.files) {
      std::string path = fileURL(descriptor, file, finalURL(descriptor,
                                                            FileURL::directory(modelsDirectory_))).fileSystemPath();
      createDirectories(parentPath(path));
      writeDataAtomically(bytesOverride.empty() ? served_.at(file.source.url) : bytesOverride, path);
    }
  }

  std::string finalPath(const std::string& relativePath) const { return joinPath(modelsDirectory_, relativePath); }

  TestMainLoop loop_;
  // Must be declared before the server and the models path, whose initializers use it. Members are
  // destroyed in reverse order, so the server goes before the directory it was given.
  PrivateScratchDirectory dir_ = PrivateScratchDirectory::create("korvello-installer-test");
  LoopbackHttpsServer server_{dir_.path()};
  std::string modelsDirectory_ = joinPath(dir_.path(), "models");
  std::map<std::string, std::string> served_;
  std::string catalogText_;
};

template <class T>
Task<std::optional<T>> nextOf(AsyncStream<T>& stream) {
  // Takes the stream by reference, so the caller must keep it alive until the task ends. With
  // nothing buffered this waits for the next element.
  std::optional<T> value = co_await stream.next();
  co_return value;
}

// True once the byte figure is above zero. The figure runs over the whole installation, so only
// for the first resource does it prove that bytes of that resource have arrived; a second one
// already starts at the size of the first.
bool isDownloading(const State& state, const std::string& id) {
  const auto* downloading = std::get_if<State::Downloading>(&state.value);
  return downloading != nullptr && downloading->resourceID == id && downloading->completedBytes > 0;
}

TEST_F(ModelInstallerTest, InstallsEachResourceThroughItsStatesIntoItsFinalPlace) {
  auto alpha = resource("alpha", Kind::file, {{"alpha.bin", pattern(300'000, 1)}});
  auto beta = resource("beta", Kind::directory,
                       {{"config.json", "{\"layers\": 1}"}, {"weights/layer/0.bin", pattern(200'000, 2)}});
  // 300,000 bytes in pieces of 60,000 make five pieces 5 ms apart, enough for several progress
  // states to appear before the file is complete.
  server_.route("/alpha/alpha.bin", {.body = pattern(300'000, 1), .dripBytes = 60'000, .dripInterval = 5ms});
  auto installer = this->installer({alpha, beta});
  StateRecorder recorder(installer);
  // Opened before the installation and read only after it, so it acts as the slow reader: the
  // revisions in between have been replaced by the newest.
  AsyncStream<std::uint64_t> revisions = run([installer] { return installer->readinessUpdates(); });
  ASSERT_TRUE(loop_.runUntil([&] { return !recorder.states().empty(); }));

  EXPECT_EQ(install(installer, {"alpha", "beta", "alpha"}), Result::completed());
  // The result can reach the test before the recorder has received the last state, so the
  // comparison waits for it. Later tests do the same.
  ASSERT_TRUE(loop_.runUntil([&] { return recorder.labels().back() == "completed"; }));

  EXPECT_EQ(recorder.labels(),
            (std::vector<std::string>{"idle", "preparing", "checking:alpha", "checking:beta", "downloading:alpha",
                                      "verifying:alpha", "publishing:alpha", "downloading:beta", "verifying:beta",
                                      "publishing:beta", "completed"}));
  std::vector<State::Downloading> downloads = recorder.downloads();
  // The last term is the length of {"layers": 1}, 13 bytes, which gives 500,013. The figures add
  // up over all files and resources, so they must not fall when a new file starts.
  const std::int64_t total = 300'000 + 200'000 + 13;
  for (std::size_t i = 1; i < downloads.size(); ++i) {
    EXPECT_GE(downloads[i].completedBytes, downloads[i - 1].completedBytes) << "at " << i;
  }
  EXPECT_GT(downloads.size(), 4u) << "progress is shown while a file downloads";
  EXPECT_EQ(downloads.back().completedBytes, total);
  EXPECT_EQ(downloads.back().totalBytes, total);
  std::set<std::optional<Uuid>> operations;
  for (const State& state : recorder.states()) operations.insert(state.operationID());
  // The idle state carries no operation, which is one entry of the set; every other state must
  // carry the same identifier, which is the second.
  EXPECT_EQ(operations.size(), 2u) << "idle and one operation";

  EXPECT_TRUE(readFileContents(finalPath("alpha.bin")) == pattern(300'000, 1));
  EXPECT_EQ(readFileContents(finalPath("beta/config.json")), "{\"layers\": 1}");
  EXPECT_TRUE(readFileContents(finalPath("beta/weights/layer/0.bin")) == pattern(200'000, 2));
  EXPECT_TRUE(stagingEntries().empty());
  EXPECT_FALSE(pathExists(joinPath(modelsDirectory_, ".installing"))) << "nothing of the installation stays";
  // Private like everything under the application's data, whatever the umask lets through.
  for (const char* directory : {"", "beta", "beta/weights", "beta/weights/layer"}) {
    // The empty name checks the models directory itself. The mask 07777 also covers the set-id and
    // sticky bits, so the mode must be exactly 0700.
    auto status = lstatPath(finalPath(directory));
    ASSERT_TRUE(status.has_value()) << directory;
    EXPECT_EQ(status->st_mode & 07777, 0700u) << directory;
  }
  EXPECT_TRUE(lockIsFree());
  EXPECT_EQ(run([&] { return nextOf(revisions); }), std::optional<std::uint64_t>(3))
      << "one advance per resource and one at the end; a slow reader finds the newest";
  auto readiness = run([installer] { return installer->readiness(std::vector<std::string>{"alpha", "beta"}); });
  EXPECT_TRUE(readiness.at("alpha").isReady());
  EXPECT_TRUE(readiness.at("beta").isReady());

  // An empty request takes and releases the lock and tidies up, nothing more.
  EXPECT_EQ(install(installer, {}), Result::completed());
  EXPECT_TRUE(lockIsFree());
}

TEST_F(ModelInstallerTest, WrongBytesFailTheResourceAndPublishNothing) {
  auto alpha = resource("alpha", Kind::file, {{"alpha.bin", pattern(1'000, 1)}});
  // Same length, other bytes: the size check passes and only the digest can tell.
  server_.route("/alpha/alpha.bin", {.body = pattern(1'000, 9)});
  auto installer = this->installer({alpha});
  Result result = install(installer, {"alpha"});
  ASSERT_EQ(result.resultCase, Result::Case::failed);
  const auto* problem = std::get_if<ModelResourceProblem>(&result.failure->value);
  ASSERT_NE(problem, nullptr) << result.failure->description();
  EXPECT_EQ(problem->problemCase(), ModelResourceProblem::Case::hashMismatch);
  EXPECT_EQ(problem->resourceID(), "alpha");
  EXPECT_FALSE(pathExists(finalPath("alpha.bin")));
  EXPECT_TRUE(stagingEntries().empty());
  EXPECT_TRUE(lockIsFree());
  auto state = run([installer] { return installer->state(); });
  EXPECT_TRUE(std::holds_alternative<State::Failed>(state.value));
  EXPECT_EQ(std::get<State::Failed>(state.value).failure, *result.failure);

  // The catalog's size reaches the download: a longer body is refused
  // before it is written, not found wrong afterwards.
  server_.route("/alpha/alpha.bin", {.body = pattern(1'000, 1) + "x"});
  EXPECT_EQ(install(installer, {"alpha"}),
            Result::failed(ModelInstallationFailure::download("alpha", "alpha.bin",
                                                              ModelResourceDownloadError::invalidHTTPResponse())));
  EXPECT_TRUE(stagingEntries().empty());

  // A failed file download names the resource and the file.
  server_.route("/alpha/alpha.bin", {.status = 404});
  EXPECT_EQ(install(installer, {"alpha"}),
            Result::failed(ModelInstallationFailure::download("alpha", "alpha.bin",
                                                              ModelResourceDownloadError::httpStatus(404))));

  // A hub that refuses the download answered: the user reads that it
  // refused and its status, not that the connection failed.
  server_.route("/alpha/alpha.bin", {.status = 403});
  const ModelInstallationResult refused = install(installer, {"alpha"});
  ASSERT_TRUE(refused.failure);
  EXPECT_EQ(AppStrings(AppLanguage::en).modelInstallationFailureText(modelInstallationFailureView(*refused.failure)),
            "The model hub refused the download (HTTP 403). Try again later.");
}

TEST_F(ModelInstallerTest, CancellingMidFileEndsCancelledWithNothingLeftAndTheLockFree) {
  auto alpha = resource("alpha", Kind::file, {{"alpha.bin", pattern(200'000, 1)}});
  // The server stops after 50,000 of 200,000 bytes, so the download cannot complete before the
  // cancellation arrives.
  server_.route("/alpha/alpha.bin", {.body = pattern(200'000, 1), .stallAfter = 50'000});
  auto installer = this->installer({alpha});
  StateRecorder recorder(installer);
  auto request = start([installer] { return installer->install({"alpha"}); });
  ASSERT_TRUE(loop_.runUntil([&] { return recorder.count([](const State& s) { return isDownloading(s, "alpha"); }) > 0; }));

  run([installer]() -> Task<bool> {
    co_await installer->cancelActiveInstallation();
    co_return true;
  });
  EXPECT_EQ(finish(request), Result::cancelled());
  ASSERT_TRUE(loop_.runUntil([&] { return recorder.labels().back() == "cancelled"; }));
  EXPECT_TRUE(stagingEntries().empty());
  EXPECT_FALSE(pathExists(finalPath("alpha.bin")));
  EXPECT_TRUE(lockIsFree());
}

TEST_F(ModelInstallerTest, ALockHeldByAnotherProcessRefusesInstallationAndMaintenance) {
  auto alpha = resource("alpha", Kind::file, {{"alpha.bin", "bytes"}});
  auto installer = this->installer({alpha});
  createDirectories(modelsDirectory_);
  ChildProcess child({"hold-lock", joinPath(modelsDirectory_, ".model-installation.lock")});
  // The child writes this line when it holds the lock. Reading it first rules out that the
  // installation starts before the lock is taken.
  ASSERT_EQ(child.readLine(), "locked");

  Result result = install(installer, {"alpha"});
  EXPECT_EQ(result, Result::failed(ModelInstallationFailure::installationInAnotherProcess()));
  auto state = run([installer] { return installer->state(); });
  ASSERT_TRUE(std::holds_alternative<State::Failed>(state.value));
  EXPECT_EQ(std::get<State::Failed>(state.value).failure, ModelInstallationFailure::installationInAnotherProcess());
  EXPECT_EQ(run([installer] { return installer->cleanUpAtLaunch(); }),
            ModelInstallationCleanupResult::installationInAnotherProcess());
  // No connection was made: the lock is tried before anything is downloaded.
  EXPECT_EQ(server_.connectionCount(), 0);

  child.closeInput();
  // With the holder gone the same installer succeeds, so an earlier refusal does not stay with it.
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(install(installer, {"alpha"}), Result::completed());
}

TEST_F(ModelInstallerTest, TooLittleSpaceFailsBeforeAnyRequest) {
  auto alpha = resource("alpha", Kind::file, {{"alpha.bin", pattern(3'000, 1)}});
  auto beta = resource("beta", Kind::file, {{"beta.bin", pattern(1'000, 2)}});
  ModelInstaller::Dependencies dependencies = this->dependencies(catalog({alpha, beta}));
  auto hooked = std::make_shared<HookedFileSystem>();
  // One byte short. The expected need is 7,000 bytes: 4,000 for both files and a further 3,000,
  // which is the size of alpha.
  hooked->capacity = 6'999;
  dependencies.fileSystem = hooked;
  auto installer = ModelInstaller::make(std::move(dependencies));

  EXPECT_EQ(install(installer, {"alpha", "beta"}),
            Result::failed(ModelInstallationFailure::fileSystem(
                ModelResourceFileSystemError::insufficientSpace(4'000 + 3'000, 6'999))));
  EXPECT_EQ(server_.connectionCount(), 0);
  EXPECT_TRUE(stagingEntries().empty());
}

// Memory or a thread refused on the way is told as memory that ran short,
// not as a problem of the catalog or the files.
TEST_F(ModelInstallerTest, MemoryThatRunsShortFailsTheInstallationSayingSo) {
  const std::function<void()> refusals[] = {
      [] { throw std::bad_alloc(); },
      [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread"); },
  };
  for (const auto& refuse : refusals) {
    auto alpha = resource("alpha", Kind::file, {{"alpha.bin", pattern(1'000, 1)}});
    ModelInstaller::Dependencies dependencies = this->dependencies(catalog({alpha}));
    auto hooked = std::make_shared<HookedFileSystem>();
    // The refusal comes at the first rename, after the download was verified. The throw keeps the
    // real rename from happening, so the second round again starts without an installed resource.
    hooked->renaming = [&](const FileURL&, const FileURL&) { refuse(); };
    dependencies.fileSystem = hooked;
    auto installer = ModelInstaller::make(std::move(dependencies));
    const Result result = install(installer, {"alpha"});
    ASSERT_EQ(result.resultCase, Result::Case::failed);
    ASSERT_TRUE(result.failure);
    const auto* unexpected = std::get_if<ModelInstallationFailure::Unexpected>(&result.failure->value);
    ASSERT_NE(unexpected, nullptr) << result.failure->description();
    EXPECT_TRUE(unexpected->outOfMemory) << unexpected->description;
  }
}

TEST_F(ModelInstallerTest, WhatAlreadyOccupiesTheFinalPlaceIsUsedOnlyWhenItIsTheResource) {
  enum class Occupant { validBefore, invalidBefore, validAtPublication, vanishedAtPublication };
  struct Case {
    std::string name;
    Occupant occupant;
    std::optional<ModelResourceProblem::Case> problem;  // none: completed
    bool downloads;
  };
  const std::vector<Case> cases{
      {"a valid copy in place", Occupant::validBefore, std::nullopt, false},
      {"a damaged copy in place", Occupant::invalidBefore, std::nullopt, true},
      {"another writer's valid copy", Occupant::validAtPublication, std::nullopt, true},
      {"a taken place that verifies missing", Occupant::vanishedAtPublication,
       ModelResourceProblem::Case::conflictingObject, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeTree(modelsDirectory_);
    auto alpha = resource("alpha", Kind::file, {{"alpha.bin", pattern(2'000, 1)}});
    ModelInstaller::Dependencies dependencies = this->dependencies(catalog({alpha}));
    auto hooked = std::make_shared<HookedFileSystem>();
    dependencies.fileSystem = hooked;
    if (c.occupant == Occupant::validAtPublication) {
      // Another writer wins at the last moment: the valid copy appears just before the real
      // rename, which then finds the place taken. The installation must verify that copy and
      // accept it. `place` writes without the hooked file system, so it does not call this hook
      // again.
      hooked->renaming = [&](const FileURL&, const FileURL&) { place(alpha); };
    } else if (c.occupant == Occupant::vanishedAtPublication) {
      // The name is taken at the rename, and free again when it is checked.
      hooked->renaming = [](const FileURL&, const FileURL& to) { throwFileError("rename", to.fileSystemPath(), EEXIST); };
    }
    if (c.occupant == Occupant::validBefore) place(alpha);
    if (c.occupant == Occupant::invalidBefore) place(alpha, "short");
    auto installer = ModelInstaller::make(std::move(dependencies));
    StateRecorder recorder(installer);
    ASSERT_TRUE(loop_.runUntil([&] { return !recorder.states().empty(); }));
    // The server is shared by all cases, so only the growth of its count shows whether this case
    // downloaded.
    int connectionsBefore = server_.connectionCount();

    Result result = install(installer, {"alpha"});
    if (c.problem) {
      ASSERT_EQ(result.resultCase, Result::Case::failed);
      const auto* problem = std::get_if<ModelResourceProblem>(&result.failure->value);
      ASSERT_NE(problem, nullptr) << result.failure->description();
      EXPECT_EQ(problem->problemCase(), *c.problem);
      if (*c.problem == ModelResourceProblem::Case::conflictingObject) {
        EXPECT_EQ(*problem, ModelResourceProblem::conflictingObject("alpha", finalPath("alpha.bin")));
      }
    } else {
      EXPECT_EQ(result, Result::completed());
      EXPECT_TRUE(readFileContents(finalPath("alpha.bin")) == pattern(2'000, 1));
    }
    EXPECT_EQ(server_.connectionCount() > connectionsBefore, c.downloads);
    EXPECT_TRUE(stagingEntries().empty());
    if (c.occupant == Occupant::validBefore) {
      ASSERT_TRUE(loop_.runUntil([&] { return recorder.labels().back() == "completed"; }));
      // A valid resource goes straight from verifying to completed, with no downloading or
      // publishing state.
      EXPECT_EQ(recorder.labels(), (std::vector<std::string>{"idle", "preparing", "checking:alpha",
                                                             "verifying:alpha", "completed"}));
      EXPECT_FALSE(pathExists(joinPath(modelsDirectory_, ".installing"))) << "no attempt directory for nothing";
    }
  }
}

// Whatever damage a check finds in an installed resource, installing it
// again puts a verified copy in its place and takes the damaged one away
// with the attempt directory, without following a link out of the models
// directory. A leftover of an older layout is not the installer's to mend.
TEST_F(ModelInstallerTest, ADamagedResourceIsReplacedByAVerifiedCopy) {
  const std::string outside = joinPath(dir_.path(), "outside");
  struct Case {
    std::string name;
    bool directoryResource;
    std::function<void(const std::string& root)> damage;
    std::optional<ModelResourceProblem::Case> found;
  };
  const std::vector<Case> cases{
      {"a flipped byte, size and time kept", false,
       [](const std::string& root) {
         // The old times are put back after the write, so size and modification time look
         // untouched and only reading the content can reveal the damage.
         struct stat before {};
         ASSERT_EQ(::stat(root.c_str(), &before), 0);
         UniqueFd fd = openFile(root, O_WRONLY);
         // Offset 100 of pattern(3000, 4) is (29 * 100 + 4) mod 256 = 88, or 0x58, so writing 0x7f
         // does change the file.
         ASSERT_EQ(::pwrite(fd.get(), "\x7f", 1, 100), 1);
         fd.close(root);
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, root.c_str(), times, 0), 0);
       },
       ModelResourceProblem::Case::hashMismatch},
      {"a truncated file", false, [](const std::string& root) { ASSERT_EQ(::truncate(root.c_str(), 10), 0); },
       ModelResourceProblem::Case::sizeMismatch},
      {"a folder in place of the file", false,
       [](const std::string& root) {
         removeTree(root);
         // The inner folder makes the replacement a directory that is not empty, so moving the
         // damaged object aside and removing it must cope with a whole tree.
         createDirectories(joinPath(root, "inner"));
       },
       ModelResourceProblem::Case::invalidObjectType},
      {"a file gone from the folder", true,
       [](const std::string& root) { ASSERT_EQ(::unlink(joinPath(root, "config.json").c_str()), 0); },
       ModelResourceProblem::Case::incompleteResource},
      {"a link out of the models directory", true,
       [&](const std::string& root) {
         removeTree(joinPath(root, "weights"));
         // The link's target holds a "0.bin", the name the resource expects. A check that followed
         // the link would find a file with wrong content instead of an object of the wrong type,
         // and a removal that followed it would delete that file.
         ASSERT_EQ(::symlink(outside.c_str(), joinPath(root, "weights").c_str()), 0);
       },
       ModelResourceProblem::Case::invalidObjectType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeTree(modelsDirectory_);
    removeTree(outside);
    createDirectories(outside);
    writeDataAtomically("not the installer's", joinPath(outside, "0.bin"));
    auto model = c.directoryResource
                     ? resource("model", Kind::directory,
                                {{"config.json", "{}"}, {"weights/0.bin", pattern(3'000, 4)}})
                     : resource("model", Kind::file, {{"model.bin", pattern(3'000, 4)}});
    ASSERT_EQ(install(this->installer({model}), {"model"}), Result::completed());
    const FileURL rootURL = finalURL(model, FileURL::directory(modelsDirectory_));
    const std::string root = rootURL.fileSystemPath();
    c.damage(root);
    // The next launch's installer: nothing it checks was seen before.
    auto installer = this->installer({model});
    auto found = run([installer] { return installer->readiness(std::string("model")); });
    const auto* invalid = std::get_if<ModelResourceReadiness::Invalid>(&found.value);
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(invalid->problem.problemCase(), c.found);

    int connectionsBefore = server_.connectionCount();
    EXPECT_EQ(install(installer, {"model"}), Result::completed());
    // New connections show that the replacement was downloaded again, not put together from the
    // damaged copy.
    EXPECT_GT(server_.connectionCount(), connectionsBefore);
    EXPECT_TRUE(run([installer] { return installer->readiness(std::string("model")); }).isReady());
    for (const auto& file : model.files) {
      EXPECT_TRUE(readFileContents(fileURL(model, file, rootURL).fileSystemPath()) ==
                  served_.at(file.source.url))
          << file.relativePath;
    }
    EXPECT_FALSE(pathExists(joinPath(modelsDirectory_, ".installing")));
    EXPECT_EQ(readFileContents(joinPath(outside, "0.bin")), "not the installer's");
    EXPECT_TRUE(lockIsFree());
  }

  removeTree(modelsDirectory_);
  auto legacy = resource("legacy", Kind::file, {{"legacy.bin", pattern(100, 5)}});
  // Must be set before the installer is made, because the catalog is encoded from the descriptor
  // at that point.
  legacy.expectedAbsentPaths = {"old-layout"};
  auto installer = this->installer({legacy});
  createDirectories(finalPath("old-layout"));
  Result result = install(installer, {"legacy"});
  ASSERT_EQ(result.resultCase, Result::Case::failed);
  const auto* problem = std::get_if<ModelResourceProblem>(&result.failure->value);
  ASSERT_NE(problem, nullptr) << result.failure->description();
  EXPECT_EQ(problem->problemCase(), ModelResourceProblem::Case::forbiddenPathExists);
  // The installation fails on the unwanted path but leaves it where it is.
  EXPECT_TRUE(pathExists(finalPath("old-layout")));
}

TEST_F(ModelInstallerTest, AMissingResourceWithoutBytesIsStillInstalled) {
  // No valid catalog document has one (every file has at least one byte),
  // but the installer does not rely on that.
  auto empty = resource("empty", Kind::file, {{"empty.bin", ""}});
  auto installer = ModelInstaller::make(dependencies(ModelResourceCatalog::unvalidatedForTesting({empty})));
  // The total to download is 0 bytes here. An installer that took zero bytes to mean nothing to do
  // would report success without creating the file.
  EXPECT_EQ(install(installer, {"empty"}), Result::completed());
  auto status = lstatPath(finalPath("empty.bin"));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(S_ISREG(status->st_mode));
  EXPECT_EQ(status->st_size, 0);
}

TEST_F(ModelInstallerTest, ConcurrentRequestsShareTheRunningInstallation) {
  auto alpha = resource("alpha", Kind::file, {{"alpha.bin", pattern(100'000, 1)}});
  auto beta = resource("beta", Kind::file, {{"beta.bin", pattern(100, 2)}});
  // Ten pieces 10 ms apart keep the first installation running long enough for the second request
  // to join it.
  server_.route("/alpha/alpha.bin", {.body = pattern(100'000, 1), .dripBytes = 10'000, .dripInterval = 10ms});
  auto installer = this->installer({alpha, beta});
  StateRecorder recorder(installer);
  // The idle state reaches the recorder asynchronously; an installation
  // started before it arrives would hide it.
  ASSERT_TRUE(loop_.runUntil([&] { return !recorder.states().empty(); }));
  auto first = start([installer] { return installer->install({"alpha"}); });
  ASSERT_TRUE(loop_.runUntil([&] { return recorder.count([](const State& s) { return isDownloading(s, "alpha"); }) > 0; }));
  auto second = start([installer] { return installer->install({"beta"}); });

  EXPECT_EQ(finish(first), Result::completed());
  EXPECT_EQ(finish(second), Result::completed());
  std::set<std::optional<Uuid>> operations;
  for (const State& state : recorder.states()) operations.insert(state.operationID());
  EXPECT_EQ(operations.size(), 2u) << "idle and the first installation only";
  // The joined request reports completed although beta was not installed: it gets the result of
  // the running installation, not one for its own list. A caller that needs its own resources has
  // to query their readiness afterwards.
  EXPECT_FALSE(pathExists(finalPath("beta.bin")));
  EXPECT_EQ(server_.requestCount("/beta/beta.bin"), 0);
}

TEST_F(ModelInstallerTest, ProgressNeverGoesBackWithinAFile) {
  auto fake = std::make_shared<testing::FakeModelResourceDownloader>();
  auto ten = resource("ten", Kind::file, {{"ten.bin", "0123456789"}});
  auto four = resource("four", Kind::file, {{"four.bin", "abcd"}});
  ModelInstaller::Dependencies dependencies = this->dependencies(catalog({ten, four}));
  dependencies.downloader = fake;
  auto installer = ModelInstaller::make(std::move(dependencies));
  StateRecorder recorder(installer);
  ASSERT_TRUE(loop_.runUntil([&] { return !recorder.states().empty(); }));

  // The figures include the 10 bytes of the first file, so the second file runs from 10 to 14.
  auto atFour = [](std::int64_t bytes) {
    return [bytes](const State& state) {
      const auto* downloading = std::get_if<State::Downloading>(&state.value);
      return downloading && downloading->resourceID == "four" && downloading->completedBytes == bytes;
    };
  };
  fake->setScript(ten.files[0].source.url, {.bytes = "0123456789"});
  fake->setScript(four.files[0].source.url,
                  {.bytes = "abcd", .beforeFinishing = [&](const ModelResourceDownloading::Progress& progress) {
                     progress(-1);  // counts as 0: the figure the file started at, again
                     // Progress is applied asynchronously, so each step waits for its state to be
                     // recorded before the next figure is reported. It waits for the second 10
                     // because the start of the file already produced the first.
                     ASSERT_TRUE(recorder.waitFor(atFour(10), 2));
                     progress(5);  // clamped to the file's 4 bytes
                     ASSERT_TRUE(recorder.waitFor(atFour(14), 1));
                     progress(3);  // 13 is below 14: dropped
                     // Clamped to 4 like the 5 before, so it gives 14 again. Only lower figures
                     // are dropped, an equal one is broadcast. Waiting for this second 14 also
                     // shows that the dropped 3 has been dealt with.
                     progress(9);
                     ASSERT_TRUE(recorder.waitFor(atFour(14), 2));
                   }});

  EXPECT_EQ(install(installer, {"ten", "four"}), Result::completed());
  std::vector<std::int64_t> figures;
  for (const State::Downloading& downloading : recorder.downloads()) {
    if (downloading.resourceID == "four") figures.push_back(downloading.completedBytes);
    EXPECT_EQ(downloading.totalBytes, 14);
  }
  // The start of the file, the -1, the 5, the 9 and the end of the file, in this order; a 13 from
  // the 3 would show up here.
  EXPECT_EQ(figures, (std::vector<std::int64_t>{10, 10, 14, 14, 14})) << "the last is the end of the file";
}

TEST_F(ModelInstallerTest, SlowObserversKeepOnlyTheNewestStatesAndRevisions) {
  std::vector<ModelResourceDescriptor> resources;
  std::vector<std::string> ids;
  for (int i = 0; i < 40; ++i) {
    std::string id = "r" + std::to_string(i);
    resources.push_back(resource(id, Kind::file, {{id + ".bin", "content " + id}}));
    // Each resource is already in place, so the installation only checks and verifies, and the
    // number of states is known in advance.
    place(resources.back());
    ids.push_back(id);
  }
  auto installer = this->installer(resources);
  AsyncStream<State> states = run([installer] { return installer->stateUpdates(); });
  AsyncStream<std::uint64_t> revisions = run([installer] { return installer->readinessUpdates(); });

  // idle, preparing, 40 checks, 40 verifications, completed: 83 states.
  EXPECT_EQ(install(installer, ids), Result::completed());
  std::vector<State> kept;
  for (int i = 0; i < 64; ++i) kept.push_back(*run([&] { return nextOf(states); }));
  // 83 states less the 64 kept leave 19 dropped: idle, preparing and the checks of r0 to r16.
  EXPECT_EQ(label(kept.front()), "checking:r17") << "the 19 oldest were dropped";
  EXPECT_EQ(label(kept.back()), "completed");
  // One advance for each of the 40 resources and one at the end. The revision advances for a
  // resource that was found valid as well as for a newly published one.
  EXPECT_EQ(run([&] { return nextOf(revisions); }), std::optional<std::uint64_t>(41));
}

TEST_F(ModelInstallerTest, TheReadinessRevisionWrapsAround) {
  auto installer = this->installer({});
  run([installer]() -> Task<bool> {
    co_await installer->setReadinessRevisionForTesting(std::numeric_limits<std::uint64_t>::max());
    co_return true;
  });
  // Opened after the revision was set, so its first element is the highest value; the announcement
  // then adds one and wraps to 0.
  AsyncStream<std::uint64_t> revisions = run([installer] { return installer->readinessUpdates(); });
  EXPECT_EQ(run([&] { return nextOf(revisions); }), std::numeric_limits<std::uint64_t>::max());
  run([installer]() -> Task<bool> {
    co_await installer->announceReadinessChange();
    co_return true;
  });
  EXPECT_EQ(run([&] { return nextOf(revisions); }), std::optional<std::uint64_t>(0));
}

TEST_F(ModelInstallerTest, ReadinessQueriesCheckEachResourceOnceAndReuseUnchangedIdentities) {
  auto alpha = resource("alpha", Kind::file, {{"alpha.bin", pattern(5'000, 1)}});
  auto beta = resource("beta", Kind::file, {{"beta.bin", pattern(5'000, 2)}});
  place(alpha);
  auto hooked = std::make_shared<HookedFileSystem>();
  std::shared_ptr<CallCounts> counts = hooked->counts;
  ModelInstaller::Dependencies dependencies = this->dependencies(catalog({alpha, beta}));
  dependencies.fileSystem = hooked;
  auto installer = ModelInstaller::make(std::move(dependencies));

  auto unknown = run([installer] { return installer->readiness(std::string("nope")); });
  EXPECT_EQ(unknown, ModelResourceReadiness::invalid(ModelResourceProblem::unknownResource("nope")));
  EXPECT_EQ(counts->lstat.load(), 0) << "the disk is not touched";

  auto both = run([installer] { return installer->readiness(std::vector<std::string>{"alpha", "beta", "alpha"}); });
  // The repeated identifier gives one entry, and as the next count shows, the file was read once
  // for it.
  EXPECT_EQ(both.size(), 2u);
  EXPECT_TRUE(both.at("alpha").isReady());
  EXPECT_TRUE(std::holds_alternative<ModelResourceReadiness::Missing>(both.at("beta").value));
  EXPECT_EQ(counts->open.load(), 1) << "alpha hashed once";

  EXPECT_TRUE(run([installer] { return installer->readiness(std::string("alpha")); }).isReady());
  EXPECT_EQ(counts->open.load(), 1) << "unchanged identities skip hashing";

  // 7 bytes instead of 5,000, so the size alone rules the file out and it is not opened. The open
  // count therefore stays at 1 here and reaches 2 only with the restored file.
  writeDataAtomically("changed", finalPath("alpha.bin"));
  EXPECT_FALSE(run([installer] { return installer->readiness(std::string("alpha")); }).isReady());
  place(alpha);
  EXPECT_TRUE(run([installer] { return installer->readiness(std::string("alpha")); }).isReady());
  EXPECT_EQ(counts->open.load(), 2) << "a check without identities dropped the cache; the new file is hashed";
  EXPECT_EQ(run([installer] { return installer->readyResourceLocation("alpha"); }).rootURL,
            FileURL::file(finalPath("alpha.bin")));

  // A caller cancelled while its check runs learns of its cancellation, not
  // of a broken resource. The check is held until the cancellation is in:
  // one that ended first would rightly report the changed file.
  writeDataAtomically("changed again", finalPath("alpha.bin"));
  // Armed before the task starts and with no other check running, so the call that is held belongs
  // to the check about to be cancelled.
  counts->holdNextLstat = true;
  auto cancelled = spawn(TaskPriority::medium,
                         [installer]() -> Task<ModelResourceLocation> { co_return co_await installer->readyResourceLocation("alpha"); });
  ASSERT_TRUE(counts->lstatHeld.wait());
  cancelled.cancel();
  // The release has to follow the cancellation; the other way round the check could end first and
  // report the changed file.
  counts->lstatReleased.set();
  auto waiting = start([cancelled]() -> Task<ModelResourceLocation> { co_return co_await cancelled.value(); });
  EXPECT_THROW(finish(waiting), CancellationError);
}

TEST_F(ModelInstallerTest, TerminationCancelsTheInstallationAndWaitsForItsEnd) {
  auto alpha = resource("alpha", Kind::file, {{"alpha.bin", pattern(100'000, 1)}});
  // The stalled download cannot end by itself, so an end of the installation must come from the
  // termination cleanup.
  server_.route("/alpha/alpha.bin", {.body = pattern(100'000, 1), .stallAfter = 10'000});
  // Keeps what is registered, for the test to run.
  auto registration = std::make_shared<testing::FakeAppTerminationCleanupRegistration>(
      AppTerminationCleanupRegistration::CleanupToken::Kind::modelInstallation);
  ModelInstaller::Dependencies dependencies = this->dependencies(catalog({alpha}));
  dependencies.terminationRegistration = registration;
  auto installer = ModelInstaller::make(std::move(dependencies));
  StateRecorder recorder(installer);
  auto request = start([installer] { return installer->install({"alpha"}); });
  ASSERT_TRUE(loop_.runUntil([&] { return recorder.count([](const State& s) { return isDownloading(s, "alpha"); }) > 0; }));

  AppTerminationCleanupRegistration::Cleanup cleanup;
  {
    std::lock_guard lock(registration->mutex);
    ASSERT_EQ(registration->cleanups.size(), 1u);
    // Copied out under the lock and run after it is released, so the cleanup does not run with the
    // registration's mutex held.
    cleanup = registration->cleanups[0];
  }
  run([cleanup]() -> Task<bool> {
    // The registration is used on the main actor, so the cleanup is run there too; `run` drives
    // the main loop meanwhile.
    co_await hopTo(MainActor::executor());
    co_await cleanup();
    co_return true;
  });
  // Termination waited: by now the installation has tidied up.
  EXPECT_TRUE(stagingEntries().empty());
  EXPECT_TRUE(lockIsFree());
  EXPECT_EQ(finish(request), Result::cancelled());
  {
    std::lock_guard lock(registration->mutex);
    // The installation also reported its cleanup as finished, once.
    EXPECT_EQ(registration->completed.size(), 1u);
  }

  {
    std::lock_guard lock(registration->mutex);
    // From here the registration refuses new entries, as it would during termination, and an
    // installation must then fail instead of running without a cleanup.
    registration->rejects = true;
  }
  EXPECT_EQ(install(installer, {"alpha"}), Result::failed(ModelInstallationFailure::applicationTerminating()));
}

TEST_F(ModelInstallerTest, LaunchMaintenanceRemovesOnlyAttemptDirectories) {
  auto alpha = resource("alpha", Kind::file, {{"alpha.bin", pattern(10'000, 1)}});
  std::string staging = joinPath(modelsDirectory_, ".installing");
  std::string attempt = joinPath(staging, "attempt-" + Uuid::random().uuidString());
  createDirectories(joinPath(attempt, "alpha"));
  writeDataAtomically("partial", joinPath(attempt, "alpha/payload"));
  // Starts like an attempt directory but has no valid identifier behind the prefix, so the
  // maintenance must leave it, just as the plain file "notes". These are the two entries counted
  // below.
  createDirectories(joinPath(staging, "attempt-not-a-uuid"));
  writeDataAtomically("kept", joinPath(staging, "notes"));
  auto installer = this->installer({alpha});

  EXPECT_EQ(run([installer] { return installer->cleanUpAtLaunch(); }), ModelInstallationCleanupResult::completed());
  EXPECT_EQ(stagingEntries().size(), 2u);
  EXPECT_FALSE(pathExists(attempt));
  EXPECT_TRUE(lockIsFree());

  // While an installation of this process runs, the maintenance stays away.
  server_.route("/alpha/alpha.bin", {.body = pattern(10'000, 1), .stallAfter = 1'000});
  StateRecorder recorder(installer);
  auto request = start([installer] { return installer->install({"alpha"}); });
  ASSERT_TRUE(loop_.runUntil([&] { return recorder.count([](const State& s) { return isDownloading(s, "alpha"); }) > 0; }));
  // The result is named after another process, but an installation running in this one gives it as
  // well.
  EXPECT_EQ(run([installer] { return installer->cleanUpAtLaunch(); }),
            ModelInstallationCleanupResult::installationInAnotherProcess());
  run([installer]() -> Task<bool> {
    co_await installer->cancelActiveInstallation();
    co_return true;
  });
  // The installation must have ended before the staging root is replaced below, or the two would
  // work on the same directory.
  EXPECT_EQ(finish(request), Result::cancelled());

  // A staging root that is not a directory stops both.
  removeTree(staging);
  writeDataAtomically("not a directory", staging);
  auto invalid = ModelInstallationFailure::fileSystem(ModelResourceFileSystemError::invalidStagingRoot());
  EXPECT_EQ(run([installer] { return installer->cleanUpAtLaunch(); }), ModelInstallationCleanupResult::failed(invalid));
  EXPECT_EQ(install(installer, {"alpha"}), Result::failed(invalid));
}

TEST_F(ModelInstallerTest, AKilledInstallationLeavesOnlyItsAttemptDirectory) {
  auto alpha = resource("alpha", Kind::file, {{"alpha.bin", pattern(300'000, 1)}});
  server_.route("/alpha/alpha.bin", {.body = pattern(300'000, 1), .stallAfter = 100'000});
  // Called for its side effect, the catalog text that is written to a file for the child.
  catalog({alpha});
  std::string catalogPath = joinPath(dir_.path(), "catalog.json");
  writeDataAtomically(catalogText_, catalogPath);
  {
    ChildProcess child({"install", catalogPath, modelsDirectory_, server_.certificatePath(), "alpha"});
    // Waits for the first progress figure other than 0, so the child is certain to have an attempt
    // under way when it is killed. An empty line (its output ended) or a result means that it
    // stopped too early.
    for (std::string line = child.readLine();; line = child.readLine()) {
      ASSERT_FALSE(line.empty() || line.starts_with("result")) << "the child ended early: " << line;
      if (line.starts_with("downloading ") && line != "downloading 0") break;
    }
    // SIGKILL cannot be caught, so the child runs none of its own cleanup, as in a crash. The
    // server stalls after 100,000 of 300,000 bytes, so the installation cannot have finished
    // before.
    child.kill();
    int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status));
  }
  std::vector<std::string> entries = directoryEntryNames(modelsDirectory_);
  // Directory entries come in no defined order.
  std::sort(entries.begin(), entries.end());
  // The lock file stays behind, but the file alone does not mean that the lock is held: the
  // maintenance below succeeds with it in place. No final path exists.
  EXPECT_EQ(entries, (std::vector<std::string>{".installing", ".model-installation.lock"}));
  std::vector<std::string> attempts = stagingEntries();
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_TRUE(attempts[0].starts_with("attempt-"));

  auto installer = this->installer({alpha});
  EXPECT_EQ(run([installer] { return installer->cleanUpAtLaunch(); }), ModelInstallationCleanupResult::completed());
  EXPECT_TRUE(stagingEntries().empty());
  // Serves the whole body without the stall, so the new installation can finish. It downloads
  // everything from the start.
  server_.route("/alpha/alpha.bin", {.body = pattern(300'000, 1)});
  EXPECT_EQ(install(installer, {"alpha"}), Result::completed());
  EXPECT_TRUE(readFileContents(finalPath("alpha.bin")) == pattern(300'000, 1));
}

TEST(ModelInstallationStateTest, EqualityIsCaseWiseAndFieldWise) {
  Uuid one = Uuid::random();
  Uuid two = Uuid::random();
  // The two states differ in the completed bytes alone; the next pair shares the failure and
  // differs only in the operation.
  EXPECT_NE((State{State::Downloading{one, "a", "f", 1, 10}}), (State{State::Downloading{one, "a", "f", 2, 10}}));
  auto failure = ModelInstallationFailure::download("a", "f", ModelResourceDownloadError::httpStatus(404));
  EXPECT_NE((State{State::Failed{one, failure}}), (State{State::Failed{two, failure}}));
  EXPECT_EQ(failure, ModelInstallationFailure::download("a", "f", ModelResourceDownloadError::httpStatus(404)));
  EXPECT_NE(failure, ModelInstallationFailure::download("a", "f", ModelResourceDownloadError::httpStatus(403)));
  EXPECT_EQ(State{}, State{State::Idle{}});

  auto view = modelInstallationFailureView(failure);
  const auto* download = std::get_if<ModelInstallationFailureView::Download>(&view.value);
  ASSERT_NE(download, nullptr);
  EXPECT_EQ(download->error, ModelResourceDownloadErrorView::httpStatus);
  EXPECT_EQ(download->httpStatus, 404);
  // The first argument is the space required and the second the space available; the view must not
  // swap them.
  auto space = modelInstallationFailureView(
      ModelInstallationFailure::fileSystem(ModelResourceFileSystemError::insufficientSpace(7, 3)));
  const auto* fileSystem = std::get_if<ModelResourceFileSystemErrorView>(&space.value);
  ASSERT_NE(fileSystem, nullptr);
  EXPECT_EQ(fileSystem->requiredBytes, 7);
  EXPECT_EQ(fileSystem->availableBytes, 3);
}

}  // namespace
}  // namespace korvello
