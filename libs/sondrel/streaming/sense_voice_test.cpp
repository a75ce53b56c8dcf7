/*
 * Checks the recognizer from model loading to text with small test models, a loopback hub and
 * synthetic audio. The loading tests work on scratch copies and compare whole folder contents, the
 * hub tests count requests to tell a cache hit from a download, and the manager tests call single
 * steps with hand-built arrays before running whole utterances. An echo encoder makes the padded
 * input visible, and audio whose level names a vocabulary id makes the expected words predictable.
 * Log lines and error texts are compared word for word.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/streaming/sense_voice_manager.h"
#include "libs/sondrel/streaming/sense_voice_models.h"
#include "libs/sondrel/testing/application_support_override.h"
#include "libs/sondrel/testing/coded_audio.h"
#include "libs/sondrel/testing/fake_hub_server.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/testing/wav_fixture.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::MLComputeUnits;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

fs::path senseVoiceStandIns(std::string_view set) { return fs::path(KORVELLO_UNIFIED_MODELS) / set; }

// DC-coded audio: each 960-sample model frame holds its level, which the
// stand-in preprocessor hands on as the frame's vocabulary id.
std::vector<float> senseVoiceDcCoded(const std::vector<int>& levels) { return testing::dcCodedFrames(levels, 960); }

// Runs the callable and returns the exception's text, so a test can compare the whole message.
// Without an exception it gives "no error", which then fails the comparison. Anything not derived
// from std::exception passes through.
template <class F>
std::string senseVoiceFailure(F&& run) {
  try {
    run();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

// Maps each regular file's relative path to its contents. Two equal maps mean that no file was
// added, removed or changed; empty directories do not show up.
std::map<std::string, std::string> senseVoiceFolderBytes(const fs::path& folder) {
  std::map<std::string, std::string> bytes;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      bytes[fs::relative(entry.path(), folder).string()] = korvello::readFileContents(entry.path().string());
    }
  }
  return bytes;
}

// Gives each test a private scratch folder. Tests that delete or add model files work on a copy
// there, so the shared model sets stay as they are for the others.
class SenseVoiceModelsTest : public ::testing::Test {
protected:
  SenseVoiceModelsTest() : scratch_(korvello::PrivateScratchDirectory::create("sondrel-sensevoice")) {}
  fs::path copyOf(std::string_view set) {
    const fs::path target = fs::path(scratch_.path()) / set;
    // Recursive, because compiled and packaged models are folders themselves.
    fs::copy(senseVoiceStandIns(set), target, fs::copy_options::recursive);
    return target;
  }
  korvello::PrivateScratchDirectory scratch_;
};

// Loads fp32 from compiled models and fp16 from a package, and checks the compute units each part
// was given, the vocabulary and the log.
TEST_F(SenseVoiceModelsTest, LoadsCompiledModelsOrPackagesWithTheirComputeUnits) {
  testing::LogCapture log;
  const SenseVoiceModels fp32 = SenseVoiceModels::load(senseVoiceStandIns("sensevoice-small"),
                                                       SenseVoiceEncoderPrecision::fp32);
  EXPECT_EQ(fp32.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
  EXPECT_EQ(fp32.encoder->configuration().computeUnits, MLComputeUnits::all);
  // Ids run from 0 to 63, so the entry checked next is the last one.
  EXPECT_EQ(fp32.vocabulary.size(), 64u);
  EXPECT_EQ(fp32.vocabulary.at(63), "\u2581junk");

  // The fp16 encoder only as a package: compiled on load, the folder unchanged.
  const fs::path folder = copyOf("sensevoice-package");
  // Taken before the load, so that a compiled model written beside the package would show up as a
  // difference.
  const auto before = senseVoiceFolderBytes(folder);
  const SenseVoiceModels fp16 = SenseVoiceModels::load(folder, SenseVoiceEncoderPrecision::fp16);
  EXPECT_EQ(fp16.encoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralAccelerator);
  EXPECT_EQ(senseVoiceFolderBytes(folder), before);
  // The folder holds this encoder neither compiled nor packaged, and the message names the
  // encoder, not the preprocessor loaded before it.
  EXPECT_EQ(senseVoiceFailure([&] { SenseVoiceModels::load(folder, SenseVoiceEncoderPrecision::int8); }),
            "ASR processing failed: SenseVoice model not found: SenseVoiceSmall_int8");
  // Two lines for three loads: the failed int8 load threw before its log line.
  EXPECT_EQ(log.lines("SenseVoiceModels"),
            (std::vector<std::string>{"INFO Loaded SenseVoice (encoder: fp32, vocab: 64)",
                                      "INFO Loaded SenseVoice (encoder: fp16, vocab: 64)"}));
}

// Starts from a complete fp16 set and breaks it in one way at a time, so that each false answer
// has a single cause.
TEST_F(SenseVoiceModelsTest, ModelsExistOnlyWhenThePrecisionsFilesAreComplete) {
  const fs::path folder = copyOf("sensevoice-package");
  // Replaces the packaged encoder with the compiled one, the form requiredFiles names.
  fs::remove_all(folder / "SenseVoiceSmall.mlpackage");
  fs::copy(senseVoiceStandIns("sensevoice-small") / "SenseVoiceSmall.mlmodelc", folder / "SenseVoiceSmall.mlmodelc",
           fs::copy_options::recursive);
  EXPECT_TRUE(SenseVoiceModels::modelsExist(folder, SenseVoiceEncoderPrecision::fp16));
  EXPECT_FALSE(SenseVoiceModels::modelsExist(folder, SenseVoiceEncoderPrecision::fp32));
  // One leftover partial file inside the model folder makes the set incomplete, although the
  // model's own files are all still there.
  korvello::writeFileContents((folder / "SenseVoiceSmall.mlmodelc" / "weights.bin.partial").string(), "x");
  EXPECT_FALSE(SenseVoiceModels::modelsExist(folder, SenseVoiceEncoderPrecision::fp16));
  // The partial file goes first, so that the next false answer can only come from the missing
  // vocabulary.
  fs::remove(folder / "SenseVoiceSmall.mlmodelc" / "weights.bin.partial");
  fs::remove(folder / "vocab.json");
  EXPECT_FALSE(SenseVoiceModels::modelsExist(folder, SenseVoiceEncoderPrecision::fp16));
}

// The fp16 set served by a loopback hub into an overridden support folder.
class SenseVoiceHubTest : public SenseVoiceModelsTest {
protected:
  // The base class has already created the scratch folder when these members are built from it.
  // The hub comes before the environment, which is constructed from it.
  SenseVoiceHubTest()
      : hub_(scratch_.path()), environment_(hub_), support_(fs::path(scratch_.path()) / "support") {
    const fs::path set = senseVoiceStandIns("sensevoice-small");
    const std::string repository = remotePath(Repo::senseVoiceSmall);
    korvello::Json listing = korvello::Json::array();
    // Lists every file of the fp16 set, including those inside the compiled model folders, since
    // the hub serves single files and not directories.
    for (const std::string file : {"SenseVoicePreprocessor.mlmodelc/model.onnx",
                                   "SenseVoicePreprocessor.mlmodelc/coremldata.bin",
                                   "SenseVoiceSmall.mlmodelc/model.onnx", "SenseVoiceSmall.mlmodelc/coremldata.bin",
                                   "vocab.json"}) {
      const std::string content = korvello::readFileContents((set / file).string());
      // The listed size is taken from the very bytes that are served, so the listing and the
      // download agree.
      listing.push_back({{"type", "file"}, {"path", file}, {"size", content.size()}});
      hub_.addFile(repository, file, korvello::testing::ServedFile{.content = content, .etag = "\"e\""});
    }
    hub_.setTree(repository, "", {listing.dump()});
  }
  fs::path folder() const { return fs::path(scratch_.path()) / "support" / "Sondrel" / "Models" / "sensevoice-small"; }
  fs::path download(bool force) {
    // blockingWait holds this frame until the coroutine ends, so the lambda and its captured flag
    // outlive every suspension.
    return korvello::testing::blockingWait([force]() -> korvello::Task<fs::path> {
      co_return co_await SenseVoiceModels::download(SenseVoiceEncoderPrecision::fp16, force);
    });
  }

  // Members are constructed in this order and destroyed in reverse, so the server outlives the
  // environment built on it.
  testing::FakeHubServer hub_;
  testing::HubTestEnvironment environment_;
  testing::ApplicationSupportOverride support_;
};

// Follows one cache through a first forced download, a repeated plain one, a refused offline one
// and a final load by the manager. The steps build on each other, so their order matters.
TEST_F(SenseVoiceHubTest, ForcedDownloadsRefetchOnlineAndKeepTheSetOffline) {
  EXPECT_EQ(SenseVoiceModels::modelFolder(), folder());
  // Forced on a cache without the folder: the deletion is no error.
  EXPECT_EQ(download(true), folder());
  EXPECT_TRUE(SenseVoiceModels::modelsExist(folder(), SenseVoiceEncoderPrecision::fp16));
  // The baseline for the rest of the test: each later step must leave the request count at this
  // number.
  const std::size_t requests = hub_.requests().size();
  EXPECT_GT(requests, 0u);
  // Complete: nothing is asked.
  EXPECT_EQ(download(false), folder());
  EXPECT_EQ(hub_.requests().size(), requests);

  // Offline, a forced download refuses before it deletes anything.
  const auto before = senseVoiceFolderBytes(folder());
  ModelHub::setOfflineMode(true);
  // The failure is caught inside the helper, so the next line is reached and offline mode does not
  // leak into later tests.
  const std::string failure = senseVoiceFailure([&] { download(true); });
  ModelHub::setOfflineMode(false);
  // Searches for parts of the message, so the wording around them is free to differ.
  EXPECT_NE(failure.find("Sondrel offline mode: "), std::string::npos) << failure;
  EXPECT_NE(failure.find("download(sensevoice-small)"), std::string::npos) << failure;
  // Equal contents show that the refusal came before the clearing of the folder.
  EXPECT_EQ(senseVoiceFolderBytes(folder()), before);
  EXPECT_EQ(hub_.requests().size(), requests);

  // The manager's load takes the cached set, with the default language and
  // text normalisation.
  auto manager = korvello::testing::blockingWait([]() -> korvello::Task<std::shared_ptr<SenseVoiceManager>> {
    // Online again, so a missing file could be fetched; the unchanged request count below shows
    // that the cached set was enough.
    co_return co_await SenseVoiceManager::load(SenseVoiceEncoderPrecision::fp16);
  });
  EXPECT_EQ(manager->language(), 0);
  EXPECT_EQ(manager->textNorm(), 15);
  EXPECT_EQ(hub_.requests().size(), requests);
}

// Builds managers straight from a model set on disk, without the hub, and makes feature and logit
// arrays whose correct result can be worked out by hand.
class SenseVoiceManagerTest : public ::testing::Test {
protected:
  // The default language 3 and text normalisation 14 differ from the library's 0 and 15, so seeing
  // them in the encoder's input proves that the constructor's values were used.
  static std::shared_ptr<SenseVoiceManager> make(std::string_view set, std::int32_t language = 3,
                                                 std::int32_t textNorm = 14,
                                                 SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16) {
    return std::make_shared<SenseVoiceManager>(SenseVoiceModels::load(senseVoiceStandIns(set), precision), language,
                                               textNorm);
  }
  static std::string transcribe(SenseVoiceManager& manager, std::vector<float> audio) {
    return korvello::testing::blockingWait([&]() -> korvello::Task<std::string> {
      co_return co_await manager.transcribe(audio);
    });
  }
  // [1, frames, 560] of the given type: value k of frame t is t + k / 1000.
  static std::shared_ptr<MLMultiArray> features(std::int64_t frames, MLMultiArrayDataType type) {
    auto array = MLMultiArray::make({1, frames, 560}, type);
    for (std::int64_t t = 0; t < frames; ++t) {
      // The frame part wraps at 64, so frame 299 starts at 43 and its last value is 43.559. Index
      // t * 560 + k walks the array row by row.
      for (std::int64_t k = 0; k < 560; ++k) array->setFloatValue(t * 560 + k, static_cast<float>(t % 64) + k / 1000.0F);
    }
    return array;
  }
  // Float32 or float16 logits [1, frames, vocabulary] with one winning id per frame.
  static std::shared_ptr<MLMultiArray> logits(const std::vector<std::int64_t>& ids, std::int64_t vocabulary,
                                              MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    auto array = MLMultiArray::make({1, static_cast<std::int64_t>(ids.size()), vocabulary}, type);
    // Every entry starts at the same low score, so the one raised below is the clear maximum of
    // its frame.
    for (std::int64_t i = 0; i < array->count(); ++i) array->setFloatValue(i, 0.25F);
    for (std::size_t f = 0; f < ids.size(); ++f) {
      // Flat index of one id in one frame: id 10 in frame 1 with a vocabulary of 64 is entry 74.
      array->setFloatValue(static_cast<std::int64_t>(f) * vocabulary + ids[f], 2.5F);
    }
    return array;
  }
};

// Uses an encoder that returns its own input behind one header row holding the length, the
// language and the text normalisation. Frame t of the input is therefore row t + 1 of the output.
TEST_F(SenseVoiceManagerTest, TheEncoderSeesTheFramesPaddedToTheirBucket) {
  const auto manager = make("sensevoice-echo");
  const auto row = [](const MLMultiArray& out, std::int64_t frame, std::int64_t k) {
    return out.floatValue(frame * 560 + k);
  };
  {
    const auto [echo, valid] = manager->runEncoder(*features(300, MLMultiArrayDataType::float32));
    ASSERT_EQ(echo->shape(), (std::vector<std::int64_t>{1, 513, 560}));  // bucket 512 + the header row
    // 300 audio frames plus the four query positions; the bucket's padding is not counted.
    EXPECT_EQ(valid, 304);
    EXPECT_EQ(row(*echo, 0, 0), 300.0F);
    EXPECT_EQ(row(*echo, 0, 1), 3.0F);
    EXPECT_EQ(row(*echo, 0, 2), 14.0F);
    // The last real frame, one row down because of the header, so the copy reached its final
    // value.
    EXPECT_FLOAT_EQ(row(*echo, 1 + 299, 559), 299 % 64 + 0.559F);
    // Samples the padding at frames 300, 353, 406 and 459 and at every 37th value, instead of
    // reading all 212 rows.
    for (std::int64_t t = 300; t < 512; t += 53) {
      for (std::int64_t k = 0; k < 560; k += 37) ASSERT_EQ(row(*echo, 1 + t, k), 0.0F) << t << " " << k;
    }
  }
  {
    testing::LogCapture log;
    // Above the limit, the length input, the bucket and the valid count must all follow the cut to
    // 1800: 1801 rows with the header, and 1804 valid frames.
    const auto [echo, valid] = manager->runEncoder(*features(2000, MLMultiArrayDataType::float32));
    EXPECT_EQ(echo->shape()[1], 1801);
    EXPECT_EQ(row(*echo, 0, 0), 1800.0F);
    EXPECT_EQ(valid, 1804);
    EXPECT_EQ(log.lines("SenseVoiceManager"),
              (std::vector<std::string>{"WARN Audio exceeds max length; truncating 2000 \u2192 1800 frames"}));
  }
  {
    // Three frames use the smallest bucket, 128 rows plus the header. The features are float16
    // while the encoder input is float32, so the values are converted on the way.
    const auto [echo, valid] = manager->runEncoder(*features(3, MLMultiArrayDataType::float16));
    EXPECT_EQ(echo->shape()[1], 129);
    EXPECT_EQ(valid, 7);
    EXPECT_EQ(row(*echo, 3, 0), 2.0F);
    // Row 3 is frame 2, so value 500 is 2 + 0.5. The tolerance leaves room for float16 rounding.
    EXPECT_NEAR(row(*echo, 3, 500), 2.5F, 1e-3);
  }
  {
    // Rows of 560 values padded to 600: each frame's values stay in its row.
    std::vector<float> memory(2 * 600, -7.0F);
    for (int t = 0; t < 2; ++t) {
      // Fills only the 560 real values of each row and leaves -7 in the 40 gap values, so any gap
      // value that is read stands out.
      for (int k = 0; k < 560; ++k) memory[static_cast<std::size_t>(t * 600 + k)] = static_cast<float>(t + 1);
    }
    // The strides put the second frame 600 values after the first. A flat copy would instead take
    // entries 560 to 599, all -7, as that frame's first 40 values.
    auto padded = MLMultiArray::wrap(memory.data(), {1, 2, 560}, MLMultiArrayDataType::float32, {1200, 600, 1});
    const auto [echo, valid] = manager->runEncoder(*padded);
    EXPECT_EQ(valid, 6);
    for (std::int64_t k = 0; k < 560; k += 7) {
      ASSERT_EQ(row(*echo, 1, k), 1.0F) << k;
      ASSERT_EQ(row(*echo, 2, k), 2.0F) << k;
      // Row 3 is the first padded frame, so nothing of the two real ones has spilled over.
      ASSERT_EQ(row(*echo, 3, k), 0.0F) << k;
    }
  }
}

// Calls the decoder alone on logits with known winners, first for the collapsing and the frame
// limits, then for tags with a small vocabulary of its own.
TEST_F(SenseVoiceManagerTest, DecodingCollapsesRepeatsAndDropsTags) {
  const auto manager = make("sensevoice-small");
  // 0, 5, 5, 0, 5, 7, 7 on words (bravo 10, delta 12): a repeat across a blank counts twice.
  EXPECT_EQ(manager->decodeCtc(*logits({0, 10, 10, 0, 10, 12, 12}, 64), 11), "bravo bravo delta");
  // Only the logits' own frames, and only the valid ones.
  EXPECT_EQ(manager->decodeCtc(*logits({9, 11}, 64), 10), "alpha charlie");
  // The limit of two cuts off the third frame, so id 12, delta, is not decoded.
  EXPECT_EQ(manager->decodeCtc(*logits({9, 11, 12}, 64), 2), "alpha charlie");
  // The same winners in float16 must give the same text as in float32.
  EXPECT_EQ(manager->decodeCtc(*logits({12, 0, 9}, 64, MLMultiArrayDataType::float16), 3),
            manager->decodeCtc(*logits({12, 0, 9}, 64), 3));

  // A copy, so that the new vocabulary does not touch the first manager. Its models are shared but
  // not run here, because decodeCtc reads only the vocabulary.
  SenseVoiceModels tagged = manager->models();
  tagged.vocabulary = {{0, "<blank>"}, {1, "<|x|>"}, {2, "<|y z|>"}, {3, "\u2581hello"}, {4, "\u2581world"},
                       {5, "\u2581"}, {6, "<|a|b|>"}};
  const SenseVoiceManager tags(tagged, 0, 15);
  // Both tags vanish, also the one with a space inside, and the bare word mark at the end leaves
  // no trailing blank.
  EXPECT_EQ(tags.decodeCtc(*logits({1, 2, 3, 4, 5}, 7), 5), "hello world");
  // A bar inside the brackets keeps this token from counting as a tag, so it stays in the text.
  EXPECT_EQ(tags.decodeCtc(*logits({3, 6}, 7), 2), "hello<|a|b|>");
}

// Runs whole utterances through both models, for each precision, for half-precision arrays and
// from a file, and expects the same words each time.
TEST_F(SenseVoiceManagerTest, DcCodedAudioGivesItsWordsFromSamplesAndFiles) {
  // Levels are vocabulary ids: 9 alpha, 10 bravo, 11 charlie; 0 is silence.
  const std::vector<float> audio = senseVoiceDcCoded({0, 9, 0, 10, 11, 0, 11, 0, 0});
  for (const auto precision :
       {SenseVoiceEncoderPrecision::fp16, SenseVoiceEncoderPrecision::int8, SenseVoiceEncoderPrecision::fp32}) {
    EXPECT_EQ(transcribe(*make("sensevoice-small", 2, 15, precision), audio), "alpha bravo charlie charlie");
  }
  // Float16 features and logits.
  EXPECT_EQ(transcribe(*make("sensevoice-half"), audio), "alpha bravo charlie charlie");

  const auto scratch = korvello::PrivateScratchDirectory::create("sondrel-sensevoice-wav");
  const fs::path wav = fs::path(scratch.path()) / "words.wav";
  // Written at the 16 kHz the recognizer expects, so the levels come through the file path and
  // give the same words.
  testing::writeFloat32Wav(wav, 16000, audio);
  const auto manager = make("sensevoice-small");
  EXPECT_EQ(korvello::testing::blockingWait([&]() -> korvello::Task<std::string> {
              co_return co_await manager->transcribe(wav);
            }),
            "alpha bravo charlie charlie");

  // No samples: no model runs.
  const std::int64_t predictions = korvello::MLModel::TEST_predictionCount();
  EXPECT_EQ(transcribe(*manager, {}), "");
  EXPECT_EQ(korvello::MLModel::TEST_predictionCount(), predictions);
}

// Each model set lacks one output, so the error text has to name the step that failed and the
// output it was looking for.
TEST_F(SenseVoiceManagerTest, MissingOutputsNameTheirStep) {
  const std::vector<float> audio = senseVoiceDcCoded({9, 10});
  EXPECT_EQ(senseVoiceFailure([&] { transcribe(*make("sensevoice-no-features"), audio); }),
            "ASR processing failed: SenseVoice preprocessor produced no `features`");
  EXPECT_EQ(senseVoiceFailure([&] { transcribe(*make("sensevoice-no-logits"), audio); }),
            "ASR processing failed: SenseVoice encoder produced no `ctc_logits`");
  // The echo encoder's logits are 560 wide, still float32 of rank 3: accepted.
  EXPECT_NO_THROW(transcribe(*make("sensevoice-echo"), audio));
}

// Reports three of the configuration's constants by name under the type's name, read from the
// header so that the answers follow any change there.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "SenseVoiceConfig", answers) {
  answers.value("blankId", SenseVoiceConfig::blankId);
  answers.value("numQueryTokens", SenseVoiceConfig::numQueryTokens);
  answers.value("sampleRate", SenseVoiceConfig::sampleRate);
}

}  // namespace
}  // namespace sondrel
