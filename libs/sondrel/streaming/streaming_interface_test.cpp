#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/executor.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "core/testing/capturing_log_sink.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/hub/default_models_root_directory.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/streaming/streaming_asr_manager.h"
#include "libs/sondrel/streaming/streaming_chunk_size.h"
#include "libs/sondrel/streaming/streaming_eou_asr_manager.h"
#include "libs/sondrel/streaming/streaming_manager_factory.h"
#include "libs/sondrel/streaming/streaming_model_variant.h"
#include "libs/sondrel/streaming/streaming_nemotron_asr_manager.h"
#include "libs/sondrel/streaming/streaming_unified_asr_manager.h"
#include "libs/sondrel/streaming/unified_asr_manager.h"
#include "libs/sondrel/streaming/unified_config.h"
#include "libs/sondrel/testing/application_support_override.h"
#include "libs/sondrel/testing/streaming_manager_override.h"
#include "libs/sondrel/testing/streaming_test_models.h"
#include "platform/mlmodel/ml_model.h"
#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace sondrel {
namespace {

using korvello::MLFeatureValue;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

TEST(StreamingChunkSizeTest, PresetsHoldEveryProperty) {
  struct Row {
    // The rows below are filled by position, and six neighbouring fields have the same integer
    // type, so a new field or a changed order must be mirrored in each row or the numbers shift
    // silently.
    StreamingChunkSize size;
    std::int64_t chunk, mel, duration, valid, shift, preCache;
    std::string_view folder;
  };
  // The 320 ms preset does not last 320 ms: its chunk is 10080 samples, and 10080 * 1000 / 16000 =
  // 630. The folder keeps the 320ms name, so duration and folder have to be checked apart.
  const std::vector<Row> rows = {{StreamingChunkSize::ms160, 2560, 17, 160, 2, 1280, 16, "160ms"},
                                 {StreamingChunkSize::ms320, 10080, 64, 630, 4, 5120, 9, "320ms"},
                                 {StreamingChunkSize::ms1280, 20480, 129, 1280, 16, 20480, 16, "1280ms"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.folder);
    EXPECT_EQ(chunkSamples(row.size), row.chunk);
    EXPECT_EQ(melFrames(row.size), row.mel);
    EXPECT_EQ(durationMs(row.size), row.duration);
    // Ties the stored duration to the chunk length at 16 kHz, for example 2560 * 1000 / 16000 =
    // 160, so that neither can be changed alone.
    EXPECT_EQ(durationMs(row.size), chunkSamples(row.size) * 1000 / 16000);
    EXPECT_EQ(validOutputLen(row.size), row.valid);
    EXPECT_EQ(shiftSamples(row.size), row.shift);
    EXPECT_EQ(preCacheSize(row.size), row.preCache);
    EXPECT_EQ(modelSubdirectory(row.size), row.folder);
  }
  EXPECT_EQ(rawValue(NemotronChunkSize::ms560), 560);
  EXPECT_EQ(nemotronChunkSizeFromRawValue(2240), NemotronChunkSize::ms2240);
  // 320 is a size of the other preset family only, so here it has to give an empty optional and
  // not a nearby size.
  EXPECT_EQ(nemotronChunkSizeFromRawValue(320), std::nullopt);
}

TEST(StreamingModelVariantTest, CatalogueRowsAndExactRawValues) {
  struct Row {
    std::string_view raw, display, family;
    Repo repo;
    std::optional<StreamingChunkSize> eou;
    std::optional<NemotronChunkSize> nemotron;
    std::int64_t chunkFrames, rightFrames;  // 0: no unified configuration
  };
  using E = StreamingChunkSize;
  using N = NemotronChunkSize;
  // Row order is part of the expectation, since the loop compares row i with variant i. The
  // offline row keeps zero frames because it has no unified streaming configuration, although it
  // shares its repository with the four unified streaming rows.
  const std::vector<Row> rows = {
      {"parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", "parakeet-eou", Repo::parakeetEou160, E::ms160, {}, 0, 0},
      {"parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", "parakeet-eou", Repo::parakeetEou320, E::ms320, {}, 0, 0},
      {"parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", "parakeet-eou", Repo::parakeetEou1280, E::ms1280, {}, 0,
       0},
      {"nemotron-2240ms", "Nemotron 0.6B (2240ms)", "nemotron", Repo::nemotronStreaming2240, {}, N::ms2240, 0, 0},
      {"nemotron-1120ms", "Nemotron 0.6B (1120ms)", "nemotron", Repo::nemotronStreaming1120, {}, N::ms1120, 0, 0},
      {"nemotron-560ms", "Nemotron 0.6B (560ms)", "nemotron", Repo::nemotronStreaming560, {}, N::ms560, 0, 0},
      {"parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)", "parakeet-unified", Repo::parakeetUnified, {}, {},
       13, 13},
      {"parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)", "parakeet-unified", Repo::parakeetUnified, {}, {},
       7, 7},
      {"parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)", "parakeet-unified", Repo::parakeetUnified, {}, {}, 2,
       2},
      {"parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)", "parakeet-unified", Repo::parakeetUnified, {}, {}, 7,
       1},
      {"parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)", "parakeet-unified",
       Repo::parakeetUnified, {}, {}, 0, 0},
  };
  // Fatal on purpose: the loop indexes the variant list by row number, so a shorter list would be
  // read past its end.
  ASSERT_EQ(allStreamingModelVariants().size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(row.raw);
    const StreamingModelVariant variant = allStreamingModelVariants()[i];
    EXPECT_EQ(rawValue(variant), row.raw);
    // Reading the raw value back must give the same variant, which also shows that no two rows
    // share a raw value.
    EXPECT_EQ(streamingModelVariantFromRawValue(row.raw), variant);
    EXPECT_EQ(displayName(variant), row.display);
    EXPECT_EQ(rawValue(engineFamily(variant)), row.family);
    EXPECT_EQ(streamingEngineFamilyFromRawValue(row.family), engineFamily(variant));
    EXPECT_EQ(repo(variant), row.repo);
    EXPECT_EQ(eouChunkSize(variant), row.eou);
    EXPECT_EQ(nemotronChunkSize(variant), row.nemotron);
    const auto unified = unifiedConfig(variant);
    // Presence is settled fatally before the optional is used; the offline row must have no value,
    // the other unified rows must have one.
    ASSERT_EQ(unified.has_value(), row.chunkFrames != 0);
    if (unified) {
      // The latency is the chunk plus the right context. For 7 and 1 frames of 1280 samples that
      // is 10240 samples, or 640 ms at 16 kHz, and "640ms" must occur in the raw name.
      EXPECT_EQ(*unified, UnifiedConfig::standard(row.chunkFrames, row.rightFrames));
      // The latency the name carries.
      EXPECT_NE(row.raw.find(std::to_string(unified->latencyMs()) + "ms"), std::string_view::npos);
    }
  }
  // The last two streaming rows do not follow the falling latency of the rows before them: 320 ms
  // stands ahead of 640 ms. Code that indexes the list depends on these positions.
  EXPECT_EQ(allStreamingModelVariants()[8], StreamingModelVariant::parakeetUnified320ms);
  EXPECT_EQ(allStreamingModelVariants()[9], StreamingModelVariant::parakeetUnified640ms);
  // Lookup is exact: a capital letter, a missing "ms" and empty text each give no variant.
  for (std::string_view text : {"Nemotron-560ms", "nemotron-560", ""}) {
    EXPECT_EQ(streamingModelVariantFromRawValue(text), std::nullopt) << text;
  }
  EXPECT_EQ(streamingEngineFamilyFromRawValue("Nemotron"), std::nullopt);
}

TEST(UnifiedConfigTest, GeometryRowsSuffixesAndPrecision) {
  struct Row {
    StreamingModelVariant variant;
    std::string_view suffix;
    std::int64_t window, chunk, right, latency;
  };
  // The window is left, chunk and right frames together, times 1280 samples. For 70_7_1 that is 78
  // * 1280 = 99840, with a chunk of 7 * 1280 = 8960 and a right context of 1280.
  const std::vector<Row> rows = {{StreamingModelVariant::parakeetUnified2080ms, "70_13_13", 122880, 16640, 16640, 2080},
                                 {StreamingModelVariant::parakeetUnified1120ms, "70_7_7", 107520, 8960, 8960, 1120},
                                 {StreamingModelVariant::parakeetUnified640ms, "70_7_1", 99840, 8960, 1280, 640},
                                 {StreamingModelVariant::parakeetUnified320ms, "70_2_2", 94720, 2560, 2560, 320}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.suffix);
    // Dereferenced unchecked, so a row added here must name a variant that has a unified
    // configuration; the offline one has none.
    const UnifiedConfig config = *unifiedConfig(row.variant);
    EXPECT_EQ(config.contextSuffix(), row.suffix);
    EXPECT_EQ(config.windowSamples(), row.window);
    EXPECT_EQ(config.chunkSamples(), row.chunk);
    EXPECT_EQ(config.rightSamples(), row.right);
    EXPECT_EQ(config.latencyMs(), row.latency);
    EXPECT_EQ(config.blankIdx, 1024);
    EXPECT_EQ(config.maxSymbolsPerFrame, 10);
  }
  // Shows that latency is cut down, not rounded. One chunk frame of 1000 samples and no right
  // context make 1000 * 1000 / 16000 = 62.5, which must come out as 62.
  UnifiedConfig truncating = UnifiedConfig::standard(1, 0);
  truncating.frameSamples = 1000;
  EXPECT_EQ(truncating.latencyMs(), 62);
  // The context suffix goes into the encoder file name, so a change in its format would also
  // change which model file is looked up.
  EXPECT_EQ(ModelNames::ParakeetUnified::streamingEncoderFile(
                UnifiedEncoderPrecision::int8, unifiedConfig(StreamingModelVariant::parakeetUnified640ms)->contextSuffix()),
            "parakeet_unified_encoder_streaming_70_7_1_int8.mlmodelc");
  EXPECT_EQ(unifiedEncoderPrecisionFromRawValue("FP16"), std::nullopt);
  EXPECT_EQ(unifiedEncoderPrecisionFromRawValue("fp16"), UnifiedEncoderPrecision::fp16);
}

TEST(UnifiedConfigTest, BatchLayoutWindowStarts) {
  const UnifiedBatchLayout layout(UnifiedConfig::standard(13, 13));
  EXPECT_EQ(layout.windowSamples(), 239360);
  EXPECT_EQ(layout.overlapSamples(), 32000);
  // Windows start 239360 - 32000 = 207360 samples apart. Audio of exactly 239360 samples still
  // fits one window, and a single sample more brings a second one. For 480000 samples the second
  // window ends at 446720, so a third starts at 414720. No audio gives no windows.
  const std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> rows = {
      {0, {}}, {1, {0}}, {207360, {0}}, {239360, {0}}, {239361, {0, 207360}}, {480000, {0, 207360, 414720}}};
  for (const auto& [total, starts] : rows) EXPECT_EQ(layout.windowStarts(total), starts) << total;
}

// Checks the same layout on random lengths: the windows must start at zero, leave no gap, each add
// new audio, and end exactly at the last sample.
TEST(UnifiedConfigTest, BatchLayoutWindowsCoverTheAudio) {
  const UnifiedBatchLayout layout(UnifiedConfig::standard(13, 13));
  const unsigned seed = static_cast<unsigned>(std::random_device{}());
  // The seed differs on each run, so it is printed; putting the printed number in place of the
  // random one repeats a failing run.
  std::printf("window-start property seed: %u\n", seed);
  std::mt19937 random(seed);
  // Starts at 1 because a length of zero gives an empty list, which the checks in the loop reject.
  std::uniform_int_distribution<std::int64_t> totals(1, 5'000'000);
  for (int round = 0; round < 200; ++round) {
    const std::int64_t n = totals(random);
    const auto starts = layout.windowStarts(n);
    ASSERT_FALSE(starts.empty());
    ASSERT_EQ(starts.front(), 0);
    std::int64_t coveredEnd = std::min(n, layout.windowSamples());
    for (std::size_t i = 1; i < starts.size(); ++i) {
      // A start equal to the covered end is still accepted, since the windows then touch without
      // losing a sample.
      ASSERT_LE(starts[i], coveredEnd) << "gap before window " << i << " of " << n;
      const std::int64_t end = std::min(n, starts[i] + layout.windowSamples());
      // Rejects a superfluous last window. With 239360 samples, a second window at 207360 would
      // also end at 239360 and add nothing.
      ASSERT_GT(end, coveredEnd) << "window " << i << " of " << n << " adds nothing";
      coveredEnd = end;
    }
    ASSERT_EQ(coveredEnd, n) << n;
  }
}

// Gives each test its own temporary folder for generated models and removes it afterwards. The
// helpers build a model that echoes its inputs, so the output shows which value was bound to which
// name.
class UnifiedProvidersTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "unified-providers-XXXXXX").string();
    // mkdtemp replaces the X characters in place and creates the folder, so it needs a writable
    // string, and the path is only valid to keep after this succeeds.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A model that returns each input under "<name>_out".
  std::shared_ptr<korvello::MLModel> identity(const std::vector<std::string>& names) {
    korvello::testing::OnnxModelSpec spec;
    for (const auto& name : names) {
      spec.inputs.push_back({name, korvello::testing::OnnxType::float32, {std::int64_t{1}, std::int64_t{2}}});
      spec.outputs.push_back({name + "_out", korvello::testing::OnnxType::float32, {std::int64_t{1}, std::int64_t{2}}});
      spec.nodes.push_back({"Identity", {name}, {name + "_out"}, {}});
    }
    // The folder is named after the number of inputs, so name lists of equal length share one
    // path. The test below uses 2, 4 and 2 inputs, and drops its pointer to each model at the end
    // of the statement, before the next one is written.
    const auto folder = dir_ / (std::to_string(names.size()) + ".mlmodelc");
    korvello::testing::writeCompiledModel(folder, spec);
    return korvello::MLModel::load(folder);
  }

  // The two elements differ by 0.5 while the callers use whole marks, so no two values coincide
  // and swapped elements show up too. These numbers are exact in a float, which allows comparison
  // with plain equality.
  static MLFeatureValue marked(float mark) {
    auto array = MLMultiArray::make({1, 2}, MLMultiArrayDataType::float32);
    array->setFloatValue(0, mark);
    array->setFloatValue(1, mark + 0.5F);
    return MLFeatureValue::multiArray(array);
  }

  // Runs the provider through the echo model and looks for each mark under its input's output
  // name. The provider must also return nothing for an unknown name and list no more names than
  // there are marks.
  static void expectEachInputUnderItsName(korvello::MLModel& model, const korvello::MLFeatureProvider& provider,
                                          const std::map<std::string, float>& marks) {
    auto output = model.prediction(provider);
    for (const auto& [name, mark] : marks) {
      auto value = output->featureValue(name + "_out");
      ASSERT_TRUE(value.has_value()) << name;
      EXPECT_EQ(value->multiArrayValue()->floatValue(0), mark) << name;
      EXPECT_EQ(value->multiArrayValue()->floatValue(1), mark + 0.5F) << name;
    }
    EXPECT_EQ(provider.featureValue("undeclared"), std::nullopt);
    EXPECT_EQ(provider.featureNames().size(), marks.size());
  }

  std::filesystem::path dir_;
};

TEST_F(UnifiedProvidersTest, EachInputReachesTheModelUnderItsName) {
  expectEachInputUnderItsName(*identity({"mel", "mel_length"}), UnifiedEncoderFeatureProvider(marked(1), marked(2)),
                              {{"mel", 1}, {"mel_length", 2}});
  // The decoder provider takes h_in and c_in before targets and target_length, while the model
  // declares the targets first. The marks follow the constructor order, so two swapped arguments
  // would surface as a wrong number under a name.
  expectEachInputUnderItsName(*identity({"targets", "target_length", "h_in", "c_in"}),
                              UnifiedDecoderFeatureProvider(marked(3), marked(4), marked(5), marked(6)),
                              {{"h_in", 3}, {"c_in", 4}, {"targets", 5}, {"target_length", 6}});
  expectEachInputUnderItsName(*identity({"encoder_step", "decoder_step"}),
                              UnifiedJointDecisionFeatureProvider(marked(7), marked(8)),
                              {{"encoder_step", 7}, {"decoder_step", 8}});
}

TEST(StreamingManagerFactoryTest, EveryVariantReachesItsKindWithItsArguments) {
  std::vector<StreamingManagerArguments> received;
  // Stores a copy of the arguments and returns no manager, so no models are needed. The vector is
  // declared before the four makers and therefore outlives them and the references they hold.
  auto recorder = [&received](const StreamingManagerArguments& arguments) -> std::shared_ptr<StreamingAsrManager> {
    received.push_back(arguments);
    return nullptr;
  };
  testing::ScopedStreamingManagerMaker eou(StreamingManagerKind::endOfUtterance, recorder);
  testing::ScopedStreamingManagerMaker nemotron(StreamingManagerKind::nemotron, recorder);
  testing::ScopedStreamingManagerMaker streaming(StreamingManagerKind::streamingUnified, recorder);
  testing::ScopedStreamingManagerMaker offline(StreamingManagerKind::offlineUnified, recorder);

  for (auto variant : allStreamingModelVariants()) createManager(variant, std::nullopt);
  // One call per variant, in list order: 3 end-of-utterance, 3 Nemotron, 4 streaming unified and 1
  // offline, which gives the index ranges used below. Each std::get throws if a variant was sent
  // to another kind.
  ASSERT_EQ(received.size(), 11U);
  const korvello::MLModelConfiguration fresh;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& args = std::get<EouManagerArguments>(received[i]);
    EXPECT_EQ(args.chunkSize, *eouChunkSize(allStreamingModelVariants()[i]));
    // Without a given configuration the factory has to fill in its defaults: this debounce, no
    // debug features, all compute units and no low-precision accumulation.
    EXPECT_EQ(args.eouDebounceMs, 1280);
    EXPECT_FALSE(args.debugFeatures);
    EXPECT_EQ(args.configuration.computeUnits, korvello::MLComputeUnits::all);
    EXPECT_FALSE(args.configuration.allowLowPrecisionAccumulationOnGPU);
  }
  for (std::size_t i = 3; i < 6; ++i) {
    EXPECT_EQ(std::get<NemotronManagerArguments>(received[i]).requestedChunkSize,
              *nemotronChunkSize(allStreamingModelVariants()[i]));
  }
  for (std::size_t i = 6; i < 10; ++i) {
    const auto& args = std::get<StreamingUnifiedManagerArguments>(received[i]);
    EXPECT_EQ(args.config, *unifiedConfig(allStreamingModelVariants()[i]));
    EXPECT_EQ(args.encoderPrecision, UnifiedEncoderPrecision::int8);
  }
  const auto& offlineArgs = std::get<OfflineUnifiedManagerArguments>(received[10]);
  // unifiedConfig has no value for the offline variant, yet its manager still needs a
  // configuration, so the factory must supply the 13 and 13 frame one itself.
  EXPECT_EQ(offlineArgs.config, UnifiedConfig::standard(13, 13));
  EXPECT_EQ(offlineArgs.config.leftFrames, 70);
  EXPECT_EQ(offlineArgs.encoderPrecision, UnifiedEncoderPrecision::int8);

  // Emptied so that entry 0 is the call below. The values given there differ from the defaults
  // checked above, so a dropped configuration would be noticed.
  received.clear();
  korvello::MLModelConfiguration given;
  given.computeUnits = korvello::MLComputeUnits::cpuOnly;
  given.allowLowPrecisionAccumulationOnGPU = true;
  given.threadCount = 3;
  createManager(StreamingModelVariant::nemotron560ms, given);
  const auto& passed = std::get<NemotronManagerArguments>(received.at(0)).configuration;
  EXPECT_EQ(passed.computeUnits, korvello::MLComputeUnits::cpuOnly);
  EXPECT_TRUE(passed.allowLowPrecisionAccumulationOnGPU);
  EXPECT_EQ(passed.threadCount, 3);
}

// The registered makers, not stand-ins: each family gets its own recognizer
// class, and the family names match exactly.
TEST(StreamingManagerFactoryTest, EveryVariantGetsTheRecognizerOfItsFamily) {
  for (const auto variant : allStreamingModelVariants()) {
    SCOPED_TRACE(std::string(rawValue(variant)));
    const std::shared_ptr<StreamingAsrManager> manager = createManager(variant, std::nullopt);
    ASSERT_NE(manager, nullptr);
    // Exactly one of the four casts may succeed for a variant. The two unified classes share a
    // family, so they are told apart by whether a streaming configuration exists.
    const bool eou = std::dynamic_pointer_cast<StreamingEouAsrManager>(manager) != nullptr;
    const bool nemotron = std::dynamic_pointer_cast<StreamingNemotronAsrManager>(manager) != nullptr;
    const bool streaming = std::dynamic_pointer_cast<StreamingUnifiedAsrManager>(manager) != nullptr;
    const bool offline = std::dynamic_pointer_cast<UnifiedAsrManager>(manager) != nullptr;
    EXPECT_EQ(eou, engineFamily(variant) == StreamingEngineFamily::parakeetEou);
    EXPECT_EQ(nemotron, engineFamily(variant) == StreamingEngineFamily::nemotron);
    EXPECT_EQ(streaming, unifiedConfig(variant).has_value());
    EXPECT_EQ(offline, variant == StreamingModelVariant::parakeetUnifiedOffline15s);
  }
  // A prefix, another case and a trailing space must all miss: names are neither trimmed nor
  // folded.
  for (std::string_view text : {"parakeet", "Nemotron", "parakeet-EOU", "nemotron "}) {
    EXPECT_EQ(streamingEngineFamilyFromRawValue(text), std::nullopt) << text;
  }
}

TEST(StreamingManagerFactoryTest, AKindWithoutAMakerFails) {
  // An empty maker stands for a kind nobody registered. The factory must then throw an error that
  // names the variant, and not hand back a null pointer as it does when a maker itself returns
  // one.
  testing::ScopedStreamingManagerMaker none(StreamingManagerKind::offlineUnified, nullptr);
  try {
    createManager(StreamingModelVariant::parakeetUnifiedOffline15s, std::nullopt);
    FAIL() << "no maker, yet a manager";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
    EXPECT_STREQ(error.what(), "ASR processing failed: No streaming manager is registered for parakeet-unified-offline-15s");
  }
}

// The recognizers registered for rows 0 to 5, reached only through the
// factory: each loads its own repository from the default models root.
TEST(StreamingManagerFactoryTest, RegisteredRecognizersServeTheEndOfUtteranceAndNemotronRows) {
  const std::filesystem::path standIns{KORVELLO_STREAMING_MODELS};
  const auto scratch = korvello::PrivateScratchDirectory::create("streaming-factory");
  testing::ApplicationSupportOverride support(std::filesystem::path(scratch.path()));
  // Offline mode is shared by the whole process, so the old value is kept here and put back after
  // the loop.
  const bool wasOffline = ModelHub::offlineMode();
  ModelHub::setOfflineMode(true);
  struct FactoryRow {
    StreamingModelVariant variant;
    Repo repository;
    // The name is read before and after loading. The Nemotron recognizers all report 2240ms until
    // loading and their own size afterwards, whereas the end-of-utterance ones know theirs from
    // the start; the 320 ms variant reports 630ms, its real chunk duration.
    std::string before;
    std::string after;
    bool providers;
  };
  const std::vector<FactoryRow> rows{
      {StreamingModelVariant::parakeetEou160ms, Repo::parakeetEou160, "Parakeet EOU 120M (160ms)",
       "Parakeet EOU 120M (160ms)", true},
      {StreamingModelVariant::parakeetEou320ms, Repo::parakeetEou320, "Parakeet EOU 120M (630ms)",
       "Parakeet EOU 120M (630ms)", true},
      {StreamingModelVariant::parakeetEou1280ms, Repo::parakeetEou1280, "Parakeet EOU 120M (1280ms)",
       "Parakeet EOU 120M (1280ms)", true},
      {StreamingModelVariant::nemotron2240ms, Repo::nemotronStreaming2240, "Nemotron 0.6B (2240ms)",
       "Nemotron 0.6B (2240ms)", false},
      {StreamingModelVariant::nemotron1120ms, Repo::nemotronStreaming1120, "Nemotron 0.6B (2240ms)",
       "Nemotron 0.6B (1120ms)", false},
      {StreamingModelVariant::nemotron560ms, Repo::nemotronStreaming560, "Nemotron 0.6B (2240ms)",
       "Nemotron 0.6B (560ms)", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(rawValue(row.variant)));
    // Must come after the support folder override, because the default models root is looked up
    // here and the link has to land in the scratch folder.
    testing::linkStandInFolder(standIns / folderName(row.repository), defaultModelsRootDirectory() / folderName(row.repository));
    const std::shared_ptr<StreamingAsrManager> manager = createManager(row.variant, std::nullopt);
    if (manager == nullptr) {
      // Recorded without leaving the test: a fatal assertion would return at once and skip
      // restoring offline mode.
      ADD_FAILURE() << "no manager";
      continue;
    }
    // Callers discover these optional abilities by casting, so the end-of-utterance recognizers
    // must offer all three interfaces and the Nemotron ones none.
    EXPECT_EQ(std::dynamic_pointer_cast<StreamingAsrTokenTimestampProvider>(manager) != nullptr, row.providers);
    EXPECT_EQ(std::dynamic_pointer_cast<StreamingAsrRawTokenProvider>(manager) != nullptr, row.providers);
    EXPECT_EQ(std::dynamic_pointer_cast<StreamingAsrEouProvider>(manager) != nullptr, row.providers);
    const auto [before, after] = korvello::testing::blockingWait([&]() -> korvello::Task<std::pair<std::string, std::string>> {
      std::string named = co_await manager->displayName();
      co_await manager->loadModels();
      co_return std::pair{named, co_await manager->displayName()};
    });
    EXPECT_EQ(before, row.before);
    EXPECT_EQ(after, row.after);
  }
  ModelHub::setOfflineMode(wasOffline);
}

TEST(StreamingAsrUtilsTest, RemainingAudioReachesTheRecognizerWholly) {
  struct Row {
    std::size_t buffered;
    std::vector<std::vector<float>> calls;
  };
  // Counts up from from + 1, so real samples are never zero and can be told from the zeros
  // appended as padding.
  auto ramp = [](std::size_t from, std::size_t count, std::size_t zeros) {
    std::vector<float> v;
    for (std::size_t i = 0; i < count; ++i) v.push_back(static_cast<float>(from + i + 1));
    v.resize(count + zeros, 0.0F);
    return v;
  };
  // With chunks of 16, ten samples are padded with 6 zeros, and sixteen go out unpadded with no
  // empty chunk after them. Twenty become 1 to 16, then 17 to 20 with 12 zeros. An empty buffer
  // makes no call and returns false.
  const std::vector<Row> rows = {{10, {ramp(0, 10, 6)}}, {16, {ramp(0, 16, 0)}}, {20, {ramp(0, 16, 0), ramp(16, 4, 12)}},
                                 {0, {}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.buffered);
    std::vector<float> buffer = ramp(0, row.buffered, 0);
    std::vector<std::vector<float>> calls;
    const bool processed = korvello::testing::blockingWait([&]() -> korvello::Task<bool> {
      // Coroutine rule: named await.
      korvello::Task<bool> processing = StreamingAsrUtils::processRemainingAudio(
          buffer, 16, [&calls](std::vector<float> chunk) -> korvello::Task<void> {
            calls.push_back(std::move(chunk));
            co_return;
          });
      co_return co_await std::move(processing);
    });
    EXPECT_EQ(processed, row.buffered > 0);
    EXPECT_EQ(calls, row.calls);
    EXPECT_TRUE(buffer.empty());
  }

  // A failing chunk leaves what was not processed.
  std::vector<float> buffer = ramp(0, 20, 0);
  int seen = 0;
  EXPECT_THROW(korvello::testing::blockingWait([&]() -> korvello::Task<bool> {
                 korvello::Task<bool> processing = StreamingAsrUtils::processRemainingAudio(
                     buffer, 16, [&seen](std::vector<float>) -> korvello::Task<void> {
                       // Fails on the second of two chunks, after the first 16 samples were
                       // accepted.
                       if (++seen == 2) throw ASRError::processingFailed("tail");
                       co_return;
                     });
                 co_return co_await std::move(processing);
               }),
               ASRError);
  // The samples of the failing chunk itself stay in the buffer, 17 to 20, without the padding that
  // was added for the call.
  EXPECT_EQ(buffer, ramp(16, 4, 0));
}

// Cleaning up releases and says so whatever resetting met; only a real
// failure is logged as one.
TEST(StreamingAsrUtilsTest, CleaningUpReleasesWhateverResettingMet) {
  struct Row {
    const char* name;
    // A plain function pointer works because the lambdas capture nothing, so a started coroutine
    // refers to no closure object that could be gone by the time it runs.
    korvello::Task<void> (*reset)();
    bool logsFailure;
  };
  const Row rows[] = {
      {"reset", []() -> korvello::Task<void> { co_return; }, false},
      {"failed", []() -> korvello::Task<void> {
         // The co_return after the throw is never reached but makes the lambda a coroutine, so the
         // error is carried by the task and appears when it is awaited, not when row.reset() is
         // called.
         throw ASRError::processingFailed("decoder state");
         co_return;
       },
       true},
      {"cancelled", []() -> korvello::Task<void> {
         // Cancellation is an ordinary way to stop, so resources are still released but no error
         // may be logged.
         throw korvello::CancellationError();
         co_return;
       },
       false},
  };
  korvello::SerialExecutor executor;
  const AppLogger logger("StreamingTest");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new sink and flag for each row, so that a message or release from an earlier row cannot
    // satisfy the checks of a later one.
    korvello::testing::CapturingLogSink log;
    bool released = false;
    EXPECT_NO_THROW(korvello::testing::blockingWait([&]() -> korvello::Task<void> {
      korvello::Task<void> cleaning = StreamingAsrUtils::cleanUpAfterReset(
          row.reset(), executor, [&released] { released = true; }, logger, "TestRecognizer");
      co_await std::move(cleaning);
    }));
    EXPECT_TRUE(released);
    EXPECT_TRUE(log.contains("TestRecognizer resources cleaned up"));
    // Checked in both directions: the error entry must be there after a real failure and absent
    // after a clean or cancelled reset.
    EXPECT_EQ(log.contains("TestRecognizer could not reset before cleaning up", korvello::LogLevel::error),
              row.logsFailure);
  }
}

}  // namespace
}  // namespace sondrel
