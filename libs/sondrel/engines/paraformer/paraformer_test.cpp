#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "core/testing/capturing_log_sink.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/engines/paraformer/paraformer_config.h"
#include "libs/sondrel/engines/paraformer/paraformer_manager.h"
#include "libs/sondrel/engines/paraformer/paraformer_models.h"
#include "libs/sondrel/engines/paraformer/paraformer_timestamps.h"
#include "libs/sondrel/engines/paraformer/paraformer_vocabulary.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/testing/application_support_override.h"
#include "libs/sondrel/testing/engine_test_models.h"
#include "libs/sondrel/testing/fake_hub_server.h"
#include "libs/sondrel/testing/wav_fixture.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::MLComputeUnits;
using korvello::Task;
using korvello::testing::blockingWait;
using testing::ParaformerCodedFrame;

fs::path paraformerStandIns(std::string_view name) { return fs::path(KORVELLO_ENGINE_MODELS) / name; }

// The vocabulary's text of id 3 + i: the Han characters from U+4E00.
std::string paraformerHan(int i) {
  // Three UTF-8 bytes are enough because these code points lie between U+0800 and U+FFFF. For i =
  // 0 the bytes are E4 B8 80: 0x4E00 >> 12 is 4, the middle six bits are 0x38 and the low six are
  // 0.
  const char32_t c = U'\u4E00' + static_cast<char32_t>(i);
  std::string utf8;
  utf8 += static_cast<char>(0xE0 | (c >> 12));
  utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  utf8 += static_cast<char>(0x80 | (c & 0x3F));
  return utf8;
}

// Token `code` in frame f of a `frames`-frame recording, every other frame silent.
std::vector<float> paraformerTokens(std::size_t frames, const std::map<std::size_t, std::int64_t>& codeAtFrame) {
  // Silent frames carry code 0 and weight 0. A key in the map must be below `frames`, as the write
  // into `coded` is not range checked.
  std::vector<ParaformerCodedFrame> coded(frames, {0, 0.0f});
  for (const auto& [frame, code] : codeAtFrame) coded[frame] = {code, 1.0f};
  return testing::paraformerCodedAudio(coded);
}

// The base is spelled ::testing::Test because inside this namespace plain `testing` names
// sondrel::testing. Helpers that need no scratch directory are static.
class ParaformerTest : public ::testing::Test {
protected:
  fs::path support() { return fs::path(scratch_.path()) / "support"; }
  fs::path modelFolder() { return support() / "Sondrel" / "Models" / "paraformer-large-zh"; }
  fs::path folder(const std::string& name) { return fs::path(scratch_.path()) / name; }

  fs::path standInFolder(const std::string& name, const std::map<std::string, std::string>& replacements = {}) {
    const fs::path target = folder(name);
    testing::copyEngineModels(paraformerStandIns("paraformer"), target);
    for (const auto& [file, variant] : replacements) {
      fs::remove_all(target / file);
      fs::copy(paraformerStandIns("paraformer-variants") / variant, target / file, fs::copy_options::recursive);
    }
    return target;
  }
  // Loads at fp16, so tests going through here use the encoder and decoder without the _int8
  // suffix.
  static ParaformerManager manager(const fs::path& models) {
    return ParaformerManager(ParaformerModels::load(models, ParaformerPrecision::fp16));
  }
  // Capturing by reference is sound because blockingWait returns the task's result, so the locals
  // outlive the coroutine. The audio is moved out and can be used only once.
  static std::string transcribe(ParaformerManager& manager, std::vector<float> audio) {
    return blockingWait([&]() -> Task<std::string> { co_return co_await manager.transcribe(std::move(audio)); });
  }
  static std::vector<TimestampedSegment> timed(ParaformerManager& manager, std::vector<float> audio) {
    return blockingWait([&]() -> Task<std::vector<TimestampedSegment>> {
      co_return co_await manager.transcribeWithTimestamps(std::move(audio));
    });
  }
  // Returns the payload of the ASRError. A call that succeeds gives "no error", which matches none
  // of the expected messages, and any other exception type escapes and fails the test.
  static std::string failure(ParaformerManager& manager, std::vector<float> audio) {
    try {
      transcribe(manager, std::move(audio));
    } catch (const ASRError& error) {
      return error.payload();
    }
    return "no error";
  }

  // Must stay declared before override_, whose initializer calls support() and so reads scratch_.
  // Destruction runs in reverse, so the override ends while the directory still exists.
  korvello::PrivateScratchDirectory scratch_ = korvello::PrivateScratchDirectory::create("sondrel-paraformer-test");
  testing::ApplicationSupportOverride override_{support()};
};

// A frame count gets the smallest bucket that holds it: 128 stays at 128 while 129 moves to 256.
// Counts of zero or less take the smallest bucket, and counts past 1800 are held at 1800, so 2000
// yields a bucket shorter than the input. Precision names are matched with their case, so "FP16"
// gives no value.
TEST(ParaformerConfigTest, BucketsAndPrecisions) {
  const std::vector<std::pair<std::int64_t, std::int64_t>> buckets = {
      {-3, 128}, {0, 128}, {1, 128}, {128, 128}, {129, 256}, {512, 512}, {513, 1024}, {1800, 1800}, {2000, 1800}};
  for (const auto& [frames, bucket] : buckets) EXPECT_EQ(ParaformerConfig::pickEncoderBucket(frames), bucket) << frames;
  EXPECT_EQ(paraformerPrecisionFromRawValue("int8"), ParaformerPrecision::int8);
  EXPECT_EQ(paraformerPrecisionFromRawValue("FP16"), std::nullopt);
  EXPECT_EQ(rawValue(ParaformerPrecision::fp16), "fp16");
}

TEST_F(ParaformerTest, BothPrecisionsLoadCompiledAndAsPackages) {
  for (ParaformerPrecision precision : {ParaformerPrecision::fp16, ParaformerPrecision::int8}) {
    for (const char* set : {"paraformer", "paraformer-packages"}) {
      SCOPED_TRACE(std::string(rawValue(precision)) + " " + set);
      // The sink has to exist before the load to catch its message. A fresh one in each pass keeps
      // a line logged for one precision or set from satisfying the check of the next.
      korvello::testing::CapturingLogSink log;
      const ParaformerModels models = ParaformerModels::load(paraformerStandIns(set), precision);
      // The preprocessor is expected on the CPU alone, while the decoder may also use the neural
      // accelerator. This holds for both precisions and both model forms.
      EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
      EXPECT_EQ(models.decoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralAccelerator);
      EXPECT_TRUE(log.contains("Loaded Paraformer (encoder/decoder: " + std::string(rawValue(precision)) +
                                   ", vocab: 107)",
                               korvello::LogLevel::info));
    }
  }
}

TEST_F(ParaformerTest, PresenceAndPrecedenceOfTheFolder) {
  // Removing the two _int8 bundles leaves a folder that is complete for fp16 only, which shows
  // that presence is judged per precision.
  const fs::path fp16Only = standInFolder("fp16");
  fs::remove_all(fp16Only / "ParaformerEncoder_int8.mlmodelc");
  fs::remove_all(fp16Only / "ParaformerDecoder_int8.mlmodelc");
  EXPECT_TRUE(ParaformerModels::modelsExist(fp16Only, ParaformerPrecision::fp16));
  EXPECT_FALSE(ParaformerModels::modelsExist(fp16Only, ParaformerPrecision::int8));
  // modelsExist counts compiled bundles only: it says no to the package set, although the load
  // test above opens that same set without error.
  EXPECT_FALSE(ParaformerModels::modelsExist(paraformerStandIns("paraformer-packages"), ParaformerPrecision::fp16));
  try {
    // The error names the first missing model without a file extension, since either a compiled
    // bundle or a package could have supplied it.
    ParaformerModels::load(fp16Only, ParaformerPrecision::int8);
    ADD_FAILURE() << "loaded without the int8 encoder";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.payload(), "Paraformer model not found: ParaformerEncoder_int8");
  }
  // A compiled bundle wins over a broken package of the same name.
  fs::create_directories(fp16Only / "ParaformerEncoder.mlpackage");
  korvello::writeFileContents((fp16Only / "ParaformerEncoder.mlpackage" / "model.onnx").string(), "broken");
  auto m = manager(fp16Only);
  // Id 7 is character 7 − 3 = 4. Getting it back proves that the compiled encoder ran, as the
  // package beside it holds only the text "broken".
  EXPECT_EQ(transcribe(m, paraformerTokens(4, {{1, 7}})), paraformerHan(4));
}

// An array gives each entry its index as id. An object uses its keys as ids and drops a key that
// is not a decimal number, so "b" vanishes while "5" stays.
TEST_F(ParaformerTest, VocabulariesAreArraysOrObjectsOfDecimalKeys) {
  struct ParaformerVocabularyCase {
    const char* json;
    TokenVocabulary vocabulary;
  };
  for (const auto& c : {ParaformerVocabularyCase{R"(["<blank>", "<s>", "</s>", "x"])",
                                                 {{0, "<blank>"}, {1, "<s>"}, {2, "</s>"}, {3, "x"}}},
                        ParaformerVocabularyCase{R"({"5": "a", "b": "c"})", {{5, "a"}}}}) {
    // folder("") is the scratch directory itself, so each case overwrites the same vocab.json.
    korvello::writeFileContents((folder("") / "vocab.json").string(), c.json);
    EXPECT_EQ(loadVocabulary(folder("")), c.vocabulary) << c.json;
  }
  // The key is valid here but the value is a number, not a string; this is an error for the whole
  // file rather than a skipped entry.
  korvello::writeFileContents((folder("") / "vocab.json").string(), R"({"1": 2})");
  try {
    loadVocabulary(folder(""));
    ADD_FAILURE() << "read a vocabulary of numbers";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.payload(), "Failed to parse vocab.json (expected array or dict)");
  }
}

// Goes through three states in order: a local folder with only fp16 files while offline, a refused
// forced download, and an empty cache filled from a fake server. Each stage relies on what the one
// before left behind.
TEST_F(ParaformerTest, APrecisionAsksOnlyForItsOwnFiles) {
  // Offline, a folder complete for fp16 loads.
  testing::copyEngineModels(paraformerStandIns("paraformer"), modelFolder(),
                            {"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder.mlmodelc",
                             "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder.mlmodelc", "vocab.json"});
  // Offline mode is set through a static call and outlives the hub objects of this test, so it is
  // turned off again below before the online half, where it would block the download.
  ModelHub::setOfflineMode(true);
  const auto offline = blockingWait([]() -> Task<std::shared_ptr<ParaformerManager>> {
    co_return co_await ParaformerManager::load(ParaformerPrecision::fp16);
  });
  EXPECT_EQ(transcribe(*offline, paraformerTokens(3, {{1, 9}})), paraformerHan(6));
  // A forced download offline keeps the folder.
  try {
    // The second argument forces a download even though the folder is complete. The refusal has to
    // come before anything is deleted, which the modelsExist check afterwards confirms.
    blockingWait([]() -> Task<fs::path> { co_return co_await ParaformerModels::download(ParaformerPrecision::fp16, true); });
    ADD_FAILURE() << "downloaded offline";
  } catch (const DownloadError& error) {
    EXPECT_STREQ(error.what(), "Sondrel offline mode: download(paraformer-large-zh) blocked");
  }
  ModelHub::setOfflineMode(false);
  EXPECT_TRUE(ParaformerModels::modelsExist(modelFolder(), ParaformerPrecision::fp16));

  // Online, an empty cache fetches the fp16 bundles and none of int8.
  fs::remove_all(modelFolder());
  testing::FakeHubServer hub(scratch_.path());
  testing::HubTestEnvironment environment(hub);
  const std::string repository = remotePath(Repo::paraformerLargeZh);
  nlohmann::json root = nlohmann::json::array();
  for (const auto& entry : fs::directory_iterator(paraformerStandIns("paraformer"))) {
    const std::string name = entry.path().filename().string();
    // Registers the bytes and returns the matching listing entry. Taking the size from the same
    // bytes keeps the listing in step with what is served.
    const auto serve = [&](const fs::path& file, const std::string& path) {
      const std::string bytes = korvello::readFileContents(file.string());
      hub.addFile(repository, path, korvello::testing::ServedFile{.content = bytes, .etag = "\"p\""});
      return nlohmann::json{{"type", "file"}, {"path", path}, {"size", bytes.size()}};
    };
    if (entry.is_directory()) {
      root.push_back({{"type", "directory"}, {"path", name}});
      nlohmann::json files = nlohmann::json::array();
      // A bundle is listed one level deep, so this works for bundles whose files lie directly in
      // their folder.
      for (const auto& file : fs::directory_iterator(entry.path())) {
        files.push_back(serve(file.path(), name + "/" + file.path().filename().string()));
      }
      hub.setTree(repository, name, {files.dump()});
    } else {
      root.push_back(serve(entry.path(), name));
    }
  }
  // The root listing is set last, once every file and directory has been added to it. The empty
  // path stands for the top of the repository.
  hub.setTree(repository, "", {root.dump()});
  const auto online = blockingWait([]() -> Task<std::shared_ptr<ParaformerManager>> {
    co_return co_await ParaformerManager::load(ParaformerPrecision::fp16);
  });
  EXPECT_EQ(transcribe(*online, paraformerTokens(3, {{1, 9}})), paraformerHan(6));
  EXPECT_TRUE(fs::exists(modelFolder() / "ParaformerEncoder.mlmodelc"));
  EXPECT_FALSE(fs::exists(modelFolder() / "ParaformerEncoder_int8.mlmodelc"));
  // Looks at every request, listings as well as files, so even browsing into an int8 folder would
  // fail.
  for (const auto& request : hub.requests()) EXPECT_EQ(request.path.find("_int8"), std::string::npos) << request.path;
}

// Runs one manager through many recordings in a row, which also shows that no tokens carry over
// from one call to the next.
TEST_F(ParaformerTest, CodedFramesGiveTheirCharacters) {
  auto m = manager(paraformerStandIns("paraformer"));
  EXPECT_EQ(transcribe(m, paraformerTokens(10, {{1, 3}, {4, 12}, {8, 102}})),
            paraformerHan(0) + paraformerHan(9) + paraformerHan(99));
  // A token spread over frames of equal code, and ids of no text.
  EXPECT_EQ(transcribe(m, testing::paraformerCodedAudio({{5, 0.5f}, {5, 0.5f}, {1, 1.0f}, {2, 1.0f}})),
            paraformerHan(2));
  EXPECT_EQ(transcribe(m, paraformerTokens(6, {{1, 1}, {3, 2}})), "");
  // "▁" pieces: a space inside, none at the ends.
  EXPECT_EQ(transcribe(m, paraformerTokens(8, {{0, 106}, {2, 3}, {4, 105}, {6, 106}})), paraformerHan(0) + " ef");
  // The bucket follows the frame count: 128 and 129 frames.
  for (std::size_t frames : {std::size_t{128}, std::size_t{129}, std::size_t{512}}) {
    // Tokens sit in the first and the last frame, so a cut or shift at either end of the padded
    // input would lose a character. 129 frames is the first count that needs the 256 bucket, and
    // 512 is the longest recording accepted.
    EXPECT_EQ(transcribe(m, paraformerTokens(frames, {{0, 10}, {frames - 1, 11}})), paraformerHan(7) + paraformerHan(8))
        << frames;
  }
  // Silence fires nothing, and the decoder does not run.
  const auto before = korvello::MLModel::TEST_predictionCount();
  EXPECT_EQ(transcribe(m, paraformerTokens(20, {})), "");
  EXPECT_EQ(korvello::MLModel::TEST_predictionCount() - before, 3);
  // An audio file is read at 16 kHz.
  const auto audio = paraformerTokens(6, {{2, 20}});
  const fs::path wav = folder("tokens.wav");
  // Stores the samples as 16-bit mono, so the coded tokens must also survive rounding to PCM. Id
  // 20 comes back as character 17.
  testing::writePcm16Wav(wav, 16000, 1, static_cast<std::int64_t>(audio.size()),
                         [&](std::int64_t i, int) { return audio[static_cast<std::size_t>(i)]; });
  EXPECT_EQ(blockingWait([&]() -> Task<std::string> { co_return co_await m.transcribe(wav); }), paraformerHan(17));
}

// Checks both limits on each side of the boundary. The 512-frame limit is separate from the
// encoder buckets, which go up to 1800: 513 frames would still fit the 1024 bucket but are
// refused.
TEST_F(ParaformerTest, TooMuchAudioOrTooManyTokensFailWithTheirCounts) {
  auto m = manager(paraformerStandIns("paraformer"));
  EXPECT_EQ(failure(m, paraformerTokens(513, {{0, 3}})), "Paraformer audio too long (513 frames); at most 512");
  std::map<std::size_t, std::int64_t> many;
  // Every one of the 129 frames carries a token of full weight, so the token limit is passed while
  // the audio length is still well allowed.
  for (std::size_t f = 0; f < 129; ++f) many[f] = 3;
  EXPECT_EQ(failure(m, paraformerTokens(129, many)), "Paraformer fired 129 tokens; at most 128");
  // Dropping the token in the last frame leaves 128, exactly the limit. Each character takes three
  // bytes, so the text is 384 bytes long.
  many.erase(128);
  EXPECT_EQ(transcribe(m, paraformerTokens(129, many)).size(), 128 * paraformerHan(0).size());
}

// Replaces one model at a time with a variant lacking its output, so each message can be traced to
// a single stage. The later stages stay intact and cannot be the cause.
TEST_F(ParaformerTest, MissingOutputsAndHalfPrecisionOutputs) {
  const auto audio = paraformerTokens(4, {{1, 30}});
  struct ParaformerMissingCase {
    const char* file;
    const char* variant;
    const char* message;
  };
  for (const auto& c :
       {ParaformerMissingCase{"ParaformerPreprocessor.mlmodelc", "PreprocessorNoFeatures.mlmodelc",
                              "Paraformer preprocessor produced no `features`"},
        ParaformerMissingCase{"ParaformerEncoder.mlmodelc", "EncoderNoEncOut.mlmodelc",
                              "Paraformer encoder produced no `enc_out`"},
        ParaformerMissingCase{"ParaformerCifAlphas.mlmodelc", "CifAlphasNoAlphas.mlmodelc",
                              "Paraformer CifAlphas produced no `alphas`"},
        ParaformerMissingCase{"ParaformerDecoder.mlmodelc", "DecoderNoLogits.mlmodelc",
                              "Paraformer decoder produced no `logits`"}}) {
    // The folder is named after the variant, which keeps the copies of the four cases apart within
    // one scratch directory.
    auto m = manager(standInFolder(c.variant, {{c.file, c.variant}}));
    EXPECT_EQ(failure(m, audio), c.message);
    EXPECT_EQ(failure(m, audio), c.message) << "a failed call leaves the manager usable";
  }
  // Swaps three stages together for half-precision variants. The text must be the one that the
  // full-precision set would give: id 30 is character 27.
  auto half = manager(standInFolder("half", {{"ParaformerEncoder.mlmodelc", "EncoderHalf.mlmodelc"},
                                             {"ParaformerCifAlphas.mlmodelc", "CifAlphasHalf.mlmodelc"},
                                             {"ParaformerDecoder.mlmodelc", "DecoderHalf.mlmodelc"}}));
  EXPECT_EQ(transcribe(half, audio), paraformerHan(27));
}

TEST(ParaformerCifTest, IntegrateAndFireHandCases) {
  // The rows are unit vectors, so each component of a fired embedding shows directly how much
  // weight was taken from that frame.
  const std::vector<std::vector<float>> rows = {{1.0f, 0.0f}, {0.0f, 1.0f}};
  using Embeddings = std::vector<std::vector<float>>;
  using Frames = std::vector<std::int64_t>;
  // In "across 1.0" the first 0.6 needs 0.4 more from frame 1, giving {0.6, 0.4} and carrying 0.2
  // on. With 2.5 the first firing uses 1.0 and leaves 1.5, so frame 1 fires again with 1.5 of row
  // 0 and −0.5 of row 1, which still sums to 1. In the tail case 0.6 + 0.45 passes 1 at index 2,
  // one past the last frame, and the tail adds nothing to the embedding.
  struct ParaformerCifCase {
    const char* name;
    std::vector<float> alphas;
    Embeddings embeddings;
    Frames frames;
  };
  for (const auto& c : {
           ParaformerCifCase{"across 1.0", {0.6f, 0.6f}, {{0.6f, 0.4f}}, {1}},
           ParaformerCifCase{"past 2 fires again on the next frame", {2.5f, 0.0f}, {{1.0f, 0.0f}, {1.5f, -0.5f}}, {0, 1}},
           ParaformerCifCase{"the 0.45 tail fires what reached 0.55", {0.6f, 0.0f}, {{0.6f, 0.0f}}, {2}},
           ParaformerCifCase{"nothing reaches 1", {0.2f, 0.2f}, {}, {}},
       }) {
    const auto [embeddings, frames] = ParaformerManager::cifIntegrateAndFire(rows, c.alphas);
    // An ASSERT rather than an EXPECT, as the loop below indexes the expected embeddings by the
    // actual count.
    ASSERT_EQ(embeddings.size(), c.embeddings.size()) << c.name;
    for (std::size_t k = 0; k < embeddings.size(); ++k) {
      for (std::size_t d = 0; d < 2; ++d) EXPECT_NEAR(embeddings[k][d], c.embeddings[k][d], 1e-6) << c.name;
    }
    EXPECT_EQ(frames, c.frames) << c.name;
  }
}

TEST(ParaformerTimestampTest, HelperTables) {
  // One index fires at most once. The sum is 1.0 at index 1, then 2.5 at index 2 leaves 1.5, which
  // fires at index 3 although that value is 0; the remaining 0.5 + 0.2 is too little.
  EXPECT_EQ(firePeaks(std::vector<float>{0.5f, 0.5f, 2.5f, 0.0f, 0.2f}, 0.9999f), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(firePeaks(std::vector<float>{0.3f, 0.3f}, 0.9999f), (std::vector<std::int64_t>{}));

  std::vector<float> samples(480, 0.0f);
  std::fill(samples.begin() + 160, samples.begin() + 320, 0.5f);
  samples.push_back(1.0f);  // a partial frame is ignored
  EXPECT_EQ(frameRMS(samples, 16000, 0.01), (std::vector<float>{0.0f, 0.5f, 0.0f}));
  // Audio of exactly one frame gives nothing, because a frame must be shorter than the audio.
  EXPECT_TRUE(frameRMS(std::vector<float>(160, 1.0f), 16000, 0.01).empty());

  const std::vector<float> values = {3, 0, 0, 6};
  // At the ends only two values are averaged: (3 + 0) / 2 = 1.5 and (0 + 6) / 2 = 3. A window of 4
  // equals the count, so the values come back unchanged.
  EXPECT_EQ(movingAverage(values, 3), (std::vector<float>{1.5f, 1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(movingAverage(values, 1), values);
  EXPECT_EQ(movingAverage(values, 4), values);

  EXPECT_EQ(percentile(std::vector<float>{}, 0.5f), 0.0f);
  // The position 0.5 × 3 = 1.5 is cut to 1, so the lower of the two middle values is returned and
  // nothing is interpolated.
  EXPECT_EQ(percentile(std::vector<float>{4, 1, 3, 2}, 0.5f), 2.0f);
  EXPECT_EQ(percentile(std::vector<float>{4, 1, 3, 2}, 1.0f), 4.0f);
  EXPECT_EQ(percentile(std::vector<float>{4, 1, 3, 2}, 0.1f), 1.0f);
}

// Silence of `seconds` with bursts of 0.5 over [from, to) seconds.
std::vector<float> paraformerBursts(double seconds, const std::vector<std::pair<double, double>>& bursts) {
  // Times are turned into sample indices by truncation, and each burst must end within `seconds`,
  // since the fill is not range checked.
  std::vector<float> audio(static_cast<std::size_t>(seconds * 16000), 0.0f);
  for (const auto& [from, to] : bursts) {
    std::fill(audio.begin() + static_cast<std::ptrdiff_t>(from * 16000),
              audio.begin() + static_cast<std::ptrdiff_t>(to * 16000), 0.5f);
  }
  return audio;
}

// 0.34 at each given frame: three upsampled weights that fire once, at the third.
std::vector<float> paraformerFirings(std::size_t frames, const std::vector<std::size_t>& at) {
  std::vector<float> alphas(frames, 0.0f);
  // Three copies sum to 1.02, so frame f fires at upsampled index 3f + 2, which is 0.06f + 0.04
  // seconds. Frames 2, 9 and 15 thus fire at 0.16, 0.58 and 0.94. Each firing leaves 0.02 over,
  // too little over these few firings to move one to an earlier copy.
  for (std::size_t f : at) alphas[f] = 0.34f;
  return alphas;
}

TEST(ParaformerTimestampTest, SegmentsSnapToSpeechOrFollowTheFiringPoints) {
  struct ParaformerSegmentCase {
    const char* name;
    std::vector<std::string> tokens;
    std::vector<float> alphas;
    std::vector<float> audio;
    std::vector<TimestampedSegment> segments;
  };
  const std::string a = paraformerHan(0), b = paraformerHan(1);
  // Where the weights are built by paraformerFirings, one frame more than there are tokens is
  // given, so the points fit and no rescaling happens. In the first case the burst from 0.10 to
  // 0.20 fills energy frames 10 to 19; smoothing widens it to 9 to 20, hence 0.09 and 0.20. In the
  // second the runs 5 to 9 and 23 to 27 both centre 9 frames from firing frame 16, and the earlier
  // wins.
  const std::vector<ParaformerSegmentCase> cases = {
      {"bursts at known times snap", {a, b}, paraformerFirings(16, {2, 9, 15}),
       paraformerBursts(1.0, {{0.10, 0.20}, {0.50, 0.60}}), {{0.09, 0.20, a}, {0.49, 0.60, b}}},
      {"equally near runs: the earlier", {a, b}, paraformerFirings(16, {2, 9, 15}),
       paraformerBursts(1.0, {{0.06, 0.09}, {0.24, 0.27}}), {{0.05, 0.09, a}, {0.23, 0.27, b}}},
      {"no energy frames: placed from 0", {a, b}, {1.0f, 0.0f}, std::vector<float>(160, 0.0f),
       {{0.0, 0.01, a}, {0.01, 0.01, b}}},
      {"points that fit are not rescaled", {a, b}, paraformerFirings(8, {0, 4, 7}), std::vector<float>(16000, 0.0f),
       {{0.0, 0.24, a}, {0.24, 0.72, b}}},
      {"one token with two points spans 0.6", {a}, {0.35f}, std::vector<float>(32000, 0.0f), {{0.0, 0.6, a}}},
      {"\"@@\" joins, a lone mark gives nothing", {"ab@@", "\u2581ef", "\u2581"}, paraformerFirings(13, {0, 4, 8, 12}),
       std::vector<float>(16000, 0.0f), {{0.0, 0.48, "abef"}}},
      {"too few points still place every token", {a, b}, {}, std::vector<float>(16000, 0.0f),
       {{0.0, 0.6, a}, {0.6, 1.0, b}}},
      {"no tokens", {}, {1.0f}, std::vector<float>(16000, 0.0f), {}},
  };
  for (const auto& c : cases) {
    const auto segments = buildTimestampedSegments(c.tokens, c.alphas, c.audio);
    // Stops the test on a wrong count before the loop reads expected segments that do not exist.
    ASSERT_EQ(segments.size(), c.segments.size()) << c.name;
    for (std::size_t k = 0; k < segments.size(); ++k) {
      EXPECT_EQ(segments[k].text, c.segments[k].text) << c.name;
      EXPECT_NEAR(segments[k].startTime, c.segments[k].startTime, 1e-6) << c.name << " " << k;
      EXPECT_NEAR(segments[k].endTime, c.segments[k].endTime, 1e-6) << c.name << " " << k;
    }
  }
}

// A coded frame covers 60 ms, or six energy frames. Smoothing adds one on each side, so a token in
// frame 5 fills energy frames 29 to 36 and is expected from 0.29 to 0.36 seconds.
TEST_F(ParaformerTest, CodedTokensLandAtTheirFrames) {
  auto m = manager(paraformerStandIns("paraformer"));
  const auto segments = timed(m, paraformerTokens(30, {{5, 3}, {15, 4}, {25, 5}}));
  ASSERT_EQ(segments.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    const double frame = 5.0 + 10.0 * static_cast<double>(k);
    EXPECT_EQ(segments[k].text, paraformerHan(static_cast<int>(k)));
    EXPECT_NEAR(segments[k].startTime, (6 * frame - 1) * 0.01, 1e-6) << k;
    EXPECT_NEAR(segments[k].endTime, (6 * frame + 6) * 0.01, 1e-6) << k;
  }
  EXPECT_TRUE(timed(m, paraformerTokens(10, {})).empty());
}

// The keys are plain strings that the compiler does not tie to the constants, so renaming a
// constant means checking its key as well.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "ParaformerConfig", answers) {
  answers.value("blankId", ParaformerConfig::blankId);
  answers.value("cifThreshold", ParaformerConfig::cifThreshold);
  answers.value("decoderEncFrames", ParaformerConfig::decoderEncFrames);
  answers.value("decoderMaxTokens", ParaformerConfig::decoderMaxTokens);
  answers.value("encoderDim", ParaformerConfig::encoderDim);
  answers.value("eosId", ParaformerConfig::eosId);
  answers.value("sampleRate", ParaformerConfig::sampleRate);
}

}  // namespace
}  // namespace sondrel
