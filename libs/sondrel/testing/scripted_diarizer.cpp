/*
 * Turns sample values into speaker activity, so a test decides who speaks by writing 1.0 or 2.0 at
 * the start of a frame. Streamed audio goes into a queue, from which `process` and
 * `finalizeSession` take whole frames and add them to the timeline, leaving a partial frame
 * queued. `processComplete` bypasses the queue and rebuilds the timeline from its own samples. The
 * timeline is one object for the diarizer's whole life, reset in place, so pointers handed out
 * earlier see later changes.
 */
#include "libs/sondrel/testing/scripted_diarizer.h"

#include <cstring>

#include <fmt/format.h>

#include "core/file_io.h"
#include "libs/sondrel/runtime/diarizer_error.h"

namespace sondrel::testing {
namespace {

// The arguments match `numSpeakers()` and the 0.1 seconds that 1600 samples last at 16 kHz.
DiarizerTimelineConfig scriptedTimelineConfig() { return DiarizerTimelineConfig::defaultPreset(2, 0.1f); }

// Returns two values per frame, slot 0 then slot 1, and ignores a partial frame at the end: 4000
// samples give 2 frames, so 4 values.
std::vector<float> scriptedPredictions(std::span<const float> samples) {
  std::vector<float> predictions;
  for (std::size_t at = 0; at + ScriptedDiarizer::samplesPerFrame <= samples.size();
       at += ScriptedDiarizer::samplesPerFrame) {
    // Only the first sample of a frame is looked at and compared exactly, so at most one slot is
    // active in a frame and any other value means silence.
    predictions.push_back(samples[at] == 1.0f ? 1.0f : 0.0f);
    predictions.push_back(samples[at] == 2.0f ? 1.0f : 0.0f);
  }
  return predictions;
}

}  // namespace

ScriptedDiarizer::ScriptedDiarizer() : timeline_(std::make_shared<DiarizerTimeline>(scriptedTimelineConfig())) {}

// Also starts a new session, so audio queued earlier is dropped.
void ScriptedDiarizer::initialize() {
  available_ = true;
  clearSession();
  timeline_->reset(false);
}

void ScriptedDiarizer::requireModels() const {
  if (!available_) throw DiarizerError::notInitialized();
}

// An absent rate is taken as 16 kHz.
void ScriptedDiarizer::checkRate(std::optional<double> sourceSampleRate) const {
  if (sourceSampleRate && *sourceSampleRate != 16000) {
    throw DiarizerError::processingFailed(fmt::format("Cannot convert audio of {} Hz", *sourceSampleRate));
  }
}

// Leaves the timeline alone, because callers differ in whether enrolled speakers should survive
// its reset.
void ScriptedDiarizer::clearSession() {
  queue_.clear();
  framesProcessed_ = 0;
  finalized_ = false;
}

void ScriptedDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
  // Checked before the finalized test, so a wrong rate throws even when the audio would be
  // dropped.
  checkRate(sourceSampleRate);
  if (finalized_) return;
  queue_.insert(queue_.end(), samples.begin(), samples.end());
}

std::vector<float> ScriptedDiarizer::takeFrames() {
  std::vector<float> predictions = scriptedPredictions(queue_);
  // Two predictions stand for one frame. With 4000 samples queued, 4 / 2 * 1600 = 3200 are removed
  // and 800 wait for the next call.
  const auto used = static_cast<std::ptrdiff_t>(predictions.size() / 2 * samplesPerFrame);
  queue_.erase(queue_.begin(), queue_.begin() + used);
  return predictions;
}

std::optional<DiarizerTimelineUpdate> ScriptedDiarizer::process() {
  // Checked before frames are taken, so a throw leaves the queue intact.
  requireModels();
  std::vector<float> predictions = takeFrames();
  if (predictions.empty()) return std::nullopt;
  DiarizerTimelineUpdate update = timeline_->addPredictions(predictions, {});
  framesProcessed_ += static_cast<std::int64_t>(predictions.size() / 2);
  return update;
}

std::optional<DiarizerTimelineUpdate> ScriptedDiarizer::process(std::span<const float> samples,
                                                                std::optional<double> sourceSampleRate) {
  addAudio(samples, sourceSampleRate);
  return process();
}

std::shared_ptr<DiarizerTimeline> ScriptedDiarizer::processComplete(std::span<const float> samples,
                                                                    std::optional<double> sourceSampleRate,
                                                                    std::optional<bool> keepingEnrolledSpeakers,
                                                                    bool finalizeOnCompletion,
                                                                    const ProgressCallback& progressCallback) {
  requireModels();
  checkRate(sourceSampleRate);
  // By default speakers are kept only if no frame has been processed yet, which is the state
  // `enrollSpeaker` leaves behind. Must be read before `clearSession()` sets the count to 0.
  const bool keep = keepingEnrolledSpeakers.value_or(framesProcessed_ == 0);
  clearSession();
  timeline_->reset(keep);
  std::vector<float> all;
  const auto total = static_cast<std::int64_t>(samples.size());
  std::int64_t chunks = 0;
  // One frame at a time so that progress can be reported: 4000 samples give the calls (1600, 4000,
  // 1) and (3200, 4000, 2), and the last 800 samples are ignored.
  for (std::int64_t at = 0; at + samplesPerFrame <= total; at += samplesPerFrame) {
    const std::vector<float> frame = scriptedPredictions(samples.subspan(static_cast<std::size_t>(at), samplesPerFrame));
    all.insert(all.end(), frame.begin(), frame.end());
    if (progressCallback) progressCallback(at + samplesPerFrame, total, ++chunks);
  }
  (void)timeline_->rebuild(all, {}, keep, finalizeOnCompletion);
  framesProcessed_ = static_cast<std::int64_t>(all.size() / 2);
  return timeline_;
}

std::shared_ptr<DiarizerTimeline> ScriptedDiarizer::processComplete(const std::filesystem::path& audioFile,
                                                                    std::optional<bool> keepingEnrolledSpeakers,
                                                                    bool finalizeOnCompletion,
                                                                    const ProgressCallback& progressCallback) {
  requireModels();
  const std::string bytes = korvello::readFileContents(audioFile.string());
  // Bytes beyond the last whole float are dropped: 10 bytes give 2 samples. The values are taken
  // in the machine's own byte order.
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return processComplete(samples, std::nullopt, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback);
}

void ScriptedDiarizer::reset() {
  clearSession();
  timeline_->reset(false);
}

void ScriptedDiarizer::cleanup() {
  available_ = false;
  clearSession();
  timeline_->reset(false);
}

std::shared_ptr<DiarizerSpeaker> ScriptedDiarizer::enrollSpeaker(std::span<const float> samples,
                                                                 std::optional<double> sourceSampleRate,
                                                                 std::optional<std::string> name,
                                                                 bool overwritingAssignedSpeakerName) {
  requireModels();
  checkRate(sourceSampleRate);
  // The running session ends here, before the sample is judged, so an enrollment that returns null
  // has discarded queued audio as well.
  clearSession();
  timeline_->reset(true);
  const std::vector<float> predictions = scriptedPredictions(samples);
  std::int64_t counts[2] = {0, 0};
  // Even indices belong to slot 0, odd ones to slot 1.
  for (std::size_t i = 0; i < predictions.size(); ++i) counts[i % 2] += predictions[i] > 0 ? 1 : 0;
  if (counts[0] == 0 && counts[1] == 0) {
    logger_.warning("Enrollment sample holds no active frame");
    return nullptr;
  }
  // The slot with more active frames wins; a tie goes to slot 0.
  const std::int64_t slot = counts[1] > counts[0] ? 1 : 0;
  const auto existing = timeline_->speakers();
  if (const auto found = existing.find(slot);
      found != existing.end() && found->second->name() && !overwritingAssignedSpeakerName) {
    logger_.warning(fmt::format("Speaker slot {} is already named", slot));
    return nullptr;
  }
  return timeline_->upsertSpeaker(std::move(name), slot);
}

std::optional<DiarizerTimelineUpdate> ScriptedDiarizer::finalizeSession() {
  // Comes before the model check, so a repeated call returns nothing instead of throwing, even
  // after the models are gone.
  if (finalized_) return std::nullopt;
  requireModels();
  std::vector<float> predictions = takeFrames();
  std::optional<DiarizerTimelineUpdate> update;
  if (!predictions.empty()) {
    update = timeline_->addPredictions(predictions, {});
    framesProcessed_ += static_cast<std::int64_t>(predictions.size() / 2);
  }
  // Segments still tentative at this point are collected so that the update can report them as
  // finalized.
  std::vector<DiarizerSegment> committed;
  for (const auto& [slot, speaker] : timeline_->speakers()) {
    for (DiarizerSegment& segment : speaker->tentativeSegments()) committed.push_back(std::move(segment));
  }
  timeline_->finalize();
  finalized_ = true;
  // Less than one frame can be left here, and it is never processed.
  queue_.clear();
  if (!update && committed.empty()) return std::nullopt;
  if (!update) update.emplace();
  update->finalizedSegments.insert(update->finalizedSegments.end(), committed.begin(), committed.end());
  // They have just been added to the finalized list and would otherwise be reported twice.
  update->tentativeSegments.clear();
  return update;
}

}  // namespace sondrel::testing
