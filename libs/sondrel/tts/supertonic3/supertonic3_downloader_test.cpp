/*
 * Tests two halves of one model cache: bringing files from a hub into a folder, and opening the
 * models found there. The transfer tests talk to a fake hub server, whose request record and
 * connection count show what was asked for, and then look at the files in a scratch folder. Stall
 * and retry tests add a manual clock, so that minutes of waiting pass at once. The store tests
 * need no server: they write loadable models into the same folder layout and work offline. Offline
 * mode and the hub clock are set through static calls on ModelHub, so the store fixture restores
 * the first and the transfer fixture clears the second.
 */
#include "libs/sondrel/tts/supertonic3/supertonic3_resource_downloader.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_model_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/run_synchronously.h"
#include "core/concurrency/serial_queue.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "core/testing/capturing_log_sink.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/hub/hub_request.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/hub/streaming_transfer.h"
#include "libs/sondrel/testing/fake_hub_server.h"
#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
// The fake server files its content under this id, and fetchedFiles() strips it from request
// paths, so both must use the same string.
constexpr const char* kSupertonic3Repo = "Quenmoor/supertonic-3-coreml";
using FakeHubServerResponse = testing::FakeHubServer::Response;

// Every file of a small repository: the fixed models, the companions, each
// estimator form and two voices. Bundles hold a stand-in "model.onnx" only:
// these tests look at transfers, not at loading.
std::map<std::string, std::string> supertonic3RepositoryFiles() {
  std::map<std::string, std::string> files;
  // The content repeats the bundle's name, so a test can tell from the bytes which bundle a file
  // came from: the vocoder's model reads "onnx:Vocoder.mlmodelc".
  const auto bundle = [&](const std::string& name) {
    files[name + "/model.onnx"] = "onnx:" + name;
    files[name + "/coremldata.bin"] = "meta";
  };
  bundle("TextEncoder.mlmodelc");
  bundle("DurationPredictor.mlmodelc");
  bundle("Vocoder.mlmodelc");
  bundle("VectorEstimator.mlmodelc");
  // Two quantizations give one unbucketed bundle and three bucketed ones apiece, eight in all next
  // to the plain VectorEstimator bundle. The surplus matters: a download that takes too much shows
  // up as extra requests.
  for (const char* q : {"int4", "int8"}) {
    bundle(std::string("VectorEstimatorVariants/VectorEstimator_") + q + ".mlmodelc");
    for (int b : {128, 256, 512}) {
      bundle("VectorEstimatorVariants/" + ModelNames::Supertonic3::vectorEstimatorName(q, b) + ".mlmodelc");
    }
  }
  files["tts.json"] = R"({"ae":{"sample_rate":44100,"base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})";
  files["unicode_indexer.json"] = "[0,1,2]";
  // Each voice file is 7 bytes long, which the size mismatch test relies on when it expects "got
  // 7".
  files["voice_styles/F1.json"] = "{\"f\":1}";
  files["voice_styles/F2.json"] = "{\"f\":2}";
  return files;
}

// Joins a scratch folder, the fake hub and the hub test environment. Members are built in
// declaration order, and each later one takes something from the one before it, so scratch_, hub_
// and environment_ must stay in that order.
class Supertonic3DownloaderTest : public ::testing::Test {
protected:
  Supertonic3DownloaderTest()
      : scratch_(korvello::PrivateScratchDirectory::create("sondrel-supertonic3-hub")),
        hub_(scratch_.path()),
        environment_(hub_) {}

  // Serves the files with a listing of every folder on the way.
  void serve(const std::map<std::string, std::string>& files) {
    hub_.serveRepository(kSupertonic3Repo, files);
  }
  // Writes files straight into the cache folder without the server, to set up a full, partial or
  // interrupted earlier download. Parent folders are made first because the keys are nested paths
  // such as "Vocoder.mlmodelc/model.onnx".
  void place(const std::map<std::string, std::string>& files) {
    for (const auto& [path, content] : files) {
      fs::create_directories((repo() / path).parent_path());
      korvello::writeFileContents((repo() / path).string(), content);
    }
  }
  fs::path root() const { return fs::path(scratch_.path()) / "Models"; }
  // The cache folder is named "supertonic-3", not after the full repository id. Tests that place
  // files by hand depend on this matching the folder the downloader uses.
  fs::path repo() const { return root() / "supertonic-3"; }
  // Blocks the test thread until the download coroutine has a result. That wait is also what lets
  // the lambda capture the local variant by reference. A failure comes out as an exception for
  // failureOf() to catch.
  fs::path ensure(std::optional<std::string> variant) {
    return korvello::testing::blockingWait([&]() -> korvello::Task<fs::path> {
      co_return co_await Supertonic3ResourceDownloader::ensureModels(root(), variant);
    });
  }
  fs::path voice(Supertonic3Voice which) {
    return korvello::testing::blockingWait([&]() -> korvello::Task<fs::path> {
      co_return co_await Supertonic3ResourceDownloader::downloadVoiceStyle(which, root());
    });
  }
  // Reduces the server's request record to the repository files asked for. Folder listings use
  // other paths and are left out, and the set folds repeated requests for one file into a single
  // entry. A path ending in "/resolve/main/tts.json" under the repository gives "tts.json".
  std::set<std::string> fetchedFiles() const {
    std::set<std::string> fetched;
    const std::string prefix = "/" + std::string(kSupertonic3Repo) + "/resolve/main/";
    for (const auto& request : hub_.requests()) {
      if (request.path.starts_with(prefix)) fetched.insert(request.path.substr(prefix.size()));
    }
    return fetched;
  }
  // Gives the error text, or "(no error)" when the call succeeds, so one string comparison covers
  // both outcomes. An exception of another type is not caught here and fails the test by itself.
  template <typename F>
  static std::string failureOf(F&& f) {
    try {
      f();
    } catch (const Supertonic3Error& error) {
      return error.errorDescription();
    }
    return "(no error)";
  }

  korvello::PrivateScratchDirectory scratch_;
  testing::FakeHubServer hub_;
  testing::HubTestEnvironment environment_;
};

// Keeps the files that a set of required names covers. A name matches a file exactly, like
// "tts.json", or as a folder above it. The added "/" keeps a bundle name from matching a longer
// sibling name that merely begins with the same letters.
std::map<std::string, std::string> supertonic3Only(const std::map<std::string, std::string>& files,
                                                   const std::set<std::string>& required) {
  std::map<std::string, std::string> kept;
  for (const auto& [path, content] : files) {
    for (const std::string& name : required) {
      if (path == name || path.starts_with(name + "/")) kept[path] = content;
    }
  }
  return kept;
}

// The exact comparison of sets catches both a missing file and a needless one. The second call
// proves the cache hit by an unchanged connection count, which would also reveal a mere listing
// request.
TEST_F(Supertonic3DownloaderTest, FetchesOnlyTheVariantsFilesAndThenFindsThemInCache) {
  serve(supertonic3RepositoryFiles());
  EXPECT_EQ(ensure("ane-int4"), repo());
  std::set<std::string> expected;
  for (const auto& [path, content] : supertonic3Only(supertonic3RepositoryFiles(),
                                                     ModelNames::Supertonic3::requiredFiles("ane-int4"))) {
    expected.insert(path);
  }
  EXPECT_EQ(fetchedFiles(), expected);
  // The plain estimator and the voices are on the server but not part of this variant, so their
  // folders must not even be created.
  EXPECT_FALSE(fs::exists(repo() / "VectorEstimator.mlmodelc"));
  EXPECT_FALSE(fs::exists(repo() / "voice_styles"));

  // Taken after the first download, since the count grows over the life of the server. The log
  // sink is likewise made here, so it can hold only the second call's message.
  const int connections = hub_.connectionCount();
  korvello::testing::CapturingLogSink log;
  EXPECT_EQ(ensure("ane-int4"), repo());
  EXPECT_EQ(hub_.connectionCount(), connections);
  EXPECT_TRUE(log.contains("Supertonic-3 assets found in cache at " + repo().string(), korvello::LogLevel::info));
}

// A cache counts as complete only when the companions are there and the bundles are whole. Both
// kinds of damage must lead to a download that repairs the folder.
TEST_F(Supertonic3DownloaderTest, MissingCompanionsAndCutShortBundlesAreCompleted) {
  serve(supertonic3RepositoryFiles());
  const auto required = supertonic3Only(supertonic3RepositoryFiles(), ModelNames::Supertonic3::requiredFiles());
  for (const std::string companion : {"tts.json", "unicode_indexer.json"}) {
    // Starts each round from an empty folder. Otherwise the file fetched in the first round would
    // remain, and the second round would not have exactly one companion missing.
    fs::remove_all(repo());
    auto partial = required;
    partial.erase(companion);
    place(partial);
    ensure(std::nullopt);
    EXPECT_EQ(korvello::readFileContents((repo() / companion).string()), required.at(companion)) << companion;
  }
  // An interrupted transfer left a ".partial" inside an existing bundle.
  fs::remove_all(repo());
  // The bundle folder and its coremldata.bin stay in place while the model exists only as a
  // ".partial" holding "onnx:", the start of the real content. A check that looked just for the
  // folder would take this bundle as finished.
  auto interrupted = required;
  interrupted.erase("Vocoder.mlmodelc/model.onnx");
  interrupted["Vocoder.mlmodelc/model.onnx.partial"] = "onnx:";
  place(interrupted);
  ensure(std::nullopt);
  // Comparing the full text shows that the model was completed, not that the five bytes already
  // there were simply renamed.
  EXPECT_EQ(korvello::readFileContents((repo() / "Vocoder.mlmodelc/model.onnx").string()), "onnx:Vocoder.mlmodelc");
  EXPECT_TRUE(ModelHub::missingOrIncompleteFiles(repo(), ModelNames::Supertonic3::requiredFiles()).empty());
}

// Taking tts.json away forces the need for a download; with a full cache there would be nothing to
// refuse. Both entry points must report the refusal as the engine's own error type, and the zero
// connection count shows that it comes before any network use.
TEST_F(Supertonic3DownloaderTest, OfflineRefusalIsADownloadFailureThatTouchesNothing) {
  auto files = supertonic3Only(supertonic3RepositoryFiles(), ModelNames::Supertonic3::requiredFiles());
  files.erase("tts.json");
  place(files);
  ModelHub::setOfflineMode(true);
  EXPECT_EQ(failureOf([&] { ensure(std::nullopt); }),
            "Supertonic3 download failed: Sondrel offline mode: download(supertonic-3) blocked");
  // rfind with start position 0 can match only at the front, so a result of 0 means the message
  // begins with this prefix. The rest of the text is left open.
  EXPECT_EQ(failureOf([&] { voice(Supertonic3Voice::f2); }).rfind("Supertonic3 download failed: voice F2: ", 0), 0u);
  EXPECT_EQ(hub_.connectionCount(), 0);
  // A model placed before the refusal must still be there, so a failed attempt does not clear the
  // cache.
  EXPECT_TRUE(fs::exists(repo() / "TextEncoder.mlmodelc/model.onnx"));
}

// A single voice is fetched without its neighbour and without the models, and a second request for
// it is answered from disk.
TEST_F(Supertonic3DownloaderTest, AVoiceArrivesAloneOnce) {
  serve(supertonic3RepositoryFiles());
  EXPECT_EQ(voice(Supertonic3Voice::f2), repo() / "voice_styles/F2.json");
  EXPECT_EQ(fetchedFiles(), std::set<std::string>{"voice_styles/F2.json"});
  EXPECT_FALSE(fs::exists(repo() / "voice_styles/F1.json"));
  const int connections = hub_.connectionCount();
  // Every model is missing, yet the voice needs nothing more.
  EXPECT_EQ(voice(Supertonic3Voice::f2), repo() / "voice_styles/F2.json");
  EXPECT_EQ(hub_.connectionCount(), connections);

  // M4 is not among the served files. With nothing to fetch, the failure comes from the check for
  // the file afterwards, hence the "missing after download" wording.
  EXPECT_EQ(failureOf([&] { voice(Supertonic3Voice::m4); }),
            "Supertonic3 download failed: voice M4 missing after download");
}


// Transfers that stall or fail and retry, on a manual hub clock.
class Supertonic3VoiceTransferTest : public Supertonic3DownloaderTest {
protected:
  // The body can use clock_ because its member initializer has already run. The destructor takes
  // the clock away from the hub again before the base fixture's server goes.
  Supertonic3VoiceTransferTest() { ModelHub::setClock(clock_); }
  ~Supertonic3VoiceTransferTest() override { ModelHub::setClock(nullptr); }

  fs::path voicePath() const { return repo() / "voice_styles/F2.json"; }
  // Starts the download without waiting, since the test thread has to move the clock meanwhile.
  // The detached coroutine can outlive this function, so it shares ownership of the promise and
  // holds its own copy of the root path.
  std::future<fs::path> startVoice() {
    auto promise = std::make_shared<std::promise<fs::path>>();
    auto future = promise->get_future();
    korvello::spawnDetached(korvello::TaskPriority::medium, [promise, root = root()]() -> korvello::Task<void> {
      try {
        korvello::Task<fs::path> download = Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::f2, root);
        promise->set_value(co_await std::move(download));
      } catch (...) {
        // Passes the failure through the future, so that get() throws it again on the test thread,
        // where failureOf() can read it.
        promise->set_exception(std::current_exception());
      }
    });
    return future;
  }
  // Moves the clock past every stall window and retry pause until the download ends.
  std::string failureDrivingTheClock(std::future<fs::path> result) {
    // This limit uses real time on purpose: the manual clock moves only when the loop below moves
    // it and could not end a hung test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > deadline) return "(the download never ended)";
      // Advances only when something is already sleeping on the clock. A jump made earlier would
      // be spent before the wait begins, and the wait would then start from the later time.
      if (clock_->sleeperCount() > 0) {
        // One second more than the 120 s stall window, so a single step ends a stall window and
        // any shorter retry pause alike.
        clock_->advance(std::chrono::seconds(121));
        // An empty job run to its end on the watchdog's queue lets work queued there earlier
        // finish first, so the loop does not race ahead of the watchdog's reaction to the new
        // time.
        korvello::runSynchronously(stallWatchdogQueue(), [] {});
      }
      std::this_thread::yield();
    }
    return failureOf([&] { result.get(); });
  }

  // Ends each retry pause after its failure is logged, never a stall window.
  std::string failureAfterPauses(std::future<fs::path> result, const korvello::testing::CapturingLogSink& log) {
    // Steps through the pauses after attempts 1, 2 and 3; the failure of the fourth attempt is the
    // one that get() reports.
    for (int attempt = 1; attempt <= 3; ++attempt) {
      const std::string failed = "Download attempt " + std::to_string(attempt) + " for ";
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      // Needs both signs at once. The log line shows that this attempt has failed, and the sleeper
      // shows that there is a wait to end. A sleeper alone could be the stall watch of a running
      // transfer.
      while (!(log.contains(failed, korvello::LogLevel::error) && clock_->sleeperCount() > 0)) {
        if (std::chrono::steady_clock::now() > deadline) return "(attempt " + std::to_string(attempt) + " never failed)";
        std::this_thread::yield();
      }
      // Three steps of 5 s come to 15 s, far below the 120 s stall window, so the failure under
      // test cannot turn into a stall.
      clock_->advance(std::chrono::seconds(5));
    }
    return failureOf([&] { result.get(); });
  }

  std::shared_ptr<korvello::ManualClock> clock_ = std::make_shared<korvello::ManualClock>();
};

// Each attempt stops after 10 bytes, and the clock then runs past the stall window. Once the
// retries are used up, the caller must see the voice's download error with the stall named as its
// cause.
TEST_F(Supertonic3VoiceTransferTest, AStalledVoiceIsADownloadFailure) {
  serve(supertonic3RepositoryFiles());
  const std::string big(4096, 'v');
  hub_.addFile(kSupertonic3Repo, "voice_styles/F2.json", korvello::testing::ServedFile{.content = big, .etag = "\"e\""});
  // The listed size equals the 4096 bytes served. With a different size the test could fail for a
  // mismatch rather than for the stall.
  hub_.setTree(kSupertonic3Repo, "voice_styles",
               {R"([{"type":"file","path":"voice_styles/F2.json","size":4096}])"});
  // Four stalling answers cover the first attempt and its three retries. With fewer, a later
  // attempt could receive the whole file and succeed.
  for (int i = 0; i < 4; ++i) {
    hub_.queueAnswer(kSupertonic3Repo, "voice_styles/F2.json", FakeHubServerResponse{.stallAfter = std::size_t{10}});
  }
  const std::string failure = failureDrivingTheClock(startVoice());
  EXPECT_TRUE(failure.starts_with("Supertonic3 download failed: voice F2: ")) << failure;
  EXPECT_NE(failure.find("stalled (no meaningful progress for 120s)"), std::string::npos) << failure;
  EXPECT_FALSE(fs::exists(voicePath()));
}

// The listing promises 99 bytes while the server sends 7. The transfer itself ends normally, so
// only the comparison with the listing can reject the file.
TEST_F(Supertonic3VoiceTransferTest, AListedSizeMismatchLeavesNoFile) {
  serve(supertonic3RepositoryFiles());
  hub_.setTree(kSupertonic3Repo, "voice_styles", {R"([{"type":"file","path":"voice_styles/F2.json","size":99}])"});
  // Must exist before the download starts, because failureAfterPauses() waits for the log line of
  // the first attempt and would time out if it had been missed.
  korvello::testing::CapturingLogSink log;
  const std::string failure = failureAfterPauses(startVoice(), log);
  EXPECT_TRUE(failure.starts_with("Supertonic3 download failed: voice F2: ")) << failure;
  EXPECT_NE(failure.find("size mismatch (expected 99 bytes, got 7)"), std::string::npos) << failure;
  EXPECT_FALSE(fs::exists(voicePath()));
  // Unlike a cut-off transfer, a file of the wrong size is no use for resuming, so its ".partial"
  // must be gone too.
  EXPECT_FALSE(fs::exists(voicePath().string() + ".partial"));
}

// Cancels a slow download partway, then asks for the same voice again and expects the rest to be
// fetched instead of the whole. It runs on the plain fixture, without the manual clock.
TEST_F(Supertonic3DownloaderTest, ACancelledVoiceResumesWithARangeRequest) {
  serve(supertonic3RepositoryFiles());
  std::string content;
  // Builds 65536 bytes from a cycle of 26 letters. A resume that was off by one 1024-byte piece
  // would shift the letters by 10 places, and the final comparison would notice.
  for (int i = 0; i < 64 * 1024; ++i) content += static_cast<char>('a' + i % 26);
  hub_.addFile(kSupertonic3Repo, "voice_styles/F2.json", korvello::testing::ServedFile{.content = content, .etag = "\"e\""});
  hub_.setTree(kSupertonic3Repo, "voice_styles",
               {R"([{"type":"file","path":"voice_styles/F2.json","size":)" + std::to_string(content.size()) + "}]"});
  // At 1024 bytes every 20 ms the whole file would take about 1.3 s, which leaves time to cancel
  // after the first pieces.
  hub_.queueAnswer(kSupertonic3Repo, "voice_styles/F2.json",
                   FakeHubServerResponse{.dripBytes = 1024, .dripInterval = std::chrono::milliseconds(20)});
  auto handle = korvello::spawn(korvello::TaskPriority::medium, [root = root()]() -> korvello::Task<fs::path> {
    korvello::Task<fs::path> download = Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::f2, root);
    co_return co_await std::move(download);
  });
  const fs::path partial = repo() / "voice_styles/F2.json.partial";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::error_code error;
  // Waits for two pieces on disk, so that the cancelled download leaves something to resume from.
  // The error_code forms are used because the file may not exist yet and that must not throw.
  while (!(fs::exists(partial, error) && fs::file_size(partial, error) >= 2048)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "nothing arrived";
    std::this_thread::yield();
  }
  handle.cancel();
  // Waiting for the handle makes sure the cancelled download has ended before the second one opens
  // the same partial file.
  EXPECT_THROW(korvello::testing::blockingWait([&]() -> korvello::Task<fs::path> { co_return co_await handle.value(); }),
               korvello::CancellationError);
  EXPECT_FALSE(fs::exists(repo() / "voice_styles/F2.json"));

  EXPECT_EQ(voice(Supertonic3Voice::f2), repo() / "voice_styles/F2.json");
  EXPECT_EQ(korvello::readFileContents((repo() / "voice_styles/F2.json").string()), content);
  const std::string path = testing::FakeHubServer::filePath(kSupertonic3Repo, "voice_styles/F2.json");
  std::optional<std::string> range;
  // Each match overwrites the last, so the value left belongs to the final request for the file,
  // the one made after the cancellation. If that request had no Range header, the optional ends up
  // empty and the assertion below fails.
  for (const auto& request : hub_.requests()) {
    if (request.path == path) range = request.header("Range");
  }
  ASSERT_TRUE(range.has_value());
  // A range from byte 0 would satisfy the header check while fetching everything again, so it is
  // ruled out.
  EXPECT_TRUE(range->starts_with("bytes=") && *range != "bytes=0-") << *range;
}

// Short form of the blocking wait for tests that have no fixture method at hand; the coroutine's
// result or exception reaches the caller.
template <typename F>
auto supertonic3Run(F&& f) {
  return korvello::testing::blockingWait(std::forward<F>(f));
}

// A full local cache of loadable one-node models, used offline.
class Supertonic3StoreTest : public ::testing::Test {
protected:
  // Saves the offline setting before switching it on, so the destructor can put back what was
  // there. Offline mode turns a cache that is not complete into an error instead of a network
  // call.
  Supertonic3StoreTest()
      : scratch_(korvello::PrivateScratchDirectory::create("sondrel-supertonic3-store")),
        wasOffline_(ModelHub::offlineMode()) {
    ModelHub::setOfflineMode(true);
    for (const std::string& name : {std::string("TextEncoder.mlmodelc"), std::string("DurationPredictor.mlmodelc"),
                                    std::string("Vocoder.mlmodelc"), std::string("VectorEstimator.mlmodelc"),
                                    ModelNames::Supertonic3::vectorEstimatorFile("int4")}) {
      bundle(name);
    }
    for (int b : ModelNames::Supertonic3::aneBuckets) bundle(ModelNames::Supertonic3::vectorEstimatorFile("int4", b));
    // The rate of 22050 is chosen to differ from the 44100 in the repository files above, so a
    // test can tell that this very file was read.
    korvello::writeFileContents((repo() / "tts.json").string(),
                                Supertonic3Config{{22050, 512}, {6, 24}}.encode());
    korvello::writeFileContents((repo() / "unicode_indexer.json").string(), "[0]");
  }
  ~Supertonic3StoreTest() override { ModelHub::setOfflineMode(wasOffline_); }

  // Writes the smallest model that loads: one Identity node from x to y, each a single float.
  // Store tests check which model is opened and with which settings, not what it computes.
  void bundle(const std::string& name) {
    using korvello::testing::OnnxType;
    korvello::testing::OnnxModelSpec spec;
    spec.inputs = {{"x", OnnxType::float32, {1}}};
    spec.outputs = {{"y", OnnxType::float32, {1}}};
    spec.nodes = {{"Identity", {"x"}, {"y"}, {}}};
    korvello::testing::writeCompiledModel(repo() / name, spec);
  }
  fs::path root() const { return fs::path(scratch_.path()) / "Models"; }
  fs::path repo() const { return root() / "supertonic-3"; }
  // Returns a store that has finished loading. If loading fails, the exception leaves here and no
  // store is handed out.
  std::shared_ptr<Supertonic3ModelStore> store(korvello::MLComputeUnits units, Supertonic3VectorEstimator option) {
    auto made = std::make_shared<Supertonic3ModelStore>(root(), units, option);
    supertonic3Run([&]() -> korvello::Task<void> { co_await made->loadIfNeeded(); });
    return made;
  }
  static korvello::MLComputeUnits unitsOf(const Supertonic3ModelStore::ModelPointer& model) {
    return model->configuration().computeUnits;
  }
  // Gives the model together with the length it will run at: the bucket size for a bucketed
  // estimator, or the requested length for a dynamic one.
  static std::pair<Supertonic3ModelStore::ModelPointer, int> estimatorFor(Supertonic3ModelStore& s, int length) {
    return supertonic3Run([&]() -> korvello::Task<std::pair<Supertonic3ModelStore::ModelPointer, int>> {
      co_return co_await s.vectorEstimator(length);
    });
  }
  static Supertonic3ModelStore::ModelPointer vocoderOf(Supertonic3ModelStore& s) {
    return supertonic3Run([&]() -> korvello::Task<Supertonic3ModelStore::ModelPointer> { co_return co_await s.vocoder(); });
  }
  static std::string storeFailure(const std::function<void()>& f) {
    try {
      f();
    } catch (const Supertonic3Error& error) {
      return error.errorDescription();
    }
    return "(no error)";
  }

  korvello::PrivateScratchDirectory scratch_;
  bool wasOffline_;
};

// The requested units apply to the vocoder as given, while the estimator may override them: the
// default one moves from the GPU to the neural accelerator, and int4 dynamic narrows "all" to CPU
// and GPU. A CPU-only request is kept, and the fp16 form keeps "all".
TEST_F(Supertonic3StoreTest, ComputeUnitsFollowTheVariant) {
  using korvello::MLComputeUnits;
  using supertonic3_estimator::Dynamic;
  using supertonic3_estimator::Fp16Dynamic;
  const auto gpu = store(MLComputeUnits::cpuAndGPU, defaultVectorEstimator());
  EXPECT_EQ(unitsOf(vocoderOf(*gpu)), MLComputeUnits::cpuAndGPU);
  EXPECT_EQ(unitsOf(estimatorFor(*gpu, 15).first), MLComputeUnits::cpuAndNeuralAccelerator);
  const auto dynamicGpu = store(MLComputeUnits::all, Dynamic{Supertonic3Quantization::int4});
  EXPECT_EQ(unitsOf(estimatorFor(*dynamicGpu, 700).first), MLComputeUnits::cpuAndGPU);
  // A dynamic estimator takes the length as it is, so 700 comes back unchanged although it lies
  // above the largest bucket of 512.
  EXPECT_EQ(estimatorFor(*dynamicGpu, 700).second, 700);
  const auto cpu = store(MLComputeUnits::cpuOnly, defaultVectorEstimator());
  EXPECT_EQ(unitsOf(vocoderOf(*cpu)), MLComputeUnits::cpuOnly);
  EXPECT_EQ(unitsOf(estimatorFor(*cpu, 300).first), MLComputeUnits::cpuOnly);
  const auto fp16 = store(MLComputeUnits::all, Fp16Dynamic{});
  EXPECT_EQ(unitsOf(estimatorFor(*fp16, 15).first), MLComputeUnits::all);
}

// A length goes to the smallest bucket that holds it, and that bucket's model is opened on first
// use. Two stores are loaded while the cache is whole: one then opens the buckets, and the other
// has none open when files go missing.
TEST_F(Supertonic3StoreTest, BucketsLoadLazilyOnce) {
  const auto s = store(korvello::MLComputeUnits::cpuAndGPU, defaultVectorEstimator());
  const auto fresh = store(korvello::MLComputeUnits::cpuAndGPU, defaultVectorEstimator());
  // The pairs sit on the edges: 128 still fits its bucket, 129 moves up to 256, 512 fills the last
  // one, and 1 goes to the first.
  for (const auto& [length, bucket] : std::vector<std::pair<int, int>>{{128, 128}, {129, 256}, {512, 512}, {1, 128}}) {
    EXPECT_EQ(estimatorFor(*s, length).second, bucket) << length;
  }
  EXPECT_EQ(storeFailure([&] { estimatorFor(*s, 513); }),
            "Supertonic3 vector_estimator inference failed: latent length 513 exceeds largest ANE bucket 512; use a "
            "dynamic VectorEstimator");
  // Loaded once: the folder is no longer needed.
  fs::remove_all(repo() / ModelNames::Supertonic3::vectorEstimatorFile("int4", 256));
  // Length 200 needs bucket 256, which this store opened for 129 above, so it can still answer
  // after the folder is deleted.
  EXPECT_NE(estimatorFor(*s, 200).first, nullptr);

  const std::string missing = ModelNames::Supertonic3::vectorEstimatorFile("int4", 256);
  EXPECT_EQ(storeFailure([&] { estimatorFor(*fresh, 200); }), "Supertonic3 model file not found: " + missing);
  bundle(missing);  // nothing was cached for the failure
  EXPECT_EQ(estimatorFor(*fresh, 200).second, 256);

  // Length 400 needs bucket 512, which the second store has not opened yet. The file exists but
  // cannot be parsed, so the error speaks of a corrupted model rather than a missing one.
  const std::string garbage = ModelNames::Supertonic3::vectorEstimatorFile("int4", 512);
  korvello::writeFileContents((repo() / garbage / "model.onnx").string(), "not a model");
  EXPECT_TRUE(storeFailure([&] { estimatorFor(*fresh, 400); })
                  .starts_with("Supertonic3 model appears corrupted: " + garbage + " ("));
}

TEST_F(Supertonic3StoreTest, ConfigurationIsReadAndUnusableOnesFallBack) {
  // Makes a new store for each reading, because the configuration belongs to a loaded store and a
  // changed tts.json has to be read afresh.
  const auto read = [&] {
    auto s = store(korvello::MLComputeUnits::cpuOnly, supertonic3_estimator::Fp16Dynamic{});
    return supertonic3Run([&]() -> korvello::Task<Supertonic3Config> { co_return co_await s->config(); });
  };
  EXPECT_EQ(read().ae.sampleRate, 22050);
  // The first text lacks the fields. The second has them all but a chunk size of 0, so it shows
  // that values are checked as well as syntax. Both must leave the store usable with the defaults
  // and log an error.
  for (const std::string& bad : {std::string("{\"ae\":{}}"), Supertonic3Config{{44100, 0}, {6, 24}}.encode()}) {
    korvello::writeFileContents((repo() / "tts.json").string(), bad);
    korvello::testing::CapturingLogSink log;
    EXPECT_EQ(read(), Supertonic3Config::defaults()) << bad;
    EXPECT_TRUE(log.contains("Failed to decode tts.json (", korvello::LogLevel::error)) << bad;
    EXPECT_TRUE(log.contains("); using compile-time defaults", korvello::LogLevel::error)) << bad;
  }
}

// After unloading, the models are refused but the folder is still known, so callers can find it
// without another load.
TEST_F(Supertonic3StoreTest, UnloadKeepsTheFolderAndReloadsFromCache) {
  auto s = store(korvello::MLComputeUnits::cpuAndGPU, defaultVectorEstimator());
  supertonic3Run([&]() -> korvello::Task<void> { co_await s->unload(); });
  EXPECT_EQ(storeFailure([&] { vocoderOf(*s); }), Supertonic3Error::notInitialized().errorDescription());
  EXPECT_EQ(supertonic3Run([&]() -> korvello::Task<fs::path> { co_return co_await s->repoDir(); }), repo());
  // Offline with a full cache: the reload needs no network.
  supertonic3Run([&]() -> korvello::Task<void> { co_await s->loadIfNeeded(); });
  EXPECT_NE(vocoderOf(*s), nullptr);

  // A store that was never loaded has no folder to report, which separates this case from the
  // unloaded one above.
  const auto unloaded = std::make_shared<Supertonic3ModelStore>(root(), korvello::MLComputeUnits::cpuOnly,
                                                                defaultVectorEstimator());
  EXPECT_EQ(storeFailure([&] { supertonic3Run([&]() -> korvello::Task<fs::path> { co_return co_await unloaded->repoDir(); }); }),
            Supertonic3Error::notInitialized().errorDescription());
}

// Records what a new store holds before any load. Two stores are compared with the default
// configuration, to show that it belongs to the starting state of each.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "Supertonic3ModelStore", answers) {
  using korvello::testing::StartingState;
  auto first = std::make_shared<Supertonic3ModelStore>(std::nullopt, korvello::MLComputeUnits::all,
                                                       supertonic3_estimator::Fp16Dynamic{});
  auto second = std::make_shared<Supertonic3ModelStore>(std::nullopt, korvello::MLComputeUnits::all,
                                                        supertonic3_estimator::Fp16Dynamic{});
  answers.text("logger.subsystem", first->logger().subsystem());
  answers.text("logger.category", first->logger().category());
  const auto configOf = [](Supertonic3ModelStore& s) {
    return supertonic3Run([&]() -> korvello::Task<Supertonic3Config> { co_return co_await s.config(); });
  };
  answers.object("config", configOf(*first) == Supertonic3Config::defaults() &&
                               configOf(*second) == Supertonic3Config::defaults(),
                 "both stores start with the default configuration");
  // The accessors refuse a model that is not loaded.
  const auto stateOf = [&](auto accessor) {
    try {
      supertonic3Run([&]() -> korvello::Task<void> { co_await accessor(*first); });
    } catch (const Supertonic3Error& error) {
      if (error.errorCase() == Supertonic3Error::Case::notInitialized) return StartingState::absent;
    }
    return StartingState::present;
  };
  using Store = Supertonic3ModelStore;
  answers.state("durationPredictorModel", stateOf([](Store& s) -> korvello::Task<void> { co_await s.durationPredictor(); }));
  answers.state("textEncoderModel", stateOf([](Store& s) -> korvello::Task<void> { co_await s.textEncoder(); }));
  // The length of 1 is there because the accessor requires one; with no model loaded it should not
  // affect the answer.
  answers.state("vectorEstimatorModel", stateOf([](Store& s) -> korvello::Task<void> { co_await s.vectorEstimator(1); }));
  answers.state("vocoderModel", stateOf([](Store& s) -> korvello::Task<void> { co_await s.vocoder(); }));
}

}  // namespace
}  // namespace sondrel
