/*
 * Computes distances, decisions and updated values for online speakers from plain arguments and
 * returns changed copies, so a caller has to store the results itself. `findClosestSpeaker` rests
 * on `cosineDistance`, and its distance is the kind of input `shouldAssignSpeaker` turns into a
 * decision. Creation, blending and history additions share `validateEmbedding` as their gate, with
 * the same magnitude floor. `updateSpeakerWithSegment` chains the gate, the history addition and
 * the blend for one segment.
 */
#include "libs/sondrel/diarization/online/speaker_utilities.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "libs/sondrel/diarization/offline/l2_normalized.h"
#include "libs/sondrel/diarization/online/embedding_math.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/runtime/number_text.h"

namespace sondrel {
namespace {

constexpr float kUtilitiesInfinity = std::numeric_limits<float>::infinity();
// Creation and segment updates apply this floor to the vector as received, before normalization
// would hide a weak one: {0.05, 0.05} has magnitude 0.07 and is refused.
constexpr float kQualityMagnitude = 0.1f;

const AppLogger& speakerUtilitiesLogger() {
  // A function-local static is built on first use, and the language makes that initialization safe
  // across threads.
  static const AppLogger logger("SpeakerUtilities");
  return logger;
}

// Clamps before the cast: a negative value would turn into a huge unsigned capacity, and 0 would
// make `addRawEmbedding` erase from an empty history.
std::size_t rawHistoryCapacity(std::int64_t maxCapacity) {
  return static_cast<std::size_t>(std::max<std::int64_t>(maxCapacity, 1));
}

}  // namespace

const AssignmentConfig& AssignmentConfig::desktop() {
  // With these limits a 5-second segment at distance 0.5 is assigned but does not update the
  // speaker, since 0.5 lies above 0.45.
  static const AssignmentConfig preset{0.65f, 0.45f, 4.0f, 1.0f};
  return preset;
}

const AssignmentConfig& AssignmentConfig::mobile() {
  // Differs from `desktop` in the assignment limit alone: distance 0.6 can assign there but not
  // here.
  static const AssignmentConfig preset{0.55f, 0.45f, 4.0f, 1.0f};
  return preset;
}

const AssignmentConfig& AssignmentConfig::current() { return desktop(); }

SpeakerCreationParams::SpeakerCreationParams(std::string givenId, std::optional<std::string> givenName,
                                             float givenDuration, std::vector<float> givenEmbedding,
                                             korvello::Date created, korvello::Date updated)
    : id(std::move(givenId)),
      duration(givenDuration),
      embedding(std::move(givenEmbedding)),
      createdAt(created),
      updatedAt(updated) {
  // Reads the member `id`, because `givenId` has already been moved from. A name that is present
  // but empty is kept.
  name = givenName ? std::move(*givenName) : "Speaker " + id;
}

namespace SpeakerUtilities {

float cosineDistance(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.empty() || a.size() != b.size()) {
    speakerUtilitiesLogger().error("Invalid embeddings: a.count=" + std::to_string(a.size()) +
                                   ", b.count=" + std::to_string(b.size()));
    // Infinity fails the strict `<` in `findClosestSpeaker`, so a bad pair cannot be chosen there.
    return kUtilitiesInfinity;
  }
  const float dot = embedding_math::dotProduct(a, b);
  const float squaresA = embedding_math::sumOfSquares(a);
  const float squaresB = embedding_math::sumOfSquares(b);
  // Written as negated comparisons so that a NaN sum is caught along with zero.
  if (!(squaresA > 0) || !(squaresB > 0)) {
    speakerUtilitiesLogger().warning("Zero magnitude embedding detected");
    return kUtilitiesInfinity;
  }
  // Normalized queries and fresh embeddings are unit length: skip the division.
  const bool unitLength = std::abs(squaresA - 1) <= 0.001f && std::abs(squaresB - 1) <= 0.001f;
  // For {3, 4} and {1, 0} the squares are 25 and 1 and the dot product is 3, so the similarity is
  // 3 / 5 = 0.6 and the distance 0.4. Taking the roots separately keeps the product of two large
  // squares from overflowing.
  const float similarity = unitLength ? dot : dot / (std::sqrt(squaresA) * std::sqrt(squaresB));
  // Rounding can push the similarity slightly past -1 or 1; both ends are clamped so the distance
  // does not leave 0 to 2.
  if (similarity <= -1) return 2;
  return 1 - std::min(similarity, 1.0f);
}

bool validateEmbedding(const std::vector<float>& embedding, float minMagnitude) {
  if (embedding.empty()) {
    speakerUtilitiesLogger().error("Empty embedding");
    return false;
  }
  const float magnitude = std::sqrt(embedding_math::sumOfSquares(embedding));
  // A NaN element makes the magnitude NaN and ends here.
  if (!(minMagnitude < magnitude)) {
    speakerUtilitiesLogger().warning("Low magnitude embedding: " + shortestFloatText(magnitude));
    return false;
  }
  // Still needed after the magnitude test, since an infinite element gives an infinite magnitude,
  // which exceeds any finite minimum.
  if (!std::all_of(embedding.begin(), embedding.end(), [](float v) { return std::isfinite(v); })) {
    speakerUtilitiesLogger().error("Embedding contains NaN or Inf");
    return false;
  }
  return true;
}

AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig& config) {
  // Not a probability: distance 1.5 gives -0.5, and an infinite distance gives minus infinity.
  const float confidence = 1 - distance;
  // In this band the duration does not affect assignment, only the update: 0.5 seconds at distance
  // 0.1 is assigned with confidence 0.9 but leaves the speaker unrefined.
  if (distance < 0.2f) {
    return {true, duration >= config.minSpeakerDuration, confidence, "Very high confidence match"};
  }
  if (distance < config.maxDistanceForAssignment && duration >= config.minSegmentDuration) {
    return {true, duration >= config.minSpeakerDuration && distance <= config.maxDistanceForUpdate, confidence,
            "Sufficient confidence and duration"};
  }
  // A distance within the limit can get here only by failing the duration test, so the distance
  // alone picks the reason.
  return {false, false, confidence,
          distance < config.maxDistanceForAssignment ? "Duration too short" : "Distance too far"};
}

ClosestSpeaker findClosestSpeaker(const std::vector<float>& embedding, const std::vector<Speaker>& candidates) {
  ClosestSpeaker best{std::nullopt, kUtilitiesInfinity};
  for (const Speaker& candidate : candidates) {
    const float distance = cosineDistance(embedding, candidate.currentEmbedding);
    // The strict comparison keeps the earlier of two equally close candidates. The speaker is
    // copied with its history, so changes to the result do not reach `candidates`.
    if (distance < best.distance) best = {candidate, distance};
  }
  return best;
}

SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                              float duration, const std::vector<float>& embedding,
                                              const AssignmentConfig& config) {
  // The negated form also refuses a NaN duration; a duration equal to the minimum passes.
  if (!(config.minSpeakerDuration <= duration)) {
    return SpeakerCreationFailure{"Duration " + shortestFloatText(duration) + " < minimum " +
                                  shortestFloatText(config.minSpeakerDuration)};
  }
  if (!validateEmbedding(embedding, kQualityMagnitude)) {
    return SpeakerCreationFailure{"Invalid embedding: failed quality checks"};
  }
  // One clock reading serves both dates, so a new speaker starts with equal creation and update
  // times.
  const korvello::Date now = speakerClockNow();
  return SpeakerCreationParams(id, name, duration, l2Normalized(embedding), now, now);
}

std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name, float duration,
                                     const std::vector<float>& embedding, const AssignmentConfig& config) {
  SpeakerCreationResult result = validateSpeakerCreation(id, name, duration, embedding, config);
  if (const auto* failure = std::get_if<SpeakerCreationFailure>(&result)) {
    speakerUtilitiesLogger().error("Failed to create speaker: " + failure->reason);
    return std::nullopt;
  }
  const auto& params = std::get<SpeakerCreationParams>(result);
  // `params.embedding` is already normalized, and the dates come from the validation step rather
  // than a second clock reading.
  return Speaker(params.id, params.name, params.embedding, params.duration, params.createdAt, params.updatedAt, false);
}

std::optional<std::vector<float>> updateEmbedding(const std::vector<float>& current, const std::vector<float>& next,
                                                  float alpha) {
  if (current.empty() || current.size() != next.size() || !validateEmbedding(next, kQualityMagnitude)) {
    speakerUtilitiesLogger().error("Invalid embeddings for update");
    return std::nullopt;
  }
  // Both sides are normalized first, so `alpha` weighs directions and not magnitudes. With alpha
  // 0.9, {1, 0} and {0, 1} blend to {0.9, 0.1}, which is rescaled to about {0.994, 0.110}.
  const std::vector<float> old = l2Normalized(current);
  const std::vector<float> fresh = l2Normalized(next);
  std::vector<float> blended(old.size());
  for (std::size_t i = 0; i < old.size(); ++i) blended[i] = alpha * old[i] + (1 - alpha) * fresh[i];
  return l2Normalized(blended);
}

std::optional<RawEmbeddingAddition> addRawEmbedding(const std::vector<RawEmbedding>& to, korvello::Uuid segmentId,
                                                    const std::vector<float>& embedding, korvello::Date timestamp,
                                                    std::int64_t maxCapacity) {
  if (!validateEmbedding(embedding, kQualityMagnitude)) {
    speakerUtilitiesLogger().warning("Invalid embedding for segment " + segmentId.uuidString());
    return std::nullopt;
  }
  // The flag looks at the size before the addition: a history growing from one entry to two does
  // not ask for a recalculation, one that already held two does.
  RawEmbeddingAddition result{to, to.size() > 1};
  // Exactly one entry out per call, even for a history above capacity.
  if (result.updated.size() >= rawHistoryCapacity(maxCapacity)) result.updated.erase(result.updated.begin());
  result.updated.emplace_back(segmentId, embedding, timestamp);
  return result;
}

RawEmbeddingRemoval removeRawEmbedding(const std::vector<RawEmbedding>& from, korvello::Uuid segmentId) {
  RawEmbeddingRemoval result{from, std::nullopt, false};
  const auto it = std::find_if(result.updated.begin(), result.updated.end(),
                               [&](const RawEmbedding& entry) { return entry.segmentId == segmentId; });
  if (it == result.updated.end()) return result;
  // Copied out before `erase`, which invalidates the iterator.
  result.removed = *it;
  result.updated.erase(it);
  // False once the history is empty, as there is nothing left to average.
  result.shouldRecalculate = !result.updated.empty();
  return result;
}

std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(const std::vector<float>& currentMainEmbedding,
                                                            const std::vector<RawEmbedding>& currentRawEmbeddings,
                                                            float currentDuration, float segmentDuration,
                                                            const std::vector<float>& segmentEmbedding,
                                                            korvello::Uuid segmentId, float alpha,
                                                            float minSegmentDuration) {
  // Negated so that a NaN duration is refused; this refusal writes no log line.
  if (!(minSegmentDuration <= segmentDuration)) return std::nullopt;
  if (!validateEmbedding(segmentEmbedding, kQualityMagnitude)) return std::nullopt;
  const std::vector<float> normalized = l2Normalized(segmentEmbedding);
  const korvello::Date now = speakerClockNow();
  auto added = addRawEmbedding(currentRawEmbeddings, segmentId, normalized, now, Speaker::rawEmbeddingCapacity);
  if (!added) return std::nullopt;
  SpeakerUpdateResult result;
  // May be absent, when the current main embedding is empty or has another length. The history and
  // the duration in the result still advance, so a caller must check this field separately.
  result.updatedMainEmbedding = updateEmbedding(currentMainEmbedding, normalized, alpha);
  result.updatedRawEmbeddings = std::move(added->updated);
  result.updatedDuration = currentDuration + segmentDuration;
  // Counted after the addition, so it holds from three entries on.
  result.shouldRecalculate = result.updatedRawEmbeddings.size() > 2;
  return result;
}

SpeakerMerge mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                           const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration,
                           std::int64_t maxCapacity) {
  SpeakerMerge result;
  result.mergedRaw = speaker1Raw;
  result.mergedRaw.insert(result.mergedRaw.end(), speaker2Raw.begin(), speaker2Raw.end());
  const std::size_t capacity = rawHistoryCapacity(maxCapacity);
  if (result.mergedRaw.size() > capacity) {
    // Runs only above capacity; otherwise speaker 1's entries stay ahead of speaker 2's in their
    // given order. The sort puts the newest first so that `resize` cuts the oldest, and being
    // stable it prefers speaker 1's entries at equal timestamps.
    std::stable_sort(result.mergedRaw.begin(), result.mergedRaw.end(),
                     [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
    result.mergedRaw.resize(capacity);
  }
  result.mergedDuration = speaker1Duration + speaker2Duration;
  // Averaged after the cut, so dropped entries have no influence on the new main embedding.
  result.newMainEmbedding = embedding_math::normalizedMeanOfFirstLength(
      result.mergedRaw.size(),
      [&](std::size_t i) -> const std::vector<float>& { return result.mergedRaw[i].embedding; });
  return result;
}

std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings) {
  // Uses the same averaging as `mergeSpeakers`, so both give the same mean for the same vectors in
  // the same order.
  return embedding_math::normalizedMeanOfFirstLength(
      embeddings.size(), [&](std::size_t i) -> const std::vector<float>& { return embeddings[i]; });
}

}  // namespace SpeakerUtilities
}  // namespace sondrel
