/*
 * Builds the result values, derives figures from the stage timings and converts timings and chunk
 * embeddings to and from JSON. The stage table feeds both the percentages and the bottleneck, so
 * the two agree on names and order. Totals are computed only in the six-argument constructor;
 * afterwards they are plain stored numbers that the JSON functions carry along unchanged. Reading
 * goes through checks that throw JsonError on a bad member, so a caller gets a complete value or
 * an exception.
 */
#include "libs/sondrel/diarization/offline/diarization_result.h"

#include <array>
#include <utility>

#include "core/json.h"

namespace sondrel {
namespace {

using korvello::Json;
using korvello::JsonError;
using korvello::OrderedJson;

// The order matters: bottleneckStage settles ties by position in this table. The names are also
// the keys that stagePercentages returns, so renaming one changes what callers look up.
std::array<std::pair<const char*, double>, 6> stages(const PipelineTimings& t) {
  return {{{"Model Compilation", t.modelCompilationSeconds},
           {"Audio Loading", t.audioLoadingSeconds},
           {"Segmentation", t.segmentationSeconds},
           {"Embedding Extraction", t.embeddingExtractionSeconds},
           {"Speaker Clustering", t.speakerClusteringSeconds},
           {"Post Processing", t.postProcessingSeconds}}};
}

// Reads a required array member as a vector of T. An empty array is accepted and gives an empty
// vector; no particular length is demanded.
template <class T>
std::vector<T> requireNumberArray(const Json& object, std::string_view key) {
  const Json& value = korvello::requireMember(object, key);
  if (!value.is_array()) throw JsonError(JsonError::Kind::wrongType, std::string(key) + " is not an array");
  std::vector<T> out;
  out.reserve(value.size());
  for (const Json& element : value) {
    // Tested before the conversion so that a string or null raises JsonError with the key's name
    // instead of the JSON library's own exception. A NaN that was written out comes back as null
    // and therefore ends here.
    if (!element.is_number()) throw JsonError(JsonError::Kind::wrongType, std::string(key) + " holds a non-number");
    out.push_back(element.get<T>());
  }
  return out;
}

}  // namespace

// The random id takes part in the defaulted equality, so two segments built from identical
// arguments differ, while a copy equals its source.
TimedSpeakerSegment::TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                                         float endTimeSeconds, float qualityScore)
    : id(korvello::Uuid::random()),
      speakerId(std::move(speakerId)),
      embedding(std::move(embedding)),
      startTimeSeconds(startTimeSeconds),
      endTimeSeconds(endTimeSeconds),
      qualityScore(qualityScore) {}

// Both totals are fixed here. Changing a stage field later leaves them as they were, and the
// percentages then still divide by the old total.
PipelineTimings::PipelineTimings(double modelCompilation, double audioLoading, double segmentation,
                                 double embeddingExtraction, double speakerClustering, double postProcessing)
    : modelCompilationSeconds(modelCompilation),
      audioLoadingSeconds(audioLoading),
      segmentationSeconds(segmentation),
      embeddingExtractionSeconds(embeddingExtraction),
      speakerClusteringSeconds(speakerClustering),
      postProcessingSeconds(postProcessing),
      totalInferenceSeconds(segmentation + embeddingExtraction + speakerClustering),
      totalProcessingSeconds(modelCompilation + audioLoading + segmentation + embeddingExtraction +
                             speakerClustering + postProcessing) {}

std::map<std::string, double> PipelineTimings::stagePercentages() const {
  std::map<std::string, double> out;
  // Written as a negated comparison so that a NaN total also returns the empty map, along with
  // zero and negative ones.
  if (!(totalProcessingSeconds > 0)) return out;
  // A stage of 2 s in a total of 6 s gives about 33.3. The map sorts by name, so iterating it does
  // not follow stage order.
  for (const auto& [name, value] : stages(*this)) out[name] = value / totalProcessingSeconds * 100;
  return out;
}

std::string PipelineTimings::bottleneckStage() const {
  const auto all = stages(*this);
  std::size_t best = 0;
  for (std::size_t i = 1; i < all.size(); ++i) {
    // Strictly greater, so an equal later stage does not replace the current one. Comparisons with
    // NaN are false: a NaN in the first stage stays the answer whatever follows.
    if (all[i].second > all[best].second) best = i;
  }
  return all[best].first;
}

// OrderedJson keeps insertion order, so the order of these assignments is the key order of the
// text.
OrderedJson toJson(const PipelineTimings& t) {
  OrderedJson json = OrderedJson::object();
  json["modelCompilationSeconds"] = t.modelCompilationSeconds;
  json["audioLoadingSeconds"] = t.audioLoadingSeconds;
  json["segmentationSeconds"] = t.segmentationSeconds;
  json["embeddingExtractionSeconds"] = t.embeddingExtractionSeconds;
  json["speakerClusteringSeconds"] = t.speakerClusteringSeconds;
  json["postProcessingSeconds"] = t.postProcessingSeconds;
  json["totalInferenceSeconds"] = t.totalInferenceSeconds;
  json["totalProcessingSeconds"] = t.totalProcessingSeconds;
  return json;
}

// Starts from the default constructor and fills in all eight fields, because the six-argument one
// would recompute the totals and lose the stored ones.
PipelineTimings pipelineTimingsFromJson(const Json& json) {
  PipelineTimings t;
  t.modelCompilationSeconds = korvello::requireDouble(json, "modelCompilationSeconds");
  t.audioLoadingSeconds = korvello::requireDouble(json, "audioLoadingSeconds");
  t.segmentationSeconds = korvello::requireDouble(json, "segmentationSeconds");
  t.embeddingExtractionSeconds = korvello::requireDouble(json, "embeddingExtractionSeconds");
  t.speakerClusteringSeconds = korvello::requireDouble(json, "speakerClusteringSeconds");
  t.postProcessingSeconds = korvello::requireDouble(json, "postProcessingSeconds");
  t.totalInferenceSeconds = korvello::requireDouble(json, "totalInferenceSeconds");
  t.totalProcessingSeconds = korvello::requireDouble(json, "totalProcessingSeconds");
  return t;
}

// The floats of embedding256 are widened to double in the JSON value, so 0.1f prints with more
// digits than 0.1 but narrows back to the same float.
OrderedJson toJson(const ChunkEmbedding& e) {
  OrderedJson json = OrderedJson::object();
  json["speakerId"] = e.speakerId;
  json["chunkIndex"] = e.chunkIndex;
  json["speakerIndex"] = e.speakerIndex;
  json["startTimeSeconds"] = e.startTimeSeconds;
  json["endTimeSeconds"] = e.endTimeSeconds;
  json["embedding256"] = e.embedding256;
  json["rho128"] = e.rho128;
  return json;
}

ChunkEmbedding chunkEmbeddingFromJson(const Json& json) {
  ChunkEmbedding e;
  e.speakerId = korvello::requireString(json, "speakerId");
  e.chunkIndex = korvello::requireInt64(json, "chunkIndex");
  e.speakerIndex = korvello::requireInt64(json, "speakerIndex");
  e.startTimeSeconds = korvello::requireDouble(json, "startTimeSeconds");
  e.endTimeSeconds = korvello::requireDouble(json, "endTimeSeconds");
  e.embedding256 = requireNumberArray<float>(json, "embedding256");
  e.rho128 = requireNumberArray<double>(json, "rho128");
  return e;
}

}  // namespace sondrel
