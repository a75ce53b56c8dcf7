// `SpeakerManager`: the in-memory speaker table of the chunked diarizer. For
// each segment embedding it finds the closest known speaker by cosine
// distance and refines it, or creates and numbers a new speaker ("1", "2",
// ...) when nobody is close enough and the segment is long enough. It also
// loads known speakers in one of four modes, upserts, marks speakers
// permanent (protected from overwriting, merging and removal), merges,
// proposes merges, removes speakers and moves a segment between speakers.
//
//   SpeakerManager manager(0.65f, 0.45f, 1.0f, 2.0f);
//   manager.initializeKnownSpeakers(profiles, SpeakerInitializationMode::merge, true);
//   std::optional<Speaker> speaker = manager.assignSpeaker(embedding, 3.0f, 1.0f);
//
// Numbering: a new speaker takes `nextSpeakerId`, which always stays above
// every numeric identifier in the table (loading known speakers never lowers
// it), so a created speaker never replaces a stored one. Both counters stop
// at the largest 64-bit number; from there on no speaker is created.
//
// A value type without a lock: copying copies the table; every change needs
// exclusive access, which the owner provides. Operations that return a
// speaker return a copy. No operation throws; refusals are log lines of
// category "SpeakerManager". The table is ordered by identifier bytes, which
// is its "table order".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/date.h"
#include "core/uuid.h"
#include "libs/sondrel/diarization/online/speaker.h"
#include "libs/sondrel/runtime/app_logger.h"

namespace sondrel {

struct SpeakerMatch {
  std::optional<std::string> id;
  float distance = 0;
  friend bool operator==(const SpeakerMatch&, const SpeakerMatch&) = default;
};

struct GlobalSpeakerStats {
  std::int64_t totalSpeakers = 0;
  float totalDuration = 0;
  float averageConfidence = 0;
  std::int64_t speakersWithHistory = 0;
  friend bool operator==(const GlobalSpeakerStats&, const GlobalSpeakerStats&) = default;
};

struct MergeablePair {
  std::string speakerToMerge;
  std::string destination;
  friend bool operator==(const MergeablePair&, const MergeablePair&) = default;
};

class SpeakerManager {
public:
  static constexpr std::int64_t embeddingSize = 256;
  using SpeakerPredicate = std::function<bool(const Speaker&)>;

  float speakerThreshold = 0;    // assignment needs a distance strictly below it; lookups accept it
  float embeddingThreshold = 0;  // matched distances strictly below it refine the embedding
  float minSpeechDuration = 0;   // seconds a segment needs to create a speaker
  float minEmbeddingUpdateDuration = 0;  // kept for clients; no operation reads it

  SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                 float minEmbeddingUpdateDuration);

  const AppLogger& logger() const { return logger_; }
  std::int64_t nextSpeakerId() const { return nextSpeakerId_; }
  std::int64_t highestSpeakerId() const { return highestSpeakerId_; }

  // The speaker the segment belongs to, as stored after the call; none for
  // an embedding that is not 256 long, a segment too short to create a
  // speaker, or exhausted numbering. `confidence` and `newName` take no part.
  std::optional<Speaker> assignSpeaker(const std::vector<float>& embedding, float speechDuration, float confidence,
                                       std::optional<float> speakerThreshold = std::nullopt,
                                       std::optional<std::string> newName = std::nullopt);
  // The first strictly closest stored speaker; none at +infinity.
  SpeakerMatch closestSpeaker(const std::vector<float>& embedding) const;
  void updateExistingSpeaker(const std::string& id, const std::vector<float>& embedding, float duration,
                             float distance);

  // The closest speaker at a distance at most the threshold (the manager's
  // when none); else no id and +infinity. The query is used as it is.
  SpeakerMatch findSpeaker(const std::vector<float>& embedding,
                           std::optional<float> speakerThreshold = std::nullopt) const;
  // Every speaker within the threshold, by ascending distance, ties in table order.
  std::vector<SpeakerMatch> findMatchingSpeakers(const std::vector<float>& embedding,
                                                 std::optional<float> speakerThreshold = std::nullopt) const;
  std::vector<std::string> findSpeakers(const SpeakerPredicate& predicate) const;
  bool hasSpeaker(const std::string& id) const { return speakerDatabase_.contains(id); }
  std::int64_t speakerCount() const { return static_cast<std::int64_t>(speakerDatabase_.size()); }
  // Sorted by plain byte comparison: "10" before "2".
  std::vector<std::string> speakerIds() const;
  std::vector<std::string> getCurrentSpeakerNames() const { return speakerIds(); }
  std::vector<std::string> permanentSpeakerIds() const;
  std::map<std::string, Speaker> getAllSpeakers() const { return speakerDatabase_; }
  std::vector<Speaker> getSpeakerList() const;
  std::optional<Speaker> getSpeaker(const std::string& id) const;
  GlobalSpeakerStats getGlobalSpeakerStats() const;

  // Loads known speakers (those whose embedding is not 256 long are
  // skipped); `mode` decides for identifiers already stored, permanent
  // speakers protected when `preserveIfPermanent` is true.
  void initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                               bool preserveIfPermanent);
  void reset(bool keepIfPermanent);
  void upsertSpeaker(const Speaker& speaker);
  void upsertSpeaker(const std::string& id, std::optional<std::string> name, const std::vector<float>& currentEmbedding,
                     float duration, std::vector<RawEmbedding> rawEmbeddings = {}, std::int64_t updateCount = 1,
                     std::optional<korvello::Date> createdAt = std::nullopt,
                     std::optional<korvello::Date> updatedAt = std::nullopt, bool isPermanent = false);
  void makeSpeakerPermanent(const std::string& id);
  void revokePermanence(const std::string& id);
  void resetPermanentFlags();
  // Silently nothing for one id as both, an unknown id, or (when asked) a permanent source.
  void mergeSpeaker(const std::string& source, const std::string& into,
                    std::optional<std::string> mergedName = std::nullopt, bool stopIfPermanent = true);
  std::vector<MergeablePair> findMergeablePairs(std::optional<float> speakerThreshold = std::nullopt,
                                                bool excludeIfBothPermanent = true) const;
  void removeSpeaker(const std::string& id, bool keepIfPermanent = true);
  // Speakers updated strictly before the time.
  void removeSpeakersInactive(korvello::Date since, bool keepIfPermanent = true);
  // Speakers not updated for that many seconds.
  void removeSpeakersInactive(double seconds, bool keepIfPermanent = true);
  // The predicate runs synchronously on every stored speaker, permanent ones included.
  void removeSpeakers(const SpeakerPredicate& predicate, bool keepIfPermanent = true);
  // Moves the segment's first raw embedding to the end of the destination's
  // history; false (and nothing changes) when it cannot, also for one id as both.
  bool reassignSegment(korvello::Uuid segmentId, const std::string& from, const std::string& to);

private:
  void removeWhere(const SpeakerPredicate& predicate, bool keepIfPermanent, const char* because);

  AppLogger logger_{"SpeakerManager"};
  std::map<std::string, Speaker> speakerDatabase_;
  std::int64_t nextSpeakerId_ = 1;
  std::int64_t highestSpeakerId_ = 0;
};

}  // namespace sondrel
