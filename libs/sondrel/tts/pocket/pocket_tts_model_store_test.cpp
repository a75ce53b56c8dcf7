// The model store over packs laid out in a private test home, with the hub
// offline: what each placement loads and logs, the all-or-nothing load,
// projection files, voices and the Mimi encoder.
#include "libs/sondrel/tts/pocket/pocket_tts_model_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/home_directory_override.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/tts/pocket/pocket_tts_resource_layout.h"
#include "libs/sondrel/tts/pocket/testing/pocket_tts_test_pack.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::MLComputeUnits;
using Store = PocketTtsModelStore;

// Takes a callable that returns a task, blocks the test thread until that task is done and gives
// back its result. Exceptions come through as well, which storeFailure() relies on.
template <class F>
auto storeRun(F body) {
  return korvello::testing::blockingWait(std::move(body));
}

// Turns the outcome into text, so that a call which unexpectedly succeeds shows up as "no error"
// in the comparison. Exceptions not derived from std::exception pass through and fail the test.
std::string storeFailure(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

// Identifies a model by the "file" entry that the test packs put in its metadata, so a test can
// tell which file was really loaded. An empty pointer reads "none".
std::string pocketModelFileOf(const std::shared_ptr<korvello::MLModel>& model) {
  return model ? model->modelDescription().creatorDefinedMetadata.at("file") : "none";
}

// Load times vary: "1.23s" reads "<t>s".
std::vector<std::string> storeLogLines(const testing::LogCapture& log) {
  std::vector<std::string> lines;
  for (const auto& line : log.lines("PocketTtsModelStore")) {
    // Matches digits, a dot and exactly two decimals before the "s", which is how the store
    // formats its durations. Other numbers, such as computeUnits=2, stay as they are.
    lines.push_back(std::regex_replace(line, std::regex("[0-9]+\\.[0-9]{2}s"), "<t>s"));
  }
  return lines;
}

// Gives each test its own cache folder and home below one scratch directory and keeps the hub
// offline meanwhile, so the store has to find its files in the pack the test wrote.
class PocketTtsModelStoreTest : public ::testing::Test {
protected:
  PocketTtsModelStoreTest()
      : scratch_(korvello::PrivateScratchDirectory::create("pocket-store")), home_(fs::path(scratch_.path()) / "home") {
    ModelHub::setOfflineMode(true);
  }
  // The offline switch is static and outlives the fixture, so it is turned off again for tests
  // that follow in the same process.
  ~PocketTtsModelStoreTest() override { ModelHub::setOfflineMode(false); }

  // Passed to the store as its directory, so the packs written by the tests and the files the
  // store looks for share one root.
  fs::path root() const { return fs::path(scratch_.path()) / "cache"; }
  fs::path languageFolder(PocketTtsLanguage language) const { return pocketTtsLanguageFolder(root(), language); }
  fs::path repository() const { return pocketTtsRepositoryFolder(root()); }

  // Writes the files first and then makes a store with the pack's own language, precision and
  // placement. Nothing is loaded yet, so a test can still change files or start a log capture.
  std::shared_ptr<Store> pack(const testing::PocketTestPack& pack) {
    testing::writePocketTestPack(languageFolder(pack.language), pack);
    return std::make_shared<Store>(pack.language, root(), pack.precision, pack.placement);
  }

  // Declared before home_, whose path is built from it. Members are set up in declaration order,
  // so swapping the two would use the scratch directory before it exists.
  korvello::PrivateScratchDirectory scratch_;
  testing::HomeDirectoryOverride home_;
};

// Runs each combination through a full load and compares files, compute units and log lines, then
// checks what differs between the step and state pipelines and that a second load does nothing.
TEST_F(PocketTtsModelStoreTest, EachPlacementLoadsItsModels) {
  struct Row {
    PocketTtsPrecision precision;
    PocketTtsModelPlacement placement;
    std::vector<std::string> files;  // conditioning, flow-LM, flow decoder, Mimi
    // Lists units just for the models that are present, in the order of files, which is why the
    // state row has one entry beside its three "none" files.
    std::vector<MLComputeUnits> units;
    // Compared as a whole, so the order of the loads is tested too, with the constants coming
    // after the timing line.
    std::vector<std::string> log;
  };
  const auto all = MLComputeUnits::all;
  // The two gpu rows show that precision selects the flow-LM file. The ane row uses int8 and still
  // expects flowlm_step_ane, as precision plays no part there.
  const Row rows[] = {
      {PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu,
       {"cond_prefill", "flowlm_step", "flow_decoder_fused", "mimi_decoder"},
       {all, all, all, MLComputeUnits::cpuOnly},
       {"INFO Loading PocketTTS models (language=english, precision=fp16)...",
        "INFO Loaded cond_prefill.mlmodelc (computeUnits=2)", "INFO Loaded flowlm_step.mlmodelc (computeUnits=2)",
        "INFO Loaded flow_decoder_fused.mlmodelc (computeUnits=2)", "INFO Loaded mimi_decoder.mlmodelc (computeUnits=0)",
        "INFO All PocketTTS models loaded in <t>s", "INFO PocketTTS constants loaded"}},
      {PocketTtsPrecision::int8, PocketTtsModelPlacement::gpu,
       {"cond_prefill", "flowlm_stepv2", "flow_decoder_fused", "mimi_decoder"},
       {all, all, all, MLComputeUnits::cpuOnly},
       {"INFO Loading PocketTTS models (language=english, precision=int8)...",
        "INFO Loaded cond_prefill.mlmodelc (computeUnits=2)", "INFO Loaded flowlm_stepv2.mlmodelc (computeUnits=2)",
        "INFO Loaded flow_decoder_fused.mlmodelc (computeUnits=2)", "INFO Loaded mimi_decoder.mlmodelc (computeUnits=0)",
        "INFO All PocketTTS models loaded in <t>s", "INFO PocketTTS constants loaded"}},
      {PocketTtsPrecision::int8, PocketTtsModelPlacement::ane,
       {"cond_prefill_ane", "flowlm_step_ane", "flow_decoder_fused", "mimi_decoder"},
       {all, MLComputeUnits::cpuAndNeuralAccelerator, all, MLComputeUnits::cpuOnly},
       {"INFO Loading PocketTTS models (language=english, precision=int8)...",
        "INFO Loaded cond_prefill_ane.mlmodelc (computeUnits=2)", "INFO Loaded flowlm_step_ane.mlmodelc (computeUnits=3)",
        "INFO Loaded flow_decoder_fused.mlmodelc (computeUnits=2)", "INFO Loaded mimi_decoder.mlmodelc (computeUnits=0)",
        "INFO All PocketTTS models loaded in <t>s", "INFO PocketTTS constants loaded"}},
      {PocketTtsPrecision::fp16, PocketTtsModelPlacement::aneState,
       {"none", "none", "none", "mimi_decoder"},
       {MLComputeUnits::cpuOnly},
       {"INFO Loading PocketTTS models (language=english, precision=fp16)...",
        "INFO Loaded pocket_state.mlmodelc (functions: prefill, generate; computeUnits=cpuAndNeuralEngine)",
        "INFO Loaded mimi_decoder.mlmodelc (computeUnits=cpuOnly)", "INFO PocketTTS state-pipeline models loaded in <t>s",
        "INFO PocketTTS constants loaded"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(rawValue(row.placement)) + " " + std::string(caseName(row.precision)));
    // All rows use the same english folder. Without clearing it, files left by an earlier row
    // could hide that the store asked for the wrong one.
    fs::remove_all(root());
    auto store = pack({.precision = row.precision, .placement = row.placement});
    testing::LogCapture log;
    storeRun([&] { return store->loadIfNeeded(); });
    EXPECT_EQ(storeLogLines(log), row.log);
    const auto parts = storeRun([&] { return store->loadedParts(); });
    EXPECT_EQ((std::vector<std::string>{pocketModelFileOf(parts.condStepModel), pocketModelFileOf(parts.flowlmStepModel),
                                        pocketModelFileOf(parts.flowDecoderModel), pocketModelFileOf(parts.mimiDecoderModel)}),
              row.files);
    std::vector<MLComputeUnits> units;
    for (const auto& model : {parts.condStepModel, parts.flowlmStepModel, parts.flowDecoderModel, parts.mimiDecoderModel}) {
      // Absent models are skipped, which gives the state row its single entry.
      if (model) units.push_back(model->configuration().computeUnits);
    }
    EXPECT_EQ(units, row.units);
    ASSERT_TRUE(parts.constants);
    // Index 31 is the last of the 32 floats, so a bundle that was cut short or shifted would not
    // give 31 here.
    EXPECT_EQ(parts.constants->bosEmbedding[31], 31.0f);
    EXPECT_EQ(parts.languageRootDirectory, languageFolder(PocketTtsLanguage::english));
    if (row.placement == PocketTtsModelPlacement::aneState) {
      ASSERT_TRUE(parts.stateModels);
      // Both models come from one file, so the function name is what tells them apart.
      EXPECT_EQ(parts.stateModels->prefill->configuration().functionName, "prefill");
      EXPECT_EQ(parts.stateModels->generate->configuration().functionName, "generate");
      EXPECT_EQ(parts.stateModels->generate->configuration().computeUnits, MLComputeUnits::cpuAndNeuralAccelerator);
      // The state loader looks up no layer keys, so this pointer stays empty after a successful
      // load.
      EXPECT_FALSE(parts.condLayerKeys);
      // The accessor throws although the load succeeded, because the state pipeline has no
      // separate conditioning model. The doubled wording comes from the error type, which puts
      // "Model" before the message and "not found" after it.
      EXPECT_EQ(storeFailure([&] { storeRun([&] { return store->condStep(); }); }),
                "Model PocketTTS cond_step model not loaded not found");
      EXPECT_EQ(storeFailure([&] { storeRun([&] { return store->condPrefill(); }); }),
                "Model PocketTTS cond_prefill model not loaded not found");
      // The engine's state, made by "generate", serves "prefill".
      PocketTtsStateEngine engine(*parts.stateModels, 6);
      storeRun([&] { return engine.prefill(std::vector<float>(1024, 1.0f), 1); });
    } else {
      // Compares pointers, not contents: both accessors must return the very same model object.
      EXPECT_EQ(storeRun([&] { return store->condStep(); }), storeRun([&] { return store->condPrefill(); }));
      EXPECT_TRUE(storeRun([&] { return store->hasCondPrefill(); }));
      // Pointer comparison again, as the key set is shared and not built a second time.
      EXPECT_EQ(parts.condPrefillLayerKeys, parts.condLayerKeys);
    }
    // Drops the lines of the first load, so whatever is left after the second call was logged by
    // that call.
    log.clear();
    storeRun([&] { return store->loadIfNeeded(); });
    EXPECT_TRUE(storeLogLines(log).empty());
  }
}

// Checks the order of the keys against the layer index. Cache outputs carry odd numbers, with
// layer i at 2i + 1: layer 0 has 1, layer 5 has 11 and layer 23 has 47. Position outputs carry the
// layer index itself.
TEST_F(PocketTtsModelStoreTest, KeysComeInLayerOrder) {
  auto english = pack({});
  storeRun([&] { return english->loadIfNeeded(); });
  auto parts = storeRun([&] { return english->loadedParts(); });
  EXPECT_EQ(parts.condLayerKeys->cacheKeys.front(), "new_cache_1_out");
  EXPECT_EQ(parts.condLayerKeys->cacheKeys.back(), "new_cache_11_out");
  EXPECT_EQ(parts.flowlmLayerKeys->positionKeys.back(), "new_position_5");
  EXPECT_EQ(parts.flowlmLayerKeys->transformerOut, "transformer_out");
  EXPECT_EQ(parts.mimiDecoderKeys->audioOutput, "audio");
  // One conditioning file serves both uses: one row or a window, "valid_len" optional.
  const auto& conditioning = parts.condStepModel->modelDescription().inputDescriptionsByName;
  // A caller may leave out "valid_len" but has to supply "conditioning".
  EXPECT_TRUE(conditioning.at("valid_len").isOptional);
  EXPECT_FALSE(conditioning.at("conditioning").isOptional);
  // Two shapes are allowed, a single row and a window of 256 rows, with 1024 values per row in
  // both.
  EXPECT_EQ(conditioning.at("conditioning").multiArrayConstraint->shapeConstraint.enumeratedShapes,
            (std::vector<std::vector<std::int64_t>>{{1, 1, 1024}, {1, 256, 1024}}));

  // Needs more than ten layers to be telling: sorted as text, "new_position_10" comes before
  // "new_position_2", so the checks at indexes 2 and 10 fail unless the order is numeric.
  auto spanish = pack({.language = PocketTtsLanguage::spanish24L});
  storeRun([&] { return spanish->loadIfNeeded(); });
  parts = storeRun([&] { return spanish->loadedParts(); });
  ASSERT_EQ(parts.condLayerKeys->positionKeys.size(), 24u);
  EXPECT_EQ(parts.condLayerKeys->positionKeys[2], "new_position_2");
  EXPECT_EQ(parts.condLayerKeys->positionKeys[10], "new_position_10");
  EXPECT_EQ(parts.condLayerKeys->cacheKeys[23], "new_cache_47_out");

  // Under ane the keys are not looked up on the model, so they are compared by value with the
  // fixed names for six layers. The flag is true for the flow-LM and false for conditioning.
  auto ane = pack({.language = PocketTtsLanguage::german, .placement = PocketTtsModelPlacement::ane});
  storeRun([&] { return ane->loadIfNeeded(); });
  parts = storeRun([&] { return ane->loadedParts(); });
  EXPECT_EQ(*parts.flowlmLayerKeys, PocketTtsLayerKeys::fixedNames(6, true));
  EXPECT_EQ(*parts.condLayerKeys, PocketTtsLayerKeys::fixedNames(6, false));
}

// Breaks a pack so that loading fails late, checks that none of the parts loaded before the
// failure can be reached, then repairs the files and loads again with the same store.
TEST_F(PocketTtsModelStoreTest, AFailedLoadLeavesNothingLoadedAndTheNextCallLoads) {
  struct Row {
    const char* name;
    testing::PocketTestPack broken;
    // Mends the files in place, so that the store under test can find them on its second attempt.
    std::function<void()> repair;
    std::string failure;
  };
  const fs::path english = languageFolder(PocketTtsLanguage::english);
  // The faults sit at the end of the load on purpose. The Mimi check runs after the other models
  // are loaded and the constants come last of all, so a store that assigned its parts one by one
  // would be caught. The 127-byte file holds 31 whole floats (124 bytes) and three spare bytes,
  // hence "actual: 31".
  const Row rows[] = {
      {"a Mimi decoder without audio", {.mimiAudioOutput = false},
       [&] { testing::writePocketMimiDecoder(english / "mimi_decoder.mlmodelc", true); },
       "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output"},
      {"a 127-byte bos_emb.bin", {.bosEmbBytes = 127},
       [&] { testing::writePocketTestPack(english, {}); },
       "invalidSize(\"bos_emb\", expected: 32, actual: 31)"},
      {"a state pack with a broken Mimi", {.placement = PocketTtsModelPlacement::aneState, .mimiAudioOutput = false},
       [&] { testing::writePocketMimiDecoder(english / "mimi_decoder.mlmodelc", true); },
       "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Removes the files repaired for the previous row, so each row starts from its own broken
    // pack.
    fs::remove_all(root());
    auto store = pack(row.broken);
    EXPECT_EQ(storeFailure([&] { storeRun([&] { return store->loadIfNeeded(); }); }), row.failure);
    // Pairs each accessor with its exact message, which shows that none of them hands out a part
    // from the failed load.
    const std::vector<std::pair<std::string, std::function<void()>>> accessors = {
        {"Model PocketTTS cond_step model not loaded not found", [&] { storeRun([&] { return store->condStep(); }); }},
        {"Model PocketTTS cond_prefill model not loaded not found", [&] { storeRun([&] { return store->condPrefill(); }); }},
        {"Model PocketTTS flowlm_step model not loaded not found", [&] { storeRun([&] { return store->flowlmStep(); }); }},
        {"Model PocketTTS flow_decoder model not loaded not found", [&] { storeRun([&] { return store->flowDecoder(); }); }},
        {"Model PocketTTS mimi_decoder model not loaded not found", [&] { storeRun([&] { return store->mimiDecoder(); }); }},
        {"Model PocketTTS constants not loaded not found", [&] { storeRun([&] { return store->constants(); }); }},
    };
    for (const auto& [text, accessor] : accessors) EXPECT_EQ(storeFailure(accessor), text);
    // The state models have no accessor of their own, so they are checked through the struct.
    EXPECT_FALSE(storeRun([&] { return store->loadedParts(); }).stateModels);
    // The language folder stays known once the download returned.
    EXPECT_EQ(storeRun([&] { return store->repoDir(); }), english);

    row.repair();
    // Had the failed load left condStepModel or stateModels set, this call would return early and
    // the checks below would throw.
    storeRun([&] { return store->loadIfNeeded(); });
    EXPECT_EQ(pocketModelFileOf(storeRun([&] { return store->mimiDecoder(); })), "mimi_decoder");
    EXPECT_TRUE(storeRun([&] { return store->constants(); }));
  }
}

// Varies the language and the size of one projection file, and checks whether a projection comes
// back and which warnings are logged.
TEST_F(PocketTtsModelStoreTest, ProjectionFilesAndTheirWarnings) {
  // The exact size of a projection file: 32768 floats of four bytes. The values don't matter here,
  // since the store checks nothing but the size.
  const std::string matrix(131072, '\0');
  struct Row {
    PocketTtsLanguage language;
    std::optional<std::size_t> pinvBytes;  // none: no file
    std::vector<std::string> warnings;
    bool projected;
  };
  const std::string germanWarning =
      "WARN PocketTTS live voice cloning is not supported for the german (6-layer) pack \u2014 the upstream model "
      "produces garbled/truncated output for cloned voices. Use the 24-layer variant (german_24l) for voice cloning.";
  const std::string spanishWarning =
      "WARN PocketTTS speaker projection assets missing for spanish_24l (need encoder_recover_pinv.bin at repo root "
      "and speaker_proj_weight.bin in constants_bin). Live voice cloning will not place the voice correctly until "
      "they are available.";
  // The two odd sizes are one float short and one float too long. The english row without a file
  // expects no warning, while the german and spanish rows show the two messages that depend on the
  // layer count.
  const Row rows[] = {
      {PocketTtsLanguage::english, 131072, {}, true},
      {PocketTtsLanguage::english, 131068,
       {"WARN PocketTTS projection file encoder_recover_pinv.bin has 131068 bytes, expected 131072; ignoring."}, false},
      {PocketTtsLanguage::english, 131076,
       {"WARN PocketTTS projection file encoder_recover_pinv.bin has 131076 bytes, expected 131072; ignoring."}, false},
      {PocketTtsLanguage::english, std::nullopt, {}, false},
      {PocketTtsLanguage::german, std::nullopt, {germanWarning}, false},
      {PocketTtsLanguage::spanish24L, std::nullopt, {spanishWarning}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(rawValue(row.language)) + " " + std::to_string(row.pinvBytes.value_or(0)));
    fs::remove_all(root());
    testing::writePocketTestPack(languageFolder(row.language), {.language = row.language});
    // Written for each row, so the matrix in the repository folder is the only one that varies.
    korvello::writeFileContents((languageFolder(row.language) / "constants_bin" / "speaker_proj_weight.bin").string(), matrix);
    if (row.pinvBytes) korvello::writeFileContents((repository() / "encoder_recover_pinv.bin").string(), std::string(*row.pinvBytes, '\0'));
    auto store = std::make_shared<Store>(row.language, root(), PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    EXPECT_FALSE(storeRun([&] { return store->speakerProjection(); }));  // no language folder yet: silent
    storeRun([&] { return store->loadIfNeeded(); });
    // Starts after the load, so the lines collected come from speakerProjection() alone.
    testing::LogCapture log;
    EXPECT_EQ(storeRun([&] { return store->speakerProjection(); }).has_value(), row.projected);
    std::vector<std::string> warnings;
    for (const auto& line : log.lines("PocketTtsModelStore")) {
      // The warnings are compared as a full list, so an extra one fails the row as much as a
      // missing one.
      if (line.starts_with("WARN")) warnings.push_back(line);
    }
    EXPECT_EQ(warnings, row.warnings);
    // A success is kept, a failure read again.
    korvello::writeFileContents((repository() / "encoder_recover_pinv.bin").string(), matrix);
    // This holds for the german row too: the warning about six-layer packs doesn't stop the store
    // from returning a projection once both files are there.
    EXPECT_TRUE(storeRun([&] { return store->speakerProjection(); }).has_value());
  }
}

// Follows one store from before its load to after it: the calls that need the language folder fail
// or answer false at first, then a voice is served from disk and from the cache.
TEST_F(PocketTtsModelStoreTest, VoicesAndTheRepositoryFolder) {
  auto store = pack({});
  EXPECT_EQ(storeFailure([&] { storeRun([&] { return store->voiceData("alba"); }); }),
            "Model PocketTTS repository not loaded not found");
  EXPECT_EQ(storeFailure([&] { storeRun([&] { return store->repoDir(); }); }),
            "Model PocketTTS repository not loaded not found");
  // Answers false instead of throwing, unlike the two calls above, when the folder is not known
  // yet.
  EXPECT_FALSE(storeRun([&] { return store->isMimiEncoderAvailable(); }));
  storeRun([&] { return store->loadIfNeeded(); });
  const auto voice = storeRun([&] { return store->voiceData("alba"); });
  ASSERT_TRUE(voice.cacheSnapshot);
  // One entry per transformer layer, and the english pack has six.
  EXPECT_EQ(voice.cacheSnapshot->layers.size(), 6u);
  // With its file gone and the hub offline, the voice can only come from the cache, so the equal
  // result below proves it was kept.
  fs::remove(languageFolder(PocketTtsLanguage::english) / "constants_bin" / "alba.safetensors");
  EXPECT_EQ(storeRun([&] { return store->voiceData("alba"); }), voice);
  // The folder is known by now, so this false comes from the file itself, which this pack doesn't
  // have.
  EXPECT_FALSE(storeRun([&] { return store->isMimiEncoderAvailable(); }));
}

// Uses matrices and an encoder with simple values, so that the projected voice can be worked out
// by hand and compared with the result.
TEST_F(PocketTtsModelStoreTest, ClonesWithTheEncoderAndTheProjection) {
  auto store = pack({.language = PocketTtsLanguage::spanish24L});
  // P: every entry 1/1024, so C·P is 1 everywhere for ones; T: row r holds r.
  std::vector<float> pinv(32768, 1.0f / 1024.0f);
  std::vector<float> target(32768);
  // Fills 1024 rows of 32 entries, 32768 floats in all, so each result value shows which row
  // produced it.
  for (std::size_t r = 0; r < 1024; ++r) std::fill_n(target.begin() + static_cast<std::ptrdiff_t>(r * 32), 32, static_cast<float>(r));
  korvello::writeFileContents((repository() / "encoder_recover_pinv.bin").string(), testing::pocketFloatBytes(pinv));
  korvello::writeFileContents((languageFolder(PocketTtsLanguage::spanish24L) / "constants_bin" / "speaker_proj_weight.bin").string(),
                              testing::pocketFloatBytes(target));
  // The encoder must lie in the repository folder, beside the shared matrix, for
  // isMimiEncoderAvailable() to find it.
  testing::writePocketOnesEncoder(repository() / "mimi_encoderv2.mlmodelc");
  storeRun([&] { return store->loadIfNeeded(); });
  EXPECT_TRUE(storeRun([&] { return store->isMimiEncoderAvailable(); }));

  const std::vector<float> samples(24000, 0.1f);
  // The pipeline is loaded and the encoder file exists, yet cloning still throws: loadIfNeeded()
  // doesn't load the encoder.
  EXPECT_EQ(storeFailure([&] { storeRun([&] { return store->cloneVoice(samples); }); }),
            "Model Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first. not found");
  testing::LogCapture log;
  storeRun([&] { return store->loadMimiEncoderIfNeeded(); });
  // Adds no lines to the log below, because the encoder is already held and the call returns
  // early.
  storeRun([&] { return store->loadMimiEncoderIfNeeded(); });
  EXPECT_EQ(storeLogLines(log), (std::vector<std::string>{"INFO Loading Mimi encoder for voice cloning...",
                                                          "INFO Mimi encoder loaded in <t>s"}));
  const auto encoder = storeRun([&] { return store->mimiEncoder(); });
  EXPECT_EQ(encoder->configuration().computeUnits, MLComputeUnits::cpuAndGPU);

  const auto voice = storeRun([&] { return store->cloneVoice(samples); });
  EXPECT_EQ(voice.promptLength, 13);
  // Multiplying by P gives 1 in each of the 32 columns. Multiplying by row r of T then adds up 32
  // times r, so value 5 is 160.
  EXPECT_NEAR(voice.audioPrompt[5], 32.0f * 5.0f, 1e-3);
  // The last value of the second row, 32 times 1023 = 32736. Neighbouring floats of that size lie
  // about 0.002 apart, so the tolerance has to be wider than the 1e-3 used above.
  EXPECT_NEAR(voice.audioPrompt[1024 + 1023], 32.0f * 1023.0f, 1e-1);
}

// Reports the state of a store on which no load has been called. The pipeline parts are read from
// a single copy of LoadedParts, the rest through the store's own methods.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "PocketTtsModelStore", answers) {
  using korvello::testing::absence;
  // No directory is given and no load is started, so this probe needs no pack on disk.
  auto store = std::make_shared<Store>(PocketTtsLanguage::english, std::nullopt, PocketTtsPrecision::fp16,
                                       PocketTtsModelPlacement::gpu);
  answers.text("logger.subsystem", store->logger().subsystem());
  answers.text("logger.category", store->logger().category());
  const auto parts = storeRun([&] { return store->loadedParts(); });
  answers.state("condLayerKeys", absence(parts.condLayerKeys));
  answers.state("condPrefillModel", absence(parts.condPrefillModel));
  answers.state("condStepModel", absence(parts.condStepModel));
  answers.state("constantsBundle", absence(parts.constants));
  answers.state("flowDecoderModel", absence(parts.flowDecoderModel));
  answers.state("flowlmStepModel", absence(parts.flowlmStepModel));
  answers.state("mimiDecoderKeysCache", absence(parts.mimiDecoderKeys));
  answers.state("mimiDecoderModel", absence(parts.mimiDecoderModel));
  // The encoder isn't part of LoadedParts, so its absence is read from mimiEncoder() throwing.
  // Another kind of exception is not caught and would end the probe.
  bool encoder = true;
  try {
    storeRun([&] { return store->mimiEncoder(); });
  } catch (const PocketTTSError&) {
    encoder = false;
  }
  answers.state("mimiEncoderModel", encoder ? korvello::testing::StartingState::present
                                            : korvello::testing::StartingState::absent);
  // Without a language folder the projection comes from the cache alone.
  answers.state("speakerProjectionCache", absence(storeRun([&] { return store->speakerProjection(); })));
  answers.state("stateModelsStore", absence(parts.stateModels));
  // The cache itself is private, so its size stands in for it: zero is reported as an empty map.
  answers.state("voiceCache", storeRun([&] { return store->TEST_cachedVoiceCount(); }) == 0
                                  ? korvello::testing::StartingState::emptyMap
                                  : korvello::testing::StartingState::nonEmptyMap);
}

}  // namespace
}  // namespace sondrel
