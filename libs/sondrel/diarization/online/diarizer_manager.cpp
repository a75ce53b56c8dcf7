/*
 * Runs diarization over a whole recording, chunk by chunk. Each chunk is copied into a shared
 * padded buffer, segmented into frame activities, embedded per local speaker, matched against the
 * speaker manager and turned into segments on the recording's time line. The speaker manager is
 * the state that links chunks: it gives a voice its identifier across them, so chunks are
 * processed in order. `initialize` must come first, since both diarization and embedding
 * extraction throw notInitialized without models.
 */
#include "libs/sondrel/diarization/online/diarizer_manager.h"

#include <algorithm>
#include <chrono>

#include "libs/sondrel/diarization/online/diarizer_chunk_steps.h"
#include "libs/sondrel/runtime/diarizer_error.h"

namespace sondrel {
namespace {

using DiarizerClock = std::chrono::steady_clock;

double diarizerSecondsSince(DiarizerClock::time_point start) {
  return std::chrono::duration<double>(DiarizerClock::now() - start).count();
}

}  // namespace

// The speaker manager receives two thresholds derived from the clustering threshold: 0.7 gives
// 0.84 and 0.56.
DiarizerManager::DiarizerManager(DiarizerConfig config)
    : config_(config),
      speakerManager_(config.clusteringThreshold * 1.2f, config.clusteringThreshold * 0.8f, config.minSpeechDuration,
                      config.minEmbeddingUpdateDuration) {}

// Null before `initialize` and after `cleanup`.
std::shared_ptr<korvello::MLModel> DiarizerManager::segmentationModel() const {
  return models_ ? models_->segmentationModel : nullptr;
}

void DiarizerManager::initialize(DiarizerModels models) {
  logger_.info("Initializing diarization system");
  // Has to run before the move below, which would leave `models` without its embedding model.
  embeddingExtractor_.emplace(models.embeddingModel);
  logger_.info("EmbeddingExtractor initialized with embedding model");
  models_ = std::move(models);
}

void DiarizerManager::cleanup() {
  // Without models, diarization and embedding extraction throw notInitialized until `initialize`
  // is called again. The speaker manager is not touched, so its speakers remain.
  models_.reset();
  logger_.info("Diarization resources cleaned up");
}

bool DiarizerManager::validateEmbedding(std::span<const float> embedding) const {
  return AudioValidation::validateEmbedding(embedding);
}

AudioValidationResult DiarizerManager::validateAudio(std::span<const float> samples) const {
  return AudioValidation::validateAudio(samples);
}

void DiarizerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers) {
  speakerManager_.initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
}

// Treats the whole input as one speaker: a single mask with 1 in every frame goes to the
// extractor. The mask length is read from the segmentation model's declared "segments" output,
// where a shape of {1, 500, 7} means 500 frames, so no segmentation has to run.
std::vector<float> DiarizerManager::extractSpeakerEmbedding(std::span<const float> samples) const {
  if (!embeddingExtractor_ || !models_) throw DiarizerError::notInitialized();
  const auto& outputs = models_->segmentationModel->modelDescription().outputDescriptionsByName;
  const auto output = outputs.find("segments");
  std::int64_t frames = -1;
  if (output != outputs.end() && output->second.multiArrayConstraint &&
      output->second.multiArrayConstraint->shape.size() > 1) {
    frames = output->second.multiArrayConstraint->shape[1];
  }
  // An open dimension states no count either.
  if (frames < 0) {
    throw DiarizerError::processingFailed("Cannot determine segmentation frame count from model output shape");
  }
  const std::vector<std::vector<float>> masks(1, std::vector<float>(static_cast<std::size_t>(frames), 1.0f));
  std::vector<std::vector<float>> embeddings = embeddingExtractor_->getEmbeddings(samples, masks, 10.0f);
  if (embeddings.empty()) throw DiarizerError::embeddingExtractionFailed();
  // The move avoids a copy, because `front()` returns a reference into a local vector that is
  // about to be destroyed.
  return std::move(embeddings.front());
}

DiarizationResult DiarizerManager::performCompleteDiarization(std::span<const float> samples, std::int64_t sampleRate,
                                                              double atTime,
                                                              const std::function<void(double)>& progressHandler) {
  if (!models_) throw DiarizerError::notInitialized();
  // An unusable configuration or sample rate throws here, before any chunk has changed the speaker
  // manager.
  const diarizer_chunk::ChunkPlan plan = diarizer_chunk::planChunks(config_, sampleRate);
  const auto total = static_cast<std::int64_t>(samples.size());
  // One buffer serves all chunks, and its size tells processChunk how long a chunk is.
  std::vector<float> buffer(static_cast<std::size_t>(std::max<std::int64_t>(plan.chunkSamples, 1)), 0.0f);
  // This pointer shares ownership of the model, so the reference passed to each chunk stays valid
  // through the loop.
  const std::shared_ptr<korvello::MLModel> segmentation = models_->segmentationModel;

  std::vector<TimedSpeakerSegment> segments;
  double segmentationSeconds = 0;
  double embeddingSeconds = 0;
  double clusteringSeconds = 0;
  for (const std::int64_t start : diarizer_chunk::chunkStarts(plan, total)) {
    // The last chunk takes what is left: with 250000 samples and a start of 160000 that is 90000.
    const std::int64_t length = std::min(plan.chunkSamples, total - start);
    // Segment times count from `atTime`: with 5 s, the chunk starting at sample 160000 has an
    // offset of 15 s.
    const double offset = atTime + static_cast<double>(start) / static_cast<double>(sampleRate);
    ChunkOutcome outcome = processChunk(samples.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(length)),
                                        *segmentation, buffer, offset);
    segments.insert(segments.end(), std::make_move_iterator(outcome.segments.begin()),
                    std::make_move_iterator(outcome.segments.end()));
    segmentationSeconds += outcome.segmentationSeconds;
    embeddingSeconds += outcome.embeddingSeconds;
    clusteringSeconds += outcome.clusteringSeconds;
    if (progressHandler) {
      // Measured by the step, not the chunk length, so overlapping audio is not counted twice.
      // With 250000 samples and a step of 160000 this reports 0.64 and then 1.0. Empty input never
      // gets here, so `total` is not zero.
      progressHandler(static_cast<double>(std::min(total, start + plan.stepSamples)) / static_cast<double>(total));
    }
  }
  // Also covers empty input, where the loop reports nothing. Otherwise 1.0 is reported a second
  // time.
  if (progressHandler) progressHandler(1.0);

  const auto postStart = DiarizerClock::now();
  DiarizationResult result;
  result.segments = std::move(segments);
  const double postProcessingSeconds = diarizerSecondsSince(postStart);
  // The speaker database and the timings are filled in only in debug mode; other callers get just
  // the segments.
  if (!config_.debugMode) return result;

  std::map<std::string, std::vector<float>> database;
  for (const auto& [id, speaker] : speakerManager_.getAllSpeakers()) database[id] = speaker.currentEmbedding;
  result.speakerDatabase = std::move(database);
  result.timings = PipelineTimings(models_->compilationDuration, 0, segmentationSeconds, embeddingSeconds,
                                   clusteringSeconds, postProcessingSeconds);
  return result;
}

DiarizerManager::ChunkOutcome DiarizerManager::processChunk(std::span<const float> chunk,
                                                            const korvello::MLModel& segmentation,
                                                            std::vector<float>& buffer, double chunkOffset) {
  ChunkOutcome outcome;
  const auto start = DiarizerClock::now();
  const std::size_t chunkSamples = buffer.size();
  // Clears what the previous chunk left behind. Otherwise a final chunk of 90000 samples would be
  // followed by 70000 old ones, and their speech would be reported again.
  std::fill(buffer.begin(), buffer.end(), 0.0f);
  std::copy_n(chunk.begin(), std::min(chunkSamples, chunk.size()), buffer.begin());

  const SegmentationResult segmented =
      segmentationProcessor_.getSegments(buffer, segmentation, diarizer_chunk::kModelSamples);
  // A reference into `segmented`, which therefore has to live until the segments are built. `at`
  // throws if the model returned no batch.
  const diarizer_chunk::FrameActivity& activity = segmented.segments.at(0);
  outcome.segmentationSeconds = diarizerSecondsSince(start);
  const auto embeddingStart = DiarizerClock::now();

  if (!embeddingExtractor_) throw DiarizerError::notInitialized();
  // The extractor gets the solo masks, while the totals below count every frame, including those
  // with overlapping speech.
  const std::vector<std::vector<float>> embeddings = embeddingExtractor_->getEmbeddings(
      buffer, diarizer_chunk::soloMasks(activity), config_.minActiveFramesCount);
  outcome.embeddingSeconds = diarizerSecondsSince(embeddingStart);
  const auto clusteringStart = DiarizerClock::now();

  const auto activities = diarizer_chunk::speakerActivities(activity);
  // Starts with empty texts. A speaker that is too quiet, has an invalid embedding or is not
  // assigned keeps the empty text, and buildChunkSegments then drops its runs.
  std::vector<std::string> identifiers(diarizer_chunk::kLocalSpeakers);
  for (std::size_t k = 0; k < diarizer_chunk::kLocalSpeakers && k < embeddings.size(); ++k) {
    if (activities[k] > config_.minActiveFramesCount && validateEmbedding(embeddings[k])) {
      // Turns active frames into seconds: a total of 100 gives 1.6875 s.
      const auto duration = static_cast<float>(static_cast<double>(activities[k]) * diarizer_chunk::kFrameSeconds);
      if (std::optional<Speaker> speaker = speakerManager_.assignSpeaker(embeddings[k], duration, 1.0f)) {
        identifiers[k] = speaker->id;
      }
    }
  }
  outcome.clusteringSeconds = diarizerSecondsSince(clusteringStart);
  outcome.segments =
      diarizer_chunk::buildChunkSegments(activity, embeddings, identifiers, activities, chunkOffset, config_);
  return outcome;
}

}  // namespace sondrel
