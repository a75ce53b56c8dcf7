/*
 * Tests the Canary engine from its constants up to whole transcriptions, using small model bundles
 * that recognise words coded into synthetic audio. The fixture gives a test a private scratch
 * folder and points the application support folder into it, so that downloads land there. Audio is
 * built from a map of frame to code, and the text expected is built from the same map, which makes
 * lost, repeated or reordered words visible. The step tests at the end call the manager's static
 * methods and `decodeText` directly, with no audio involved.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "core/testing/capturing_log_sink.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/engines/canary/canary_config.h"
#include "libs/sondrel/engines/canary/canary_manager.h"
#include "libs/sondrel/engines/canary/canary_models.h"
#include "libs/sondrel/hub/default_models_root_directory.h"
#include "libs/sondrel/hub/hub_errors.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/testing/application_support_override.h"
#include "libs/sondrel/testing/engine_test_models.h"
#include "libs/sondrel/testing/fake_hub_server.h"
#include "libs/sondrel/testing/wav_fixture.h"
#include "platform/accelerate/half.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::MLComputeUnits;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
using korvello::Task;
using korvello::testing::blockingWait;

// The path is fixed at build time and shared by the tests, so a test that wants to alter a bundle
// works on a copy from `standInFolder`.
fs::path canaryStandIns(std::string_view name) { return fs::path(KORVELLO_ENGINE_MODELS) / name; }

// Every file below the folder with its bytes, to show a folder untouched.
std::map<std::string, std::string> canaryFolderBytes(const fs::path& folder) {
  std::map<std::string, std::string> bytes;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Folders are recorded too, under a marker in place of contents, so that an empty folder
    // appearing or vanishing changes the map. Relative paths in a sorted map make two snapshots
    // comparable regardless of the order in which entries were visited.
    bytes[fs::relative(entry.path(), folder).string()] =
        entry.is_regular_file() ? korvello::readFileContents(entry.path().string()) : "<dir>";
  }
  return bytes;
}

// A word (codes 20 … 249 in turn) in every other 80 ms frame that the audio holds whole.
std::map<std::size_t, std::int64_t> canaryEveryOtherFrame(std::size_t samples) {
  std::map<std::size_t, std::int64_t> codes;
  // A frame is 1280 samples at 16 kHz. 16000 samples hold 12 whole frames, so frames 0, 2, … 10
  // get codes 20 to 25; frame 12 would need 16640 samples and is left out. After 230 words the
  // codes start again at 20.
  for (std::size_t f = 0, k = 0; (f + 1) * testing::canaryCodedFrameSamples <= samples; f += 2, ++k) {
    codes[f] = 20 + static_cast<std::int64_t>(k % 230);
  }
  return codes;
}

std::string canaryWords(const std::map<std::size_t, std::int64_t>& codes) {
  std::string text;
  // The map is ordered by frame, so the words come out in the order in which they are heard: codes
  // 20 and 21 give "w20 w21".
  for (const auto& [frame, code] : codes) text += (text.empty() ? "w" : " w") + std::to_string(code);
  return text;
}

// A model made of code whose outputs are exactly those given (none: every output missing).
class CanaryScriptedComputation : public korvello::MLModelComputation {
public:
  std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>> predict(
      const std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>>&) const override {
    return {};
  }
};

std::shared_ptr<const korvello::MLModel> canaryModelWithoutOutputs() {
  return korvello::MLModel::computed({}, std::make_shared<CanaryScriptedComputation>());
}

// Gives a test its own scratch folder and the helpers for model folders, transcription and
// download. The helpers wrap the coroutines in a blocking wait, so test bodies read as plain
// sequential code.
class CanaryTest : public ::testing::Test {
protected:
  fs::path support() { return fs::path(scratch_.path()) / "support"; }
  // Spells out the default location by hand instead of asking the code under test, so the download
  // test also checks where the cache is placed.
  fs::path modelFolder() { return support() / "Sondrel" / "Models" / "canary-1b-v2"; }
  fs::path folder(const std::string& name) { return fs::path(scratch_.path()) / name; }

  // The stand-ins with `replacements` (file name in the folder ← variant bundle) swapped in.
  fs::path standInFolder(const std::string& name, const std::map<std::string, std::string>& replacements = {}) {
    const fs::path target = folder(name);
    testing::copyEngineModels(canaryStandIns("canary"), target);
    for (const auto& [file, variant] : replacements) {
      // The old bundle is removed first; copying over it would leave behind files that the variant
      // does not have.
      fs::remove_all(target / file);
      fs::copy(canaryStandIns("canary-variants") / variant, target / file, fs::copy_options::recursive);
    }
    return target;
  }
  static std::string transcribe(CanaryManager& manager, std::vector<float> audio) {
    // The lambda captures by reference, which holds because the wait returns only after the task
    // has finished.
    return blockingWait([&]() -> Task<std::string> { co_return co_await manager.transcribe(std::move(audio)); });
  }
  static fs::path download(CanaryPrecision precision, bool force) {
    return blockingWait(
        [&]() -> Task<fs::path> { co_return co_await CanaryModels::download(precision, force); });
  }

  korvello::PrivateScratchDirectory scratch_ = korvello::PrivateScratchDirectory::create("sondrel-canary-test");
  // Must be declared after `scratch_`: members are initialised in order of declaration, and
  // `support()` reads the scratch path.
  testing::ApplicationSupportOverride override_{support()};
};

TEST(CanaryConfigTest, PrecisionsAndPrompt) {
  EXPECT_EQ(allCanaryPrecisions().front(), CanaryPrecision::int4);
  // Parsing is exact: other letter case, an unknown name, no text at all and a trailing space are
  // all refused.
  for (const char* wrong : {"INT4", "fp32", "", "int8 "}) {
    EXPECT_EQ(canaryPrecisionFromRawValue(wrong), std::nullopt) << wrong;
  }
  EXPECT_EQ(CanaryConfig::promptEnTranscribePnc(),
            (std::vector<std::int32_t>{16053, 7, 4, 16, 64, 64, 5, 9, 11, 13}));
  // Compares addresses, not contents: repeated calls must return the same object.
  EXPECT_EQ(&CanaryConfig::promptEnTranscribePnc(), &CanaryConfig::promptEnTranscribePnc());
  EXPECT_EQ(CanaryConfig::chunkOverlapSamples,
            static_cast<std::int64_t>(CanaryConfig::chunkOverlapSeconds * CanaryConfig::sampleRate));
  EXPECT_EQ(CanaryConfig::maxSamples, 15 * CanaryConfig::sampleRate);
}

TEST_F(CanaryTest, EachPrecisionLoadsCompiledAndAsPackagesWithItsComputeUnits) {
  struct CanaryUnitsCase {
    CanaryPrecision precision;
    MLComputeUnits encoderDecoder;
  };
  for (const auto& c : {CanaryUnitsCase{CanaryPrecision::int4, MLComputeUnits::cpuAndNeuralAccelerator},
                        CanaryUnitsCase{CanaryPrecision::fp16, MLComputeUnits::cpuAndNeuralAccelerator},
                        CanaryUnitsCase{CanaryPrecision::int8, MLComputeUnits::cpuOnly}}) {
    // The same expectations hold for the compiled bundles and for the packages, which are compiled
    // while loading.
    for (const char* set : {"canary", "canary-packages"}) {
      SCOPED_TRACE(std::string(rawValue(c.precision)) + " " + set);
      // Created anew for each combination, so the message found below comes from this load and not
      // from an earlier one.
      korvello::testing::CapturingLogSink log;
      const CanaryModels models = CanaryModels::load(canaryStandIns(set), c.precision);
      EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
      EXPECT_EQ(models.encoder->configuration().computeUnits, c.encoderDecoder);
      EXPECT_EQ(models.decoder->configuration().computeUnits, c.encoderDecoder);
      EXPECT_EQ(models.projection->configuration().computeUnits, MLComputeUnits::cpuAndNeuralAccelerator);
      EXPECT_EQ(models.tokenizer->piece(20), "\u2581w20");
      EXPECT_TRUE(log.contains("Loaded Canary (encoder/decoder: " + std::string(rawValue(c.precision)) + ")",
                               korvello::LogLevel::info));
    }
  }
}

TEST_F(CanaryTest, PresenceCountsOnlyCompiledModelsAndAMissingOneIsNamed) {
  const fs::path int4Only = standInFolder("int4");
  // Takes away one file that only int8 needs. The folder stays complete for int4, which shows that
  // presence is judged per precision.
  fs::remove_all(int4Only / "EncoderInt8.mlmodelc");
  EXPECT_TRUE(CanaryModels::modelsExist(int4Only, CanaryPrecision::int4));
  EXPECT_FALSE(CanaryModels::modelsExist(int4Only, CanaryPrecision::int8));
  // The package set loads in the test above, yet does not count as present, because the required
  // names are those of compiled models.
  EXPECT_FALSE(CanaryModels::modelsExist(canaryStandIns("canary-packages"), CanaryPrecision::int4));
  try {
    CanaryModels::load(int4Only, CanaryPrecision::int8);
    FAIL() << "loaded without an encoder";
  } catch (const ASRError& error) {
    // The message carries the stem without an extension, since either form of the model would have
    // done.
    EXPECT_STREQ(error.what(), "ASR processing failed: Canary model not found: EncoderInt8");
  }
}

// Goes through one folder's life in order: complete and left alone, forced while offline and
// unchanged, forced while online and replaced, then loaded and used. Later steps rely on the state
// that earlier ones leave.
TEST_F(CanaryTest, DownloadSkipsACompleteFolderAndForcesAFreshOneOnlyOnline) {
  testing::FakeHubServer hub(scratch_.path());
  testing::HubTestEnvironment environment(hub);
  const std::string repository = remotePath(Repo::canary1bV2);
  // Describes the test bundles to the fake server as a repository: one listing for the root and
  // one for each folder in it. Only one level of folders is walked, so a bundle is expected to
  // hold plain files directly.
  nlohmann::json root = nlohmann::json::array();
  for (const auto& entry : fs::directory_iterator(canaryStandIns("canary"))) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory()) {
      root.push_back({{"type", "directory"}, {"path", name}});
      nlohmann::json files = nlohmann::json::array();
      for (const auto& file : fs::directory_iterator(entry.path())) {
        const std::string bytes = korvello::readFileContents(file.path().string());
        const std::string path = name + "/" + file.path().filename().string();
        files.push_back({{"type", "file"}, {"path", path}, {"size", bytes.size()}});
        hub.addFile(repository, path, korvello::testing::ServedFile{.content = bytes, .etag = "\"c\""});
      }
      hub.setTree(repository, name, {files.dump()});
    } else {
      const std::string bytes = korvello::readFileContents(entry.path().string());
      root.push_back({{"type", "file"}, {"path", name}, {"size", bytes.size()}});
      hub.addFile(repository, name, korvello::testing::ServedFile{.content = bytes, .etag = "\"c\""});
    }
  }
  hub.setTree(repository, "", {root.dump()});

  testing::copyEngineModels(canaryStandIns("canary"), modelFolder());
  // A marker that belongs to no model set. It must outlast the calls that do not download and be
  // gone after the forced one, which proves that the folder was cleared and not merely
  // overwritten.
  korvello::writeFileContents((modelFolder() / "stale.txt").string(), "old");
  korvello::testing::CapturingLogSink log;
  EXPECT_EQ(download(CanaryPrecision::int8, false), modelFolder());
  EXPECT_TRUE(log.contains("Canary models already present at: " + modelFolder().string(), korvello::LogLevel::info));
  // Being present has to be decided from the disk alone, without asking the server.
  EXPECT_TRUE(hub.requests().empty());

  // Offline, a forced download leaves the folder exactly as it was.
  const auto before = canaryFolderBytes(modelFolder());
  // Offline mode is a static setting of the hub, so it is switched back below before the online
  // download.
  ModelHub::setOfflineMode(true);
  try {
    download(CanaryPrecision::int8, true);
    // Records the failure without leaving the function, unlike `FAIL`, so that offline mode is
    // still switched off afterwards.
    ADD_FAILURE() << "downloaded offline";
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.errorCase(), DownloadError::Case::networkDisabled);
    EXPECT_STREQ(error.what(), "Sondrel offline mode: download(canary-1b-v2) blocked");
  }
  ModelHub::setOfflineMode(false);
  EXPECT_EQ(canaryFolderBytes(modelFolder()), before);

  EXPECT_EQ(download(CanaryPrecision::int8, true), modelFolder());
  EXPECT_TRUE(log.contains("Downloading Canary models (int8) from ModelHub...", korvello::LogLevel::info));
  EXPECT_TRUE(log.contains("Successfully downloaded Canary models", korvello::LogLevel::info));
  EXPECT_FALSE(fs::exists(modelFolder() / "stale.txt"));
  EXPECT_FALSE(hub.requests().empty());
  EXPECT_TRUE(CanaryModels::modelsExist(modelFolder(), CanaryPrecision::int8));
  // The folder is complete by now, so this load uses the files that were just fetched. The
  // transcription after it shows that they arrived usable.
  const auto manager = blockingWait([]() -> Task<std::shared_ptr<CanaryManager>> {
    co_return co_await CanaryManager::load(CanaryPrecision::int8);
  });
  EXPECT_EQ(manager->prompt(), CanaryConfig::promptEnTranscribePnc());
  EXPECT_EQ(transcribe(*manager, testing::canaryCodedAudio(16000, {{1, 42}})), "w42");
}

TEST_F(CanaryTest, WithoutAUserDataFolderTheModelCacheHasNoPlace) {
  // Takes the place of the fixture's override for this test, leaving no application support folder
  // to build a path from.
  const testing::ApplicationSupportOverride none(std::nullopt);
  try {
    defaultModelsRootDirectory();
    FAIL() << "a model cache without a home";
  } catch (const HubFileError& error) {
    EXPECT_EQ(error.errnoValue(), ENOENT);
    EXPECT_STREQ(error.what(), "No home directory for this user: the model cache has no place");
  }
}

TEST_F(CanaryTest, CodedWordsAreRecognisedOnceAcrossWindows) {
  CanaryManager manager(CanaryModels::load(canaryStandIns("canary"), CanaryPrecision::int8),
                        CanaryConfig::promptEnTranscribePnc());
  // The lengths sit on the window limits: 240000 is the longest single window and 240001 needs
  // two; 432000 = 240000 + 192000 still needs two and 432001 needs three; 1000000 needs five.
  for (std::size_t samples : {std::size_t{16000}, std::size_t{240000}, std::size_t{240001}, std::size_t{432000},
                              std::size_t{432001}, std::size_t{1000000}}) {
    SCOPED_TRACE(samples);
    const auto codes = canaryEveryOtherFrame(samples);
    // Windows start 150 frames apart, so a coded frame falls on whole frames in both windows. The
    // first overlap holds the words of frames 150 to 186, 19 in number: more than the 4 needed for
    // a match and fewer than the 32 searched.
    EXPECT_EQ(transcribe(manager, testing::canaryCodedAudio(samples, codes)), canaryWords(codes));
  }
  // 300000 silent samples take two windows, so this also merges two results without words.
  EXPECT_EQ(transcribe(manager, std::vector<float>(300000, 0.0f)), "");
  EXPECT_EQ(transcribe(manager, {}), "");
}

TEST_F(CanaryTest, TheDecoderLengthBoundsTheTokensOfAWindow) {
  std::map<std::size_t, std::int64_t> everyFrame;
  // A word in each frame gives more words than the decoder has room for, so the decoder's length
  // and not the audio ends the window.
  for (std::size_t f = 0; f < 188; ++f) everyFrame[f] = 20 + static_cast<std::int64_t>(f);
  const auto audio = testing::canaryCodedAudio(240000, everyFrame);
  const auto wordCount = [](const std::string& text) {
    // Words are separated by single spaces, so there is one more word than spaces, except in an
    // empty text.
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ') + (text.empty() ? 0 : 1));
  };
  struct CanaryLengthCase {
    const char* decoder;
    std::size_t words;
  };
  // The prompt takes 10 positions. A decoder length of 128 leaves 118 for words and one of 16
  // leaves 6. The open decoder declares no usable length and must reach 118 through the default of
  // 128.
  for (const auto& c : {CanaryLengthCase{"", 118}, CanaryLengthCase{"Decoder16.mlmodelc", 6},
                        CanaryLengthCase{"DecoderOpen.mlmodelc", 118}}) {
    SCOPED_TRACE(c.decoder);
    std::map<std::string, std::string> replacements;
    if (*c.decoder != '\0') replacements["DecoderInt8.mlmodelc"] = c.decoder;
    CanaryManager manager(CanaryModels::load(standInFolder(std::string("len") + c.decoder, replacements),
                                             CanaryPrecision::int8),
                          CanaryConfig::promptEnTranscribePnc());
    const std::string text = transcribe(manager, audio);
    EXPECT_EQ(wordCount(text), c.words);
    // The beginning is compared as well, since a count alone would not notice that the wrong end
    // had been cut.
    EXPECT_TRUE(text.starts_with("w20 w21 w22 w23 w24 w25")) << text;
  }
  // A prompt as long as the decoder leaves no room for a token.
  CanaryManager full(CanaryModels::load(standInFolder("full", {{"DecoderInt8.mlmodelc", "Decoder16.mlmodelc"}}),
                                        CanaryPrecision::int8),
                     std::vector<std::int32_t>(16, 7));
  // 16 prompt tokens in a decoder of length 16 make `decodeTokens` return before its first
  // prediction.
  EXPECT_EQ(transcribe(full, audio), "");
}

TEST_F(CanaryTest, AMissingOutputNamesItsStage) {
  const CanaryModels good = CanaryModels::load(canaryStandIns("canary"), CanaryPrecision::int8);
  const auto audio = testing::canaryCodedAudio(16000, {{0, 30}});
  struct CanaryMissingCase {
    const char* message;
    // Changes one model of the set it is given and leaves the others working, so the error has to
    // come from that stage.
    std::function<void(CanaryModels&)> spoil;
  };
  const std::vector<CanaryMissingCase> cases = {
      {"Canary preprocessor produced no `processed`",
       [](CanaryModels& m) { m.preprocessor = canaryModelWithoutOutputs(); }},
      {"Canary preprocessor produced no `processed`",
       [](CanaryModels& m) {
         // This preprocessor lacks only the length output. The message is the same as for the
         // features, because both are checked in one condition.
         m.preprocessor = korvello::MLModel::load(canaryStandIns("canary-variants") / "PreprocessorNoLength.mlmodelc");
       }},
      {"Canary encoder produced no `encoder`", [](CanaryModels& m) { m.encoder = canaryModelWithoutOutputs(); }},
      {"Canary decoder produced no `decoder`", [](CanaryModels& m) { m.decoder = canaryModelWithoutOutputs(); }},
      {"Canary projection produced no `logits`", [](CanaryModels& m) { m.projection = canaryModelWithoutOutputs(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Copying the set copies pointers to the shared models, so replacing one here leaves `good`
    // intact for the next case.
    CanaryModels models = good;
    c.spoil(models);
    CanaryManager manager(models, CanaryConfig::promptEnTranscribePnc());
    try {
      transcribe(manager, audio);
      ADD_FAILURE() << "no error";
    } catch (const ASRError& error) {
      // The payload is the bare message; `what()` would put "ASR processing failed: " in front of
      // it.
      EXPECT_EQ(error.payload(), c.message);
    }
  }
  // Without "encoder_length" every one of the 188 frames is read.
  CanaryModels noLength = good;
  noLength.encoder = korvello::MLModel::load(canaryStandIns("canary-variants") / "EncoderNoLength.mlmodelc");
  CanaryManager manager(noLength, CanaryConfig::promptEnTranscribePnc());
  // With the whole mask on, the decoder also attends to the silent frames after the word, and
  // these must not add any text.
  EXPECT_EQ(transcribe(manager, audio), "w30");
}

// The half-precision encoder sends its output through the 16-bit branch of the bulk read. 64000
// samples are 50 frames, so the text runs from w20 to w44, and a wrong conversion would show as
// different words.
TEST_F(CanaryTest, AHalfPrecisionEncoderAndAWavFileGiveTheSameText) {
  const auto codes = canaryEveryOtherFrame(64000);
  const auto audio = testing::canaryCodedAudio(64000, codes);
  CanaryManager half(CanaryModels::load(standInFolder("half", {{"EncoderInt8.mlmodelc", "EncoderHalf.mlmodelc"}}),
                                        CanaryPrecision::int8),
                     CanaryConfig::promptEnTranscribePnc());
  EXPECT_EQ(transcribe(half, audio), canaryWords(codes));
  const fs::path wav = folder("words.wav");
  // Writes the same samples at the engine's own rate with one channel. Only the rounding to 16
  // bits differs from the audio in memory, and it must not change the text.
  testing::writePcm16Wav(wav, 16000, 1, static_cast<std::int64_t>(audio.size()),
                         [&](std::int64_t frame, int) { return audio[static_cast<std::size_t>(frame)]; });
  const std::string fromFile =
      blockingWait([&]() -> Task<std::string> { co_return co_await half.transcribe(wav); });
  EXPECT_EQ(fromFile, canaryWords(codes));
}

TEST(CanaryStepsTest, ArgmaxTakesTheFirstLargestAndNeverNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct CanaryArgmaxCase {
    std::vector<float> values;
    std::int64_t index;
  };
  // Covers ties, NaN at the start and end, arrays of NaN or minus infinity alone, where nothing
  // beats the starting value and index 0 remains, and an empty array.
  for (const auto& c : {CanaryArgmaxCase{{1, 3, 2}, 1}, CanaryArgmaxCase{{5, 5, 1}, 0}, CanaryArgmaxCase{{nan, 1, nan}, 1},
                        CanaryArgmaxCase{{nan, nan}, 0}, CanaryArgmaxCase{{-inf, -inf, -inf}, 0},
                        CanaryArgmaxCase{{-2, inf, inf}, 1}, CanaryArgmaxCase{{}, 0}}) {
    auto array = MLMultiArray::make({1, static_cast<std::int64_t>(c.values.size())}, MLMultiArrayDataType::float32);
    std::copy(c.values.begin(), c.values.end(), static_cast<float*>(array->dataPointer()));
    EXPECT_EQ(CanaryManager::argmaxToken(*array), c.index);
    // Repeats the case in half precision. The finite values are small integers that a half float
    // holds exactly, so the expected index stays the same.
    auto half = MLMultiArray::make({1, static_cast<std::int64_t>(c.values.size())}, MLMultiArrayDataType::float16);
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      static_cast<std::uint16_t*>(half->dataPointer())[i] = korvello::accelerate::floatToHalf(c.values[i]);
    }
    EXPECT_EQ(CanaryManager::argmaxToken(*half), c.index);
  }
  auto ints = MLMultiArray::make({1, 4}, MLMultiArrayDataType::int32);
  const std::int32_t intValues[] = {-3, 7, 9, 9};
  std::copy(std::begin(intValues), std::end(intValues), static_cast<std::int32_t*>(ints->dataPointer()));
  // The integers take the int32 branch; 9 stands at indices 2 and 3, and the lower one is
  // returned.
  EXPECT_EQ(CanaryManager::argmaxToken(*ints), 2);
}

TEST(CanaryStepsTest, TheEncoderOutputIsTransposedThroughItsStrides) {
  // Stored frame by frame: channel h of frame t at t · 1024 + h.
  std::vector<float> storage(188 * 1024);
  for (std::size_t t = 0; t < 188; ++t) {
    // The value names its own place: frame 3, channel 5 holds 30005. Channels stay below 10000, so
    // no two places share a value, and the largest, 1871023, is still exact in a float.
    for (std::size_t h = 0; h < 1024; ++h) storage[t * 1024 + h] = static_cast<float>(t * 10000 + h);
  }
  // The shape says channels by frames while the strides say that neighbouring channels are
  // adjacent and frames 1024 apart. Code that took the memory to be contiguous in shape order
  // would read wrong values.
  const auto permuted = MLMultiArray::wrap(storage.data(), {1, 1024, 188}, MLMultiArrayDataType::float32,
                                           {188 * 1024, 1, 1024});
  const auto embeddings = CanaryManager::transposedEncoderOutput(*permuted);
  ASSERT_EQ(embeddings->shape(), (std::vector<std::int64_t>{1, 188, 1024}));
  const auto* out = static_cast<const float*>(embeddings->dataPointer());
  // The first, second and last frame with the first and last channel reach both ends of the
  // storage, where a swapped stride or a wrong bound would show.
  for (std::size_t t : {0u, 1u, 187u}) {
    for (std::size_t h : {0u, 5u, 1023u}) EXPECT_EQ(out[t * 1024 + h], static_cast<float>(t * 10000 + h));
  }
}

TEST(CanaryStepsTest, MergingDropsOnlyARepeatOfAtLeastFourTokens) {
  using Tokens = std::vector<std::int64_t>;
  struct CanaryMergeCase {
    const char* name;
    Tokens merged, next, result;
  };
  // In the third case the runs 1 2 3 4 and 5 6 7 0 are equally long. The earlier one is chosen, so
  // only those four tokens are dropped from `next` and 5 6 7 0 appears twice. In the fourth, 99
  // follows the matching run and is kept, with 5 appended after it.
  const std::vector<CanaryMergeCase> cases = {
      {"four repeat", {1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7}},
      {"three do not", {1, 2, 3, 4, 5}, {3, 4, 5, 7}, {1, 2, 3, 4, 5, 3, 4, 5, 7}},
      {"earliest longest wins", {9, 1, 2, 3, 4, 8, 5, 6, 7, 0}, {1, 2, 3, 4, 5, 6, 7, 0, 11},
       {9, 1, 2, 3, 4, 8, 5, 6, 7, 0, 5, 6, 7, 0, 11}},
      {"tail after the run kept", {1, 2, 3, 4, 99}, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 99, 5}},
      {"empty so far", {}, {1, 2}, {1, 2}},
      {"empty next", {1, 2}, {}, {1, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CanaryManager::mergeOverlappingTokens(c.merged, c.next, 32, 4), c.result) << c.name;
  }
  // Only the last 32 tokens of the text so far are searched.
  Tokens longMerged = {1, 2, 3, 4};
  for (int i = 0; i < 32; ++i) longMerged.push_back(100 + i);
  // The 32 added tokens push 1 2 3 4 out of the searched range, so the repeat is not found: 36
  // tokens plus 4 give 40.
  EXPECT_EQ(CanaryManager::mergeOverlappingTokens(longMerged, {1, 2, 3, 4}, 32, 4).size(), longMerged.size() + 4);
}

TEST(CanaryStepsTest, TextJoinsPiecesAndDropsTags) {
  const CanaryModels models = CanaryModels::load(canaryStandIns("canary"), CanaryPrecision::int8);
  CanaryManager manager(models, CanaryConfig::promptEnTranscribePnc());
  // Ids 15 and 14 leave no trace, while 12 supplies the comma, which joins the word before it
  // without a space.
  EXPECT_EQ(manager.decodeText({15, 20, 12, 21, 14}), "w20, w21");
  // Nothing but tags and an id outside the vocabulary gives an empty text, not an error.
  EXPECT_EQ(manager.decodeText({14, 3, 9999}), "");
}

// Hands nine of the engine's constants to the probe under their own names. It expects nothing by
// itself; the comparison is left to whoever reads the answers.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "CanaryConfig", answers) {
  answers.value("bosId", CanaryConfig::bosId);
  answers.value("encoderFrames", CanaryConfig::encoderFrames);
  answers.value("encoderHidden", CanaryConfig::encoderHidden);
  answers.value("eosId", CanaryConfig::eosId);
  answers.value("maxDecoderSteps", CanaryConfig::maxDecoderSteps);
  answers.value("maxSamples", CanaryConfig::maxSamples);
  answers.value("melDim", CanaryConfig::melDim);
  answers.value("padId", CanaryConfig::padId);
  answers.value("sampleRate", CanaryConfig::sampleRate);
}

}  // namespace
}  // namespace sondrel
