// Whole recordings and speaker enrolment of the streaming diarizer.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>

#include "core/concurrency/cancellation.h"
#include "libs/sondrel/audio/audio_converter.h"
#include "libs/sondrel/diarization/sortformer/sortformer_diarizer.h"
#include "libs/sondrel/diarization/sortformer/sortformer_error.h"
#include "libs/sondrel/diarization/sortformer/sortformer_feature_loader.h"

namespace sondrel {
namespace {

// An absent name and an empty one read differently in the log: nullopt gives "(no name)", an empty
// string gives "named ''".
std::string enrolmentNamePart(const std::optional<std::string>& name) {
  return name ? "named '" + *name + "'" : "(no name)";
}

// The format must take exactly one double, and snprintf cuts the text at 63 characters. With
// "%.2f", 13 frames of 0.08 s print as "1.04".
std::string recordingsFixed(double value, const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

// Gathers the final rows and the newest tentative rows locally and hands them to the timeline in a
// single rebuild at the end. A chunk that throws therefore leaves the timeline as
// newSessionLocked() set it up, without part of the recording.
std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(std::span<const float> samples,
                                                                      std::optional<double> sourceSampleRate,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      const ProgressCallback& progressCallback) {
  // Converted before the lock is taken, so a long resampling does not hold up other callers.
  const std::vector<float> audio = convert(samples, sourceSampleRate);
  const auto total = static_cast<std::int64_t>(audio.size());
  std::lock_guard guard(lock_);
  if (!models_) throw SortformerError::notInitialized();
  // Without an explicit choice, speakers and model memory are kept only if nothing was streamed
  // since the last reset of the counters. That is the situation right after enrollSpeaker(), so an
  // enrolled voice carries over into the recording.
  const bool keep = keepingEnrolledSpeakers ? *keepingEnrolledSpeakers
                                            : realSamplesReceived_ == 0 && diarizerChunkIndex_ == 0;
  if (!keep) state_ = SortformerStreamingState(config_);
  newSessionLocked(keep);

  constexpr std::int64_t factor = SortformerConfig::subsamplingFactor;
  constexpr std::int64_t bands = SortformerConfig::melFeatures;
  SortformerFeatureLoader loader(config_, audio);
  std::vector<float> finalList;
  std::vector<float> tentative;
  std::int64_t chunksDone = 0;
  const auto afterChunk = [&](StreamingUpdateResult& result) {
    finalList.insert(finalList.end(), result.confirmed.begin(), result.confirmed.end());
    // Replaced, not appended: the next chunk's core covers these frames again with more context,
    // so only the newest chunk's tentative rows count.
    tentative = std::move(result.tentative);
    chunksDone += 1;
    if (progressCallback) {
      // The chunk index already includes the chunk just run, so the first report is 1 × 48 × 160 =
      // 7680 samples. The minimum matters for short input: a recording of 5000 samples reports
      // 5000, not 7680.
      progressCallback(std::min(total, diarizerChunkIndex_ * config_.coreFrames() * SortformerConfig::melStride),
                       total, chunksDone);
    }
  };
  while (std::optional<SortformerFeatureLoader::Chunk> chunk = loader.next()) {
    const ModelChunk modelChunk{std::move(chunk->chunkFeatures), chunk->chunkLength};
    // Context is passed in output frames of 8 mel frames, the left rounded to nearest and the
    // right rounded up: 8 mel frames on the left give (8 + 4) / 8 = 1, and 56 on the right give
    // (56 + 7) / 8 = 7.
    StreamingUpdateResult result = runChunkLocked(modelChunk, (chunk->leftOffset + factor / 2) / factor,
                                                  (chunk->rightOffset + factor - 1) / factor);
    afterChunk(result);
  }
  // The tail that fills no core plus right context: one chunk padded with silence.
  const std::int64_t recordingFrames = (loader.featLength + factor - 1) / factor;
  const std::int64_t finalFrames = static_cast<std::int64_t>(finalList.size()) / SortformerConfig::numSpeakers;
  const std::int64_t predicted = finalFrames + static_cast<std::int64_t>(tentative.size()) / SortformerConfig::numSpeakers;
  // The tail runs only if some output frame has neither a final nor a tentative row yet. An empty
  // recording has no features and skips it, so the model is not run.
  if (loader.featLength > 0 && recordingFrames > predicted) {
    const std::int64_t start = loader.startFeat;
    const std::int64_t leftOffset = std::min(loader.lc, start);
    const std::int64_t end = start + loader.chunkLen + loader.rc;
    ModelChunk padded;
    padded.frames = end - (start - leftOffset);
    // Prefilled with the log-mel value of digital silence, ln(2^-24), about -16.64. Zeros would
    // not do: in the log domain they stand for far more energy than silence.
    padded.features.assign(static_cast<std::size_t>(padded.frames * bands), std::log(0x1p-24f));
    // Counts the real mel frames from the start of the left context to the recording's end, capped
    // at the chunk's end. What lies beyond keeps the silence value.
    const std::int64_t available = std::max<std::int64_t>(0, std::min(end, loader.featLength) - (start - leftOffset));
    std::copy_n(loader.featSeq.begin() + (start - leftOffset) * bands, available * bands, padded.features.begin());
    StreamingUpdateResult result = runChunkLocked(padded, (leftOffset + factor / 2) / factor,
                                                  (loader.rc + factor - 1) / factor);
    // Rows that predict only padding are cut off, confirmed rows being kept first. With 26
    // recording frames and 18 already final, keepValues is 8 × 4 = 32: 24 confirmed values stay,
    // then 8 tentative ones, which is two frames.
    const std::int64_t keepValues = (recordingFrames - finalFrames) * SortformerConfig::numSpeakers;
    const std::int64_t confirmedKept = std::min<std::int64_t>(keepValues, static_cast<std::int64_t>(result.confirmed.size()));
    result.confirmed.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, confirmedKept)));
    result.tentative.resize(static_cast<std::size_t>(
        std::clamp<std::int64_t>(keepValues - confirmedKept, 0, static_cast<std::int64_t>(result.tentative.size()))));
    afterChunk(result);
  }

  const auto values = static_cast<std::int64_t>(finalList.size() + tentative.size());
  // Tentative frames are counted too, so the figure covers the whole recording even when
  // finalizeOnCompletion is false.
  numFramesProcessed_ = values / SortformerConfig::numSpeakers;
  if (config_.debugMode) {
    std::cout << "[DEBUG] Phase 2 complete: diarizerChunks=" << diarizerChunkIndex_ << ", totalProbs=" << values
              << ", totalFrames=" << numFramesProcessed_ << std::endl;
  }
  (void)timeline_->rebuild(finalList, tentative, keep, finalizeOnCompletion);
  return timeline_;
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(const std::filesystem::path& audioFile,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      const ProgressCallback& progressCallback) {
  const AudioConverter converter(static_cast<double>(SortformerConfig::sampleRate));
  const std::vector<float> audio = converter.resampleAudioFile(audioFile);
  // The file is already at 16 kHz here, hence no source rate. The other overload takes the lock,
  // which is not recursive, so this one must not hold it.
  return processComplete(audio, std::nullopt, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback);
}

// Plays the samples through the streaming path and names the slot that was active longest. The
// model memory in state_ keeps what it heard, which is how the voice is recognised later, while
// the predictions themselves are removed from the timeline.
std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollSpeaker(std::span<const float> samples,
                                                                   std::optional<double> sourceSampleRate,
                                                                   std::optional<std::string> name,
                                                                   bool overwritingAssignedSpeakerName) {
  const std::string namePart = enrolmentNamePart(name);
  if (samples.empty()) {
    logger_.warning("Failed to enroll speaker " + namePart + " because no speech detected");
    return nullptr;
  }
  const std::vector<float> audio = convert(samples, sourceSampleRate);
  std::lock_guard guard(lock_);
  // Checked before the timeline is touched, so a call without models throws and changes nothing.
  if (!models_) throw SortformerError::notInitialized();
  if (timeline_->hasSegments()) {
    logger_.warning("Trying to enroll a speaker while timeline has segments; timeline will be reset");
  }
  timeline_->reset(true);
  // Slots known before this enrolment. The later resets use the set to drop speakers that appear
  // merely because the model heard them in these samples.
  std::set<std::int64_t> remembered;
  for (const auto& [slot, speaker] : timeline_->speakers()) remembered.insert(slot);
  const auto keepRemembered = [&remembered](const DiarizerSpeaker& speaker) {
    return remembered.contains(speaker.index());
  };

  std::shared_ptr<DiarizerSpeaker> result;
  // Leaves state_ alone on purpose, since it holds the enrolled voice. The zero chunk index is one
  // of the two conditions under which processComplete() keeps speakers by default.
  const auto finish = [&] {
    resetAudioPipelineLocked();
    diarizerChunkIndex_ = 0;
    numFramesProcessed_ = 0;
  };
  try {
    resetAudioPipelineLocked();
    diarizerChunkIndex_ = 0;
    appendLocked(audio);
    // Ends the input so that the last mel frames come out, but adds no padded chunk: audio shorter
    // than a core plus right context still yields no update.
    flushInputLocked();
    std::map<std::int64_t, std::int64_t> totals;
    std::optional<DiarizerTimelineUpdate> last;
    bool first = true;
    while (std::optional<DiarizerTimelineUpdate> update = processWithTimelineLocked()) {
      for (const DiarizerSegment& segment : update->finalizedSegments) {
        totals[segment.speakerIndex] += segment.endFrame - segment.startFrame;
      }
      last = std::move(update);
      first = false;
    }
    if (first) {
      logger_.warning("Failed to enroll speaker " + namePart + ": not enough audio was provided. " +
                      "Please provide at least " +
                      recordingsFixed(static_cast<double>(SortformerConfig::frameDurationSeconds()) *
                                          static_cast<double>(config_.chunkLen + config_.chunkRightContext),
                                      "%.2f") +
                      " seconds of speech.");
      // No update reached the timeline on this path, so it needs no second reset.
      finish();
      return nullptr;
    }
    // Only the last update's tentative segments are added. Earlier ones were superseded by the
    // following chunk and would be counted twice.
    for (const DiarizerSegment& segment : last->tentativeSegments) {
      totals[segment.speakerIndex] += segment.endFrame - segment.startFrame;
    }
    // Ties go to the lower slot: a later slot wins only with a strictly larger total.
    std::optional<std::int64_t> best;
    // Starting from zero means that a slot with no active frames cannot win, and best stays empty
    // if nobody spoke.
    std::int64_t bestTotal = 0;
    for (const auto& [slot, frames] : totals) {
      if (frames > bestTotal) {
        best = slot;
        bestTotal = frames;
      }
    }
    if (!best) {
      logger_.warning("Failed to enroll speaker " + namePart + " because no speech detected");
    } else {
      const DiarizerTimeline::SpeakerMap speakers = timeline_->speakers();
      const auto existing = speakers.find(*best);
      // A slot without a name is no conflict, because streaming itself can add an unnamed speaker
      // when it hears one.
      if (existing != speakers.end() && existing->second && existing->second->name()) {
        const std::string oldName = *existing->second->name();
        if (!overwritingAssignedSpeakerName) {
          logger_.warning("Failed to enroll speaker " + namePart + ": diarizer matched existing speaker '" + oldName +
                          "' " + "at index " + std::to_string(*best) + " and overwritingAssignedSpeakerName=false");
          timeline_->reset(keepRemembered);
          finish();
          return nullptr;
        }
        logger_.warning("Newly-enrolled speaker " + namePart + " will overwrite the old one named " + oldName +
                        " at index " + std::to_string(*best));
      }
      result = timeline_->upsertSpeaker(name, *best);
      // Must come before the reset below, whose predicate reads this set by reference; otherwise
      // the new speaker would be dropped with the rest.
      if (result) remembered.insert(*best);
    }
    timeline_->reset(keepRemembered);
    logger_.info("Enrolled speaker " + namePart + " with " + std::to_string(audio.size()) + " samples " + "(" +
                 recordingsFixed(static_cast<double>(audio.size()) / static_cast<double>(SortformerConfig::sampleRate),
                                 "%.1f") +
                 "s), " + "spkcache=" + std::to_string(state_.spkcacheLength) +
                 ", fifo=" + std::to_string(state_.fifoLength));
  } catch (...) {
    // A failed chunk must not leave enrolment audio or a chunk index behind for the next session,
    // so the pipeline is cleared before the error goes on.
    finish();
    throw;
  }
  finish();
  return result;
}

}  // namespace sondrel
