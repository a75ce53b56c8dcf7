/*
 * Keeps one speaker's name, slot and two segment lists behind a single mutex. The public methods
 * here hold the lock for their whole body, so a reader sees one consistent state per call, but not
 * across two calls. Speech comes in through the append methods, `finalize` moves tentative
 * segments over, and the pops take segments from the end. The mutex isn't recursive, so code that
 * already holds it has to use the free helpers or `popLastHoldingLock` and not a public method.
 */
#include "libs/sondrel/diarization/timeline/diarizer_speaker.h"

namespace sondrel {
namespace {

using SpeakerGuard = std::lock_guard<std::mutex>;

// Adds up segment by segment, so frames covered by two segments count twice. An empty list gives
// 0.
float speakerDurationOf(const std::vector<DiarizerSegment>& segments) {
  float sum = 0;
  for (const auto& segment : segments) sum += segment.duration();
  return sum;
}

std::int64_t speakerFramesOf(const std::vector<DiarizerSegment>& segments) {
  std::int64_t sum = 0;
  for (const auto& segment : segments) sum += segment.length();
  return sum;
}

// The caller holds the speaker's lock. The last element is copied first, since pop_back destroys
// it.
std::optional<DiarizerSegment> popBack(std::vector<DiarizerSegment>& segments) {
  if (segments.empty()) return std::nullopt;
  DiarizerSegment last = segments.back();
  segments.pop_back();
  return last;
}

}  // namespace

DiarizerSpeaker::DiarizerSpeaker(std::int64_t index, std::optional<std::string> name, korvello::Uuid id)
    : id_(id), name_(std::move(name)), index_(index) {}

// The copied segments keep their own ids. No lock is taken, as no other thread can reach the
// object yet.
DiarizerSpeaker::DiarizerSpeaker(const Snapshot& snapshot)
    : id_(korvello::Uuid::random()),
      name_(snapshot.name),
      index_(snapshot.index),
      finalizedSegments_(snapshot.finalizedSegments),
      tentativeSegments_(snapshot.tentativeSegments) {}

std::optional<std::string> DiarizerSpeaker::name() const {
  SpeakerGuard guard(lock_);
  return name_;
}
void DiarizerSpeaker::setName(std::optional<std::string> name) {
  SpeakerGuard guard(lock_);
  name_ = std::move(name);
}
std::int64_t DiarizerSpeaker::index() const {
  SpeakerGuard guard(lock_);
  return index_;
}
void DiarizerSpeaker::setIndex(std::int64_t index) {
  SpeakerGuard guard(lock_);
  index_ = index;
}
std::vector<DiarizerSegment> DiarizerSpeaker::finalizedSegments() const {
  SpeakerGuard guard(lock_);
  return finalizedSegments_;
}
void DiarizerSpeaker::setFinalizedSegments(std::vector<DiarizerSegment> segments) {
  SpeakerGuard guard(lock_);
  finalizedSegments_ = std::move(segments);
}
std::vector<DiarizerSegment> DiarizerSpeaker::tentativeSegments() const {
  SpeakerGuard guard(lock_);
  return tentativeSegments_;
}
void DiarizerSpeaker::setTentativeSegments(std::vector<DiarizerSegment> segments) {
  SpeakerGuard guard(lock_);
  tentativeSegments_ = std::move(segments);
}

std::string DiarizerSpeaker::description() const {
  SpeakerGuard guard(lock_);
  // A name that is set but empty is returned as it is; the fallback is for an absent name.
  return name_ ? *name_ : "Speaker " + std::to_string(index_);
}
bool DiarizerSpeaker::hasSegments() const {
  SpeakerGuard guard(lock_);
  return !finalizedSegments_.empty() || !tentativeSegments_.empty();
}
std::int64_t DiarizerSpeaker::segmentCount() const {
  SpeakerGuard guard(lock_);
  return static_cast<std::int64_t>(tentativeSegments_.size() + finalizedSegments_.size());
}
std::int64_t DiarizerSpeaker::finalizedSegmentCount() const {
  SpeakerGuard guard(lock_);
  return static_cast<std::int64_t>(finalizedSegments_.size());
}
std::int64_t DiarizerSpeaker::tentativeSegmentCount() const {
  SpeakerGuard guard(lock_);
  return static_cast<std::int64_t>(tentativeSegments_.size());
}
std::optional<DiarizerSegment> DiarizerSpeaker::lastSegment() const {
  SpeakerGuard guard(lock_);
  // Same order of choice as `popLast`, so both mean the same segment while nothing changes in
  // between.
  if (!tentativeSegments_.empty()) return tentativeSegments_.back();
  if (!finalizedSegments_.empty()) return finalizedSegments_.back();
  return std::nullopt;
}
float DiarizerSpeaker::speechDuration() const {
  SpeakerGuard guard(lock_);
  // Both sums are taken under one lock. Adding the two public results could count a segment twice,
  // or miss it, if `finalize` ran between the calls.
  return speakerDurationOf(finalizedSegments_) + speakerDurationOf(tentativeSegments_);
}
float DiarizerSpeaker::finalizedSpeechDuration() const {
  SpeakerGuard guard(lock_);
  return speakerDurationOf(finalizedSegments_);
}
float DiarizerSpeaker::tentativeSpeechDuration() const {
  SpeakerGuard guard(lock_);
  return speakerDurationOf(tentativeSegments_);
}
std::int64_t DiarizerSpeaker::numSpeechFrames() const {
  SpeakerGuard guard(lock_);
  return speakerFramesOf(finalizedSegments_) + speakerFramesOf(tentativeSegments_);
}
std::int64_t DiarizerSpeaker::numFinalizedSpeechFrames() const {
  SpeakerGuard guard(lock_);
  return speakerFramesOf(finalizedSegments_);
}
std::int64_t DiarizerSpeaker::numTentativeSpeechFrames() const {
  SpeakerGuard guard(lock_);
  return speakerFramesOf(tentativeSegments_);
}

void DiarizerSpeaker::finalize() {
  SpeakerGuard guard(lock_);
  finalizedSegments_.insert(finalizedSegments_.end(), tentativeSegments_.begin(), tentativeSegments_.end());
  tentativeSegments_.clear();
}
void DiarizerSpeaker::reset() {
  SpeakerGuard guard(lock_);
  finalizedSegments_.clear();
  tentativeSegments_.clear();
}
// The object and its id stay, so pointers held by readers show the restored state. With
// keepingName, a rename made since the snapshot survives.
void DiarizerSpeaker::rollback(const Snapshot& snapshot, bool keepingName) {
  SpeakerGuard guard(lock_);
  index_ = snapshot.index;
  finalizedSegments_ = snapshot.finalizedSegments;
  tentativeSegments_ = snapshot.tentativeSegments;
  if (!keepingName) name_ = snapshot.name;
}
DiarizerSpeaker::Snapshot DiarizerSpeaker::takeSnapshot() const {
  SpeakerGuard guard(lock_);
  return {name_, index_, finalizedSegments_, tentativeSegments_};
}
void DiarizerSpeaker::clearTentative(bool keepingCapacity) {
  SpeakerGuard guard(lock_);
  tentativeSegments_.clear();
  // Kept capacity can spare an allocation when the list is refilled; shrink_to_fit is merely a
  // request to give the memory back.
  if (!keepingCapacity) tentativeSegments_.shrink_to_fit();
}
// The call decides the list: isFinalized isn't checked here, nor in `appendFinalized`.
void DiarizerSpeaker::appendTentative(const DiarizerSegment& segment) {
  SpeakerGuard guard(lock_);
  tentativeSegments_.push_back(segment);
}
void DiarizerSpeaker::appendFinalized(const DiarizerSegment& segment) {
  SpeakerGuard guard(lock_);
  finalizedSegments_.push_back(segment);
}
void DiarizerSpeaker::append(const DiarizerSegment& segment) {
  SpeakerGuard guard(lock_);
  (segment.isFinalized ? finalizedSegments_ : tentativeSegments_).push_back(segment);
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLastTentative() {
  SpeakerGuard guard(lock_);
  return popBack(tentativeSegments_);
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLastFinalized() {
  SpeakerGuard guard(lock_);
  return popBack(finalizedSegments_);
}
// Looks in the chosen list alone: if that is empty the result is nullopt, even when the other
// holds segments.
std::optional<DiarizerSegment> DiarizerSpeaker::popLast(bool fromFinalized) {
  SpeakerGuard guard(lock_);
  return popBack(fromFinalized ? finalizedSegments_ : tentativeSegments_);
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLast() {
  SpeakerGuard guard(lock_);
  return popLastHoldingLock();
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLastIf(const std::function<bool(const DiarizerSegment&)>& predicate) {
  SpeakerGuard guard(lock_);
  // Choice, test and removal share one lock, so the segment removed is the one the predicate saw.
  // With both lists empty the predicate isn't called.
  std::vector<DiarizerSegment>& list = tentativeSegments_.empty() ? finalizedSegments_ : tentativeSegments_;
  if (list.empty() || !predicate(list.back())) return std::nullopt;
  return popBack(list);
}

// The caller holds lock_; a thread must not lock a std::mutex it already owns.
std::optional<DiarizerSegment> DiarizerSpeaker::popLastHoldingLock() {
  if (!tentativeSegments_.empty()) return popBack(tentativeSegments_);
  return popBack(finalizedSegments_);
}

// Asks through public methods that take the speaker's lock, so it must not be called with that
// lock held.
bool keeps(KeptOnReset kept, const DiarizerSpeaker& speaker) {
  switch (kept) {
    case KeptOnReset::nothing: return false;
    case KeptOnReset::namedSpeakers: return speaker.name().has_value();
    case KeptOnReset::allSpeakers: return true;
    // Tentative segments count as well, so a speaker with a single tentative one is dropped here
    // and kept by the next case.
    case KeptOnReset::speakersWithoutSegments: return !speaker.hasSegments();
    case KeptOnReset::speakersWithSegments: return speaker.hasSegments();
  }
  // Reached for a value that is none of the enumerators; the speaker is then not kept.
  return false;
}

}  // namespace sondrel
