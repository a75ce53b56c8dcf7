/*
 * Tests `CtcModels` from folder check to loaded set, on small real bundles written under a scratch
 * directory. The fixture switches the hub to a fake network in offline mode, `writeSet` lays out a
 * variant's folder, and `recording` gives the operation under test a hub access that notes its
 * arguments before forwarding them to `ModelHub::loadModels`. The tests then compare the noted
 * calls, the captured log lines and the models or errors that come out. The hub's network and
 * offline mode are static settings, so the fixture has to put them back after each test.
 */
#include "libs/sondrel/vocabulary/ctc_models.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_error.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "core/testing/capturing_log_sink.h"
#include "libs/sondrel/testing/application_support_override.h"
#include "libs/sondrel/testing/fake_model_hub_network.h"
#include "libs/sondrel/testing/test_files.h"
#include "platform/mlmodel/ml_model_error.h"
#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::MLComputeUnits;
using korvello::Task;
using korvello::testing::blockingWait;

// A bundle the runtime opens: an identity model and the marker file.
void writeCtcIdentityBundle(const fs::path& bundle) {
  // One float goes in and the same float comes out, the least graph the runtime will open. The
  // tests here load these models but do not run them.
  korvello::testing::OnnxModelSpec spec;
  spec.inputs = {{"x", korvello::testing::OnnxType::float32, {1}}};
  spec.outputs = {{"y", korvello::testing::OnnxType::float32, {1}}};
  spec.nodes = {{"Identity", {"x"}, {"y"}, {}}};
  korvello::testing::writeCompiledModel(bundle, spec);
  testing::writeTestFile(bundle / "coremldata.bin", "x");
}

constexpr std::string_view kCtcModelsVocabulary = R"({"0": "<unk>", "1": "\u2581a", "2": "b"})";

// Each test gets its own scratch directory, and the root for model folders under it does not exist
// until `writeSet` first writes there.
class CtcModelsTest : public ::testing::Test {
protected:
  CtcModelsTest()
      : scratch_(korvello::PrivateScratchDirectory::create("sondrel-ctc-models")),
        root_(fs::path(scratch_.path()) / "Models"),
        support_(fs::path(scratch_.path()) / "support"),
        network_(std::make_shared<testing::FakeModelHubNetwork>()) {
    // These three settings reach beyond this object, so each has its counterpart in the
    // destructor. Offline is the default here, and a test that needs the fake network's downloads
    // turns it off itself.
    korvello::setStandardErrorLogging(false);
    ModelHub::setNetwork(network_);
    ModelHub::setOfflineMode(true);
  }
  ~CtcModelsTest() override {
    ModelHub::setOfflineMode(false);
    ModelHub::setNetwork(nullptr);
    korvello::setStandardErrorLogging(true);
  }

  // Writes the variant's folder under the name the hub looks for, leaving out the vocabulary or
  // the encoder on request. It only adds files: a second call with a flag off does not remove what
  // an earlier call wrote.
  fs::path writeSet(CtcModelVariant variant, bool vocabulary = true, bool encoder = true) {
    const fs::path folder = root_ / folderName(repo(variant));
    writeCtcIdentityBundle(folder / "MelSpectrogram.mlmodelc");
    if (encoder) writeCtcIdentityBundle(folder / "AudioEncoder.mlmodelc");
    if (vocabulary) testing::writeTestFile(folder / "vocab.json", kCtcModelsVocabulary);
    return folder;
  }

  // Records each hub call's names and folder, then forwards it.
  ModelAccess recording() {
    // The lambda keeps `this`, so the access must not outlive the fixture. Each test waits for its
    // task to finish before the body ends.
    return [this](Repo r, std::vector<std::string> names, fs::path directory, MLComputeUnits units,
                  std::optional<std::string> variant, DownloadConfig config,
                  ProgressHandler progress) -> Task<ModelHub::ModelMap> {
      {
        // The inner block releases the lock before the coroutine can suspend. Held across
        // `co_await`, it could block other calls or be unlocked on another thread.
        std::lock_guard lock(mutex_);
        calls_.push_back(names);
        directories_.push_back(directory);
      }
      // These are EXPECT checks because the ASSERT forms leave by a plain `return`, which a
      // coroutine does not allow.
      EXPECT_EQ(units, MLComputeUnits::cpuAndNeuralAccelerator);
      EXPECT_FALSE(variant.has_value());
      EXPECT_EQ(config, DownloadConfig::defaultConfig());
      // `names` and `directory` are moved from here on, which is why they were copied into the
      // records first.
      Task<ModelHub::ModelMap> loading = ModelHub::loadModels(r, std::move(names), std::move(directory), units,
                                                              std::move(variant), config, std::move(progress));
      co_return co_await std::move(loading);
    };
  }

  // Declared first because `root_` and `support_` are built from its path, and members are
  // initialised in declaration order.
  korvello::PrivateScratchDirectory scratch_;
  fs::path root_;
  fs::path support_;
  std::shared_ptr<testing::FakeModelHubNetwork> network_;
  korvello::testing::CapturingLogSink log_;
  // Guards the two lists below while calls are recorded. The tests read them without the lock,
  // after `blockingWait` has returned.
  std::mutex mutex_;
  std::vector<std::vector<std::string>> calls_;
  std::vector<fs::path> directories_;
};

TEST_F(CtcModelsTest, VariantsNameTheirRepositoriesAndRawValuesAreExact) {
  EXPECT_EQ(allCtcModelVariants[0], CtcModelVariant::ctc110m);
  EXPECT_EQ(displayName(CtcModelVariant::ctc110m), "Parakeet CTC 110M (hybrid)");
  EXPECT_EQ(displayName(CtcModelVariant::ctc06b), "Parakeet CTC 0.6B (pure)");
  EXPECT_EQ(folderName(repo(CtcModelVariant::ctc110m)), "parakeet-ctc-110m-coreml");
  EXPECT_EQ(remotePath(repo(CtcModelVariant::ctc06b)), "Quenmoor/parakeet-ctc-0.6b-coreml");
  EXPECT_EQ(ctcModelVariantFromRawValue("ctc06b"), CtcModelVariant::ctc06b);
  EXPECT_EQ(ctcModelVariantFromRawValue("CTC110M"), std::nullopt);
  EXPECT_EQ(ctcModelVariantFromRawValue(""), std::nullopt);

  // The override lasts until the end of the test, so the default directory resolves inside the
  // scratch directory instead of the user's own.
  const testing::ApplicationSupportOverride support(support_);
  EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b),
            support_ / "Sondrel" / "Models" / "parakeet-ctc-0.6b-coreml");
}

TEST_F(CtcModelsTest, AFolderIsCompleteOnlyWithBothBundlesAndTheVocabulary) {
  EXPECT_TRUE(CtcModels::modelsExist(writeSet(CtcModelVariant::ctc110m)));
  EXPECT_FALSE(CtcModels::modelsExist(writeSet(CtcModelVariant::ctc06b, false)));
  // The line above left both bundles of this variant on disk. Without the removal, the next
  // `writeSet` would only add the vocabulary, the folder would be complete and the check below
  // would fail.
  fs::remove_all(root_);
  EXPECT_FALSE(CtcModels::modelsExist(writeSet(CtcModelVariant::ctc06b, true, false)));
}

TEST_F(CtcModelsTest, DownloadOfACompleteFolderReturnsItWithoutTheHub) {
  const fs::path folder = writeSet(CtcModelVariant::ctc110m);
  EXPECT_EQ(blockingWait([&] { return CtcModels::download(folder, CtcModelVariant::ctc110m, false, recording()); }), folder);
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(log_.contains("CTC models already present at: " + folder.string()));
}

TEST_F(CtcModelsTest, DownloadWithoutTheVocabularyAsksTheHubForEachBundleFrontEndFirst) {
  // Both bundles are present and only the vocabulary is absent. That makes the folder incomplete,
  // so the hub is asked, and yet both requests can be met offline.
  const fs::path folder = writeSet(CtcModelVariant::ctc110m, false);
  blockingWait([&] { return CtcModels::download(folder, CtcModelVariant::ctc110m, false, recording()); });
  const std::vector<std::vector<std::string>> expected{{"MelSpectrogram.mlmodelc"}, {"AudioEncoder.mlmodelc"}};
  EXPECT_EQ(calls_, expected);
  // The hub is given the parent of the model folder, since it appends the variant's folder name
  // itself. There is one entry for each of the two calls.
  EXPECT_EQ(directories_, (std::vector<fs::path>{root_, root_}));
  EXPECT_TRUE(log_.contains("Successfully downloaded CTC models (Parakeet CTC 110M (hybrid))"));
}

TEST_F(CtcModelsTest, ForcedDownloadRemovesTheFolderAndFetchesItAgain) {
  // A forced download starts from a removed folder, so offline mode could not complete it.
  ModelHub::setOfflineMode(false);
  const fs::path source = fs::path(scratch_.path()) / "source";
  {
    // Builds a complete set and moves it aside. The folder under `root_` is then gone, and the
    // moved copy serves as what the fake network delivers.
    const fs::path folder = writeSet(CtcModelVariant::ctc06b);
    fs::rename(folder, source);
  }
  network_->onDownload = [&source](const testing::FakeModelHubNetwork::DownloadCall& call) {
    // Copies the whole set whichever bundle was asked for. `skip_existing` keeps a further
    // download onto files already there from failing.
    fs::copy(source, call.directory / folderName(call.repo),
             fs::copy_options::recursive | fs::copy_options::skip_existing);
  };
  // The first pass has a stale file that must disappear with the old folder. The second starts
  // with no folder at all, which `force` must accept as well.
  for (bool present : {true, false}) {
    const fs::path folder = root_ / "parakeet-ctc-0.6b-coreml";
    if (present) testing::writeTestFile(folder / "stale.bin", "old");
    blockingWait([&] { return CtcModels::download(folder, CtcModelVariant::ctc06b, true, recording()); });
    EXPECT_FALSE(fs::exists(folder / "stale.bin"));
    EXPECT_TRUE(CtcModels::modelsExist(folder));
    fs::remove_all(folder);
  }
  // Each of the two passes needs at least one download. The exact number is left open because a
  // pass makes two hub calls and one copy already delivers both bundles.
  EXPECT_GE(network_->downloadCount(), 2);
}

TEST_F(CtcModelsTest, ForcedDownloadWhoseRemovalFailsStopsBeforeTheHub) {
  // Entries of the process file system cannot be removed, not even by root.
  EXPECT_THROW(blockingWait([&] { return CtcModels::download(fs::path("/proc/self/fdinfo"), CtcModelVariant::ctc110m, true,
                                                recording()); }),
               korvello::FileError);
  // The removal comes before any request, so its failure must leave the hub unasked.
  EXPECT_TRUE(calls_.empty());
}

TEST_F(CtcModelsTest, OfflineGapsPassTheHubsModelMissingErrorOn) {
  const fs::path folder = writeSet(CtcModelVariant::ctc110m, true, false);
  // Only the front end's bundle is left, so the request for the encoder is the one that offline
  // mode cannot meet.
  fs::remove(folder / "vocab.json");
  try {
    blockingWait([&] { return CtcModels::download(folder, CtcModelVariant::ctc110m, false, recording()); });
    FAIL() << "expected the hub's error";
  } catch (const korvello::Error& error) {
    // Catching the base class and excluding this domain shows that the hub's own error comes
    // through and is not turned into an `AsrModelsError`.
    EXPECT_NE(error.domain(), "AsrModelsError");
  }
  EXPECT_TRUE(log_.contains("Offline mode: required models missing at "));
}

TEST_F(CtcModelsTest, LoadOpensBothVariantsThroughTheHubWithTheDefaultConfiguration) {
  for (CtcModelVariant variant : allCtcModelVariants) {
    const fs::path folder = writeSet(variant);
    const CtcModels models = blockingWait([&] { return CtcModels::load(folder, variant, recording()); });
    ASSERT_TRUE(models.melSpectrogram && models.encoder);
    EXPECT_EQ(models.variant, variant);
    EXPECT_EQ(models.configuration->computeUnits, MLComputeUnits::cpuAndNeuralAccelerator);
    EXPECT_TRUE(models.configuration->allowLowPrecisionAccumulationOnGPU);
    // The expected text uses the C++ escape for the character that the file spells as a JSON
    // escape, so equality also shows that it was decoded.
    EXPECT_EQ(*models.vocabulary, (TokenVocabulary{{0, "<unk>"}, {1, "\u2581a"}, {2, "b"}}));
  }
  EXPECT_TRUE(log_.contains("Successfully loaded CTC models (Parakeet CTC 0.6B (pure)) and vocabulary"));
}

TEST_F(CtcModelsTest, LoadFromAMisnamedFolderUsesTheSiblingForModelsAndTheGivenFolderForTheVocabulary) {
  // The properly named sibling holds the bundles but no vocabulary, so the load can only succeed
  // if the vocabulary comes from the misnamed folder.
  writeSet(CtcModelVariant::ctc110m, false);
  const fs::path misnamed = root_ / "elsewhere";
  testing::writeTestFile(misnamed / "vocab.json", R"({"5": "x"})");
  const CtcModels models = blockingWait([&] { return CtcModels::load(misnamed, CtcModelVariant::ctc110m, recording()); });
  // A single entry: `load` asks for both models in one hub call, where `download` makes one call
  // per bundle.
  EXPECT_EQ(directories_, std::vector<fs::path>{root_});
  EXPECT_EQ(*models.vocabulary, (TokenVocabulary{{5, "x"}}));
}

TEST_F(CtcModelsTest, LoadWhoseHubAnswerLacksAModelFails) {
  const fs::path folder = writeSet(CtcModelVariant::ctc110m);
  // This access succeeds but returns an empty map, so `load` has to check the answer itself and
  // not rely on the hub throwing.
  const ModelAccess empty = [](Repo, std::vector<std::string>, fs::path, MLComputeUnits, std::optional<std::string>,
                               DownloadConfig, ProgressHandler) -> Task<ModelHub::ModelMap> {
    co_return ModelHub::ModelMap{};
  };
  try {
    blockingWait([&] { return CtcModels::load(folder, CtcModelVariant::ctc110m, empty); });
    FAIL() << "expected loadingFailed";
  } catch (const AsrModelsError& error) {
    EXPECT_STREQ(error.what(), "Failed to load ASR models: Failed to load CTC MelSpectrogram or AudioEncoder models");
  }
}

TEST_F(CtcModelsTest, DirectLoadNamesAMissingBundle) {
  const fs::path folder = writeSet(CtcModelVariant::ctc110m, true, false);
  try {
    blockingWait([&] { return CtcModels::loadDirect(folder, CtcModelVariant::ctc110m); });
    FAIL() << "expected modelNotFound";
  } catch (const AsrModelsError& error) {
    EXPECT_EQ(error.errorCase(), AsrModelsError::Case::modelNotFound);
    // The message gives the model's name without the bundle's extension, followed by the full path
    // of the bundle.
    EXPECT_EQ(std::string(error.what()),
              "ASR model 'AudioEncoder' not found at: " + (folder / "AudioEncoder.mlmodelc").string());
  }
}

TEST_F(CtcModelsTest, DirectLoadOfAnUnloadableBundleTriesCompilationAndEndsWithItsError) {
  const fs::path folder = writeSet(CtcModelVariant::ctc110m);
  // Spoils only the encoder. The front end still opens directly and logs its line, then the
  // encoder fails to load, and the attempt to compile it fails too.
  testing::writeTestFile(folder / "AudioEncoder.mlmodelc" / "model.onnx", "not a model");
  EXPECT_THROW(blockingWait([&] { return CtcModels::loadDirect(folder, CtcModelVariant::ctc110m); }), korvello::MLModelError);
  EXPECT_TRUE(log_.contains("Loaded MelSpectrogram directly from: "));
  EXPECT_TRUE(log_.contains("Direct load failed, attempting compilation..."));
}

TEST_F(CtcModelsTest, DirectLoadOpensACompiledCopyWithoutTheDirectLine) {
  const fs::path folder = writeSet(CtcModelVariant::ctc110m);
  const fs::path compiled = fs::path(scratch_.path()) / "compiled.mlmodelc";
  writeCtcIdentityBundle(compiled);
  testing::writeTestFile(folder / "AudioEncoder.mlmodelc" / "model.onnx", "not a model");
  // Keeps the platform's `load` and replaces only `compile`, so the compiled copy is opened by the
  // real runtime. The lambda captures locals by reference, which holds because the load finishes
  // within this test.
  CtcModelOpener opener = CtcModelOpener::platform();
  std::vector<fs::path> compiledFrom;
  opener.compile = [&](const fs::path& url) {
    compiledFrom.push_back(url);
    return compiled;
  };
  const CtcModels models = blockingWait([&] { return CtcModels::loadDirect(folder, CtcModelVariant::ctc110m, opener); });
  EXPECT_TRUE(models.encoder != nullptr);
  // One entry means that the front end, which opened directly, was not compiled.
  EXPECT_EQ(compiledFrom, std::vector<fs::path>{folder / "AudioEncoder.mlmodelc"});
  EXPECT_FALSE(log_.contains("Loaded AudioEncoder directly from: "));
  EXPECT_TRUE(log_.contains("CTC models loaded with computeUnits: cpuAndNeuralAccelerator"));
  EXPECT_TRUE(log_.contains("Successfully loaded CTC models directly (3 vocab tokens)"));
}

TEST_F(CtcModelsTest, VocabularyKeysReadAsDecimalIdsAndUnusableFilesAreRefused) {
  const fs::path folder = root_ / "vocabulary";
  // "+8" reads as 8 and "-1" as -1, while "x" is dropped without an error because other keys give
  // ids.
  testing::writeTestFile(folder / "vocab.json", R"({"7": "a", "+8": "b", "-1": "c", "x": "d"})");
  EXPECT_EQ(CtcModels::loadVocabulary(folder), (TokenVocabulary{{-1, "c"}, {7, "a"}, {8, "b"}}));

  // Text that is not valid JSON is reported as the parser's own error, unlike the well-formed but
  // unusable files below.
  testing::writeTestFile(folder / "vocab.json", R"({"7": )");
  EXPECT_THROW(CtcModels::loadVocabulary(folder), korvello::JsonError);

  // An array instead of an object, a value that is not a text, and an object without a single
  // numeric key. All three give the same message.
  for (std::string_view refused : {R"(["a", "b"])", R"({"1": 5})", R"({"x": "a"})"}) {
    testing::writeTestFile(folder / "vocab.json", refused);
    try {
      CtcModels::loadVocabulary(folder);
      ADD_FAILURE() << refused;
    } catch (const AsrModelsError& error) {
      EXPECT_EQ(std::string(error.what()), "Failed to load ASR models: CTC vocabulary at " +
                                               (folder / "vocab.json").string() + " holds no token texts");
    }
  }
  fs::remove(folder / "vocab.json");
  EXPECT_THROW(CtcModels::loadVocabulary(folder), AsrModelsError);
}

}  // namespace
}  // namespace sondrel
