/*
 * Turns segment embeddings into speakers and answers questions about the table built that way. An
 * embedding is checked for length, normalized and compared with the stored speakers; the nearest
 * one within the limit is updated in place, otherwise a numbered speaker is stored if the segment
 * is long enough. The table and both numbering counters are shared with the operations that load
 * and prune it, so a change on either side has to keep the next number above the highest one until
 * numbering is exhausted. The lookups change nothing and hand out copies.
 */
#include "libs/sondrel/diarization/online/speaker_manager.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "libs/sondrel/diarization/offline/l2_normalized.h"
#include "libs/sondrel/diarization/online/embedding_math.h"
#include "libs/sondrel/diarization/online/speaker_utilities.h"
#include "libs/sondrel/runtime/number_text.h"

namespace sondrel {
namespace {

constexpr float kManagerInfinity = std::numeric_limits<float>::infinity();
constexpr std::int64_t kLargestSpeakerNumber = std::numeric_limits<std::int64_t>::max();

}  // namespace

SpeakerManager::SpeakerManager(float speaker, float embedding, float minSpeech, float minEmbeddingUpdate)
    : speakerThreshold(speaker),
      embeddingThreshold(embedding),
      minSpeechDuration(minSpeech),
      minEmbeddingUpdateDuration(minEmbeddingUpdate) {}

std::optional<Speaker> SpeakerManager::assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                                     float /*confidence*/, std::optional<float> threshold,
                                                     std::optional<std::string> /*newName*/) {
  if (static_cast<std::int64_t>(embedding.size()) != embeddingSize) {
    logger_.error("Invalid embedding size: " + std::to_string(embedding.size()));
    return std::nullopt;
  }
  const std::vector<float> normalized = l2Normalized(embedding);
  const float limit = threshold.value_or(speakerThreshold);
  const SpeakerMatch closest = closestSpeaker(normalized);
  if (closest.id && closest.distance < limit) {
    updateExistingSpeaker(*closest.id, normalized, speechDuration, closest.distance);
    return getSpeaker(*closest.id);
  }
  // Written as a negation so that a NaN duration is refused too; a duration equal to the minimum
  // passes.
  if (!(minSpeechDuration <= speechDuration)) {
    logger_.debug("Audio segment too short (" + shortestFloatText(speechDuration) + "s) to create new speaker");
    return std::nullopt;
  }
  // The highest number seen is at least every numeric id stored: a number
  // above it can never replace a stored speaker.
  if (nextSpeakerId_ <= highestSpeakerId_) {
    logger_.error("Speaker numbering exhausted");
    return std::nullopt;
  }
  const std::int64_t number = nextSpeakerId_;
  // The largest number is still handed out once: both counters then equal it, and the check above
  // refuses the next creation.
  nextSpeakerId_ = number == kLargestSpeakerNumber ? number : number + 1;
  highestSpeakerId_ = std::max(highestSpeakerId_, number);
  const std::string id = std::to_string(number);
  const korvello::Date now = speakerClockNow();
  Speaker speaker(id, "Speaker " + id, normalized, speechDuration, now, now, false);
  // The segment identifier is made here, so a caller who wants to move this segment later has to
  // read it from the history of the returned copy.
  speaker.addRawEmbedding(RawEmbedding(korvello::Uuid::random(), normalized, speakerClockNow()));
  speakerDatabase_.insert_or_assign(id, speaker);
  logger_.info("Created new speaker " + id + " (distance to closest: " + shortestFloatText(closest.distance) + ")");
  return speaker;
}

SpeakerMatch SpeakerManager::closestSpeaker(const std::vector<float>& embedding) const {
  SpeakerMatch best{std::nullopt, kManagerInfinity};
  for (const auto& [id, speaker] : speakerDatabase_) {
    const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
    // The strict comparison keeps the first of equally near speakers in table order and passes
    // over a NaN distance.
    if (distance < best.distance) best = {id, distance};
  }
  return best;
}

void SpeakerManager::updateExistingSpeaker(const std::string& id, const std::vector<float>& embedding, float duration,
                                           float distance) {
  const auto it = speakerDatabase_.find(id);
  if (it == speakerDatabase_.end()) {
    logger_.error("Speaker " + id + " not found in database");
    return;
  }
  Speaker& speaker = it->second;
  if (distance < embeddingThreshold) {
    // A near-zero or NaN embedding leaves the whole record alone, duration and update time
    // included.
    if (!(embedding_math::sumOfSquares(embedding) > 0.01f)) return;
    speaker.updateMainEmbedding(duration, embedding, korvello::Uuid::random(), 0.9f);
    return;
  }
  // Matched, but too far off to refine: the speech is counted and the speaker stays recent for the
  // inactivity removal, while its embedding, history and update count remain as they are.
  speaker.duration += duration;
  speaker.updatedAt = speakerClockNow();
}

SpeakerMatch SpeakerManager::findSpeaker(const std::vector<float>& embedding, std::optional<float> threshold) const {
  const SpeakerMatch closest = closestSpeaker(embedding);
  if (closest.id && closest.distance <= threshold.value_or(speakerThreshold)) return closest;
  return {std::nullopt, kManagerInfinity};
}

std::vector<SpeakerMatch> SpeakerManager::findMatchingSpeakers(const std::vector<float>& embedding,
                                                               std::optional<float> threshold) const {
  const float limit = threshold.value_or(speakerThreshold);
  std::vector<SpeakerMatch> matches;
  for (const auto& [id, speaker] : speakerDatabase_) {
    const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
    // A NaN distance fails this test and so never reaches the sort, whose comparison needs a
    // consistent order.
    if (distance <= limit) matches.push_back({id, distance});
  }
  std::stable_sort(matches.begin(), matches.end(),
                   [](const SpeakerMatch& a, const SpeakerMatch& b) { return a.distance < b.distance; });
  return matches;
}

std::vector<std::string> SpeakerManager::findSpeakers(const SpeakerPredicate& predicate) const {
  std::vector<std::string> ids;
  for (const auto& [id, speaker] : speakerDatabase_) {
    // The predicate runs while the live table is walked, so it must not remove speakers from it.
    if (predicate(speaker)) ids.push_back(id);
  }
  return ids;
}

std::vector<std::string> SpeakerManager::speakerIds() const {
  // The table is already in byte order of its identifiers.
  std::vector<std::string> ids;
  ids.reserve(speakerDatabase_.size());
  for (const auto& entry : speakerDatabase_) ids.push_back(entry.first);
  return ids;
}

std::vector<std::string> SpeakerManager::permanentSpeakerIds() const {
  return findSpeakers([](const Speaker& speaker) { return speaker.isPermanent; });
}

std::vector<Speaker> SpeakerManager::getSpeakerList() const {
  std::vector<Speaker> speakers;
  speakers.reserve(speakerDatabase_.size());
  for (const auto& entry : speakerDatabase_) speakers.push_back(entry.second);
  return speakers;
}

std::optional<Speaker> SpeakerManager::getSpeaker(const std::string& id) const {
  const auto it = speakerDatabase_.find(id);
  if (it == speakerDatabase_.end()) return std::nullopt;
  return it->second;
}

GlobalSpeakerStats SpeakerManager::getGlobalSpeakerStats() const {
  // An empty table would otherwise lead to a division by zero speakers below.
  if (speakerDatabase_.empty()) return {};
  GlobalSpeakerStats stats;
  stats.totalSpeakers = speakerCount();
  std::int64_t updates = 0;
  for (const auto& [id, speaker] : speakerDatabase_) {
    stats.totalDuration += speaker.duration;
    if (!speaker.rawEmbeddings.empty()) ++stats.speakersWithHistory;
    // Decoded counts may be anything: saturate rather than overflow.
    if (__builtin_add_overflow(updates, speaker.updateCount, &updates)) {
      // An addition overflows only when both terms have the same sign, so the sign of this count
      // tells which end was passed.
      updates = speaker.updateCount > 0 ? kLargestSpeakerNumber : std::numeric_limits<std::int64_t>::min();
    }
  }
  // An average of ten updates per speaker counts as full confidence: counts of 5 and 25 give 30 /
  // 2 / 10 = 1.5, which is logged as 1.50 and returned as 1.0.
  const float confidence = static_cast<float>(updates) / static_cast<float>(stats.totalSpeakers) / 10.0f;
  logger_.info(fmt::format("Global stats - Speakers: {}, Duration: {:.1f}s, Avg confidence: {:.2f}, With history: {}",
                           stats.totalSpeakers, stats.totalDuration, confidence, stats.speakersWithHistory));
  stats.averageConfidence = std::min(confidence, 1.0f);
  return stats;
}

}  // namespace sondrel
