/*
 * Drives the multilingual streaming manager from the outside and pins its observable contract:
 * fields, log lines, model calls, files left on disk and errors. Most tests compose a model
 * folder, load or preload it, then compare a snapshot of the manager's fields with the lines
 * captured under its log category. Behaviour steered by environment variables runs in a child
 * process, which prints one summary line plus log lines for the parent to compare. The download
 * tests serve one variant from a loopback hub and count its requests. A final probe reports the
 * field values a new manager starts with.
 */
#include "libs/sondrel/streaming/multilingual/streaming_nemotron_multilingual_asr_manager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/runtime/ml_model_utilities.h"
#include "core/scratch_files.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/testing/application_support_override.h"
#include "libs/sondrel/testing/child_process.h"
#include "libs/sondrel/testing/fake_hub_server.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/testing/multilingual_streaming_test_models.h"

namespace sondrel {
namespace {

using MultilingualManager = StreamingNemotronMultilingualAsrManager;
using korvello::testing::blockingWait;
using testing::MultilingualFolderModel;

// Captures are filtered by this string, so it has to equal the category the manager logs under. If
// the two drifted apart, the exact comparisons would see no lines, while the checks that expect
// silence would still pass.
constexpr const char* kMultilingualCategory = "NemotronMultilingualStreaming";

// Child scenarios: the switches are read from the environment, which only a
// child of its own may change.
const bool kMultilingualChildScenarios = testing::serveChildScenarios({
    {"multilingual-compute-units",
     [] {
       testing::LogCapture log;
       // All three settings are chosen so that a replaced configuration prints differently from
       // the base. For the value cpu both have compute units 0, so only the other two columns tell
       // them apart: "0 0 0" means the override built a new configuration, "0 1 1" means the base
       // came back untouched.
       korvello::MLModelConfiguration base;
       base.computeUnits = korvello::MLComputeUnits::cpuOnly;
       base.allowLowPrecisionAccumulationOnGPU = true;
       base.threadCount = 3;
       const AppLogger logger(kMultilingualCategory);
       const auto chosen = MultilingualManager::applyComputeUnitsOverride("SONDREL_DECODER_CU", base, logger);
       // Prints the enumerator as a number, and the parent's rows depend on that numbering: 0 CPU
       // only, 1 CPU and GPU, 2 all, 3 CPU and neural accelerator. The thread count is reduced to
       // whether it is non-zero.
       std::printf("%d %d %d\n", static_cast<int>(chosen.computeUnits), chosen.allowLowPrecisionAccumulationOnGPU ? 1 : 0,
                   chosen.threadCount ? 1 : 0);
       for (const auto& line : log.lines(kMultilingualCategory)) std::printf("%s\n", line.c_str());
     }},
    {"multilingual-load",
     [] {
       testing::LogCapture log;
       auto manager = MultilingualManager::make();
       // The parent has to put the folder path into MULTILINGUAL_TEST_FOLDER. The child reads it
       // without a check, because a path cannot be built from the null pointer that an unset
       // variable would give.
       blockingWait([&] { return manager->loadModels(std::getenv("MULTILINGUAL_TEST_FOLDER")); });
       const auto fields = blockingWait([&] { return manager->TEST_fields(); });
       // The encoder is dereferenced directly, since a load that returns has one. A bare decoder
       // is optional, and -1, which is no compute-unit number, marks its absence.
       std::printf("encoder %d decoder %d\n", static_cast<int>(fields.encoder->configuration().computeUnits),
                   fields.decoder ? static_cast<int>(fields.decoder->configuration().computeUnits) : -1);
       // The override lines name their variable ("SONDREL_…_CU"): a bare "CU"
       // can stand in the random name of the test's folder that other lines
       // show, an underscore cannot.
       for (const auto& line : log.lines(kMultilingualCategory)) {
         if (line.find("_CU") != std::string::npos || line.find("Smart-spec") != std::string::npos) {
           std::printf("%s\n", line.c_str());
         }
       }
     }},
    {"multilingual-preload",
     [] {
       testing::LogCapture log;
       // The capture above has to exist before this call, because the override lines are logged
       // while the models are being loaded, not afterwards.
       const auto shared = blockingWait(
           [] { return MultilingualManager::preloadShared(std::getenv("MULTILINGUAL_TEST_FOLDER")); });
       // A folder without the batched joint prints "batched -1" and still exits normally, so the
       // parent can check the switch's log line for such a folder too.
       std::printf("encoder %d batched %d\n", static_cast<int>(shared.encoder->configuration().computeUnits),
                   shared.jointNoEncProjBatched
                       ? static_cast<int>(shared.jointNoEncProjBatched->configuration().computeUnits)
                       : -1);
       for (const auto& line : log.lines(kMultilingualCategory)) {
         if (line.find("_CU") != std::string::npos) std::printf("%s\n", line.c_str());
       }
     }},
});

// Gives each test its own temporary directory, in which it composes as many model folders as it
// needs. The static helpers turn the manager's asynchronous methods into blocking calls, so a test
// body reads as a plain sequence and failures arrive as ordinary exceptions.
class MultilingualManagerTest : public ::testing::Test {
protected:
  MultilingualManagerTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "multilingual-manager-XXXXXX").string();
    // mkdtemp replaces the six X characters in the buffer it is given, which is why the pattern is
    // a mutable string and is copied to dir_ only after the call. Throwing on failure keeps a test
    // from composing folders under an empty path.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
  }
  // Removes the whole tree, including compiled models that the manager itself placed beside
  // packages during a test.
  ~MultilingualManagerTest() override { std::filesystem::remove_all(dir_); }

  // Builds dir_/name and returns its path. A model entry gives the name the folder should show,
  // then optionally the pool model to use for it and whether to write it as a .mlpackage. So
  // {"decoder", "decoder_without_h_out"} yields a decoder whose content comes from another model,
  // and {"encoder", "encoder", true} yields encoder.mlpackage.
  std::filesystem::path folder(const std::string& name, const std::vector<MultilingualFolderModel>& models,
                               const std::optional<std::string>& metadata = std::nullopt) {
    const auto path = dir_ / name;
    testing::composeMultilingualFolder(path, models, metadata);
    return path;
  }
  // The pool's metadata with some keys replaced.
  static std::string metadataWith(const korvello::Json& changes) {
    // Replacement works on top-level keys and does not merge nested objects. Passing a
    // prompt_dictionary with two entries therefore leaves exactly those two, whatever the pool's
    // dictionary contains. The pool file itself is only read.
    auto json = korvello::Json::parse(korvello::readFileContents((testing::multilingualStreamingPool() / "metadata.json").string()));
    for (const auto& [key, value] : changes.items()) json[key] = value;
    return json.dump();
  }
  // An exception thrown by the load comes out of blockingWait on the calling thread, so tests can
  // catch ASRError or MLModelError around this helper.
  static void load(const std::shared_ptr<MultilingualManager>& manager, const std::filesystem::path& path) {
    blockingWait([&] { return manager->loadModels(path); });
  }
  // Returns a snapshot whose models and arrays are held through pointers. Comparing such a member
  // between two snapshots therefore asks whether it is the same object, while reading an element
  // asks what it contains now.
  static MultilingualManager::Fields fieldsOf(const std::shared_ptr<MultilingualManager>& manager) {
    return blockingWait([&] { return manager->TEST_fields(); });
  }
  // Records every model call's role; throws for `failing`.
  static void observe(const std::shared_ptr<MultilingualManager>& manager, std::vector<std::string>& roles,
                      std::string failing = {}) {
    blockingWait([&] {
      // The callback keeps a reference to the caller's vector, so that vector has to outlive the
      // model calls made through this manager. The failing role is copied into the callback.
      // Setting an observer again replaces the rule in force, as the seeding test does to make the
      // decoder fail halfway through.
      return manager->TEST_setModelCallObserver(
          [&roles, failing](const std::string& role, const korvello::MLFeatureProvider&) -> korvello::Task<void> {
            // Recorded before the throw, so a call that is made to fail still appears in the list.
            // The warm-up rows rely on this to show which call came after the failing one.
            roles.push_back(role);
            if (role == failing) throw ASRError::processingFailed("scripted " + role + " failure");
            co_return;
          });
    });
  }

  // Root of the folders of one test. Some tests come back to a folder by name, such as dir_ /
  // "package-only", after an earlier step has composed it.
  std::filesystem::path dir_;
};

// Construction, controls and the forced prefix.

TEST_F(MultilingualManagerTest, ANewManagerStartsFromTheBuiltInConfiguration) {
  // Nothing is loaded here, so each value comes from the defaults built into the manager.
  auto manager = MultilingualManager::make();
  EXPECT_EQ(blockingWait([&] { return manager->promptId(); }), 101);
  EXPECT_FALSE(blockingWait([&] { return manager->forcedPrefixEnabled(); }));
  EXPECT_FALSE(blockingWait([&] { return manager->detectedLanguage(); }));
  EXPECT_EQ(blockingWait([&] { return manager->statistics(); }), MultilingualManager::Statistics{});
  const auto fields = fieldsOf(manager);
  // The test of refused folders looks for this same 13087 to prove that a failed load changed
  // nothing. A folder with the pool's metadata sets the value to 24 instead.
  EXPECT_EQ(fields.lastToken, 13087);
  EXPECT_EQ(fields.jointNoEncProjBatchedK, 8);
  EXPECT_EQ(fields.config, NemotronMultilingualStreamingConfig{});
  EXPECT_EQ(fields.mlConfiguration.computeUnits, korvello::MLComputeUnits::cpuAndNeuralAccelerator);
  EXPECT_TRUE(fields.mlConfiguration.allowLowPrecisionAccumulationOnGPU);

  // A configuration handed to make takes the place of the built-in one, whose compute units are
  // CPU and neural accelerator.
  korvello::MLModelConfiguration given;
  given.computeUnits = korvello::MLComputeUnits::cpuOnly;
  const auto configured = MultilingualManager::make(given);
  EXPECT_EQ(blockingWait([&] { return configured->mlConfiguration(); }).computeUnits,
            korvello::MLComputeUnits::cpuOnly);

  // 1 << 31 is 2147483648, one more than the largest 32-bit signed value, so the setter leaves 101
  // in place without throwing. The check concerns range only: -7 fits into 32 bits and is
  // accepted, although it is not an id from any dictionary.
  blockingWait([&] { return manager->setPromptId(std::int64_t{1} << 31); });
  EXPECT_EQ(blockingWait([&] { return manager->promptId(); }), 101);
  blockingWait([&] { return manager->setPromptId(-7); });
  EXPECT_EQ(blockingWait([&] { return manager->promptId(); }), -7);
}

// Each row's dictionary holds "auto" and a single other key, so a match can come only from the
// form of the code being tried. The manager is new for each row, which keeps one row's prompt from
// showing up in the next.
TEST_F(MultilingualManagerTest, SetLanguageTriesEachFormOfTheCodeAndLogsIt) {
  struct LanguageRow {
    const char* key;
    const char* code;
    std::int64_t expected;
  };
  // Looking up pt_BR succeeds for the key pt_BR as it stands, for pt-BR with the separator changed
  // and for pt with the region dropped, giving 7 each time. With only "de" on offer none of the
  // forms match, and the result is 0, the id of "auto".
  const std::vector<LanguageRow> rows = {
      {"pt_BR", "pt_BR", 7}, {"pt-BR", "pt_BR", 7}, {"pt", "pt_BR", 7}, {"de", "pt_BR", 0}};
  for (const auto& row : rows) {
    auto manager = MultilingualManager::make();
    load(manager, folder(std::string("lang-") + row.key, {{"encoder"}},
                         metadataWith({{"prompt_dictionary", {{"auto", 0}, {row.key, 7}}}})));
    // Opened after the load, so the loading lines stay out and the comparison below can demand
    // exactly two lines.
    testing::LogCapture log;
    blockingWait([&] { return manager->setLanguage(std::string(row.code)); });
    EXPECT_EQ(blockingWait([&] { return manager->promptId(); }), row.expected) << row.key;
    // The code is remembered as the caller wrote it, not in the form that matched, and it is kept
    // even when the lookup fell through to 0.
    EXPECT_EQ(fieldsOf(manager).currentLanguageCode, std::optional<std::string>(row.code)) << row.key;
    blockingWait([&] { return manager->setLanguage(std::nullopt); });
    EXPECT_EQ(log.lines(kMultilingualCategory),
              (std::vector<std::string>{fmt::format("INFO Prompt id set to {} for language pt_BR", row.expected),
                                        "INFO Prompt id set to 0 for language auto"}))
        << row.key;
  }
}

// Follows one manager through the states of the forced prefix: off, on without a language, a
// successful seed, a language without a tag and a decoder failure. The steps build on each other,
// because the later ones check that the token 22 from the successful seed is still there.
TEST_F(MultilingualManagerTest, TheForcedPrefixSeedsTheDecoderWithTheLanguageTag) {
  auto manager = MultilingualManager::make();
  load(manager, folder("seed", {{"encoder"}, {"decoder"}, {"joint"}}));
  std::vector<std::string> roles;
  observe(manager, roles);
  testing::LogCapture log;

  // Off: choosing a language calls no model.
  blockingWait([&] { return manager->setLanguage(std::string("de")); });
  // Takes the language away again. Otherwise the switch-on that follows would find "de" already
  // chosen and would not show the case without a language.
  blockingWait([&] { return manager->setLanguage(std::nullopt); });
  EXPECT_TRUE(roles.empty());

  // On before any language: nothing to seed.
  blockingWait([&] { return manager->setForcedPrefix(true); });
  EXPECT_TRUE(roles.empty());
  EXPECT_EQ(log.lines(kMultilingualCategory).back(), "INFO Forced prefix enabled");

  log.clear();
  blockingWait([&] { return manager->setLanguage(std::string("de")); });
  // Only the decoder runs, because seeding feeds it the language tag and needs neither encoder nor
  // joint.
  EXPECT_EQ(roles, (std::vector<std::string>{"decoder"}));
  const auto seeded = fieldsOf(manager);
  // The test decoder leaves the token it was fed in element 1 of its state. Finding 22 there shows
  // both that the tag for "de" was fed and that the returned state was stored. Element 0 has moved
  // on from the 0 it holds after a load.
  EXPECT_EQ(seeded.hState->floatValue(1), 22.0f);
  EXPECT_EQ(seeded.hState->floatValue(0), 1.0f);
  EXPECT_EQ(seeded.lastToken, 22);
  // The seeded tag also counts as the detected language, before any audio has been processed.
  EXPECT_EQ(blockingWait([&] { return manager->detectedLanguage(); }), std::optional<std::string>("de"));
  EXPECT_EQ(log.lines(kMultilingualCategory),
            (std::vector<std::string>{"INFO Prompt id set to 1 for language de",
                                      "INFO Forced prefix: seeded decoder with lang-tag token id 22 for de"}));

  // A language without a tag changes nothing.
  log.clear();
  blockingWait([&] { return manager->setLanguage(std::string("xx")); });
  // Only the last line matters here, as the prompt line comes first. The token stays at 22 because
  // a skipped seed leaves the decoder state of the previous language in place.
  EXPECT_EQ(log.lines(kMultilingualCategory).back(), "INFO Forced prefix: no lang-tag token for xx; skipping seed");
  EXPECT_EQ(fieldsOf(manager).lastToken, 22);

  // A failing decoder is logged; prompt and code stay.
  observe(manager, roles, "decoder");
  log.clear();
  blockingWait([&] { return manager->setLanguage(std::string("en")); });
  // The failure is caught inside setLanguage and logged, so the call returns normally. The prompt
  // id is set before seeding is tried, which is why "en" already has its prompt 2 although the
  // decoder state still belongs to "de".
  EXPECT_EQ(log.lines(kMultilingualCategory).back(),
            "ERROR Forced prefix seeding failed: ASR processing failed: scripted decoder failure");
  EXPECT_EQ(blockingWait([&] { return manager->promptId(); }), 2);
  const auto failed = fieldsOf(manager);
  EXPECT_EQ(failed.currentLanguageCode, std::optional<std::string>("en"));
  EXPECT_EQ(failed.lastToken, 22);
}

// Two different reasons for no seed: a decoder that runs but returns no new state, and a folder
// that has only a fused model and hence no bare decoder to run.
TEST_F(MultilingualManagerTest, FoldersThatCannotSeedLeaveTheStateAlone) {
  struct SeedRow {
    const char* name;
    std::vector<MultilingualFolderModel> models;
    std::vector<std::string> roles;
    std::vector<std::string> lines;
  };
  // The first row expects one decoder call and a warning, as the lack of h_out shows only once the
  // output is there. The second expects neither a call nor a line, since there is nothing to try.
  const std::vector<SeedRow> rows = {
      {"no-h-out",
       {{"encoder"}, {"decoder", "decoder_without_h_out"}},
       {"decoder"},
       {"WARN Forced prefix: decoder did not return h_out/c_out; skipping"}},
      {"fused-only", {{"encoder"}, {"decoder_joint"}}, {}, {}},
  };
  for (const auto& row : rows) {
    auto manager = MultilingualManager::make();
    load(manager, folder(row.name, row.models));
    // Switched on while no language is set, so this call cannot seed by itself and the later
    // setLanguage is the only trigger.
    blockingWait([&] { return manager->setForcedPrefix(true); });
    std::vector<std::string> roles;
    observe(manager, roles);
    testing::LogCapture log;
    blockingWait([&] { return manager->setLanguage(std::string("de")); });
    EXPECT_EQ(roles, row.roles) << row.name;
    auto lines = log.lines(kMultilingualCategory);
    // The first line reports the prompt and belongs to setLanguage itself. Without it the
    // fused-only row is compared with an empty list.
    lines.erase(lines.begin());  // the prompt line
    EXPECT_EQ(lines, row.lines) << row.name;
    const auto fields = fieldsOf(manager);
    // 24 is the blank id from the pool's metadata, the token a loaded manager starts from. A seed
    // would have left 22, the tag for "de", here and in element 1 of the state.
    EXPECT_EQ(fields.lastToken, 24) << row.name;
    EXPECT_EQ(fields.hState->floatValue(1), 0.0f) << row.name;
    EXPECT_FALSE(fields.firstDetectedLanguage) << row.name;
  }
}

// Switches.

TEST(MultilingualSwitchesTest, TheComputeUnitSwitchReplacesTheBaseOnlyForKnownValues) {
  // Compares the complete output of a child for each value, both the resulting configuration and
  // the log line. A value of nullopt means that the variable is not set at all, in which case the
  // base is kept and nothing is logged.
  struct UnitsRow {
    std::optional<std::string> value;
    std::string output;
  };
  // Values are matched without regard to case and logged in upper case, so "cpu" appears as CPU.
  // Known values replace the base: "cpu_and_gpu" gives "1 0 0", with the base's other two settings
  // gone. "GPU" alone is not a known value, so it draws a warning and leaves the base at "0 1 1".
  const std::vector<UnitsRow> rows = {
      {"cpu", "0 0 0\nINFO SONDREL_DECODER_CU=CPU \u2192 MLComputeUnits.0\n"},
      {"CPU_ONLY", "0 0 0\nINFO SONDREL_DECODER_CU=CPU_ONLY \u2192 MLComputeUnits.0\n"},
      {"cpu_and_gpu", "1 0 0\nINFO SONDREL_DECODER_CU=CPU_AND_GPU \u2192 MLComputeUnits.1\n"},
      {"All", "2 0 0\nINFO SONDREL_DECODER_CU=ALL \u2192 MLComputeUnits.2\n"},
      {"cpu_and_ne", "3 0 0\nINFO SONDREL_DECODER_CU=CPU_AND_NE \u2192 MLComputeUnits.3\n"},
      {"GPU", "0 1 1\nWARN Unknown value for SONDREL_DECODER_CU: GPU; ignoring\n"},
      {"", "0 1 1\nWARN Unknown value for SONDREL_DECODER_CU: ; ignoring\n"},
      {std::nullopt, "0 1 1\n"},
  };
  for (const auto& row : rows) {
    testing::ChildOptions options;
    if (row.value) {
      options.environment = {{"SONDREL_DECODER_CU", *row.value}};
    } else {
      // Removed explicitly rather than just left out of the list, so that a value set in the
      // environment of the test run cannot decide this row.
      options.unsetEnvironment = {"SONDREL_DECODER_CU"};
    }
    const auto result = testing::runChildScenario("multilingual-compute-units", options);
    // Stops the test before the outputs are compared, and shows the child's error stream, which
    // explains a crash better than a mismatch in its partial output would.
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, row.output) << row.value.value_or("(unset)");
  }
}

// Guards the default-on behaviour of the speculative path: only three words, in any case, switch
// it off. "off" is not among them, surrounding blanks are not trimmed (" no" does not count) and
// an unset variable leaves the path on.
TEST(MultilingualSwitchesTest, OnlyZeroFalseAndNoAreAnExplicitSwitchOff) {
  for (const char* off : {"FALSE", "No", "0", "false", "no"}) EXPECT_TRUE(MultilingualManager::isExplicitlyDisabled(off)) << off;
  for (const char* on : {"off", "", "1", " no", "yes"}) EXPECT_FALSE(MultilingualManager::isExplicitlyDisabled(on)) << on;
  EXPECT_FALSE(MultilingualManager::isExplicitlyDisabled(std::nullopt));
}

// The compiled-model cache, the output backings and the warm-up.

TEST_F(MultilingualManagerTest, CompiledModelsAreFoundOrCompiledOnceBesideTheirPackage) {
  // One manager and one capture pass through five situations: both forms present, package only,
  // package already compiled, neither form, and a compiled copy that cannot be moved into place.
  // The log is cleared between steps so that each comparison sees only its own lines.
  auto manager = MultilingualManager::make();
  testing::LogCapture log;
  const auto both = folder("both", {{"encoder"}, {"encoder", "encoder", true}});
  // With both forms in the folder the compiled one is returned and no compile line is logged, so
  // the package is not touched.
  EXPECT_EQ(blockingWait([&] { return manager->compiledModelURL(both, "encoder.mlmodelc", "encoder.mlpackage"); }),
            both / "encoder.mlmodelc");
  EXPECT_TRUE(log.lines(kMultilingualCategory).empty());

  const auto packaged = folder("packaged", {{"encoder", "encoder", true}});
  const auto compiled =
      blockingWait([&] { return manager->compiledModelURL(packaged, "encoder.mlmodelc", "encoder.mlpackage"); });
  EXPECT_EQ(compiled, packaged / "encoder.mlmodelc");
  // Compiling adds a sibling and keeps the package. The model bytes are the same in both, and the
  // compiled folder additionally has coremldata.bin.
  EXPECT_TRUE(std::filesystem::exists(packaged / "encoder.mlpackage" / "model.onnx"));
  EXPECT_EQ(korvello::readFileContents((compiled / "model.onnx").string()),
            korvello::readFileContents((packaged / "encoder.mlpackage" / "model.onnx").string()));
  EXPECT_TRUE(std::filesystem::exists(compiled / "coremldata.bin"));
  // Counts the direct entries of the folder, so a working directory left behind by the compile
  // step would raise the number to 5 and fail here.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(packaged), std::filesystem::directory_iterator()), 4)
      << "only metadata, tokenizer, package and compiled model";
  EXPECT_EQ(log.lines(kMultilingualCategory),
            (std::vector<std::string>{"INFO Compiling encoder.mlpackage to .mlmodelc (first run only)..."}));
  log.clear();
  // The second request finds the copy made by the first. The silent log is the evidence that
  // nothing was compiled again.
  EXPECT_EQ(blockingWait([&] { return manager->compiledModelURL(packaged, "encoder.mlmodelc", "encoder.mlpackage"); }),
            compiled);
  EXPECT_TRUE(log.lines(kMultilingualCategory).empty());

  const auto empty = folder("empty", {});
  // The macro after the call is reached only if no exception was thrown, and turns a wrongly
  // accepted folder into a failure. An exception of another type would leave the test body and
  // fail it as well.
  try {
    blockingWait([&] { return manager->compiledModelURL(empty, "encoder.mlmodelc", "encoder.mlpackage"); });
    ADD_FAILURE() << "a folder without the model was accepted";
  } catch (const ASRError& e) {
    EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed);
    EXPECT_EQ(e.payload(), "Could not find encoder.mlmodelc or encoder.mlpackage in " + empty.string());
  }

  // A copy that cannot be kept leaves the package, which loads.
  const auto stuck = folder("stuck", {{"encoder", "encoder", true}});
  // Makes the final move of the compiled copy fail on purpose. The setting stays on for the rest
  // of the test, so the load further down meets the same failure.
  blockingWait([&] { return manager->TEST_failCompiledModelMove(true); });
  log.clear();
  EXPECT_EQ(blockingWait([&] { return manager->compiledModelURL(stuck, "encoder.mlmodelc", "encoder.mlpackage"); }),
            stuck / "encoder.mlpackage");
  const auto lines = log.lines(kMultilingualCategory);
  ASSERT_EQ(lines.size(), 2u);
  // rfind with position 0 can match only at the start, so this is a prefix check. The text between
  // the parentheses is the system's reason and may vary, hence the separate check of the last 19
  // characters, the length of "); using temp path.".
  EXPECT_EQ(lines[1].rfind("WARN Could not cache compiled model next to .mlpackage (", 0), 0u) << lines[1];
  EXPECT_EQ(lines[1].substr(lines[1].size() - 19), "); using temp path.");
  // Metadata, tokenizer and package make 3. A half-finished compiled folder beside them would be
  // found as the compiled model by the next lookup.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(stuck), std::filesystem::directory_iterator()), 3)
      << "no sibling is left behind";
  // Shows that the package path returned above is usable: the encoder is there after the load,
  // although no compiled copy exists beside the package.
  load(manager, stuck);
  EXPECT_TRUE(fieldsOf(manager).encoder);
  EXPECT_FALSE(std::filesystem::exists(stuck / "encoder.mlmodelc"));
}

// Preallocated output arrays are made only for outputs that may be overwritten by the next
// prediction. When a model has none, the result is empty rather than options without backings, and
// callers have to test it before use.
TEST(MultilingualBackingsTest, OnlyFixedShapeOutputsThatAreNoStateGetBackings) {
  const auto pool = testing::multilingualStreamingPool();
  EXPECT_FALSE(MultilingualManager::makeOutputBackings(nullptr));
  EXPECT_FALSE(MultilingualManager::makeOutputBackings(korvello::MLModel::load(pool / "decoder_only_state.mlmodelc")));
  EXPECT_FALSE(MultilingualManager::makeOutputBackings(korvello::MLModel::load(pool / "encoder_open_time.mlmodelc")));
  const auto decoder = MultilingualManager::makeOutputBackings(korvello::MLModel::load(pool / "decoder.mlmodelc"));
  ASSERT_TRUE(decoder);
  // The test decoder also returns h_out and c_out, but they are left out. They become the inputs
  // of the next call, and a reused backing would have that call write over the state it is
  // reading.
  ASSERT_EQ(decoder->outputBackings.size(), 1u);
  EXPECT_EQ(decoder->outputBackings.at("decoder_out")->shape(), (std::vector<std::int64_t>{1, 640, 1}));
  const auto batched = MultilingualManager::makeOutputBackings(korvello::MLModel::load(pool / "joint_noencproj_batched_float16.mlmodelc"));
  ASSERT_TRUE(batched);
  // The backing takes the element type of the model's output, here float16, instead of a fixed
  // float32.
  EXPECT_EQ(batched->outputBackings.at("logits")->dataType(), korvello::MLMultiArrayDataType::float16);
}

// Warm-up runs the encoder once and then the models of one decoding path, purely for their side
// effect on the runtime. The rows fix which path is chosen, the checks after them that no result
// reaches the stream state.
TEST_F(MultilingualManagerTest, TheWarmUpRunsTheFirstMatchingPathAndChangesNothing) {
  struct WarmRow {
    const char* name;
    std::vector<MultilingualFolderModel> models;
    std::string failing;
    std::vector<std::string> roles;
  };
  // The argmax fusion is preferred over the bare pair. A noencproj fusion is not used for warm-up:
  // with the bare models beside it, decoder and joint run instead. In the row with the failing
  // decoder the joint is still called, so one failure does not end the warm-up.
  const std::vector<WarmRow> rows = {
      {"argmax-and-merged",
       {{"encoder"}, {"decoder"}, {"joint"}, {"decoder_joint_argmax"}, {"decoder_joint_noencproj"}},
       {},
       {"encoder", "decoder_joint_argmax"}},
      {"noencproj-and-legacy",
       {{"encoder"}, {"decoder"}, {"joint"}, {"decoder_joint_noencproj"}},
       {},
       {"encoder", "decoder", "joint"}},
      {"legacy-failing-decoder", {{"encoder"}, {"decoder"}, {"joint"}}, "decoder", {"encoder", "decoder", "joint"}},
      {"batched-only", {{"encoder"}, {"joint_noencproj_batched"}}, {}, {"encoder", "joint_noencproj_batched"}},
  };
  for (const auto& row : rows) {
    auto manager = MultilingualManager::make();
    load(manager, folder(row.name, row.models));
    blockingWait([&] { return manager->setForcedPrefix(false); });
    std::vector<std::string> roles;
    observe(manager, roles, row.failing);
    const auto before = fieldsOf(manager);
    testing::LogCapture log;
    blockingWait([&] { return manager->warmUpModels(); });
    EXPECT_EQ(roles, row.roles) << row.name;
    // The same single line is expected in the row whose decoder throws, so the failure is neither
    // passed to the caller nor logged in this category.
    EXPECT_EQ(log.lines(kMultilingualCategory), (std::vector<std::string>{"INFO Model warm-up complete"})) << row.name;
    const auto after = fieldsOf(manager);
    // Compares pointers: the very same arrays have to be in place afterwards. The element checks
    // below add that these arrays were not written to either.
    EXPECT_EQ(after.hState, before.hState) << row.name;
    EXPECT_EQ(after.cacheChannel, before.cacheChannel) << row.name;
    // A test encoder given a cache length of 1 answers 2, so a stored result would show up here.
    // The decoder state is checked likewise through element 0, which a stored decoder run would
    // raise from 0, as the forced prefix shows.
    EXPECT_EQ(after.cacheLen->floatValue(0), 1.0f) << row.name;
    EXPECT_EQ(after.hState->floatValue(0), 0.0f) << row.name;
    EXPECT_EQ(after.lastToken, before.lastToken) << row.name;
  }

  // Before the stream state exists nothing runs.
  auto fresh = MultilingualManager::make();
  std::vector<std::string> roles;
  observe(fresh, roles);
  testing::LogCapture log;
  blockingWait([&] { return fresh->warmUpModels(); });
  EXPECT_TRUE(roles.empty());
  // Not even the completion line is logged, which separates a skipped warm-up from one whose
  // models all failed.
  EXPECT_TRUE(log.lines(kMultilingualCategory).empty());
}

// Loading.

TEST_F(MultilingualManagerTest, LoadingPicksOneFusedModelAndReportsTheSpeculativePath) {
  struct LoadRow {
    const char* name;
    std::vector<MultilingualFolderModel> models;
    std::vector<std::string> loaded;  // fused and batched models present afterwards
    std::int64_t k;
    std::vector<std::string> lines;   // log lines of interest, in order
  };
  const std::string missing = "INFO Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
  // Of the fused models, argmax wins over noencproj and noencproj over the plain merged one. The
  // losing decoder_joint is given content that is no model, so opening it would throw and fail the
  // row. K becomes 4 when the batched joint's encoder_proj input fixes the number of frames. The
  // flat and open variants do not reveal one, so K stays at 8 and the line that reports it is not
  // logged.
  const std::vector<LoadRow> rows = {
      {"package-only",
       {{"encoder", "encoder", true}},
       {},
       8,
       {"INFO Compiling encoder.mlpackage to .mlmodelc (first run only)...", missing}},
      {"argmax-beats-merged",
       {{"encoder"}, {"decoder_joint_argmax"}, {"decoder_joint", "not_onnx"}},
       {"decoder_joint_argmax"},
       8,
       {"INFO Loaded decoder_joint_argmax \u2014 using triple-fusion inner-loop path", missing}},
      {"noencproj-package-beats-merged",
       {{"encoder"}, {"decoder_joint_noencproj", "decoder_joint_noencproj", true}, {"decoder_joint", "not_onnx"}},
       {"decoder_joint_noencproj"},
       8,
       {"INFO Compiling decoder_joint_noencproj.mlpackage to .mlmodelc (first run only)...",
        "INFO Loaded decoder_joint_noencproj \u2014 using B3+B1 inner-loop path", missing}},
      {"merged",
       {{"encoder"}, {"decoder_joint"}, {"joint_noencproj_batched"}},
       {"decoder_joint", "joint_noencproj_batched"},
       4,
       {"INFO Loaded decoder_joint \u2014 using merged inner-loop path",
        "INFO Loaded joint_noencproj_batched \u2014 smart speculative-blank path available",
        "INFO Smart-spec K = 4 (from joint_noencproj_batched encoder_proj input shape)",
        "INFO Smart-spec: enabled (default-on; assets present; K=4)"}},
      {"flat-batched",
       {{"encoder"}, {"joint_noencproj_batched", "joint_noencproj_batched_flat"}},
       {"joint_noencproj_batched"},
       8,
       {"INFO Loaded joint_noencproj_batched \u2014 smart speculative-blank path available",
        "INFO Smart-spec: enabled (default-on; assets present; K=8)"}},
      {"open-batched",
       {{"encoder"}, {"joint_noencproj_batched", "joint_noencproj_batched_open"}},
       {"joint_noencproj_batched"},
       8,
       {"INFO Loaded joint_noencproj_batched \u2014 smart speculative-blank path available",
        "INFO Smart-spec: enabled (default-on; assets present; K=8)"}},
  };
  for (const auto& row : rows) {
    const auto path = folder(row.name, row.models);
    auto manager = MultilingualManager::make();
    testing::LogCapture log;
    load(manager, path);
    const auto fields = fieldsOf(manager);
    std::vector<std::string> loaded;
    // Checked in a fixed order, so the names come out in the same order as in the rows.
    if (fields.decoderJointArgmax) loaded.push_back("decoder_joint_argmax");
    if (fields.decoderJointNoEncProj) loaded.push_back("decoder_joint_noencproj");
    if (fields.decoderJoint) loaded.push_back("decoder_joint");
    if (fields.jointNoEncProjBatched) loaded.push_back("joint_noencproj_batched");
    EXPECT_EQ(loaded, row.loaded) << row.name;
    // None of these folders has bare models, so a load has to succeed on the encoder alone, as the
    // package-only row shows.
    EXPECT_FALSE(fields.decoder || fields.joint) << row.name;
    EXPECT_EQ(fields.jointNoEncProjBatchedK, row.k) << row.name;
    std::vector<std::string> lines;
    for (const auto& line : log.lines(kMultilingualCategory)) {
      // Picks the lines the rows talk about. The letter after "Loaded" matters: "Loaded d" and
      // "Loaded j" cover the decoder and joint models, while lines such as "Loaded multilingual
      // config" and "Loaded stateful encoder" are left out.
      if (line.find("Compiling") != std::string::npos || line.find("Loaded d") != std::string::npos ||
          line.find("Loaded j") != std::string::npos || line.find("Smart-spec") != std::string::npos) {
        lines.push_back(line);
      }
    }
    EXPECT_EQ(lines, row.lines) << row.name;
    // Three facts that have to agree: the metadata names 24 as the blank, the tokenizer has
    // "<blank>" at 24, and the prompt has moved from the built-in 101 to the folder's 0.
    EXPECT_EQ(fields.config.blankIdx, 24) << row.name;
    EXPECT_EQ(fields.currentPromptId, 0) << row.name;
    EXPECT_EQ(fields.tokenizer->rawToken(24), std::optional<std::string>("<blank>")) << row.name;
    EXPECT_TRUE(fields.encoderStepBuf && fields.encoderProjStepBuf && fields.tokenInputBuf && fields.tokenLenBuf)
        << row.name;
    // Room for a single encoder frame: 16 channels and one time step, the same shape the joint
    // model tests feed as their "encoder" input.
    EXPECT_EQ(fields.encoderStepBuf->shape(), (std::vector<std::int64_t>{1, 16, 1})) << row.name;
  }

  // The second load of a package-only folder finds the compiled copy.
  auto again = MultilingualManager::make();
  testing::LogCapture log;
  // Depends on the first row of the loop above having compiled the encoder in this very folder. A
  // new manager is used, so the only thing that can carry over is the copy on disk.
  load(again, dir_ / "package-only");
  for (const auto& line : log.lines(kMultilingualCategory)) EXPECT_EQ(line.find("Compiling"), std::string::npos) << line;
}

// Covers what the fused folders above do not: an encoder that keeps its caches inside the runtime,
// and prediction options for the bare decoder and joint.
TEST_F(MultilingualManagerTest, AStatefulEncoderGetsItsStateAndBareModelsTheirOptions) {
  auto manager = MultilingualManager::make();
  testing::LogCapture log;
  load(manager, folder("stateful", {{"encoder", "encoder_stateful"}, {"decoder"}, {"joint"}}));
  const auto fields = fieldsOf(manager);
  ASSERT_TRUE(fields.encoderState);
  // The state belongs to this manager and stands in for cache arrays passed in and out of each
  // call. Its shapes come from the model, for example {1, 2, 16, 4} for cache_time.
  EXPECT_EQ(fields.encoderState->stateNames(), (std::vector<std::string>{"cache_channel", "cache_time"}));
  EXPECT_EQ(fields.encoderState->multiArray("cache_time")->shape(), (std::vector<std::int64_t>{1, 2, 16, 4}));
  EXPECT_TRUE(fields.decoder && fields.joint);
  ASSERT_TRUE(fields.decoderPredictionOptions && fields.jointPredictionOptions);
  // State outputs such as h_out and cache_len_out have no backing, while plain results such as
  // logits and encoded do. Counting the key avoids at(), which would throw for an absent name.
  EXPECT_EQ(fields.decoderPredictionOptions->outputBackings.count("h_out"), 0u);
  EXPECT_EQ(fields.jointPredictionOptions->outputBackings.count("logits"), 1u);
  ASSERT_TRUE(fields.encoderPredictionOptions);
  EXPECT_EQ(fields.encoderPredictionOptions->outputBackings.count("encoded"), 1u);
  EXPECT_EQ(fields.encoderPredictionOptions->outputBackings.count("cache_len_out"), 0u);
  const auto lines = log.lines(kMultilingualCategory);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "INFO Loaded stateful encoder (MLState cache) \u2014 using ANE-resident cache path"),
            lines.end());
  // Has to be the last line, since it tells the reader of a log that the whole load succeeded. The
  // duration comes from the folder's metadata.
  EXPECT_EQ(lines.back(), "INFO Nemotron multilingual models loaded successfully (1120ms chunks).");
}

// Separates two kinds of failure. Metadata that cannot be used is refused before the manager takes
// anything over, whereas an error in a model file comes after the configuration has been stored
// and leaves it there.
TEST_F(MultilingualManagerTest, FoldersItCannotUseAreRefused) {
  auto manager = MultilingualManager::make();
  // One manager is used for all refused folders. Since this runs after each of them, a value left
  // behind by one refusal would surface at the latest in the next check.
  const auto untouched = [&](const std::string& what) {
    const auto fields = fieldsOf(manager);
    EXPECT_EQ(fields.config, NemotronMultilingualStreamingConfig{}) << what;
    EXPECT_EQ(fields.lastToken, 13087) << what;
    EXPECT_FALSE(fields.encoder || fields.melExtractor || fields.tokenizer) << what;
  };
  // Expects an ASRError with exactly this message and then checks the manager. The message names
  // the key and the offending number, so someone with a faulty folder can find the entry.
  const auto refused = [&](const std::filesystem::path& path, const std::string& message) {
    try {
      load(manager, path);
      ADD_FAILURE() << path << " was accepted";
    } catch (const ASRError& e) {
      EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed);
      EXPECT_EQ(e.payload(), message);
    }
    untouched(path.filename().string());
  };
  const auto bare = dir_ / "bare";
  std::filesystem::create_directories(bare);
  refused(bare, "metadata.json not found at " + (bare / "metadata.json").string() +
                    ". The multilingual variant requires it for prompt_dictionary and lang_tag_token_ids.");
  struct RefusalRow {
    const char* name;
    korvello::Json changes;
    std::string message;
  };
  // The numbers sit just outside the 32-bit range or far beyond it. Cut to 32 bits, 4294967296
  // would turn into 0 and -2147483649 into 2147483647, both looking like ordinary ids, so the
  // range has to be checked before narrowing. In "wide-tag" the valid 22 comes first, which shows
  // that later entries of the list are checked too.
  const std::vector<RefusalRow> rows = {
      {"wide-blank", {{"blank_idx", 4294967296LL}}, "blank_idx 4294967296 does not fit a 32-bit token id"},
      {"wide-tag", {{"lang_tag_token_ids", {22, -2147483649LL}}},
       "lang_tag_token_ids -2147483649 does not fit a 32-bit token id"},
      {"wide-default", {{"default_prompt_id", 2147483648LL}}, "default_prompt_id 2147483648 does not fit a 32-bit prompt id"},
      {"wide-prompt", {{"prompt_dictionary", {{"auto", 0}, {"de", 3000000000LL}}}},
       "prompt_dictionary 3000000000 does not fit a 32-bit prompt id"},
      {"zero-chunk", {{"chunk_mel_frames", 0}}, "chunk_mel_frames 0 is not a usable chunk length"},
      {"huge-chunk", {{"chunk_mel_frames", 100000000000000000LL}},
       "chunk_mel_frames 100000000000000000 is not a usable chunk length"},
  };
  for (const auto& row : rows) refused(folder(row.name, {{"encoder"}}, metadataWith(row.changes)), row.message);
  // Past the metadata nothing is undone: a missing encoder leaves the folder's configuration.
  try {
    load(manager, folder("no-encoder", {{"decoder"}}));
    ADD_FAILURE() << "a folder without an encoder was accepted";
  } catch (const ASRError& e) {
    EXPECT_EQ(e.payload(), "Could not find encoder.mlmodelc or encoder.mlpackage in " + (dir_ / "no-encoder").string());
  }
  // 24 is this folder's blank id. The refused folders left the default configuration, so the value
  // can only have been taken from the load that failed here.
  EXPECT_EQ(fieldsOf(manager).config.blankIdx, 24);

  // A decoder that fails to load ends the load, which has already taken the folder's configuration.
  try {
    // The blank id 20 differs from the 24 of the folder before, which makes it possible to tell
    // whose configuration the manager holds after the failure.
    load(manager, folder("broken-decoder", {{"encoder"}, {"decoder", "not_onnx"}}, metadataWith({{"blank_idx", 20}})));
    ADD_FAILURE() << "a broken decoder was accepted";
  } catch (const korvello::MLModelError& e) {
    EXPECT_EQ(e.errorCode(), korvello::MLModelErrorCode::invalidModel);
  }
  const auto fields = fieldsOf(manager);
  EXPECT_EQ(fields.config.blankIdx, 20);
  // The encoder is loaded before the decoder, so it is already in place when the broken decoder
  // throws. A caller that catches this error has a manager with an encoder and no decode path.
  EXPECT_TRUE(fields.encoder);
  EXPECT_FALSE(fields.decoder);
}

// Runs a full load in a child for each set of variables and compares what the models were given
// with what was logged. All rows share one folder without a batched joint, so the speculative path
// cannot become available in any of them.
TEST_F(MultilingualManagerTest, TheSwitchesReachTheirModels) {
  const auto path = folder("switches", {{"encoder"}, {"decoder"}, {"joint"}});
  struct SwitchRow {
    std::vector<std::pair<std::string, std::string>> environment;
    std::string output;
  };
  const std::string missingInfo =
      "INFO Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop\n";
  // A model without a valid switch keeps 3, CPU and neural accelerator. The override lines come in
  // the order encoder, decoder, joint. For the speculative switch the value is logged as written
  // ("False", "NO"), unlike the upper-cased compute units. Setting it to 1 asks for the path
  // explicitly, and the lacking asset is then reported as a warning instead of as information.
  const std::vector<SwitchRow> rows = {
      {{{"SONDREL_ENCODER_CU", "cpu_and_ne"}, {"SONDREL_DECODER_CU", "GPU"}},
       "encoder 3 decoder 3\nINFO SONDREL_ENCODER_CU=CPU_AND_NE \u2192 MLComputeUnits.3\n"
       "WARN Unknown value for SONDREL_DECODER_CU: GPU; ignoring\n" + missingInfo},
      {{{"SONDREL_DECODER_CU", "cpu"}, {"SONDREL_JOINT_CU", "all"}},
       "encoder 3 decoder 0\nINFO SONDREL_DECODER_CU=CPU \u2192 MLComputeUnits.0\n"
       "INFO SONDREL_JOINT_CU=ALL \u2192 MLComputeUnits.2\n" + missingInfo},
      {{{"SONDREL_ENABLE_SMART_SPECULATIVE", "False"}},
       "encoder 3 decoder 3\nINFO Smart-spec: explicitly disabled via SONDREL_ENABLE_SMART_SPECULATIVE=False\n"},
      {{{"SONDREL_ENABLE_SMART_SPECULATIVE", "NO"}},
       "encoder 3 decoder 3\nINFO Smart-spec: explicitly disabled via SONDREL_ENABLE_SMART_SPECULATIVE=NO\n"},
      {{{"SONDREL_ENABLE_SMART_SPECULATIVE", "1"}},
       "encoder 3 decoder 3\nWARN Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to "
       "legacy inner loop\n"},
  };
  for (const auto& row : rows) {
    testing::ChildOptions options;
    options.environment = row.environment;
    options.environment.emplace_back("MULTILINGUAL_TEST_FOLDER", path.string());
    // Lists all the switches, including those the row sets. The rows rely on a set value winning
    // over its removal, so this clears just the ones inherited from outside.
    options.unsetEnvironment = {"SONDREL_ENCODER_CU", "SONDREL_DECODER_CU", "SONDREL_JOINT_CU",
                                "SONDREL_DECODERJOINT_CU", "SONDREL_JOINT_BATCHED_CU",
                                "SONDREL_ENABLE_SMART_SPECULATIVE"};
    const auto result = testing::runChildScenario("multilingual-load", options);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, row.output) << row.environment.front().first;
  }
}

// A reload starts from nothing: the second folder's manager equals a new
// manager loaded from it alone.
TEST_F(MultilingualManagerTest, AReloadKeepsNothingOfTheFirstFolder) {
  // Holds nearly every optional kind of model, so that a reload has much to clear away: encoder
  // state, a fused model, the batched joint with its K of 4, and the options that go with them.
  const auto first = folder("first", {{"encoder", "encoder_stateful"},
                                      {"decoder_joint_argmax"},
                                      {"joint_noencproj_batched"},
                                      {"decoder"},
                                      {"joint"}});
  // Has only the plain encoder and the bare pair. The blank 21 and the default prompt 2 differ
  // from the pool's values, so a leftover from the first folder cannot pass for a value of the
  // second.
  const auto second = folder("second", {{"encoder"}, {"decoder"}, {"joint"}},
                             metadataWith({{"blank_idx", 21}, {"default_prompt_id", 2}}));
  auto reloaded = MultilingualManager::make();
  load(reloaded, first);
  // 3 is neither folder's default, so a prompt chosen by the caller that survived the reload would
  // be visible as a difference.
  blockingWait([&] { return reloaded->setPromptId(3); });
  load(reloaded, second);
  auto fresh = MultilingualManager::make();
  load(fresh, second);

  // The two managers load their own model objects, whose pointers naturally differ. Reducing each
  // to present or absent gives lists that can be compared. K, the last token, the prompt id and
  // the cache length enter as numbers.
  const auto summary = [](const MultilingualManager::Fields& f) {
    const auto present = [](const auto& p) { return static_cast<bool>(p); };
    return std::vector<std::int64_t>{present(f.encoder), present(f.decoder), present(f.joint), present(f.decoderJoint),
                                     present(f.decoderJointArgmax), present(f.decoderJointNoEncProj),
                                     present(f.jointNoEncProjBatched), f.jointNoEncProjBatchedK,
                                     present(f.encoderState), present(f.encoderPredictionOptions),
                                     present(f.decoderPredictionOptions), present(f.jointPredictionOptions),
                                     present(f.decoderJointPredictionOptions),
                                     present(f.decoderJointArgmaxPredictionOptions),
                                     present(f.decoderJointNoEncProjPredictionOptions),
                                     present(f.jointNoEncProjBatchedPredictionOptions), present(f.melCache),
                                     present(f.prefetchedEncoded), f.lastToken, f.currentPromptId,
                                     static_cast<std::int64_t>(f.cacheLen->floatValue(0)), present(f.encProjBatchReusable)};
  };
  const auto a = fieldsOf(reloaded);
  const auto b = fieldsOf(fresh);
  EXPECT_EQ(summary(a), summary(b));
  EXPECT_EQ(a.config, b.config);
  // A fixed value beside the comparison: equality alone would also hold if both managers had
  // ignored the folder's blank id.
  EXPECT_EQ(a.lastToken, 21);
  EXPECT_EQ(a.tokenizer->langTagTokenIds(), b.tokenizer->langTagTokenIds());
  EXPECT_EQ(a.encoder->modelDescription(), b.encoder->modelDescription());
}

// Shared models.

TEST_F(MultilingualManagerTest, APreloadTakesOneFusedModelAndNeedsADecodePath) {
  struct SharedRow {
    const char* name;
    std::vector<MultilingualFolderModel> models;
    std::string error;                 // empty: the preload succeeds
    std::vector<std::string> present;  // models of the value
    std::vector<std::string> lines;    // the lines between the config line and the closing line
  };
  // Logged when a fused model is used and both bare models are absent. A folder with a fused model
  // and just a decoder does not produce it.
  const std::string lean = "INFO Lean B1 ship: bare decoder/joint omitted; using fused decode path only.";
  // A decode path is either a fused model or both bare ones, so "decoder-only" fails. The batched
  // joint additionally needs both bare models, even beside a fused one. Content that is no model
  // marks entries that must not be opened: the package beside a compiled decoder, and the fused
  // models that lose the choice.
  const std::vector<SharedRow> rows = {
      {"both-forms",
       {{"encoder"}, {"decoder"}, {"decoder", "not_onnx", true}, {"joint"}},
       {},
       {"decoder", "joint"},
       {"INFO Loaded shared decoder.mlmodelc", "INFO Loaded shared joint.mlmodelc"}},
      {"lean", {{"encoder"}, {"decoder_joint"}}, {}, {"decoder_joint"}, {"INFO Loaded shared decoder_joint.mlmodelc", lean}},
      {"decoder-only", {{"encoder"}, {"decoder"}}, "No decode path", {}, {}},
      {"argmax-first",
       {{"encoder"},
        {"decoder_joint_argmax"},
        {"decoder_joint_noencproj", "not_onnx", true},
        {"decoder_joint", "not_onnx"}},
       {},
       {"decoder_joint_argmax"},
       {"INFO Loaded shared decoder_joint_argmax.mlmodelc", lean}},
      {"noencproj-package",
       {{"encoder", "encoder_stateful", true}, {"decoder_joint_noencproj", "decoder_joint_noencproj", true},
        {"decoder_joint", "not_onnx"}},
       {},
       {"decoder_joint_noencproj"},
       {"INFO Encoder has MLState \u2014 per-stream state will be allocated on consumer init",
        "INFO Compiled + loaded shared decoder_joint_noencproj.mlpackage", lean}},
      {"fused-and-decoder",
       {{"encoder"}, {"decoder_joint"}, {"decoder"}},
       {},
       {"decoder", "decoder_joint"},
       {"INFO Loaded shared decoder.mlmodelc", "INFO Loaded shared decoder_joint.mlmodelc"}},
      {"batched-without-bare", {{"encoder"}, {"decoder_joint"}, {"joint_noencproj_batched"}}, "Smart-spec asset", {}, {}},
      {"batched-with-bare",
       {{"encoder"}, {"decoder_joint"}, {"joint_noencproj_batched"}, {"decoder"}, {"joint"}},
       {},
       {"decoder", "joint", "decoder_joint", "joint_noencproj_batched"},
       {"INFO Loaded shared decoder.mlmodelc", "INFO Loaded shared joint.mlmodelc",
        "INFO Loaded shared decoder_joint.mlmodelc", "INFO Loaded shared joint_noencproj_batched.mlmodelc"}},
  };
  // The rows name their error by a short key that starts the message. The first text has a
  // placeholder for the folder, the second has none.
  const std::map<std::string, std::string> errors = {
      {"No decode path", "No decode path in {}: provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + "
                         "joint.mlmodelc."},
      {"Smart-spec asset", "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing \u2014 K=4 "
                           "needs both. Either add them or remove the smart-spec asset."}};
  for (const auto& row : rows) {
    const auto path = folder(row.name, row.models);
    testing::LogCapture log;
    if (!row.error.empty()) {
      try {
        blockingWait([&] { return MultilingualManager::preloadShared(path); });
        ADD_FAILURE() << row.name << " was accepted";
      } catch (const ASRError& e) {
        // The format string is picked at run time, so it needs fmt::runtime to get past the
        // compile-time check. The path is passed in both cases, and a message without a
        // placeholder simply does not use it.
        EXPECT_EQ(e.payload(), fmt::format(fmt::runtime(errors.at(row.error)), path.string())) << row.name;
      }
      // A refused preload returns no value to look at, so the remaining checks are skipped for
      // this row.
      continue;
    }
    const auto shared = blockingWait([&] { return MultilingualManager::preloadShared(path); });
    std::vector<std::string> present;
    if (shared.decoder) present.push_back("decoder");
    if (shared.joint) present.push_back("joint");
    if (shared.decoderJointArgmax) present.push_back("decoder_joint_argmax");
    if (shared.decoderJointNoEncProj) present.push_back("decoder_joint_noencproj");
    if (shared.decoderJoint) present.push_back("decoder_joint");
    if (shared.jointNoEncProjBatched) present.push_back("joint_noencproj_batched");
    EXPECT_EQ(present, row.present) << row.name;
    auto lines = log.lines(kMultilingualCategory);
    // The slice further down drops two lines at the front and one at the back. With fewer than 3
    // lines its end would lie before its beginning, so the test has to stop here.
    ASSERT_GE(lines.size(), 3u) << row.name;
    EXPECT_EQ(lines[0], "INFO Preloading shared Nemotron multilingual models from " + path.string() + "...");
    EXPECT_EQ(lines[1], "INFO Loaded multilingual config: 1120ms chunks, vocab=24, 4 prompts");
    EXPECT_EQ(lines.back(), "INFO Shared models preload complete \u2014 ready for N consumers");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end() - 1), row.lines) << row.name;
    EXPECT_EQ(shared.mlConfiguration.computeUnits, korvello::MLComputeUnits::cpuAndNeuralAccelerator);
    // The tokenizer is part of the shared value and has already been given the tags from the
    // metadata, so consumers do not need to read that file again.
    EXPECT_EQ(shared.tokenizer->langTagTokenIds(), (std::set<std::int64_t>{22, 23}));
  }
  // No temporary bundle arises from the packages.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "noencproj-package" / "decoder_joint_noencproj.mlmodelc"));

  // The three refusals that follow correspond to those of loadModels, but the first two have their
  // own wording: no hint about the prompt dictionary here, and "Neither … nor" for the encoder.
  const auto bare = dir_ / "bare";
  std::filesystem::create_directories(bare);
  try {
    blockingWait([&] { return MultilingualManager::preloadShared(bare); });
    ADD_FAILURE() << "a folder without metadata was accepted";
  } catch (const ASRError& e) {
    EXPECT_EQ(e.payload(), "metadata.json not found at " + (bare / "metadata.json").string() + ".");
  }
  const auto noEncoder = folder("no-encoder", {{"decoder_joint"}});
  try {
    blockingWait([&] { return MultilingualManager::preloadShared(noEncoder); });
    ADD_FAILURE() << "a folder without an encoder was accepted";
  } catch (const ASRError& e) {
    EXPECT_EQ(e.payload(), "Neither encoder.mlmodelc nor encoder.mlpackage found in " + noEncoder.string());
  }
  try {
    blockingWait([&] {
      // The range check on the metadata applies to preloading as well. The folder has a usable
      // encoder and fused model, so the blank id is the only reason to refuse it.
      return MultilingualManager::preloadShared(folder("wide", {{"encoder"}, {"decoder_joint"}}, metadataWith({{"blank_idx", -2147483649LL}})));
    });
    ADD_FAILURE() << "a blank beyond 32 bits was accepted";
  } catch (const ASRError& e) {
    EXPECT_EQ(e.payload(), "blank_idx -2147483649 does not fit a 32-bit token id");
  }
}

// The encoder switch is set to cpu in both rows, yet the encoder is expected at 3 and no line
// about it appears. A preload thus heeds the batched joint's variable and not the encoder's. In
// the folder without that model the override is still evaluated and logged, while the model itself
// shows as -1.
TEST_F(MultilingualManagerTest, TheBatchedJointTakesItsOwnSwitch) {
  const auto with = folder("with-batched", {{"encoder"}, {"decoder"}, {"joint"}, {"joint_noencproj_batched"}});
  const auto without = folder("without-batched", {{"encoder"}, {"decoder_joint"}});
  struct PreloadSwitchRow {
    std::filesystem::path folder;
    std::string output;
  };
  for (const auto& row : std::vector<PreloadSwitchRow>{
           {with, "encoder 3 batched 0\nINFO SONDREL_JOINT_BATCHED_CU=CPU_ONLY \u2192 MLComputeUnits.0\n"},
           {without, "encoder 3 batched -1\nINFO SONDREL_JOINT_BATCHED_CU=CPU_ONLY \u2192 MLComputeUnits.0\n"}}) {
    testing::ChildOptions options;
    options.environment = {{"SONDREL_JOINT_BATCHED_CU", "cpu_only"}, {"SONDREL_ENCODER_CU", "cpu"},
                           {"MULTILINGUAL_TEST_FOLDER", row.folder.string()}};
    const auto result = testing::runChildScenario("multilingual-preload", options);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, row.output) << row.folder;
  }
}

// Two managers adopt the same preloaded value. What is read only, models and tokenizer, has to be
// the same object in both. What a stream writes to has to be separate, otherwise two concurrent
// streams would mix their audio and tokens.
TEST_F(MultilingualManagerTest, AdoptersShareModelsAndTokenizerButNothingElse) {
  const auto shared = blockingWait([&] {
    return MultilingualManager::preloadShared(folder("shared", {{"encoder", "encoder_stateful"},
                                                    {"decoder"},
                                                    {"joint"},
                                                    {"decoder_joint_argmax"},
                                                    {"joint_noencproj_batched"}}));
  });
  EXPECT_TRUE(shared.encoderIsStateful);
  auto first = MultilingualManager::make();
  auto second = MultilingualManager::make();
  std::vector<std::string> roles;
  // Set before adoption, so that a model call made during loadFromShared would be recorded. Both
  // managers write to one list, which has to stay empty.
  observe(first, roles);
  observe(second, roles);
  testing::LogCapture log;
  blockingWait([&] { return first->loadFromShared(shared); });
  blockingWait([&] { return second->loadFromShared(shared); });
  EXPECT_TRUE(roles.empty()) << "adoption runs no model";
  EXPECT_EQ(log.lines(kMultilingualCategory),
            (std::vector<std::string>(2, "INFO Nemotron multilingual manager initialized from shared models (1120ms chunks).")));
  const auto a = fieldsOf(first);
  const auto b = fieldsOf(second);
  EXPECT_EQ(a.encoder, shared.encoder);
  EXPECT_EQ(a.encoder, b.encoder);
  EXPECT_EQ(a.decoderJointArgmax, b.decoderJointArgmax);
  EXPECT_EQ(a.tokenizer, b.tokenizer);
  // K follows the adopted batched joint, just as it does in a load from a folder.
  EXPECT_EQ(a.jointNoEncProjBatchedK, 4);
  ASSERT_TRUE(a.encoderState && b.encoderState);
  // Each manager allocates its own encoder state from the shared encoder, because the caches in it
  // describe the audio of one stream.
  EXPECT_NE(a.encoderState, b.encoderState);
  EXPECT_NE(a.hState, b.hState);
  EXPECT_NE(a.cacheChannel, b.cacheChannel);
  EXPECT_NE(a.encoderStepBuf, b.encoderStepBuf);
  EXPECT_NE(a.tokenInputBuf, b.tokenInputBuf);
  // Prediction options are shared by name only: the arrays behind them differ. With a common
  // array, one stream's token_id could be overwritten by the other before it was read.
  EXPECT_NE(a.decoderJointArgmaxPredictionOptions->outputBackings.at("token_id"),
            b.decoderJointArgmaxPredictionOptions->outputBackings.at("token_id"));
  EXPECT_EQ(a.lastToken, 24);
  EXPECT_TRUE(a.melExtractor && a.prefetchMelExtractor);

  // A stateless set adopted next leaves no state of the stateful one behind.
  const auto stateless = blockingWait(
      [&] { return MultilingualManager::preloadShared(folder("stateless", {{"encoder"}, {"decoder_joint"}})); });
  blockingWait([&] { return first->loadFromShared(stateless); });
  const auto after = fieldsOf(first);
  EXPECT_FALSE(after.encoderState);
  // Back at the built-in 8. The 4 belonged to the batched joint of the first set, and keeping it
  // would describe a model the manager no longer has.
  EXPECT_EQ(after.jointNoEncProjBatchedK, 8);
  EXPECT_FALSE(after.decoder || after.decoderJointArgmax || after.jointNoEncProjBatched);
}

// The stand-ins' rule, which every decoding path follows.
TEST(MultilingualStandInsTest, EveryDecodingModelEmitsTheEntryAfterTheFedToken) {
  const auto pool = testing::multilingualStreamingPool();
  const auto joint = korvello::MLModel::load(pool / "joint.mlmodelc");
  const auto argmax = korvello::MLModel::load(pool / "decoder_joint_argmax.mlmodelc");
  const auto batched = korvello::MLModel::load(pool / "joint_noencproj_batched.mlmodelc");
  // Index of the largest logit in one row. The comparison is strict, so the lowest index wins a
  // tie. With 25 classes, row 2 begins at element 50.
  const auto argmaxOf = [](const korvello::MLMultiArray& logits, std::int64_t row, std::int64_t classes) {
    std::int64_t best = 0;
    for (std::int64_t i = 1; i < classes; ++i) {
      if (logits.floatValue(row * classes + i) > logits.floatValue(row * classes + best)) best = i;
    }
    return best;
  };
  auto frame = korvello::MLMultiArray::make({1, 16, 1}, korvello::MLMultiArrayDataType::float32);
  // Element 0 is the number of tokens and the elements after it are the tokens themselves: three
  // of them, 5, 6 and 7.
  for (const auto& [index, value] : std::vector<std::pair<int, float>>{{0, 3}, {1, 5}, {2, 6}, {3, 7}}) {
    frame->setFloatValue(index, value);
  }
  auto empty = korvello::MLMultiArray::make({1, 16, 1}, korvello::MLMultiArrayDataType::float32);
  struct EmissionRow {
    std::shared_ptr<korvello::MLMultiArray> frame;
    float fed;
    std::int64_t emitted;
  };
  // Feeding the blank 24 gives the first entry, 5, then 5 gives 6 and 6 gives 7. After the last
  // entry the answer is 24, which ends the frame. A token that is not in the list, such as 9,
  // starts it again at 5. A frame without entries answers 24 whatever was fed.
  for (const auto& row : std::vector<EmissionRow>{
           {frame, 24, 5}, {frame, 5, 6}, {frame, 6, 7}, {frame, 7, 24}, {frame, 9, 5}, {empty, 24, 24}, {empty, 3, 24}}) {
    auto decoderOut = korvello::MLMultiArray::make({1, 640, 1}, korvello::MLMultiArrayDataType::float32);
    // The joint learns the fed token from element 0 of the decoder output. Writing it by hand
    // makes it possible to test the joint without running a decoder.
    decoderOut->setFloatValue(0, row.fed);
    const korvello::MLDictionaryFeatureProvider jointInput({{"encoder", korvello::MLFeatureValue::multiArray(row.frame)},
                                                            {"decoder", korvello::MLFeatureValue::multiArray(decoderOut)}});
    EXPECT_EQ(argmaxOf(*joint->prediction(jointInput)->featureValue("logits")->multiArrayValue(), 0, 25), row.emitted)
        << row.fed;
    auto token = korvello::MLMultiArray::make({1, 1}, korvello::MLMultiArrayDataType::int32);
    token->setFloatValue(0, row.fed);
    auto length = korvello::MLMultiArray::make({1}, korvello::MLMultiArrayDataType::int32);
    length->setFloatValue(0, 1);
    auto lstm = korvello::MLMultiArray::make({2, 1, 640}, korvello::MLMultiArrayDataType::float32);
    // The same array serves as h_in and c_in, as the emission depends on the token and the frame
    // and not on earlier state.
    const korvello::MLDictionaryFeatureProvider fusedInput({{"token", korvello::MLFeatureValue::multiArray(token)},
                                                            {"token_length", korvello::MLFeatureValue::multiArray(length)},
                                                            {"h_in", korvello::MLFeatureValue::multiArray(lstm)},
                                                            {"c_in", korvello::MLFeatureValue::multiArray(lstm)},
                                                            {"encoder", korvello::MLFeatureValue::multiArray(row.frame)}});
    const auto fused = argmax->prediction(fusedInput);
    EXPECT_EQ(fused->featureValue("token_id")->multiArrayValue()->floatValue(0), static_cast<float>(row.emitted));
    // The fusion also returns the state, with the fed token in element 1. The forced-prefix test
    // reads the bare decoder's state in the same way.
    EXPECT_EQ(fused->featureValue("h_out")->multiArrayValue()->floatValue(1), row.fed);
  }
  // One row per projected frame.
  auto projected = korvello::MLMultiArray::make({1, 4, 640}, korvello::MLMultiArrayDataType::float32);
  // Frame 0 holds two tokens, 1 and 8. With 1 as the fed token the entry after it is 8, the first
  // value expected below.
  projected->setFloatValue(0, 2);
  projected->setFloatValue(1, 1);
  projected->setFloatValue(2, 8);
  // Each frame takes 640 elements, so frame 2 begins at 1280. It holds the single token 9. As the
  // fed 1 is not in it, the answer is its first entry, 9. Frames 1 and 3 are left unfilled and
  // answer 24, which gives 8, 24, 9, 24.
  projected->setFloatValue(2 * 640, 1);
  projected->setFloatValue(2 * 640 + 1, 9);
  auto fed = korvello::MLMultiArray::make({1, 640, 1}, korvello::MLMultiArrayDataType::float32);
  fed->setFloatValue(0, 1);
  const auto logits = batched->prediction(korvello::MLDictionaryFeatureProvider(
      {{"encoder_proj", korvello::MLFeatureValue::multiArray(projected)},
       {"decoder", korvello::MLFeatureValue::multiArray(fed)}}))->featureValue("logits")->multiArrayValue();
  std::vector<std::int64_t> rows;
  for (std::int64_t r = 0; r < 4; ++r) rows.push_back(argmaxOf(*logits, r, 25));
  EXPECT_EQ(rows, (std::vector<std::int64_t>{8, 24, 9, 24}));
}

// Runs the stateful encoder once with a state of its own and checks where the results end up: the
// encoded frames and the length in the output, the two caches in the state object.
TEST(MultilingualStandInsTest, TheStatefulEncoderKeepsItsCachesAsStateAndReadsItsScript) {
  const auto encoder = korvello::MLModel::load(testing::multilingualStreamingPool() / "encoder_stateful.mlmodelc");
  auto state = encoder->makeState();
  auto mel = korvello::MLMultiArray::make({1, 128, 121}, korvello::MLMultiArrayDataType::float32);
  // The time index is the last dimension, so i % 121 is the frame number within a mel band. In
  // each band the first 9 frames are 1 and the remaining 112 are 3.
  for (std::int64_t i = 0; i < mel->count(); ++i) mel->setFloatValue(i, (i % 121) < 9 ? 1.0f : 3.0f);
  const auto int32Of = [](std::int32_t value) {
    auto array = korvello::MLMultiArray::make({1}, korvello::MLMultiArrayDataType::int32);
    array->setFloatValue(0, static_cast<float>(value));
    return array;
  };
  // There are no cache inputs besides the length, because cache_channel and cache_time are read
  // from the state handed to the prediction.
  const korvello::MLDictionaryFeatureProvider input({{"mel", korvello::MLFeatureValue::multiArray(mel)},
                                                     {"mel_length", korvello::MLFeatureValue::multiArray(int32Of(121))},
                                                     {"cache_len", korvello::MLFeatureValue::multiArray(int32Of(1))},
                                                     {"prompt_id", korvello::MLFeatureValue::multiArray(int32Of(1))}});
  const auto output = blockingWait([&] { return compatPrediction(*encoder, input, *state); });
  const auto encoded = output->featureValue("encoded")->multiArrayValue();
  // Prompt 1, step 0: frame 0 holds [22, 6], frame 2 holds [7, 8, 9].
  EXPECT_EQ((std::vector<float>{encoded->floatValue(0), encoded->floatValue(14), encoded->floatValue(28)}),
            (std::vector<float>{2, 22, 6}));
  EXPECT_EQ(encoded->floatValue(2), 3.0f);
  // The length went in as 1 and comes back as 2, so it is the one cache value a caller still has
  // to carry from call to call.
  EXPECT_EQ(output->featureValue("cache_len_out")->multiArrayValue()->floatValue(0), 2.0f);
  EXPECT_FALSE(output->featureValue("cache_channel_out"));
  EXPECT_EQ(state->multiArray("cache_channel")->floatValue(0), 1.0f);
  EXPECT_EQ(state->multiArray("cache_time")->floatValue(5), 3.0f);
}

// Variant download.

TEST(MultilingualVariantTest, LanguageCodesMapToTheirFamilyFolder) {
  for (const char* code : {"EN-us", "pt-BR", "english", "de_AT", "fr-FR", "es", "it"}) {
    EXPECT_EQ(MultilingualManager::languageDirectory(code), "latin") << code;
  }
  for (const char* code : {"ja", "ko", "zh-Hans", "", "e"}) EXPECT_EQ(MultilingualManager::languageDirectory(code), "multilingual") << code;
}

// Fixes how narrow the corruption check is. A wrong positive would cost a download of a good
// vocabulary, so anything doubtful, from unreadable metadata to an unexpected layout, counts as
// not corrupt.
TEST(MultilingualVariantTest, OnlyASecondIntegerKeyOfTheBlankIsCorrupt) {
  const auto scratch = korvello::PrivateScratchDirectory::create("sondrel-multilingual-tokenizer");
  const std::filesystem::path dir = scratch.path();
  korvello::writeFileContents((dir / "metadata.json").string(),
                              korvello::readFileContents((testing::multilingualStreamingPool() / "metadata.json").string()));
  korvello::writeFileContents((dir / "broken.json").string(), "{");
  struct CorruptRow {
    std::string tokenizer;
    bool corrupt;
    std::string metadata = "metadata.json";
  };
  // Key 24 is the blank named by the metadata. A second "<blank>" counts only under a key that
  // reads as an integer: "+7", "-3" and "007" do, "1e3", "x" and "+" do not. A key of twenty nines
  // exceeds 64 bits and is no integer either. One value that is not text, as in "8": 8, takes the
  // whole vocabulary out of the check, and so does a list in place of an object.
  const std::vector<CorruptRow> rows = {
      {R"({"24": "<blank>", "0": "a"})", false},
      {R"({"24": "<blank>", "+7": "<blank>"})", true},
      {R"({"24": "<blank>", "-3": "<blank>"})", true},
      {R"({"24": "<blank>", "007": "<blank>"})", true},
      {R"({"24": "<blank>", "1e3": "<blank>", "x": "<blank>", "+": "<blank>"})", false},
      {R"({"24": "<blank>", "99999999999999999999": "<blank>"})", false},
      {R"({"24": "<blank>", "7": "<blank>", "8": 8})", false},
      {R"({"24": "<blank>", "7": "<blank>"})", false, "broken.json"},
      {R"(["<blank>", "<blank>"])", false},
  };
  for (const auto& row : rows) {
    korvello::writeFileContents((dir / "tokenizer.json").string(), row.tokenizer);
    EXPECT_EQ(MultilingualManager::TEST_isTokenizerCorrupt(dir / "tokenizer.json", dir / row.metadata), row.corrupt) << row.tokenizer;
  }
  // A tokenizer that does not exist is not corrupt. Its absence is a matter for the download,
  // which fetches files that are lacking.
  EXPECT_FALSE(MultilingualManager::TEST_isTokenizerCorrupt(dir / "absent.json", dir / "metadata.json"));
}

// The latin/560ms variant served by a loopback hub: metadata, vocabulary,
// an encoder in both forms and a merged decoder-joint.
class MultilingualDownloadTest : public ::testing::Test {
protected:
  static constexpr const char* kVariant = "latin/560ms";

  MultilingualDownloadTest()
      : scratch_(korvello::PrivateScratchDirectory::create("sondrel-multilingual-hub")),
        hub_(scratch_.path()),
        environment_(hub_),
        support_(std::filesystem::path(scratch_.path()) / "support") {
    const auto pool = testing::multilingualStreamingPool();
    files_ = {{"metadata.json", korvello::readFileContents((pool / "metadata.json").string())},
              {"tokenizer.json", korvello::readFileContents(KORVELLO_MULTILINGUAL_STREAMING_TOKENIZER)},
              {"encoder.mlmodelc/model.onnx", korvello::readFileContents((pool / "encoder.mlmodelc/model.onnx").string())},
              {"encoder.mlmodelc/coremldata.bin", ""},
              {"decoder_joint.mlmodelc/model.onnx",
               korvello::readFileContents((pool / "decoder_joint.mlmodelc/model.onnx").string())},
              {"decoder_joint.mlmodelc/coremldata.bin", ""}};
    const std::string repo = remotePath(Repo::nemotronMultilingual);
    const std::string root = kVariant;
    // Builds one entry of a repository listing. Directories have no size, so the key is left out
    // for them instead of being set to 0.
    const auto entry = [](const char* type, const std::string& path, std::optional<std::size_t> size) {
      korvello::Json json{{"type", type}, {"path", path}};
      if (size) json["size"] = *size;
      return json;
    };
    // A listing covers one level only: the bundles appear as directories and have their own
    // listings, registered in the loop below. Sizes come from the contents actually served, so
    // that the two agree.
    hub_.setTree(repo, root,
                 {korvello::Json::array({entry("file", root + "/metadata.json", files_["metadata.json"].size()),
                                         entry("file", root + "/tokenizer.json", files_["tokenizer.json"].size()),
                                         entry("directory", root + "/encoder.mlmodelc", std::nullopt),
                                         entry("directory", root + "/encoder.mlpackage", std::nullopt),
                                         entry("directory", root + "/decoder_joint.mlmodelc", std::nullopt)})
                      .dump()});
    for (const char* bundle : {"encoder.mlmodelc", "decoder_joint.mlmodelc"}) {
      const std::string folder = root + "/" + bundle;
      hub_.setTree(repo, folder,
                   {korvello::Json::array(
                        {entry("file", folder + "/model.onnx", files_[std::string(bundle) + "/model.onnx"].size()),
                         entry("file", folder + "/coremldata.bin", 0)})
                        .dump()});
    }
    hub_.setTree(repo, root + "/encoder.mlpackage",
                 {korvello::Json::array({entry("file", root + "/encoder.mlpackage/model.onnx", 4)}).dump()});
    // The package is listed and can be fetched, which means a client that wanted it would succeed.
    // That it was left alone is therefore shown by the request log and the folder, not by an
    // error.
    hub_.addFile(repo, root + "/encoder.mlpackage/model.onnx", {.content = "junk"});
    for (const auto& [path, content] : files_) {
      // The vocabulary is listed but not served until a test calls serveTokenizer. This is how the
      // repair test first gets a failing and then a working download from the same hub.
      if (path != "tokenizer.json") hub_.addFile(repo, root + "/" + path, {.content = content});
    }
  }
  void serveTokenizer() {
    hub_.addFile(remotePath(Repo::nemotronMultilingual), std::string(kVariant) + "/tokenizer.json",
                 {.content = files_["tokenizer.json"]});
  }
  // Counts requests for the content of one file of the variant. Zero proves that a cached file was
  // kept and not fetched again with the same bytes.
  int requestsOf(const std::string& path) const {
    return hub_.requestCount(testing::FakeHubServer::filePath(remotePath(Repo::nemotronMultilingual),
                                                              std::string(kVariant) + "/" + path));
  }
  std::filesystem::path base() const { return std::filesystem::path(scratch_.path()) / "base"; }
  // Repeats the layout the download is expected to create. The tests compare the returned path
  // with this one.
  std::filesystem::path variant() const { return base() / "nemotron-multilingual" / kVariant; }
  // Writes the state after a complete download, including a good vocabulary. Tests then delete or
  // spoil single files to get the situation they need.
  void writeCachedVariant() {
    for (const auto& [path, content] : files_) {
      std::filesystem::create_directories((variant() / path).parent_path());
      korvello::writeFileContents((variant() / path).string(), content);
    }
  }
  // Requests "fr-FR" at 560 ms, which the language mapping turns into latin/560ms, the only
  // variant the hub knows.
  std::filesystem::path download(std::vector<DownloadProgress>* progress = nullptr) {
    ProgressHandler handler;
    if (progress != nullptr) {
      handler = [this, progress](const DownloadProgress& value) {
        // Progress may be reported from a thread other than the test's, so appending to the vector
        // is guarded.
        std::lock_guard lock(progressMutex_);
        progress->push_back(value);
      };
    }
    return blockingWait([&] { return MultilingualManager::downloadVariant("fr-FR", 560, base(), handler); });
  }

  // Members are built in the order of declaration and destroyed in reverse. The hub gets its path
  // from scratch_ and the environment is built on the hub, so this order has to be kept.
  korvello::PrivateScratchDirectory scratch_;
  testing::FakeHubServer hub_;
  testing::HubTestEnvironment environment_;
  testing::ApplicationSupportOverride support_;
  std::map<std::string, std::string> files_;
  std::mutex progressMutex_;
};

// Three passes over the same folder: a real download, a repeat from the cache, and a preload
// through the combined call. Only the first may talk to the hub.
TEST_F(MultilingualDownloadTest, AMissingVariantIsFetchedWithoutPackagesAndThenUsedFromTheCache) {
  serveTokenizer();
  testing::LogCapture log;
  std::vector<DownloadProgress> progress;
  EXPECT_EQ(download(&progress), variant());
  for (const auto& [path, content] : files_) EXPECT_EQ(korvello::readFileContents((variant() / path).string()), content) << path;
  EXPECT_FALSE(std::filesystem::exists(variant() / "encoder.mlpackage"));
  // Looks at all requests, listings included, so even asking for the contents of the package
  // directory would be noticed.
  for (const auto& request : hub_.requests()) EXPECT_EQ(request.path.find(".mlpackage"), std::string::npos) << request.path;
  EXPECT_FALSE(progress.empty());
  EXPECT_EQ(log.lines(kMultilingualCategory),
            (std::vector<std::string>{"INFO Downloading multilingual variant latin/560ms (.mlmodelc only)..."}));

  const auto before = hub_.requests().size();
  progress.clear();
  log.clear();
  EXPECT_EQ(download(&progress), variant());
  // The cached variant is recognised from the files alone: the number of requests does not change,
  // and no progress is reported because there is nothing to transfer.
  EXPECT_EQ(hub_.requests().size(), before);
  EXPECT_TRUE(progress.empty());
  EXPECT_EQ(log.lines(kMultilingualCategory),
            (std::vector<std::string>{"INFO Using cached multilingual variant at " + variant().string()}));

  const auto shared = blockingWait([&] { return MultilingualManager::downloadAndPreloadShared("fr-FR", 560, base()); });
  EXPECT_TRUE(shared.decoderJoint);
  EXPECT_EQ(hub_.requests().size(), before);
}

TEST_F(MultilingualDownloadTest, AnInterruptedDownloadIsResumedWithTheMissingFilesOnly) {
  writeCachedVariant();
  std::filesystem::remove_all(variant() / "encoder.mlmodelc");
  // The bundle still has its full model.onnx, but a leftover .partial file marks it as incomplete.
  // It is therefore named as missing together with the encoder, whose folder is gone altogether.
  korvello::writeFileContents((variant() / "decoder_joint.mlmodelc" / "model.onnx.partial").string(), "half");
  testing::LogCapture log;
  download();
  EXPECT_EQ(log.lines(kMultilingualCategory).front(),
            "INFO Resuming incomplete multilingual variant latin/560ms (missing: decoder_joint.mlmodelc, encoder.mlmodelc)");
  // One request for the deleted file and none for the intact ones. The vocabulary is not even
  // served in this test, so its place in the cache has to be enough.
  EXPECT_EQ(requestsOf("encoder.mlmodelc/model.onnx"), 1);
  EXPECT_EQ(requestsOf("metadata.json"), 0);
  EXPECT_EQ(requestsOf("tokenizer.json"), 0);
  EXPECT_TRUE(std::filesystem::exists(variant() / "encoder.mlmodelc" / "model.onnx"));
}

TEST_F(MultilingualDownloadTest, ACorruptVocabularyIsFetchedAgainAndKeptWhenThatFails) {
  writeCachedVariant();
  const std::string corrupt = R"({"24": "<blank>", "+7": "<blank>"})";
  korvello::writeFileContents((variant() / "tokenizer.json").string(), corrupt);
  // A leftover from some earlier repair, with content that differs from both vocabularies. If it
  // were mistaken for the backup of the current file, "stale" would end up in tokenizer.json.
  korvello::writeFileContents((variant() / "tokenizer.json.corrupt").string(), "stale");

  // The hub has no vocabulary yet: the repair fails and the cached copy stays.
  testing::LogCapture log;
  // The download returns the folder although the repair failed, as a vocabulary with a duplicate
  // entry is still better than none. The test then requires the old bytes to be in place and the
  // .corrupt file to be gone.
  EXPECT_EQ(download(), variant());
  auto lines = log.lines(kMultilingualCategory);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "WARN Cached tokenizer.json at " + (variant() / "tokenizer.json").string() +
                          " has a corrupt duplicate '<blank>' entry \u2014 re-downloading the fixed file");
  EXPECT_EQ(lines[1].rfind("WARN Could not re-download tokenizer.json (", 0), 0u) << lines[1];
  EXPECT_EQ(korvello::readFileContents((variant() / "tokenizer.json").string()), corrupt);
  EXPECT_FALSE(std::filesystem::exists(variant() / "tokenizer.json.corrupt"));

  serveTokenizer();
  log.clear();
  // Put back so that the successful repair, too, has to cope with a leftover and clean it up.
  korvello::writeFileContents((variant() / "tokenizer.json.corrupt").string(), "stale");
  EXPECT_EQ(download(), variant());
  EXPECT_EQ(log.lines(kMultilingualCategory).back(), "INFO Repaired tokenizer.json for latin/560ms");
  EXPECT_EQ(korvello::readFileContents((variant() / "tokenizer.json").string()), files_["tokenizer.json"]);
  EXPECT_FALSE(std::filesystem::exists(variant() / "tokenizer.json.corrupt"));
  // Only the vocabulary is replaced. The rest of the cached variant is left as it is and causes no
  // request.
  EXPECT_EQ(requestsOf("metadata.json"), 0);
  EXPECT_EQ(requestsOf("encoder.mlmodelc/model.onnx"), 0);
}

// Offline, a variant that is not cached is an error, a complete one is returned, and one with a
// corrupt vocabulary is returned with a warning. The order matters, as the first step needs the
// cache still to be empty.
TEST_F(MultilingualDownloadTest, OfflineTheCacheServesAndNothingIsAsked) {
  ModelHub::setOfflineMode(true);
  try {
    download();
    ADD_FAILURE() << "a missing variant was returned offline";
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.errorCase(), DownloadError::Case::networkDisabled);
  }
  writeCachedVariant();
  EXPECT_EQ(download(), variant());
  korvello::writeFileContents((variant() / "tokenizer.json").string(), R"({"24": "<blank>", "3": "<blank>"})");
  testing::LogCapture log;
  EXPECT_EQ(download(), variant());
  EXPECT_EQ(log.lines(kMultilingualCategory).back().rfind("WARN Could not re-download tokenizer.json (", 0), 0u);
  EXPECT_TRUE(std::filesystem::exists(variant() / "tokenizer.json"));
  // Counts connections rather than requests, so an attempt that was opened and then dropped would
  // show up as well. It covers all three downloads of the test.
  EXPECT_EQ(hub_.connectionCount(), 0);
}

TEST_F(MultilingualDownloadTest, WithoutAHomeTheCallerMustNameTheFolder) {
  // Replaces the support folder of the fixture by none for the length of this test. The call below
  // passes no base folder either, so there is no place left to put the files, and it fails before
  // contacting the hub.
  testing::ApplicationSupportOverride none(std::nullopt);
  try {
    blockingWait([&] { return MultilingualManager::downloadVariant("de", 1120); });
    ADD_FAILURE() << "a download without a model folder went ahead";
  } catch (const ASRError& e) {
    EXPECT_EQ(e.payload(), "No model folder: pass a base folder");
  }
  EXPECT_EQ(hub_.connectionCount(), 0);
}

// Reports how the fields of a newly made manager start out, sorted into absent, zero and empty. A
// field added to the manager needs an entry here to be covered by the probe.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "StreamingNemotronMultilingualAsrManager", answers) {
  using korvello::testing::absence;
  using korvello::testing::emptiness;
  using korvello::testing::zeroness;
  const auto manager = MultilingualManager::make();
  const auto f = blockingWait([&] { return manager->TEST_fields(); });
  answers.text("logger.subsystem", manager->logger().subsystem());
  answers.text("logger.category", manager->logger().category());
  // Reported as a number because it starts at 8 and so fits none of the three groups.
  answers.value("jointNoEncProjBatchedK", f.jointNoEncProjBatchedK);
  const std::vector<std::pair<const char*, korvello::testing::StartingState>> states = {
      {"cState", absence(f.cState)},
      {"cacheChannel", absence(f.cacheChannel)},
      {"cacheLen", absence(f.cacheLen)},
      {"cacheTime", absence(f.cacheTime)},
      {"currentLanguageCode", absence(f.currentLanguageCode)},
      {"decoder", absence(f.decoder)},
      {"decoderJoint", absence(f.decoderJoint)},
      {"decoderJointArgmax", absence(f.decoderJointArgmax)},
      {"decoderJointArgmaxPredictionOptions", absence(f.decoderJointArgmaxPredictionOptions)},
      {"decoderJointNoEncProj", absence(f.decoderJointNoEncProj)},
      {"decoderJointNoEncProjPredictionOptions", absence(f.decoderJointNoEncProjPredictionOptions)},
      {"decoderJointPredictionOptions", absence(f.decoderJointPredictionOptions)},
      {"decoderPredictionOptions", absence(f.decoderPredictionOptions)},
      {"encProjBatchReusable", absence(f.encProjBatchReusable)},
      {"encProjReusable", absence(f.encProjReusable)},
      {"encoder", absence(f.encoder)},
      {"encoderPredictionOptions", absence(f.encoderPredictionOptions)},
      {"encoderProjStepBuf", absence(f.encoderProjStepBuf)},
      {"encoderStepBuf", absence(f.encoderStepBuf)},
      {"firstDetectedLanguage", absence(f.firstDetectedLanguage)},
      {"hState", absence(f.hState)},
      {"joint", absence(f.joint)},
      {"jointNoEncProjBatched", absence(f.jointNoEncProjBatched)},
      {"jointNoEncProjBatchedPredictionOptions", absence(f.jointNoEncProjBatchedPredictionOptions)},
      {"jointPredictionOptions", absence(f.jointPredictionOptions)},
      {"lastFinishDetectedLanguage", absence(f.lastFinishDetectedLanguage)},
      {"melCache", absence(f.melCache)},
      {"melExtractor", absence(f.melExtractor)},
      {"partialCallback", f.partialCallback ? korvello::testing::StartingState::present
                                            : korvello::testing::StartingState::absent},
      {"prefetchMelExtractor", absence(f.prefetchMelExtractor)},
      {"prefetchedCacheChannel", absence(f.prefetchedCacheChannel)},
      {"prefetchedCacheLen", absence(f.prefetchedCacheLen)},
      {"prefetchedCacheTime", absence(f.prefetchedCacheTime)},
      {"prefetchedEncoded", absence(f.prefetchedEncoded)},
      {"prefetchedEncoderProj", absence(f.prefetchedEncoderProj)},
      {"prefetchedMel", absence(f.prefetchedMel)},
      {"tokenInputBuf", absence(f.tokenInputBuf)},
      {"tokenLenBuf", absence(f.tokenLenBuf)},
      {"tokenizer", absence(f.tokenizer)},
      {"absoluteFrameBase", zeroness(f.absoluteFrameBase)},
      {"audioBufferOffset", zeroness(f.audioBufferOffset)},
      {"chunkCount", zeroness(f.chunkCount)},
      {"decNanos", zeroness(f.decNanos)},
      {"encNanos", zeroness(f.encNanos)},
      {"lastFinishProcessedChunks", zeroness(f.lastFinishProcessedChunks)},
      {"lastFinishTokenCount", zeroness(f.lastFinishTokenCount)},
      {"prepNanos", zeroness(f.prepNanos)},
      {"processedChunks", zeroness(f.processedChunks)},
      {"specWindowsAllBlank", zeroness(f.specWindowsAllBlank)},
      {"specWindowsHitNonBlank", zeroness(f.specWindowsHitNonBlank)},
      {"specWindowsTotal", zeroness(f.specWindowsTotal)},
      {"vadConsecutiveLowChunks", zeroness(f.vadConsecutiveLowChunks)},
      {"vadSkipCount", zeroness(f.vadSkipCount)},
      {"accumulatedTokenIds", emptiness(f.accumulatedTokenIds)},
      {"accumulatedTokenTimings", emptiness(f.accumulatedTokenTimings)},
      {"audioBuffer", emptiness(f.audioBuffer)},
      {"lastFinishTokenTimings", emptiness(f.lastFinishTokenTimings)},
  };
  // The names are passed on as text and are not tied to the members by the language, so renaming a
  // field means changing its entry by hand.
  for (const auto& [name, state] : states) answers.state(name, state);
}

}  // namespace
}  // namespace sondrel
