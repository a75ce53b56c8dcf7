// The operations of `SpeakerManager` that load, edit and prune its table.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "libs/sondrel/diarization/online/speaker_manager.h"
#include "libs/sondrel/diarization/online/speaker_utilities.h"

namespace sondrel {
namespace {

constexpr std::int64_t kLargestMaintainedNumber = std::numeric_limits<std::int64_t>::max();

// Stops at the largest number, because adding one there would overflow a signed integer, which is
// undefined. 7 gives 8; at the limit the next number equals the highest, which `assignSpeaker`
// takes as exhausted numbering.
std::int64_t speakerNumberAfter(std::int64_t number) {
  return number == kLargestMaintainedNumber ? number : number + 1;
}

}  // namespace

// The given speakers are handled one after another against the live table. An identifier that
// occurs twice in the list therefore meets its own first occurrence as a stored speaker, and the
// mode decides between the two, even right after a reset.
void SpeakerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                             bool preserveIfPermanent) {
  if (mode == SpeakerInitializationMode::reset) reset(preserveIfPermanent);
  std::int64_t runningMaximum = 0;
  for (const Speaker& given : speakers) {
    if (static_cast<std::int64_t>(given.currentEmbedding.size()) != embeddingSize) {
      logger_.warning("Skipping speaker " + given.id + " - invalid embedding size: " +
                      std::to_string(given.currentEmbedding.size()));
      continue;
    }
    const auto stored = speakerDatabase_.find(given.id);
    if (stored == speakerDatabase_.end()) {
      speakerDatabase_.emplace(given.id, given);
    } else if (mode == SpeakerInitializationMode::skip) {
      logger_.warning("Speaker " + given.id + " is already initialized. Skipping new speaker.");
      continue;
    } else if (mode == SpeakerInitializationMode::reset || mode == SpeakerInitializationMode::overwrite) {
      // In reset mode the speaker found here is either a permanent one that the reset kept or an
      // earlier entry of the same list.
      if (stored->second.isPermanent && preserveIfPermanent) {
        logger_.warning("Failed to overwrite Speaker " + given.id + " because it is permanent. Skipping");
        continue;
      }
      logger_.warning("Speaker " + given.id + " is already initialized. Overwriting old speaker.");
      // Replaces the whole record, creation time and permanence flag included, so with protection
      // off a permanent speaker can lose its flag here.
      stored->second = given;
    } else {
      if (stored->second.isPermanent && preserveIfPermanent) {
        logger_.warning("Failed to merge Speaker " + given.id + " into Speaker " + stored->second.id +
                        " because the existing speaker is permanent. Skipping");
        continue;
      }
      logger_.warning("Speaker " + given.id + " is already initialized. Merging with old speaker.");
      stored->second.mergeWith(given, given.name);
    }
    // Reached only for speakers that were stored, overwritten or merged. The skipped ones either
    // never entered the table or were counted when they did. As the maximum starts at zero,
    // negative identifiers have no effect.
    if (const auto number = parseSpeakerNumber(given.id)) runningMaximum = std::max(runningMaximum, *number);
    logger_.info("Initialized known speaker: " + given.id + " with " + std::to_string(given.rawEmbeddings.size()) +
                 " raw embeddings");
  }
  // Never lowered: the speakers already stored keep their numbers out of
  // reach of the speakers created later.
  highestSpeakerId_ = std::max(highestSpeakerId_, runningMaximum);
  // With 3 as the highest number and 4 as the next, loading "10" gives 10 and 11, while loading
  // "2" leaves 3 and 4.
  nextSpeakerId_ = std::max(nextSpeakerId_, speakerNumberAfter(runningMaximum));
  logger_.info("Initialized with " + std::to_string(speakerDatabase_.size()) +
               " known speakers, next ID will be: " + std::to_string(nextSpeakerId_));
}

// Unlike the removal operations, a reset can lower both counters, so the numbers of dropped
// speakers may be given out again. If "3" and "host" are permanent and kept while the next number
// was 12, the highest becomes 3 and the next 4.
void SpeakerManager::reset(bool keepIfPermanent) {
  if (!keepIfPermanent) {
    speakerDatabase_.clear();
    nextSpeakerId_ = 1;
    highestSpeakerId_ = 0;
  } else {
    std::erase_if(speakerDatabase_, [](const auto& entry) { return !entry.second.isPermanent; });
    std::int64_t highest = 0;
    for (const auto& entry : speakerDatabase_) {
      if (const auto number = parseSpeakerNumber(entry.first)) highest = std::max(highest, *number);
    }
    highestSpeakerId_ = highest;
    nextSpeakerId_ = speakerNumberAfter(highest);
  }
  logger_.info("Speaker database reset");
}

// The name is passed even when it is empty, so a stored speaker always takes it over, together
// with the record's update time.
void SpeakerManager::upsertSpeaker(const Speaker& speaker) {
  upsertSpeaker(speaker.id, speaker.name, speaker.currentEmbedding, speaker.duration, speaker.rawEmbeddings,
                speaker.updateCount, speaker.createdAt, speaker.updatedAt, speaker.isPermanent);
}

void SpeakerManager::upsertSpeaker(const std::string& id, std::optional<std::string> name,
                                   const std::vector<float>& currentEmbedding, float duration,
                                   std::vector<RawEmbedding> rawEmbeddings, std::int64_t updateCount,
                                   std::optional<korvello::Date> createdAt, std::optional<korvello::Date> updatedAt,
                                   bool isPermanent) {
  // The identifier was counted when it entered the table, so an update leaves the counters alone.
  // `createdAt` has no effect on this path: the stored creation time stays. A name that is not
  // given keeps the old one.
  if (const auto stored = speakerDatabase_.find(id); stored != speakerDatabase_.end()) {
    Speaker& speaker = stored->second;
    speaker.currentEmbedding = currentEmbedding;
    speaker.duration = duration;
    speaker.rawEmbeddings = std::move(rawEmbeddings);
    speaker.updateCount = updateCount;
    speaker.updatedAt = updatedAt.value_or(speakerClockNow());
    if (name) speaker.name = std::move(*name);
    // A false argument, which is also the default, does not take existing protection away;
    // `revokePermanence` does that.
    if (isPermanent) speaker.isPermanent = true;
    logger_.info("Updated existing speaker: " + id);
    return;
  }
  Speaker speaker(id, std::move(name), currentEmbedding, duration, createdAt, updatedAt, isPermanent);
  // The constructor takes neither the update count nor the history, so both are filled in before
  // the speaker is stored.
  speaker.updateCount = updateCount;
  speaker.rawEmbeddings = std::move(rawEmbeddings);
  speakerDatabase_.emplace(id, std::move(speaker));
  if (const auto number = parseSpeakerNumber(id)) {
    highestSpeakerId_ = std::max(highestSpeakerId_, *number);
    // The maximum matters for low identifiers: inserting "-4" proposes -3, and the counter keeps
    // its higher value.
    nextSpeakerId_ = std::max(nextSpeakerId_, speakerNumberAfter(*number));
  }
  logger_.info("Inserted new speaker: " + id);
}

void SpeakerManager::makeSpeakerPermanent(const std::string& id) {
  const auto stored = speakerDatabase_.find(id);
  if (stored == speakerDatabase_.end()) {
    logger_.warning("Failed to mark speaker " + id + " as permanent (speaker not found).");
    return;
  }
  logger_.info("Marking speaker " + id + " as permanent.");
  stored->second.isPermanent = true;
}

void SpeakerManager::revokePermanence(const std::string& id) {
  const auto stored = speakerDatabase_.find(id);
  if (stored == speakerDatabase_.end()) {
    logger_.warning("Failed to revoke permanence from speaker " + id + " (speaker not found).");
    return;
  }
  logger_.info("Revoking permanence from speaker " + id + ".");
  stored->second.isPermanent = false;
}

void SpeakerManager::resetPermanentFlags() {
  for (auto& entry : speakerDatabase_) entry.second.isPermanent = false;
}

void SpeakerManager::mergeSpeaker(const std::string& source, const std::string& into,
                                  std::optional<std::string> mergedName, bool stopIfPermanent) {
  // Without this check the speaker would be folded into itself and then erased.
  if (source == into) return;
  const auto merged = speakerDatabase_.find(source);
  const auto destination = speakerDatabase_.find(into);
  if (merged == speakerDatabase_.end() || destination == speakerDatabase_.end()) return;
  // Only the source is protected, since it is the one that disappears; a permanent destination
  // still takes the merge.
  if (stopIfPermanent && merged->second.isPermanent) return;
  destination->second.mergeWith(merged->second, std::move(mergedName));
  // Erased last, because the merge reads from it. The counters are not lowered, so the next
  // created speaker does not inherit the freed number.
  speakerDatabase_.erase(merged);
}

// Compares each unordered pair once, so the work grows with the square of the table: 4 speakers
// mean up to 6 distances. The pairs are proposals based on the present embeddings and may overlap.
// Three close speakers, none permanent, give "2" into "1", "3" into "1" and "3" into "2"; applied
// in turn through `mergeSpeaker`, the last one does nothing because "3" is already gone.
std::vector<MergeablePair> SpeakerManager::findMergeablePairs(std::optional<float> threshold,
                                                              bool excludeIfBothPermanent) const {
  const float limit = threshold.value_or(speakerThreshold);
  std::vector<MergeablePair> pairs;
  for (auto first = speakerDatabase_.begin(); first != speakerDatabase_.end(); ++first) {
    for (auto second = std::next(first); second != speakerDatabase_.end(); ++second) {
      const Speaker& a = first->second;
      const Speaker& b = second->second;
      if (excludeIfBothPermanent && a.isPermanent && b.isPermanent) {
        logger_.info("findMergeablePairs: Skipping " + first->first + " and " + second->first +
                     " as both are permanent");
        continue;
      }
      if (SpeakerUtilities::cosineDistance(a.currentEmbedding, b.currentEmbedding) < limit) {
        // A lone permanent speaker becomes the destination, so `mergeSpeaker` does not refuse the
        // pair. With none permanent, the earlier one in table order is kept. With both permanent
        // and not excluded, the later one is the destination, and merging them needs
        // `stopIfPermanent` to be false.
        if (b.isPermanent) {
          pairs.push_back({first->first, second->first});
        } else {
          pairs.push_back({second->first, first->first});
        }
      }
    }
  }
  return pairs;
}

// Removal leaves the numbering counters alone, so a removed speaker's number is not handed to the
// next one created.
void SpeakerManager::removeSpeaker(const std::string& id, bool keepIfPermanent) {
  const auto stored = speakerDatabase_.find(id);
  if (keepIfPermanent && stored != speakerDatabase_.end() && stored->second.isPermanent) {
    logger_.warning("Failed to remove speaker: " + id + " (Speaker is permanent)");
    return;
  }
  if (stored == speakerDatabase_.end()) {
    logger_.warning("Failed to remove speaker: " + id + " (Speaker not found)");
    return;
  }
  speakerDatabase_.erase(stored);
  logger_.info("Removing speaker: " + id);
}

void SpeakerManager::removeSpeakersInactive(korvello::Date since, bool keepIfPermanent) {
  removeWhere([since](const Speaker& speaker) { return speaker.updatedAt < since; }, keepIfPermanent,
              " due to inactivity");
}

void SpeakerManager::removeSpeakersInactive(double seconds, bool keepIfPermanent) {
  // A NaN would fail both range tests below and reach the rounding, which has no defined result
  // for it.
  if (std::isnan(seconds)) return;
  // Spans beyond a few centuries reach the ends of what a date holds
  // instead of wrapping; shorter ones count whole microseconds.
  constexpr double kLongestSpan = 5.0e9;
  korvello::Date since;
  if (seconds > kLongestSpan) {
    // No update time lies before this one, so nothing is removed.
    since = korvello::Date::min();
  } else if (seconds < -kLongestSpan) {
    // The opposite end: every speaker updated before it is removed, unless protected.
    since = korvello::Date::max();
  } else {
    // The longest span gives 5e15 microseconds, well within 64 bits. A span of 90.5 seconds counts
    // as 90,500,000 microseconds, and a negative one puts the cutoff in the future.
    since = speakerClockNow() - std::chrono::microseconds(std::llround(seconds * 1e6));
  }
  removeSpeakersInactive(since, keepIfPermanent);
}

void SpeakerManager::removeSpeakers(const SpeakerPredicate& predicate, bool keepIfPermanent) {
  removeWhere(predicate, keepIfPermanent, " based on predicate");
}

// `because` is appended directly to the identifier in the log line, so it has to start with a
// space.
void SpeakerManager::removeWhere(const SpeakerPredicate& predicate, bool keepIfPermanent, const char* because) {
  // A snapshot, so that removing entries during the walk is safe.
  const std::map<std::string, Speaker> snapshot = speakerDatabase_;
  // `id` refers to the snapshot's key, which is why it can still be logged after the entry is
  // erased from the table. The predicate likewise sees each speaker as it was when the walk began.
  for (const auto& [id, speaker] : snapshot) {
    if (!predicate(speaker)) continue;
    if (keepIfPermanent && speaker.isPermanent) continue;
    speakerDatabase_.erase(id);
    logger_.info("Removing speaker " + id + because);
  }
}

// Both speakers and the entry are looked up before anything is touched, so a refusal leaves the
// table as it was. On success only the two histories change: main embeddings, durations, update
// counts and update times stay the same.
bool SpeakerManager::reassignSegment(korvello::Uuid segmentId, const std::string& from, const std::string& to) {
  // One id as both would hold the entry twice.
  if (from == to) return false;
  const auto source = speakerDatabase_.find(from);
  const auto destination = speakerDatabase_.find(to);
  if (source == speakerDatabase_.end() || destination == speakerDatabase_.end()) {
    logger_.warning("One or both speakers not found: from=" + from + ", to=" + to);
    return false;
  }
  auto& history = source->second.rawEmbeddings;
  const auto entry = std::find_if(history.begin(), history.end(),
                                  [&](const RawEmbedding& raw) { return raw.segmentId == segmentId; });
  if (entry == history.end()) {
    logger_.warning("Segment " + segmentId.uuidString() + " not found in speaker " + from);
    return false;
  }
  // Moved out before the erase, which shifts the later entries down and leaves `entry` no longer
  // usable.
  RawEmbedding moved = std::move(*entry);
  history.erase(entry);
  destination->second.rawEmbeddings.push_back(std::move(moved));
  logger_.info("Reassigned segment " + segmentId.uuidString() + " from " + from + " to " + to);
  return true;
}

}  // namespace sondrel
