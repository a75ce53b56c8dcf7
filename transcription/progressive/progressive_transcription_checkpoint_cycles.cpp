// Cycles, mutations, replay and validation of the progressive checkpoint.
#include <algorithm>
#include <limits>

#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "transcription/core/full_audio_transcription_engine_id.h"
#include "transcription/core/native_payload_validator.h"
#include "transcription/progressive/progressive_transcription_checkpoint.h"

namespace korvello {
namespace {

using Checkpoint = ProgressiveTranscriptionCheckpoint;
using Phase = RecognitionAttemptPhase;

[[noreturn]] void invalidState() { throw FullAudioProgressiveRecognitionError::invalidState(); }

// Throws in release builds too, unlike `assert`. Whatever the calling method changed before the
// failed condition stays changed, so the place of a `require` among the writes matters.
void require(bool condition) {
  if (!condition) invalidState();
}

// Checks the range by itself; how it fits the entries is left to the callers. Both frames are
// known to be non-negative before the subtraction, so it cannot overflow. A length of 480000
// passes and 480001 does not.
bool rangeShapeIsValid(const RecognitionAudioRange& range) {
  return range.ordinal >= 0 && range.startFrame >= 0 && range.startFrame < range.endFrame &&
         range.endFrame - range.startFrame <= Checkpoint::maximumFramesPerEntry;
}

// The metrics check themselves first and may fail with their own error. After that they must
// describe exactly this range: metrics for 8000 frames are refused on a range of 16000.
void validatePreparation(const Checkpoint::Metrics& metrics, std::int64_t frames) {
  metrics.validate();
  require(metrics.frames == frames);
}

// Accepts exactly 69 characters: "late-" and 64 lower-case hexadecimal digits. The length test
// comes first, so the iterator past the prefix stays inside the string.
bool isBackupName(const std::string& name) {
  constexpr std::string_view prefix = "late-";
  if (name.size() != prefix.size() + 64 || name.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(name.begin() + prefix.size(), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// Where the first entry has to start. With a prefix of `endFrame` 16000 and `nextOrdinal` 1,
// `entries[0]` has ordinal 1 and begins at frame 16000; without a prefix both bases are 0.
std::int64_t Checkpoint::baseOrdinal() const { return legacyPrefix ? legacyPrefix->nextOrdinal : 0; }
std::int64_t Checkpoint::baseFrame() const { return legacyPrefix ? legacyPrefix->endFrame : 0; }

// Runs after the mutation has edited the state and stamps the cycle set at that moment. At
// revision 4 it moves to 5 and appends a change from 4 to 5; without a cycle the revision still
// moves but no change is kept.
void Checkpoint::recordChange(Mutation mutation) {
  std::int64_t old = revision;
  // Adding one to the largest value would be signed overflow, which is undefined.
  require(old < std::numeric_limits<std::int64_t>::max());
  revision = old + 1;
  if (cycleID) pendingChanges.push_back(Change{recordID, *cycleID, old, old + 1, std::move(mutation)});
}

// Ordinals run without gaps from the base, so the position is computed, not searched: with base 3,
// ordinal 5 is at index 2. The whole range must match, so a known ordinal with other frames finds
// nothing.
std::optional<std::size_t> Checkpoint::entryIndex(const RecognitionAudioRange& range) const {
  // Without this test a smaller ordinal would wrap around to a huge index in the unsigned
  // subtraction below.
  if (range.ordinal < baseOrdinal()) return std::nullopt;
  // Unsigned arithmetic: the difference of two non-negative signed values cannot overflow.
  auto index = static_cast<std::uint64_t>(range.ordinal) - static_cast<std::uint64_t>(baseOrdinal());
  if (index >= entries.size()) return std::nullopt;
  if (entries[index].range != range) return std::nullopt;
  return static_cast<std::size_t>(index);
}

// Opens unresolved ranges to new attempts. Their last failure stays as the outcome, while accepted
// and known-empty entries keep their attempts, which `validate` demands of them.
void Checkpoint::beginCycle(const Uuid& cycle) {
  // Repeating the current cycle must not touch the revision, the attempts or a terminal mark.
  if (cycleID == cycle) return;
  // Set before `recordChange` runs, so the change is filed under the new cycle, as `apply`
  // expects.
  cycleID = cycle;
  terminalIncomplete.reset();
  for (auto& entry : entries) {
    if (!entry.outcome.isUnresolved()) continue;
    entry.attemptedPhases.clear();
    entry.primaryPreparation.reset();
    entry.recoveryPreparation.reset();
  }
  recordChange(Mutation{Mutation::BeginCycle{cycle}});
}

// Notes an attempt before its outcome is known. A known range gets a further phase; a range not
// found is appended as a new entry, if it continues the recording.
bool Checkpoint::reserve(const RecognitionAudioRange& range, Phase phase, const std::optional<Metrics>& preparation) {
  require(rangeShapeIsValid(range));
  if (preparation) validatePreparation(*preparation, range.endFrame - range.startFrame);
  // Cleared ahead of the lookup, so the mark is gone even when the call goes on to return false.
  terminalIncomplete.reset();

  if (auto index = entryIndex(range)) {
    Entry& entry = entries[*index];
    require(entry.outcome.isUnresolved());
    if (entry.attemptedPhases.contains(phase)) return false;
    // `beginCycle` empties the phases, so a recovery attempt needs a primary attempt of the
    // current cycle, not one from an earlier cycle.
    require(phase == Phase::primary || entry.attemptedPhases.contains(Phase::primary));
    entry.attemptedPhases.insert(phase);
    // A primary attempt puts the outcome back to interrupted until `resolve` replaces it. A
    // recovery attempt leaves the primary's failure standing.
    if (phase == Phase::primary) {
      entry.outcome = Outcome::unresolved(RecognitionFragmentFailure::Case::interrupted);
      entry.primaryPreparation = preparation;
    } else {
      entry.recoveryPreparation = preparation;
    }
  } else {
    // New ranges must join the last one without gap or overlap. A range with a known ordinal but
    // different frames also lands here and is refused, since its ordinal lies below `nextOrdinal`.
    require(range.startFrame == readThroughFrame && range.ordinal == nextOrdinal && phase == Phase::primary);
    require(range.ordinal < std::numeric_limits<std::int64_t>::max());
    Entry entry;
    entry.range = range;
    entry.outcome = Outcome::unresolved(RecognitionFragmentFailure::Case::interrupted);
    entry.attemptedPhases = {Phase::primary};
    entry.primaryPreparation = preparation;
    entries.push_back(std::move(entry));
    // Both counters move together with the new entry, because `validate` compares them with the
    // end of the list. After the range 0 to 16000 with ordinal 0 they stand at 16000 and 1.
    readThroughFrame = range.endFrame;
    nextOrdinal = range.ordinal + 1;
  }
  recordChange(Mutation{Mutation::Reserve{range, phase, preparation}});
  return true;
}

// Replaces whatever outcome the entry had, even an accepted one. A missing entry, a missing
// attempt or an unfitting result is refused before the first write.
void Checkpoint::resolve(const RecognitionAudioRange& range, const Outcome& outcome) {
  auto index = entryIndex(range);
  require(index.has_value());
  // Only an attempt reserved in this cycle can be resolved: a replay checks the
  // attempted phase, so a resolution without one could never be read back.
  require(!entries[*index].attemptedPhases.empty());
  if (const auto* result = outcome.acceptedResult()) {
    result->validate();
    require(result->range == range && rawValue(result->engineID) == engineID);
  }
  Entry& entry = entries[*index];
  entry.outcome = outcome;
  terminalIncomplete.reset();
  // Recovery implies an earlier primary attempt, so when both are present the outcome belongs to
  // the recovery. `apply` checks that a replay would derive the same phase.
  Phase phase = entry.attemptedPhases.contains(Phase::recovery) ? Phase::recovery : Phase::primary;
  recordChange(Mutation{Mutation::Resolve{range, phase, outcome}});
}

// Fixes the recording's length at what has been reserved so far. With 16000 frames read through,
// 15999 is refused; repeating the same count records nothing and keeps a terminal mark.
void Checkpoint::seal(std::int64_t frameCount) {
  if (frameCount != readThroughFrame) throw FullAudioProgressiveRecognitionError::invalidTimeRange();
  if (sealedFrameCount == frameCount) return;
  sealedFrameCount = frameCount;
  terminalIncomplete.reset();
  recordChange(Mutation{Mutation::Seal{frameCount}});
}

// Needs a cycle, a seal at the current end and at least one failure, with no range still
// interrupted.
void Checkpoint::confirmIncomplete() {
  bool anyUnresolved = std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.outcome.isUnresolved(); });
  bool anyInterrupted = std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.outcome.isInterrupted(); });
  require(cycleID.has_value() && anyUnresolved && !anyInterrupted && sealedFrameCount == readThroughFrame);
  // The mark holds the current revision, so a later recorded change makes it stale. Going through
  // `recordChange` would do that at once: a mark at 5 beside a revision of 6.
  terminalIncomplete = TerminalIncomplete{*cycleID, revision};
  // The confirmation does not advance the revision: its change has equal base and new revision.
  pendingChanges.push_back(Change{recordID, *cycleID, revision, revision, Mutation{Mutation::ConfirmIncomplete{}}});
}

// Tests the conditions again instead of relying on the mark's presence, which lets `validate` use
// it to reject a stale mark.
bool Checkpoint::isConfirmedIncomplete() const {
  if (!terminalIncomplete || !cycleID || *cycleID != terminalIncomplete->cycleID) return false;
  if (terminalIncomplete->revision != revision) return false;
  if (sealedFrameCount != readThroughFrame) return false;
  bool anyUnresolved = std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.outcome.isUnresolved(); });
  bool anyInterrupted = std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.outcome.isInterrupted(); });
  return anyUnresolved && !anyInterrupted;
}

// Replays through the same methods that made the change, so their checks and side effects apply
// here too.
void Checkpoint::apply(const Change& change) {
  require(change.recordID == recordID && change.baseRevision == revision);
  std::visit(
      [&](const auto& mutation) {
        using T = std::decay_t<decltype(mutation)>;
        if constexpr (std::is_same_v<T, Mutation::BeginCycle>) {
          // The new cycle has to differ from the current one; otherwise `beginCycle` would return
          // without recording and the revision would not move.
          require(mutation.cycleID == change.cycleID && cycleID != mutation.cycleID);
          beginCycle(mutation.cycleID);
          return;
        } else {
          require(cycleID == change.cycleID);
          if constexpr (std::is_same_v<T, Mutation::Reserve>) {
            // False means that nothing was recorded, so such a reserve cannot be the source of a
            // change.
            require(reserve(mutation.range, mutation.phase, mutation.preparation));
          } else if constexpr (std::is_same_v<T, Mutation::Resolve>) {
            auto index = entryIndex(mutation.range);
            require(index.has_value());
            const auto& phases = entries[*index].attemptedPhases;
            require(phases.contains(mutation.phase));
            // `resolve` works out the phase itself. This makes sure it arrives at the recorded
            // one: a primary resolution is refused once a recovery attempt exists.
            require((mutation.phase == Phase::recovery) == phases.contains(Phase::recovery));
            resolve(mutation.range, mutation.outcome);
          } else if constexpr (std::is_same_v<T, Mutation::Seal>) {
            seal(mutation.frameCount);
          } else {
            confirmIncomplete();
          }
        }
      },
      change.mutation.value);
  // Catches a change whose effect differs from its claim: from base 4, a seal that reaches 5 fails
  // against a recorded 6.
  require(revision == change.revision);
  // The replayed methods queued these changes again, although they came from the record being
  // read.
  pendingChanges.clear();
}

void Checkpoint::validate(std::optional<std::int64_t> capturedFrameCount) const {
  // 1. Layout and engine.
  require(version == 1 || version == 2);
  // Checked early because the prefix step below dereferences the same lookup.
  require(fullAudioTranscriptionEngineIDFromRawValue(engineID).has_value());
  // 2. Counters.
  require(nextOrdinal >= 0 && readThroughFrame >= 0 && revision >= 0 && preparationPolicyVersion == 1);
  // 3. Frame counts.
  if (capturedFrameCount) {
    // An unsealed checkpoint may lag behind the capture, such as 32000 of 40000 frames; a sealed
    // one must match it exactly.
    require(readThroughFrame <= *capturedFrameCount);
    require(!sealedFrameCount || *sealedFrameCount == *capturedFrameCount);
  }
  require(!sealedFrameCount || *sealedFrameCount == readThroughFrame);
  // 4. Legacy prefix.
  if (legacyPrefix) {
    require(legacyPrefix->endFrame >= 0 && legacyPrefix->nextOrdinal >= 0);
    require(RecognitionFragmentResult::blocksFitRange(legacyPrefix->blocks, 0, legacyPrefix->endFrame));
    validateNativePayload(*fullAudioTranscriptionEngineIDFromRawValue(engineID), legacyPrefix->engineState, 0,
                          legacyPrefix->endFrame);
  }
  // 5. Entries continue one another from the base.
  std::int64_t ordinal = baseOrdinal();
  // `ordinal` and `frame` hold what the next entry must start with. They begin non-negative and
  // grow, which also keeps the length subtraction free of overflow.
  std::int64_t frame = baseFrame();
  for (const auto& entry : entries) {
    const auto& range = entry.range;
    require(range.ordinal == ordinal && range.startFrame == frame);
    require(range.startFrame < range.endFrame && range.endFrame - range.startFrame <= maximumFramesPerEntry);
    std::int64_t length = range.endFrame - range.startFrame;
    // An unresolved entry without attempts is normal after `beginCycle`; an accepted or
    // known-empty one is not.
    require(entry.outcome.isUnresolved() || !entry.attemptedPhases.empty());
    if (entry.primaryPreparation) validatePreparation(*entry.primaryPreparation, length);
    if (entry.recoveryPreparation) validatePreparation(*entry.recoveryPreparation, length);
    bool primary = entry.attemptedPhases.contains(Phase::primary);
    bool recovery = entry.attemptedPhases.contains(Phase::recovery);
    require(!entry.recoveryPreparation || recovery);
    require(!entry.primaryPreparation || primary);
    require(!recovery || primary);
    if (const auto* result = entry.outcome.acceptedResult()) {
      result->validate();
      require(result->range == range && rawValue(result->engineID) == engineID);
    }
    // Guards the counters against overflow on hostile input; a real recording never comes near.
    require(ordinal < std::numeric_limits<std::int64_t>::max());
    ordinal += 1;
    frame = range.endFrame;
  }
  // 6. The counters meet the end of the entries.
  require(frame == readThroughFrame && ordinal == nextOrdinal);
  // 7. Layout-specific rules.
  if (version == 2) {
    require(cycleID.has_value());
    require(!legacyPrefix || sourceBackupName.has_value());
  } else {
    // Version 1 has nothing but the prefix: no entries, cycle or terminal mark.
    require(legacyPrefix.has_value() && entries.empty() && !cycleID && !terminalIncomplete);
  }
  // 8. A terminal mark is only kept while it still holds.
  require(!terminalIncomplete || isConfirmedIncomplete());
  // 9. Backup names.
  require(!sourceBackupName || isBackupName(*sourceBackupName));
}

void Checkpoint::requireSameIdentity(const Checkpoint& other) const { require(identity() == other.identity()); }

}  // namespace korvello
