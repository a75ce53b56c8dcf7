/*
 * Scores speech in fixed-size chunks with a recurrent model and turns the scores into segments,
 * cut-out audio or streaming results. Whole recordings go through `processAudioSamples`, which
 * passes the state returned for one chunk into the next; streaming callers carry that state
 * themselves. Both ways meet in `processChunk`, which prepares the samples and calls `runModel`.
 * Chunks of one recording must be scored in order, since each result depends on the state before
 * it. Work that uses the model runs on the actor's executor, because the input buffers are shared
 * between calls.
 */
#include "libs/sondrel/vad/vad_manager.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "core/concurrency/run_blocking.h"
#include "core/text/utf16_text.h"
#include "libs/sondrel/hub/default_models_root_directory.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/runtime/model_output_reader.h"
#include "platform/mlmodel/ml_feature_provider.h"

namespace sondrel {
namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

constexpr std::int64_t kSileroStateSize = 128;
// The model sees the tail of the previous chunk followed by the current one, in a single input
// row.
constexpr std::int64_t kSileroInputSize = VadState::contextLength + VadManager::chunkSize;

// The steady clock cannot jump when the system time is changed, so a duration is never negative.
double vadSecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The output named exactly like a candidate, tried in order; failing that,
// the first output whose lower-cased name contains a lower-cased candidate.
std::shared_ptr<MLMultiArray> sileroOutput(const korvello::MLFeatureProvider& output,
                                           const std::vector<std::string_view>& candidates) {
  // Exact names are tried for every candidate before any loose match, so an exact hit on a later
  // candidate beats a partial hit on an earlier one.
  for (std::string_view candidate : candidates) {
    if (auto value = output.featureValue(candidate); value && value->multiArrayValue()) return value->multiArrayValue();
  }
  // In this second pass a candidate such as "vad_output" also accepts "Vad_Output_1". Among
  // several partial matches the order of `featureNames` decides.
  const std::vector<std::string> names = output.featureNames();
  for (std::string_view candidate : candidates) {
    const std::string wanted = korvello::text::lowercasedUtf8(candidate);
    for (const std::string& name : names) {
      if (korvello::text::lowercasedUtf8(name).find(wanted) == std::string::npos) continue;
      if (auto value = output.featureValue(name); value && value->multiArrayValue()) return value->multiArrayValue();
      break;  // the first match decides; the next candidate is tried
    }
  }
  // Null means not found; `runModel` checks each lookup and raises its own error for it.
  return nullptr;
}

}  // namespace

// Leaves the model empty. Until `loadModel` has finished, `processChunk` throws `notInitialized`.
VadManager::VadManager(VadConfig config) : config_(config) {}

// Takes a ready model, so nothing is downloaded. A null pointer is accepted here and is noticed at
// the first chunk.
VadManager::VadManager(VadConfig config, std::shared_ptr<const korvello::MLModel> vadModel) : VadManager(config) {
  vadModel_ = std::move(vadModel);
  logger_.info("VAD initialized with provided model");
}

korvello::Task<std::shared_ptr<VadManager>> VadManager::make(VadConfig config, ProgressHandler progressHandler) {
  // The coroutine frame holds the shared pointer, which keeps the manager alive while its own
  // `loadModel` is suspended. If loading throws, the caller gets the error and no half-built
  // manager.
  std::shared_ptr<VadManager> manager(new VadManager(config));
  const auto start = std::chrono::steady_clock::now();
  korvello::Task<void> loading = manager->loadModel(std::nullopt, std::move(progressHandler));
  co_await std::move(loading);
  manager->logger_.info(fmt::format("VAD system initialized in {:.2f}s", vadSecondsSince(start)));
  co_return manager;
}

korvello::Task<std::shared_ptr<VadManager>> VadManager::make(VadConfig config, std::filesystem::path modelDirectory,
                                                             ProgressHandler progressHandler) {
  std::shared_ptr<VadManager> manager(new VadManager(config));
  const auto start = std::chrono::steady_clock::now();
  // The directory given is the base: `loadModel` appends "Models" to it before looking for
  // anything.
  korvello::Task<void> loading = manager->loadModel(std::move(modelDirectory), std::move(progressHandler));
  co_await std::move(loading);
  manager->logger_.info(fmt::format("VAD system initialized in {:.2f}s", vadSecondsSince(start)));
  co_return manager;
}

// The parent is taken because `loadModel` adds the "Models" part itself.
std::filesystem::path VadManager::defaultModelsBaseDirectory() { return defaultModelsRootDirectory().parent_path(); }

korvello::Task<void> VadManager::loadModel(std::optional<std::filesystem::path> modelDirectory,
                                           ProgressHandler progressHandler) {
  // The hop puts the work that follows on the actor, which owns the model pointer and the
  // configuration used here.
  co_await korvello::hopTo(executor());
  const std::filesystem::path modelsDirectory = modelDirectory.value_or(defaultModelsBaseDirectory()) / "Models";
  const ModelNames::FileSet& names = ModelNames::VAD::requiredModels();
  korvello::Task<ModelHub::ModelMap> loading = ModelHub::loadModels(
      Repo::vad, std::vector<std::string>(names.begin(), names.end()), modelsDirectory, config_.computeUnits,
      std::nullopt, DownloadConfig::defaultConfig(), std::move(progressHandler));
  ModelHub::ModelMap models = co_await std::move(loading);
  const auto found = models.find(std::string(ModelNames::VAD::sileroVadFile));
  // Covers both a missing entry and an entry without a model, so `vadModel_` is never replaced by
  // null.
  if (found == models.end() || !found->second) {
    logger_.error("Failed to load VAD model from downloaded models");
    throw VadError::modelLoadingFailed();
  }
  vadModel_ = found->second;
  logger_.info("VAD model loaded successfully");
}

korvello::Task<std::vector<VadResult>> VadManager::process(std::filesystem::path audioFile) {
  // The samples are decoded elsewhere but scored on the actor. The lambda refers to the manager
  // and to the path in this coroutine's frame, so the manager must outlive the task.
  co_await korvello::hopTo(executor());
  // Decoding a whole file blocks: it runs off the actor.
  std::vector<float> samples =
      co_await korvello::runBlocking([this, &audioFile] { return audioConverter_.resampleAudioFile(audioFile); });
  co_return processAudioSamples(samples);
}

// Not a coroutine itself: the conversion runs on the caller's thread during the call, and a
// conversion error is thrown from the call and not from awaiting the task.
korvello::Task<std::vector<VadResult>> VadManager::process(const korvello::AudioPCMBuffer& buffer) {
  // Converted before the task starts, so the buffer need not outlive the call.
  std::vector<float> samples = audioConverter_.matchesTargetFormat(buffer.format())
                                   ? audioConverter_.extractFloatArray(buffer)
                                   : audioConverter_.convertBuffer(buffer, audioConverter_.targetFormat());
  return process(std::move(samples));
}

korvello::Task<std::vector<VadResult>> VadManager::process(std::vector<float> samples) {
  co_await korvello::hopTo(executor());
  co_return processAudioSamples(samples);
}

// Scores a whole recording from a fresh state, one result per chunk, with the last chunk possibly
// short. Calls do not influence each other, because the state is local. An error in one chunk
// discards the results before it.
std::vector<VadResult> VadManager::processAudioSamples(std::span<const float> samples) {
  assertIsolated();
  std::vector<VadResult> results;
  if (samples.empty()) return results;
  // An upper bound on the chunks: 10,000 samples give 2 + 1 = 3, which is exact, while 8,192 give
  // 3 for two chunks.
  results.reserve(samples.size() / chunkSize + 1);
  VadState state = VadState::initial();
  for (std::size_t start = 0; start < samples.size(); start += chunkSize) {
    // For 10,000 samples the third chunk starts at 8,192 and holds 1,808; `processChunk` fills it
    // up.
    const std::size_t length = std::min<std::size_t>(chunkSize, samples.size() - start);
    VadResult result = processChunk(samples.subspan(start, length), state);
    // The state must be copied before the next line moves the result away.
    state = result.outputState;
    results.push_back(std::move(result));
  }
  return results;
}

// Scores one chunk and returns the state for the next. No state given means the start of a
// recording. The caller's state is only read, so it is still usable after a failure.
VadResult VadManager::processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState) {
  if (!vadModel_) throw VadError::notInitialized();
  const auto start = std::chrono::steady_clock::now();
  const VadState state = inputState.value_or(VadState::initial());

  // Exactly 4,096 samples: a longer chunk is cut, a shorter one repeats its
  // last sample (zeros when empty).
  std::vector<float> prepared(chunk.begin(), chunk.begin() + std::min<std::size_t>(chunk.size(), chunkSize));
  // The empty case needs its own value, as `back` on an empty vector is undefined. The context for
  // the next chunk is taken after this step, so it can contain repeated samples.
  prepared.resize(chunkSize, chunk.empty() ? 0.0f : prepared.back());
  std::vector<float> context(prepared.end() - VadState::contextLength, prepared.end());

  ModelOutput output;
  try {
    // Passes the context that came with the state, the tail of the previous chunk. The tail of
    // this chunk goes only into the output state.
    output = runModel(prepared, state.hiddenState, state.cellState, state.context, *vadModel_);
  } catch (const std::exception& e) {
    // Wrapped whatever it is, a processing failure of our own included.
    logger_.error(fmt::format("Model processing failed: {}", e.what()));
    throw VadError::modelProcessingFailed(e.what());
  }
  VadResult result;
  result.probability = output.probability;
  // The limit is inclusive: a probability equal to the threshold counts as voice.
  result.isVoiceActive = output.probability >= config_.defaultThreshold;
  result.processingTime = vadSecondsSince(start);
  // The three vectors belong together and must be passed on as a set: the recurrent states and the
  // audio tail all describe the same point in the recording.
  result.outputState = VadState{std::move(output.hiddenState), std::move(output.cellState), std::move(context)};
  return result;
}

// Fills the three input arrays, runs the model and copies its outputs into plain vectors, so the
// result does not refer to the pooled buffers.
VadManager::ModelOutput VadManager::runModel(std::span<const float> chunk, const std::vector<float>& hiddenState,
                                             const std::vector<float>& cellState, const std::vector<float>& context,
                                             const korvello::MLModel& model) {
  assertIsolated();
  // The buffers are fetched by name from a pool shared by every call on this manager. Two
  // predictions at once would write into the same arrays, hence the isolation check above.
  const auto audio =
      memoryOptimizer_.getPooledBuffer("vad_audio_input", {1, kSileroInputSize}, MLMultiArrayDataType::float32);
  const auto hidden =
      memoryOptimizer_.getPooledBuffer("vad_hidden_state", {1, kSileroStateSize}, MLMultiArrayDataType::float32);
  const auto cell =
      memoryOptimizer_.getPooledBuffer("vad_cell_state", {1, kSileroStateSize}, MLMultiArrayDataType::float32);
  // A pooled array may still hold values from an earlier chunk. Clearing it means that a context
  // or state shorter than its slot is followed by zeros and not by old data.
  for (const auto& array : {audio, hidden, cell}) {
    std::memset(array->dataPointer(), 0, static_cast<std::size_t>(array->count()) * sizeof(float));
  }
  // Each source is cut to the size of its slot before copying, so an oversized vector in a
  // caller's state cannot run past the array.
  memoryOptimizer_.optimizedCopy(std::span<const float>(context).first(std::min<std::size_t>(context.size(), 64)),
                                 *audio, 0, false);
  // The chunk goes directly behind the context. Swapping the two would present the samples out of
  // order.
  memoryOptimizer_.optimizedCopy(chunk.first(std::min<std::size_t>(chunk.size(), chunkSize)), *audio,
                                 VadState::contextLength, false);
  memoryOptimizer_.optimizedCopy(
      std::span<const float>(hiddenState).first(std::min<std::size_t>(hiddenState.size(), 128)), *hidden, 0, false);
  memoryOptimizer_.optimizedCopy(std::span<const float>(cellState).first(std::min<std::size_t>(cellState.size(), 128)),
                                 *cell, 0, false);

  const korvello::MLDictionaryFeatureProvider input({
      {"audio_input", korvello::MLFeatureValue::multiArray(audio)},
      {"hidden_state", korvello::MLFeatureValue::multiArray(hidden)},
      {"cell_state", korvello::MLFeatureValue::multiArray(cell)},
  });
  const std::unique_ptr<korvello::MLFeatureProvider> output = model.prediction(input);

  // The three outputs are looked up one by one, so the log and the error name the one that is
  // absent.
  const auto probability = sileroOutput(*output, {"vad_output"});
  if (!probability) {
    logger_.error("No vad output found");
    throw VadError::modelProcessingFailed("No VAD output");
  }
  const auto newHidden = sileroOutput(*output, {"new_hidden_state"});
  if (!newHidden) {
    logger_.error("No new hidden state output found");
    throw VadError::modelProcessingFailed("No new hidden state output");
  }
  const auto newCell = sileroOutput(*output, {"new_cell_state"});
  if (!newCell) {
    logger_.error("No new cell state output found");
    throw VadError::modelProcessingFailed("No new cell state output");
  }
  // The sizes asked for are one probability and 128 values for each state. A failed read is
  // reported through the same error maker as a missing output.
  return ModelOutput{
      readFloatOutput(*probability, "vad_output", 1, VadError::modelProcessingFailed).front(),
      readFloatOutput(*newHidden, "new_hidden_state", kSileroStateSize, VadError::modelProcessingFailed),
      readFloatOutput(*newCell, "new_cell_state", kSileroStateSize, VadError::modelProcessingFailed),
  };
}

korvello::Task<std::vector<VadSegment>> VadManager::segmentSpeech(std::vector<float> samples,
                                                                  VadSegmentationConfig config) {
  co_await korvello::hopTo(executor());
  // After the scoring, the overload called next works without the actor's buffers or the model.
  const std::vector<VadResult> results = processAudioSamples(samples);
  // The true length is passed along because the chunks cannot tell it: 10,000 samples are scored
  // as three full chunks, which stand for 12,288.
  co_return segmentSpeech(results, static_cast<std::int64_t>(samples.size()), config);
}

// Works on results obtained earlier, so segmentation can be repeated with other settings without
// running the model again. It reads only the configured threshold and needs no hop.
std::vector<VadSegment> VadManager::segmentSpeech(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                                  const VadSegmentationConfig& config) const {
  return vadSpeechSegments(results, totalSamples, config, config_.defaultThreshold);
}

korvello::Task<std::vector<std::vector<float>>> VadManager::segmentSpeechAudio(std::vector<float> samples,
                                                                               VadSegmentationConfig config) {
  co_await korvello::hopTo(executor());
  const std::vector<VadResult> results = processAudioSamples(samples);
  const auto total = static_cast<std::int64_t>(samples.size());
  std::vector<std::vector<float>> pieces;
  // Segments come from the same overload that callers use, so the pieces match the segments
  // reported for the same samples and settings.
  for (const VadSegment& segment : segmentSpeech(results, total, config)) {
    const std::int64_t start = std::clamp<std::int64_t>(segment.startSample(sampleRate), 0, total);
    // The start is the lower bound here, so the range can be empty but never reversed. With 10,000
    // samples, an end of 12,288 becomes 10,000.
    const std::int64_t end = std::clamp<std::int64_t>(segment.endSample(sampleRate), start, total);
    // Copies the samples, so the pieces stay valid once the input is gone.
    pieces.emplace_back(samples.begin() + start, samples.begin() + end);
  }
  co_return pieces;
}

// Scores one piece of a live stream and advances the segmentation by it. The state comes in by
// value, so the caller's own copy is not changed; calls for one stream must follow each other in
// order.
korvello::Task<VadStreamResult> VadManager::processStreamingChunk(std::vector<float> chunk, VadStreamState state,
                                                                  VadSegmentationConfig config, bool returnSeconds,
                                                                  int timeResolution) {
  co_await korvello::hopTo(executor());
  const VadResult scored = processChunk(chunk, state.modelState);
  // The length given is that of the chunk as received, not the padded one: 1,000 samples advance
  // the stream by 1,000, although 4,096 were scored.
  co_return advanceVadStream(state, scored, static_cast<std::int64_t>(chunk.size()), config, config_.defaultThreshold,
                             returnSeconds, timeResolution);
}

}  // namespace sondrel
