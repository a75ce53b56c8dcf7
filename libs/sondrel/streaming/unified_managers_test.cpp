#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/streaming/streaming_manager_factory.h"
#include "libs/sondrel/streaming/streaming_unified_asr_manager.h"
#include "libs/sondrel/streaming/unified_asr_manager.h"
#include "libs/sondrel/testing/fake_model_hub_network.h"
#include "libs/sondrel/testing/log_capture.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::MLComputeUnits;
using korvello::testing::blockingWait;

fs::path unifiedModelSet(std::string_view set = "parakeet-unified") { return fs::path(KORVELLO_UNIFIED_MODELS) / set; }

template <class F>
std::string unifiedFailure(F&& run) {
  try {
    run();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

template <class Manager>
void loadUnifiedFolder(Manager& manager, const fs::path& folder) {
  blockingWait([&]() -> korvello::Task<void> { co_await manager.loadModels(folder); });
}

std::shared_ptr<StreamingUnifiedAsrManager> streamingUnified(
    std::int64_t chunk = 13, std::int64_t right = 13, UnifiedEncoderPrecision precision = UnifiedEncoderPrecision::int8,
    std::optional<korvello::MLModelConfiguration> configuration = std::nullopt) {
  return std::make_shared<StreamingUnifiedAsrManager>(configuration, UnifiedConfig::standard(chunk, right), precision);
}

std::shared_ptr<UnifiedAsrManager> offlineUnified(
    UnifiedEncoderPrecision precision = UnifiedEncoderPrecision::int8,
    std::optional<korvello::MLModelConfiguration> configuration = std::nullopt) {
  return std::make_shared<UnifiedAsrManager>(configuration, UnifiedConfig::standard(13, 13), precision);
}

korvello::MLModelConfiguration allUnitsConfiguration() {
  korvello::MLModelConfiguration all;
  all.computeUnits = MLComputeUnits::all;
  return all;
}

class UnifiedLoadingTest : public ::testing::Test {
protected:
  UnifiedLoadingTest() : scratch_(korvello::PrivateScratchDirectory::create("sondrel-unified")) {}
  fs::path copyOf(std::string_view set) {
    const fs::path target = fs::path(scratch_.path()) / set;
    fs::copy(unifiedModelSet(set), target, fs::copy_options::recursive);
    return target;
  }
  korvello::PrivateScratchDirectory scratch_;
};

TEST_F(UnifiedLoadingTest, EncodersKeepTheirUnitsExceptInt8OnAllAndTheRestRunOnTheCpu) {
  struct UnitsRow {
    UnifiedEncoderPrecision precision;
    std::optional<korvello::MLModelConfiguration> configuration;
    MLComputeUnits encoder;
  };
  const std::vector<UnitsRow> rows = {
      {UnifiedEncoderPrecision::int8, allUnitsConfiguration(), MLComputeUnits::cpuAndNeuralAccelerator},
      {UnifiedEncoderPrecision::fp16, allUnitsConfiguration(), MLComputeUnits::all},
      {UnifiedEncoderPrecision::int8, std::nullopt, MLComputeUnits::cpuAndNeuralAccelerator},
  };
  const std::vector<MLComputeUnits> cpu = {MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly};
  for (const UnitsRow& row : rows) {
    auto streaming = streamingUnified(7, 1, row.precision, row.configuration);
    loadUnifiedFolder(*streaming, unifiedModelSet());
    auto units = blockingWait([&]() -> korvello::Task<std::vector<MLComputeUnits>> {
      co_return co_await streaming->TEST_loadedComputeUnits();
    });
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0], row.encoder);
    EXPECT_EQ(std::vector<MLComputeUnits>(units.begin() + 1, units.end()), cpu);

    auto offline = offlineUnified(row.precision, row.configuration);
    loadUnifiedFolder(*offline, unifiedModelSet());
    units = blockingWait([&]() -> korvello::Task<std::vector<MLComputeUnits>> {
      co_return co_await offline->TEST_loadedComputeUnits();
    });
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0], row.encoder);
  }
  // The managers' own fallback: CPU and Neural Engine with low-precision accumulation.
  const auto fallback = blockingWait([&]() -> korvello::Task<korvello::MLModelConfiguration> {
    co_return co_await streamingUnified()->mlConfiguration();
  });
  EXPECT_EQ(fallback.computeUnits, MLComputeUnits::cpuAndNeuralAccelerator);
  EXPECT_TRUE(fallback.allowLowPrecisionAccumulationOnGPU);
}

TEST_F(UnifiedLoadingTest, FailedLoadsExplainInt8AndKeepWhatLoaded) {
  testing::LogCapture log;
  const auto streaming = streamingUnified();
  EXPECT_ANY_THROW(loadUnifiedFolder(*streaming, unifiedModelSet("parakeet-unified-broken")));
  const auto offline = offlineUnified();
  EXPECT_ANY_THROW(loadUnifiedFolder(*offline, unifiedModelSet("parakeet-unified-broken")));
  for (const auto* category : {"UnifiedStreaming", "UnifiedOffline"}) {
    const auto lines = log.lines(category);
    ASSERT_EQ(lines.size(), 2u) << category;
    EXPECT_TRUE(lines[1].starts_with("ERROR int8 unified encoder failed to load. It cannot build an execution plan on "
                                     "any compute unit even from an intact download \u2014 retry with "
                                     "encoderPrecision: .fp16. Underlying error: "))
        << lines[1];
  }
  // At fp16 a failure is passed on without the explanation.
  const fs::path folder = copyOf("parakeet-unified");
  fs::remove_all(folder / "parakeet_unified_encoder_streaming_70_13_13.mlmodelc");
  log.clear();
  EXPECT_ANY_THROW(loadUnifiedFolder(*streamingUnified(13, 13, UnifiedEncoderPrecision::fp16), folder));
  EXPECT_EQ(log.lines("UnifiedStreaming").size(), 1u);

  // Without "vocab.json" the models are stored before the failure.
  fs::remove(folder / "vocab.json");
  const auto partly = streamingUnified();
  EXPECT_ANY_THROW(loadUnifiedFolder(*partly, folder));
  const auto snapshot = blockingWait([&]() -> korvello::Task<StreamingUnifiedAsrManager::StartingSnapshot> {
    co_return co_await partly->TEST_startingSnapshot();
  });
  EXPECT_TRUE(snapshot.encoder && snapshot.decoder && snapshot.jointDecision);
  EXPECT_FALSE(snapshot.tokenizer || snapshot.rnntDecoder || snapshot.melExtractor);
}

// The hub's network seam fills the cache with the stand-in set.
class UnifiedHubTest : public UnifiedLoadingTest {
protected:
  UnifiedHubTest() : network_(std::make_shared<testing::FakeModelHubNetwork>()) {
    network_->onDownload = [](const testing::FakeModelHubNetwork::DownloadCall& call) {
      const fs::path target = call.directory / "parakeet-unified-en-0.6b";
      fs::create_directories(target);
      fs::copy(unifiedModelSet(), target, fs::copy_options::recursive | fs::copy_options::skip_existing);
    };
    ModelHub::setNetwork(network_);
    ModelHub::setOfflineMode(false);
  }
  ~UnifiedHubTest() override {
    ModelHub::setNetwork(nullptr);
    ModelHub::setOfflineMode(false);
  }
  fs::path root() const { return fs::path(scratch_.path()) / "Models"; }
  template <class Manager>
  void load(Manager& manager) {
    blockingWait([&]() -> korvello::Task<void> {
      co_await manager.loadModels(root(), std::nullopt, ProgressHandler{});
    });
  }
  std::shared_ptr<testing::FakeModelHubNetwork> network_;
};

TEST_F(UnifiedHubTest, EachPrecisionAndEngineAsksForItsVariantAndFiles) {
  struct HubRow {
    bool offline;
    UnifiedEncoderPrecision precision;
    std::optional<std::string> variant;
    std::set<std::string> additional;
  };
  const std::vector<HubRow> rows = {
      {false, UnifiedEncoderPrecision::int8, std::nullopt,
       {"parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc"}},
      {false, UnifiedEncoderPrecision::fp16, "fp16", {"parakeet_unified_encoder_streaming_70_13_13.mlmodelc"}},
      {true, UnifiedEncoderPrecision::int8, "offline", {}},
      {true, UnifiedEncoderPrecision::fp16, "offline-fp16", {}},
  };
  for (const HubRow& row : rows) {
    fs::remove_all(root());
    const int before = network_->downloadCount();
    if (row.offline) {
      auto manager = offlineUnified(row.precision);
      load(*manager);
    } else {
      auto manager = streamingUnified(13, 13, row.precision);
      load(*manager);
    }
    ASSERT_EQ(network_->downloadCount(), before + 1);
    const auto call = network_->downloadCalls().back();
    EXPECT_EQ(call.repo, Repo::parakeetUnified);
    EXPECT_EQ(call.directory, root());
    EXPECT_EQ(call.variant, row.variant);
    EXPECT_EQ(call.additionalModelNames, row.additional);
  }
  // Offline with a complete folder: loaded from the cache, nothing asked.
  ModelHub::setOfflineMode(true);
  const int before = network_->downloadCount();
  auto manager = offlineUnified(UnifiedEncoderPrecision::fp16);
  load(*manager);
  EXPECT_EQ(network_->downloadCount(), before);
}

TEST(UnifiedFactoryTest, TheUnifiedKindsMakeTheirManagersWithInt8AndTheGivenConfiguration) {
  const auto streaming = std::dynamic_pointer_cast<StreamingUnifiedAsrManager>(
      createManager(StreamingModelVariant::parakeetUnified640ms, std::nullopt));
  ASSERT_NE(streaming, nullptr);
  EXPECT_EQ(streaming->config(), UnifiedConfig::standard(7, 1));
  EXPECT_EQ(streaming->encoderPrecision(), UnifiedEncoderPrecision::int8);
  const auto configuration = blockingWait([&]() -> korvello::Task<korvello::MLModelConfiguration> {
    co_return co_await streaming->mlConfiguration();
  });
  // The factory's default, never the manager's own fallback.
  EXPECT_EQ(configuration.computeUnits, MLComputeUnits::all);
  EXPECT_FALSE(configuration.allowLowPrecisionAccumulationOnGPU);
  EXPECT_EQ(blockingWait([&]() -> korvello::Task<std::string> { co_return co_await streaming->displayName(); }),
            "Parakeet Unified 0.6B (640ms)");

  korvello::MLModelConfiguration given;
  given.computeUnits = MLComputeUnits::cpuOnly;
  const auto offline = std::dynamic_pointer_cast<UnifiedAsrManager>(
      createManager(StreamingModelVariant::parakeetUnifiedOffline15s, given));
  ASSERT_NE(offline, nullptr);
  EXPECT_EQ(offline->config(), UnifiedConfig::standard(13, 13));
  EXPECT_EQ(offline->encoderPrecision(), UnifiedEncoderPrecision::int8);
  EXPECT_EQ(blockingWait([&]() -> korvello::Task<korvello::MLModelConfiguration> {
              co_return co_await offline->mlConfiguration();
            }).computeUnits,
            MLComputeUnits::cpuOnly);
  EXPECT_EQ(blockingWait([&]() -> korvello::Task<std::string> { co_return co_await offline->displayName(); }),
            "Parakeet Unified 0.6B (offline 15s batch)");
}

TEST(UnifiedStreamingManagerTest, NeedsItsModelsAndFinishesAnEmptyStreamWithoutTheEncoder) {
  const auto manager = streamingUnified();
  for (const bool finishing : {false, true}) {
    try {
      blockingWait([&]() -> korvello::Task<void> {
        if (finishing) {
          co_await manager->finish();
        } else {
          co_await manager->processBufferedAudio();
        }
      });
      ADD_FAILURE() << "no models, yet no error";
    } catch (const ASRError& error) {
      EXPECT_EQ(error.errorCase(), ASRError::Case::notInitialized);
    }
  }
  loadUnifiedFolder(*manager, unifiedModelSet());
  const std::int64_t predictions = korvello::MLModel::TEST_predictionCount();
  EXPECT_EQ(blockingWait([&]() -> korvello::Task<std::string> { co_return co_await manager->finish(); }), "");
  EXPECT_EQ(korvello::MLModel::TEST_predictionCount(), predictions);
}

}  // namespace
}  // namespace sondrel
