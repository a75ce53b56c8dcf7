/*
 * Describes small ONNX graphs in memory and writes them, with matching constants, as a language
 * folder on disk. PackGraph gathers a graph's inputs, outputs, nodes and metadata, and
 * writePocketBundle encodes the finished graphs into a bundle. writePocketTestPack picks the state
 * model or the step models by placement, then adds the Mimi decoder and the constants. The layer
 * count taken from the language sets both the cache inputs of the models and the layers of the
 * snapshot voices, so the two agree.
 */
#include "libs/sondrel/tts/pocket/testing/pocket_tts_test_pack.h"

#include <cstring>
#include <fmt/format.h>

#include "core/file_io.h"
#include "libs/sondrel/tts/pocket/testing/pocket_tts_test_tokenizer.h"
#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace sondrel::testing {

namespace {

namespace fs = std::filesystem;
using korvello::testing::OnnxModelSpec;
using korvello::testing::OnnxType;
using PackShape = std::vector<std::int64_t>;

// The braces pick the iterator-range constructor, because an iterator converts to neither
// alternative of the variant. Each dimension thus becomes a fixed integer; a named one has to go
// through openInput.
std::vector<std::variant<int64_t, std::string>> packDims(const PackShape& shape) {
  return {shape.begin(), shape.end()};
}

// Outputs are zeros of their shape (ConstantOfShape), cast where needed.
class PackGraph {
public:
  explicit PackGraph(std::string file) { spec_.metadata["file"] = std::move(file); }

  PackGraph& input(const std::string& name, const PackShape& shape, OnnxType type = OnnxType::float32) {
    spec_.inputs.push_back({name, type, packDims(shape)});
    return *this;
  }
  // A string among the dimensions names an axis of open length, so one graph can take inputs of
  // several lengths.
  PackGraph& openInput(const std::string& name, std::vector<std::variant<int64_t, std::string>> dims) {
    spec_.inputs.push_back({name, OnnxType::float32, std::move(dims)});
    return *this;
  }
  // An input the model has a value for.
  PackGraph& optionalInput(const std::string& name, const PackShape& shape, float value) {
    input(name, shape);
    // In ONNX an initializer with the name of a graph input is that input's default. The value
    // list has one element whatever the shape, so the shape must hold exactly one element, as {1}
    // does.
    spec_.initializers.push_back({name, OnnxType::float32, shape, std::vector<float>(1, value), {}});
    return *this;
  }
  PackGraph& output(const std::string& name, const PackShape& shape, OnnxType type = OnnxType::float32) {
    // The count of initializers makes the name unique, since it grows with each output and
    // optional input. After one optionalInput the first output gets "shape_1".
    const std::string shapeName = fmt::format("shape_{}", spec_.initializers.size());
    // The shape is itself a tensor with one dimension, its rank: {1, 1, 1024} is stored as an
    // int64 tensor of shape {3} holding 1, 1, 1024.
    spec_.initializers.push_back({shapeName, OnnxType::int64, {static_cast<std::int64_t>(shape.size())}, {}, shape});
    spec_.outputs.push_back({name, type, packDims(shape)});
    if (type == OnnxType::float32) {
      // Without a "value" attribute ConstantOfShape gives float32 zeros, so this type needs no
      // second node.
      spec_.nodes.push_back({"ConstantOfShape", {shapeName}, {name}, {}});
    } else {
      spec_.nodes.push_back({"ConstantOfShape", {shapeName}, {name + "_f32"}, {}});
      // The "to" attribute takes an ONNX element type code, here the numeric value of the enum.
      spec_.nodes.push_back({"Cast", {name + "_f32"}, {name}, {{"to", static_cast<std::int64_t>(type)}}});
    }
    return *this;
  }
  // The output is the input itself.
  PackGraph& passThrough(const std::string& input, const std::string& output, const PackShape& shape, OnnxType type) {
    spec_.outputs.push_back({output, type, packDims(shape)});
    // A graph input listed as an output under its own name needs no node.
    if (input != output) spec_.nodes.push_back({"Identity", {input}, {output}, {}});
    return *this;
  }
  PackGraph& metadata(const std::string& key, const std::string& value) {
    spec_.metadata[key] = value;
    return *this;
  }
  const OnnxModelSpec& spec() const { return spec_; }

private:
  OnnxModelSpec spec_;
};

// The stacked form joins two split planes of 512 rows along a leading axis of 2.
const PackShape kPackStacked = {2, 1, 512, 16, 64};
const PackShape kPackSplit = {1, 512, 16, 64};

// The graphs are passed as pointers and must live until the call returns. Files already in the
// bundle under other names stay there.
void writePocketBundle(const fs::path& bundle, const std::vector<std::pair<std::string, const PackGraph*>>& files) {
  fs::create_directories(bundle);
  korvello::writeFileContents((bundle / "coremldata.bin").string(), "marker");
  for (const auto& [file, graph] : files) {
    korvello::writeFileContents((bundle / file).string(), korvello::testing::encodeOnnxModel(graph->spec()));
  }
}

// Adds the caches and positions of each layer, as two separate planes when split and as one tensor
// otherwise. The output names differ too: split layer 0 gives "new_position0", stacked layer 0
// gives "new_position_0".
void addPocketCaches(PackGraph& graph, std::int64_t layers, bool split) {
  for (std::int64_t i = 0; i < layers; ++i) {
    if (split) {
      graph.input(fmt::format("k_cache{}", i), kPackSplit).input(fmt::format("v_cache{}", i), kPackSplit);
      graph.output(fmt::format("new_k_cache{}", i), kPackSplit).output(fmt::format("new_v_cache{}", i), kPackSplit);
      graph.output(fmt::format("new_position{}", i), {1});
    } else {
      graph.input(fmt::format("cache{}", i), kPackStacked);
      // Layer 0 gives "new_cache_1_out" and layer 5 "new_cache_11_out", which sorts as text before
      // the "new_cache_3_out" of layer 1. Code that finds the outputs must order them by number.
      graph.output(fmt::format("new_cache_{}_out", 2 * i + 1), kPackStacked);
      graph.output(fmt::format("new_position_{}", i), {1});
    }
    graph.input(fmt::format("position{}", i), {1});
  }
}

// The ane placement decides three things together: the file stems, the split caches, and the
// absence of "hidden_state" and "bos_emb".
void writeStepModels(const fs::path& folder, const PocketTestPack& pack) {
  const std::int64_t layers = transformerLayers(pack.language);
  const bool ane = pack.placement == PocketTtsModelPlacement::ane;
  const std::string condStem = ane ? "cond_prefill_ane" : "cond_prefill";
  PackGraph cond(condStem);
  cond.openInput("conditioning", {int64_t{1}, std::string("tokens"), int64_t{1024}})
      .metadata("conditioning.enumeratedShapes", "1x1x1024;1x256x1024");
  // With a default of 1 a run on a single token may leave this input out.
  cond.optionalInput("valid_len", {1}, 1.0f);
  addPocketCaches(cond, layers, ane);
  if (!ane) cond.output("hidden_state", {1, 1, 1024});
  writePocketBundle(folder / (condStem + ".mlmodelc"), {{"model.onnx", &cond}});

  // Precision matters only outside the ane placement, where fp16 selects "flowlm_step" and other
  // values "flowlm_stepv2".
  const std::string flowStem =
      ane ? "flowlm_step_ane" : (pack.precision == PocketTtsPrecision::fp16 ? "flowlm_step" : "flowlm_stepv2");
  PackGraph flowlm(flowStem);
  flowlm.input("sequence", {1, 1, 32});
  if (!ane) flowlm.input("bos_emb", {32});
  addPocketCaches(flowlm, layers, ane);
  flowlm.output("transformer_out", {1, 1, 1024}).output("is_eos", {1, 1, 1});
  writePocketBundle(folder / (flowStem + ".mlmodelc"), {{"model.onnx", &flowlm}});

  PackGraph flow("flow_decoder_fused");
  flow.input("transformer_out", {1, 1024}).input("latent_init", {1, 32}).output("latent_final", {1, 32});
  writePocketBundle(folder / "flow_decoder_fused.mlmodelc", {{"model.onnx", &flow}});
}

// Writes one bundle with two graphs over the same states. Both carry the same "file" metadata and
// the same state list, and differ in their other inputs and outputs.
void writeStateModel(const fs::path& folder, const PocketTestPack& pack) {
  const std::int64_t layers = transformerLayers(pack.language);
  PackGraph prefill("pocket_state");
  PackGraph generate("pocket_state");
  std::string states;
  for (auto* graph : {&prefill, &generate}) {
    for (std::int64_t i = 0; i < layers; ++i) {
      for (const char* kind : {"k_cache", "v_cache"}) {
        const std::string name = fmt::format("{}{}", kind, i);
        graph->input(name, kPackSplit, OnnxType::float16);
        // The state leaves unchanged as "<name>_out", joined to its input by an Identity node
        // because the names differ.
        graph->passThrough(name, name + "_out", kPackSplit, OnnxType::float16);
        // Both graphs use the same names, so the list is built on the first pass only. Two layers
        // would give "k_cache0,v_cache0,k_cache1,v_cache1".
        if (graph == &prefill) states += (states.empty() ? "" : ",") + name;
      }
    }
    graph->input("position", {1});
  }
  // The state list is complete only after the loop, so the metadata is set here.
  prefill.metadata("states", states).input("conditioning", {1, 256, 1024}).input("valid_len", {1});
  prefill.output("new_position", {1});
  generate.metadata("states", states).input("sequence", {1, 1, 32}).input("latent_init", {1, 32});
  generate.output("latent_final", {1, 32}).output("is_eos", {1, 1, 1});
  writePocketBundle(folder / "pocket_state.mlmodelc", {{"prefill.onnx", &prefill}, {"generate.onnx", &generate}});
}

}  // namespace

// Copies the memory of the floats as it is, so the bytes are little-endian on a little-endian
// host. Four bytes are written per value.
std::string pocketFloatBytes(const std::vector<float>& values) {
  std::string bytes(values.size() * sizeof(float), '\0');
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// Builds the safetensors layout: eight bytes of header length, the JSON header, then the tensor
// data. The data offsets count from the start of the data, so they can be written before the
// header's length is known.
std::string pocketSnapshotVoiceBytes(std::int64_t layers, std::int64_t seqLen, std::int64_t offset) {
  std::string header = "{\"__metadata__\":{\"format\":\"pt\"}";
  std::string data;
  for (std::int64_t i = 0; i < layers; ++i) {
    const std::string prefix = fmt::format("transformer.layers.{}.self_attn/", i);
    const std::size_t cacheStart = data.size();
    // One row takes 2 × 1 × 16 × 64 = 2048 floats. With seqLen 2 the cache of layer 0 fills bytes
    // 0 to 16384, its offset ends at 16392, and layer 1 starts there. The fill is 0.5 for layer 0
    // and 1.5 for layer 1, which makes swapped layers visible.
    data += pocketFloatBytes(std::vector<float>(static_cast<std::size_t>(seqLen * 2048), static_cast<float>(i) + 0.5f));
    const std::size_t offsetStart = data.size();
    data.append(reinterpret_cast<const char*>(&offset), 8);
    header += fmt::format(",\"{}cache\":{{\"dtype\":\"F32\",\"shape\":[2,1,{},16,64],\"data_offsets\":[{},{}]}}", prefix,
                          seqLen, cacheStart, offsetStart);
    header += fmt::format(",\"{}offset\":{{\"dtype\":\"I64\",\"shape\":[1],\"data_offsets\":[{},{}]}}", prefix,
                          offsetStart, offsetStart + 8);
  }
  header += "}";
  std::string file(8, '\0');
  // The length covers the JSON text with its closing brace, but not these eight bytes.
  const std::uint64_t length = header.size();
  std::memcpy(file.data(), &length, 8);
  return file + header + data;
}

void writePocketMimiDecoder(const fs::path& bundle, bool audioOutput) {
  PackGraph mimi("mimi_decoder");
  mimi.input("latent", {1, 32}).input("attn0_offset", {1}).input("conv0_prev", {1, 32}).input("conv0_first", {1, 1});
  if (audioOutput) mimi.output("audio", {1, 1, 1920});
  mimi.output("attn0_offset_next", {1}).output("conv0_prev_next", {1, 32});
  // Input and output share one name, so passThrough lists the output without adding a node.
  mimi.passThrough("conv0_first", "conv0_first", {1, 1}, OnnxType::float32);
  // Clears the bundle first, so a decoder written over an earlier one starts from an empty folder.
  fs::remove_all(bundle);
  writePocketBundle(bundle, {{"model.onnx", &mimi}});
}

void writePocketTestPack(const fs::path& languageFolder, const PocketTestPack& pack) {
  fs::create_directories(languageFolder);
  if (pack.placement == PocketTtsModelPlacement::aneState) {
    writeStateModel(languageFolder, pack);
  } else {
    writeStepModels(languageFolder, pack);
  }
  writePocketMimiDecoder(languageFolder / "mimi_decoder.mlmodelc", pack.mimiAudioOutput);

  const fs::path constants = languageFolder / "constants_bin";
  fs::create_directories(constants / "mimi_init_state");
  std::vector<float> bos(32);
  for (std::size_t k = 0; k < 32; ++k) bos[k] = static_cast<float>(k);
  std::string bosBytes = pocketFloatBytes(bos);
  // The full file has 32 × 4 = 128 bytes. A size of 64 keeps the first 16 floats, while a size
  // above 128 pads with zero bytes.
  if (pack.bosEmbBytes) bosBytes.resize(*pack.bosEmbBytes);
  korvello::writeFileContents((constants / "bos_emb.bin").string(), bosBytes);
  std::vector<float> table;
  // Three rows give 3072 floats: 1024 ones, 1024 twos and 1024 threes. Zero rows give an empty
  // file.
  for (std::int64_t r = 0; r < pack.tableRows; ++r) table.insert(table.end(), 1024, static_cast<float>(r + 1));
  korvello::writeFileContents((constants / "text_embed_table.bin").string(), pocketFloatBytes(table));
  korvello::writeFileContents((constants / "tokenizer.model").string(), pocketFixtureTokenizerBytes());
  if (pack.bosBeforeVoice) {
    // The value −1 does not occur in the text table, whose rows start at 1, so this vector can be
    // told apart from a text row.
    korvello::writeFileContents((constants / "bos_before_voice.bin").string(),
                                pocketFloatBytes(std::vector<float>(1024, -1.0f)));
  }
  for (const auto& voice : pack.voices) {
    korvello::writeFileContents((constants / (voice.name + ".safetensors")).string(),
                                pocketSnapshotVoiceBytes(transformerLayers(pack.language), voice.seqLen, voice.offset));
  }
  // These three files are named after the state inputs of the Mimi decoder and hold as many floats
  // as those inputs: 1, 32 and 1.
  korvello::writeFileContents((constants / "mimi_init_state" / "attn0_offset.bin").string(), pocketFloatBytes({100.0f}));
  korvello::writeFileContents((constants / "mimi_init_state" / "conv0_prev.bin").string(),
                              pocketFloatBytes(std::vector<float>(32, 0.5f)));
  korvello::writeFileContents((constants / "mimi_init_state" / "conv0_first.bin").string(), pocketFloatBytes({1.0f}));
}

// Expand broadcasts a single 1 to the output shape, so no node reads the audio input and its
// content has no effect. The 240000 samples over 125 rows come to 1920 per row, the length of the
// decoder's audio output.
void writePocketOnesEncoder(const std::filesystem::path& bundle) {
  OnnxModelSpec spec;
  spec.metadata["file"] = "mimi_encoderv2";
  spec.inputs = {{"audio", OnnxType::float32, {int64_t{1}, int64_t{1}, int64_t{240000}}}};
  spec.outputs = {{"conditioning", OnnxType::float32, {int64_t{1}, int64_t{125}, int64_t{1024}}}};
  spec.initializers = {{"one", OnnxType::float32, {1}, {1.0f}, {}}, {"shape", OnnxType::int64, {3}, {}, {1, 125, 1024}}};
  spec.nodes = {{"Expand", {"one", "shape"}, {"conditioning"}, {}}};
  fs::create_directories(bundle);
  korvello::writeFileContents((bundle / "coremldata.bin").string(), "marker");
  korvello::testing::writeCompiledModel(bundle, spec);
}

}  // namespace sondrel::testing
