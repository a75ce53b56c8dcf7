/*
 * Turns one segmented chunk into speaker embeddings by running up to three models in a row.
 * `embed` checks the segmentation and gathers it into a context; `processSingleChunk` then builds
 * one mask row per window and local speaker, runs the pre-embedder on the audio, the embedder on
 * masks and features, and the projector, if there is one, on the embeddings. The same row number,
 * window × speakers + speaker, ties masks, embeddings and projected rows together. Loading must
 * come first; each model cell can be emptied while a chunk runs, so the code takes its own shared
 * pointer before using a model.
 */
#include "libs/tessivane/models/speaker_embedder_models.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/concurrency/run_blocking.h"
#include "libs/brintholm_core/logging.h"
#include "libs/brintholm_core/model_utilities.h"
#include "libs/tessivane/facade/tessivane_error.h"
#include "libs/tessivane/models/embedder_features.h"
#include "libs/tessivane/models/model_loading.h"
#include "libs/tessivane/models/multi_array_views.h"
#include "libs/tessivane/models/segmenter_features.h"

namespace tessivane {
namespace {

using brintholm::Logging;

// "pldaPhi": 128 finite positive decimals separated by commas; nothing for
// anything else.
std::optional<std::vector<float>> parsePldaPhi(const korvello::MLModel& model) {
  const auto& metadata = model.modelDescription().creatorDefinedMetadata;
  const auto found = metadata.find("pldaPhi");
  if (found == metadata.end()) return std::nullopt;
  std::vector<float> values;
  const std::string& text = found->second;
  std::size_t position = 0;
  for (;;) {
    const std::size_t comma = text.find(',', position);
    // For "0.5, 1.25" the first comma is at 3, giving "0.5"; the search goes on from 4 and gives "
    // 1.25", whose blanks are cut off below.
    const std::string item = text.substr(position, comma == std::string::npos ? std::string::npos : comma - position);
    const std::size_t first = item.find_first_not_of(" \t");
    const std::size_t last = item.find_last_not_of(" \t");
    // An empty item fails the whole list, so a trailing comma or an empty text is refused too.
    if (first == std::string::npos) return std::nullopt;
    const std::string number = item.substr(first, last - first + 1);
    char* end = nullptr;
    const float value = std::strtof(number.c_str(), &end);
    // The parse must use up the entire item, so "1.5x" fails. A number too large for a float
    // becomes infinite and one that underflows to 0 is not positive; both are refused.
    if (end != number.c_str() + number.size() || !std::isfinite(value) || !(value > 0)) return std::nullopt;
    values.push_back(value);
    if (comma == std::string::npos) break;
    position = comma + 1;
  }
  if (values.size() != 128) return std::nullopt;
  return values;
}

double embedderMillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Logs the inference time of a chunk however `embed` leaves.
struct EmbedderTimeLog {
  std::int64_t chunkIndex;
  // Set when the object is made with the chunk index alone, so the time counts from that point in
  // `embed`.
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  // Being a destructor, it also runs when an exception ends the coroutine, and the time includes
  // the suspended waits for the models.
  ~EmbedderTimeLog() {
    Logging::debug(fmt::format("[Tessivane] Embedder model inference for chunk {} time: {:.2f} ms", chunkIndex,
                               embedderMillisecondsSince(start)));
  }
};

// Does not check `position`: the caller must know the array's rank, which `segmenterArrays` has
// established for the arrays used here.
std::int64_t arrayDimension(const korvello::MLMultiArray& array, std::size_t position) { return array.shape()[position]; }

// Every index the chunk's steps use must lie inside its array: checked
// before anything is written, since the models' shapes are read apart.
void checkSegmentationSizes(const SpeakerEmbedderContext& context) {
  const std::int64_t windows = context.windowsCount;
  const std::int64_t frames = context.framesPerWindow();
  const std::int64_t speakers = context.localSpeakers();
  // Only builds the error; each check below throws it. Larger arrays pass, which is why the mask
  // loop steps through them by their own dimensions and not by the context's counts.
  const auto tooSmall = [&](const char* name, const korvello::MLMultiArray& array) {
    return TessivaneError::invalidModelOutput(fmt::format("{} {} is too small for {} windows, {} frames and {} speakers",
                                                          name, describeShape(array.shape()), windows, frames,
                                                          speakers));
  };
  if (arrayDimension(*context.speakerActivity, 0) < windows) throw tooSmall("speaker_activity", *context.speakerActivity);
  if (arrayDimension(*context.speakerIds, 0) < windows || arrayDimension(*context.speakerIds, 2) < speakers) {
    throw tooSmall("speaker_ids", *context.speakerIds);
  }
  if (arrayDimension(*context.overlappedSpeakerActivity, 0) < windows ||
      arrayDimension(*context.overlappedSpeakerActivity, 1) < frames) {
    throw tooSmall("overlapped_speaker_activity", *context.overlappedSpeakerActivity);
  }
}

}  // namespace

korvello::Task<void> PLDAEmbedderModel::loadModel(bool prewarmMode) {
  korvello::Task<std::shared_ptr<korvello::MLModel>> loading = loadSpeakerModel(modelURL, computeUnits);
  std::shared_ptr<korvello::MLModel> loaded = co_await std::move(loading);
  // Phi is read before either cell is touched, so a model with bad metadata cannot displace a
  // working one.
  std::optional<std::vector<float>> phi = parsePldaPhi(*loaded);
  if (!phi) throw TessivaneError::modelUnavailable("PldaProjector has no valid pldaPhi");
  if (prewarmMode) {
    // A prewarm also drops a model and Phi kept by an earlier load.
    unloadModel();
  } else {
    // The two cells are guarded separately. Storing Phi first means that on a first load nobody
    // sees the model while its Phi is still empty.
    phi_.set(std::move(*phi));
    model_.set(std::move(loaded));
  }
}

void PLDAEmbedderModel::unloadModel() {
  // The reverse of the loading order: the model disappears before its Phi does.
  model_.set(nullptr);
  phi_.set({});
}

korvello::Task<void> SpeakerPreEmbedderModel::loadModel(bool prewarmMode) {
  korvello::Task<std::shared_ptr<korvello::MLModel>> loading = loadSpeakerModel(modelURL, computeUnits);
  std::shared_ptr<korvello::MLModel> loaded = co_await std::move(loading);
  // In prewarm mode this clears the cell, so a model kept earlier goes as well.
  model_.set(prewarmMode ? nullptr : std::move(loaded));
}

std::int64_t SpeakerPreEmbedderModel::expectedWaveformSize() const {
  // The local pointer keeps the model alive while its shape is read, even if another thread
  // empties the cell.
  const std::shared_ptr<korvello::MLModel> loaded = model();
  const auto shape = brintholm::ModelUtilities::getModelInputShape(loaded.get(), "waveforms");
  if (!shape || shape->size() < 2) {
    Logging::error("Failed to get waveform shape for PreEmbedderModel");
    // With 0 as the expected size, the window size check in `embed` refuses every chunk.
    return 0;
  }
  return (*shape)[1];
}

korvello::Task<void> SpeakerEmbedderModel::loadModel(bool prewarmMode) {
  // The loads run one after another, and in prewarm mode each model is dropped before the next
  // load starts. If a later load fails, the models already loaded stay in their cells.
  if (pldaModel) {
    korvello::Task<void> loadingPlda = pldaModel->loadModel(prewarmMode);
    co_await std::move(loadingPlda);
  }
  korvello::Task<void> loadingPreprocessor = preprocessorModel->loadModel(prewarmMode);
  co_await std::move(loadingPreprocessor);
  korvello::Task<std::shared_ptr<korvello::MLModel>> loading = loadSpeakerModel(modelURL, computeUnits);
  std::shared_ptr<korvello::MLModel> loaded = co_await std::move(loading);
  // The state changes only here, after all the loads have succeeded.
  keepLoadedSpeakerModel(model_, modelState_, std::move(loaded), prewarmMode);
}

void SpeakerEmbedderModel::unloadModel() {
  // A chunk in progress keeps the models it has already taken, but fails with `modelUnavailable`
  // if it reaches one that was dropped before it took it.
  if (pldaModel) pldaModel->unloadModel();
  preprocessorModel->setModel(nullptr);
  model_.set(nullptr);
  modelState_ = brintholm::ModelState::unloaded;
}

std::int64_t SpeakerEmbedderModel::speakerMaskCount() const { return speakerMaskCount(model().get()); }

std::int64_t SpeakerEmbedderModel::speakerMaskCount(const korvello::MLModel* loaded) {
  const auto shape = brintholm::ModelUtilities::getModelInputShape(loaded, "speaker_masks");
  if (!shape || shape->size() < 2) {
    Logging::error("Failed to get speaker_masks shape for EmbedderModel");
    return 0;
  }
  return (*shape)[1];
}

korvello::Task<std::vector<SpeakerEmbedding>> SpeakerEmbedderModel::embed(
    std::shared_ptr<const SpeakerSegmenterOutput> segmenterOutput) const {
  Logging::debug("[SpeakerEmbedder] segmenterOutput: " + segmenterOutput->debugDescription());
  // An early test, before any work is done or timed. It does not hold the models, so
  // `processSingleChunk` tests again when it takes them.
  if (!model() || !preprocessorModel->model()) {
    throw TessivaneError::modelUnavailable("Speaker embedder model is unavailable");
  }
  EmbedderTimeLog timeLog{segmenterOutput->chunkIndex};
  const auto arrays = segmenterArrays(*segmenterOutput);
  const std::int64_t expected = preprocessorModel->expectedWaveformSize();
  const std::int64_t windowSamples = arrays[0]->shape()[2];
  // The pre-embedder has to take the whole chunk at once, so its input must be longer than one
  // window: 160,000 samples against 480,000 passes, while equal sizes are refused.
  if (windowSamples >= expected) {
    throw TessivaneError::invalidModelOutput(
        fmt::format("SpeakerEmbedderModel requires a per-chunk preprocessor (expected waveform size {} must exceed "
                    "sliding window size {})",
                    expected, windowSamples));
  }
  SpeakerEmbedderContext context;
  context.speakerActivity = arrays[1];
  context.speakerIds = arrays[2];
  context.overlappedSpeakerActivity = arrays[3];
  context.windowsCount = arrays[0]->shape()[0];
  // Samples to seconds at 16,000 per second: 160,000 samples make 10 seconds.
  context.secondsPerWindow = static_cast<float>(windowSamples) / 16000.0f;
  context.secondsPerChunk = 30.0f;
  context.chunkStride = segmenterOutput->chunkStride();
  context.waveformLength = segmenterOutput->waveformLength();
  const std::int64_t chunkIndex = segmenterOutput->chunkIndex;
  // The number logged is the chunk's start in seconds, not its index: chunk 2 with a stride of 21
  // is logged as 42.
  Logging::debug("Processing chunk " + std::to_string(chunkIndex * context.chunkStride));
  korvello::Task<std::vector<SpeakerEmbedding>> processing =
      processSingleChunk(std::move(context), chunkIndex, segmenterOutput->audioChunk());
  std::vector<SpeakerEmbedding> embeddings = co_await std::move(processing);
  Logging::debug(fmt::format("[SpeakerEmbedder] Chunk {} created {} embeddings", chunkIndex, embeddings.size()));
  co_return embeddings;
}

// Expects a context whose three arrays are present and have the ranks that `segmenterArrays`
// checks, because their shapes are indexed directly.
korvello::Task<std::vector<SpeakerEmbedding>> SpeakerEmbedderModel::processSingleChunk(
    SpeakerEmbedderContext context, std::int64_t chunkIndex, std::shared_ptr<korvello::MLMultiArray> audioChunk) const {
  const std::int64_t framesPerChunk = context.framesPerChunk();
  const std::int64_t windows = context.windowsCount;
  const std::int64_t frames = context.framesPerWindow();
  const std::int64_t speakers = context.localSpeakers();
  Logging::debug(fmt::format("[SpeakerEmbedder] Processing single chunk {} with {} windows, {} frames per chunk",
                             chunkIndex, windows, framesPerChunk));
  checkSegmentationSizes(context);
  // One list per window; entry j is the frame of the chunk on which the window's frame j falls.
  const std::vector<std::vector<std::int64_t>> lists = context.windowFrameIndices();
  if (static_cast<std::int64_t>(lists.size()) < windows) {
    throw TessivaneError::invalidModelOutput(
        fmt::format("Window frames cover {} of {} windows", lists.size(), windows));
  }
  for (const std::vector<std::int64_t>& list : lists) {
    // Only the two ends are compared, which bounds the entire list as long as its frame numbers
    // ascend. These numbers become write positions in the masks.
    if (!list.empty() && (list.front() < 0 || list.back() >= framesPerChunk)) {
      throw TessivaneError::invalidModelOutput(
          fmt::format("Window frames {} to {} run past the chunk's {} frames", list.front(), list.back(),
                      framesPerChunk));
    }
  }
  // One model for the whole chunk: its mask shape and its prediction.
  const std::shared_ptr<korvello::MLModel> embedder = model();
  // The model may have been unloaded since the test in `embed`.
  if (!embedder) throw TessivaneError::modelUnavailable("SpeakerEmbedderModel not loaded. Call loadModel() first.");
  const std::int64_t maskRows = windows * speakers;
  const std::int64_t maskCount = speakerMaskCount(embedder.get());
  // The model's mask input has a fixed number of rows, which may exceed the need: 21 windows × 3
  // speakers take 63 rows, so 64 is enough and 62 is not.
  if (maskCount < maskRows) {
    throw TessivaneError::invalidModelOutput(
        fmt::format("Speaker masks have {} rows, fewer than {} windows × {} speakers", maskCount, windows, speakers));
  }

  // Zero-filled: rows the chunk does not need stay 0.
  auto masks = korvello::MLMultiArray::make({1, maskCount, framesPerChunk}, korvello::MLMultiArrayDataType::float16);
  // Kept for the end, where the same speakers that got a mask get an embedding. A silent window
  // keeps an empty list.
  std::vector<std::vector<std::int64_t>> activeByWindow(static_cast<std::size_t>(windows));
  for (std::int64_t w = 0; w < windows; ++w) {
    std::vector<std::int64_t> active = context.activeSpeakers(w);
    if (active.empty()) {
      Logging::debug(fmt::format("[SpeakerEmbedder] No active speakers for chunk {} in window {}, continue",
                                 chunkIndex, w));
      continue;
    }
    const std::vector<std::int64_t>& list = lists[static_cast<std::size_t>(w)];
    const std::int64_t idSpeakers = context.speakerIds->shape()[2];
    const std::int64_t overlapFrames = context.overlappedSpeakerActivity->shape()[1];
    for (std::int64_t s : active) {
      // Window 2, speaker 1 of 3 gets row 2 × 3 + 1 = 7; the embedder's output is read back by the
      // same number.
      const std::int64_t row = w * speakers + s;
      for (std::int64_t j = 0; j < frames; ++j) {
        const float id = context.speakerIds->floatValue((w * frames + j) * idSpeakers + s);
        const float overlap = context.overlappedSpeakerActivity->floatValue(w * overlapFrames + j);
        // Overlap lowers the weight: an id value of 1 stays 1 at overlap 0 and becomes 0 at
        // overlap 1, so frames shared by several speakers do not count. With 1,000 frames per
        // chunk, row 7 and chunk frame 40 meet at element 7040.
        masks->setFloatValue(row * framesPerChunk + list[static_cast<std::size_t>(j)], id * (1 - overlap));
      }
    }
    activeByWindow[static_cast<std::size_t>(w)] = std::move(active);
  }

  // Adds the leading batch dimension, [480000] to [1, 480000], without copying the samples.
  const std::shared_ptr<korvello::MLMultiArray> waveform = reshaped(audioChunk, {1, audioChunk->shape()[0]});
  const std::shared_ptr<korvello::MLModel> preprocessor = preprocessorModel->model();
  if (!preprocessor) throw TessivaneError::modelUnavailable("SpeakerPreEmbedderModel not loaded. Call loadModel() first.");
  korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> preprocessing =
      brintholm::asyncPrediction(*preprocessor, std::make_shared<const SpeakerEmbedderPreprocessorInput>(waveform));
  const std::shared_ptr<const korvello::MLFeatureProvider> preOutput = co_await std::move(preprocessing);
  std::optional<korvello::MLFeatureValue> pre = preOutput->featureValue("preprocessor_output_1");
  // The embedder cannot run without these features, so their absence ends the chunk.
  if (!pre || !pre->multiArrayValue()) {
    throw TessivaneError::invalidModelOutput("Missing required pre embedder model output");
  }

  korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> embedding =
      brintholm::asyncPrediction(*embedder, std::make_shared<const SpeakerEmbedderInput>(masks, pre->multiArrayValue()));
  const std::shared_ptr<const korvello::MLFeatureProvider> embedderOutput = co_await std::move(embedding);
  std::optional<korvello::MLFeatureValue> embeddingsValue = embedderOutput->featureValue("speaker_embeddings");
  // A missing output becomes null here and then gives no rows; whether that is an error is decided
  // by the check on the row count.
  std::shared_ptr<korvello::MLMultiArray> embeddingsArray =
      embeddingsValue ? embeddingsValue->multiArrayValue() : nullptr;
  const std::vector<std::vector<float>> rows = floatArrays(embeddingsArray);
  const bool anyActive = std::any_of(activeByWindow.begin(), activeByWindow.end(),
                                     [](const std::vector<std::int64_t>& active) { return !active.empty(); });
  // Rows are looked up only for active speakers, so a short output matters only if there is one.
  // The check covers every row number the final loop can use.
  if (anyActive && static_cast<std::int64_t>(rows.size()) < maskRows) {
    throw TessivaneError::invalidModelOutput(fmt::format(
        "Speaker embeddings have {} rows, fewer than {} windows × {} speakers", rows.size(), windows, speakers));
  }

  std::vector<std::vector<float>> pldaRows;
  // Without an embeddings array there is nothing to project, and the step is skipped.
  if (pldaModel && embeddingsArray) {
    const std::shared_ptr<korvello::MLModel> plda = pldaModel->model();
    if (!plda) throw TessivaneError::modelUnavailable("PLDAEmbedderModel not loaded. Call loadModel() first.");
    korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> projecting =
        brintholm::asyncPrediction(*plda, std::make_shared<const SpeakerPLDAEmbedderInput>(embeddingsArray));
    const std::shared_ptr<const korvello::MLFeatureProvider> pldaOutput = co_await std::move(projecting);
    std::optional<korvello::MLFeatureValue> projected = pldaOutput->featureValue("plda_embeddings");
    // A missing projection is not an error: the list stays empty and the embeddings go out without
    // their projected form.
    pldaRows = floatArrays(projected ? projected->multiArrayValue() : nullptr);
  }

  const float step = context.windowStep();
  std::vector<SpeakerEmbedding> result;
  for (std::int64_t w = 0; w < windows; ++w) {
    // The first window always counts. With several, window w counts while the window before it
    // ends ahead of the real audio's end. For 10-second windows, a step of 1 and 12.5 seconds of
    // audio, window 3 gives 13 < 13.5 and is used; window 4 gives 14 and is not.
    const bool used = w == 0 || (windows >= 2 ? context.secondsPerWindow + step * static_cast<float>(w) <
                                                    context.waveformLength + step
                                              : context.secondsPerWindow < context.waveformLength);
    if (!used) continue;
    for (std::int64_t s : activeByWindow[static_cast<std::size_t>(w)]) {
      const std::int64_t m = w * speakers + s;
      SpeakerEmbedding made;
      made.embedding = rows[static_cast<std::size_t>(m)];
      // The projection may have fewer rows than the embeddings, so its bound is tested separately.
      if (m < static_cast<std::int64_t>(pldaRows.size())) made.pldaEmbedding = pldaRows[static_cast<std::size_t>(m)];
      // These are the plain id values, without the overlap weighting applied to the masks.
      made.activeFrames = frameValues(*context.speakerIds, w, s);
      // The window's start in the whole recording, in rounded seconds: with stride 21 and step 1,
      // window 3 of chunk 2 gives 21 × 2 + 3 = 45.
      made.windowIndex = context.chunkStride * chunkIndex +
                         static_cast<std::int64_t>(std::round(step * static_cast<float>(w)));
      made.speakerIndex = s;
      // No cluster is chosen at this stage.
      made.clusterId = -1;
      made.nonOverlappedFrameRatio = context.nonOverlappedFrameRatio(w, s);
      result.push_back(std::move(made));
    }
  }
  Logging::debug(fmt::format("[SpeakerEmbedder] Single chunk {} created {} embeddings", chunkIndex, result.size()));
  co_return result;
}

}  // namespace tessivane
