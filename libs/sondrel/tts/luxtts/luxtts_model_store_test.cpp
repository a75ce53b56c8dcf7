// The LuxTTS model store over a copy of the stand-in set, with the model hub
// offline and served on loopback so every connection is counted: the cache
// check and its log lines, compute units per variant, vocoder caching,
// reloading, and variants that would name a path outside the model folder.
#include "libs/sondrel/tts/luxtts/luxtts_model_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/fake_hub_server.h"
#include "libs/sondrel/testing/log_capture.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

// Runs the store against real files in a scratch folder while the hub address points at a local
// server that should never be contacted. The fixture switches the hub offline and copies a full
// model folder before each test; the tests then rename, damage or add files and watch what the
// store does. `load`, `vocoder` and `loadFailure` turn the store's coroutines into blocking calls,
// so a test reads actor state only once the store is idle. Evidence comes from error texts,
// captured log lines, model configurations and the connection count.
class LuxTtsModelStoreTest : public ::testing::Test {
protected:
  LuxTtsModelStoreTest()
      : scratch_(korvello::PrivateScratchDirectory::create("sondrel-luxtts-store")), hub_(scratch_.path()),
        environment_(hub_) {
    ModelHub::setOfflineMode(true);
    fs::create_directories(folder());
    fs::copy(fs::path(KORVELLO_LUXTTS_MODELS) / "luxtts", folder(), fs::copy_options::recursive);
  }
  // The offline switch is set through a static call rather than on an object owned by the fixture,
  // so it has to be put back for tests that run later in the same process.
  ~LuxTtsModelStoreTest() override { ModelHub::setOfflineMode(false); }

  fs::path base() const { return fs::path(scratch_.path()) / "models"; }
  fs::path folder() const { return base() / "luxtts"; }
  std::shared_ptr<LuxTtsModelStore> store(std::string variant,
                                          std::optional<korvello::MLComputeUnits> units = std::nullopt) {
    // The store gets the parent folder, since it appends "luxtts" itself; passing `folder()` would
    // make it look one level too deep.
    return std::make_shared<LuxTtsModelStore>(base(), std::move(variant), units);
  }
  static void load(const std::shared_ptr<LuxTtsModelStore>& store) {
    // Capturing by reference is fine here because the wait returns only after the coroutine has
    // finished with `store`.
    korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await store->loadIfNeeded(nullptr); });
  }
  static LuxTtsModelStore::ModelPointer vocoder(const std::shared_ptr<LuxTtsModelStore>& store, int bucket) {
    return korvello::testing::blockingWait(
        [&]() -> korvello::Task<LuxTtsModelStore::ModelPointer> { co_return co_await store->vocoder(bucket); });
  }
  // Gives the error text, or "loaded" on success, so that one string comparison covers both
  // outcomes. Other exception types are not caught and fail the test.
  static std::string loadFailure(const std::shared_ptr<LuxTtsModelStore>& store) {
    try {
      load(store);
    } catch (const LuxTtsError& error) {
      return error.errorDescription();
    }
    return "loaded";
  }

  // Declaration order matters: the hub server is built from the scratch path and the environment
  // from the server, and destruction runs the other way round.
  korvello::PrivateScratchDirectory scratch_;
  testing::FakeHubServer hub_;
  testing::HubTestEnvironment environment_;
};

TEST_F(LuxTtsModelStoreTest, CompleteCacheLoadsWithoutTheNetwork) {
  testing::LogCapture log;
  const auto gpu = store("gpu");
  load(gpu);
  EXPECT_EQ(hub_.connectionCount(), 0);
  const std::vector<std::string> lines = log.lines("LuxTtsResourceDownloader");
  // The size is asserted, not just expected, because the indexing below would read past the end of
  // a shorter list.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "INFO LuxTTS assets found in cache at " + folder().string());
  const std::vector<std::string> storeLines = log.lines("LuxTtsModelStore");
  ASSERT_EQ(storeLines.size(), 4u);
  EXPECT_EQ(storeLines[0], "INFO Loading LuxTTS models (gpu/) from " + folder().string() + "\u2026");
  EXPECT_EQ(storeLines[1], "INFO Loaded gpu/TextEncoder.mlmodelc");
  EXPECT_EQ(storeLines[2], "INFO Loaded gpu/FmDecoder.mlmodelc");
  // The elapsed time differs from run to run, so only the text around it is compared.
  EXPECT_TRUE(storeLines[3].starts_with("INFO LuxTTS models loaded in ")) << storeLines[3];
  EXPECT_TRUE(storeLines[3].ends_with("s"));
  EXPECT_EQ(gpu->textEncoderModel()->configuration().computeUnits, korvello::MLComputeUnits::cpuAndGPU);
  EXPECT_EQ(gpu->loadedTokenizer()->tokenToId().at("'"), 176);

  // A second load looks at nothing on disk; after unloading it loads again.
  fs::rename(folder(), base() / "moved");
  // The folder is gone at this point, so a load that touched the disk again would throw and end
  // the test.
  load(gpu);
  korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await gpu->unload(); });
  EXPECT_FALSE(gpu->textEncoderModel());
  // Unloading drops the models, so this load has to go back to the files, which are still under
  // the other name.
  EXPECT_NE(loadFailure(gpu), "loaded");
  fs::rename(base() / "moved", folder());
  load(gpu);
  EXPECT_TRUE(gpu->fmDecoderModel());
  EXPECT_EQ(hub_.connectionCount(), 0);
}

TEST_F(LuxTtsModelStoreTest, MissingOrIncompleteFilesAreFetchedAndOfflineRefused) {
  struct StoreGapRow {
    std::string name;
    std::function<void(const fs::path&)> damage;
  };
  const std::vector<StoreGapRow> rows{
      {"no config.json", [](const fs::path& at) { fs::remove(at / "config.json"); }},
      {"a partial download", [](const fs::path& at) {
         // All the real files stay in place; the leftover ".partial" file alone must make the
         // folder count as incomplete.
         korvello::writeFileContents((at / "vocoder/Vocoder555.mlmodelc/model.onnx.partial").string(), "x");
       }}};
  for (const StoreGapRow& row : rows) {
    // Each row starts from a fresh copy, otherwise the damage of the previous row would still be
    // there and could cause the failure by itself.
    fs::remove_all(folder());
    fs::create_directories(folder());
    fs::copy(fs::path(KORVELLO_LUXTTS_MODELS) / "luxtts", folder(), fs::copy_options::recursive);
    row.damage(folder());
    testing::LogCapture log;
    const std::string failure = loadFailure(store("gpu"));
    EXPECT_TRUE(failure.starts_with("LuxTTS model download failed: ")) << row.name << ": " << failure;
    EXPECT_NE(failure.find("Sondrel offline mode"), std::string::npos) << failure;
    EXPECT_EQ(log.lines("LuxTtsResourceDownloader"),
              std::vector<std::string>{"INFO Downloading LuxTTS assets (gpu/) from ModelHub\u2026"})
        << row.name;
  }
  EXPECT_EQ(hub_.connectionCount(), 0);
}

TEST_F(LuxTtsModelStoreTest, ComputeUnitsFollowTheVariantAndTheOverride) {
  // The upper-case folder holds the same files as "gpu", so the load succeeds and the check below
  // shows that the variant is compared with case: "ANE" does not get the units of "ane".
  fs::copy(folder() / "gpu", folder() / "ANE", fs::copy_options::recursive);
  const auto upper = store("ANE");
  load(upper);
  EXPECT_EQ(upper->textEncoderModel()->configuration().computeUnits, korvello::MLComputeUnits::cpuAndGPU);
  const auto ane = store("ane");
  load(ane);
  EXPECT_EQ(ane->fmDecoderModel()->configuration().computeUnits, korvello::MLComputeUnits::cpuAndNeuralAccelerator);
  // The vocoder keeps the GPU units even for the "ane" variant; only the explicit override below
  // changes them.
  EXPECT_EQ(vocoder(ane, 282)->configuration().computeUnits, korvello::MLComputeUnits::cpuAndGPU);

  const auto cpu = store("ane", korvello::MLComputeUnits::cpuOnly);
  load(cpu);
  EXPECT_EQ(cpu->textEncoderModel()->configuration().computeUnits, korvello::MLComputeUnits::cpuOnly);
  EXPECT_EQ(vocoder(cpu, 282)->configuration().computeUnits, korvello::MLComputeUnits::cpuOnly);
  // Any bucket but 282 takes the 555-frame vocoder, cached under that bucket.
  const LuxTtsModelStore::ModelPointer other = vocoder(cpu, 100);
  EXPECT_EQ(other->modelDescription().inputDescriptionsByName.at("mel").multiArrayConstraint->shape.back(), 555);
  EXPECT_EQ(cpu->vocoderModels().at(100), other);
  EXPECT_EQ(vocoder(cpu, 100), other);
  // Buckets 282 and 100 make two entries, and the repeated request for 100 added none.
  EXPECT_EQ(cpu->vocoderModels().size(), 2u);
}

TEST_F(LuxTtsModelStoreTest, VariantsThatAreNotAPlainFolderNameAreRefused) {
  // Gives "../x" a real folder with complete model files to land on, so a refusal can only come
  // from the name and not from missing files.
  fs::create_directories(base() / "x");
  fs::copy(folder() / "gpu", base() / "x", fs::copy_options::recursive);
  // The explicit length of 4 keeps the NUL inside the last name; without it the string would stop
  // at "g".
  for (const std::string& variant : std::vector<std::string>{"../x", "", ".", "..", "a/b", std::string("g\0pu", 4)}) {
    testing::LogCapture log;
    const auto refused = store(variant);
    EXPECT_EQ(loadFailure(refused), "LuxTTS model file not found: " + variant + "/TextEncoder.mlmodelc") << variant;
    EXPECT_TRUE(log.lines("LuxTtsResourceDownloader").empty());
    // An unset folder shows that the refusal came before the store settled on a path.
    EXPECT_FALSE(refused->repoDirectory());
  }
  EXPECT_EQ(hub_.connectionCount(), 0);
}

TEST_F(LuxTtsModelStoreTest, ModelsBeforeLoadingAreNotInitialized) {
  const auto idle = store("gpu");
  EXPECT_THROW(vocoder(idle, 282), LuxTtsError);
  EXPECT_THROW(korvello::testing::blockingWait(
                   [&]() -> korvello::Task<LuxTtsModelStore::ModelPointer> { co_return co_await idle->textEncoder(); }),
               LuxTtsError);
  // The model file stays present but holds no model, so the cache check passes and the failure
  // comes from loading. The error must name the variant and the model.
  fs::remove_all(folder() / "gpu/FmDecoder.mlmodelc/model.onnx");
  korvello::writeFileContents((folder() / "gpu/FmDecoder.mlmodelc/model.onnx").string(), "not a model");
  EXPECT_TRUE(loadFailure(idle).starts_with("LuxTTS model gpu/FmDecoder.mlmodelc failed to load"));
}

}  // namespace
}  // namespace sondrel
