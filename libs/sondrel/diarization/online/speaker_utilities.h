// `SpeakerUtilities`: the stateless rules of the online diarizer over
// speaker embeddings: the cosine distance every comparison uses (+infinity
// for an invalid pair, which never matches), the quality check of an
// embedding, whether a segment is assigned to and may refine a speaker, the
// creation of a speaker record, the moving-average update of a main
// embedding, the bounded raw-embedding history and the merge of two
// histories.
//
//   const auto decision = SpeakerUtilities::shouldAssignSpeaker(distance, 2.0f, AssignmentConfig::current());
//   if (decision.shouldAssign) ...
//
// No function throws: a refusal shows in the result together with a line of
// the shared logger (category "SpeakerUtilities"). Pure functions apart from
// the clock and the log; any thread, concurrently.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/date.h"
#include "core/uuid.h"
#include "libs/sondrel/diarization/online/speaker.h"

namespace sondrel {

struct AssignmentConfig {
  float maxDistanceForAssignment = 0;  // distances strictly below may assign
  float maxDistanceForUpdate = 0;      // distances at or below may also update
  float minSpeakerDuration = 0;        // seconds to update or create a speaker
  float minSegmentDuration = 0;        // seconds to be assigned outside the very-high-confidence band

  static const AssignmentConfig& desktop();
  static const AssignmentConfig& mobile();
  // The preset of the platform the library runs on: `desktop`.
  static const AssignmentConfig& current();

  friend bool operator==(const AssignmentConfig&, const AssignmentConfig&) = default;
};

struct AssignmentDecision {
  bool shouldAssign = false;
  bool shouldUpdate = false;
  float confidence = 0;
  std::string reason;
  friend bool operator==(const AssignmentDecision&, const AssignmentDecision&) = default;
};

struct SpeakerCreationParams {
  std::string id;
  std::string name;
  float duration = 0;
  std::vector<float> embedding;
  korvello::Date createdAt;
  korvello::Date updatedAt;

  // An absent name becomes "Speaker <id>".
  SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration, std::vector<float> embedding,
                        korvello::Date createdAt, korvello::Date updatedAt);
  friend bool operator==(const SpeakerCreationParams&, const SpeakerCreationParams&) = default;
};

struct SpeakerCreationFailure {
  std::string reason;
  friend bool operator==(const SpeakerCreationFailure&, const SpeakerCreationFailure&) = default;
};

using SpeakerCreationResult = std::variant<SpeakerCreationParams, SpeakerCreationFailure>;

struct SpeakerUpdateResult {
  std::optional<std::vector<float>> updatedMainEmbedding;
  std::vector<RawEmbedding> updatedRawEmbeddings;
  float updatedDuration = 0;
  bool shouldRecalculate = false;
};

namespace SpeakerUtilities {

struct ClosestSpeaker {
  std::optional<Speaker> speaker;
  float distance = 0;
};

struct RawEmbeddingAddition {
  std::vector<RawEmbedding> updated;
  bool shouldRecalculate = false;
};

struct RawEmbeddingRemoval {
  std::vector<RawEmbedding> updated;
  std::optional<RawEmbedding> removed;
  bool shouldRecalculate = false;
};

struct SpeakerMerge {
  std::vector<RawEmbedding> mergedRaw;
  float mergedDuration = 0;
  std::optional<std::vector<float>> newMainEmbedding;
};

// A distance in [0, 2]; +infinity (with a log line) for an empty or
// mismatched pair and for a zero or NaN magnitude.
float cosineDistance(const std::vector<float>& a, const std::vector<float>& b);
// Not empty, magnitude strictly above the minimum, every element finite.
bool validateEmbedding(const std::vector<float>& embedding, float minMagnitude);
AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig& config);
// The first strictly closest candidate; none at +infinity.
ClosestSpeaker findClosestSpeaker(const std::vector<float>& embedding, const std::vector<Speaker>& candidates);
SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                              float duration, const std::vector<float>& embedding,
                                              const AssignmentConfig& config);
std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name, float duration,
                                     const std::vector<float>& embedding, const AssignmentConfig& config);
std::optional<std::vector<float>> updateEmbedding(const std::vector<float>& current, const std::vector<float>& next,
                                                  float alpha);
// A `maxCapacity` below 1 acts as 1.
std::optional<RawEmbeddingAddition> addRawEmbedding(const std::vector<RawEmbedding>& to, korvello::Uuid segmentId,
                                                    const std::vector<float>& embedding, korvello::Date timestamp,
                                                    std::int64_t maxCapacity);
RawEmbeddingRemoval removeRawEmbedding(const std::vector<RawEmbedding>& from, korvello::Uuid segmentId);
std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(const std::vector<float>& currentMainEmbedding,
                                                            const std::vector<RawEmbedding>& currentRawEmbeddings,
                                                            float currentDuration, float segmentDuration,
                                                            const std::vector<float>& segmentEmbedding,
                                                            korvello::Uuid segmentId, float alpha,
                                                            float minSegmentDuration);
// A `maxCapacity` below 1 acts as 1.
SpeakerMerge mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                           const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration,
                           std::int64_t maxCapacity);
std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings);

}  // namespace SpeakerUtilities

}  // namespace sondrel
