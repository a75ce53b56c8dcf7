/*
 * Exercises fetching, checking and loading of `AsrModels` against copies of the test model sets in
 * a scratch directory. The base fixture swaps a fake network into the process-wide `ModelHub` and
 * turns offline mode on; its blocking helpers pass a recording `ModelAccess` down to the
 * operations, and the tests then compare recorded calls, captured log lines and folder contents.
 * The derived fixture goes online again and lets the fake network deliver sets by copying. Calls
 * and log lines pile up within a test, so a step that is judged alone needs them cleared first.
 */
#include "libs/sondrel/asr/models/asr_models.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "core/testing/capturing_log_sink.h"
#include "libs/sondrel/asr/models/token_vocabulary_reader.h"
#include "libs/sondrel/testing/child_process.h"
#include "libs/sondrel/testing/fake_hub_server.h"
#include "libs/sondrel/testing/fake_model_hub_network.h"
#include "libs/sondrel/testing/test_files.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::LogLevel;
using korvello::MLComputeUnits;
using korvello::Task;
using korvello::testing::blockingWait;

// Registered during static initialisation, so the scenario is known before a test asks for a child
// under this name. It answers on standard output with two numbers, the compute units and the
// low-precision flag, since a child process can't hand back an object.
const bool kAsrModelsChildScenarios = testing::serveChildScenarios({
    {"optimized-configuration",
     [] {
       const auto configuration = AsrModels::optimizedConfiguration(false);
       std::printf("%d %d", static_cast<int>(configuration.computeUnits),
                   configuration.allowLowPrecisionAccumulationOnGPU ? 1 : 0);
     }},
});

// The comparable part of one hub call. The directory is kept apart in `directories_`, so that
// expected lists can be written without the scratch path, which is known only at run time.
struct RecordedModelAccess {
  Repo repository;
  std::vector<std::string> names;
  MLComputeUnits units;
  std::optional<std::string> variant;
  friend bool operator==(const RecordedModelAccess&, const RecordedModelAccess&) = default;
};

class AsrModelsTest : public ::testing::Test {
protected:
  // `root_` is built from `scratch_`, which works because members are initialised in declaration
  // order. The network and the offline switch belong to the whole process, not to this object;
  // with offline mode on, a load has to live on what `copySet` put into the root.
  AsrModelsTest()
      : scratch_(korvello::PrivateScratchDirectory::create("sondrel-asr-models")),
        root_(fs::path(scratch_.path()) / "Models"),
        network_(std::make_shared<testing::FakeModelHubNetwork>()) {
    korvello::setStandardErrorLogging(false);
    ModelHub::setNetwork(network_);
    ModelHub::setOfflineMode(true);
  }
  // Puts the process-wide settings back for the tests that follow, whichever fixture changed them:
  // the derived one relies on this destructor too.
  ~AsrModelsTest() override {
    ModelHub::setOfflineMode(false);
    ModelHub::setNetwork(nullptr);
    korvello::setStandardErrorLogging(true);
  }

  // Places one test set where the standard cache would have it, under its local folder name.
  // Copying the same version twice in a test throws, because a recursive copy without an overwrite
  // or skip option refuses files that already exist.
  fs::path copySet(AsrModelVersion version) {
    const fs::path target = root_ / folderName(repo(version));
    // The copy below creates only the last directory level, so the root has to exist first.
    fs::create_directories(root_);
    fs::copy(fs::path(KORVELLO_PARAKEET_MODELS) / folderName(repo(version)), target, fs::copy_options::recursive);
    return target;
  }

  // Warnings reach the system log at its error level.
// Records each hub call and forwards it, or answers nothing for `withheld`.
  ModelAccess recording(std::optional<std::string> withheld = std::nullopt) {
    // The captures live in the closure and not in the coroutine frame, so the `ModelAccess` has to
    // outlive each task it hands out, and the fixture has to outlive both.
    return [this, withheld](Repo r, std::vector<std::string> names, fs::path directory, MLComputeUnits units,
                            std::optional<std::string> variant, DownloadConfig config,
                            ProgressHandler progress) -> Task<ModelHub::ModelMap> {
      {
        // The lock has a block of its own so that it is released before the await below; a task
        // may resume on another thread, and a std::mutex must be unlocked by the thread that
        // locked it.
        std::lock_guard lock(mutex_);
        // Recorded before the withheld check, so a call that gets the empty answer still shows up
        // in the list. The names are copied here because they are moved into the hub call further
        // down.
        calls_.push_back({r, names, units, variant});
        directories_.push_back(directory);
      }
      EXPECT_EQ(config, DownloadConfig::defaultConfig());
      // Matches only a request for exactly this one file, which fits operations that ask for one
      // file per call. The empty map stands for a hub that finished without an error yet delivered
      // no model.
      if (withheld && names == std::vector<std::string>{*withheld}) co_return ModelHub::ModelMap{};
      Task<ModelHub::ModelMap> loading = ModelHub::loadModels(r, std::move(names), std::move(directory), units,
                                                              std::move(variant), config, std::move(progress));
      co_return co_await std::move(loading);
    };
  }

  // Runs `AsrModels::load` to its end on behalf of a plain test body. An empty `access` means a
  // fresh recorder that withholds nothing; errors of the load come out of the wait as exceptions,
  // which the tests with a try block depend on.
  AsrModels load(const fs::path& folder, AsrModelVersion version,
                 std::optional<korvello::MLModelConfiguration> configuration = std::nullopt,
                 ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8,
                 std::optional<MLComputeUnits> encoderUnits = std::nullopt, ModelAccess access = {}) {
    if (!access) access = recording();
    return blockingWait([&]() -> Task<AsrModels> {
      Task<AsrModels> loading = AsrModels::load(folder, configuration, version, precision, encoderUnits, {}, access);
      co_return co_await std::move(loading);
    });
  }

  // Runs the download overload that takes the models root, fixed to int8 and with no progress
  // handler. Without a target the set goes to its standard folder under `root_`.
  fs::path download(AsrModelVersion version, bool force, std::optional<fs::path> target = std::nullopt) {
    return blockingWait([&]() -> Task<fs::path> {
      Task<fs::path> downloading =
          AsrModels::download(target, force, version, ParakeetEncoderPrecision::int8, {}, root_, recording());
      co_return co_await std::move(downloading);
    });
  }

  // Looks for one exact line among all those captured since the last clear. A line from an earlier
  // step of the same test satisfies it as well, so clear `log_` when only the latest step should
  // count.
  bool logged(const std::string& message, LogLevel level) const {
    for (const auto& line : log_.lines()) {
      if (line.category == "AsrModels" && line.message == message && line.level == level) return true;
    }
    return false;
  }

  // Returns a copy taken under the lock, so the caller can walk it without holding the mutex.
  std::vector<RecordedModelAccess> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Keep this ahead of `root_`, whose initialiser reads the scratch path.
  korvello::PrivateScratchDirectory scratch_;
  fs::path root_;
  std::shared_ptr<testing::FakeModelHubNetwork> network_;
  korvello::testing::CapturingLogSink log_;
  std::mutex mutex_;
  std::vector<RecordedModelAccess> calls_;  // guarded by mutex_
  std::vector<fs::path> directories_;       // guarded by mutex_
};

TEST(AsrModelVersionTable, ConstantsFilesAndRequiredSets) {
  using V = AsrModelVersion;
  using P = ParakeetEncoderPrecision;
  // One version's expected constants and file names. An empty `encoder` marks the fused front end,
  // which has no encoder file of its own.
  struct VersionRow {
    V version;
    std::int64_t blank, layers, width;
    bool fused;
    Repo repository;
    std::string folder;
    std::optional<std::string> encoder;
    std::string decoder, joint, vocabulary;
  };
  const std::vector<VersionRow> rows = {
      {V::v2, 1024, 2, 1024, false, Repo::parakeetV2, "parakeet-tdt-0.6b-v2", "Encoder.mlmodelc", "Decoder.mlmodelc",
       "JointDecision.mlmodelc", "parakeet_vocab.json"},
      {V::v3, 8192, 2, 1024, false, Repo::parakeetV3, "parakeet-tdt-0.6b-v3", "Encoder.mlmodelc", "Decoder.mlmodelc",
       "JointDecisionv3.mlmodelc", "parakeet_vocab.json"},
      {V::tdtCtc110m, 1024, 1, 512, true, Repo::parakeetTdtCtc110m, "parakeet-tdt-ctc-110m", std::nullopt,
       "Decoder.mlmodelc", "JointDecision.mlmodelc", "parakeet_vocab.json"},
      {V::tdtJa, 3072, 2, 1024, false, Repo::parakeetJa, "parakeet-ja", "Encoder.mlmodelc", "Decoderv2.mlmodelc",
       "Jointerv2.mlmodelc", "vocab.json"},
  };
  for (const auto& row : rows) {
    const std::string name = row.folder;
    EXPECT_EQ(blankId(row.version), row.blank) << name;
    EXPECT_EQ(decoderLayers(row.version), row.layers) << name;
    EXPECT_EQ(encoderHiddenSize(row.version), row.width) << name;
    EXPECT_EQ(hasFusedEncoder(row.version), row.fused) << name;
    EXPECT_EQ(usesSplitFrontend(row.version), !row.fused) << name;
    EXPECT_EQ(repo(row.version), row.repository) << name;
    EXPECT_EQ(AsrModels::defaultCacheDirectory(row.version, "/m"), fs::path("/m") / row.folder) << name;
    EXPECT_EQ(AsrModelFiles::preprocessor(row.version), "Preprocessor.mlmodelc");
    // Turned into an optional string so that the missing encoder of the fused version compares as
    // nullopt like any other row.
    const auto encoder = AsrModelFiles::encoder(row.version, P::int8);
    EXPECT_EQ(encoder ? std::optional<std::string>(*encoder) : std::nullopt, row.encoder) << name;
    EXPECT_EQ(AsrModelFiles::decoder(row.version), row.decoder) << name;
    EXPECT_EQ(AsrModelFiles::joint(row.version), row.joint) << name;
    EXPECT_EQ(AsrModelFiles::vocabulary(row.version), row.vocabulary) << name;
    EXPECT_EQ(AsrModelFiles::ctcHead(row.version).has_value(), row.fused) << name;
    // Rebuilds the required set from the row: four files for v2, three for tdtCtc110m, which has
    // no encoder. The vocabulary and the CTC head are not part of it, so they need checks of their
    // own.
    std::set<std::string> required = {"Preprocessor.mlmodelc", row.decoder, row.joint};
    if (row.encoder) required.insert(*row.encoder);
    EXPECT_EQ(AsrModelFiles::required(row.version, P::int8), required) << name;
    // Only v3 has a variant and an encoder that the precision chooses.
    EXPECT_EQ(AsrModelFiles::variant(row.version, P::int4),
              row.version == V::v3 ? std::optional<std::string>("int4") : std::nullopt) << name;
    // For the versions without precision variants, asking for int4 still names the ordinary
    // encoder: v2 gives Encoder.mlmodelc either way, and tdtCtc110m gives none.
    const auto int4 = AsrModelFiles::encoder(row.version, P::int4);
    EXPECT_EQ(int4 ? std::optional<std::string>(*int4) : std::nullopt,
              row.version == V::v3 ? std::optional<std::string>("EncoderInt4.mlmodelc") : row.encoder) << name;
  }
  EXPECT_EQ(AsrModelFiles::variant(V::v3, P::int8), "int8");
  EXPECT_EQ(AsrModelFiles::required(V::v3, P::int4),
            (std::set<std::string>{"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc",
                                   "JointDecisionv3.mlmodelc"}));
  EXPECT_EQ(AsrModels::requiredModelNames(), AsrModelFiles::required(V::v2, P::int8));

  EXPECT_EQ(computeUnitsLabel(MLComputeUnits::cpuOnly), "cpuOnly");
  EXPECT_EQ(computeUnitsLabel(MLComputeUnits::cpuAndGPU), "cpuAndGPU");
  EXPECT_EQ(computeUnitsLabel(MLComputeUnits::all), "all");
  // The label differs from the enumerator's name. These labels end up in log lines, which other
  // tests here compare word for word.
  EXPECT_EQ(computeUnitsLabel(MLComputeUnits::cpuAndNeuralAccelerator), "cpuAndNeuralEngine");
  // A value outside the known enumerators is printed with its number instead of being rejected.
  EXPECT_EQ(computeUnitsLabel(static_cast<MLComputeUnits>(7)), "unknown(7)");

  const auto standard = AsrModels::defaultConfiguration();
  EXPECT_EQ(standard.computeUnits, MLComputeUnits::cpuAndNeuralAccelerator);
  EXPECT_TRUE(standard.allowLowPrecisionAccumulationOnGPU);
  EXPECT_TRUE(AsrModels::optimizedPredictionOptions().outputBackings.empty());
  // A default-made set has version v3, which uses the split front end, so the version has to be
  // changed for the answer to become false.
  AsrModels models;
  models.version = V::tdtCtc110m;
  EXPECT_FALSE(models.usesSplitFrontend());
}

// The variable is set or removed in a child process, which leaves the environment of the running
// tests alone. The expected "0 0" means cpuOnly with low precision off; "3 0" is
// cpuAndNeuralAccelerator. The case with an empty value shows that being set is what counts, not
// the contents.
TEST(AsrModelVersionTable, OptimizedConfigurationReadsCiOnEveryCall) {
  const std::vector<std::pair<testing::ChildOptions, std::string>> cases = {
      {{.environment = {{"CI", "true"}}, .unsetEnvironment = {}}, "0 0"},
      {{.environment = {{"CI", ""}}, .unsetEnvironment = {}}, "0 0"},
      {{.environment = {}, .unsetEnvironment = {"CI"}}, "3 0"},
  };
  for (const auto& [options, expected] : cases) {
    const auto result = testing::runChildScenario("optimized-configuration", options);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, expected);
  }
  // Can run in this process, because the low-precision flag follows the argument whether or not
  // the variable is set.
  EXPECT_TRUE(AsrModels::optimizedConfiguration(true).allowLowPrecisionAccumulationOnGPU);
}

TEST(AsrModelsErrorDescriptions, CasesDomainAndCodes) {
  const std::vector<std::pair<AsrModelsError, std::string>> cases = {
      {AsrModelsError::modelNotFound("vocab.json", "/m/parakeet-ja/vocab.json"),
       "ASR model 'vocab.json' not found at: /m/parakeet-ja/vocab.json"},
      {AsrModelsError::downloadFailed("offline"), "Failed to download ASR models: offline"},
      {AsrModelsError::loadingFailed("broken"), "Failed to load ASR models: broken"},
      {AsrModelsError::modelCompilationFailed("bad"),
       "Failed to compile ASR models: bad. Try deleting the models and re-downloading."},
  };
  // The index doubles as the expected code, so the rows must stay in the order of the enumerators:
  // row 0 is modelNotFound, row 3 modelCompilationFailed.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].first.what(), cases[i].second);
    EXPECT_EQ(cases[i].first.domain(), "AsrModelsError");
    EXPECT_EQ(cases[i].first.code(), static_cast<int>(i));
  }
}

// Loads each version in turn and checks which units each model got, what the vocabulary holds and
// which files were asked for. The sets pile up side by side in one root, so this also shows that a
// load picks its own version's folder.
TEST_F(AsrModelsTest, EachVersionLoadsWithTheTableComputeUnits) {
  const auto ne = MLComputeUnits::cpuAndNeuralAccelerator;
  for (AsrModelVersion version : allAsrModelVersions()) {
    const fs::path folder = copySet(version);
    // Each version's requests are judged alone; without this the list would still hold those of
    // the versions before it.
    calls_.clear();
    const AsrModels models = load(folder, version);
    const std::string name = folder.filename().string();
    EXPECT_EQ(models.version, version);
    EXPECT_EQ(models.configuration.computeUnits, ne);
    // With a split front end the preprocessor stays on the processor while the others take the
    // configured units. In the fused version the preprocessor takes the configured units as well.
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, hasFusedEncoder(version) ? ne : MLComputeUnits::cpuOnly)
        << name;
    EXPECT_EQ(models.encoder == nullptr, hasFusedEncoder(version)) << name;
    if (models.encoder) {
      EXPECT_EQ(models.encoder->configuration().computeUnits, ne) << name;
    }
    EXPECT_EQ(models.decoder->configuration().computeUnits, ne) << name;
    EXPECT_EQ(models.joint->configuration().computeUnits, ne) << name;
    EXPECT_EQ(models.ctcHead != nullptr, hasFusedEncoder(version)) << name;  // the local head
    ASSERT_TRUE(models.vocabulary);
    // The blank id comes directly after the last token: v2 has 1024 tokens with ids 0 to 1023, so
    // its blank is 1024. A vocabulary of another size would make the blank collide with a token or
    // leave a gap.
    EXPECT_EQ(static_cast<std::int64_t>(models.vocabulary->size()), blankId(version)) << name;
    // A piece outside ASCII shows that text passes through the reader unchanged.
    EXPECT_EQ(models.vocabulary->at(101), "\u2581\u0434\u043e\u043c") << name;
    std::vector<std::string> asked;
    for (const auto& call : calls()) {
      EXPECT_EQ(call.repository, repo(version)) << name;
      EXPECT_EQ(call.variant, AsrModelFiles::variant(version, ParakeetEncoderPrecision::int8)) << name;
      asked.push_back(call.names.at(0));
    }
    // The order is fixed: preprocessor, encoder where there is one, decoder, joint. The CTC head
    // of tdtCtc110m is missing from the list because it was opened from the set's own folder,
    // without a hub call.
    std::vector<std::string> expected = {"Preprocessor.mlmodelc"};
    if (!hasFusedEncoder(version)) expected.push_back("Encoder.mlmodelc");
    expected.push_back(std::string(AsrModelFiles::decoder(version)));
    expected.push_back(std::string(AsrModelFiles::joint(version)));
    EXPECT_EQ(asked, expected) << name;
    EXPECT_TRUE(logged("Successfully loaded all ASR models with optimized compute units", LogLevel::info));
  }
  // Reads the v3 folder that the loop copied, and picks an id beyond the vocabularies of the
  // smaller versions.
  EXPECT_EQ(load(root_ / "parakeet-tdt-0.6b-v3", AsrModelVersion::v3).vocabulary->at(7952), "?");
}

// Shows who wins when units come from several places. The encoder override touches the encoder
// alone, a given configuration reaches decoder and joint, and the preprocessor of a split version
// ignores both.
TEST_F(AsrModelsTest, ConfigurationAndEncoderUnitsReachEachModel) {
  const fs::path folder = copySet(AsrModelVersion::v2);
  AsrModels models =
      load(folder, AsrModelVersion::v2, std::nullopt, ParakeetEncoderPrecision::int8, MLComputeUnits::cpuAndGPU);
  EXPECT_EQ(models.encoder->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
  EXPECT_EQ(models.decoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralAccelerator);
  EXPECT_TRUE(logged("Loaded Encoder.mlmodelc with compute units: cpuAndGPU", LogLevel::info));
  EXPECT_TRUE(logged("Loaded Preprocessor.mlmodelc with compute units: cpuOnly", LogLevel::info));
  // The joint model's line carries no units, unlike those of the encoder and preprocessor above.
  EXPECT_TRUE(logged("Loaded JointDecision.mlmodelc", LogLevel::info));

  korvello::MLModelConfiguration gpu;
  gpu.computeUnits = MLComputeUnits::cpuAndGPU;
  // The override is passed on unchecked, even for a value that is no known enumerator, and it
  // beats the cpuAndGPU of the configuration for the encoder.
  models = load(folder, AsrModelVersion::v2, gpu, ParakeetEncoderPrecision::int8, static_cast<MLComputeUnits>(7));
  EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
  EXPECT_EQ(models.encoder->configuration().computeUnits, static_cast<MLComputeUnits>(7));
  EXPECT_EQ(models.decoder->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
  EXPECT_EQ(models.joint->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
  // A given configuration replaces the default one whole: its low-precision flag stays off,
  // although the default configuration has it on.
  EXPECT_FALSE(models.configuration.allowLowPrecisionAccumulationOnGPU);
  EXPECT_TRUE(logged("Loaded Encoder.mlmodelc with compute units: unknown(7)", LogLevel::info));
}

TEST_F(AsrModelsTest, Int4AsksForItsEncoderWithItsVariant) {
  const fs::path folder = copySet(AsrModelVersion::v3);
  load(folder, AsrModelVersion::v3, std::nullopt, ParakeetEncoderPrecision::int4);
  const auto recorded = calls();
  // Stops the test here if the count is wrong, since the next line indexes into the list.
  ASSERT_EQ(recorded.size(), 4u);
  EXPECT_EQ(recorded[1], (RecordedModelAccess{Repo::parakeetV3, {"EncoderInt4.mlmodelc"},
                                              MLComputeUnits::cpuAndNeuralAccelerator, "int4"}));
  // The variant goes along with each of the four requests, not just with the one for the encoder
  // whose name depends on it.
  for (const auto& call : recorded) EXPECT_EQ(call.variant, "int4");
}

// Walks through the sources of the optional head in the order the load tries them: the set's own
// folder, then the CTC repository, then none. In each step the load itself succeeds, so a missing
// head must never turn into an error.
TEST_F(AsrModelsTest, CtcHeadComesLocalFromTheCtcRepositoryOrNotAtAll) {
  const fs::path folder = copySet(AsrModelVersion::tdtCtc110m);
  EXPECT_TRUE(load(folder, AsrModelVersion::tdtCtc110m).ctcHead);
  EXPECT_TRUE(logged("[Beta] Loaded CTC head model from local directory", LogLevel::info));

  // A corrupt local copy: the warning, then the CTC repository, which is absent offline.
  const fs::path local = folder / "CtcHead.mlmodelc";
  // Only the model file inside is replaced; the head's folder still exists, so the load finds it
  // and fails on opening it.
  testing::writeTestFile(local / "model.onnx", "not a model");
  calls_.clear();
  const AsrModels withoutHead = load(folder, AsrModelVersion::tdtCtc110m);
  EXPECT_FALSE(withoutHead.ctcHead);
  EXPECT_TRUE(logged("CTC head model found but failed to load: " + local.string(), LogLevel::error));
  bool unavailable = false;
  for (const auto& line : log_.lines()) {
    // Only the start is compared, because the rest of the line is the text of whatever error the
    // hub raised.
    unavailable = unavailable || line.message.starts_with("CTC head model not available: ");
  }
  EXPECT_TRUE(unavailable);
  // The fallback request is the last of the load, goes to another repository and names no variant.
  EXPECT_EQ(calls().back(), (RecordedModelAccess{Repo::parakeetCtc110m, {"CtcHead.mlmodelc"},
                                                 MLComputeUnits::cpuAndNeuralAccelerator, std::nullopt}));

  // The CTC repository's folder with its required files and the head.
  fs::remove_all(local);
  const fs::path ctc = root_ / folderName(Repo::parakeetCtc110m);
  fs::create_directories(ctc);
  // The same model is copied under three names: the hub wants the repository's required files in
  // place, while only the head is opened as a result. The folder lies in the same models root as
  // the set, which is where the load looks for it.
  for (const std::string& name : {std::string("MelSpectrogram.mlmodelc"), std::string("AudioEncoder.mlmodelc"),
                                  std::string("CtcHead.mlmodelc")}) {
    fs::copy(fs::path(KORVELLO_PARAKEET_MODELS) / "parakeet-tdt-ctc-110m" / "CtcHead.mlmodelc", ctc / name,
             fs::copy_options::recursive);
  }
  EXPECT_TRUE(load(folder, AsrModelVersion::tdtCtc110m).ctcHead);
  EXPECT_TRUE(logged("[Beta] Loaded CTC head model from hub repo", LogLevel::info));
}

// Withholds one file at a time and expects a loadingFailed that names it. Both sets are complete
// on disk, so the files asked for before the withheld one open normally and the message can be
// traced to that file. For the joint model, v3 adds advice to delete the directory, while v2 has
// the short text.
TEST_F(AsrModelsTest, AnEmptyAnswerOfTheHubNamesTheMissingModel) {
  copySet(AsrModelVersion::v3);
  copySet(AsrModelVersion::v2);
  struct MissingCase {
    AsrModelVersion version;
    std::string file;
    std::string message;
  };
  const std::vector<MissingCase> cases = {
      {AsrModelVersion::v3, "Preprocessor.mlmodelc", "Failed to load preprocessor model"},
      {AsrModelVersion::v3, "Encoder.mlmodelc", "Failed to load encoder model (required for split frontend)"},
      {AsrModelVersion::v3, "Decoder.mlmodelc", "Failed to load decoder model"},
      {AsrModelVersion::v3, "JointDecisionv3.mlmodelc",
       "Failed to load joint model JointDecisionv3.mlmodelc (required for v3; delete the models directory to force a "
       "fresh download)"},
      {AsrModelVersion::v2, "JointDecision.mlmodelc", "Failed to load joint model JointDecision.mlmodelc"},
  };
  for (const auto& c : cases) {
    try {
      load(root_ / folderName(repo(c.version)), c.version, std::nullopt, ParakeetEncoderPrecision::int8, std::nullopt,
           recording(c.file));
      // Reached only when the load returned a set in spite of the withheld file.
      ADD_FAILURE() << c.file;
    } catch (const AsrModelsError& error) {
      EXPECT_EQ(error.errorCase(), AsrModelsError::Case::loadingFailed);
      EXPECT_EQ(error.what(), "Failed to load ASR models: " + c.message);
    }
  }
}

// Covers the accepted shapes, an array whose index is the id or an object whose keys are ids, and
// the two ways to fail. A key that is no id merely drops its entry, but a value that is no string
// rejects the whole file.
TEST_F(AsrModelsTest, VocabularyRows) {
  // A row either has `expected`, and must load, or leaves it empty and must throw with the text in
  // `error`.
  struct VocabularyRow {
    const char* name;
    std::string contents;
    std::optional<TokenVocabulary> expected;
    std::string error;
  };
  const std::string parseFailed = "Failed to load ASR models: Vocabulary parsing failed";
  const std::string unexpected = "Failed to load ASR models: Vocabulary file has unexpected format";
  // Keys may carry a sign or leading zeros, so "7", "07" and "+7" all mean id 7; the plain
  // spelling wins even when it comes first. Among identical keys the last one stays. Spaces,
  // fractions and numbers too big for 64 bits are no ids. A bare 8 is valid JSON and still counts
  // as a parsing failure, while {"0": 5} has the right outer shape and is reported as an
  // unexpected format.
  const std::vector<VocabularyRow> rows = {
      {"three strings", R"(["a", "b", "\u2581c"])", TokenVocabulary{{0, "a"}, {1, "b"}, {2, "\u2581c"}}, ""},
      {"empty array", "[]", TokenVocabulary{}, ""},
      {"skipped key", R"({"0": "a", "x": "b", "7": "c"})", TokenVocabulary{{0, "a"}, {7, "c"}}, ""},
      {"plus sign", R"({"+8": "p"})", TokenVocabulary{{8, "p"}}, ""},
      {"leading zero loses to the plain key", R"({"7": "plain", "07": "zero", "+7": "plus"})",
       TokenVocabulary{{7, "plain"}}, ""},
      {"identical keys: the last", R"({"7": "first", "7": "last"})", TokenVocabulary{{7, "last"}}, ""},
      {"not ids", R"({" 8": "a", "8.0": "b", "99999999999999999999": "c", "-": "d", "+-1": "e", "-3": "f"})",
       TokenVocabulary{{-3, "f"}}, ""},
      {"number at the top", "8", std::nullopt, parseFailed},
      {"string at the top", R"("piece")", std::nullopt, parseFailed},
      {"not JSON", "[\"a\",", std::nullopt, parseFailed},
      {"number inside an object", R"({"0": 5})", std::nullopt, unexpected},
      {"number inside an array", R"(["a", 1])", std::nullopt, unexpected},
  };
  const fs::path folder = root_ / "parakeet-tdt-0.6b-v2";
  const fs::path file = folder / "parakeet_vocab.json";
  for (const auto& row : rows) {
    // Otherwise the error line of an earlier row would count for this one.
    log_.clear();
    testing::writeTestFile(file, row.contents);
    try {
      const TokenVocabulary vocabulary = AsrModels::loadVocabulary(folder, AsrModelVersion::v2);
      // Leaves the test when a row that should throw did not, before the next line reads an empty
      // optional.
      ASSERT_TRUE(row.expected) << row.name;
      EXPECT_EQ(vocabulary, *row.expected) << row.name;
      EXPECT_TRUE(logged("Loaded vocabulary with " + std::to_string(row.expected->size()) + " tokens from " +
                             file.string(),
                         LogLevel::info))
          << row.name;
    } catch (const AsrModelsError& error) {
      EXPECT_EQ(error.what(), row.error) << row.name;
      bool errorLine = false;
      for (const auto& line : log_.lines()) {
        errorLine = errorLine || (line.level == LogLevel::error &&
                                  line.message.starts_with("Failed to load or parse vocabulary file at " + file.string() + ": "));
      }
      // The detailed line with the file's path belongs to parsing failures alone; an unexpected
      // format is thrown without it.
      EXPECT_EQ(errorLine, row.error == parseFailed) << row.name;
    }
  }
  // An unreadable file reads as a parse failure.
  fs::remove(file);
  // A directory in the file's place exists, so the outcome is not modelNotFound, yet its contents
  // can't be read.
  fs::create_directories(file);
  try {
    AsrModels::loadVocabulary(folder, AsrModelVersion::v2);
    ADD_FAILURE();
  } catch (const AsrModelsError& error) {
    EXPECT_EQ(error.what(), parseFailed);
  }
  // Missing: the version's own file name.
  for (AsrModelVersion version : {AsrModelVersion::v2, AsrModelVersion::tdtJa}) {
    const fs::path set = root_ / folderName(repo(version));
    // Also clears away the directory that was just put in the vocabulary's place for v2; otherwise
    // the path would still exist.
    fs::remove_all(set);
    const fs::path expectedPath = set / std::string(AsrModelFiles::vocabulary(version));
    try {
      AsrModels::loadVocabulary(set, version);
      ADD_FAILURE();
    } catch (const AsrModelsError& error) {
      EXPECT_EQ(error.errorCase(), AsrModelsError::Case::modelNotFound);
      // The payload is the bare file name, parakeet_vocab.json for v2 and vocab.json for tdtJa,
      // and the location is the full path to it.
      EXPECT_EQ(error.payload(), AsrModelFiles::vocabulary(version));
      EXPECT_EQ(error.location(), expectedPath);
    }
    EXPECT_TRUE(logged("Vocabulary file not found at " + expectedPath.string() +
                           ". Please ensure the vocab file is downloaded with the models.",
                       LogLevel::error));
  }
  // Ids are signed 64-bit numbers: the lowest value is accepted, and one past the highest gives
  // nullopt instead of wrapping round.
  EXPECT_EQ(vocabularyKeyId("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(vocabularyKeyId("9223372036854775808"), std::nullopt);
}

// The path given serves to guess the version and to find the parent; the set is then looked up
// beside it under its standard name. That is why paths that do not exist themselves can still
// answer true.
TEST_F(AsrModelsTest, PresenceChecksGuessTheVersionFromThePath) {
  copySet(AsrModelVersion::tdtJa);
  EXPECT_TRUE(AsrModels::modelsExist(root_ / "PARAKEET-JA"));
  EXPECT_FALSE(AsrModels::modelsExist(root_ / "anything"));  // v3, absent
  EXPECT_FALSE(AsrModels::modelsExist(root_ / "parakeet-tdt-ctc-110m"));
  const fs::path v3 = copySet(AsrModelVersion::v3);
  // The same path answered false above; it names no known version, so it means v3, which has been
  // copied in the meantime.
  EXPECT_TRUE(AsrModels::modelsExist(root_ / "anything"));
  EXPECT_TRUE(AsrModels::modelsExist(v3, AsrModelVersion::v3, ParakeetEncoderPrecision::int4));
  // Removing the int4 encoder spoils the set for int4 only, as each precision requires just its
  // own encoder.
  fs::remove_all(v3 / "EncoderInt4.mlmodelc");
  EXPECT_FALSE(AsrModels::modelsExist(v3, AsrModelVersion::v3, ParakeetEncoderPrecision::int4));
  EXPECT_TRUE(AsrModels::modelsExist(v3, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
  // A set with all its models but no vocabulary counts as absent, which is what makes a later
  // download fetch the missing file.
  fs::remove(v3 / "parakeet_vocab.json");
  EXPECT_FALSE(AsrModels::modelsExist(v3, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
}

// Covers the three outcomes: an absent set, a good one, and one that has all its files but a model
// that doesn't open. All are answered with a bool; the log tells the two kinds of false apart,
// with info for absence and error for a broken model.
TEST_F(AsrModelsTest, ValidityOpensEveryModelAndNeverThrows) {
  const auto valid = [&](AsrModelVersion version) {
    return blockingWait([&]() -> Task<bool> {
      Task<bool> checking = AsrModels::isModelValid(version, ParakeetEncoderPrecision::int8, root_);
      co_return co_await std::move(checking);
    });
  };
  EXPECT_FALSE(valid(AsrModelVersion::v2));
  EXPECT_TRUE(logged("Model validation failed: model files not found", LogLevel::info));
  const fs::path folder = copySet(AsrModelVersion::v2);
  EXPECT_TRUE(valid(AsrModelVersion::v2));
  // The file is still there, so the presence check passes and the false has to come from opening
  // the model.
  testing::writeTestFile(folder / "Decoder.mlmodelc" / "model.onnx", "garbage");
  EXPECT_FALSE(valid(AsrModelVersion::v2));
  bool named = false;
  for (const auto& line : log_.lines()) {
    named = named || (line.level == LogLevel::error && line.message.starts_with("Model validation failed: Decoder - "));
  }
  EXPECT_TRUE(named);
}

TEST_F(AsrModelsTest, ADifferentlyNamedSetFolderReadsItsSibling) {
  copySet(AsrModelVersion::v2);
  const fs::path other = root_ / "my-set";
  // A one-token vocabulary in the folder that is passed in. If the load read that folder, the size
  // below would be 1 and not the 1024 of the v2 set beside it.
  testing::writeTestFile(other / "parakeet_vocab.json", R"(["only"])");
  const AsrModels models = load(other, AsrModelVersion::v2);
  EXPECT_EQ(models.vocabulary->size(), 1024u);
  EXPECT_TRUE(AsrModels::modelsExist(other, AsrModelVersion::v2, ParakeetEncoderPrecision::int8));
}

// Adds a network that answers. Its download copies a whole set, whichever file was asked for, so
// the first request for a missing set also satisfies those that follow.
class AsrModelsDownloadTest : public AsrModelsTest {
protected:
  AsrModelsDownloadTest() {
    // The base constructor has already run and turned offline mode on, so it has to be switched
    // off here; the base destructor restores the rest.
    ModelHub::setOfflineMode(false);
    network_->onDownload = [](const testing::FakeModelHubNetwork::DownloadCall& call) {
      const fs::path target = call.directory / folderName(call.repo);
      fs::create_directories(target);
      // Merges entry by entry into a folder that may already hold files. Those present are
      // skipped, so a download never replaces them, and a test that wants fresh files has to have
      // them removed first.
      for (const auto& entry : fs::directory_iterator(fs::path(KORVELLO_PARAKEET_MODELS) / folderName(call.repo))) {
        fs::copy(entry.path(), target / entry.path().filename(),
                 fs::copy_options::recursive | fs::copy_options::skip_existing);
      }
    };
  }
};

TEST_F(AsrModelsDownloadTest, FetchesEachModelInOrderWithItsUnits) {
  const auto ne = MLComputeUnits::cpuAndNeuralAccelerator;
  EXPECT_EQ(download(AsrModelVersion::v3, false), root_ / "parakeet-tdt-0.6b-v3");
  // The units are those that a load uses, with the preprocessor on the processor only.
  EXPECT_EQ(calls(), (std::vector<RecordedModelAccess>{
                         {Repo::parakeetV3, {"Preprocessor.mlmodelc"}, MLComputeUnits::cpuOnly, "int8"},
                         {Repo::parakeetV3, {"Encoder.mlmodelc"}, ne, "int8"},
                         {Repo::parakeetV3, {"Decoder.mlmodelc"}, ne, "int8"},
                         {Repo::parakeetV3, {"JointDecisionv3.mlmodelc"}, ne, "int8"},
                     }));
  EXPECT_TRUE(logged("Successfully downloaded ASR models", LogLevel::info));
  calls_.clear();
  download(AsrModelVersion::tdtCtc110m, false);
  // No encoder is asked for, and the CTC head isn't either: a download fetches the required files
  // only.
  EXPECT_EQ(calls(), (std::vector<RecordedModelAccess>{
                         {Repo::parakeetTdtCtc110m, {"Preprocessor.mlmodelc"}, ne, std::nullopt},
                         {Repo::parakeetTdtCtc110m, {"Decoder.mlmodelc"}, ne, std::nullopt},
                         {Repo::parakeetTdtCtc110m, {"JointDecision.mlmodelc"}, ne, std::nullopt},
                     }));
}

TEST_F(AsrModelsDownloadTest, APresentSetSendsNothingAndForceRemovesItFirst) {
  const fs::path folder = copySet(AsrModelVersion::v2);
  // A file that belongs to no set works as a marker: it survives as long as the folder is left
  // alone and disappears when the folder is removed.
  testing::writeTestFile(folder / "stale.txt", "old");
  EXPECT_EQ(download(AsrModelVersion::v2, false), folder);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(network_->downloadCount(), 0);
  EXPECT_TRUE(logged("ASR models already present at: " + folder.string(), LogLevel::info));

  // A differently named target: the set's own folder is checked and removed.
  const fs::path other = root_ / "renamed";
  testing::writeTestFile(other / "keep.txt", "mine");
  // The presence check looks at the v2 folder next to the target, finds it complete and sends
  // nothing; the path returned is still the one that was passed in.
  EXPECT_EQ(download(AsrModelVersion::v2, false, other), other);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(download(AsrModelVersion::v2, true, other), other);
  // Force removes the folder that will be filled, not the one named by the caller, so the caller's
  // file stays and the marker in the v2 folder goes.
  EXPECT_TRUE(fs::exists(other / "keep.txt"));
  EXPECT_FALSE(fs::exists(folder / "stale.txt"));
  EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::v2, ParakeetEncoderPrecision::int8));
  calls_.clear();

  testing::writeTestFile(folder / "stale.txt", "old");
  download(AsrModelVersion::v2, true);
  EXPECT_FALSE(fs::exists(folder / "stale.txt"));
  EXPECT_EQ(calls().size(), 4u);
  // One delivery for each of the two forced downloads. Each made four requests, but the first
  // brought the whole set and the other three found their files. Clearing `calls_` doesn't reset
  // this counter.
  EXPECT_EQ(network_->downloadCount(), 2);
  EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::v2, ParakeetEncoderPrecision::int8));
}

// Checks the entry points that work out the folder themselves, each through the overload that
// takes a models root, so that nothing touches the standard cache.
TEST_F(AsrModelsDownloadTest, StandardFolderEntryPointsWorkInTheGivenRoot) {
  const AsrModels downloaded = blockingWait([&]() -> Task<AsrModels> {
    Task<AsrModels> loading = AsrModels::downloadAndLoad(std::nullopt, std::nullopt, AsrModelVersion::v2,
                                                         ParakeetEncoderPrecision::int8, std::nullopt, {}, root_,
                                                         recording());
    co_return co_await std::move(loading);
  });
  EXPECT_EQ(downloaded.vocabulary->size(), 1024u);
  EXPECT_EQ(calls().size(), 8u);  // four fetched, four loaded
  // The hub is given the models root and not the set's folder, as it adds the repository's folder
  // itself.
  for (const auto& directory : directories_) EXPECT_EQ(directory, root_);

  calls_.clear();
  const AsrModels cached = blockingWait([&]() -> Task<AsrModels> {
    Task<AsrModels> loading =
        AsrModels::loadFromCache(std::nullopt, AsrModelVersion::v2, std::nullopt, {}, root_, recording());
    co_return co_await std::move(loading);
  });
  EXPECT_EQ(cached.version, AsrModelVersion::v2);
  // Only the load's requests remain, since loading from the cache has no download step before it.
  EXPECT_EQ(calls().size(), 4u);

  // Without a folder: v3 with int8 in the root; an empty answer shows the request.
  calls_.clear();
  directories_.clear();
  // The withheld preprocessor makes the load fail early, which is enough to see what it asked for.
  EXPECT_THROW(blockingWait([&]() -> Task<AsrModels> {
                 Task<AsrModels> loading = AsrModels::loadWithAutoRecovery(
                     std::nullopt, std::nullopt, std::nullopt, {}, root_, recording("Preprocessor.mlmodelc"));
                 co_return co_await std::move(loading);
               }),
               AsrModelsError);
  // The encoder is requested before the missing preprocessor is reported, hence two calls and not
  // one.
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[1], (RecordedModelAccess{Repo::parakeetV3, {"Encoder.mlmodelc"},
                                             MLComputeUnits::cpuAndNeuralAccelerator, "int8"}));
  EXPECT_EQ(directories_.at(0), root_);
}

// Follows a set whose models are present but whose vocabulary is not: the file is fetched on its
// own from a fake hub server, first while it isn't published and then once it is.
TEST_F(AsrModelsDownloadTest, AMissingVocabularyIsFetchedFromTheHubAndWrittenWhole) {
  testing::FakeHubServer hub(scratch_.path());
  testing::HubTestEnvironment environment(hub);
  const fs::path folder = copySet(AsrModelVersion::v3);
  const std::string vocabulary = korvello::readFileContents((folder / "parakeet_vocab.json").string());
  fs::remove(folder / "parakeet_vocab.json");

  // Not published: the download fails and keeps the models.
  EXPECT_ANY_THROW(download(AsrModelVersion::v3, false));
  EXPECT_TRUE(fs::exists(folder / "Encoder.mlmodelc"));
  EXPECT_FALSE(fs::exists(folder / "parakeet_vocab.json"));
  EXPECT_TRUE(logged("Vocabulary parakeet_vocab.json missing after model download; fetching directly", LogLevel::info));

  hub.addFile("Quenmoor/parakeet-tdt-0.6b-v3-coreml", "parakeet_vocab.json", {.content = vocabulary});
  download(AsrModelVersion::v3, false);
  // One request from the failed attempt and one from the successful one, so the failure was
  // neither remembered nor retried within a call.
  EXPECT_EQ(hub.requestCount("/Quenmoor/parakeet-tdt-0.6b-v3-coreml/resolve/main/parakeet_vocab.json"), 2);
  EXPECT_EQ(korvello::readFileContents((folder / "parakeet_vocab.json").string()), vocabulary);
  // The size is cut to whole kilobytes: 2047 bytes would be logged as 1 KB.
  EXPECT_TRUE(logged("Downloaded vocabulary parakeet_vocab.json (" + std::to_string(vocabulary.size() / 1024) + " KB)",
                     LogLevel::info));
  // The vocabulary took the direct way through the hub server; no model had to be delivered by the
  // fake network.
  EXPECT_EQ(network_->downloadCount(), 0);
  calls_.clear();
  // With the vocabulary back the set counts as present, so this download ends before its first
  // request.
  download(AsrModelVersion::v3, false);
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace sondrel
