// The Riririz store and synthesizer on the build's stand-ins (both variants)
// and on models made here: bucket choice, what the store fetches, the noise
// generator, the inputs read back from the samples, fades, clamping and the
// failures of odd encoder and synthesizer outputs.
#include "libs/sondrel/tts/riririz/riririz_synthesizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/testing/fake_hub_server.h"
#include "libs/sondrel/testing/fake_model_hub_network.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/testing/offline_diarizer_test_models.h"
#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::testing::OnnxModelSpec;
using korvello::testing::OnnxType;

fs::path riririzStandIns() { return fs::path(KORVELLO_RIRIRIZ_MODELS); }
// The same layout, `riririz-v2-coreml/<variant>`, is what the store looks for below the directory
// it is given, so `riririzStandIns()` can serve as a store's directory without a copy.
fs::path riririzStandInFolder(RiririzVariant variant) {
  return riririzStandIns() / "riririz-v2-coreml" / std::string(rawValue(variant));
}

const korvello::Json& riririzTables() {
  // A function static is parsed on the first call and lives to the end of the program, so the
  // returned reference stays valid. The tests read `logs_p` as one number shared by both variants,
  // and `m_p` by variant, then token id, then channel.
  static const korvello::Json tables =
      korvello::parseJson(korvello::readFileContents((riririzStandIns() / "riririz_tables.json").string()));
  return tables;
}

// An encoder with chosen outputs: zero means and log deviations of
// `meanLength` positions and one log duration everywhere.
OnnxModelSpec riririzTestEncoder(int channels, float logw, int meanLength = 512) {
  // `tokens` is declared as an input because the synthesizer feeds it, but no node reads it: the
  // outputs depend on the arguments alone.
  OnnxModelSpec spec;
  spec.inputs = {{"tokens", OnnxType::int32, {int64_t{1}, int64_t{512}}},
                 {"x_mask", OnnxType::float32, {int64_t{1}, int64_t{1}, int64_t{512}}}};
  spec.outputs = {{"m_p", OnnxType::float32, {int64_t{1}, int64_t{channels}, int64_t{meanLength}}},
                  {"logs_p", OnnxType::float32, {int64_t{1}, int64_t{channels}, int64_t{meanLength}}},
                  {"logw", OnnxType::float32, {int64_t{1}, int64_t{1}, int64_t{512}}}};
  // `Expand` spreads the single zero over `meanShape`, so the means are 0 and the deviations e^0 =
  // 1. `logw` needs the shape of the mask, so the mask is multiplied by zero and `duration` is
  // added. The result has `logw` at all 512 positions, padding included, and an infinite or NaN
  // duration passes through unchanged.
  spec.nodes = {{"Expand", {"zero", "meanShape"}, {"m_p"}, {}},
                {"Expand", {"zero", "meanShape"}, {"logs_p"}, {}},
                {"Mul", {"x_mask", "zero"}, {"masked"}, {}},
                {"Add", {"masked", "duration"}, {"logw"}, {}}};
  // `meanShape` is int64 data and fills the last field; the float initializers fill the one before
  // it. With `meanLength` 10 and 128 channels the means hold 1280 values instead of 65536.
  spec.initializers = {{"zero", OnnxType::float32, {1}, {0.0f}, {}},
                       {"duration", OnnxType::float32, {1}, {logw}, {}},
                       {"meanShape", OnnxType::int64, {3}, {}, {1, channels, meanLength}}};
  return spec;
}

// A synthesizer whose output is the given samples, whatever it is fed.
OnnxModelSpec riririzTestSynthesizer(int channels, int bucket, std::vector<float> audio,
                                     OnnxType type = OnnxType::float32, std::string name = "audio") {
  OnnxModelSpec spec;
  // Taken before `audio` is moved into the initializer below; afterwards its size could no longer
  // be relied on.
  const auto length = static_cast<int64_t>(audio.size());
  spec.inputs = {{"z_p", OnnxType::float32, {int64_t{1}, int64_t{channels}, int64_t{bucket}}},
                 {"y_mask", OnnxType::float32, {int64_t{1}, int64_t{1}, int64_t{bucket}}}};
  spec.outputs = {{name, type, {int64_t{1}, length}}};
  // The samples are stored as float32 and cast to `type`, so an int32 output can be made from the
  // same float list. The attribute takes the numeric value of the enumerator. With the default
  // type the cast changes nothing.
  spec.nodes = {{"Cast", {"samples"}, {name}, {{"to", static_cast<int64_t>(type)}}}};
  spec.initializers = {{"samples", OnnxType::float32, {1, length}, std::move(audio), {}}};
  return spec;
}

class RiririzModelsTest : public ::testing::Test {
protected:
  RiririzModelsTest() : scratch_(korvello::PrivateScratchDirectory::create("sondrel-riririz")) {}
  // The network and the offline switch are static settings of `ModelHub`, shared by the whole
  // program. Without this reset a test's fake network or offline mode would carry over into the
  // tests after it.
  ~RiririzModelsTest() override {
    ModelHub::setNetwork(nullptr);
    ModelHub::setOfflineMode(false);
  }

  fs::path base() const { return fs::path(scratch_.path()) / "Models"; }
  fs::path folder(RiririzVariant variant) const {
    return base() / "riririz-v2-coreml" / std::string(rawValue(variant));
  }
  // A copy of the stand-ins, for tests that change files.
  void copyStandIns(RiririzVariant variant) const {
    // A recursive `fs::copy` creates the last folder of its target but not the parents, so these
    // are made first. It also throws on a file that already exists, so a test that copies the same
    // variant twice has to remove `base()` in between.
    fs::create_directories(folder(variant));
    fs::copy(riririzStandInFolder(variant), folder(variant), fs::copy_options::recursive);
  }
  std::shared_ptr<RiririzModelStore> loadedStore(RiririzVariant variant, std::optional<fs::path> directory) const {
    auto store = std::make_shared<RiririzModelStore>(variant, std::move(directory), korvello::MLComputeUnits::cpuOnly);
    // Whatever `loadIfNeeded` throws leaves through `blockingWait`, which lets `failureOf` wrap a
    // call of this helper to examine a failed load.
    korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await store->loadIfNeeded(); });
    return store;
  }
  static std::vector<float> synthesize(const std::shared_ptr<RiririzModelStore>& store, RiririzVariant variant,
                                       std::vector<std::int32_t> tokens, std::uint64_t seed = 7,
                                       float noiseScale = 0.667f, float speed = 1.0f) {
    // The lambda captures by reference. That holds because `blockingWait` keeps this frame alive
    // until the task has ended.
    return korvello::testing::blockingWait([&]() -> korvello::Task<std::vector<float>> {
      const RiririzSynthesizer synthesizer{store, variant};
      co_return co_await synthesizer.synthesize(tokens, seed, noiseScale, speed);
    });
  }
  template <class F>
  static RiririzError failureOf(F&& run) {
    // Only `RiririzError` is caught. Another exception type passes through and fails the test by
    // itself, so a wrong kind of error is not mistaken for the expected one.
    try {
      run();
    } catch (const RiririzError& error) {
      return error;
    }
    return RiririzError::downloadFailed("(no error)");
  }
  // The stand-in copy with a test-made encoder or 256-frame synthesizer.
  std::shared_ptr<RiririzModelStore> storeWith(std::optional<OnnxModelSpec> encoder,
                                               std::optional<OnnxModelSpec> synthesizer) const {
    // The whole variant is copied first and single bundles are replaced afterwards, because the
    // store treats a folder with a bundle missing as incomplete and would ask for a download.
    copyStandIns(RiririzVariant::nano);
    if (encoder) {
      fs::remove_all(folder(RiririzVariant::nano) / "encoder.mlmodelc");
      testing::writeTestModel(folder(RiririzVariant::nano) / "encoder.mlmodelc", *encoder);
    }
    // Bucket 256 takes up to 256 frames, so the short inputs of the tests, one or two tokens of 3
    // frames, end up in this model.
    if (synthesizer) {
      fs::remove_all(folder(RiririzVariant::nano) / "synthesizer_f256.mlmodelc");
      testing::writeTestModel(folder(RiririzVariant::nano) / "synthesizer_f256.mlmodelc", *synthesizer);
    }
    // Loading brings in the encoder; a bucket's synthesizer is loaded when it is first asked for.
    // A test model for the synthesizer is therefore first used during the synthesis.
    return loadedStore(RiririzVariant::nano, base());
  }

  korvello::PrivateScratchDirectory scratch_;
  testing::LogCapture log_;
};

TEST(RiririzTypes, MessagesAndTables) {
  struct MessageRow {
    RiririzError error;
    int code;
    const char* message;
  };
  // The codes and texts are written out here rather than derived, so reordering the cases or
  // rewording a message shows up as a failure. The overflow row gives its numbers as frames first,
  // then the largest bucket.
  const MessageRow rows[] = {
      {RiririzError::downloadFailed("x"), 0, "Riririz model download failed: x"},
      {RiririzError::modelFileNotFound("encoder.mlmodelc"), 1, "Riririz model file not found: encoder.mlmodelc"},
      {RiririzError::corruptedModel("a.mlmodelc", "bad"), 2, "Riririz model a.mlmodelc failed to load: bad"},
      {RiririzError::phonemizationFailed("p"), 3, "Riririz phonemization failed: p"},
      {RiririzError::inputProcessingFailed("i"), 4, "Riririz input processing failed: i"},
      {RiririzError::durationOverflow(2049, 2048), 5,
       "Predicted duration 2049 frames exceeds the largest bucket (2048); shorten the input chunk."},
      {RiririzError::predictionFailed("q"), 6, "Riririz prediction failed: q"},
      {RiririzError::notInitialized(), 7, "Riririz backend is not initialized; call initialize() first."},
  };
  for (const MessageRow& row : rows) {
    EXPECT_STREQ(row.error.what(), row.message);
    EXPECT_EQ(row.error.code(), row.code) << row.message;
    EXPECT_EQ(row.error.domain(), "RiririzError");
  }
  // These counts are the C of the latent tensor. With 512 token positions nano's encoder has to
  // give 128 × 512 = 65536 means.
  EXPECT_EQ(RiririzConstants::interChannels(RiririzVariant::micro), 192);
  EXPECT_EQ(RiririzConstants::interChannels(RiririzVariant::nano), 128);
  EXPECT_EQ(folderName(repo(RiririzVariant::micro)), "riririz-v2-coreml/micro");
}

TEST(RiririzNoise, GeneratorGivesThePinnedValues) {
  struct NoiseRow {
    std::uint64_t seed;
    std::array<float, 4> values;
  };
  // The first two rows are equal because seed 0 is replaced by the constant of the second. Values
  // come in pairs, so four of them cover two pairs: the second and fourth are the cached halves.
  // The largest 64-bit seed checks that the state arithmetic wraps.
  const NoiseRow rows[] = {
      {0, {1.278633f, 0.214341f, 0.190824f, 0.150622f}},
      {0x9E3779B97F4A7C15ULL, {1.278633f, 0.214341f, 0.190824f, 0.150622f}},
      {7, {1.364992f, 0.144521f, -0.396524f, -0.227596f}},
      {std::numeric_limits<std::uint64_t>::max(), {0.403898f, -0.247170f, -1.557811f, 0.778584f}},
  };
  for (const NoiseRow& row : rows) {
    RiririzNoiseGenerator noise(row.seed);
    // The pinned values are rounded to six decimals, so an exact comparison would fail on rounding
    // alone.
    for (float expected : row.values) EXPECT_NEAR(noise.next(), expected, 1e-5) << row.seed;
  }
}

TEST_F(RiririzModelsTest, StoreChoosesBucketsAndLoadsEachOnce) {
  const auto store = loadedStore(RiririzVariant::nano, riririzStandIns());
  struct BucketRow {
    std::int64_t frames;
    int bucket;
  };
  // The rows stand at the edges: 256 frames still fit bucket 256, 257 need 384, and 1025 are one
  // more than bucket 1024 holds and go to 2048. Zero frames get the smallest bucket; the check for
  // an empty duration belongs to the synthesizer, not the store.
  for (const BucketRow row : {BucketRow{0, 256}, {256, 256}, {257, 384}, {1025, 2048}, {2048, 2048}}) {
    const auto found = korvello::testing::blockingWait(
        [&]() -> korvello::Task<std::pair<RiririzModelStore::ModelPointer, int>> {
          co_return co_await store->synthesizer(row.frames);
        });
    EXPECT_EQ(found.second, row.bucket) << row.frames;
    EXPECT_TRUE(found.first) << row.frames;
  }
  // One frame above the largest bucket. The error carries the requested frames and that bucket as
  // numbers, which the message is built from.
  const RiririzError overflow = failureOf([&] {
    korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await store->synthesizer(2049); });
  });
  EXPECT_EQ(overflow.errorCase(), RiririzError::Case::durationOverflow);
  EXPECT_EQ(overflow.frames(), 2049);
  EXPECT_EQ(overflow.bucket(), 2048);
  const std::vector<std::string> lines = log_.lines("RiririzModelStore");
  // The first two rows both ask for bucket 256. A single log line shows that the second request
  // was served from the model already held.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO Riririz nano synthesizer bucket f256 loaded"), 1);
  // Five successful requests touched three different buckets, 256, 384 and 2048, and the refused
  // one added nothing.
  EXPECT_EQ(store->bucketModels().size(), 3u);
}

TEST_F(RiririzModelsTest, StoreFetchesOnlyWhatIsMissingAndReportsWhatIsNot) {
  auto network = std::make_shared<testing::FakeModelHubNetwork>();
  // Set before the first load, so that a download would be counted here instead of reaching a real
  // network.
  ModelHub::setNetwork(network);
  loadedStore(RiririzVariant::nano, riririzStandIns());
  EXPECT_EQ(network->downloadCount(), 0);
  EXPECT_EQ(log_.lines("RiririzResourceDownloader"),
            (std::vector<std::string>{"INFO Riririz nano models found in cache at " +
                                      riririzStandInFolder(RiririzVariant::nano).string()}));

  // One synthesizer missing: the whole repository is asked for. A download
  // that leaves the encoder out ends in the store's own error.
  copyStandIns(RiririzVariant::nano);
  fs::remove_all(folder(RiririzVariant::nano) / "synthesizer_f640.mlmodelc");
  // The callback plays the download: what it does to the folder is what the store finds
  // afterwards. It supplies the missing synthesizer but takes the encoder away, so the store has
  // to look at the files again after the download instead of relying on its success.
  network->onDownload = [&](const testing::FakeModelHubNetwork::DownloadCall& call) {
    EXPECT_EQ(call.repo, Repo::riririzNano);
    EXPECT_EQ(call.directory, base());
    fs::copy(riririzStandInFolder(RiririzVariant::nano) / "synthesizer_f640.mlmodelc",
             folder(RiririzVariant::nano) / "synthesizer_f640.mlmodelc", fs::copy_options::recursive);
    fs::remove_all(folder(RiririzVariant::nano) / "encoder.mlmodelc");
  };
  const RiririzError missing = failureOf([&] { loadedStore(RiririzVariant::nano, base()); });
  EXPECT_EQ(network->downloadCount(), 1);
  EXPECT_EQ(missing.errorCase(), RiririzError::Case::modelFileNotFound);
  EXPECT_TRUE(missing.errorDescription().ends_with("encoder.mlmodelc")) << missing.errorDescription();

  // A bundle cut short by an interrupted download is fetched again.
  fs::copy(riririzStandInFolder(RiririzVariant::nano) / "encoder.mlmodelc",
           folder(RiririzVariant::nano) / "encoder.mlmodelc", fs::copy_options::recursive);
  // The bundle's folder still exists, but without `model.onnx` and with a `.partial` file in it. A
  // check for the folder alone would take it as complete. The encoder was put back just above, so
  // this bundle is the only reason for a fetch.
  fs::remove(folder(RiririzVariant::nano) / "synthesizer_f256.mlmodelc/model.onnx");
  korvello::writeFileContents((folder(RiririzVariant::nano) / "synthesizer_f256.mlmodelc/model.onnx.partial").string(),
                              "part");
  // The earlier callback has to be replaced: it would remove the encoder again, and its copy would
  // throw on the `synthesizer_f640` files that now exist.
  network->onDownload = [&](const testing::FakeModelHubNetwork::DownloadCall&) {
    // Clears the `.partial` leftover together with the folder before the full bundle is copied in.
    fs::remove_all(folder(RiririzVariant::nano) / "synthesizer_f256.mlmodelc");
    fs::copy(riririzStandInFolder(RiririzVariant::nano) / "synthesizer_f256.mlmodelc",
             folder(RiririzVariant::nano) / "synthesizer_f256.mlmodelc", fs::copy_options::recursive);
  };
  const auto store = loadedStore(RiririzVariant::nano, base());
  // The count runs on from the first part of the test: one download for the missing bundle, one
  // for the cut one.
  EXPECT_EQ(network->downloadCount(), 2);
  EXPECT_TRUE(store->encoderModel());
}

TEST_F(RiririzModelsTest, StoreRefusesWhatItCannotServe) {
  // Created but not loaded on purpose. Having its files at hand is not enough; both accessors
  // refuse until `loadIfNeeded` has run.
  const auto idle = std::make_shared<RiririzModelStore>(RiririzVariant::nano, riririzStandIns(),
                                                        korvello::MLComputeUnits::all);
  // The captures of a coroutine lambda live in the lambda, not in the coroutine, so `ask` has to
  // stay alive until the wait is over; the loop variable does that.
  for (auto ask : std::vector<std::function<korvello::Task<void>()>>{
           [&]() -> korvello::Task<void> { co_await idle->encoder(); },
           [&]() -> korvello::Task<void> { co_await idle->synthesizer(300); }}) {
    EXPECT_EQ(failureOf([&] { korvello::testing::blockingWait(ask); }).errorCase(),
              RiririzError::Case::notInitialized);
  }

  copyStandIns(RiririzVariant::nano);
  // The file exists, so the load below accepts the folder. The contents are read only when bucket
  // 384 is needed, which 300 frames do, so the error appears there and not in `loadedStore`.
  korvello::writeFileContents((folder(RiririzVariant::nano) / "synthesizer_f384.mlmodelc/model.onnx").string(),
                              "not a model");
  const auto store = loadedStore(RiririzVariant::nano, base());
  const RiririzError corrupted = failureOf([&] {
    korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await store->synthesizer(300); });
  });
  EXPECT_EQ(corrupted.errorCase(), RiririzError::Case::corruptedModel);
  EXPECT_EQ(corrupted.text(), "synthesizer_f384.mlmodelc");

  // After unloading, loading again finds the files and sends nothing.
  auto network = std::make_shared<testing::FakeModelHubNetwork>();
  // Installed only now, so the count covers just the reload after `unload`.
  ModelHub::setNetwork(network);
  korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await store->unload(); });
  EXPECT_FALSE(store->encoderModel());
  korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await store->loadIfNeeded(); });
  EXPECT_TRUE(store->encoderModel());
  // The unreadable `synthesizer_f384` is still in the folder. No download follows, as the check
  // before loading asks whether the files are there, not whether they can be read.
  EXPECT_EQ(network->downloadCount(), 0);
}

TEST_F(RiririzModelsTest, OfflineWithAModelMissingSendsNothing) {
  testing::FakeHubServer hub(scratch_.path());
  testing::HubTestEnvironment environment(hub);
  ModelHub::setOfflineMode(true);
  copyStandIns(RiririzVariant::micro);
  // The largest bucket alone is missing. The load must already refuse at this point, though no
  // synthesis has asked for that bucket.
  fs::remove_all(folder(RiririzVariant::micro) / "synthesizer_f2048.mlmodelc");
  const RiririzError refused = failureOf([&] { loadedStore(RiririzVariant::micro, base()); });
  EXPECT_EQ(refused.errorCase(), RiririzError::Case::downloadFailed);
  EXPECT_EQ(hub.connectionCount(), 0);
}

// Runs the tests below once per variant, so the same index arithmetic is checked with 192 and with
// 128 channels.
class RiririzStandInTest : public RiririzModelsTest, public ::testing::WithParamInterface<RiririzVariant> {};

TEST_P(RiririzStandInTest, HundredTokensReadBackFromTheSamples) {
  const RiririzVariant variant = GetParam();
  const int channels = RiririzConstants::interChannels(variant);
  const auto store = loadedStore(variant, riririzStandIns());
  const std::vector<std::int32_t> tokens(100, 1);
  const std::vector<float> samples = synthesize(store, variant, tokens, 7);
  ASSERT_EQ(samples.size(), 76800u);  // 100 tokens × 3 frames × 256
  // The fade's gain is 0 at the first and last sample, whatever the model returned there.
  EXPECT_EQ(samples.front(), 0.0f);
  EXPECT_EQ(samples.back(), 0.0f);
  // The comparison is exact: the same tokens and seed must give identical samples, so the
  // generator has to start afresh for each call.
  EXPECT_EQ(synthesize(store, variant, tokens, 7), samples);

  // 120 zeros, "y_mask" of bucket 384, then "z_p" channel-major.
  constexpr int kBucket = 384;
  // The 120 leading zeros take up the fade-in, so the mask is read at full gain. The fade-out
  // starts at 76800 − 120 = 76680, after the last value read: for micro the latent ends at 120 +
  // 384 + 192 × 384 = 74232.
  for (int f = 0; f < kBucket; ++f) EXPECT_EQ(samples[120 + f], f < 300 ? 1.0f : 0.0f) << f;
  const korvello::Json& row = riririzTables()[std::string(rawValue(variant))]["m_p"][1];
  const float scale = std::exp(riririzTables()["logs_p"].get<float>());
  // A second generator with the synthesis's seed replays the same draws, so the expected latent
  // can be computed here without the model.
  RiririzNoiseGenerator noise(7);
  // Noise is drawn frame by frame with the channels inside, while the latent is stored channel by
  // channel. Swapping the loops would pair the draws with the wrong places. Frame 2 of channel 3,
  // for example, is read at 120 + 384 + 3 × 384 + 2 = 1658.
  for (int f = 0; f < 300; ++f) {
    for (int k = 0; k < channels; ++k) {
      const float expected = row[k].get<float>() + 0.667f * (noise.next() * scale);
      ASSERT_FLOAT_EQ(samples[120 + kBucket + k * kBucket + f], expected) << f << " " << k;
    }
  }
  // Frame 300 is the first one after the audio. The latent must be zero there, not filled with
  // further noise.
  for (int k = 0; k < channels; ++k) EXPECT_EQ(samples[120 + kBucket + k * kBucket + 300], 0.0f) << k;

  // With a noise scale of 0 the latent is the mean itself, so the comparison can be exact. The
  // frame read, 17, is arbitrary, since the tokens are all alike.
  const std::vector<float> means = synthesize(store, variant, tokens, 7, 0.0f);
  for (int k = 0; k < channels; ++k) {
    EXPECT_EQ(means[120 + kBucket + k * kBucket + 17], row[k].get<float>()) << k;
  }
}

TEST_P(RiririzStandInTest, TokenCountLimits) {
  const RiririzVariant variant = GetParam();
  const auto store = loadedStore(variant, riririzStandIns());
  // Id 0 lasts 2 frames: 512 tokens fill bucket 1024.
  EXPECT_EQ(synthesize(store, variant, std::vector<std::int32_t>(512, 0)).size(), 1024u * 256u);
  // The counts just outside both ends of the allowed range. Both must be refused with the count in
  // the text, before 513 ids could overrun the encoder's 512 positions.
  for (std::size_t count : {std::size_t{0}, std::size_t{513}}) {
    const RiririzError refused = failureOf([&] { synthesize(store, variant, std::vector<std::int32_t>(count, 1)); });
    EXPECT_EQ(refused.errorCase(), RiririzError::Case::inputProcessingFailed);
    EXPECT_EQ(refused.text(), "token count " + std::to_string(count) + " out of range (1...512)");
  }
}

// The suffix of each test's name is the variant's raw value, which works because GoogleTest
// accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Variants, RiririzStandInTest,
                         ::testing::Values(RiririzVariant::micro, RiririzVariant::nano),
                         [](const auto& info) { return std::string(rawValue(info.param)); });

TEST_F(RiririzModelsTest, SpeedHalvesDurationsAndOddSpeedsAreRefused) {
  // At speed 2 a duration of 3 becomes 1.5 and is rounded up to 2 frames, so 2 × 256 = 512
  // samples. The quotient lies well between two whole numbers, so a small error in e^log(3) cannot
  // change the result.
  const auto store = storeWith(riririzTestEncoder(128, std::log(3.0f)), std::nullopt);
  EXPECT_EQ(synthesize(store, RiririzVariant::nano, {5}, 1, 0.667f, 2.0f).size(), 512u);  // 2 frames
  // NaN is in the list because it is neither above nor below 0: a check written only as `speed <=
  // 0` would let it through.
  for (float speed : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    const RiririzError refused = failureOf([&] { synthesize(store, RiririzVariant::nano, {5}, 1, 0.667f, speed); });
    EXPECT_EQ(refused.text(), "speed must be greater than 0") << speed;
  }
}

TEST_F(RiririzModelsTest, FadesAndClampsTheAudio) {
  struct AudioRow {
    std::vector<float> audio;
    std::size_t index;
    float expected;
  };
  // With 600 samples the fades cover 120 at each end, so indices 200, 300 and 400 lie where the
  // gain is 1 and show the clamping alone.
  std::vector<float> odd(600, 0.5f);
  odd[200] = 1.5f;
  odd[300] = -3.0f;
  odd[400] = std::numeric_limits<float>::quiet_NaN();
  // For 100 samples the fade is min(50, 120) = 50 long: index 1 has gain 1/50, index 98 mirrors
  // it, and index 50 is already in the fade-out at (99 − 50) / 50 = 49/50. For 1000 samples the
  // fade is 120 long, so 119 is its last reduced index and 120 has full gain.
  const AudioRow rows[] = {
      {std::vector<float>(100, 1.0f), 1, 1.0f / 50.0f},
      {std::vector<float>(100, 1.0f), 98, 1.0f / 50.0f},
      {std::vector<float>(100, 1.0f), 50, 49.0f / 50.0f},
      {std::vector<float>(1000, 1.0f), 119, 119.0f / 120.0f},
      {std::vector<float>(1000, 1.0f), 120, 1.0f},
      {odd, 200, 1.0f},
      {odd, 300, -1.0f},
      {odd, 400, 0.0f},
  };
  for (const AudioRow& row : rows) {
    // ceil(2.5) = 3 frames per token. A value between whole numbers keeps float rounding from
    // changing the frame count.
    const auto store = storeWith(riririzTestEncoder(128, std::log(2.5f)), riririzTestSynthesizer(128, 256, row.audio));
    // Two tokens of 3 frames: room for 1536 samples, so nothing is trimmed.
    const std::vector<float> samples = synthesize(store, RiririzVariant::nano, {1, 2});
    // Output shorter than the predicted frames keeps its own length; the trim shortens but does
    // not pad.
    ASSERT_EQ(samples.size(), row.audio.size());
    EXPECT_FLOAT_EQ(samples[row.index], row.expected) << row.audio.size() << " at " << row.index;
    EXPECT_EQ(samples.front(), 0.0f);
    fs::remove_all(base());
  }
}

TEST_F(RiririzModelsTest, OddOutputsFailWithTheirTexts) {
  struct OutputRow {
    std::optional<OnnxModelSpec> encoder;
    std::optional<OnnxModelSpec> synthesizer;
    RiririzError::Case errorCase;
    std::string text;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const OutputRow rows[] = {
      {riririzTestEncoder(128, 1.0f), riririzTestSynthesizer(128, 256, {0.1f}, OnnxType::float32, "wave"),
       RiririzError::Case::predictionFailed, "missing output 'audio'"},
      {riririzTestEncoder(128, 1.0f), riririzTestSynthesizer(128, 256, {0.1f}, OnnxType::int32),
       RiririzError::Case::predictionFailed, "unsupported dtype for 'audio'"},
      {riririzTestEncoder(128, 1.0f, 10), std::nullopt, RiririzError::Case::predictionFailed,
       "output 'm_p' has 1280 values, expected 65536"},
      {riririzTestEncoder(128, -inf), std::nullopt, RiririzError::Case::inputProcessingFailed,
       "predicted zero total duration"},
      {riririzTestEncoder(128, std::numeric_limits<float>::quiet_NaN()), std::nullopt,
       RiririzError::Case::predictionFailed, "duration of token 0 is not a number"},
  };
  for (const OutputRow& row : rows) {
    const auto store = storeWith(row.encoder, row.synthesizer);
    const RiririzError failure = failureOf([&] { synthesize(store, RiririzVariant::nano, {1}); });
    EXPECT_EQ(failure.errorCase(), row.errorCase) << row.text;
    EXPECT_EQ(failure.text(), row.text);
    fs::remove_all(base());
  }
  // Kept out of the table because the frame count is checked too. The predicted duration is
  // infinite, which has no 64-bit integer value, so the error reports the largest one instead.
  const auto store = storeWith(riririzTestEncoder(128, inf), std::nullopt);
  const RiririzError overflow = failureOf([&] { synthesize(store, RiririzVariant::nano, {1}); });
  EXPECT_EQ(overflow.errorCase(), RiririzError::Case::durationOverflow);
  EXPECT_EQ(overflow.frames(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(overflow.bucket(), 2048);
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "RiririzConstants", answers) {
  answers.value("defaultSpeed", RiririzConstants::defaultSpeed);
  answers.value("encoderTokens", static_cast<std::int64_t>(RiririzConstants::encoderTokens));
  answers.value("hopLength", static_cast<std::int64_t>(RiririzConstants::hopLength));
  answers.value("sampleRate", static_cast<std::int64_t>(RiririzConstants::sampleRate));
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "RiririzModelStore", answers) {
  // Built with no directory and not loaded, so the answers show the state right after
  // construction, when the encoder is still absent.
  const RiririzModelStore store(RiririzVariant::nano, std::nullopt, korvello::MLComputeUnits::all);
  answers.text("logger.subsystem", store.logger().subsystem());
  answers.text("logger.category", store.logger().category());
  answers.state("encoderModel", korvello::testing::absence(store.encoderModel()));
}

}  // namespace
}  // namespace sondrel
