#include "libs/sondrel/diarization/online/camp_plus_embedder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "core/testing/capturing_log_sink.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/campplus_test_models.h"
#include "libs/sondrel/testing/fake_model_hub_network.h"
#include "libs/sondrel/testing/wav_fixture.h"
#include "platform/mlmodel/ml_model_error.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::Task;
using korvello::testing::blockingWait;
using korvello::testing::OnnxType;
using DownloadCall = testing::FakeModelHubNetwork::DownloadCall;

const fs::path& campPlusStandIns() {
  static const fs::path folder = fs::path(KORVELLO_CAMPPLUS_MODELS) / "campplus";
  return folder;
}

// Sine of amplitude 0.5, with the phase in radians. At the default rate a 1000 Hz tone repeats
// every 16 samples, and 16000 samples last one second.
std::vector<float> campPlusTone(double frequency, std::size_t samples, double phase = 0, double rate = 16000) {
  std::vector<float> audio(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    audio[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate + phase));
  }
  return audio;
}

// Every file below the folder with its bytes, to show a folder untouched.
std::map<std::string, std::string> campPlusFolderBytes(const fs::path& folder) {
  std::map<std::string, std::string> bytes;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Relative keys let two snapshots of the same folder compare equal, and the "<dir>" entries
    // make an added or removed empty directory show up as well.
    bytes[fs::relative(entry.path(), folder).string()] =
        entry.is_regular_file() ? korvello::readFileContents(entry.path().string()) : "<dir>";
  }
  return bytes;
}

// ModelHub's network and offline flag are static state that outlives a test, so the constructor
// sets both and the destructor puts both back. A test may therefore end, or throw, while still
// offline without affecting the next one.
class CampPlusTest : public ::testing::Test {
protected:
  CampPlusTest() : network_(std::make_shared<testing::FakeModelHubNetwork>()) {
    ModelHub::setNetwork(network_);
    ModelHub::setOfflineMode(false);
  }
  ~CampPlusTest() override {
    ModelHub::setOfflineMode(false);
    ModelHub::setNetwork(nullptr);
  }

  fs::path folder(const std::string& name) { return fs::path(scratch_.path()) / name; }
  fs::path root() { return folder("Models"); }
  fs::path modelFolder() { return root() / "campplus"; }

  static void copyStandIn(const fs::path& to, std::string_view file) {
    fs::create_directories(to);
    fs::copy(campPlusStandIns() / file, to / file, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  // The fake hub writes both stand-ins into the repository folder.
  void serveStandIns() {
    network_->onDownload = [](const DownloadCall& call) {
      // The call's directory is the models root, not the model folder, hence the added "campplus".
      for (const auto& file : CampPlusModels::requiredFiles()) copyStandIn(call.directory / "campplus", file);
    };
  }
  fs::path download(bool force) {
    // The lambda may capture by reference because blockingWait returns only with the finished
    // result, while `force` and this fixture are still alive.
    return blockingWait([&]() -> Task<fs::path> { co_return co_await CampPlusModels::download(force, {}, root()); });
  }
  CampPlusModels downloadAndLoad() {
    return blockingWait([&]() -> Task<CampPlusModels> { co_return co_await CampPlusModels::downloadAndLoad({}, root()); });
  }
  static std::vector<float> embed(CampPlusEmbedder& embedder, std::vector<float> audio) {
    return blockingWait([&]() -> Task<std::vector<float>> { co_return co_await embedder.embed(std::move(audio)); });
  }
  // A folder of a preprocessor and a network written from specs.
  CampPlusEmbedder fakeEmbedder(const korvello::testing::OnnxModelSpec& preprocessor,
                                const korvello::testing::OnnxModelSpec& network) {
    // The counter gives each fake pair its own folder (fake1, fake2, ...), so one test can build
    // several embedders without their files mixing.
    const fs::path models = folder("fake" + std::to_string(++fakes_));
    korvello::testing::writeCompiledModel(models / "CamPlusPreprocessor.mlmodelc", preprocessor);
    korvello::testing::writeCompiledModel(models / "CamPlusPlus.mlmodelc", network);
    return CampPlusEmbedder(CampPlusModels::load(models));
  }

  korvello::PrivateScratchDirectory scratch_ = korvello::PrivateScratchDirectory::create("sondrel-campplus-test");
  std::shared_ptr<testing::FakeModelHubNetwork> network_;
  int fakes_ = 0;
};

TEST_F(CampPlusTest, AFolderIsInstalledOnlyWhenBothModelsAreComplete) {
  // Each case starts from a complete copy in its own folder, damages it with `spoil`, and states
  // whether it should still count as installed.
  struct InstalledCase {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    bool installed;
  };
  const std::vector<InstalledCase> cases = {
      {"both present", [](const fs::path&) {}, true},
      {"one missing", [](const fs::path& f) { fs::remove_all(f / "CamPlusPlus.mlmodelc"); }, false},
      {"partial inside",
       [](const fs::path& f) { korvello::writeFileContents((f / "CamPlusPlus.mlmodelc/weights.bin.partial").string(), "x"); },
       false},
      {"no model inside",
       [](const fs::path& f) {
         // Both files are removed while the bundle directory stays, so a check for the directory
         // alone would wrongly pass.
         fs::remove(f / "CamPlusPreprocessor.mlmodelc/model.onnx");
         fs::remove(f / "CamPlusPreprocessor.mlmodelc/coremldata.bin");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path models = folder(c.name);
    for (const auto& file : CampPlusModels::requiredFiles()) copyStandIn(models, file);
    c.spoil(models);
    EXPECT_EQ(CampPlusModels::modelsExist(models), c.installed);
  }
}

TEST_F(CampPlusTest, DownloadsWhatIsMissingAndForcesAFreshFolderOnlyOnline) {
  serveStandIns();
  korvello::testing::CapturingLogSink log;
  // No folder at all, forced: nothing to delete, one download.
  EXPECT_EQ(download(true), modelFolder());
  EXPECT_EQ(network_->downloadCount(), 1);
  EXPECT_TRUE(log.contains("Downloading CAM++ models from ModelHub...", korvello::LogLevel::info));
  // An assertion rather than an expectation: every later step looks below root(), so going on with
  // another directory would only produce misleading failures.
  ASSERT_EQ(network_->downloadCalls().front().directory, root());

  EXPECT_EQ(download(false), modelFolder());
  EXPECT_TRUE(log.contains("CAM++ models already present at: " + modelFolder().string(), korvello::LogLevel::info));
  EXPECT_EQ(network_->downloadCount(), 1);

  // With one of the two bundles gone the folder no longer counts as installed, so even the
  // unforced call downloads.
  fs::remove_all(modelFolder() / "CamPlusPlus.mlmodelc");
  download(false);
  EXPECT_EQ(network_->downloadCount(), 2);

  korvello::writeFileContents((modelFolder() / "stale.txt").string(), "old");
  download(true);
  EXPECT_EQ(network_->downloadCount(), 3);
  EXPECT_FALSE(fs::exists(modelFolder() / "stale.txt"));

  // Offline, the refused download leaves the models as they were.
  korvello::writeFileContents((modelFolder() / "stale.txt").string(), "old");
  // The snapshot includes stale.txt, so a folder cleared before the refusal would differ from it.
  const auto before = campPlusFolderBytes(modelFolder());
  ModelHub::setOfflineMode(true);
  try {
    download(true);
    // Reached only if nothing was thrown. An exception of another type is not caught here and
    // fails the test by itself.
    ADD_FAILURE() << "downloaded offline";
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.errorCase(), DownloadError::Case::networkDisabled);
    EXPECT_STREQ(e.what(), DownloadError::networkDisabled("download(campplus)").what());
  }
  EXPECT_EQ(campPlusFolderBytes(modelFolder()), before);
  // Still 3 from the online steps: the refused call added no download.
  EXPECT_EQ(network_->downloadCount(), 3);
}

TEST_F(CampPlusTest, AnUnfinishedDownloadIsCompletedAndACorruptModelReplacedOnceButNeverOffline) {
  // The first transfer writes one bundle and then breaks off.
  network_->onDownload = [this](const DownloadCall& call) {
    copyStandIn(call.directory / "campplus", "CamPlusPreprocessor.mlmodelc");
    serveStandIns();
    throw std::runtime_error("connection lost");
  };
  // The error of the broken transfer reaches the caller unchanged, and the total of 2 checked
  // below shows that it was not retried within this call.
  EXPECT_THROW(downloadAndLoad(), std::runtime_error);
  // Only the preprocessor bundle is on disk now, so the folder counts as incomplete and this call
  // fetches again instead of loading half a pair.
  const CampPlusModels models = downloadAndLoad();
  EXPECT_TRUE(models.preprocessor && models.model);
  EXPECT_EQ(network_->downloadCount(), 2);

  // The file stays present under its expected name, so the folder still counts as installed and
  // the damage appears only when the model is loaded.
  const fs::path corrupt = modelFolder() / "CamPlusPlus.mlmodelc/model.onnx";
  korvello::writeFileContents(corrupt.string(), "not a model");
  ModelHub::setOfflineMode(true);
  EXPECT_THROW(downloadAndLoad(), korvello::MLModelError);
  // Offline the corrupt file must survive, since deleting it would leave a gap that cannot be
  // refilled without a network.
  EXPECT_EQ(korvello::readFileContents(corrupt.string()), "not a model");
  EXPECT_EQ(network_->downloadCount(), 2);

  ModelHub::setOfflineMode(false);
  // The same folder through the embedder's own entry point, now online: loading fails, the folder
  // is fetched afresh and the second load succeeds, which takes the count from 2 to 3.
  auto embedder = blockingWait(
      [&]() -> Task<std::shared_ptr<CampPlusEmbedder>> { co_return co_await CampPlusEmbedder::load({}, root()); });
  EXPECT_EQ(network_->downloadCount(), 3);
  EXPECT_NE(korvello::readFileContents(corrupt.string()), "not a model");
  EXPECT_EQ(embed(*embedder, campPlusTone(300, 1600)).size(), 192u);
}

TEST_F(CampPlusTest, PackagesCompileOnEveryLoadAndAMissingModelIsNamed) {
  const fs::path packages = folder("packages");
  fs::create_directories(packages);
  for (std::string name : {"CamPlusPreprocessor", "CamPlusPlus"}) {
    fs::copy(campPlusStandIns() / (name + ".mlmodelc"), packages / (name + ".mlpackage"), fs::copy_options::recursive);
  }
  // Packages can be loaded but do not count as installed, because the check asks for the compiled
  // names.
  EXPECT_FALSE(CampPlusModels::modelsExist(packages));
  korvello::testing::CapturingLogSink log;
  // The second round shows that the first left the packages usable. The directory count afterwards
  // shows that compiling put nothing next to them.
  for (int load = 0; load < 2; ++load) {
    CampPlusEmbedder embedder(CampPlusModels::load(packages));
    EXPECT_EQ(embed(embedder, campPlusTone(1000, 1600)).size(), 192u);
  }
  EXPECT_TRUE(log.contains("Loaded CAM++ speaker-embedding models", korvello::LogLevel::info));
  EXPECT_EQ(std::distance(fs::directory_iterator(packages), {}), 2);

  const fs::path partial = folder("partial");
  fs::create_directories(partial);
  // In the first round the folder is empty and the preprocessor, loaded first, is the one named.
  // The copy at the end of the loop then leaves only the network missing for the second round.
  for (const char* name : {"CamPlusPreprocessor", "CamPlusPlus"}) {
    SCOPED_TRACE(name);
    try {
      CampPlusModels::load(partial);
      ADD_FAILURE() << "loaded";
    } catch (const ASRError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("ASR processing failed: CAM++ model not found: ") + name);
    }
    copyStandIn(partial, "CamPlusPreprocessor.mlmodelc");
  }
}

TEST_F(CampPlusTest, TheStandInsTellTonesApartThroughEitherInput) {
  CampPlusEmbedder embedder(CampPlusModels::load(campPlusStandIns()));
  std::map<int, std::vector<float>> embeddings;
  for (int tone : {300, 1000, 3000}) {
    const auto a = embed(embedder, campPlusTone(tone, 16000));
    // The same tone shifted by one radian: the samples differ, but the embedding should hardly
    // move.
    const auto b = embed(embedder, campPlusTone(tone, 16000, 1.0));
    ASSERT_EQ(a.size(), static_cast<std::size_t>(CampPlusEmbedder::embeddingDim));
    EXPECT_NEAR(CampPlusEmbedder::cosine(a, a), 1.0f, 1e-5f);
    EXPECT_GE(CampPlusEmbedder::cosine(a, b), 0.99f) << tone;
    embeddings[tone] = a;
  }
  // Different tones must come out nearly orthogonal. Together with the 0.99 floor for equal tones
  // this rules out a model that answers the same for any input.
  EXPECT_LE(CampPlusEmbedder::cosine(embeddings[300], embeddings[1000]), 0.05f);
  EXPECT_LE(CampPlusEmbedder::cosine(embeddings[300], embeddings[3000]), 0.05f);
  EXPECT_LE(CampPlusEmbedder::cosine(embeddings[1000], embeddings[3000]), 0.05f);

  // Too short for one frame: the runtime's own error.
  EXPECT_THROW(embed(embedder, campPlusTone(300, 399)), korvello::MLModelError);

  // A 48 kHz stereo file embeds like its 16 kHz clip.
  const fs::path wav = folder("tone.wav");
  testing::writeToneWav(wav, 48000, 2, 48000, 1000);
  const auto fromFile = blockingWait([&]() -> Task<std::vector<float>> { co_return co_await embedder.embed(wav); });
  // Close rather than equal, since converting the file to 16 kHz mono need not reproduce the
  // generated samples exactly.
  EXPECT_GE(CampPlusEmbedder::cosine(fromFile, embeddings[1000]), 0.999f);
}

TEST_F(CampPlusTest, OutputsOfOtherFormsAreNamedReadOrKept) {
  // Returns the error text, or "embedded" if the call succeeds, so that a missing error shows up
  // as a readable mismatch. Only ASRError is turned into text.
  const auto failure = [&](CampPlusEmbedder embedder) {
    try {
      embed(embedder, campPlusTone(300, 800));
    } catch (const ASRError& e) {
      return std::string(e.what());
    }
    return std::string("embedded");
  };
  EXPECT_EQ(failure(fakeEmbedder(testing::campPlusPreprocessorFake("fbank"), testing::campPlusNetworkFake({1, 0}))),
            "ASR processing failed: CAM++ preprocessor produced no `features`");
  EXPECT_EQ(failure(fakeEmbedder(testing::campPlusPreprocessorFake(),
                                 testing::campPlusNetworkFake({1, 0}, OnnxType::float32, "xvector"))),
            "ASR processing failed: CAM++ produced no `embedding`");
  for (OnnxType type : {OnnxType::float16, OnnxType::int32}) {
    SCOPED_TRACE(static_cast<int>(type));
    // The vector {3, 0, -4} has length 5, so normalising gives {0.6, 0, -0.8}. Whole numbers are
    // exact in both output types, so the results can be compared exactly.
    auto embedder = fakeEmbedder(testing::campPlusPreprocessorFake(), testing::campPlusNetworkFake({3, 0, -4}, type));
    EXPECT_EQ(embed(embedder, campPlusTone(300, 800)), (std::vector<float>{0.6f, 0.0f, -0.8f}));
  }
  // A vector of length zero cannot be scaled to length one. It must come back as zeros, not as NaN
  // from a division by zero, and keeps its own 4 values rather than 192.
  auto zeros = fakeEmbedder(testing::campPlusPreprocessorFake(), testing::campPlusNetworkFake({0, 0, 0, 0}));
  EXPECT_EQ(embed(zeros, campPlusTone(300, 800)), (std::vector<float>(4, 0.0f)));
}

TEST(CampPlusCosine, IsTheDotProductOverTheShorterArray) {
  std::vector<float> long192(192, 0.0f), short100(100, 0.0f);
  // Index 99 is the last one both arrays have, giving 2 * 3 = 6. The 5 at index 150 lies past the
  // shorter array and must not count, whichever argument comes first.
  long192[99] = 2.0f;
  long192[150] = 5.0f;
  short100[99] = 3.0f;
  EXPECT_EQ(CampPlusEmbedder::cosine(long192, short100), 6.0f);
  EXPECT_EQ(CampPlusEmbedder::cosine(short100, long192), 6.0f);
  // With an empty array there is nothing to sum, so the result is 0 and not an error.
  EXPECT_EQ(CampPlusEmbedder::cosine({}, long192), 0.0f);
  EXPECT_EQ(CampPlusEmbedder::cosine(long192, {}), 0.0f);
}

}  // namespace
}  // namespace sondrel
