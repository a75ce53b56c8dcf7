// `DiarizerSpeaker`: one speaker slot of the diarizer timeline with its
// finalized and tentative segments. Shared as std::shared_ptr between the
// timeline and its readers; its own mutex guards name, slot and both lists,
// and every accessor returns a copy. Taken after the timeline's lock, never
// before it, and no operation calls back into the timeline.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/uuid.h"
#include "libs/sondrel/diarization/timeline/diarizer_segment.h"

namespace sondrel {

// Which speakers a caller keeps when resetting a timeline.
enum class KeptOnReset { nothing, namedSpeakers, allSpeakers, speakersWithoutSegments, speakersWithSegments };

class DiarizerSpeaker {
public:
  struct Snapshot {
    std::optional<std::string> name;
    std::int64_t index = 0;
    std::vector<DiarizerSegment> finalizedSegments;
    std::vector<DiarizerSegment> tentativeSegments;
  };

  explicit DiarizerSpeaker(std::int64_t index, std::optional<std::string> name = std::nullopt,
                           korvello::Uuid id = korvello::Uuid::random());
  // A new id; everything else from the snapshot.
  explicit DiarizerSpeaker(const Snapshot& snapshot);
  DiarizerSpeaker(const DiarizerSpeaker&) = delete;
  DiarizerSpeaker& operator=(const DiarizerSpeaker&) = delete;

  const korvello::Uuid& id() const { return id_; }
  std::optional<std::string> name() const;
  void setName(std::optional<std::string> name);
  std::int64_t index() const;
  void setIndex(std::int64_t index);
  std::vector<DiarizerSegment> finalizedSegments() const;
  void setFinalizedSegments(std::vector<DiarizerSegment> segments);
  std::vector<DiarizerSegment> tentativeSegments() const;
  void setTentativeSegments(std::vector<DiarizerSegment> segments);

  // The name, else "Speaker <index>".
  std::string description() const;
  bool hasSegments() const;
  std::int64_t segmentCount() const;
  std::int64_t finalizedSegmentCount() const;
  std::int64_t tentativeSegmentCount() const;
  // The last tentative segment, else the last finalized one.
  std::optional<DiarizerSegment> lastSegment() const;
  float speechDuration() const;
  float finalizedSpeechDuration() const;
  float tentativeSpeechDuration() const;
  std::int64_t numSpeechFrames() const;
  std::int64_t numFinalizedSpeechFrames() const;
  std::int64_t numTentativeSpeechFrames() const;

  void rename(std::optional<std::string> name) { setName(std::move(name)); }
  void reassign(std::int64_t slot) { setIndex(slot); }
  // Tentative segments move to the finalized list, keeping their flag.
  void finalize();
  // Empties both lists; name and slot stay.
  void reset();
  void rollback(const Snapshot& snapshot, bool keepingName);
  Snapshot takeSnapshot() const;
  void clearTentative(bool keepingCapacity);
  void appendTentative(const DiarizerSegment& segment);
  void appendFinalized(const DiarizerSegment& segment);
  // To the list its flag names.
  void append(const DiarizerSegment& segment);
  std::optional<DiarizerSegment> popLastTentative();
  std::optional<DiarizerSegment> popLastFinalized();
  std::optional<DiarizerSegment> popLast(bool fromFinalized);
  // Tentative first, else finalized.
  std::optional<DiarizerSegment> popLast();
  // Runs under this speaker's lock on the segment `lastSegment` would give;
  // removes it when true. A throwing predicate removes nothing and its
  // error passes on. It must not call this speaker.
  std::optional<DiarizerSegment> popLastIf(const std::function<bool(const DiarizerSegment&)>& predicate);

private:
  std::optional<DiarizerSegment> popLastHoldingLock();

  mutable std::mutex lock_;
  const korvello::Uuid id_;
  std::optional<std::string> name_;
  std::int64_t index_ = 0;
  std::vector<DiarizerSegment> finalizedSegments_;
  std::vector<DiarizerSegment> tentativeSegments_;
};

// Whether a reset that keeps `kept` keeps this speaker.
bool keeps(KeptOnReset kept, const DiarizerSpeaker& speaker);

}  // namespace sondrel
