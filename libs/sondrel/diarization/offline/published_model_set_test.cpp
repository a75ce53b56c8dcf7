// The published diarization set on Linux: the ".npz" reader, FBANK against
// torchaudio, the PLDA projection against numpy, the embedding network's
// weighted pooling against PyTorch, and the whole set loaded as the offline
// diarizer loads it. The stand-ins and references are made at build time by
// testdata/tools/make_diarization_standins.py.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/sha256.h"
#include "libs/sondrel/diarization/offline/fbank_features.h"
#include "libs/sondrel/diarization/offline/npz_archive.h"
#include "libs/sondrel/diarization/offline/offline_diarization_error.h"
#include "libs/sondrel/diarization/offline/offline_diarizer_models.h"
#include "libs/sondrel/diarization/offline/offline_embedding_extractor.h"
#include "libs/sondrel/diarization/offline/plda_projection.h"
#include "libs/sondrel/diarization/offline/plda_transform.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/offline_diarizer_test_models.h"
#include "platform/mlmodel/ml_model.h"
#include "platform/mlmodel/ml_model_error.h"
#include "platform/mlmodel/ml_model_interfaces.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::MLDictionaryFeatureProvider;
using korvello::MLFeatureValue;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
using korvello::Task;
using korvello::testing::blockingWait;

// Both paths come from macros that the build must define; the tests only read below them, and the
// one test that writes a model uses the temporary directory.
const fs::path kStandIns = KORVELLO_DIARIZATION_STANDINS;
const fs::path kFbankFixture = KORVELLO_FBANK_FIXTURE;

// Reads as many values as the shape's product, so `values` must point at no fewer: {5, 256} takes
// 1280. The archive reader hands out doubles, and each is narrowed to the float32 the models take.
std::shared_ptr<MLMultiArray> floatArray(std::vector<std::int64_t> shape, const double* values) {
  auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
  auto* out = static_cast<float*>(array->dataPointer());
  for (std::int64_t i = 0; i < array->count(); ++i) out[i] = static_cast<float>(values[i]);
  return array;
}

// The cast is unchecked, so the array must hold float32. The values are copied out, which lets
// callers pass an array that belongs to a temporary prediction result.
std::vector<float> floatsOf(const MLMultiArray& array) {
  const auto* data = static_cast<const float*>(array.dataPointer());
  return {data, data + array.count()};
}

// Samples in [-1, 1] of a 16-bit mono WAV file.
std::vector<float> readPcm16(const fs::path& path) {
  const std::string bytes = korvello::readFileContents(path.string());
  // The first 12 bytes of a WAV file are "RIFF", a size and "WAVE"; the chunks follow, each with a
  // 4-byte id and a 4-byte size.
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    std::uint32_t size = 0;
    // memcpy because the field need not be aligned within the string. The bytes are taken in the
    // host's order, which must be little-endian as in the file.
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "data") == 0) {
      std::vector<float> samples(size / 2);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        std::int16_t v = 0;
        std::memcpy(&v, bytes.data() + at + 8 + 2 * i, 2);
        // Dividing by 32768 maps -32768 to exactly -1 and 32767 to just below 1.
        samples[i] = static_cast<float>(v) / 32768.0f;
      }
      return samples;
    }
    // Steps over id, size and payload: a 16-byte "fmt " chunk at 12 leads to 12 + 8 + 16 = 36.
    at += 8 + size;
  }
  throw std::runtime_error("no data chunk in " + path.string());
}

// Reads sound archives first, then asks for arrays that do not fit, then parses damaged copies
// held in memory, so no damaged file is written to disk.
TEST(NpzArchive, ReadsStoredAndDeflatedMembersAndRefusesDamage) {
  // Stored float32 members, and deflated float64 ones.
  const auto f4 = readNpz(kStandIns / "plda-f4" / "plda.npz");
  const auto f8 = readNpz(kStandIns / "plda-f8" / "xvec_transform.npz");
  EXPECT_EQ(npzArray(f4, "tr", {128, 128}, "plda.npz").values.size(), 128u * 128u);
  EXPECT_EQ(npzArray(f8, "lda", {256, 128}, "xvec_transform.npz").values.size(), 256u * 128u);
  // The references were written from the same arrays: the float32 values read back exactly.
  const auto reference = readNpz(kStandIns / "plda-f4" / "reference.npz");
  EXPECT_EQ(reference.at("embeddings").shape, (std::vector<std::int64_t>{5, 256}));

  // Passes only if `read` throws an OfflineDiarizationError whose text contains `text`. An
  // exception of another type is not caught here and fails the test through the framework.
  const auto refused = [](const std::function<void()>& read, const std::string& text) {
    try {
      read();
      ADD_FAILURE() << "no error for " << text;
    } catch (const OfflineDiarizationError& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(text));
    }
  };
  // The first request names an array that exists but gives it one dimension instead of two; the
  // second names an array that belongs to the other file of the pair.
  refused([&] { npzArray(f4, "tr", {128}, "plda.npz"); }, "tr has shape (128, 128), expected (128)");
  refused([&] { npzArray(f4, "lda", {256, 128}, "plda.npz"); }, "no array lda");

  const std::string stored = korvello::readFileContents((kStandIns / "plda-f4" / "plda.npz").string());
  const std::string deflated = korvello::readFileContents((kStandIns / "plda-f8" / "plda.npz").string());
  struct Damage {
    const char* name;
    std::string bytes;
    const char* text;
  };
  std::string flipped = stored;
  // Stored members are not compressed, so one flipped bit in the data leaves the archive's
  // structure readable and only the checksum can tell.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x40);  // inside the data of "tr"
  std::string badDeflate = deflated;
  // XOR with 0xff inverts all eight bits, so the byte is certain to differ from what it was.
  badDeflate[200] = static_cast<char>(badDeflate[200] ^ 0xff);
  // A zip file keeps its directory at the end. Half a file has lost it, and is therefore refused
  // with the same text as an empty one.
  const Damage damages[] = {
      {"empty", "", "not a zip archive"},
      {"cut in half", stored.substr(0, stored.size() / 2), "not a zip archive"},
      {"a bit flipped", flipped, "fails its checksum"},
      {"a deflated byte changed", badDeflate, "Invalid parameters file"},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    refused([&] { parseNpz(d.bytes, "plda.npz"); }, d.text);
  }
}

// Runs the same checks on the float32 and the float64 parameter files, each against the reference
// in its own folder.
TEST(PublishedPlda, PhiAndRhoMatchTheNumpyRecipeInBothPrecisions) {
  for (const char* precision : {"plda-f4", "plda-f8"}) {
    SCOPED_TRACE(precision);
    const fs::path folder = kStandIns / precision;
    const auto projection = PldaProjection::load(folder / "plda.npz", folder / "xvec_transform.npz");
    const auto reference = readNpz(folder / "reference.npz");
    const auto& phi = reference.at("phi").values;
    ASSERT_EQ(projection.phi().size(), 128u);
    for (std::size_t k = 0; k < 128; ++k) {
      // The tolerance is relative above 1 and absolute below: a value of 200 may be off by 0.002,
      // a value of 0.1 by 0.00001.
      EXPECT_NEAR(projection.phi()[k], phi[k], 1e-5 * std::max(1.0, std::abs(phi[k]))) << k;
    }
    // Sorted when read from the back means that phi never increases from the front, so the
    // strongest dimensions come first.
    EXPECT_TRUE(std::is_sorted(projection.phi().rbegin(), projection.phi().rend()));

    // Through the PldaRho model's interface, as the PLDA transform calls it.
    const auto model = makePldaRhoModel(std::make_shared<const PldaProjection>(projection));
    const auto& embeddings = reference.at("embeddings").values;
    MLDictionaryFeatureProvider input({{"embeddings", MLFeatureValue::multiArray(floatArray({5, 256}, embeddings.data()))}});
    const auto output = model->prediction(input);
    const auto rho = floatsOf(*output->featureValue("rho")->multiArrayValue());
    ASSERT_EQ(rho.size(), 5u * 128u);
    const auto& expected = reference.at("rho").values;
    // Each eigenvector is fixed only up to its sign.
    for (std::size_t k = 0; k < 128; ++k) {
      // The sign is taken from the first embedding alone and then applied to all five. With rho
      // -0.5 against an expected 0.5 the product is negative and the whole column is negated; a
      // column whose signs disagree between embeddings still fails.
      const double sign = rho[k] * expected[k] < 0 ? -1.0 : 1.0;
      for (std::size_t e = 0; e < 5; ++e) {
        // Both arrays are row-major, one row of 128 per embedding, so embedding 2 starts at 256.
        const double want = expected[e * 128 + k];
        EXPECT_NEAR(sign * rho[e * 128 + k], want, 1e-5 * std::max(1.0, std::abs(want))) << e << ", " << k;
      }
    }
  }
}

// Checks the frame count by itself first, then the feature values of a recorded clip.
TEST(PublishedFbank, EqualsTorchaudiosKaldiFilterBank) {
  const auto samples = readPcm16(kFbankFixture / "clip.wav");
  const auto reference = readNpz(kFbankFixture / "reference.npz").at("features");
  // An ASSERT, because the comparison below walks both arrays by one index and needs them equally
  // long.
  ASSERT_EQ(fbankFrameCount(samples.size()), static_cast<std::size_t>(reference.shape[0]));
  // With Kaldi's usual window of 400 samples and step of 160, 1 + (160000 - 400) / 160 rounds down
  // to 998, and 399 samples do not fill a single window.
  EXPECT_EQ(fbankFrameCount(160000), 998u);
  EXPECT_EQ(fbankFrameCount(399), 0u);

  // Through the FBANK model's interface, as the embedding extractor calls it.
  const auto model = makeFbankModel();
  // The model takes batch, channel and samples; the clip is one batch of one channel at its full
  // length.
  auto audio = MLMultiArray::make({1, 1, static_cast<std::int64_t>(samples.size())}, MLMultiArrayDataType::float32);
  std::copy(samples.begin(), samples.end(), static_cast<float*>(audio->dataPointer()));
  const auto output = model->prediction(MLDictionaryFeatureProvider({{"audio", MLFeatureValue::multiArray(audio)}}));
  const auto features = output->featureValue("fbank_features")->multiArrayValue();
  EXPECT_EQ(features->shape(), (std::vector<std::int64_t>{1, reference.shape[0], 80}));
  const auto values = floatsOf(*features);
  // Keeps the largest difference only, so a mismatch is reported as one number instead of one
  // failure for each of the 80 values of every frame.
  double worst = 0;
  for (std::size_t i = 0; i < values.size(); ++i) worst = std::max(worst, std::abs(values[i] - reference.values[i]));
  EXPECT_LT(worst, 1e-3);
}

class PublishedEmbeddingTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { testing::registerPublishedStandIns(kStandIns); }
};

// Checks the model's interface, then five masks one at a time over the same features, then two of
// those masks as one batch.
TEST_F(PublishedEmbeddingTest, WeightedPoolingEqualsThePyTorchReference) {
  const auto model = korvello::MLModel::load(kStandIns / "speaker-diarization" / "Embedding.mlmodelc");
  const auto& description = model->modelDescription();
  // ElementsAre demands exactly these keys in the map's order, so an additional input fails as
  // surely as a missing one.
  EXPECT_THAT(description.inputDescriptionsByName,
              ::testing::ElementsAre(::testing::Key("fbank_features"), ::testing::Key("weights")));
  EXPECT_THAT(description.outputDescriptionsByName, ::testing::ElementsAre(::testing::Key("embedding")));
  // -1 stands for a free batch size, which the batch of two further down uses; the 589 weights of
  // a row are fixed, whatever the number of feature frames, here 160.
  EXPECT_EQ(description.inputDescriptionsByName.at("weights").multiArrayConstraint->shape,
            (std::vector<std::int64_t>{-1, 589}));

  const auto reference = readNpz(kStandIns / "embedding-reference.npz");
  const auto features = floatArray({1, 160, 80}, reference.at("feats").values.data());
  const auto& masks = reference.at("masks").values;
  const auto& expected = reference.at("embeddings").values;
  const char* names[] = {"all ones", "binary", "fractional", "two frames", "one frame"};
  // Mask m occupies the values from m * 589, and its expected embedding those from m * 256.
  for (std::size_t m = 0; m < 5; ++m) {
    SCOPED_TRACE(names[m]);
    MLDictionaryFeatureProvider input({{"fbank_features", MLFeatureValue::multiArray(features)},
                                       {"weights", MLFeatureValue::multiArray(floatArray({1, 589}, &masks[m * 589]))}});
    const auto embedding = floatsOf(*model->prediction(input)->featureValue("embedding")->multiArrayValue());
    ASSERT_EQ(embedding.size(), 256u);
    // The last mask is not compared with the reference values: a NaN is near nothing, so
    // EXPECT_NEAR could not pass.
    if (m == 4) {
      // No deviation from one frame: the embedding is absent.
      EXPECT_TRUE(std::all_of(embedding.begin(), embedding.end(), [](float v) { return std::isnan(v); }));
      continue;
    }
    for (std::size_t i = 0; i < 256; ++i) EXPECT_NEAR(embedding[i], expected[m * 256 + i], 1e-4) << i;
  }

  // A batch of two pools each row with its own weights.
  auto pair = MLMultiArray::make({2, 160, 80}, MLMultiArrayDataType::float32);
  auto* pairData = static_cast<float*>(pair->dataPointer());
  std::copy_n(static_cast<const float*>(features->dataPointer()), 160 * 80, pairData);
  std::copy_n(static_cast<const float*>(features->dataPointer()), 160 * 80, pairData + 160 * 80);
  // Takes masks 1 and 2, the binary and the fractional one: values 589 up to 1767, 1178 in all.
  // Both rows carry the same features, so only the weights can make their embeddings differ.
  std::vector<double> twoMasks(masks.begin() + 589, masks.begin() + 3 * 589);
  MLDictionaryFeatureProvider batch({{"fbank_features", MLFeatureValue::multiArray(pair)},
                                     {"weights", MLFeatureValue::multiArray(floatArray({2, 589}, twoMasks.data()))}});
  const auto both = floatsOf(*model->prediction(batch)->featureValue("embedding")->multiArrayValue());
  ASSERT_EQ(both.size(), 512u);
  // The expected embeddings start at 256 because mask 0 is left out of the batch.
  for (std::size_t i = 0; i < 512; ++i) EXPECT_NEAR(both[i], expected[256 + i], 1e-4) << i;
}

// The rewrite on the graph a standard export of the published network's
// full-width ResNet34 gives, and on one whose output is no linear layer over
// the statistics: its load names the node it expected and the one it found.
TEST_F(PublishedEmbeddingTest, TheRewriteWalksThePublishedNetworksExportAndNamesWhatItDidNotFind) {
  // Ties the speaker-embedding interface to this file by its size and SHA-256 digest. It has to
  // run before the load, and returns the folder so that it can wrap the load's argument.
  const auto registered = [](const fs::path& folder) {
    const std::string bytes = korvello::readFileContents((folder / "model.onnx").string());
    korvello::registerModelInterface(bytes.size(), korvello::sha256Hex(bytes), korvello::speakerEmbeddingInterface());
    return folder;
  };
  const auto model = korvello::MLModel::load(registered(kStandIns / "publisher-resnet34"));
  const auto reference = readNpz(kStandIns / "publisher-resnet34-reference.npz");
  const auto features = floatArray({1, 160, 80}, reference.at("feats").values.data());
  const auto& masks = reference.at("masks").values;
  const auto& expected = reference.at("embeddings").values;
  for (std::size_t m = 0; m < 3; ++m) {
    SCOPED_TRACE(m);
    MLDictionaryFeatureProvider input({{"fbank_features", MLFeatureValue::multiArray(features)},
                                       {"weights", MLFeatureValue::multiArray(floatArray({1, 589}, &masks[m * 589]))}});
    const auto embedding = floatsOf(*model->prediction(input)->featureValue("embedding")->multiArrayValue());
    ASSERT_EQ(embedding.size(), 256u);
    for (std::size_t i = 0; i < 256; ++i) {
      // Relative above 1, since these embeddings are not bound to a small range: an expected 30
      // may be off by 0.003.
      EXPECT_NEAR(embedding[i], expected[m * 256 + i], 1e-4 * std::max(1.0, std::abs(expected[m * 256 + i]))) << i;
    }
  }

  const fs::path other = registered(kStandIns / "publisher-resnet34-two-layers");
  // Reaching ADD_FAILURE means that the load succeeded. An exception other than MLModelError
  // leaves the test and fails it as well.
  try {
    (void)korvello::MLModel::load(other);
    ADD_FAILURE() << "a graph without statistics before its output loaded";
  } catch (const korvello::MLModelError& e) {
    EXPECT_EQ(e.errorCode(), korvello::MLModelErrorCode::invalidModel);
    // The message must also name the folder, so that a reader of the log knows which model was
    // refused.
    EXPECT_THAT(e.message(), ::testing::HasSubstr(other.string()));
    EXPECT_THAT(e.message(), ::testing::HasSubstr("expected a Concat of mean and deviation feeding the linear layer, "
                                                  "found BatchNormalization"));
  }
}

// Shows the other side of registration: a graph that differs from a registered file in its bytes
// only is loaded without the published names.
TEST_F(PublishedEmbeddingTest, AFileOutsideTheTableKeepsItsOwnNames) {
  // A copy with an unknown field appended (field 99, varint 0) is still the
  // same graph, under another size and digest.
  const auto scratch = fs::temp_directory_path() / "published-segmentation-copy";
  fs::create_directories(scratch);
  const std::string onnx =
      korvello::readFileContents((kStandIns / "speaker-diarization" / "Segmentation.mlmodelc" / "model.onnx").string());
  {
    // The inner scope closes the stream, so all bytes have reached the file before the model is
    // loaded.
    std::ofstream out(scratch / "model.onnx", std::ios::binary);
    // The key of field 99 with wire type 0 is 99 * 8 = 792, as a varint the bytes 0x98 0x06,
    // followed by the value 0x00. The length 3 is given because a string built from the literal
    // alone would end before the zero byte.
    out << onnx << std::string("\x98\x06\x00", 3);
  }
  const auto own = korvello::MLModel::load(scratch);
  // The registered file shows "audio" and "segments" in the next test where this copy shows
  // "input_values" and "logits".
  EXPECT_THAT(own->modelDescription().inputDescriptionsByName, ::testing::ElementsAre(::testing::Key("input_values")));
  EXPECT_THAT(own->modelDescription().outputDescriptionsByName, ::testing::ElementsAre(::testing::Key("logits")));
  fs::remove_all(scratch);
}

// Goes through the whole chain once: load the set, check names and shapes, embed a span, and
// project the embedding by two routes.
TEST_F(PublishedEmbeddingTest, TheSetLoadsAsTheOfflineDiarizerLoadsIt) {
  korvello::setStandardErrorLogging(false);
  // Offline mode applies to the hub as a whole, not to this load alone, and so is switched back
  // right after it, as is the logging.
  ModelHub::setOfflineMode(true);
  const auto models = blockingWait([]() -> Task<OfflineDiarizerModels> {
    auto loading = OfflineDiarizerModels::load(kStandIns);
    co_return co_await std::move(loading);
  });
  ModelHub::setOfflineMode(false);
  korvello::setStandardErrorLogging(true);
  const auto projection = PldaProjection::load(kStandIns / "speaker-diarization" / "plda" / "plda.npz",
                                               kStandIns / "speaker-diarization" / "plda" / "xvec_transform.npz");
  // Compared without a tolerance: the same two files read by the same code have to give identical
  // doubles.
  EXPECT_EQ(models.pldaPsi, projection.phi());
  EXPECT_THAT(models.segmentationModel->modelDescription().inputDescriptionsByName,
              ::testing::ElementsAre(::testing::Key("audio")));
  EXPECT_THAT(models.segmentationModel->modelDescription().outputDescriptionsByName,
              ::testing::ElementsAre(::testing::Key("segments")));

  // The extractor accepts the set, and a span of speech-like noise embeds.
  const auto config = OfflineDiarizerConfig::defaultConfig();
  const PLDATransform plda(models.pldaRhoModel, models.pldaPsi);
  const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, plda, config);
  EXPECT_EQ(extractor.fbankInputShape, (std::vector<std::int64_t>{1, 1, 160000}));
  EXPECT_EQ(extractor.weightFrameCount, 589);
  std::vector<float> audio(48000);
  // The squared index modulo a prime makes the phase jump about: i = 89 gives 7921 % 7919 = 2 and
  // sin(0.1), while i = 88 gives 7744 and sin(387.2). The signal is the same on each run and stays
  // within 0.3.
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(0.05f * static_cast<float>(i * i % 7919));
  const ArrayAudioSampleSource source(audio);
  // 48000 samples for 3.0 seconds, at 16000 a second, so the span covers the source from end to
  // end.
  const auto embedding = extractor.embedSpan(source, 0.0, 3.0);
  ASSERT_EQ(embedding.size(), 256u);
  EXPECT_TRUE(std::all_of(embedding.begin(), embedding.end(), [](float v) { return std::isfinite(v); }));
  const auto rho = blockingWait([&]() -> Task<std::vector<double>> {
    auto transforming = plda.transformOne(embedding);
    co_return co_await std::move(transforming);
  });
  // The same embedding projected directly, without the model interface or the transform, so a
  // difference points at the layers between.
  const auto direct = projection.rho(embedding.data());
  ASSERT_EQ(rho.size(), 128u);
  for (std::size_t k = 0; k < 128; ++k) EXPECT_NEAR(rho[k], direct[k], 1e-4 * std::max(1.0, std::abs(direct[k])));
}

}  // namespace
}  // namespace sondrel
