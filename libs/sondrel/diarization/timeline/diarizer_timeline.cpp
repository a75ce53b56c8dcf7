/*
 * Turns frame-by-frame speaker probabilities into speech segments as a stream arrives. A step
 * brings finalized rows, which extend the stream for good, and tentative rows, which replace those
 * of the step before. `buildSegments` runs one small state machine per slot; its state carries
 * over from one finalized block to the next, while the tentative pass works on a copy. One mutex
 * guards predictions, cursor, scratches and speaker map. Methods ending in HoldingLock, and
 * helpers such as `applyChunk`, `buildSegments` and `chooseSlot`, expect it to be held already.
 */
#include "libs/sondrel/diarization/timeline/diarizer_timeline.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace sondrel {
namespace {

using TimelineGuard = std::lock_guard<std::mutex>;

std::int64_t timelineSlotsOf(const DiarizerTimelineConfig& config) {
  // Debug builds stop on a negative count. With NDEBUG it becomes 0, which gives a timeline
  // without slots that accepts only empty lists.
  assert(config.numSpeakers >= 0);
  return std::max<std::int64_t>(config.numSpeakers, 0);
}

bool timelineAligned(std::size_t count, std::int64_t slots) {
  // Handled apart because count % 0 is undefined. With 4 slots, 12 values make 3 rows and 10
  // values are refused.
  if (slots == 0) return count == 0;
  return static_cast<std::int64_t>(count) % slots == 0;
}

std::int64_t timelineRows(std::size_t count, std::int64_t slots) {
  return slots == 0 ? 0 : static_cast<std::int64_t>(count) / slots;
}

}  // namespace

// Members are initialised in the order of their declaration, so slots_ has to be declared before
// scratches_, which is sized from it.
DiarizerTimeline::DiarizerTimeline(DiarizerTimelineConfig config)
    : config_(config), slots_(timelineSlotsOf(config)), scratches_(static_cast<std::size_t>(slots_)) {}

DiarizerTimeline::DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config)
    : DiarizerTimeline(config) {
  // Scratches are indexed by slot, so a snapshot with another slot count can't be used; with
  // NDEBUG the timeline then stays empty.
  const bool sameSlots = static_cast<std::int64_t>(snapshot.scratches.size()) == slots_;
  assert(sameSlots);
  if (!sameSlots) return;
  finalizedPredictions_ = snapshot.finalizedPredictions;
  tentativePredictions_ = snapshot.tentativePredictions;
  finalizedCursorFrame_ = snapshot.numFinalizedFrames;
  scratches_ = snapshot.scratches;
  if (!config_.storeSegments) return;
  for (const auto& [slot, speaker] : snapshot.speakers) speakers_[slot] = std::make_shared<DiarizerSpeaker>(speaker);
}

DiarizerTimeline::DiarizerTimeline(const ConfiguredSnapshot& configured)
    : DiarizerTimeline(configured.snapshot, configured.config) {}

DiarizerTimeline::DiarizerTimeline(const std::vector<float>& finalizedPredictions,
                                   const std::vector<float>& tentativePredictions, DiarizerTimelineConfig config,
                                   bool isComplete)
    : DiarizerTimeline(config) {
  (void)rebuild(finalizedPredictions, tentativePredictions, false, isComplete);
}

// Even without tentative rows, speech still open at the end is flushed as tentative if it is long
// enough; isComplete then moves it to the finalized list.
DiarizerTimeline::DiarizerTimeline(const std::vector<float>& allPredictions, DiarizerTimelineConfig config,
                                   bool isComplete)
    : DiarizerTimeline(allPredictions, {}, config, isComplete) {}

std::vector<float> DiarizerTimeline::finalizedPredictions() const {
  TimelineGuard guard(lock_);
  return finalizedPredictions_;
}
std::vector<float> DiarizerTimeline::tentativePredictions() const {
  TimelineGuard guard(lock_);
  return tentativePredictions_;
}
std::int64_t DiarizerTimeline::numFinalizedFrames() const {
  TimelineGuard guard(lock_);
  return finalizedCursorFrame_;
}
std::int64_t DiarizerTimeline::numTentativeFrames() const {
  TimelineGuard guard(lock_);
  return timelineRows(tentativePredictions_.size(), slots_);
}
// Both parts are read under one lock, as adding the two public counts could mix two steps.
std::int64_t DiarizerTimeline::numFrames() const {
  TimelineGuard guard(lock_);
  return finalizedCursorFrame_ + timelineRows(tentativePredictions_.size(), slots_);
}
DiarizerTimeline::SpeakerMap DiarizerTimeline::speakers() const {
  TimelineGuard guard(lock_);
  return speakers_;
}
bool DiarizerTimeline::hasSegments() const {
  TimelineGuard guard(lock_);
  return std::ranges::any_of(speakers_, [](const auto& entry) { return entry.second->hasSegments(); });
}
float DiarizerTimeline::finalizedDuration() const {
  return static_cast<float>(numFinalizedFrames()) * config_.frameDurationSeconds;
}
float DiarizerTimeline::tentativeDuration() const {
  return static_cast<float>(numTentativeFrames()) * config_.frameDurationSeconds;
}
float DiarizerTimeline::duration() const { return static_cast<float>(numFrames()) * config_.frameDurationSeconds; }

DiarizerTimelineUpdate DiarizerTimeline::addPredictions(const std::vector<float>& finalizedPredictions,
                                                        const std::vector<float>& tentativePredictions) {
  TimelineGuard guard(lock_);
  // A misaligned list has its row count rounded down here, but `applyChunk` validates first and
  // throws before anything changes.
  return applyChunk({finalizedCursorFrame_, finalizedPredictions, timelineRows(finalizedPredictions.size(), slots_),
                     tentativePredictions, timelineRows(tentativePredictions.size(), slots_)});
}

// chunk.startFrame plays no part in placing the rows: they go in at the current cursor, and the
// update returns the chunk as given.
DiarizerTimelineUpdate DiarizerTimeline::addChunk(const DiarizerChunkResult& chunk) {
  TimelineGuard guard(lock_);
  validatePredictions(chunk.finalizedPredictions, chunk.tentativePredictions);
  // Counts that disagree with the lists would move the cursor past the rows.
  if (chunk.finalizedFrameCount != timelineRows(chunk.finalizedPredictions.size(), slots_)) {
    throw DiarizerTimelineError::misalignedFinalizedPredictions(
        static_cast<std::int64_t>(chunk.finalizedPredictions.size()), slots_);
  }
  if (chunk.tentativeFrameCount != timelineRows(chunk.tentativePredictions.size(), slots_)) {
    throw DiarizerTimelineError::misalignedTentativePredictions(
        static_cast<std::int64_t>(chunk.tentativePredictions.size()), slots_);
  }
  return applyChunk(chunk);
}

DiarizerTimelineUpdate DiarizerTimeline::applyChunk(const DiarizerChunkResult& chunk) {
  validatePredictions(chunk.finalizedPredictions, chunk.tentativePredictions);
  // No limit means that everything is stored. A limit of 0 skips the copy, as the trim would drop
  // the rows at once.
  if (!config_.maxStoredFrames || *config_.maxStoredFrames > 0) {
    finalizedPredictions_.insert(finalizedPredictions_.end(), chunk.finalizedPredictions.begin(),
                                 chunk.finalizedPredictions.end());
    trimStoredPredictions();
  }
  tentativePredictions_ = chunk.tentativePredictions;
  // `buildSegments` appends to these lists, so the last step's tentative segments have to go first
  // or they would stay beside the new ones.
  for (const auto& [slot, speaker] : speakers_) speaker->clearTentative(true);
  DiarizerTimelineUpdate update;
  buildSegments(chunk.finalizedPredictions, true, false, update.finalizedSegments, update.tentativeSegments);
  // Has to move between the two passes, as each takes its first frame from the cursor. At cursor
  // 100 with 10 finalized rows, those are frames 100 to 109 and the tentative rows start at 110.
  finalizedCursorFrame_ += chunk.finalizedFrameCount;
  buildSegments(chunk.tentativePredictions, false, true, update.finalizedSegments, update.tentativeSegments);
  update.chunkResult = chunk;
  return update;
}

void DiarizerTimeline::finalize() {
  TimelineGuard guard(lock_);
  finalizeHoldingLock();
}

void DiarizerTimeline::finalizeHoldingLock() {
  finalizedPredictions_.insert(finalizedPredictions_.end(), tentativePredictions_.begin(),
                               tentativePredictions_.end());
  // Counted before the clear below, which would make it 0.
  finalizedCursorFrame_ += timelineRows(tentativePredictions_.size(), slots_);
  tentativePredictions_.clear();
  for (const auto& [slot, speaker] : speakers_) speaker->finalize();
  trimStoredPredictions();
}

void DiarizerTimeline::resetStateHoldingLock() {
  finalizedPredictions_.clear();
  tentativePredictions_.clear();
  finalizedCursorFrame_ = 0;
  // Without fresh scratches, a run open when the old stream ended would carry over into the new
  // one with its old frame numbers.
  scratches_.assign(static_cast<std::size_t>(slots_), SegmentScratch{});
}

void DiarizerTimeline::reset(const std::function<bool(const DiarizerSpeaker&)>& keepingSpeakersWhere) {
  TimelineGuard guard(lock_);
  resetStateHoldingLock();
  // Done before the speakers are emptied, so the predicate can still ask whether a speaker has
  // segments. It runs under the timeline's lock and must not call the timeline.
  std::erase_if(speakers_, [&](const auto& entry) { return !keepingSpeakersWhere(*entry.second); });
  for (const auto& [slot, speaker] : speakers_) speaker->reset();
}

void DiarizerTimeline::reset(KeptOnReset kept) {
  reset([kept](const DiarizerSpeaker& speaker) { return keeps(kept, speaker); });
}

void DiarizerTimeline::reset(bool keepingSpeakers) {
  TimelineGuard guard(lock_);
  resetHoldingLock(keepingSpeakers);
}

void DiarizerTimeline::resetHoldingLock(bool keepingSpeakers) {
  resetStateHoldingLock();
  if (keepingSpeakers) {
    for (const auto& [slot, speaker] : speakers_) speaker->reset();
  } else {
    speakers_.clear();
  }
}

DiarizerTimelineUpdate DiarizerTimeline::rebuild(const std::vector<float>& finalizedPredictions,
                                                 const std::vector<float>& tentativePredictions, bool keepingSpeakers,
                                                 bool isComplete) {
  TimelineGuard guard(lock_);
  // Comes before the reset, so a refused list leaves the old content in place.
  validatePredictions(finalizedPredictions, tentativePredictions);
  resetHoldingLock(keepingSpeakers);
  finalizedPredictions_ = finalizedPredictions;
  tentativePredictions_ = tentativePredictions;
  DiarizerTimelineUpdate update;
  buildSegments(finalizedPredictions, true, false, update.finalizedSegments, update.tentativeSegments);
  finalizedCursorFrame_ = timelineRows(finalizedPredictions.size(), slots_);
  buildSegments(tentativePredictions, false, true, update.finalizedSegments, update.tentativeSegments);
  if (isComplete) {
    // Moves the stored segments only: `update` is already filled and still lists the flushed ones
    // as tentative.
    finalizeHoldingLock();
  } else {
    trimStoredPredictions();
  }
  update.chunkResult = {0, finalizedPredictions, timelineRows(finalizedPredictions.size(), slots_),
                        tentativePredictions, timelineRows(tentativePredictions.size(), slots_)};
  return update;
}

DiarizerTimeline::Snapshot DiarizerTimeline::takeSnapshot() const {
  TimelineGuard guard(lock_);
  Snapshot snapshot;
  for (const auto& [slot, speaker] : speakers_) snapshot.speakers[slot] = speaker->takeSnapshot();
  snapshot.finalizedPredictions = finalizedPredictions_;
  snapshot.tentativePredictions = tentativePredictions_;
  snapshot.numFinalizedFrames = finalizedCursorFrame_;
  snapshot.scratches = scratches_;
  return snapshot;
}

void DiarizerTimeline::rollback(const Snapshot& snapshot, bool keepingSpeakers) {
  TimelineGuard guard(lock_);
  const bool sameSlots = static_cast<std::int64_t>(snapshot.scratches.size()) == slots_;
  assert(sameSlots);
  if (!sameSlots) return;
  finalizedPredictions_ = snapshot.finalizedPredictions;
  tentativePredictions_ = snapshot.tentativePredictions;
  finalizedCursorFrame_ = snapshot.numFinalizedFrames;
  scratches_ = snapshot.scratches;
  // Speakers are restored in place, so pointers held by readers stay current. One removed since
  // the snapshot isn't brought back; with keepingSpeakers, those added since stay and present
  // names are kept.
  for (const auto& [slot, saved] : snapshot.speakers) {
    if (const auto found = speakers_.find(slot); found != speakers_.end()) found->second->rollback(saved, keepingSpeakers);
  }
  if (!keepingSpeakers) {
    std::erase_if(speakers_, [&](const auto& entry) { return !snapshot.speakers.contains(entry.first); });
  }
}

// A given index has to be in range but may be taken. Without one the lowest free slot is chosen,
// so with slots 0 and 2 in use the answer is 1.
std::optional<std::int64_t> DiarizerTimeline::chooseSlot(std::optional<std::int64_t> index) const {
  if (slots_ == 0) return std::nullopt;
  if (index) {
    if (*index < 0 || *index >= slots_) return std::nullopt;
    return index;
  }
  for (std::int64_t slot = 0; slot < slots_; ++slot) {
    if (!speakers_.contains(slot)) return slot;
  }
  return std::nullopt;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::optional<std::string> name,
                                                                 std::optional<std::int64_t> index) {
  TimelineGuard guard(lock_);
  const std::optional<std::int64_t> slot = chooseSlot(index);
  if (!slot) return nullptr;
  if (const auto found = speakers_.find(*slot); found != speakers_.end()) {
    found->second->rename(std::move(name));
    return found->second;
  }
  auto speaker = std::make_shared<DiarizerSpeaker>(*slot, std::move(name));
  speakers_[*slot] = speaker;
  return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(const std::shared_ptr<DiarizerSpeaker>& speaker,
                                                                 std::optional<std::int64_t> index,
                                                                 bool transferCurrentSegment) {
  TimelineGuard guard(lock_);
  const std::optional<std::int64_t> slot = chooseSlot(index);
  if (!slot || !speaker) return nullptr;
  SegmentScratch& state = scratches_[static_cast<std::size_t>(*slot)];
  if (transferCurrentSegment) {
    const auto found = speakers_.find(*slot);
    if (state.speaking && found != speakers_.end() && found->second != speaker) {
      const std::int64_t runStart = state.startFrame;
      // Moves the last segment only if it starts no earlier than the run still open in this slot.
      // The test is >= because onset padding can put the run's start below 0 while the emitted
      // segment starts at 0: a pad of 3 and an onset at frame 1 give a runStart of -2.
      if (auto moved = found->second->popLastIf(
              [runStart](const DiarizerSegment& segment) { return segment.startFrame >= runStart; })) {
        speaker->append(*moved);
      }
    }
  } else {
    // Forgets the open run, so the new speaker gets speech only from the next onset.
    state = SegmentScratch{};
  }
  speakers_[*slot] = speaker;
  speaker->setIndex(*slot);
  return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::removeSpeaker(std::int64_t index, bool clearCurrentSegment) {
  TimelineGuard guard(lock_);
  if (index < 0 || index >= slots_) return nullptr;
  // Cleared even when the slot has no speaker. If it is kept, an open run goes on, and
  // `emitSegment` makes a new speaker for the slot when it stores the result.
  if (clearCurrentSegment) scratches_[static_cast<std::size_t>(index)] = SegmentScratch{};
  const auto found = speakers_.find(index);
  if (found == speakers_.end()) return nullptr;
  std::shared_ptr<DiarizerSpeaker> removed = found->second;
  speakers_.erase(found);
  return removed;
}

float DiarizerTimeline::probability(std::int64_t speaker, std::int64_t frame) const {
  TimelineGuard guard(lock_);
  const auto stored = static_cast<std::int64_t>(finalizedPredictions_.size());
  // The last stored row is frame cursor - 1, so rows are located from the end and trimming needs
  // no offset. With cursor 100, 4 slots and 40 values, frames 90 to 99 are stored: frame 95 gives
  // -5 * 4 + 40 = 20, which is row 5. Frames trimmed away or not yet finalized give NaN.
  const std::int64_t k = (frame - finalizedCursorFrame_) * slots_ + stored;
  if (k < 0 || k >= stored || speaker < 0 || speaker >= slots_) return std::nanf("");
  return finalizedPredictions_[static_cast<std::size_t>(k + speaker)];
}

float DiarizerTimeline::tentativeProbability(std::int64_t speaker, std::int64_t frame) const {
  TimelineGuard guard(lock_);
  const auto count = static_cast<std::int64_t>(tentativePredictions_.size());
  // `frame` is absolute here too, and tentative rows start at the cursor: frame 102 at cursor 100
  // with 4 slots begins at value 8.
  const std::int64_t k = (frame - finalizedCursorFrame_) * slots_;
  if (k < 0 || k >= count || speaker < 0 || speaker >= slots_) return std::nanf("");
  return tentativePredictions_[static_cast<std::size_t>(k + speaker)];
}

void DiarizerTimeline::emitSegment(std::int64_t slot, const SegmentScratch& state, std::int64_t endFrame,
                                   float activitySum, std::int64_t activeFrames, bool finalized,
                                   std::vector<DiarizerSegment>& out) {
  const float activity = activeFrames >= 1 ? activitySum / static_cast<float>(activeFrames) : 0.0f;
  // Onset padding may reach before the stream began; callers never see that.
  DiarizerSegment segment(slot, std::max<std::int64_t>(state.startFrame, 0), endFrame, finalized,
                          config_.frameDurationSeconds, activity);
  if (config_.storeSegments) {
    // operator[] inserts an empty pointer for an unknown slot, so a speaker comes into being with
    // its first stored segment.
    auto& speaker = speakers_[slot];
    if (!speaker) speaker = std::make_shared<DiarizerSpeaker>(slot);
    if (finalized) {
      speaker->appendFinalized(segment);
    } else {
      speaker->appendTentative(segment);
    }
  }
  out.push_back(std::move(segment));
}

// A slot is speaking, silent, or silent with a closed segment held back (hasSegment) in case the
// next run is near enough to join it. The unmerged fields describe the current run alone, the
// others the segment it may extend.
void DiarizerTimeline::buildSegments(const std::vector<float>& block, bool finalized, bool flushOpenSegments,
                                     std::vector<DiarizerSegment>& finalizedOut,
                                     std::vector<DiarizerSegment>& tentativeOut) {
  if (slots_ == 0) return;
  const std::int64_t frames = timelineRows(block.size(), slots_);
  // No new rows, so the saved state stands. An empty tentative block still goes on, because held
  // or open segments have to be shown.
  if (finalized && frames == 0) return;
  const std::int64_t base = finalizedCursorFrame_;
  const std::int64_t t = base + frames;
  const std::int64_t padOn = config_.onsetPadFrames;
  const std::int64_t padOff = config_.offsetPadFrames;
  // A padded run is its length plus both pads, so this tests the bare length against minFramesOn.
  // With pads 2 and 3 and minFramesOn 4 it is 9: speech in frames 10 to 13 spans 8 to 17 and just
  // passes.
  const std::int64_t minSpan = padOn + padOff + config_.minFramesOn;
  // A held segment that ends before this is out of reach of later speech. With t 100, minFramesOff
  // 5 and pads 2 and 3 it is 90: an onset at frame 100 starts at 98, while a segment ending at 89
  // can be joined only up to 94.
  const std::int64_t horizon = t - config_.minFramesOff - padOn - padOff;
  const auto eval = evaluationFunction(config_.activityType);
  std::vector<DiarizerSegment>& out = finalized ? finalizedOut : tentativeOut;

  for (std::int64_t w = 0; w < slots_; ++w) {
    // A copy: the finalized pass writes it back, while the tentative pass drops it, so tentative
    // rows leave no trace in the state.
    SegmentScratch s = scratches_[static_cast<std::size_t>(w)];
    for (std::int64_t i = 0; i < frames; ++i) {
      const std::int64_t frame = base + i;
      const float p = block[static_cast<std::size_t>(i * slots_ + w)];
      if (s.speaking) {
        // A run starts above the onset threshold and lasts while p is not below the offset one.
        // With 0.6 and 0.4, a dip to 0.5 doesn't end it.
        if (p >= config_.offsetThreshold) {
          s.unmergedActivitySum += eval(p);
          s.unmergedActiveFrameCount += 1;
        } else {
          s.speaking = false;
          const std::int64_t end = frame + padOff;
          if (end >= s.unmergedStartFrame + minSpan) {
            // Long enough by itself, so its sums join the segment's. The result is held back until
            // the next onset or the horizon decides.
            s.endFrame = end;
            s.activitySum += s.unmergedActivitySum;
            s.activeFrameCount += s.unmergedActiveFrameCount;
            s.hasSegment = true;
          } else {
            // Too short, so the run and its sums are dropped. If it had been joined to an earlier
            // segment, the remaining fields still describe that one and it is held again.
            s.hasSegment = s.endFrame >= s.startFrame + minSpan;
          }
        }
      } else if (p > config_.onsetThreshold) {
        const std::int64_t start = frame - padOn;
        s.speaking = true;
        s.unmergedStartFrame = start;
        s.unmergedActivitySum = eval(p);
        s.unmergedActiveFrameCount = 1;
        if (!s.hasSegment) {
          s.startFrame = start;
        } else if (s.endFrame + config_.minFramesOff >= start) {
          // Near enough to join: startFrame and the sums stay, so the run extends the held
          // segment. With endFrame 20 and minFramesOff 5, a padded start of 25 joins and 26
          // doesn't.
          s.hasSegment = false;
        } else {
          emitSegment(w, s, s.endFrame, s.activitySum, s.activeFrameCount, finalized, out);
          s.startFrame = start;
          s.activitySum = 0;
          s.activeFrameCount = 0;
          s.hasSegment = false;
        }
      }
    }
    if (finalized) {
      if (s.hasSegment && s.endFrame < horizon) {
        emitSegment(w, s, s.endFrame, s.activitySum, s.activeFrameCount, true, out);
        s.hasSegment = false;
        s.activitySum = 0;
        s.activeFrameCount = 0;
      }
      scratches_[static_cast<std::size_t>(w)] = s;
      continue;
    }
    // The saved scratch still holds this segment, so a later finalized pass can emit it for good.
    if (s.hasSegment) emitSegment(w, s, s.endFrame, s.activitySum, s.activeFrameCount, false, out);
    if (flushOpenSegments && s.speaking) {
      // Ends the open run as though frame t were silent.
      const std::int64_t end = t + padOff;
      if (end < s.startFrame + minSpan) continue;
      if (end >= s.unmergedStartFrame + minSpan) {
        emitSegment(w, s, end, s.activitySum + s.unmergedActivitySum,
                    s.activeFrameCount + s.unmergedActiveFrameCount, false, out);
      } else {
        // The open run is too short by itself, but it was joined to an earlier segment, which is
        // emitted up to its own end.
        emitSegment(w, s, s.endFrame, s.activitySum, s.activeFrameCount, false, out);
      }
    }
  }
}

void DiarizerTimeline::trimStoredPredictions() {
  if (!config_.maxStoredFrames) return;
  const std::int64_t keep = std::max<std::int64_t>(*config_.maxStoredFrames, 0) * slots_;
  const std::int64_t excess = static_cast<std::int64_t>(finalizedPredictions_.size()) - keep;
  // Rows are dropped whole and from the front, which keeps the newest row at cursor - 1 as
  // `probability` needs. A limit of 50 frames with 4 slots keeps 200 values, so a list of 212
  // loses 3 rows.
  if (excess > 0) finalizedPredictions_.erase(finalizedPredictions_.begin(), finalizedPredictions_.begin() + excess);
}

void DiarizerTimeline::validatePredictions(const std::vector<float>& finalized,
                                           const std::vector<float>& tentative) const {
  // Finalized rows are checked first, so when both lists are misaligned the error names the
  // finalized one.
  if (!timelineAligned(finalized.size(), slots_)) {
    throw DiarizerTimelineError::misalignedFinalizedPredictions(static_cast<std::int64_t>(finalized.size()), slots_);
  }
  if (!timelineAligned(tentative.size(), slots_)) {
    throw DiarizerTimelineError::misalignedTentativePredictions(static_cast<std::int64_t>(tentative.size()), slots_);
  }
}

}  // namespace sondrel
