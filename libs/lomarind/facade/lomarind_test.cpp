// The facade's creation, model loading, tokenizer search and model download,
// over hand-made models (D = 384, V = 51,865: tiny), a Whisper-shaped
// tokenizer folder and the loopback fake hub.
#include "libs/lomarind/facade/lomarind.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "libs/brintholm_core/hub_api.h"
#include "libs/brintholm_core/testing/fake_hub.h"
#include "libs/lomarind/decoding/whisper_error.h"
#include "libs/lomarind/models/constants.h"
#include "libs/lomarind/testing/audio_fixture_files.h"
#include "libs/lomarind/testing/captured_log.h"
#include "libs/lomarind/testing/fixed_audio_stages.h"
#include "libs/lomarind/testing/scripted_text_decoder_model.h"
#include "libs/lomarind/testing/scripted_text_decoding.h"
#include "libs/lomarind/testing/whisper_tokenizer_folder.h"
#include "platform/mlmodel/testing/onnx_model_writer.h"
#include "platform/netmonitor/testing/fake_network_monitor.h"

namespace lomarind {
namespace {

namespace fs = std::filesystem;
using brintholm::ModelState;
using korvello::testing::OnnxModelSpec;
using korvello::testing::OnnxType;

using StateChange = std::pair<std::optional<ModelState>, ModelState>;

// The first sample in every element of [1, 80, 1, 3000].
OnnxModelSpec facadeMelSpec() {
  // The graph copies one input sample into the whole spectrogram, so its output follows directly
  // from the audio it got.
  OnnxModelSpec spec;
  spec.inputs = {{"audio", OnnxType::float32, {480000}}};
  spec.initializers = {{"zero", OnnxType::int64, {1}, {}, {0}},
                       {"one", OnnxType::int64, {1}, {}, {1}},
                       {"shape", OnnxType::int64, {4}, {}, {1, 80, 1, 3000}}};
  // The Slice inputs read as start 0, end 1, axis 0: [480000] becomes [1], holding the first
  // sample.
  spec.nodes = {{"Slice", {"audio", "zero", "one", "zero"}, {"first"}, {}},
                {"Cast", {"first"}, {"first16"}, {{"to", 10}}},
                {"Expand", {"first16", "shape"}, {"melspectrogram_features"}, {}}};
  spec.outputs = {{"melspectrogram_features", OnnxType::float16, {1, 80, 1, 3000}}};
  return spec;
}

// One band of the spectrogram spread over a width of 384.
OnnxModelSpec facadeEncoderSpec() {
  // The graph takes its input under the name and shape of the mel output, so the two stages fit
  // together.
  OnnxModelSpec spec;
  spec.inputs = {{"melspectrogram_features", OnnxType::float16, {1, 80, 1, 3000}}};
  spec.initializers = {{"starts", OnnxType::int64, {2}, {}, {0, 0}},
                       {"ends", OnnxType::int64, {2}, {}, {1, 1500}},
                       {"axes", OnnxType::int64, {2}, {}, {1, 3}},
                       {"shape", OnnxType::int64, {4}, {}, {1, 384, 1, 1500}}};
  // Starts, ends and axes pair up: axis 1 keeps band 0 and axis 3 keeps frames 0 to 1499. The
  // result [1, 1, 1, 1500] can then be broadcast to the 384 channels, halving the 3000 frames as
  // Whisper's encoder does.
  spec.nodes = {{"Slice", {"melspectrogram_features", "starts", "ends", "axes"}, {"band"}, {}},
                {"Expand", {"band", "shape"}, {"encoder_output_embeds"}, {}}};
  spec.outputs = {{"encoder_output_embeds", OnnxType::float16, {1, 384, 1, 1500}}};
  return spec;
}

// Describes how a model folder differs from a complete one. The defaults give a full tiny
// multilingual set, so a test names only what it changes.
struct FacadeModelFolder {
  // When set, the decoder is stored as a .mlpackage instead of a compiled .mlmodelc folder.
  bool packageDecoder = false;
  // When false, no encoder is written, so a load has to notice the missing file.
  bool encoder = true;
  std::int64_t vocabulary = 51865;
  std::string corrupt{};  // a model whose file holds no model
  std::vector<testing::DecoderScript> scripts{{{50257, 30}}};
};

void writeFacadeModels(const fs::path& folder, const FacadeModelFolder& form = {}) {
  korvello::testing::writeCompiledModel(folder / "MelSpectrogram.mlmodelc", facadeMelSpec());
  if (form.encoder) korvello::testing::writeCompiledModel(folder / "AudioEncoder.mlmodelc", facadeEncoderSpec());
  testing::ScriptedTextDecoderShape shape;
  shape.vocabulary = form.vocabulary;
  // This must equal the width of the encoder's output, or the decoder could not take it.
  shape.encoderWidth = 384;
  // For the package form the decoder is first written to a temporary folder, because the writer
  // makes a folder with model.onnx and not a package.
  const fs::path decoder = form.packageDecoder ? folder / "decoder-package" : folder / "TextDecoder.mlmodelc";
  testing::writeScriptedTextDecoderModel(decoder, form.scripts, shape);
  if (form.packageDecoder) {
    const fs::path inner = folder / "TextDecoder.mlpackage/Data/com.apple.CoreML";
    fs::create_directories(inner);
    // The model file moves to its place inside the package under the name model.mldata's sibling
    // layout expects, and the temporary folder then goes.
    fs::rename(decoder / "model.onnx", inner / "model.mlmodel");
    fs::remove_all(decoder);
  }
  if (!form.corrupt.empty()) {
    // The overwrite comes after all models are written, so the named one is broken while the
    // others still load. The file exists, which makes this a load failure and not a missing model.
    korvello::writeFileContents((folder / (form.corrupt + ".mlmodelc") / "model.onnx").string(), "no model here");
  }
}

template <class T>
T facadeWait(std::function<korvello::Task<T>()> body) {
  // Each coroutine gets 60 seconds, so a hanging load can't stall the test run for good.
  return korvello::testing::blockingWait(std::move(body), std::chrono::seconds(60));
}

std::shared_ptr<Lomarind> makeFacade(LomarindConfig config) {
  // The config is captured by value, so the coroutine's source doesn't depend on the caller's
  // object.
  return facadeWait<std::shared_ptr<Lomarind>>([config]() { return Lomarind::create(config); });
}

// The error a call throws, as the facade's error.
std::optional<WhisperError> facadeError(const std::function<void()>& action) {
  // Other exception types are let through and fail the test, so an empty result means that the
  // action didn't throw.
  try {
    action();
  } catch (const WhisperError& error) {
    return error;
  }
  return std::nullopt;
}

bool logHas(const std::vector<std::string>& messages, const std::string& text) {
  // The whole message must be equal; a part of it doesn't count.
  return std::find(messages.begin(), messages.end(), text) != messages.end();
}

// Gives each test its own scratch folder and a fake hub, and points the process-wide hub settings
// at that hub. The destructor takes these settings back, so they don't leak into the next test.
class LomarindFacadeTest : public ::testing::Test {
protected:
  LomarindFacadeTest()
      : scratch_(korvello::PrivateScratchDirectory::create("lomarind-facade")),
        root_(scratch_.path()),
        hub_(scratch_.path()) {
    // The hub's own certificate has to be accepted before a request is made, and the environment
    // variable below sends requests without an explicit endpoint to it.
    brintholm::HubSettings::setCertificateAuthorityFile(hub_.certificatePath());
    ::setenv("MODEL_HUB_ENDPOINT", hub_.endpoint().c_str(), 1);
    models_ = root_ / "models";
    tokens_ = root_ / "tokens";
    // Just the tokenizer is written here. The models folder stays absent until a test writes it,
    // which leaves each test free to choose the form.
    testing::writeWhisperTokenizerFolder(tokens_);
  }
  ~LomarindFacadeTest() override {
    ::unsetenv("MODEL_HUB_ENDPOINT");
    brintholm::HubSettings::setCertificateAuthorityFile(std::nullopt);
  }

  // An absent load value leaves the decision to creation, which loads when a folder is given;
  // false keeps the facade unloaded.
  LomarindConfig folderConfig(std::optional<bool> load = std::nullopt) const {
    LomarindConfig config;
    config.modelFolder = models_.string();
    config.tokenizerFolder = tokens_;
    config.load = load;
    return config;
  }

  // The fake hub's repository of the tiny tokenizer, made from the test's folder.
  void serveTokenizer() {
    // The repository name is the one that the tokenizer search uses for the tiny variant. The
    // contents are read from tokens_, so the hub serves the same tokenizer as the local folder.
    hub_.setRepository("openai/whisper-tiny", "main", "c0ffee",
                       {{.path = "tokenizer_config.json",
                         .content = korvello::readFileContents((tokens_ / "tokenizer_config.json").string()),
                         .etag = "t1"},
                        {.path = "tokenizer.json",
                         .content = korvello::readFileContents((tokens_ / "tokenizer.json").string()),
                         .etag = "t2"}});
  }

  // Members are built in this order and destroyed in reverse. The network path exists before the
  // hub, and the scratch folder outlives the hub that was built with its path.
  korvello::testing::FakeNetworkPath path_{true};
  korvello::PrivateScratchDirectory scratch_;
  fs::path root_;
  brintholm::testing::FakeHub hub_;
  fs::path models_;
  fs::path tokens_;
};

TEST_F(LomarindFacadeTest, CreationLoadsAGivenFolderUnlessLoadIsFalse) {
  writeFacadeModels(models_);
  auto loaded = makeFacade(folderConfig());
  EXPECT_EQ(loaded->modelState(), ModelState::loaded);
  ASSERT_NE(loaded->tokenizer(), nullptr);
  // The pointers are compared: facade and decoder share one tokenizer object.
  EXPECT_EQ(loaded->textDecoder()->tokenizer(), loaded->tokenizer());
  EXPECT_EQ(loaded->modelVariant(), ModelVariant::tiny);
  EXPECT_TRUE(loaded->textDecoder()->isModelMultilingual());
  EXPECT_GT(loaded->currentTimings().modelLoading, 0);

  auto idle = makeFacade(folderConfig(false));
  EXPECT_EQ(idle->modelState(), ModelState::unloaded);
  EXPECT_EQ(idle->tokenizer(), nullptr);
  // The folder is remembered although nothing was loaded, so a later loadModels call can use it.
  EXPECT_EQ(idle->modelFolder(), models_);
}

TEST_F(LomarindFacadeTest, PrewarmKeepsNoModelAndCountsIntoTheNextLoad) {
  writeFacadeModels(models_);
  auto facade = makeFacade(folderConfig(false));
  std::vector<StateChange> changes;
  // The callback is set after creation, so the list starts with the prewarm's first change.
  facade->setModelStateCallback([&](std::optional<ModelState> from, ModelState to) { changes.emplace_back(from, to); });

  facadeWait<bool>([&]() -> korvello::Task<bool> {
    co_await facade->prewarmModels();
    co_return true;
  });
  EXPECT_EQ(facade->modelState(), ModelState::prewarmed);
  EXPECT_EQ(facade->tokenizer(), nullptr);
  auto decoder = std::dynamic_pointer_cast<WhisperMLModel>(facade->textDecoder());
  auto encoder = std::dynamic_pointer_cast<WhisperMLModel>(facade->audioEncoder());
  // Both models are dropped again after the prewarm, although the state says prewarmed.
  EXPECT_EQ(decoder->model(), nullptr);
  EXPECT_EQ(encoder->model(), nullptr);
  const TranscriptionTimings prewarmed = facade->currentTimings();
  EXPECT_GT(prewarmed.prewarmLoadTime, 0);
  // The time a prewarm takes goes into the specialization time; the load time stays at zero until
  // a real load.
  EXPECT_GT(prewarmed.decoderSpecializationTime, 0);
  EXPECT_EQ(prewarmed.decoderLoadTime, 0);

  facadeWait<bool>([&]() -> korvello::Task<bool> {
    co_await facade->loadModels(false);
    co_return true;
  });
  const TranscriptionTimings loaded = facade->currentTimings();
  EXPECT_NE(decoder->model(), nullptr);
  // The total includes the earlier prewarm, hence strictly greater: the new load adds its own time
  // on top.
  EXPECT_GT(loaded.modelLoading, loaded.prewarmLoadTime);
  EXPECT_EQ(loaded.prewarmLoadTime, prewarmed.prewarmLoadTime);
  EXPECT_EQ(changes, (std::vector<StateChange>{{ModelState::unloaded, ModelState::prewarming},
                                               {ModelState::prewarming, ModelState::prewarmed},
                                               {ModelState::prewarmed, ModelState::loading},
                                               {ModelState::loading, ModelState::loaded}}));

  // Prewarming at creation comes before the load.
  LomarindConfig both = folderConfig();
  both.prewarm = true;
  // The load would also succeed without a prewarm, so the prewarm time is what proves that both
  // steps ran.
  auto warmed = makeFacade(both);
  EXPECT_EQ(warmed->modelState(), ModelState::loaded);
  EXPECT_GT(warmed->currentTimings().prewarmLoadTime, 0);
}

TEST_F(LomarindFacadeTest, AFacadeWithoutFolderKeepsItsSettingsAndCallsBackOnEveryAssignment) {
  // The level is raised first, so that the none found below can only come from the creation.
  brintholm::Logging::updateLogLevel(brintholm::Logging::LogLevel::debug);
  // The value-by-value form of creation.
  auto facade = facadeWait<std::shared_ptr<Lomarind>>([this]() {
    return Lomarind::create(std::nullopt, root_ / "base", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            nullptr, nullptr, nullptr, nullptr, std::vector<std::shared_ptr<LogitsFiltering>>{},
                            nullptr, false, brintholm::Logging::LogLevel::debug, std::nullopt, std::nullopt, false,
                            false);
  });
  EXPECT_EQ(facade->modelFolder(), std::nullopt);
  EXPECT_EQ(facade->modelState(), ModelState::unloaded);
  // The debug level passed above has no effect here, because the facade was created without
  // verbose.
  EXPECT_EQ(brintholm::Logging::shared().logLevel(), brintholm::Logging::LogLevel::none);
  // No tokenizer folder was given, so the download base takes its place.
  EXPECT_EQ(facade->tokenizerFolder(), root_ / "base");
  // An empty filter list is not the same as no list: it reaches the decoder as a present but empty
  // value.
  ASSERT_TRUE(facade->textDecoder()->logitsFilters().has_value());
  EXPECT_TRUE(facade->textDecoder()->logitsFilters()->empty());
  EXPECT_TRUE(hub_.requests().empty());

  std::vector<StateChange> changes;
  // The callback gets the old and the new state, and the list below must hold each change in
  // order.
  facade->setModelStateCallback([&](std::optional<ModelState> from, ModelState to) { changes.emplace_back(from, to); });
  auto failure = facadeError([&] {
    facadeWait<bool>([&]() -> korvello::Task<bool> {
      co_await facade->loadModels(false);
      co_return true;
    });
  });
  ASSERT_TRUE(failure.has_value());
  // The state moves to loading before the missing folder is noticed, so the first unload below
  // starts from loading.
  EXPECT_EQ(failure->errorCode(), WhisperError::Code::modelsUnavailable);
  EXPECT_EQ(failure->message(), "Model folder is not set.");
  facadeWait<bool>([&]() -> korvello::Task<bool> {
    co_await facade->unloadModels();
    // The second unload has nothing to release but still reports both changes, since the callback
    // follows assignments and not differences.
    co_await facade->unloadModels();
    co_return true;
  });
  EXPECT_EQ(changes, (std::vector<StateChange>{{ModelState::unloaded, ModelState::loading},
                                               {ModelState::loading, ModelState::unloading},
                                               {ModelState::unloading, ModelState::unloaded},
                                               {ModelState::unloaded, ModelState::unloading},
                                               {ModelState::unloading, ModelState::unloaded}}));

  const auto tokenizer = testing::loadWhisperTokenizer(tokens_);
  facade->setTokenizer(tokenizer);
  EXPECT_EQ(facade->textDecoder()->tokenizer(), tokenizer);
  // Null is passed on as well, so the decoder doesn't keep a tokenizer that the facade has given
  // up.
  facade->setTokenizer(nullptr);
  EXPECT_EQ(facade->textDecoder()->tokenizer(), nullptr);
}

TEST_F(LomarindFacadeTest, LoadingRunsMelDecoderEncoderTokenizerAndStopsAtTheFirstFailure) {
  writeFacadeModels(models_);
  auto facade = makeFacade(folderConfig(false));
  {
    // The capture starts after creation and ends with the block, so the messages of the second
    // load are kept apart.
    testing::CapturedLog log;
    facadeWait<bool>([&]() -> korvello::Task<bool> {
      co_await facade->loadModels(false);
      co_return true;
    });
    std::vector<std::string> steps;
    for (const auto& line : log.messages) {
      // "Unloaded all models" is watched although it isn't expected: an unload during the load
      // would then break the comparison.
      for (const char* step : {"Loading feature extractor", "Loading text decoder", "Loading audio encoder",
                               "Loading tokenizer for tiny", "Unloaded all models"}) {
        if (line == step) steps.push_back(line);
      }
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"Loading feature extractor", "Loading text decoder",
                                               "Loading audio encoder", "Loading tokenizer for tiny"}));
    EXPECT_TRUE(logHas(log.messages, "Loading models from " + models_.string() + " with prewarmMode: false"));
  }

  // A set tokenizer is kept, and with it the variant and its load time.
  const auto kept = facade->tokenizer();
  // Timing values differ from run to run, so an unchanged number shows that the tokenizer step
  // didn't run again.
  const double tokenizerTime = facade->currentTimings().tokenizerLoadTime;
  {
    testing::CapturedLog log;
    facadeWait<bool>([&]() -> korvello::Task<bool> {
      co_await facade->loadModels(false);
      co_return true;
    });
    EXPECT_TRUE(logHas(log.messages, "Tokenizer already exists on Lomarind, skipping load"));
  }
  EXPECT_EQ(facade->tokenizer(), kept);
  EXPECT_EQ(facade->currentTimings().tokenizerLoadTime, tokenizerTime);

  struct BrokenFolder {
    const char* name;
    FacadeModelFolder form;
    bool removeTokenizer;
    // An empty code stands for an error that is not a WhisperError, as the corrupt model files
    // give.
    std::optional<WhisperError::Code> code;
  };
  const std::vector<BrokenFolder> cases = {
      {"mel", {.corrupt = "MelSpectrogram"}, false, std::nullopt},
      {"decoder", {.corrupt = "TextDecoder"}, false, std::nullopt},
      {"encoder", {.corrupt = "AudioEncoder"}, false, std::nullopt},
      {"tokenizer", {}, true, WhisperError::Code::tokenizerUnavailable},
  };
  for (const auto& broken : cases) {
    SCOPED_TRACE(broken.name);
    const fs::path folder = root_ / (std::string("broken-") + broken.name);
    writeFacadeModels(folder, broken.form);
    LomarindConfig config = folderConfig(false);
    config.modelFolder = folder.string();
    // The folder "nowhere" is never created, so the search finds no tokenizer there or in the
    // model folder.
    config.tokenizerFolder = broken.removeTokenizer ? std::optional<fs::path>(root_ / "nowhere") : tokens_;
    auto failing = makeFacade(config);
    bool failed = false;
    try {
      facadeWait<bool>([&]() -> korvello::Task<bool> {
        co_await failing->loadModels(false);
        co_return true;
      });
    } catch (const WhisperError& error) {
      failed = true;
      // The code is compared as an optional, so a WhisperError in a case that expects another type
      // fails here.
      EXPECT_EQ(std::optional(error.errorCode()), broken.code);
    } catch (const std::exception&) {
      failed = true;
      EXPECT_EQ(broken.code, std::nullopt);
    }
    EXPECT_TRUE(failed);
    // A failed load leaves the state at loading and doesn't go back to unloaded.
    EXPECT_EQ(failing->modelState(), ModelState::loading);
  }
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(LomarindFacadeTest, AModelMissingInBothFormsFailsBeforeAnyLoadAndAPackageDecoderLoads) {
  // One folder covers both halves of the test: the missing encoder makes the first load fail, and
  // the package decoder is used by the second.
  writeFacadeModels(models_, {.packageDecoder = true, .encoder = false});
  auto facade = makeFacade(folderConfig(false));
  testing::CapturedLog log;
  auto failure = facadeError([&] {
    facadeWait<bool>([&]() -> korvello::Task<bool> {
      co_await facade->loadModels(false);
      co_return true;
    });
  });
  ASSERT_TRUE(failure.has_value());
  // The message names the compiled form, although a package would have been accepted too.
  EXPECT_EQ(failure->message(), "Model file not found at " + (models_ / "AudioEncoder.mlmodelc").string());
  // The files are checked before the first stage is loaded, so not even the feature extractor got
  // started.
  EXPECT_FALSE(logHas(log.messages, "Loading feature extractor"));

  // The missing file is added and the same facade tries again: a failed load doesn't prevent a
  // later one.
  korvello::testing::writeCompiledModel(models_ / "AudioEncoder.mlmodelc", facadeEncoderSpec());
  facadeWait<bool>([&]() -> korvello::Task<bool> {
    co_await facade->loadModels(false);
    co_return true;
  });
  EXPECT_EQ(facade->modelState(), ModelState::loaded);
  EXPECT_NE(std::dynamic_pointer_cast<WhisperMLModel>(facade->textDecoder())->model(), nullptr);
}

TEST_F(LomarindFacadeTest, TheVocabularyNamesTheVariantAndMultilingualModels) {
  struct VocabularyCase {
    std::int64_t vocabulary;
    ModelVariant variant;
    bool multilingual;
  };
  // The three sizes lie one apart, so each case pins an exact value: 51864 is English-only, 51865
  // multilingual and 51866 the large v3 vocabulary.
  for (const VocabularyCase& c : {VocabularyCase{51864, ModelVariant::tinyEn, false},
                                  VocabularyCase{51865, ModelVariant::tiny, true},
                                  VocabularyCase{51866, ModelVariant::largev3, true}}) {
    SCOPED_TRACE(c.vocabulary);
    const fs::path folder = root_ / ("vocabulary-" + std::to_string(c.vocabulary));
    writeFacadeModels(folder, {.vocabulary = c.vocabulary});
    LomarindConfig config = folderConfig();
    config.modelFolder = folder.string();
    auto facade = makeFacade(config);
    EXPECT_EQ(facade->modelVariant(), c.variant);
    EXPECT_EQ(facade->textDecoder()->isModelMultilingual(), c.multilingual);
  }
}

TEST_F(LomarindFacadeTest, AStageThatIsNoModelIsSkippedByLoadingAndUnloading) {
  writeFacadeModels(models_);
  LomarindConfig config = folderConfig();
  // This stage is not a WhisperMLModel, so there is nothing to load, even though the folder holds
  // a mel model.
  config.featureExtractor = std::make_shared<testing::FixedFeatureExtractor>();
  // Creation sets the shared log level, so without verbose and debug the capture would miss the
  // load messages.
  config.verbose = true;
  config.logLevel = brintholm::Logging::LogLevel::debug;
  testing::CapturedLog log;
  auto facade = makeFacade(config);
  EXPECT_EQ(facade->modelState(), ModelState::loaded);
  EXPECT_FALSE(logHas(log.messages, "Loading feature extractor"));
  EXPECT_TRUE(logHas(log.messages, "Loading audio encoder"));
  EXPECT_NE(std::dynamic_pointer_cast<WhisperMLModel>(facade->audioEncoder())->model(), nullptr);
  facadeWait<bool>([&]() -> korvello::Task<bool> {
    co_await facade->unloadModels();
    co_return true;
  });
  // Unloading passes over the fixed stage and still releases the encoder behind it.
  EXPECT_EQ(std::dynamic_pointer_cast<WhisperMLModel>(facade->audioEncoder())->model(), nullptr);
  EXPECT_TRUE(logHas(log.messages, "Unloaded all models"));
}

// ---- Tokenizer search ----

TEST_F(LomarindFacadeTest, TheFirstLocalTokenizerWinsAndTheHubStaysUnaskedWithDownloadsOff) {
  const fs::path base = root_ / "search";
  // The layout a hub download leaves below the base: models, then owner, then repository. It is
  // searched before the base itself.
  const fs::path hubLayout = base / "models" / "openai" / "whisper-tiny";
  const fs::path extraOne = root_ / "extra-one";
  const fs::path extraTwo = root_ / "extra-two";
  struct SearchCase {
    std::vector<fs::path> holding;
    fs::path expected;
  };
  // Each case removes the winner of the one before or a folder behind it, which shows the order:
  // hub layout, base, then the extra folders as listed.
  const std::vector<SearchCase> cases = {
      {{hubLayout, base, extraOne}, hubLayout},
      {{base, extraOne}, base},
      {{extraOne, extraTwo}, extraOne},
      {{extraTwo}, extraTwo},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.expected.string());
    // Folders of the previous case must go first, since a leftover with a higher rank would win.
    // The base is made again because it exists but may hold no tokenizer.
    fs::remove_all(base);
    fs::remove_all(extraOne);
    fs::remove_all(extraTwo);
    fs::create_directories(base);
    for (const auto& folder : c.holding) testing::writeWhisperTokenizerFolder(folder);
    auto tokenizer = facadeWait<std::shared_ptr<const WhisperTokenizer>>([&]() {
      // The last argument is the download switch; with false the search has to do with local
      // folders.
      return loadTokenizer(ModelVariant::tiny, base, {extraOne, extraTwo}, false, false);
    });
    // The interface doesn't tell where a tokenizer came from, so the test asks the wrapper for its
    // folder.
    auto wrapper = std::dynamic_pointer_cast<const WhisperTokenizerWrapper>(tokenizer);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->tokenizerFolder(), c.expected);
  }
  EXPECT_EQ(findLocalTokenizerFolder(root_ / "none", std::nullopt, {}), std::nullopt);

  // Nothing local, or a corrupt file: the folder and the cause, and still no request.
  fs::remove_all(base);
  fs::remove_all(extraOne);
  fs::remove_all(extraTwo);
  auto missing = facadeError([&] {
    facadeWait<std::shared_ptr<const WhisperTokenizer>>(
        [&]() { return loadTokenizer(ModelVariant::tiny, base, {}, false, false); });
  });
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->errorCode(), WhisperError::Code::tokenizerUnavailable);
  // When nothing is found, the message names the place where a download would have put the
  // tokenizer.
  EXPECT_NE(missing->message().find(hubLayout.string()), std::string::npos) << missing->message();

  testing::writeWhisperTokenizerFolder(base);
  // Only tokenizer.json is damaged. The folder still counts as found, so the failure comes from
  // reading it and not from the search.
  korvello::writeFileContents((base / "tokenizer.json").string(), "{ not json");
  auto corrupt = facadeError([&] {
    facadeWait<std::shared_ptr<const WhisperTokenizer>>(
        [&]() { return loadTokenizer(ModelVariant::tiny, base, {}, false, false); });
  });
  ASSERT_TRUE(corrupt.has_value());
  EXPECT_EQ(corrupt->errorCode(), WhisperError::Code::tokenizerUnavailable);
  EXPECT_NE(corrupt->message().find(base.string()), std::string::npos) << corrupt->message();
  // The exact wording of the cause isn't fixed, so a message clearly longer than the path stands
  // in as evidence for it.
  EXPECT_GT(corrupt->message().size(), base.string().size() + 40) << "the cause is named";
  EXPECT_TRUE(hub_.requests().empty());

  // The facade keeps the configuration's switch: creation fails the same way.
  writeFacadeModels(models_);
  LomarindConfig config = folderConfig();
  config.tokenizerFolder = base;
  // The models themselves are complete here, so the tokenizer is the one thing that can stop the
  // creation.
  auto creation = facadeError([&] { makeFacade(config); });
  ASSERT_TRUE(creation.has_value());
  EXPECT_EQ(creation->errorCode(), WhisperError::Code::tokenizerUnavailable);
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(LomarindFacadeTest, WithDownloadsOnACorruptLocalTokenizerIsFetchedFromTheHub) {
  serveTokenizer();
  const fs::path base = root_ / "search";
  testing::writeWhisperTokenizerFolder(base);
  // The damaged file sits in the base, which is searched before the hub is asked.
  korvello::writeFileContents((base / "tokenizer.json").string(), "{ not json");
  testing::CapturedLog log;
  auto tokenizer = facadeWait<std::shared_ptr<const WhisperTokenizer>>(
      [&]() { return loadTokenizer(ModelVariant::tiny, base, {}, false, true); });
  auto wrapper = std::dynamic_pointer_cast<const WhisperTokenizerWrapper>(tokenizer);
  ASSERT_NE(wrapper, nullptr);
  // The download goes to the hub layout below the base, so the damaged file in the base stays as
  // it was.
  EXPECT_EQ(wrapper->tokenizerFolder(), base / "models" / "openai" / "whisper-tiny");
  EXPECT_FALSE(hub_.requests().empty());
  EXPECT_EQ(tokenizer->specialTokens().timeTokenBegin, 50364);
  // The local failure is logged before the hub is tried; with downloads on it isn't thrown.
  EXPECT_TRUE(std::any_of(log.messages.begin(), log.messages.end(),
                          [](const std::string& line) { return line.starts_with("Error loading local tokenizer: "); }));
}

// ---- Model download ----

std::vector<brintholm::testing::FakeHub::File> facadeRepoFiles(const std::vector<std::string>& paths) {
  std::vector<brintholm::testing::FakeHub::File> files;
  int n = 0;
  // The content repeats the path, so a test can tell which file was fetched. The counter gives
  // each file its own etag: e0, e1 and so on.
  for (const auto& path : paths) files.push_back({.path = path, .content = "bytes of " + path, .etag = "e" + std::to_string(n++)});
  return files;
}

TEST_F(LomarindFacadeTest, DownloadPicksTheOpenaiFolderAndNamesNoOrMultipleMatches) {
  // The list holds two folders ending in large-v3 with one of them from openai, two openai folders
  // ending in v9, and none for small. Together they reach the single, multiple and empty outcomes.
  hub_.setRepository("o/models", "main", "c1",
                     facadeRepoFiles({"openai_whisper-large-v3/AudioEncoder.mlmodelc/model.onnx",
                                      "distil-whisper_distil-large-v3/AudioEncoder.mlmodelc/model.onnx",
                                      "openai_whisper-x-v9/a", "openai_other-v9/a", "config.json"}));
  const auto downloadOf = [&](const std::string& variant) {
    return facadeWait<fs::path>([&, variant]() {
      return Lomarind::download(variant, root_ / "base", false, "o/models", std::nullopt, hub_.endpoint());
    });
  };
  // The first glob finds two folders, the openai glob one, so the download goes on with that one.
  const fs::path folder = downloadOf("large-v3");
  EXPECT_EQ(folder, root_ / "base" / "models" / "o" / "models" / "openai_whisper-large-v3");
  EXPECT_EQ(korvello::readFileContents((folder / "AudioEncoder.mlmodelc/model.onnx").string()),
            "bytes of openai_whisper-large-v3/AudioEncoder.mlmodelc/model.onnx");
  // The narrowed glob is also the download filter, so the second large-v3 folder never reaches the
  // disk.
  EXPECT_FALSE(fs::exists(root_ / "base/models/o/models/distil-whisper_distil-large-v3"));

  struct MatchCase {
    std::string variant;
    std::string message;
  };
  // Both names reach the second search, and so both messages quote the openai pattern.
  for (const MatchCase& c : {MatchCase{"small", "No models found matching \"*openai*small/*\""},
                             MatchCase{"v9", "Multiple models found matching \"*openai*v9/*\""}}) {
    SCOPED_TRACE(c.variant);
    auto failure = facadeError([&] { downloadOf(c.variant); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->errorCode(), WhisperError::Code::modelsUnavailable);
    // The beginning is compared because the repository's description follows it; the next check
    // looks for the name in that part.
    EXPECT_TRUE(failure->message().starts_with(c.message)) << failure->message();
    EXPECT_NE(failure->message().find("o/models"), std::string::npos);

    // The same request through creation has to fail with the same cause, wrapped in the advice
    // text of setupModels.
    LomarindConfig config;
    config.model = c.variant;
    config.modelRepo = "o/models";
    config.downloadBase = root_ / "base";
    config.modelEndpoint = hub_.endpoint();
    config.download = true;
    auto setup = facadeError([&] { makeFacade(config); });
    ASSERT_TRUE(setup.has_value());
    EXPECT_EQ(setup->message(), "Model not found. Please check the model or repo name and try again.\nError: " +
                                    failure->message());
  }

  // A folder downloaded at creation is set but not loaded.
  LomarindConfig config;
  config.model = "large-v3";
  config.modelRepo = "o/models";
  config.downloadBase = root_ / "base";
  config.modelEndpoint = hub_.endpoint();
  config.download = true;
  // No model folder and no load value were given, so creation stops after the download.
  auto facade = makeFacade(config);
  EXPECT_EQ(facade->modelFolder(), folder);
  EXPECT_EQ(facade->modelState(), ModelState::unloaded);
}

TEST_F(LomarindFacadeTest, ListedFolderNamesThatLeaveTheBaseAreRefused) {
  // The first components are "..", an empty string and ".", one for each of the special names that
  // isPlainComponent compares.
  for (const std::string& hostile : {std::string("../x/AudioEncoder.mlmodelc/model.onnx"),
                                     std::string("/abs/x/AudioEncoder.mlmodelc/model.onnx"),
                                     std::string("./x/model.onnx")}) {
    SCOPED_TRACE(hostile);
    // The name is put into the listing only, next to one ordinary file, since the refusal has to
    // come before a file is requested.
    hub_.setRepository("o/hostile", "main", "c2", facadeRepoFiles({"config.json"}), {hostile});
    auto failure = facadeError([&] {
      facadeWait<fs::path>([&]() {
        // The base lies two levels inside the scratch folder, so a path that climbed out would
        // still land where the checks below can see it.
        return Lomarind::download("x", root_ / "base" / "inner", false, "o/hostile", std::nullopt, hub_.endpoint());
      });
    });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->errorCode(), WhisperError::Code::modelsUnavailable);
    EXPECT_TRUE(failure->message().starts_with("Refusing the listed model path \"" + hostile + "\"")) << failure->message();
    EXPECT_FALSE(fs::exists(root_ / "base" / "inner" / "models" / "o" / "x"));
    EXPECT_FALSE(fs::exists(root_ / "base" / "x"));
    // The count shows that the refusal came from the listing and that no file content was
    // requested.
    EXPECT_EQ(hub_.fileGetCount(), 0);
  }
}

TEST_F(LomarindFacadeTest, TheSupportConfigurationFallsBackWhenMissingAndTakesTheFirstOfTwo) {
  const auto fetch = [&](const std::string& endpoint, const std::string& name) {
    return facadeWait<ModelSupportConfig>([&, endpoint, name]() {
      return Lomarind::fetchModelSupportConfig("o/support", root_ / "base", std::nullopt, name, endpoint);
    });
  };
  // Device "x" is compared by its default model, which is enough to tell the fallback from a
  // fetched config.
  const ModelSupportConfig fallback = Constants::fallbackModelSupportConfig();
  hub_.setRepository("o/support", "main", "c3", facadeRepoFiles({"openai_whisper-tiny/a"}));
  {
    testing::CapturedLog log(brintholm::Logging::LogLevel::info);
    EXPECT_EQ(fetch(hub_.endpoint(), "config.json").modelSupport("x").defaultModel,
              fallback.modelSupport("x").defaultModel);
    EXPECT_TRUE(logHas(log.messages, "No config files found matching \"config.json\" in o/support, using fallback"));
  }

  // The model name exists in no other config here, so finding it later proves which file was read.
  const std::string own = R"({"name": "own", "version": "1", "device_support": [
    {"identifiers": ["x"], "models": {"default": "own-model", "supported": ["own-model"]}}]})";
  // The second file is an empty object: had it been chosen, the default could not be own-model.
  hub_.setRepository("o/support", "main", "c4",
                     {{.path = "a/config.json", .content = own, .etag = "x1"},
                      {.path = "config.json", .content = "{}", .etag = "x2"}});
  {
    testing::CapturedLog log(brintholm::Logging::LogLevel::info);
    const ModelSupportConfig config = fetch(hub_.endpoint(), "*config.json");
    EXPECT_TRUE(logHas(log.messages, "Multiple config files found (2): [\"a/config.json\", \"config.json\"]. Using "
                                     "first matching file: a/config.json"));
    EXPECT_EQ(config.modelSupport("x").defaultModel, "own-model");
  }

  {
    testing::CapturedLog log(brintholm::Logging::LogLevel::error);
    // Nothing is expected to listen on port 1, so the request fails at once and the error ends in
    // the fallback.
    EXPECT_EQ(fetch("https://127.0.0.1:1", "config.json").modelSupport("x").defaultModel,
              fallback.modelSupport("x").defaultModel);
    EXPECT_TRUE(std::any_of(log.messages.begin(), log.messages.end(), [](const std::string& line) {
      return line.starts_with("Fetch model support config failed with error: ");
    }));
  }
}


// ---- Language detection ----

constexpr std::int64_t kFacadeGerman = 50261;

LanguageDetectionResult detectIn(const std::shared_ptr<Lomarind>& facade, std::vector<float> samples) {
  // The samples are captured by value, and the lambda is mutable so that they can be moved into
  // the call.
  return facadeWait<LanguageDetectionResult>(
      [facade, samples]() mutable { return facade->detectLangauge(std::move(samples)); });
}

TEST_F(LomarindFacadeTest, DetectionReadsTheFilesFirstThirtySecondsWithChannelsSummed) {
  // The script makes the decoder answer with the German token whatever the audio holds, so the
  // audio checks rest on the recording extractor.
  writeFacadeModels(models_, {.scripts = {{{kFacadeGerman, 30}}}});
  auto facade = makeFacade(folderConfig());
  auto extractor = std::make_shared<testing::FixedFeatureExtractor>();
  // The stages are replaced after the load. The state stays loaded, so detection uses them without
  // loading again.
  facade->setFeatureExtractor(extractor);
  facade->setAudioEncoder(std::make_shared<testing::FixedAudioEncoder>());

  // A quiet tone on the right only for the first ten seconds, silence, then
  // a loud marker on both channels from 31 s.
  testing::AudioFixtureFiles files("lomarind-detection");
  const std::string path = files.make(
      "long.wav",
      "-f lavfi -i \"aevalsrc=exprs='if(gte(t,31),0.9*sin(2*PI*1000*t),0)|"
      "if(lt(t,10),0.05*sin(2*PI*440*t),0)+if(gte(t,31),0.9*sin(2*PI*1000*t),0)':s=44100:d=45\"");
  // This goes through the overload that takes a path, so reading, channel mixing and padding all
  // take part.
  const LanguageDetectionResult result = facadeWait<LanguageDetectionResult>(
      [facade, path]() { return facade->detectLanguage(path); });

  const auto seen = extractor->seen();
  ASSERT_EQ(seen.size(), 1u);
  // The window is 30 seconds at 16,000 samples a second: 30 × 16000 = 480000.
  EXPECT_EQ(seen[0].length, 480000);
  // The tone reaches the window (a left-only read would be silent), the
  // silence after it leaves the window's end empty, so nothing of the marker.
  EXPECT_NEAR(static_cast<double>(seen[0].filled), 160000, 200);
  // The decoder's own answer: the scripted language, its probability alone.
  EXPECT_EQ(result.language, "de");
  ASSERT_EQ(result.langProbs.size(), 1u);
  EXPECT_EQ(result.langProbs.count("de"), 1u);
  // Detection runs outside the transcription pipeline and leaves its total time at zero.
  EXPECT_EQ(facade->currentTimings().fullPipeline, 0);

  // The facade is loaded and works, so the missing file alone causes this error.
  const auto missing = facadeError([&] {
    facadeWait<LanguageDetectionResult>([facade, this]() { return facade->detectLanguage((root_ / "none.wav").string()); });
  });
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, WhisperError::loadAudioFailed("Resource path does not exist " + (root_ / "none.wav").string()));
}

TEST_F(LomarindFacadeTest, DetectionPadsOrCutsTheSamplesToOneWindow) {
  writeFacadeModels(models_, {.scripts = {{{kFacadeGerman, 30}}}});
  auto facade = makeFacade(folderConfig());
  auto extractor = std::make_shared<testing::FixedFeatureExtractor>();
  facade->setFeatureExtractor(extractor);
  facade->setAudioEncoder(std::make_shared<testing::FixedAudioEncoder>());

  detectIn(facade, std::vector<float>(1000, 0.5f));
  detectIn(facade, std::vector<float>(600000, 0.25f));
  // Each entry holds the first sample, the filled length and the window length. The 1000 samples
  // are padded to 480000; of the 600000 the last 120000 are cut, so the window is full.
  EXPECT_EQ(extractor->seen(), (std::vector<testing::StageInputSeen>{{0.5f, 1000, 480000}, {0.25f, 480000, 480000}}));
}

TEST_F(LomarindFacadeTest, DetectionLoadsModelsFirstAndAFailingLoadEndsIt) {
  writeFacadeModels(models_, {.scripts = {{{kFacadeGerman, 30}}}});
  // Both states that are not loaded must lead to a load, the prewarmed one included.
  for (const bool prewarm : {false, true}) {
    SCOPED_TRACE(prewarm ? "prewarmed" : "unloaded");
    LomarindConfig config = folderConfig(false);
    config.prewarm = prewarm;
    auto facade = makeFacade(config);
    EXPECT_EQ(facade->modelState(), prewarm ? ModelState::prewarmed : ModelState::unloaded);
    // One second of silence is enough, since the scripted decoder doesn't depend on the sound.
    EXPECT_EQ(detectIn(facade, std::vector<float>(16000, 0.0f)).language, "de");
    EXPECT_EQ(facade->modelState(), ModelState::loaded);
  }

  const fs::path broken = root_ / "broken";
  writeFacadeModels(broken, {.encoder = false});
  LomarindConfig config = folderConfig(false);
  config.modelFolder = broken.string();
  auto facade = makeFacade(config);
  // This decoder records its calls, so the test can show that detection never got that far.
  auto decoder = std::make_shared<testing::ScriptedTextDecoding>(nullptr);
  facade->setTextDecoder(decoder);
  const auto failure = facadeError([&] { detectIn(facade, std::vector<float>(16000, 0.0f)); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->errorCode(), WhisperError::Code::modelsUnavailable);
  // The load failed on the missing encoder, and the error passed through detection unchanged.
  EXPECT_TRUE(decoder->calls().empty());
}

TEST_F(LomarindFacadeTest, DetectionRefusesEnglishOnlyModelsAndMissingTokenizersBeforeAnyAudio) {
  const fs::path english = root_ / "english";
  writeFacadeModels(english, {.vocabulary = 51864});
  LomarindConfig config = folderConfig();
  config.modelFolder = english.string();
  auto englishOnly = makeFacade(config);
  // The tokenizer is taken away as well, so the error below shows that the language check comes
  // before the tokenizer check.
  englishOnly->setTokenizer(nullptr);
  auto extractor = std::make_shared<testing::FixedFeatureExtractor>();
  englishOnly->setFeatureExtractor(extractor);
  EXPECT_EQ(facadeError([&] { detectIn(englishOnly, {}); }),
            WhisperError::decodingFailed("Language detection not supported for this model"));

  writeFacadeModels(models_);
  auto multilingual = makeFacade(folderConfig());
  multilingual->setTokenizer(nullptr);
  // The same extractor serves both facades, so one check at the end covers the two refusals.
  multilingual->setFeatureExtractor(extractor);
  // This model passes the language check, which leaves the missing tokenizer as the reason. The
  // empty samples don't matter, as they are never looked at.
  EXPECT_EQ(facadeError([&] { detectIn(multilingual, {}); }),
            WhisperError::tokenizerUnavailable("Tokenizer is unavailable"));
  EXPECT_TRUE(extractor->seen().empty());
}

TEST_F(LomarindFacadeTest, AFailingDetectionIsReportedAsSuchButACancellationTravels) {
  writeFacadeModels(models_);
  auto facade = makeFacade(folderConfig());
  auto decoder = std::make_shared<testing::ScriptedTextDecoding>(facade->tokenizer());
  // Without this the detection could be refused before the decoder is called, and the failures set
  // below would not be reached.
  decoder->setIsModelMultilingual(true);
  facade->setTextDecoder(decoder);
  facade->setFeatureExtractor(std::make_shared<testing::FixedFeatureExtractor>());
  facade->setAudioEncoder(std::make_shared<testing::FixedAudioEncoder>());

  // Even a WhisperError from the decoder is replaced by the general one, and its text "gone"
  // doesn't appear.
  decoder->detectionFailure = std::make_exception_ptr(WhisperError::modelsUnavailable("gone"));
  EXPECT_EQ(facadeError([&] { detectIn(facade, {0.1f}); }), WhisperError::decodingFailed("Language detection failed"));
  decoder->detectionFailure = std::make_exception_ptr(std::runtime_error("odd"));
  EXPECT_EQ(facadeError([&] { detectIn(facade, {0.1f}); }), WhisperError::decodingFailed("Language detection failed"));

  decoder->detectionFailure = std::make_exception_ptr(korvello::CancellationError());
  // The cancellation arrives with its own type, so a caller can still tell it from a failed
  // detection.
  EXPECT_THROW(detectIn(facade, {0.1f}), korvello::CancellationError);

  // The detection pass's own options: greedy at 0, verbose as the logger.
  decoder->detectionFailure = nullptr;
  // The answer is set for the window keys 0 to 4, so the test doesn't depend on which of them the
  // decoder uses.
  for (int window = 0; window < 5; ++window) decoder->detections[{window, 0}] = "fr";
  const LanguageDetectionResult result = detectIn(facade, {0.1f});
  EXPECT_EQ(result, (LanguageDetectionResult{"fr", {{"fr", 1.0f}}}));
  const auto calls = decoder->calls();
  ASSERT_FALSE(calls.empty());
  // The earlier failing attempts may be recorded too, so the last call is the one to look at.
  EXPECT_EQ(calls.back().kind, testing::ScriptedDecoderCall::Kind::detectLanguage);
  EXPECT_EQ(calls.back().temperature, 0.0f);
  EXPECT_EQ(calls.back().language, std::nullopt);
  EXPECT_EQ(calls.back().verbose, brintholm::Logging::sharedLoggingEnabled());
}

}  // namespace
}  // namespace lomarind
