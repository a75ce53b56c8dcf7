#include "libs/sondrel/asr/models/parakeet_language_models.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_error.h"
#include "core/scratch_files.h"
#include "core/testing/capturing_log_sink.h"
#include "libs/sondrel/testing/fake_model_hub_network.h"
#include "libs/sondrel/testing/test_files.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::LogLevel;
using korvello::MLComputeUnits;
using korvello::Task;
using korvello::testing::blockingWait;

// A set with two encoder precisions and a joint, over the v3 stand-ins (whose
// second encoder file is added by the tests).
struct TwoEncoderLanguage {
  static constexpr std::int64_t blankId = 8192;
  static constexpr Repo repo = Repo::parakeetV3;
  static constexpr std::string_view displayName = "Test Two-Encoder";
  static constexpr std::string_view logCategory = "TestLanguageModels";
  static constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
  static constexpr std::string_view encoderFile = "Encoder.mlmodelc";
  static constexpr std::string_view decoderFile = "Decoder.mlmodelc";
  static constexpr std::string_view vocabularyFile = "parakeet_vocab.json";
  // Naming a joint adds it to the requested files and makes it a condition of modelsExist.
  static constexpr std::optional<std::string_view> jointFile = "JointDecisionv3.mlmodelc";
  static constexpr bool hasInt8Encoder = true;
  // copyLanguageStandIns makes this file as a copy of Encoder.mlmodelc, so the tests can tell the
  // two encoders apart by name but not by content.
  static constexpr std::optional<std::string_view> fp32EncoderFile = "EncoderFp32.mlmodelc";
};

// One encoder and no joint, over the Japanese stand-ins.
struct PlainLanguage {
  static constexpr std::int64_t blankId = 3072;
  static constexpr Repo repo = Repo::parakeetJa;
  static constexpr std::string_view displayName = "Test Plain";
  static constexpr std::string_view logCategory = "TestPlainModels";
  static constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
  static constexpr std::string_view encoderFile = "Encoder.mlmodelc";
  static constexpr std::string_view decoderFile = "Decoderv2.mlmodelc";
  static constexpr std::string_view vocabularyFile = "vocab.json";
  static constexpr std::optional<std::string_view> jointFile = std::nullopt;
  // With a single encoder the useInt8 argument changes nothing: both values pick Encoder.mlmodelc,
  // and the load is logged as "(default)".
  static constexpr bool hasInt8Encoder = false;
  static constexpr std::optional<std::string_view> fp32EncoderFile = std::nullopt;
};

// Checked at compile time, so a change to the concept that shuts out either configuration stops
// the build before a test runs.
static_assert(ParakeetLanguageModelConfig<TwoEncoderLanguage>);
static_assert(ParakeetLanguageModelConfig<PlainLanguage>);
// Has a blankId and none of the other members, which shows that the concept does not accept a type
// for its blankId alone.
struct NotALanguage {
  static constexpr int blankId = 1;
};
static_assert(!ParakeetLanguageModelConfig<NotALanguage>);

using TwoEncoderModels = ParakeetLanguageModels<TwoEncoderLanguage>;
using PlainModels = ParakeetLanguageModels<PlainLanguage>;

// What a test compares of one hub call. The directory, the download config and the progress
// handler are not recorded, so no expectation covers them. Equality compares the names as a
// vector, which makes their order part of the contract.
struct LanguageHubCall {
  Repo repository;
  std::vector<std::string> names;
  MLComputeUnits units;
  std::optional<std::string> variant;
  friend bool operator==(const LanguageHubCall&, const LanguageHubCall&) = default;
};

// The stand-ins of a repository, with the second encoder of the two-encoder set.
void copyLanguageStandIns(Repo repository, const fs::path& target) {
  fs::create_directories(target);
  for (const auto& entry : fs::directory_iterator(fs::path(KORVELLO_PARAKEET_MODELS) / folderName(repository))) {
    // Skipping existing files lets a test call this again to repair a folder: what was deleted
    // comes back, and what is still there keeps its present contents, even if the test has
    // overwritten it.
    fs::copy(entry.path(), target / entry.path().filename(),
             fs::copy_options::recursive | fs::copy_options::skip_existing);
  }
  // Has to follow the loop, which supplies the source encoder. The exists check is needed because
  // this copy has no skip option and would throw on files left by an earlier call.
  if (repository == Repo::parakeetV3 && !fs::exists(target / "EncoderFp32.mlmodelc")) {
    fs::copy(target / "Encoder.mlmodelc", target / "EncoderFp32.mlmodelc", fs::copy_options::recursive);
  }
}

// ModelHub keeps its network and offline flag in static state shared by the whole process, so the
// constructor sets both for the test and the destructor puts them back. Tests in one process must
// therefore run one after another.
class ParakeetLanguageModelsTest : public ::testing::Test {
protected:
  ParakeetLanguageModelsTest()
      : scratch_(korvello::PrivateScratchDirectory::create("sondrel-language-models")),
        root_(fs::path(scratch_.path()) / "Models"),
        network_(std::make_shared<testing::FakeModelHubNetwork>()) {
    korvello::setStandardErrorLogging(false);
    ModelHub::setNetwork(network_);
    ModelHub::setOfflineMode(false);
    // Stands in for a real download by filling the repository's own folder under the requested
    // directory. The hub already holds this network object through the shared pointer, so setting
    // the handler now still takes effect.
    network_->onDownload = [](const testing::FakeModelHubNetwork::DownloadCall& call) {
      copyLanguageStandIns(call.repo, call.directory / folderName(call.repo));
    };
  }
  ~ParakeetLanguageModelsTest() override {
    // Several tests end with offline mode on, which would otherwise carry over into whatever runs
    // next in the process.
    ModelHub::setOfflineMode(false);
    ModelHub::setNetwork(nullptr);
    korvello::setStandardErrorLogging(true);
  }

  // Records each hub call and forwards it, or answers nothing.
  ModelAccess recording(bool forward = true) {
    // The lambda is a coroutine, and its captures live in the closure rather than in the coroutine
    // frame. The closure, and the fixture it points to, must therefore outlive the tasks it
    // starts.
    return [this, forward](Repo r, std::vector<std::string> names, fs::path directory, MLComputeUnits units,
                  std::optional<std::string> variant, DownloadConfig config,
                  ProgressHandler progress) -> Task<ModelHub::ModelMap> {
      {
        // The inner block releases the lock before the co_await below, so the mutex is not held
        // across a suspension. Names and variant are copied here because the forwarding call moves
        // them away afterwards.
        std::lock_guard lock(mutex_);
        calls_.push_back({r, names, units, variant});
      }
      // Enough for download tests that look only at the request: nothing is fetched, and the
      // folder stays as it was.
      if (!forward) co_return ModelHub::ModelMap{};
      Task<ModelHub::ModelMap> loading = ModelHub::loadModels(r, std::move(names), std::move(directory), units,
                                                              std::move(variant), config, std::move(progress));
      co_return co_await std::move(loading);
    };
  }

  template <class Models>
  Models load(const fs::path& folder, bool useInt8) {
    // Capturing by reference works because blockingWait returns only once the task has finished,
    // while the arguments are still alive.
    return blockingWait([&]() -> Task<Models> {
      Task<Models> loading = Models::load(folder, useInt8, std::nullopt, {}, recording());
      co_return co_await std::move(loading);
    });
  }

  // With no target, the folder is derived from root_, which keeps the files inside the scratch
  // directory. The flags are easy to mix up at the call sites: they run useInt8, both, force,
  // forward.
  template <class Models>
  fs::path download(std::optional<fs::path> target, bool useInt8, bool both, bool force, bool forward = true) {
    return blockingWait([&]() -> Task<fs::path> {
      Task<fs::path> downloading = Models::download(target, useInt8, both, force, {}, root_, recording(forward));
      co_return co_await std::move(downloading);
    });
  }

  // Needs an exact match of category and message. The sink is not cleared between steps, so a
  // match may come from an earlier step of the same test.
  bool logged(const std::string& category, const std::string& message) const {
    for (const auto& line : log_.lines()) {
      if (line.category == category && line.message == message) return true;
    }
    return false;
  }

  // Hands over the calls since the last take and leaves the list empty, so each expectation sees
  // only its own step.
  std::vector<LanguageHubCall> takeCalls() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }

  // Must stay above root_: members are initialized in declaration order, and root_ is built from
  // this directory's path.
  korvello::PrivateScratchDirectory scratch_;
  fs::path root_;
  std::shared_ptr<testing::FakeModelHubNetwork> network_;
  korvello::testing::CapturingLogSink log_;
  std::mutex mutex_;
  std::vector<LanguageHubCall> calls_;  // guarded by mutex_
};

TEST_F(ParakeetLanguageModelsTest, EncoderChoiceAndLoadLabels) {
  EXPECT_EQ(TwoEncoderModels::chosenEncoder(true), "Encoder.mlmodelc");
  EXPECT_EQ(TwoEncoderModels::chosenEncoder(false), "EncoderFp32.mlmodelc");
  EXPECT_EQ(PlainModels::chosenEncoder(false), "Encoder.mlmodelc");
  EXPECT_EQ(TwoEncoderModels::defaultCacheDirectory(root_), root_ / "parakeet-tdt-0.6b-v3");

  const fs::path two = root_ / "parakeet-tdt-0.6b-v3";
  copyLanguageStandIns(Repo::parakeetV3, two);
  ModelHub::setOfflineMode(true);
  struct LabelCase {
    bool useInt8;
    std::string encoder;
    std::string line;
  };
  for (const auto& c : std::vector<LabelCase>{
           {true, "Encoder.mlmodelc", "Loaded preprocessor, encoder (int8), decoder, and joint"},
           {false, "EncoderFp32.mlmodelc", "Loaded preprocessor, encoder (fp32), decoder, and joint"}}) {
    const auto models = load<TwoEncoderModels>(two, c.useInt8);
    EXPECT_TRUE(models.joint);
    EXPECT_EQ(models.blankId, 8192);
    EXPECT_EQ(models.vocabulary.size(), 8192u);
    EXPECT_EQ(models.configuration.computeUnits, MLComputeUnits::cpuAndNeuralAccelerator);
    EXPECT_EQ(models.encoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralAccelerator);
    // A load asks for the files in a single hub call, with the encoder before the decoder. A
    // download uses another order, checked in DownloadOrderForceAndPresence. The vocabulary is not
    // among the names, as it is read separately.
    EXPECT_EQ(takeCalls(), (std::vector<LanguageHubCall>{
                               {Repo::parakeetV3,
                                {"Preprocessor.mlmodelc", c.encoder, "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"},
                                MLComputeUnits::cpuAndNeuralAccelerator,
                                std::nullopt}}));
    EXPECT_TRUE(logged("TestLanguageModels", c.line)) << c.line;
  }
  EXPECT_TRUE(logged("TestLanguageModels", "Loading Test Two-Encoder models from: " + two.string()));
  EXPECT_TRUE(logged("TestLanguageModels", "Successfully loaded Test Two-Encoder models with 8192 tokens"));

  const fs::path plain = root_ / "parakeet-ja";
  copyLanguageStandIns(Repo::parakeetJa, plain);
  // Passes useInt8 as true on purpose: the label expected below is still "(default)", since this
  // set has no precision to choose.
  const auto models = load<PlainModels>(plain, true);
  EXPECT_FALSE(models.joint);
  EXPECT_EQ(takeCalls().at(0).names, (std::vector<std::string>{"Preprocessor.mlmodelc", "Encoder.mlmodelc",
                                                                "Decoderv2.mlmodelc"}));
  EXPECT_TRUE(logged("TestPlainModels", "Loaded preprocessor, encoder (default), decoder"));
  EXPECT_TRUE(logged("TestPlainModels", "Loaded Test Plain vocabulary with 3072 tokens from " +
                                            (plain / "vocab.json").string()));
}

TEST_F(ParakeetLanguageModelsTest, PresenceRows) {
  const fs::path two = root_ / "parakeet-tdt-0.6b-v3";
  copyLanguageStandIns(Repo::parakeetV3, two);
  EXPECT_TRUE(TwoEncoderModels::modelsExist(two));
  fs::remove_all(two / "Encoder.mlmodelc");
  EXPECT_TRUE(TwoEncoderModels::modelsExist(two));  // the full-precision encoder is enough
  fs::remove_all(two / "EncoderFp32.mlmodelc");
  EXPECT_FALSE(TwoEncoderModels::modelsExist(two));
  // Restores both encoders, the second copied anew from the first, so that the joint removed next
  // is the only file absent.
  copyLanguageStandIns(Repo::parakeetV3, two);
  fs::remove_all(two / "JointDecisionv3.mlmodelc");
  EXPECT_FALSE(TwoEncoderModels::modelsExist(two));
  copyLanguageStandIns(Repo::parakeetV3, two);
  // The vocabulary counts towards presence although it is not a model and is not named in the hub
  // call.
  fs::remove(two / "parakeet_vocab.json");
  EXPECT_FALSE(TwoEncoderModels::modelsExist(two));

  const fs::path plain = root_ / "parakeet-ja";
  copyLanguageStandIns(Repo::parakeetJa, plain);
  fs::remove_all(plain / "Jointerv2.mlmodelc");  // no joint configured
  EXPECT_TRUE(PlainModels::modelsExist(plain));
  fs::remove_all(plain / "Encoder.mlmodelc");
  EXPECT_FALSE(PlainModels::modelsExist(plain));
}

TEST_F(ParakeetLanguageModelsTest, DownloadOrderForceAndPresence) {
  const auto ne = MLComputeUnits::cpuAndNeuralAccelerator;
  struct OrderCase {
    bool useInt8;
    bool both;
    std::vector<std::string> names;
  };
  // With both set, the chosen encoder comes first and the other follows: useInt8 false gives
  // EncoderFp32 and then Encoder. The decoder goes ahead of the encoders and the joint comes last.
  const std::vector<OrderCase> cases = {
      {true, true,
       {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "Encoder.mlmodelc", "EncoderFp32.mlmodelc",
        "JointDecisionv3.mlmodelc"}},
      {false, true,
       {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "EncoderFp32.mlmodelc", "Encoder.mlmodelc",
        "JointDecisionv3.mlmodelc"}},
      {true, false, {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "Encoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
  };
  for (const auto& c : cases) {
    // Force is on and forwarding off, so each case reaches the hub call but writes no files that
    // could influence the next case.
    EXPECT_EQ(download<TwoEncoderModels>(std::nullopt, c.useInt8, c.both, true, false), root_ / "parakeet-tdt-0.6b-v3");
    EXPECT_EQ(takeCalls(), (std::vector<LanguageHubCall>{{Repo::parakeetV3, c.names, ne, std::nullopt}}));
  }
  EXPECT_TRUE(logged("TestLanguageModels", "Successfully downloaded Test Two-Encoder models"));

  const fs::path folder = root_ / "parakeet-tdt-0.6b-v3";
  copyLanguageStandIns(Repo::parakeetV3, folder);
  // Not part of the set, so it shows whether the folder was wiped: the unforced download leaves
  // the folder alone, the forced one removes it whole.
  testing::writeTestFile(folder / "stale.txt", "old");
  const int downloadsBefore = network_->downloadCount();
  EXPECT_EQ(download<TwoEncoderModels>(std::nullopt, true, false, false), folder);
  EXPECT_TRUE(takeCalls().empty());
  EXPECT_EQ(network_->downloadCount(), downloadsBefore);
  EXPECT_TRUE(logged("TestLanguageModels", "Test Two-Encoder models already present at: " + folder.string()));
  // Removing the folder is what makes the hub fetch again, hence exactly one more download than
  // before.
  download<TwoEncoderModels>(std::nullopt, true, false, true);
  EXPECT_FALSE(fs::exists(folder / "stale.txt"));
  EXPECT_EQ(network_->downloadCount(), downloadsBefore + 1);
  // Drops the record of the forced download, so that the next comparison sees the plain set's call
  // alone.
  takeCalls();

  // Asking for both encoders adds nothing when only one is configured. With forwarding off the
  // folder stays absent, so downloadAndLoad below has a real fetch to do.
  download<PlainModels>(std::nullopt, true, true, false, false);
  EXPECT_EQ(takeCalls(), (std::vector<LanguageHubCall>{
                             {Repo::parakeetJa, {"Preprocessor.mlmodelc", "Decoderv2.mlmodelc", "Encoder.mlmodelc"},
                              ne, std::nullopt}}));

  // Download and load: the fetch, then the load from the folder it returned.
  const auto plain = blockingWait([&]() -> Task<PlainModels> {
    Task<PlainModels> loading = PlainModels::downloadAndLoad(std::nullopt, true, std::nullopt, {}, root_, recording());
    co_return co_await std::move(loading);
  });
  EXPECT_EQ(plain.blankId, 3072);
  const auto calls = takeCalls();
  ASSERT_EQ(calls.size(), 2u);
  // The second call uses the load order, encoder before decoder, which tells it apart from the
  // download call before it.
  EXPECT_EQ(calls[1].names, (std::vector<std::string>{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc"}));
}

TEST_F(ParakeetLanguageModelsTest, VocabularyParseRows) {
  const fs::path plain = root_ / "parakeet-ja";
  copyLanguageStandIns(Repo::parakeetJa, plain);
  ModelHub::setOfflineMode(true);
  const std::string failure = "Failed to load ASR models: Failed to parse vocab.json - expected array or dictionary format";
  // An empty expected value means the row must fail with the parse error.
  struct ParseRow {
    std::string contents;
    std::optional<TokenVocabulary> expected;
  };
  // In an array the position is the id. In a dictionary the key is the id, and a key that is not a
  // number is skipped, so "x" vanishes while 0 and 7 stay. A value that is not a string fails the
  // whole file, as do a bare string, a bare number and text that is not JSON.
  const std::vector<ParseRow> rows = {
      {R"(["a", "b", "c"])", TokenVocabulary{{0, "a"}, {1, "b"}, {2, "c"}}},
      {"[]", TokenVocabulary{}},
      {R"({"0": "a", "x": "b", "7": "c"})", TokenVocabulary{{0, "a"}, {7, "c"}}},
      {R"(["a", 1])", std::nullopt},
      {R"({"0": 1})", std::nullopt},
      {R"("piece")", std::nullopt},
      {"8", std::nullopt},
      {"not json", std::nullopt},
  };
  const fs::path file = plain / "vocab.json";
  const AppLogger logger("TestPlainModels");
  for (const auto& row : rows) {
    testing::writeTestFile(file, row.contents);
    // Both branches test row.expected, so a row fails if it parses when it should throw and also
    // if it throws when it should parse. The ASSERT has to come before the dereference.
    try {
      const auto vocabulary = ParakeetLanguageModelsSupport::readVocabulary(file, "vocab.json", "Test Plain", logger);
      ASSERT_TRUE(row.expected) << row.contents;
      EXPECT_EQ(vocabulary, *row.expected) << row.contents;
    } catch (const AsrModelsError& error) {
      EXPECT_FALSE(row.expected) << row.contents;
      EXPECT_EQ(error.what(), failure) << row.contents;
    }
  }
  // An empty vocabulary still loads.
  testing::writeTestFile(file, "[]");
  EXPECT_TRUE(load<PlainModels>(plain, false).vocabulary.empty());
  EXPECT_TRUE(logged("TestPlainModels", "Loaded Test Plain vocabulary with 0 tokens from " + file.string()));
  EXPECT_TRUE(logged("TestPlainModels", "Successfully loaded Test Plain models with 0 tokens"));
  // A read error passes through.
  fs::remove(file);
  // A directory at the file's path exists but cannot be read as a file, which forces a read error
  // instead of a parse error. The file must be removed first, or the directory could not be
  // created.
  fs::create_directories(file);
  EXPECT_THROW(ParakeetLanguageModelsSupport::readVocabulary(file, "vocab.json", "Test Plain", logger),
               korvello::FileError);
}

// The folder passed in only locates its parent; the set is then looked up there under its own
// name. Given root_/renamed, files come from root_/parakeet-tdt-0.6b-v3.
TEST_F(ParakeetLanguageModelsTest, OneSetNeverSpansTwoFolders) {
  ModelHub::setOfflineMode(true);
  const fs::path set = root_ / "parakeet-tdt-0.6b-v3";
  copyLanguageStandIns(Repo::parakeetV3, set);
  // A vocabulary planted in a differently named folder is not read.
  const fs::path other = root_ / "renamed";
  // Holds a single token, so reading it by mistake would give a vocabulary of size 1 instead of
  // 8192.
  testing::writeTestFile(other / "parakeet_vocab.json", R"(["planted"])");
  EXPECT_EQ(load<TwoEncoderModels>(other, true).vocabulary.size(), 8192u);
  EXPECT_TRUE(TwoEncoderModels::modelsExist(other));
  takeCalls();

  // The presence check and the forced removal use the set's own folder too.
  EXPECT_EQ(download<TwoEncoderModels>(other, true, false, false), other);
  EXPECT_TRUE(takeCalls().empty());
  // The forced download below deletes the set and has to reach the fake network to restore it.
  ModelHub::setOfflineMode(false);
  testing::writeTestFile(set / "stale.txt", "old");
  EXPECT_EQ(download<TwoEncoderModels>(other, true, false, true), other);
  EXPECT_FALSE(fs::exists(set / "stale.txt"));
  EXPECT_TRUE(fs::exists(other / "parakeet_vocab.json"));

  // A missing vocabulary names the configured file.
  fs::remove(set / "parakeet_vocab.json");
  // Offline again, so the deleted vocabulary cannot be fetched back and the load has to report it.
  ModelHub::setOfflineMode(true);
  try {
    load<TwoEncoderModels>(other, true);
    ADD_FAILURE();
  } catch (const AsrModelsError& error) {
    EXPECT_EQ(error.errorCase(), AsrModelsError::Case::modelNotFound);
    EXPECT_EQ(error.payload(), "parakeet_vocab.json");
    // The location lies in the set's own folder, not in the one the caller passed.
    EXPECT_EQ(error.location(), set / "parakeet_vocab.json");
  }
}

}  // namespace
}  // namespace sondrel
