/*
 * Builds small ONNX graphs whose outputs can be worked out by hand from their inputs, so that a
 * test can tell which samples, windows and weights reached a model. The spec builders only
 * describe a graph; writeTestModel puts one on disk together with its marker.
 * registerPublishedStandIns instead reads files that already exist and registers an interface for
 * each.
 */
#include "libs/sondrel/testing/offline_diarizer_test_models.h"

#include <fstream>
#include <stdexcept>

#include "core/file_io.h"
#include "core/sha256.h"
#include "platform/mlmodel/ml_model_interfaces.h"

namespace sondrel::testing {

using korvello::testing::OnnxModelSpec;
using korvello::testing::OnnxType;

void writeTestModel(const std::filesystem::path& folder, const OnnxModelSpec& spec) {
  korvello::testing::writeCompiledModel(folder, spec);
  std::ofstream marker(folder / "coremldata.bin", std::ios::binary);
  marker << "compiled";
  // The explicit flush makes a failed open or write visible here; the stream's destructor would
  // swallow it.
  if (!marker.flush()) throw std::runtime_error("cannot write the model marker");
}

OnnxModelSpec segmentationFollowingSamples(std::int64_t frames, std::int64_t classes, SegmentationOutputForm form,
                                           std::int64_t fixedBatch, std::vector<std::int64_t> enumeratedBatches) {
  OnnxModelSpec spec;
  // A fixedBatch of 0 or less leaves the batch as a named, open dimension.
  const Dimension batch = fixedBatch > 0 ? Dimension(fixedBatch) : Dimension(std::string("batch"));
  spec.inputs = {{"audio", OnnxType::float32, {batch, std::int64_t{1}, frames * classes}}};
  const bool flat = form == SegmentationOutputForm::twoDimensional;
  // In the Reshape target 0 copies the input's batch dimension and -1 is inferred. With 4 frames
  // and 3 classes a [2, 1, 12] input becomes [2, 4, 3], or [8, 3] in the flat form.
  spec.initializers.push_back({"shape", OnnxType::int64, {flat ? 2 : 3}, {},
                               flat ? std::vector<std::int64_t>{-1, classes} : std::vector<std::int64_t>{0, -1, classes}});
  // Forms that need one more node write to "reshaped" and leave the name "segments" to that node,
  // since an ONNX value has a single producer.
  const std::string reshaped = form == SegmentationOutputForm::batched || flat ? "segments" : "reshaped";
  spec.nodes.push_back({"Reshape", {"audio", "shape"}, {reshaped}, {}});
  OnnxType type = OnnxType::float32;
  switch (form) {
    case SegmentationOutputForm::batched:
    case SegmentationOutputForm::twoDimensional: break;
    case SegmentationOutputForm::int32:
      type = OnnxType::int32;
      // The Cast target has to agree with the declared output type: 6 is ONNX's code for INT32,
      // and 10 below its code for FLOAT16.
      spec.nodes.push_back({"Cast", {reshaped}, {"segments"}, {{"to", 6}}});
      break;
    case SegmentationOutputForm::float16:
      type = OnnxType::float16;
      spec.nodes.push_back({"Cast", {reshaped}, {"segments"}, {{"to", 10}}});
      break;
    case SegmentationOutputForm::firstWindowOnly:
      // Slicing [0, 1) along axis 0 keeps window 0 alone, while the declared output still has an
      // open window count.
      spec.initializers.push_back({"starts", OnnxType::int64, {1}, {}, {0}});
      spec.initializers.push_back({"ends", OnnxType::int64, {1}, {}, {1}});
      spec.initializers.push_back({"axes", OnnxType::int64, {1}, {}, {0}});
      spec.nodes.push_back({"Slice", {reshaped, "starts", "ends", "axes"}, {"segments"}, {}});
      break;
  }
  if (flat) {
    spec.outputs = {{"segments", type, {std::string("rows"), classes}}};
  } else {
    spec.outputs = {{"segments", type, {std::string("windows"), frames, classes}}};
  }
  // Batches {1, 32} with 4 frames and 3 classes give "1x1x12;32x1x12". This goes into the metadata
  // only; the graph's batch dimension stays as chosen above.
  if (!enumeratedBatches.empty()) {
    std::string shapes;
    for (std::int64_t b : enumeratedBatches) {
      if (!shapes.empty()) shapes += ';';
      shapes += std::to_string(b) + "x1x" + std::to_string(frames * classes);
    }
    spec.metadata["audio.enumeratedShapes"] = shapes;
  }
  return spec;
}

OnnxModelSpec summingFbank(std::vector<Dimension> audioShape) {
  OnnxModelSpec spec;
  spec.inputs = {{"audio", OnnxType::float32, std::move(audioShape)}};
  spec.outputs = {{"fbank_features", OnnxType::float32, {std::int64_t{1}, std::int64_t{1}, std::int64_t{1}}}};
  spec.initializers.push_back({"shape", OnnxType::int64, {3}, {}, {1, 1, 1}});
  // Without axes ReduceSum adds up all elements, and keepdims 0 leaves a scalar, which Reshape
  // turns into the declared [1, 1, 1].
  spec.nodes = {{"ReduceSum", {"audio"}, {"total"}, {{"keepdims", 0}}},
                {"Reshape", {"total", "shape"}, {"fbank_features"}, {}}};
  return spec;
}

OnnxModelSpec summingEmbedding(std::int64_t frames) {
  OnnxModelSpec spec;
  spec.inputs = {{"fbank_features", OnnxType::float32, {std::int64_t{1}, std::int64_t{1}, std::int64_t{1}}},
                 {"weights", OnnxType::float32, {std::int64_t{1}, frames}}};
  spec.outputs = {{"embedding", OnnxType::float32, {std::int64_t{1}, std::int64_t{2}}}};
  // Flatten makes the feature [1, 1], and keepdims 1 makes the weight sum [1, 1] as well, so that
  // Concat on axis 1 yields [1, 2].
  spec.nodes = {{"Flatten", {"fbank_features"}, {"feature"}, {{"axis", 1}}},
                {"ReduceSum", {"weights"}, {"mass"}, {{"keepdims", 1}}},
                {"Concat", {"feature", "mass"}, {"embedding"}, {{"axis", 1}}}};
  return spec;
}

}  // namespace sondrel::testing

namespace sondrel::testing {

void registerPublishedStandIns(const std::filesystem::path& root) {
  const auto add = [&](const char* name, const korvello::MLModelInterface& interface) {
    const std::filesystem::path file = root / "speaker-diarization" / name / "model.onnx";
    // Size and digest come from the bytes on disk, so the files must exist before this call, and
    // changed files need registering again.
    const std::string bytes = korvello::readFileContents(file.string());
    korvello::registerModelInterface(bytes.size(), korvello::sha256Hex(bytes), interface);
  };
  add("Segmentation.mlmodelc", korvello::speakerSegmentationInterface());
  add("Embedding.mlmodelc", korvello::speakerEmbeddingInterface());
}

}  // namespace sondrel::testing
