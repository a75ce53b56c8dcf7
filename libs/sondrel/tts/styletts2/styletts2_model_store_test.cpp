// The StyleTTS2 model store over copies of the stand-in models, with the
// model hub served on loopback so every connection is counted: the default
// models with their compute units and log lines, lazy buckets, retries after
// a partial load, and the errors before loading.
#include "libs/sondrel/tts/styletts2/styletts2_model_store.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <mutex>
#include <map>
#include <regex>
#include <set>

#include "core/concurrency/checked_continuation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/concurrency/testing/event.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_hub_network.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/testing/fake_hub_server.h"
#include "libs/sondrel/testing/fake_model_hub_network.h"
#include "libs/sondrel/testing/log_capture.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::MLComputeUnits;
using StyleTTS2StoreModel = StyleTTS2ModelStore::ModelPointer;
// serve() publishes under this repository and prefix, and fetched() strips them again. They have
// to match what the downloader asks for, or its requests would find nothing.
constexpr const char* kStyleTTS2StoreRepo = "Quenmoor/StyleTTS-2-coreml";
constexpr const char* kStyleTTS2StorePrefix = "iteration_3/compiled/";

// The root folder is a macro that the build has to supply as a string.
fs::path styleTTS2StandIns() { return fs::path(KORVELLO_STYLETTS2_MODELS) / "styletts2"; }

// T cannot be deduced from a lambda passed as std::function, so callers spell it out. The call
// blocks until the task ends, and an exception from the task reaches the caller, which
// styleTTS2StoreFailure() depends on.
template <class T>
T styleTTS2StoreRun(std::function<korvello::Task<T>()> run) {
  return korvello::testing::blockingWait([&]() -> korvello::Task<T> { co_return co_await run(); });
}

// Blocks until the load has finished; a failed load throws here, on the test's own thread of
// control.
void styleTTS2StoreLoad(const std::shared_ptr<StyleTTS2ModelStore>& store) {
  korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await store->loadIfNeeded(); });
}

// Gives the StyleTTS2Error that the callable threw, or nothing if it succeeded. Other exception
// types are not caught and fail the test by themselves.
template <class F>
std::optional<StyleTTS2Error> styleTTS2StoreFailure(F&& run) {
  try {
    run();
  } catch (const StyleTTS2Error& error) {
    return error;
  }
  return std::nullopt;
}

// A hub whose downloads wait until the test lets each one finish, which then
// lays the stand-in bucket files into place.
class StyleTTS2GatedHubNetwork final : public ModelHubNetwork {
public:
  // Parks the caller until finish() resumes it, then copies the bundles of the requested bucket.
  // The other arguments, such as the progress handler, are ignored.
  korvello::Task<void> download(Repo, fs::path directory, std::optional<std::string> variant, std::set<std::string>,
                                DownloadConfig, ProgressHandler) override {
    co_await korvello::withCheckedContinuation<void>([&](korvello::CheckedContinuation<void> continuation) {
      // The push and the index are under one lock, so event n belongs to entry n even when
      // downloads arrive together. The event is set only after the continuation is stored, so
      // whoever saw it can resume that entry.
      std::lock_guard lock(mutex_);
      waiting_.push_back(std::move(continuation));
      // There are two events, so a gated network can take at most two downloads.
      arrived_[waiting_.size() - 1].set();
    });
    // Drops the leading letter and parses the rest: a variant of t64 gives bucket 64.
    const int t = std::stoi(variant.value_or("t0").substr(1));
    for (const std::string& bundle : ModelNames::StyleTTS2::bucketModels(t)) {
      // Overlapping downloads of one bucket copy the same bundles, so the second has to be allowed
      // to overwrite the files of the first.
      fs::copy(styleTTS2StandIns() / bundle, directory / "styletts2" / bundle,
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
  }
  korvello::Task<std::vector<RemoteFile>> listFiles(std::string, std::string,
                                                    std::function<bool(std::string_view, bool)>) override {
    co_return std::vector<RemoteFile>{};
  }
  // Waits until the download of that index (from 0) is waiting.
  bool arrived(std::size_t index) { return arrived_[index].wait(); }
  // Call only after arrived() has returned true for the same index; before that, the entry does
  // not exist.
  void finish(std::size_t index) {
    std::lock_guard lock(mutex_);
    waiting_[index].resume();
  }

private:
  std::mutex mutex_;
  std::vector<korvello::CheckedContinuation<void>> waiting_;  // guarded by mutex_
  std::array<korvello::testing::Event, 2> arrived_;
};

// Every test starts with the default bundles already on disk in a private folder, so a default
// load needs no connection. Bucket bundles are absent until a test places them locally or serves
// them from the hub.
class StyleTTS2ModelStoreTest : public ::testing::Test {
protected:
  StyleTTS2ModelStoreTest()
      : scratch_(korvello::PrivateScratchDirectory::create("sondrel-styletts2-store")), hub_(scratch_.path()),
        environment_(hub_) {
    // The folder has to exist before the first copy, since place() copies bundles into it and does
    // not create missing parents.
    fs::create_directories(repo());
    for (const std::string& name : ModelNames::StyleTTS2::requiredModels()) place(name);
  }

  fs::path base() const { return fs::path(scratch_.path()) / "models"; }
  // The store is given base() and finds its models one level below, which is why repoDir() is
  // expected to equal this path.
  fs::path repo() const { return base() / "styletts2"; }
  // Copies without an overwrite option, so a bundle whose files are already there makes it throw.
  // The partial-load test removes its bundle before placing it again.
  void place(const std::string& bundle) const {
    fs::copy(styleTTS2StandIns() / bundle, repo() / bundle, fs::copy_options::recursive);
  }
  std::shared_ptr<StyleTTS2ModelStore> store(MLComputeUnits units = MLComputeUnits::all) const {
    return std::make_shared<StyleTTS2ModelStore>(base(), units);
  }

  // Serves the stand-in bundles at their repository paths, with listings.
  void serve(const std::set<std::string>& bundles) {
    // Collects one listing for each parent folder; they are handed to the hub only at the end,
    // when complete.
    std::map<std::string, korvello::Json> trees;
    std::set<std::string> listedFolders;
    // Each file is visited once, but its folders come up again for every file they contain, so
    // listedFolders lets a folder into its parent's listing only the first time.
    const auto list = [&](const std::string& path, bool isFile, std::uintmax_t size) {
      const std::string parent = fs::path(path).parent_path().string();
      if (isFile) {
        trees[parent].push_back({{"type", "file"}, {"path", path}, {"size", size}});
      } else if (listedFolders.insert(path).second) {
        trees[parent].push_back({{"type", "directory"}, {"path", path}});
      }
    };
    for (const std::string& bundle : bundles) {
      for (const auto& entry : fs::recursive_directory_iterator(styleTTS2StandIns() / bundle)) {
        if (!entry.is_regular_file()) continue;
        // A model file of the 64-token BERT bundle becomes
        // iteration_3/compiled/bert_fp16_t64.mlmodelc/model.onnx.
        const std::string path =
            kStyleTTS2StorePrefix + fs::relative(entry.path(), styleTTS2StandIns()).generic_string();
        const std::string content = korvello::readFileContents(entry.path().string());
        hub_.addFile(kStyleTTS2StoreRepo, path, korvello::testing::ServedFile{.content = content, .etag = "\"s\""});
        list(path, true, content.size());
        // Walks up so that a client can descend from the root. For a file directly in a bundle it
        // lists the bundle, then iteration_3/compiled, then iteration_3, whose parent is the empty
        // path that stands for the root listing.
        for (fs::path folder = fs::path(path).parent_path(); !folder.empty(); folder = folder.parent_path()) {
          list(folder.string(), false, 0);
        }
      }
    }
    for (const auto& [folder, items] : trees) hub_.setTree(kStyleTTS2StoreRepo, folder, {items.dump()});
  }
  // The repository files requested so far, below the compiled folder.
  std::multiset<std::string> fetched() const {
    // A multiset keeps repeated requests, so a count of 1 proves that a file was fetched exactly
    // once.
    std::multiset<std::string> paths;
    const std::string prefix = "/" + std::string(kStyleTTS2StoreRepo) + "/resolve/main/" + kStyleTTS2StorePrefix;
    for (const auto& request : hub_.requests()) {
      if (request.path.starts_with(prefix)) paths.insert(request.path.substr(prefix.size()));
    }
    return paths;
  }

  // Declaration order matters: hub_ is built from the path of scratch_ and environment_ from hub_,
  // and they are destroyed in reverse.
  korvello::PrivateScratchDirectory scratch_;
  testing::FakeHubServer hub_;
  testing::HubTestEnvironment environment_;
};

TEST_F(StyleTTS2ModelStoreTest, DefaultModelsLoadOnceWithTheirComputeUnits) {
  const auto loaded = store();
  testing::LogCapture log;
  styleTTS2StoreLoad(loaded);
  EXPECT_EQ(hub_.connectionCount(), 0);
  EXPECT_EQ(log.lines("StyleTTS2ResourceDownloader"),
            std::vector<std::string>{"INFO StyleTTS2 default models found in cache at " + repo().string()});
  const std::vector<std::string> lines = log.lines("StyleTTS2ModelStore");
  // One opening line, one for each of the eight models and one with the elapsed time.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "INFO Loading StyleTTS2 models from " + repo().string() + "\u2026");
  const std::vector<std::string> order{"text_encoder_fp16.mlmodelc",      "bert_fp16.mlmodelc",
                                       "ref_encoder_fp16.mlmodelc",       "fused_diffusion_sampler_fp16.mlmodelc",
                                       "duration_predictor_fp16.mlmodelc", "fused_f0n_har_source.mlmodelc",
                                       "decoder_pre_fp16.mlmodelc",       "decoder_upsample_fp16.mlmodelc"};
  // Offset by one to skip the opening line. The order is that of the store's table, which also
  // decides what is left loaded after a failure.
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(lines[i + 1], "INFO Loaded " + order[i]);
  // The time varies from run to run, so only its form with two decimals is checked.
  EXPECT_TRUE(std::regex_match(lines[9], std::regex("INFO StyleTTS2 default models loaded in [0-9]+\\.[0-9]{2}s")))
      << lines[9];

  // Listed in the same order as the file names above, so that order[i] can label a failure.
  const std::vector<std::pair<StyleTTS2StoreModel, MLComputeUnits>> units{
      {loaded->textEncoderModel(), MLComputeUnits::cpuOnly},
      {loaded->bertModel(), MLComputeUnits::all},
      {loaded->refEncoderModel(), MLComputeUnits::cpuAndGPU},
      {loaded->fusedDiffusionSamplerModel(), MLComputeUnits::all},
      {loaded->durationPredictorModel(), MLComputeUnits::cpuOnly},
      {loaded->fusedF0nHarSourceModel(), MLComputeUnits::cpuOnly},
      {loaded->decoderPreModel(), MLComputeUnits::cpuAndNeuralAccelerator},
      {loaded->decoderUpsampleModel(), MLComputeUnits::cpuOnly}};
  for (std::size_t i = 0; i < units.size(); ++i) {
    ASSERT_TRUE(units[i].first) << order[i];
    EXPECT_EQ(units[i].first->configuration().computeUnits, units[i].second) << order[i];
  }
  EXPECT_EQ(styleTTS2StoreRun<StyleTTS2StoreModel>([&] { return loaded->decoderPre(); }), loaded->decoderPreModel());
  EXPECT_EQ(styleTTS2StoreRun<fs::path>([&] { return loaded->repoDir(); }), repo());

  // A loaded store looks at nothing on disk and logs nothing.
  fs::rename(repo(), base() / "moved");
  testing::LogCapture again;
  styleTTS2StoreLoad(loaded);
  EXPECT_TRUE(again.lines("StyleTTS2ModelStore").empty());
  EXPECT_TRUE(again.lines("StyleTTS2ResourceDownloader").empty());

  // Unloaded, it keeps the folder and loads all eight again.
  korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await loaded->unload(); });
  EXPECT_FALSE(loaded->textEncoderModel());
  EXPECT_FALSE(loaded->decoderUpsampleModel());
  // Unloading drops the models but not the folder, so the path can be checked while the folder
  // itself is still moved away.
  EXPECT_EQ(loaded->repoDirectory(), repo());
  fs::rename(base() / "moved", repo());
  testing::LogCapture reload;
  styleTTS2StoreLoad(loaded);
  // Again ten lines: had a single model survived the unload, its line would be missing.
  EXPECT_EQ(reload.lines("StyleTTS2ModelStore").size(), 10u);
  EXPECT_EQ(hub_.connectionCount(), 0);
}

TEST_F(StyleTTS2ModelStoreTest, BucketModelsAreFetchedOnceAndCached) {
  // Only the 64-token pair is served, so a request for another bucket could not succeed.
  serve({"bert_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc"});
  const auto loaded = store();
  styleTTS2StoreLoad(loaded);
  // 57 is the last count the default models take, hence the same pointers and no connection; 58
  // below is the first that needs a bucket.
  EXPECT_EQ(styleTTS2StoreRun<StyleTTS2StoreModel>([&] { return loaded->bertModel(57); }), loaded->bertModel());
  EXPECT_EQ(styleTTS2StoreRun<StyleTTS2StoreModel>([&] { return loaded->samplerModel(57); }),
            loaded->fusedDiffusionSamplerModel());
  EXPECT_EQ(hub_.connectionCount(), 0);

  testing::LogCapture log;
  const StyleTTS2StoreModel bert64 = styleTTS2StoreRun<StyleTTS2StoreModel>([&] { return loaded->bertModel(58); });
  const StyleTTS2StoreModel sampler64 =
      styleTTS2StoreRun<StyleTTS2StoreModel>([&] { return loaded->samplerModel(58); });
  // Two requests but one fetch line: the BERT request brings in both bundles of the bucket, and
  // the sampler request then only loads its own.
  EXPECT_EQ(log.lines("StyleTTS2ResourceDownloader"),
            std::vector<std::string>{"INFO Fetching StyleTTS2 bucket T=64 (2 bundles)"});
  EXPECT_EQ(log.lines("StyleTTS2ModelStore"), (std::vector<std::string>{
                                                  "INFO Loaded bert_fp16_t64.mlmodelc",
                                                  "INFO Loaded fused_diffusion_sampler_fp16_t64.mlmodelc"}));
  const std::multiset<std::string> requests = fetched();
  EXPECT_EQ(requests.count("bert_fp16_t64.mlmodelc/model.onnx"), 1u);
  EXPECT_EQ(requests.count("fused_diffusion_sampler_fp16_t64.mlmodelc/model.onnx"), 1u);
  // The token axis of the input shows that the 64-token variant was loaded and not the default.
  EXPECT_EQ(bert64->modelDescription().inputDescriptionsByName.at("tokens").multiArrayConstraint->shape,
            (std::vector<std::int64_t>{1, 64}));
  EXPECT_EQ(bert64->configuration().computeUnits, MLComputeUnits::all);
  EXPECT_EQ(sampler64->modelDescription().inputDescriptionsByName.at("embedding").multiArrayConstraint->shape[1], 64);

  // Cached: the folder may be gone.
  const int connections = hub_.connectionCount();
  fs::rename(repo(), base() / "moved");
  // Counts other than 58 are asked for here, because the cache is keyed by bucket: 60 and 64 both
  // fall into 64.
  EXPECT_EQ(styleTTS2StoreRun<StyleTTS2StoreModel>([&] { return loaded->bertModel(60); }), bert64);
  EXPECT_EQ(styleTTS2StoreRun<StyleTTS2StoreModel>([&] { return loaded->samplerModel(64); }), sampler64);
  EXPECT_EQ(hub_.connectionCount(), connections);
  EXPECT_EQ(loaded->bucketBertModels().size(), 1u);
  EXPECT_EQ(loaded->bucketSamplerModels().size(), 1u);

  // 257 is one above the largest bucket, for both kinds. The message names the token count asked
  // for.
  for (const auto& ask : std::vector<std::function<korvello::Task<StyleTTS2StoreModel>()>>{
           [&] { return loaded->bertModel(257); }, [&] { return loaded->samplerModel(257); }}) {
    const auto refused = styleTTS2StoreFailure([&] { styleTTS2StoreRun<StyleTTS2StoreModel>(ask); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->errorDescription(), "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
  }
}

TEST_F(StyleTTS2ModelStoreTest, BucketsResolveToTheSmallestThatHolds) {
  // Nothing is loaded in this store, which shows that resolving a bucket needs neither models nor
  // a folder.
  const auto idle = store();
  // Covers both sides of each boundary: 64 stays in its bucket while 65 moves up to 128, and
  // likewise at 128 and 129.
  for (const auto& [count, bucket] : std::vector<std::pair<int, int>>{{10, 64}, {57, 64}, {64, 64}, {65, 128},
                                                                       {128, 128}, {129, 256}, {256, 256}}) {
    EXPECT_EQ(styleTTS2StoreRun<int>([&] { return idle->resolveBucket(count); }), bucket) << count;
  }
  const auto refused = styleTTS2StoreFailure([&] { styleTTS2StoreRun<int>([&] { return idle->resolveBucket(257); }); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->errorCase(), StyleTTS2Error::Case::noBucketAvailable);
  EXPECT_EQ(refused->errorDescription(), "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
}

TEST_F(StyleTTS2ModelStoreTest, AMissingBucketModelAloneIsFetchedIntoTheParentFolder) {
  // Both bundles are served but one is already on disk, so the log line with 1 bundle shows that
  // only the missing one is fetched.
  serve({"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"});
  place("fused_diffusion_sampler_fp16_t128.mlmodelc");
  const auto loaded = store();
  styleTTS2StoreLoad(loaded);
  testing::LogCapture log;
  const StyleTTS2StoreModel bert = styleTTS2StoreRun<StyleTTS2StoreModel>([&] { return loaded->bertModel(100); });
  EXPECT_EQ(log.lines("StyleTTS2ResourceDownloader"),
            std::vector<std::string>{"INFO Fetching StyleTTS2 bucket T=128 (1 bundles)"});
  EXPECT_TRUE(fs::exists(repo() / "bert_fp16_t128.mlmodelc/model.onnx"));
  // The download adds the styletts2 folder itself. Had it been given the model folder in place of
  // its parent, the bundle would have landed in a nested one.
  EXPECT_FALSE(fs::exists(repo() / "styletts2"));
  EXPECT_EQ(bert->modelDescription().inputDescriptionsByName.at("tokens").multiArrayConstraint->shape[1], 128);
  const int connections = hub_.connectionCount();
  // The sampler was placed by hand and is loaded from disk, so the connection count must not move.
  styleTTS2StoreRun<StyleTTS2StoreModel>([&] { return loaded->samplerModel(100); });
  EXPECT_EQ(hub_.connectionCount(), connections);
}

TEST_F(StyleTTS2ModelStoreTest, APartialLoadKeepsItsModelsAndARetryLoadsOnlyTheRest) {
  // A fetch that ends without the upsampler.
  const auto network = std::make_shared<testing::FakeModelHubNetwork>();
  // The fake network reports a finished download but supplies no file, so the load goes on and
  // fails at the missing bundle.
  ModelHub::setNetwork(network);
  fs::remove_all(repo() / "decoder_upsample_fp16.mlmodelc");
  const auto partial = store();
  const auto missing = styleTTS2StoreFailure([&] { styleTTS2StoreLoad(partial); });
  // Restored before the first ASSERT, which would otherwise leave the fake in place for later
  // tests when it returns early.
  ModelHub::setNetwork(nullptr);
  EXPECT_EQ(network->downloadCount(), 1);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->errorCase(), StyleTTS2Error::Case::modelFileNotFound);
  EXPECT_EQ(missing->errorDescription(), "StyleTTS2 model file not found: decoder_upsample_fp16.mlmodelc");
  // The upsampler is last in loading order, so the model just before it is already set when the
  // load fails.
  EXPECT_TRUE(partial->decoderPreModel());
  EXPECT_FALSE(partial->decoderUpsampleModel());
  const StyleTTS2StoreModel textEncoder = partial->textEncoderModel();
  ASSERT_TRUE(textEncoder);

  place("decoder_upsample_fp16.mlmodelc");
  testing::LogCapture log;
  styleTTS2StoreLoad(partial);
  const std::vector<std::string> lines = log.lines("StyleTTS2ModelStore");
  // The opening line, the one missing model and the closing line. Models kept from the first
  // attempt log nothing.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "INFO Loaded decoder_upsample_fp16.mlmodelc");
  // Pointer equality shows that the first attempt's model was kept and not loaded a second time.
  EXPECT_EQ(partial->textEncoderModel(), textEncoder);
  EXPECT_TRUE(partial->decoderUpsampleModel());
}

// Holds two downloads open at once to reach the second map lookup in bucketModel(). 58 and 64
// tokens both belong to the 64-token bucket, so both requests want the same model.
TEST_F(StyleTTS2ModelStoreTest, OverlappingFirstRequestsForABucketShareOneModel) {
  const auto loaded = store();
  styleTTS2StoreLoad(loaded);
  const auto network = std::make_shared<StyleTTS2GatedHubNetwork>();
  ModelHub::setNetwork(network);
  testing::LogCapture log;
  auto first = korvello::spawn(korvello::TaskPriority::utility, [&]() -> korvello::Task<StyleTTS2StoreModel> {
    co_return co_await loaded->bertModel(58);
  });
  // Waiting for the first download before starting the second request fixes the indices: 0 is the
  // first request and 1 the second.
  ASSERT_TRUE(network->arrived(0));
  auto second = korvello::spawn(korvello::TaskPriority::utility, [&]() -> korvello::Task<StyleTTS2StoreModel> {
    co_return co_await loaded->bertModel(64);
  });
  // Once the second download has arrived, that request has already missed in the empty map, so it
  // can only find the model after its download.
  ASSERT_TRUE(network->arrived(1));
  network->finish(0);
  // The first request runs to its end, model in the map, before the second is released. That makes
  // it the winner on every run.
  const StyleTTS2StoreModel winner = styleTTS2StoreRun<StyleTTS2StoreModel>([&] { return first.value(); });
  network->finish(1);
  EXPECT_EQ(styleTTS2StoreRun<StyleTTS2StoreModel>([&] { return second.value(); }), winner);
  ModelHub::setNetwork(nullptr);
  EXPECT_EQ(loaded->bucketBertModels().at(64), winner);
  // A single log line proves that the second request took the stored model and did not load
  // another and discard it.
  EXPECT_EQ(log.lines("StyleTTS2ModelStore"), std::vector<std::string>{"INFO Loaded bert_fp16_t64.mlmodelc"});
}

TEST_F(StyleTTS2ModelStoreTest, CpuOnlyPutsEveryModelOnTheCpu) {
  // Placed on disk so that the bucket requests below need no hub; 256 and 200 tokens both use the
  // 256-token bucket.
  place("bert_fp16_t256.mlmodelc");
  place("fused_diffusion_sampler_fp16_t256.mlmodelc");
  const auto cpu = store(MLComputeUnits::cpuOnly);
  styleTTS2StoreLoad(cpu);
  // The defaults include stages whose table entry allows the GPU or the neural accelerator, so the
  // preference has to override each of them.
  for (const StyleTTS2StoreModel& model : {cpu->textEncoderModel(), cpu->bertModel(), cpu->refEncoderModel(),
                                  cpu->fusedDiffusionSamplerModel(), cpu->durationPredictorModel(),
                                  cpu->fusedF0nHarSourceModel(), cpu->decoderPreModel(), cpu->decoderUpsampleModel(),
                                  styleTTS2StoreRun<StyleTTS2StoreModel>([&] { return cpu->bertModel(256); }),
                                  styleTTS2StoreRun<StyleTTS2StoreModel>([&] { return cpu->samplerModel(200); })}) {
    EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuOnly);
  }
  EXPECT_EQ(hub_.connectionCount(), 0);
}

TEST_F(StyleTTS2ModelStoreTest, OfflineAMissingBucketIsRefusedWithoutAConnection) {
  // The default models still load in this mode, because they are already on disk. Only the absent
  // bucket needs the hub.
  ModelHub::setOfflineMode(true);
  const auto loaded = store();
  styleTTS2StoreLoad(loaded);
  const auto refused =
      styleTTS2StoreFailure([&] { styleTTS2StoreRun<StyleTTS2StoreModel>([&] { return loaded->samplerModel(58); }); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->errorCase(), StyleTTS2Error::Case::downloadFailed);
  EXPECT_TRUE(refused->text().starts_with("bucket T=64 \u2014 ")) << refused->text();
  // Longer than the prefix alone, so the underlying cause has to follow the dash.
  EXPECT_GT(refused->text().size(), std::string("bucket T=64 \u2014 ").size());
  // A failed fetch must leave no entry behind, or later requests would be answered from the map
  // without trying again.
  EXPECT_TRUE(loaded->bucketSamplerModels().empty());
  EXPECT_EQ(hub_.connectionCount(), 0);
}

TEST_F(StyleTTS2ModelStoreTest, ModelsBeforeLoadingOrBrokenOnDiskFail) {
  const auto idle = store();
  // The calls fail at different places: the getters and the 57-token request find no default
  // model, while the 58-token request and repoDir() find no folder.
  const std::vector<std::pair<std::string, std::function<void()>>> beforeLoading{
      {"textEncoder", [&] { styleTTS2StoreRun<StyleTTS2StoreModel>([&] { return idle->textEncoder(); }); }},
      {"decoderUpsample", [&] { styleTTS2StoreRun<StyleTTS2StoreModel>([&] { return idle->decoderUpsample(); }); }},
      {"bertModel(57)", [&] { styleTTS2StoreRun<StyleTTS2StoreModel>([&] { return idle->bertModel(57); }); }},
      {"samplerModel(58)", [&] { styleTTS2StoreRun<StyleTTS2StoreModel>([&] { return idle->samplerModel(58); }); }},
      {"repoDir", [&] { styleTTS2StoreRun<fs::path>([&] { return idle->repoDir(); }); }}};
  for (const auto& [name, ask] : beforeLoading) {
    const auto refused = styleTTS2StoreFailure(ask);
    ASSERT_TRUE(refused) << name;
    EXPECT_EQ(refused->errorCase(), StyleTTS2Error::Case::notInitialized) << name;
  }
  EXPECT_EQ(hub_.connectionCount(), 0);

  // Only this one file is overwritten, so the bundle still exists and the failure comes from
  // reading it, not from the existence check.
  korvello::writeFileContents((repo() / "ref_encoder_fp16.mlmodelc/model.onnx").string(), "not a model");
  const auto corrupted = styleTTS2StoreFailure([&] { styleTTS2StoreLoad(idle); });
  ASSERT_TRUE(corrupted);
  EXPECT_EQ(corrupted->errorCase(), StyleTTS2Error::Case::corruptedModel);
  EXPECT_TRUE(corrupted->errorDescription().starts_with(
      "StyleTTS2 model appears corrupted: ref_encoder_fp16.mlmodelc ("))
      << corrupted->errorDescription();
  // The reference encoder is third in loading order: BERT, second, is kept, and the broken model's
  // field stays empty.
  EXPECT_TRUE(idle->bertModel());
  EXPECT_FALSE(idle->refEncoderModel());
}

// Records the state of a store right after construction. No directory is given and none is needed,
// since the constructor neither looks at the disk nor loads a model.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "StyleTTS2ModelStore", answers) {
  using korvello::testing::absence;
  const StyleTTS2ModelStore fresh(std::nullopt, MLComputeUnits::all);
  answers.text("logger.subsystem", fresh.logger().subsystem());
  answers.text("logger.category", fresh.logger().category());
  answers.state("textEncoderModel", absence(fresh.textEncoderModel()));
  answers.state("bertModel", absence(fresh.bertModel()));
  answers.state("refEncoderModel", absence(fresh.refEncoderModel()));
  answers.state("fusedDiffusionSamplerModel", absence(fresh.fusedDiffusionSamplerModel()));
  answers.state("durationPredictorModel", absence(fresh.durationPredictorModel()));
  answers.state("fusedF0nHarSourceModel", absence(fresh.fusedF0nHarSourceModel()));
  answers.state("decoderPreModel", absence(fresh.decoderPreModel()));
  answers.state("decoderUpsampleModel", absence(fresh.decoderUpsampleModel()));
}

}  // namespace
}  // namespace sondrel
