// Embedding one chunk on writer-made models: the masks the embedder is
// given, which windows give embeddings, the error of every broken case and
// the size checks that keep a misfitting model from reading or writing
// outside an array. The address sanitizer runs this file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "libs/lomarind/testing/captured_log.h"
#include "libs/tessivane/facade/tessivane_error.h"
#include "libs/tessivane/models/segmenter_features.h"
#include "libs/tessivane/models/speaker_embedder_models.h"
#include "platform/mlmodel/testing/onnx_model_writer.h"
#include "libs/tessivane/testing/segmenter_stand_ins.h"

namespace tessivane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using korvello::MLFeatureValue;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
using korvello::testing::OnnxModelSpec;
using korvello::testing::OnnxType;

// The 30 s of a chunk on the segmenter's frame grid: a 10 s window has 625 frames, so 30 × 625 /
// 10 = 1875.
constexpr std::int64_t kEmbeddingChunkFrames = 1875;

// "speaker_masks" f16 [1, rows, 1875] in; the masks, as floats, out as
// "speaker_embeddings" (`outputRows` of them; `outputName` renames it).
void writeMaskEchoEmbedder(const fs::path& folder, std::int64_t rows = 63, std::int64_t outputRows = 63,
                           const std::string& outputName = "speaker_embeddings") {
  // Since the masks come back as the embeddings, a test can read from each embedding exactly which
  // mask row the embedder was given. No node uses "preprocessor_output_1"; it is declared because
  // the embedder's input carries a feature of that name.
  OnnxModelSpec spec;
  spec.inputs = {{"speaker_masks", OnnxType::float16, {1, rows, kEmbeddingChunkFrames}},
                 {"preprocessor_output_1", OnnxType::float32, {1, 10}}};
  spec.nodes = {{"Cast", {"speaker_masks"}, {"masks"}, {{"to", 1}}}};
  // The slice keeps the first outputRows rows along axis 1. With 63 rows in and 20 out the model
  // still runs, yet returns too few embeddings.
  spec.initializers = {{"starts", OnnxType::int64, {1}, {}, {0}},
                       {"ends", OnnxType::int64, {1}, {}, {outputRows}},
                       {"axes", OnnxType::int64, {1}, {}, {1}}};
  spec.nodes.push_back({"Slice", {"masks", "starts", "ends", "axes"}, {outputName}, {}});
  spec.outputs = {{outputName, OnnxType::float32, {1, outputRows, kEmbeddingChunkFrames}}};
  korvello::testing::writeCompiledModel(folder, spec);
}

// "embeddings" [1, 63, 1875] in, its first 128 values per row out.
void writeEchoProjector(const fs::path& folder, std::optional<std::string> phi) {
  // The input is 1875 wide because it takes what the mask echo returns: whole mask rows as
  // embeddings.
  OnnxModelSpec spec;
  spec.inputs = {{"embeddings", OnnxType::float32, {1, 63, kEmbeddingChunkFrames}}};
  spec.initializers = {{"starts", OnnxType::int64, {1}, {}, {0}},
                       {"ends", OnnxType::int64, {1}, {}, {128}},
                       {"axes", OnnxType::int64, {1}, {}, {2}}};
  spec.nodes = {{"Slice", {"embeddings", "starts", "ends", "axes"}, {"plda_embeddings"}, {}}};
  spec.outputs = {{"plda_embeddings", OnnxType::float32, {1, 63, 128}}};
  // Without a phi the entry is left out altogether, which is a different case from an entry with
  // an unusable text.
  if (phi) spec.metadata["pldaPhi"] = *phi;
  korvello::testing::writeCompiledModel(folder, spec);
}

// "waveforms" [1, N] in, a renamed output: no "preprocessor_output_1".
void writeMisnamedPreEmbedder(const fs::path& folder) {
  // The model loads and runs and has the expected input; only the name of its output is wrong, so
  // the failure appears when the output is read.
  OnnxModelSpec spec;
  spec.inputs = {{"waveforms", OnnxType::float32, {1, 480000}}};
  spec.nodes = {{"Identity", {"waveforms"}, {"features"}, {}}};
  spec.outputs = {{"features", OnnxType::float32, {1, 480000}}};
  korvello::testing::writeCompiledModel(folder, spec);
}

// Joins count copies of value with commas: a count of 2 gives "0.5,0.5". Other counts and values
// make the texts the projector must refuse.
std::string validPhi(std::size_t count = 128, const std::string& value = "0.5") {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += (i ? "," : "") + value;
  return text;
}

// One chunk's segmentation, filled by the test: 21 windows of 10 s, 625
// frames, 3 local speakers unless told otherwise.
struct HandSegmentation {
  std::int64_t windows = 21;
  std::int64_t windowSamples = 160000;
  std::int64_t frames = 625;
  std::int64_t speakers = 3;
  // These three sizes repeat windows, speakers and frames for one array each, so that a test can
  // make a single array too small while the others still agree. In a fitting segmentation they
  // equal their counterparts.
  std::int64_t activityWindows = 21;
  std::int64_t idSpeakers = 3;
  std::int64_t overlapFrames = 625;
  std::shared_ptr<MLMultiArray> ids;
  std::shared_ptr<MLMultiArray> activity;
  std::shared_ptr<MLMultiArray> overlap;

  // Run it after the sizes are set and before speak() or overlapped(), which write into these
  // arrays. The tests count on fresh arrays holding zeros: speak() adds to the activity it finds.
  void make() {
    ids = MLMultiArray::make({windows, frames, idSpeakers}, MLMultiArrayDataType::float32);
    activity = MLMultiArray::make({activityWindows, speakers}, MLMultiArrayDataType::float32);
    overlap = MLMultiArray::make({windows, overlapFrames}, MLMultiArrayDataType::float32);
  }
  // Speaker s active in window w over frames [from, to).
  void speak(std::int64_t w, std::int64_t s, std::int64_t from, std::int64_t to) {
    for (std::int64_t j = from; j < to; ++j) ids->setFloatValue((w * frames + j) * idSpeakers + s, 1);
    // The activity is a number of frames and adds up over calls: 100 to 400 adds 300. Calling
    // twice for the same frames would count them twice while the ids stay 1.
    activity->setFloatValue(w * speakers + s, activity->floatValue(w * speakers + s) + static_cast<float>(to - from));
  }
  void overlapped(std::int64_t w, std::int64_t from, std::int64_t to) {
    for (std::int64_t j = from; j < to; ++j) overlap->setFloatValue(w * overlapFrames + j, 1);
  }
  std::shared_ptr<SpeakerSegmenterOutput> output(std::int64_t chunkIndex = 0, std::int64_t chunkStride = 21,
                                                 float waveformLength = 30) const {
    // Only the shape of the windows is read: one value stands for all.
    static float window = 0;
    // Strides of 0 lead every index to that one float, which saves 21 × 160,000 values. It is
    // static so that it outlives the returned output.
    auto sliding = MLMultiArray::wrap(&window, {windows, 1, windowSamples}, MLMultiArrayDataType::float32, {0, 0, 0});
    std::map<std::string, MLFeatureValue, std::less<>> features = {
        {"sliding_window_waveform", MLFeatureValue::multiArray(sliding)},
        {"speaker_activity", MLFeatureValue::multiArray(activity)},
        {"speaker_ids", MLFeatureValue::multiArray(ids)},
        {"overlapped_speaker_activity", MLFeatureValue::multiArray(overlap)}};
    return std::make_shared<SpeakerSegmenterOutput>(
        std::make_shared<korvello::MLDictionaryFeatureProvider>(features), chunkIndex,
        MLMultiArray::make({480000}, MLMultiArrayDataType::float32), chunkStride, waveformLength, 62.5f, 16000.0f);
  }
};

// Builds embedders from small written models in a scratch folder of the test's own. writerModel()
// makes and keeps the compiled models, embedder() puts them into fresh model objects, and
// embedded() runs one over a segmentation and waits for the result.
class SpeakerEmbeddingTest : public ::testing::Test {
protected:
  SpeakerEmbeddingTest() : scratch_(korvello::PrivateScratchDirectory::create("tessivane-embedding-test")) {}

  fs::path path(const std::string& name) const { return fs::path(scratch_.path()) / name; }

  // A writer model, loaded once per test.
  std::shared_ptr<korvello::MLModel> writerModel(const std::string& name,
                                                 const std::function<void(const fs::path&)>& write) {
    // The name alone is the key: for a name already there, write is not called. Two different
    // models therefore need two names, as "62" and "short" do below.
    auto found = models_.find(name);
    if (found != models_.end()) return found->second;
    const fs::path folder = path(name + ".mlmodelc");
    write(folder);
    return models_[name] = korvello::MLModel::load(folder);
  }

  // An embedder over writer models: the mask echo unless another embedder
  // model is given, the 480,000-sample pre-embedder, and a projector when
  // asked; loaded unless told otherwise.
  std::shared_ptr<SpeakerEmbedderModel> embedder(std::shared_ptr<korvello::MLModel> embedderModel = nullptr,
                                                 bool withPlda = false, bool load = true,
                                                 std::shared_ptr<korvello::MLModel> preprocessor = nullptr) {
    if (!embedderModel) {
      embedderModel = writerModel("echo", [](const fs::path& f) { writeMaskEchoEmbedder(f); });
    }
    if (!preprocessor) {
      preprocessor = writerModel("pre", [](const fs::path& f) { testing::writePreEmbedderStandIn(f); });
    }
    std::shared_ptr<PLDAEmbedderModel> plda;
    if (withPlda) {
      const fs::path folder = path("plda.mlmodelc");
      // The projector's file is written once per test, but each call makes a new model object, so
      // a test can take the model out of one embedder without touching another's.
      if (!fs::exists(folder)) writeEchoProjector(folder, validPhi());
      plda = std::make_shared<PLDAEmbedderModel>(folder);
      if (load) korvello::testing::blockingWait([plda] { return plda->loadModel(false); });
    }
    // The paths are those of the default models even when others are given; the models are set
    // directly below, so these two objects load nothing from their paths.
    auto made = std::make_shared<SpeakerEmbedderModel>(path("echo.mlmodelc"), korvello::MLComputeUnits::cpuOnly,
                                                       std::make_shared<SpeakerPreEmbedderModel>(path("pre.mlmodelc")),
                                                       plda);
    if (load) {
      made->setModel(std::move(embedderModel));
      made->preprocessorModel->setModel(std::move(preprocessor));
      // setModel() is used here in place of loadModel(), so the state has to be set by hand as
      // well.
      made->setModelState(brintholm::ModelState::loaded);
    }
    return made;
  }

  static std::vector<SpeakerEmbedding> embedded(const std::shared_ptr<SpeakerEmbedderModel>& model,
                                                std::shared_ptr<SpeakerSegmenterOutput> output) {
    // The lambda holds its own references to the model and the output, so both live as long as the
    // work does.
    return korvello::testing::blockingWait([model, output] { return model->embed(output); });
  }

  korvello::PrivateScratchDirectory scratch_;
  std::map<std::string, std::shared_ptr<korvello::MLModel>> models_;
  int sets_ = 0;
};

TEST_F(SpeakerEmbeddingTest, MasksHoldEachActiveSpeakersFramesWithoutOverlap) {
  lomarind::testing::CapturedLog log;
  HandSegmentation segmentation;
  segmentation.make();
  // 300 frames of speech, 50 of them overlapped, leave 250 for the mask and for the ratio: 250 /
  // 625 = 0.4.
  segmentation.speak(2, 1, 100, 400);
  segmentation.overlapped(2, 200, 250);
  segmentation.speak(3, 0, 10, 12);  // two frames: not active
  segmentation.speak(4, 2, 10, 13);  // three frames: active
  const auto model = embedder();
  const std::vector<SpeakerEmbedding> embeddings = embedded(model, segmentation.output());

  // One embedding each for windows 2 and 4, in window order; the two frames of window 3 are not
  // enough.
  ASSERT_EQ(embeddings.size(), 2u);
  const SpeakerEmbedding& speaking = embeddings[0];
  EXPECT_EQ(speaking.windowIndex, 2);
  EXPECT_EQ(speaking.speakerIndex, 1);
  EXPECT_EQ(speaking.clusterId, -1);
  EXPECT_FLOAT_EQ(speaking.nonOverlappedFrameRatio, 250.0f / 625.0f);
  EXPECT_EQ(speaking.pldaEmbedding, std::nullopt);
  ASSERT_EQ(speaking.activeFrames.size(), 625u);
  EXPECT_EQ(speaking.activeFrames[100], 1);
  // Frame 210 lies in the overlap and still reads 1: activeFrames keeps the speaker's ids as they
  // are, and only the mask leaves overlap out.
  EXPECT_EQ(speaking.activeFrames[210], 1);
  EXPECT_EQ(speaking.activeFrames[400], 0);
  // Mask row 2 × 3 + 1, echoed back: window 2 starts at chunk frame 125.
  ASSERT_EQ(speaking.embedding.size(), 1875u);
  for (std::int64_t f = 0; f < 1875; ++f) {
    // Window 2 starts at Int(62.5 × 2) = 125, so the speech covers chunk frames 225 to 524, with a
    // gap from 325 to 374.
    const std::int64_t j = f - 125;
    const float expected = j >= 100 && j < 400 && !(j >= 200 && j < 250) ? 1.0f : 0.0f;
    ASSERT_EQ(speaking.embedding[static_cast<std::size_t>(f)], expected) << "frame " << f;
  }
  EXPECT_EQ(embeddings[1].windowIndex, 4);
  EXPECT_EQ(embeddings[1].speakerIndex, 2);
  EXPECT_EQ(std::count(log.messages.begin(), log.messages.end(),
                       "[SpeakerEmbedder] No active speakers for chunk 0 in window 0, continue"),
            1);
  EXPECT_EQ(std::count(log.messages.begin(), log.messages.end(),
                       "[SpeakerEmbedder] No active speakers for chunk 0 in window 3, continue"),
            1);
  EXPECT_THAT(log.messages, ::testing::Contains("[SpeakerEmbedder] Chunk 0 created 2 embeddings"));
  EXPECT_THAT(log.messages, ::testing::Contains(HasSubstr("[Tessivane] Embedder model inference for chunk 0 time: ")));
}

TEST_F(SpeakerEmbeddingTest, WindowsAfterTheRealAudioGiveNoneAndIndicesCountWholeSeconds) {
  HandSegmentation segmentation;
  segmentation.make();
  // Speaker 0 talks through every window, so only the length of the real audio decides which
  // windows give embeddings.
  for (std::int64_t w = 0; w < 21; ++w) segmentation.speak(w, 0, 0, 625);
  const auto model = embedder(nullptr, true);
  struct WindowCase {
    const char* name;
    std::int64_t chunkIndex;
    float waveformLength;
    std::vector<std::int64_t> windowIndices;
  };
  // Windows are 10 s long and start 1 s apart. With 12 s of audio the windows starting at 0, 1 and
  // 2 s end in time; with 3 s none does, and window 0 is kept anyway. With 16 s the last start is
  // 6 s, and chunk 2 begins at 2 × 21 = 42, so the indices run from 42 to 48.
  const WindowCase cases[] = {
      {"a last chunk of 12 s keeps windows 0 to 2", 0, 12, {0, 1, 2}},
      {"a chunk shorter than a window keeps window 0", 0, 3, {0}},
      {"window 5 of chunk 2 at a stride of 21 is at 47", 2, 16, {42, 43, 44, 45, 46, 47, 48}},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<SpeakerEmbedding> embeddings = embedded(model, segmentation.output(c.chunkIndex, 21, c.waveformLength));
    std::vector<std::int64_t> indices;
    for (const SpeakerEmbedding& embedding : embeddings) {
      indices.push_back(embedding.windowIndex);
      ASSERT_TRUE(embedding.pldaEmbedding.has_value());
      ASSERT_EQ(embedding.pldaEmbedding->size(), 128u);
      // The projector echoes the mask's first 128 frames.
      EXPECT_EQ((*embedding.pldaEmbedding)[0], embedding.embedding[0]);
    }
    EXPECT_EQ(indices, c.windowIndices);
  }
  EXPECT_EQ(model->pldaModel->pldaPhi().size(), 128u);
}

TEST_F(SpeakerEmbeddingTest, EveryBrokenCaseFailsWithItsText) {
  lomarind::testing::CapturedLog log;
  // Speaker 2 of the last window fills mask row 62, the 63rd.
  HandSegmentation normal;
  normal.make();
  normal.speak(0, 0, 0, 300);
  normal.speak(20, 2, 0, 300);

  struct BrokenCase {
    const char* name;
    std::function<std::vector<SpeakerEmbedding>()> run;
    TessivaneError::Code code;
    std::string message;
  };
  const auto embedWith = [this](std::shared_ptr<SpeakerEmbedderModel> model,
                                std::shared_ptr<SpeakerSegmenterOutput> output) {
    return [model, output] { return embedded(model, output); };
  };
  const auto chunkWith = [](std::shared_ptr<SpeakerEmbedderModel> model, const HandSegmentation& segmentation) {
    // Goes to processSingleChunk() directly with a context made by hand, so the error comes from
    // that step and not from embed(). The numbers are 21 windows of 10 s in a 30 s chunk, a stride
    // of 21 and 30 s of audio.
    SpeakerEmbedderContext context{segmentation.activity, segmentation.ids, segmentation.overlap, 21, 10, 30, 21, 30};
    return [model, context] {
      return korvello::testing::blockingWait([model, context] {
        return model->processSingleChunk(context, 0, MLMultiArray::make({480000}, MLMultiArrayDataType::float32));
      });
    };
  };
  const auto segmentationWith = [](std::function<void(HandSegmentation&)> change) {
    HandSegmentation segmentation;
    // The change must come before make(), which sizes the arrays. Speaker 0 in window 0 up to
    // frame 300 fits into every shape the cases choose.
    change(segmentation);
    segmentation.make();
    segmentation.speak(0, 0, 0, 300);
    return segmentation.output();
  };
  // The real load, in prewarm mode: every model dropped again.
  const fs::path prewarmFolder = path("prewarm");
  testing::writePreEmbedderStandIn(prewarmFolder / "SpeakerEmbedderPreprocessor.mlmodelc");
  writeMaskEchoEmbedder(prewarmFolder / "SpeakerEmbedder.mlmodelc");
  const auto prewarmed = std::make_shared<SpeakerEmbedderModel>(
      prewarmFolder / "SpeakerEmbedder.mlmodelc", korvello::MLComputeUnits::cpuOnly,
      std::make_shared<SpeakerPreEmbedderModel>(prewarmFolder / "SpeakerEmbedderPreprocessor.mlmodelc"), nullptr);
  korvello::testing::blockingWait([prewarmed] { return prewarmed->loadModel(true); });
  // A prewarmed embedder has been through a load and has a state of its own, but holds no model to
  // run.
  EXPECT_EQ(prewarmed->modelState(), brintholm::ModelState::prewarmed);
  EXPECT_EQ(prewarmed->preprocessorModel->model(), nullptr);

  // These embedders share the written models but not the objects around them, so clearing a model
  // in one leaves the others intact.
  const auto good = embedder();
  const auto withoutPreprocessor = embedder();
  withoutPreprocessor->preprocessorModel->setModel(nullptr);
  const auto withoutOwnModel = embedder();
  withoutOwnModel->setModel(nullptr);
  const auto unloadedPlda = embedder(nullptr, true);
  unloadedPlda->pldaModel->setModel(nullptr);
  const auto misnamedPreprocessor =
      embedder(nullptr, false, true, writerModel("misnamed", [](const fs::path& f) { writeMisnamedPreEmbedder(f); }));
  const auto shortPreprocessor = embedder(
      nullptr, false, true, writerModel("pre-short", [](const fs::path& f) { testing::writePreEmbedderStandIn(f, 100000); }));
  const auto longPreprocessor = embedder(
      nullptr, false, true, writerModel("pre-long", [](const fs::path& f) { testing::writePreEmbedderStandIn(f, 600000); }));
  const auto withoutArray =
      embedder(writerModel("renamed", [](const fs::path& f) { writeMaskEchoEmbedder(f, 63, 63, "vectors"); }));
  // 21 windows of 3 speakers need 63 rows. The first model takes one mask row too few; the second
  // takes 63 but returns 20.
  const auto fewerMasks = embedder(writerModel("62", [](const fs::path& f) { writeMaskEchoEmbedder(f, 62, 62); }));
  const auto fewerRows = embedder(writerModel("short", [](const fs::path& f) { writeMaskEchoEmbedder(f, 63, 20); }));

  const BrokenCase cases[] = {
      {"an embedder never loaded", embedWith(embedder(nullptr, false, false), normal.output()),
       TessivaneError::Code::modelUnavailable, "Speaker embedder model is unavailable"},
      {"a prewarmed embedder", embedWith(prewarmed, normal.output()), TessivaneError::Code::modelUnavailable,
       "Speaker embedder model is unavailable"},
      {"a chunk the segmenter failed", embedWith(good, std::make_shared<SpeakerSegmenterOutput>()),
       TessivaneError::Code::invalidModelOutput, "Missing required segmenter model output"},
      {"a preprocessor shorter than the window", embedWith(shortPreprocessor, normal.output()),
       TessivaneError::Code::invalidModelOutput,
       "SpeakerEmbedderModel requires a per-chunk preprocessor (expected waveform size 100000 must exceed sliding "
       "window size 160000)"},
      {"the preprocessor gone", chunkWith(withoutPreprocessor, normal), TessivaneError::Code::modelUnavailable,
       "SpeakerPreEmbedderModel not loaded. Call loadModel() first."},
      {"the embedder gone", chunkWith(withoutOwnModel, normal), TessivaneError::Code::modelUnavailable,
       "SpeakerEmbedderModel not loaded. Call loadModel() first."},
      {"a projector not loaded", embedWith(unloadedPlda, normal.output()), TessivaneError::Code::modelUnavailable,
       "PLDAEmbedderModel not loaded. Call loadModel() first."},
      {"no preprocessor output", embedWith(misnamedPreprocessor, normal.output()),
       TessivaneError::Code::invalidModelOutput, "Missing required pre embedder model output"},
      {"no embeddings array",
       embedWith(withoutArray, normal.output()),
       TessivaneError::Code::invalidModelOutput, "Speaker embeddings have 0 rows, fewer than 21 windows × 3 speakers"},
      {"62 mask rows", embedWith(fewerMasks, normal.output()),
       TessivaneError::Code::invalidModelOutput, "Speaker masks have 62 rows, fewer than 21 windows × 3 speakers"},
      {"short outputs", embedWith(fewerRows, normal.output()),
       TessivaneError::Code::invalidModelOutput, "Speaker embeddings have 20 rows, fewer than 21 windows × 3 speakers"},
      {"activity for fewer windows",
       embedWith(good, segmentationWith([](HandSegmentation& s) { s.activityWindows = 20; })),
       TessivaneError::Code::invalidModelOutput,
       "speaker_activity [20, 3] is too small for 21 windows, 625 frames and 3 speakers"},
      {"ids for fewer speakers",
       embedWith(good, segmentationWith([](HandSegmentation& s) { s.idSpeakers = 2; })),
       TessivaneError::Code::invalidModelOutput,
       "speaker_ids [21, 625, 2] is too small for 21 windows, 625 frames and 3 speakers"},
      {"overlap for fewer frames",
       embedWith(good, segmentationWith([](HandSegmentation& s) { s.overlapFrames = 600; })),
       TessivaneError::Code::invalidModelOutput,
       "overlapped_speaker_activity [21, 600] is too small for 21 windows, 625 frames and 3 speakers"},
      {"a window longer than the chunk",
       embedWith(longPreprocessor, segmentationWith([](HandSegmentation& s) {
                   // 500,000 samples at 16,000 a second are 31.25 s, so 625 frames per window make
                   // 30 × 625 / 31.25 = 600 frames per chunk, fewer than the window has. The
                   // 600,000-sample preprocessor is needed to pass the check that it exceeds the
                   // window.
                   s.windows = 1;
                   s.activityWindows = 1;
                   s.windowSamples = 500000;
                 })),
       TessivaneError::Code::invalidModelOutput, "Window frames 0 to 624 run past the chunk's 600 frames"},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.run();
      ADD_FAILURE() << "no failure";
    } catch (const TessivaneError& error) {
      EXPECT_EQ(error.errorCode(), c.code);
      EXPECT_EQ(error.message(), c.message);
    }
  }
  // Comes from the embedder whose output is called "vectors": the absent array is logged and read
  // as no rows, and the row count check then fails.
  EXPECT_THAT(log.messages, ::testing::Contains("[SpeakerEmbedder] No embeddings to convert to float arrays"));
}

TEST_F(SpeakerEmbeddingTest, TheProjectorNeedsItsPhiAndTheEmbedderItsMaskShape) {
  lomarind::testing::CapturedLog log;
  // A phi needs exactly 128 finite values above zero. The last case has 128 items by its commas,
  // but the item after the final comma is empty.
  const std::pair<const char*, std::optional<std::string>> refused[] = {
      {"none", std::nullopt},
      {"127 values", validPhi(127)},
      {"129 values", validPhi(129)},
      {"a zero", validPhi(128, "0")},
      {"a negative value", validPhi(128, "-1")},
      {"not a number", validPhi(128, "nan")},
      {"infinite", validPhi(128, "inf")},
      {"a word", validPhi(128, "half")},
      {"an empty item", validPhi(127) + ","},
  };
  for (const auto& [name, phi] : refused) {
    SCOPED_TRACE(name);
    const fs::path folder = path(std::string("plda-") + std::to_string(++sets_) + ".mlmodelc");
    writeEchoProjector(folder, phi);
    auto plda = std::make_shared<PLDAEmbedderModel>(folder);
    try {
      korvello::testing::blockingWait([plda] { return plda->loadModel(false); });
      ADD_FAILURE() << "loaded";
    } catch (const TessivaneError& error) {
      EXPECT_EQ(error.errorCode(), TessivaneError::Code::modelUnavailable);
      EXPECT_EQ(error.message(), "PldaProjector has no valid pldaPhi");
    }
    // A refused phi must leave nothing half loaded: neither the model nor any values.
    EXPECT_EQ(plda->model(), nullptr);
    EXPECT_TRUE(plda->pldaPhi().empty());
  }
  const fs::path spaced = path("plda-spaced.mlmodelc");
  // 2 + 125 + 1 makes 128 values, with spaces before items, an exponent and whole numbers, all of
  // which must parse.
  std::string spacedPhi = " 1.5e-1, 2";
  for (int i = 0; i < 125; ++i) spacedPhi += ", 3.25";
  writeEchoProjector(spaced, spacedPhi + ",4");
  auto plda = std::make_shared<PLDAEmbedderModel>(spaced);
  korvello::testing::blockingWait([plda] { return plda->loadModel(false); });
  ASSERT_EQ(plda->pldaPhi().size(), 128u);
  EXPECT_FLOAT_EQ(plda->pldaPhi()[0], 0.15f);
  EXPECT_FLOAT_EQ(plda->pldaPhi()[1], 2.0f);
  EXPECT_FLOAT_EQ(plda->pldaPhi()[127], 4.0f);
  plda->unloadModel();
  EXPECT_TRUE(plda->pldaPhi().empty());

  const auto unloaded = embedder(nullptr, false, false);
  EXPECT_EQ(unloaded->speakerMaskCount(), 0);
  EXPECT_THAT(log.messages, ElementsAre("Failed to get speaker_masks shape for EmbedderModel"));
  // 63 is the row dimension of the "speaker_masks" input, [1, 63, 1875].
  EXPECT_EQ(embedder()->speakerMaskCount(), 63);
}

}  // namespace
}  // namespace tessivane
