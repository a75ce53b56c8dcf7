/*
 * Describes ONNX graphs for a speaker embedding and a segmentation model whose outputs follow
 * directly from their inputs: sums of chosen rows, or the leading samples in order. The functions
 * only fill in a spec; writing it to disk is left to the caller.
 */
#include "libs/sondrel/testing/online_diarizer_test_models.h"

namespace sondrel::testing {

using korvello::testing::OnnxModelSpec;
using korvello::testing::OnnxType;

OnnxModelSpec summingWespeaker(std::int64_t frames, OnnxType type, std::int64_t values, const std::string& outputName) {
  OnnxModelSpec spec;
  spec.inputs = {{"waveform", OnnxType::float32, {std::int64_t{3}, std::int64_t{160000}}},
                 {"mask", OnnxType::float32, {std::int64_t{3}, frames}}};
  spec.outputs = {{outputName, type, {std::int64_t{1}, values}}};
  // Along axis 0, [first, second) is row 0 and [second, past) is rows 1 and 2; "rows" holds the
  // axis number. The pads name the two leading counts, then the two trailing ones, so only the end
  // of axis 1 grows: 256 values need 252 zeros after the four sums.
  spec.initializers = {{"first", OnnxType::int64, {1}, {}, {0}},
                       {"second", OnnxType::int64, {1}, {}, {1}},
                       {"past", OnnxType::int64, {1}, {}, {3}},
                       {"rows", OnnxType::int64, {1}, {}, {0}},
                       {"pads", OnnxType::int64, {4}, {}, {0, 0, 0, values - 4}}};
  // Without axes the sum runs over both dimensions of the slice, and keepdims leaves it [1, 1],
  // ready for the Concat.
  const auto sumOf = [&](const std::string& input, const std::string& from, const std::string& to,
                         const std::string& name) {
    spec.nodes.push_back({"Slice", {input, from, to, "rows"}, {name + "_rows"}, {}});
    spec.nodes.push_back({"ReduceSum", {name + "_rows"}, {name}, {{"keepdims", 1}}});
  };
  sumOf("mask", "first", "second", "mask0");
  sumOf("waveform", "first", "second", "wave0");
  sumOf("waveform", "second", "past", "wave12");
  sumOf("mask", "second", "past", "mask12");
  // The order here fixes which sum each of the embedding's first four values is.
  spec.nodes.push_back({"Concat", {"mask0", "wave0", "wave12", "mask12"}, {"sums"}, {{"axis", 1}}});
  // Padded values take the output name directly only when they are already float32; otherwise the
  // Cast below produces it.
  const std::string padded = type == OnnxType::float32 ? outputName : "padded";
  spec.nodes.push_back({"Pad", {"sums", "pads"}, {padded}, {}});
  if (type != OnnxType::float32) {
    // The enumerator's value is handed over as Cast's target, so it has to equal the ONNX data
    // type code.
    spec.nodes.push_back({"Cast", {padded}, {outputName}, {{"to", static_cast<std::int64_t>(type)}}});
  }
  return spec;
}

OnnxModelSpec failingWespeaker() { return summingWespeaker(2, OnnxType::float32, 256); }

OnnxModelSpec segmentationFromLeadingSamples(std::int64_t frames, std::int64_t classes, bool openFrames) {
  OnnxModelSpec spec;
  using Dimension = std::variant<std::int64_t, std::string>;
  // An open input length leaves the frame count to the run.
  spec.inputs = {{"audio", OnnxType::float32,
                  {std::int64_t{1}, std::int64_t{1},
                   openFrames ? Dimension(std::string("samples")) : Dimension(std::int64_t{160000})}}};
  spec.outputs = {{"segments", OnnxType::float32,
                   {std::int64_t{1}, openFrames ? Dimension(std::string("frames")) : Dimension(frames), classes}}};
  // With 4 frames and 3 classes the Slice keeps samples 0 to 11. Slice clamps its end to a shorter
  // open input, and the -1 then infers the frames: 6 samples become 2.
  spec.initializers = {{"starts", OnnxType::int64, {1}, {}, {0}},
                       {"ends", OnnxType::int64, {1}, {}, {frames * classes}},
                       {"axes", OnnxType::int64, {1}, {}, {2}},
                       {"shape", OnnxType::int64, {3}, {}, {1, openFrames ? -1 : frames, classes}}};
  spec.nodes = {{"Slice", {"audio", "starts", "ends", "axes"}, {"leading"}, {}},
                {"Reshape", {"leading", "shape"}, {"segments"}, {}}};
  return spec;
}

}  // namespace sondrel::testing
