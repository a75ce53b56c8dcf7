// What a published model file is called inside and what its callers call it.
// Public ONNX files name their inputs and outputs their own way; the table
// maps each known file, by size and SHA-256, to the names the model code
// reads, and may ask for the file's statistics pooling to be redone with a
// per-frame weights input (a speaker embedding network that pools every
// frame alike otherwise). `MLModel::load` consults it; an unknown file keeps
// its own names.
//
//   registerModelInterface(size, digest, speakerEmbeddingInterface());
//
// Thread rule: the table is guarded by its own mutex; registration and
// lookups may run on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace korvello {

struct MLModelInterface {
  // The file's input or output name → the name the model description shows.
  std::map<std::string, std::string, std::less<>> featureNames;

  // The graph output `graphOutput` is a linear layer over mean and standard
  // deviation pooled over the last axis of one tensor. The model instead
  // takes `weightsInput` ([batch, weightFrames]) and gives `output`: the same
  // layer over the weighted statistics of that tensor.
  struct WeightedStatisticsPooling {
    std::string graphOutput;
    std::string weightsInput;
    std::int64_t weightFrames = 0;
    std::string output;
  };
  std::optional<WeightedStatisticsPooling> weightedPooling;
};

// The powerset segmentation network: "input_values" → "audio", "logits" → "segments".
const MLModelInterface& speakerSegmentationInterface();
// The speaker embedding network: "feats" → "fbank_features", "embs" pooled
// with "weights" [batch, 589] → "embedding".
const MLModelInterface& speakerEmbeddingInterface();

// The interface of the file of that size and lower-case hexadecimal digest.
// The published diarization files are there from the start.
std::optional<MLModelInterface> modelInterface(std::uint64_t size, std::string_view sha256);
// True when some entry has a file of that size (only then is a digest worth computing).
bool hasModelInterfaceOfSize(std::uint64_t size);
// Adds or replaces an entry (stand-ins of the published files in tests).
void registerModelInterface(std::uint64_t size, std::string sha256, MLModelInterface interface);

}  // namespace korvello
