/*
 * Exercises the checkpoint's mutations through tables of cases, in which each row builds or edits
 * a fresh checkpoint, makes one call and compares the result with a copy taken before it. Small
 * builders bring a fixture checkpoint into the states the rows start from: accepted, confirmed
 * incomplete, or interrupted under an older cycle. Separate tests cover replay of single changes,
 * validation and identity. The last test runs seeded random operations and demands that the live
 * checkpoint, a replay of its recorded changes and the state read back from a journal agree.
 */
#include <gtest/gtest.h>

#include "core/json.h"
#include <functional>
#include <random>

#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "transcription/core/testing/fake_lomarind_tessivane_payload_validator.h"
#include "transcription/core/post_recording_job_snapshot.h"
#include "transcription/progressive/progressive_transcription_checkpoint.h"
#include "transcription/progressive/progressive_transcription_journal.h"
#include "transcription/progressive/testing/progressive_checkpoint_fixtures.h"

namespace korvello {
namespace {

using Checkpoint = ProgressiveTranscriptionCheckpoint;
using Outcome = Checkpoint::Outcome;
using Phase = RecognitionAttemptPhase;
using Failure = RecognitionFragmentFailure::Case;
using ErrorCase = FullAudioProgressiveRecognitionError::Case;
using testing::newTestCheckpoint;
using testing::testMetrics;
using testing::testResult;
using testing::testUuid;

// Ordinal, start and end frame. The two ranges touch at frame 16000 and have consecutive ordinals,
// so `kSecond` can be reserved right after `kFirst`. At 16000 frames a second each lasts one
// second.
constexpr RecognitionAudioRange kFirst{0, 0, 16000};
constexpr RecognitionAudioRange kSecond{1, 16000, 32000};

// The error case a call ends with, or none when it returns.
std::optional<ErrorCase> errorOf(const std::function<void()>& body) {
  // Errors of other types pass through and fail the running test, so a result of none means that
  // the call really returned.
  try {
    body();
  } catch (const FullAudioProgressiveRecognitionError& error) {
    return error.errorCase();
  }
  return std::nullopt;
}

// kFirst unresolved after a failed primary attempt, sealed and confirmed incomplete.
Checkpoint confirmedCheckpoint() {
  // The order is forced: `reserve` leaves the range interrupted, and `confirmIncomplete` refuses
  // that until `resolve` has stored a real failure and `seal` has fixed the length. The three
  // recorded steps advance the revision; the confirmation does not.
  Checkpoint checkpoint = newTestCheckpoint();
  checkpoint.reserve(kFirst, Phase::primary, std::nullopt);
  checkpoint.resolve(kFirst, Outcome::unresolved(Failure::emptyTranscription));
  checkpoint.seal(16000);
  checkpoint.confirmIncomplete();
  return checkpoint;
}

// Left unsealed, with 16000 frames read through and 1 as the next ordinal, so that `kSecond`
// continues it.
Checkpoint withAcceptedFirst() {
  Checkpoint checkpoint = newTestCheckpoint();
  checkpoint.reserve(kFirst, Phase::primary, std::nullopt);
  checkpoint.resolve(kFirst, Outcome::accepted(testResult(kFirst)));
  return checkpoint;
}

// kFirst interrupted, then a new cycle forgot its attempts.
Checkpoint interruptedInOldCycle() {
  Checkpoint checkpoint = newTestCheckpoint();
  checkpoint.reserve(kFirst, Phase::primary, testMetrics(16000));
  // The identifier must differ from the fixture's cycle, or the call would do nothing. Afterwards
  // the entry is still interrupted but has no attempted phase, so neither `resolve` nor a recovery
  // attempt is allowed before a new primary.
  checkpoint.beginCycle(testUuid(101));
  return checkpoint;
}

// Sorts the ways a reserve can end into three: recorded, refused with an error, or quietly
// returning false because the phase was already attempted.
TEST(ProgressiveTranscriptionCheckpointCycles, ReserveRules) {
  enum class Expect { recorded, alreadyAttempted, invalidState };
  struct Case {
    const char* name;
    std::function<Checkpoint()> setup;
    RecognitionAudioRange range;
    Phase phase;
    std::optional<std::int64_t> preparationFrames;
    Expect expect;
  };
  // The refused rows stop at different checks. 480001 frames, an empty range and a negative
  // ordinal fail on shape; a start at 16000 or an ordinal of 1 has a good shape but does not
  // continue an empty checkpoint; metrics of 8000 frames do not fit a range of 16000.
  const std::vector<Case> cases = {
      {"full 30 s first range", [] { return newTestCheckpoint(); }, {0, 0, 480000}, Phase::primary, 480000, Expect::recorded},
      {"one frame too long", [] { return newTestCheckpoint(); }, {0, 0, 480001}, Phase::primary, std::nullopt, Expect::invalidState},
      {"empty range", [] { return newTestCheckpoint(); }, {0, 0, 0}, Phase::primary, std::nullopt, Expect::invalidState},
      {"negative ordinal", [] { return newTestCheckpoint(); }, {-1, 0, 10}, Phase::primary, std::nullopt, Expect::invalidState},
      {"first range not at frame 0", [] { return newTestCheckpoint(); }, {0, 16000, 32000}, Phase::primary, std::nullopt, Expect::invalidState},
      {"ordinal skips", [] { return newTestCheckpoint(); }, {1, 0, 16000}, Phase::primary, std::nullopt, Expect::invalidState},
      {"new range as recovery", [] { return newTestCheckpoint(); }, kFirst, Phase::recovery, std::nullopt, Expect::invalidState},
      {"metrics of another length", [] { return newTestCheckpoint(); }, kFirst, Phase::primary, 8000, Expect::invalidState},
      {"accepted range", withAcceptedFirst, kFirst, Phase::primary, std::nullopt, Expect::invalidState},
      {"same phase twice", confirmedCheckpoint, kFirst, Phase::primary, std::nullopt, Expect::alreadyAttempted},
      {"recovery after failed primary", confirmedCheckpoint, kFirst, Phase::recovery, 16000, Expect::recorded},
      {"recovery before primary in a new cycle", interruptedInOldCycle, kFirst, Phase::recovery, std::nullopt, Expect::invalidState},
      {"primary again in a new cycle", interruptedInOldCycle, kFirst, Phase::primary, std::nullopt, Expect::recorded},
      {"continuing range", withAcceptedFirst, kSecond, Phase::primary, 16000, Expect::recorded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Checkpoint checkpoint = c.setup();
    // The reference for what the call may change; the expectations below are stated relative to
    // it, so they hold for any starting revision.
    Checkpoint before = checkpoint;
    std::optional<RecognitionAudioPreparation::Metrics> preparation;
    if (c.preparationFrames) preparation = testMetrics(*c.preparationFrames);
    bool recorded = false;
    auto error = errorOf([&] { recorded = checkpoint.reserve(c.range, c.phase, preparation); });
    // Whatever happens, a terminal mark does not survive a reserve.
    EXPECT_FALSE(checkpoint.terminalIncomplete.has_value());
    switch (c.expect) {
      case Expect::recorded: {
        ASSERT_FALSE(error.has_value());
        EXPECT_TRUE(recorded);
        EXPECT_EQ(checkpoint.revision, before.revision + 1);
        ASSERT_EQ(checkpoint.pendingChanges.size(), before.pendingChanges.size() + 1);
        // Compares the whole change, so a wrong cycle, base revision, phase or lost preparation
        // shows up here and not first in a replay.
        EXPECT_EQ(checkpoint.pendingChanges.back(),
                  (Checkpoint::Change{checkpoint.recordID, *checkpoint.cycleID, before.revision, before.revision + 1,
                                      {Checkpoint::Mutation::Reserve{c.range, c.phase, preparation}}}));
        auto index = checkpoint.entryIndex(c.range);
        ASSERT_TRUE(index.has_value());
        const auto& entry = checkpoint.entries[*index];
        EXPECT_TRUE(entry.attemptedPhases.contains(c.phase));
        // A primary attempt must leave the range interrupted even where an earlier cycle had
        // stored something else; the recovery branch checks the opposite, that the stored failure
        // survives.
        if (c.phase == Phase::primary) {
          EXPECT_TRUE(entry.outcome.isInterrupted());
          EXPECT_EQ(entry.primaryPreparation, preparation);
        } else {
          EXPECT_EQ(entry.outcome, before.entries[*index].outcome) << "a recovery attempt keeps the failure";
          EXPECT_EQ(entry.recoveryPreparation, preparation);
        }
        // Trying a known range again leaves the counter alone, while a new range moves it: the
        // recovery row stays at 16000 and the continuing row goes from 16000 to 32000.
        EXPECT_EQ(checkpoint.readThroughFrame, std::max(before.readThroughFrame, c.range.endFrame));
        // Throws if the reserve left an inconsistent state, which ends the test as a failure.
        checkpoint.validate(std::nullopt);
        break;
      }
      case Expect::alreadyAttempted:
        ASSERT_FALSE(error.has_value());
        EXPECT_FALSE(recorded);
        // Nothing may reach the journal in this case. The terminal mark is nevertheless gone from
        // memory, which the last expectation of this branch confirms.
        EXPECT_EQ(checkpoint.revision, before.revision);
        EXPECT_EQ(checkpoint.pendingChanges, before.pendingChanges);
        EXPECT_FALSE(checkpoint.isConfirmedIncomplete());
        break;
      case Expect::invalidState:
        EXPECT_EQ(error, ErrorCase::invalidState);
        // A refused reserve must leave no trace in the entries or the revision; otherwise the next
        // change would have a base that no recorded change leads to.
        EXPECT_EQ(checkpoint.revision, before.revision);
        EXPECT_EQ(checkpoint.entries, before.entries);
        break;
    }
  }
}

TEST(ProgressiveTranscriptionCheckpointCycles, ResolveRules) {
  testing::FakeLomarindTessivanePayloadValidator lomarindValidator;  // accepts every payload
  RecognitionFragmentResult otherEngine = testResult(kFirst);
  // Range and blocks stay right, so the engine is the one thing that does not match the
  // checkpoint.
  otherEngine.engineID = FullAudioTranscriptionEngineID::lomarindTessivane;
  RecognitionFragmentResult blockOutside = testResult(kFirst);
  // The range ends at 1.0 seconds, so a block ending at 1.0001 lies just outside it and the
  // result's own validation fails.
  blockOutside.blocks[0].endTime = 1.0001;
  struct Case {
    const char* name;
    std::function<Checkpoint()> setup;
    RecognitionAudioRange range;
    Outcome outcome;
    bool accepted;
  };
  auto reserved = [] {
    Checkpoint c = newTestCheckpoint();
    c.reserve(kFirst, Phase::primary, std::nullopt);
    return c;
  };
  // The refused rows cover a missing entry, a missing attempt and an unfit result. The range 0 to
  // 15999 shares its ordinal with the stored entry and still counts as unknown, because the lookup
  // compares the frames too. The last rows show that an outcome can be replaced.
  const std::vector<Case> cases = {
      {"no entry", [] { return newTestCheckpoint(); }, kFirst, Outcome::knownEmpty(RecognitionKnownEmptyReason::noSpeech), false},
      {"result range one frame off", reserved, kFirst, Outcome::accepted(testResult({0, 0, 15999})), false},
      {"result of another engine", reserved, kFirst, Outcome::accepted(otherEngine), false},
      {"result that does not validate", reserved, kFirst, Outcome::accepted(blockOutside), false},
      {"attempt forgotten by a new cycle", interruptedInOldCycle, kFirst,
       Outcome::knownEmpty(RecognitionKnownEmptyReason::noSpeech), false},
      {"entry range differs", reserved, {0, 0, 15999}, Outcome::knownEmpty(RecognitionKnownEmptyReason::noSpeech), false},
      {"accepted", reserved, kFirst, Outcome::accepted(testResult(kFirst)), true},
      {"accepted replaced by known empty", withAcceptedFirst, kFirst, Outcome::knownEmpty(RecognitionKnownEmptyReason::zeroPCM), true},
      {"failure on a confirmed checkpoint", confirmedCheckpoint, kFirst, Outcome::unresolved(Failure::decodingLogProbabilityThreshold), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Checkpoint checkpoint = c.setup();
    Checkpoint before = checkpoint;
    auto error = errorOf([&] { checkpoint.resolve(c.range, c.outcome); });
    if (!c.accepted) {
      EXPECT_EQ(error, ErrorCase::invalidState);
      // Compares the entire checkpoint, pending changes included: `resolve` has to finish its
      // checks before it writes.
      EXPECT_EQ(checkpoint, before);
      continue;
    }
    ASSERT_FALSE(error.has_value());
    EXPECT_EQ(checkpoint.entries[0].outcome, c.outcome);
    EXPECT_FALSE(checkpoint.terminalIncomplete.has_value());
    EXPECT_EQ(checkpoint.revision, before.revision + 1);
    // None of the accepted rows has reserved a recovery, so the phase worked out by `resolve` is
    // primary.
    EXPECT_EQ(checkpoint.pendingChanges.back().mutation,
              (Checkpoint::Mutation{Checkpoint::Mutation::Resolve{c.range, Phase::primary, c.outcome}}));
  }

  // After a recovery reservation the change names the recovery phase.
  Checkpoint checkpoint = confirmedCheckpoint();
  // The entry now has both phases, and the resolution must be booked on the later one.
  checkpoint.reserve(kFirst, Phase::recovery, std::nullopt);
  checkpoint.resolve(kFirst, Outcome::accepted(testResult(kFirst)));
  EXPECT_EQ(std::get<Checkpoint::Mutation::Resolve>(checkpoint.pendingChanges.back().mutation.value).phase, Phase::recovery);
}

// Walks one checkpoint towards a confirmation and tries to confirm too early at two points on the
// way: while the range is interrupted, and once it has failed but is not sealed.
TEST(ProgressiveTranscriptionCheckpointCycles, SealAndConfirmIncomplete) {
  Checkpoint checkpoint = newTestCheckpoint();
  checkpoint.reserve(kFirst, Phase::primary, std::nullopt);
  // A wrong frame count has its own error case, unlike the other refusals here.
  EXPECT_EQ(errorOf([&] { checkpoint.seal(15999); }), ErrorCase::invalidTimeRange);
  EXPECT_EQ(errorOf([&] { checkpoint.confirmIncomplete(); }), ErrorCase::invalidState) << "interrupted entry";
  checkpoint.resolve(kFirst, Outcome::unresolved(Failure::emptyTranscription));
  EXPECT_EQ(errorOf([&] { checkpoint.confirmIncomplete(); }), ErrorCase::invalidState) << "not sealed";
  checkpoint.seal(16000);
  std::int64_t sealedRevision = checkpoint.revision;
  checkpoint.seal(16000);
  EXPECT_EQ(checkpoint.revision, sealedRevision) << "sealing twice records one change";

  // Works on copies, so that taking away the cycle or the failure does not disturb the checkpoint
  // that is confirmed further down.
  Checkpoint noCycle = checkpoint;
  noCycle.cycleID.reset();
  EXPECT_EQ(errorOf([&] { noCycle.confirmIncomplete(); }), ErrorCase::invalidState);
  Checkpoint allAccepted = checkpoint;
  // Resolving keeps the seal, which leaves the lack of an unresolved range as the reason for the
  // refusal.
  allAccepted.resolve(kFirst, Outcome::accepted(testResult(kFirst)));
  EXPECT_EQ(errorOf([&] { allAccepted.confirmIncomplete(); }), ErrorCase::invalidState) << "nothing unresolved";

  // Counted beforehand because the confirmation adds a pending change without moving the revision,
  // so the revision alone would not show that it was recorded.
  std::size_t pending = checkpoint.pendingChanges.size();
  checkpoint.confirmIncomplete();
  EXPECT_TRUE(checkpoint.isConfirmedIncomplete());
  EXPECT_EQ(checkpoint.revision, sealedRevision) << "confirmation does not advance the revision";
  ASSERT_EQ(checkpoint.pendingChanges.size(), pending + 1);
  EXPECT_EQ(checkpoint.pendingChanges.back().baseRevision, checkpoint.revision);
  EXPECT_EQ(checkpoint.pendingChanges.back().revision, checkpoint.revision);
  checkpoint.validate(std::nullopt);

  struct After {
    const char* name;
    std::function<void(Checkpoint&)> step;
    bool staysConfirmed;
  };
  // The first two steps return before they touch anything, so the confirmation survives. The
  // others end it, including the reserve that returns false, which clears the mark without
  // recording a change.
  const std::vector<After> afters = {
      {"repeated seal", [](Checkpoint& c) { c.seal(16000); }, true},
      {"same cycle", [](Checkpoint& c) { c.beginCycle(testUuid(100)); }, true},
      {"new cycle", [](Checkpoint& c) { c.beginCycle(testUuid(101)); }, false},
      {"reserve recovery", [](Checkpoint& c) { c.reserve(kFirst, Phase::recovery, std::nullopt); }, false},
      {"reserve returning false", [](Checkpoint& c) { EXPECT_FALSE(c.reserve(kFirst, Phase::primary, std::nullopt)); }, false},
      {"resolve", [](Checkpoint& c) { c.resolve(kFirst, Outcome::unresolved(Failure::emptyTranscription)); }, false},
      {"new range", [](Checkpoint& c) { c.reserve(kSecond, Phase::primary, std::nullopt); }, false},
  };
  for (const auto& after : afters) {
    SCOPED_TRACE(after.name);
    // Each step starts from the confirmed state, not from what the previous step left.
    Checkpoint copy = checkpoint;
    after.step(copy);
    EXPECT_EQ(copy.isConfirmedIncomplete(), after.staysConfirmed);
  }
}

// Sets up an accepted range beside one that failed and then had a recovery reserved, so the second
// has both phases and both preparations to lose.
TEST(ProgressiveTranscriptionCheckpointCycles, BeginCycleForgetsAttemptsOfUnresolvedRangesOnly) {
  Checkpoint checkpoint = newTestCheckpoint();
  checkpoint.reserve(kFirst, Phase::primary, testMetrics(16000));
  checkpoint.resolve(kFirst, Outcome::accepted(testResult(kFirst)));
  checkpoint.reserve(kSecond, Phase::primary, testMetrics(16000));
  checkpoint.resolve(kSecond, Outcome::unresolved(Failure::emptyTranscription));
  checkpoint.reserve(kSecond, Phase::recovery, testMetrics(16000));
  Checkpoint before = checkpoint;

  checkpoint.beginCycle(testUuid(100));
  // The comparison includes revision and pending changes, so a repeated cycle must be a complete
  // no-op.
  EXPECT_EQ(checkpoint, before) << "the current cycle records nothing";

  checkpoint.beginCycle(testUuid(101));
  EXPECT_EQ(checkpoint.cycleID, testUuid(101));
  // The accepted entry keeps its phases and metrics; without an attempt it would no longer
  // validate.
  EXPECT_EQ(checkpoint.entries[0], before.entries[0]);
  EXPECT_TRUE(checkpoint.entries[1].attemptedPhases.empty());
  EXPECT_FALSE(checkpoint.entries[1].primaryPreparation.has_value());
  EXPECT_FALSE(checkpoint.entries[1].recoveryPreparation.has_value());
  // The attempts are forgotten but the reason of the last failure is not, so the range does not
  // turn into an interrupted one.
  EXPECT_EQ(checkpoint.entries[1].outcome, Outcome::unresolved(Failure::emptyTranscription));
  // The change is filed under the cycle it starts, not the one it ends. Replay relies on this when
  // it compares the two identifiers.
  EXPECT_EQ(checkpoint.pendingChanges.back(),
            (Checkpoint::Change{checkpoint.recordID, testUuid(101), before.revision, before.revision + 1,
                                {Checkpoint::Mutation::BeginCycle{testUuid(101)}}}));

  // Without a cycle the revision advances but nothing is recorded.
  Checkpoint noCycle = newTestCheckpoint();
  noCycle.cycleID.reset();
  noCycle.reserve(kFirst, Phase::primary, std::nullopt);
  // The fixture starts at revision 0, so a single reserve leads to 1.
  EXPECT_EQ(noCycle.revision, 1);
  EXPECT_TRUE(noCycle.pendingChanges.empty());
}

// The base has both phases attempted on `kFirst`, a stored failure and no seal. Three recorded
// steps lead there.
TEST(ProgressiveTranscriptionCheckpointCycles, ApplyRefusesChangesThatDoNotFit) {
  Checkpoint base = newTestCheckpoint();
  base.reserve(kFirst, Phase::primary, std::nullopt);
  base.resolve(kFirst, Outcome::unresolved(Failure::emptyTranscription));
  base.reserve(kFirst, Phase::recovery, std::nullopt);
  // Leaves a checkpoint that looks as if its history had been stored, so the check after the valid
  // replay sees just what `apply` leaves.
  base.pendingChanges.clear();
  const Uuid record = base.recordID;
  const Uuid cycle = *base.cycleID;
  const std::int64_t rev = base.revision;
  using M = Checkpoint::Mutation;
  struct Case {
    const char* name;
    Checkpoint::Change change;
  };
  // Most rows vary one part of a change that would otherwise fit. The row that skips a revision
  // gets furthest: its seal succeeds and reaches `rev + 1`, and the closing comparison with `rev +
  // 2` refuses it.
  const std::vector<Case> cases = {
      {"base revision differs", {record, cycle, rev - 1, rev, {M::Seal{16000}}}},
      {"other record", {testUuid(2), cycle, rev, rev + 1, {M::Seal{16000}}}},
      {"begin the current cycle", {record, cycle, rev, rev + 1, {M::BeginCycle{cycle}}}},
      {"begin cycle naming another", {record, testUuid(7), rev, rev + 1, {M::BeginCycle{testUuid(8)}}}},
      {"change of another cycle", {record, testUuid(7), rev, rev + 1, {M::Seal{16000}}}},
      {"phase already attempted", {record, cycle, rev, rev + 1, {M::Reserve{kFirst, Phase::recovery, std::nullopt}}}},
      {"primary resolve after recovery attempt",
       {record, cycle, rev, rev + 1, {M::Resolve{kFirst, Phase::primary, Outcome::unresolved(Failure::emptyTranscription)}}}},
      {"resolve of unknown range",
       {record, cycle, rev, rev + 1, {M::Resolve{kSecond, Phase::primary, Outcome::unresolved(Failure::emptyTranscription)}}}},
      {"revision skips", {record, cycle, rev, rev + 2, {M::Seal{16000}}}},
      {"confirmation that advances", {record, cycle, rev, rev + 1, {M::ConfirmIncomplete{}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per row is needed because a failed `apply` may already have changed its
    // checkpoint.
    Checkpoint checkpoint = base;
    EXPECT_EQ(errorOf([&] { checkpoint.apply(c.change); }), ErrorCase::invalidState);
  }

  Checkpoint checkpoint = base;
  // Recovery is the phase that fits here, since it was reserved last; the same resolution booked
  // on the primary phase is refused in the table above.
  checkpoint.apply({record, cycle, rev, rev + 1, {M::Resolve{kFirst, Phase::recovery, Outcome::accepted(testResult(kFirst))}}});
  EXPECT_EQ(checkpoint.revision, rev + 1);
  // Replaying must not queue the change for the journal a second time.
  EXPECT_TRUE(checkpoint.pendingChanges.empty());
  EXPECT_EQ(checkpoint.acceptedResults().size(), 1u);
}

// Rows edit a valid starting state: `kFirst` accepted with metrics, `kSecond` reserved and still
// interrupted, 32000 frames read through, next ordinal 2, no seal.
TEST(ProgressiveTranscriptionCheckpointCycles, ValidateRules) {
  struct Case {
    const char* name;
    std::function<void(Checkpoint&)> change;
    std::optional<std::int64_t> capturedFrameCount;
    bool valid;
  };
  const std::string backup = "late-" + std::string(64, 'c');
  // The frame counts are chosen around 32000. A capture of 31999 is too short and one of 40000 is
  // fine while unsealed, but a seal at 32000 then contradicts 40000. The rows for gap, ordinal and
  // counters each break the chain at one point.
  const std::vector<Case> cases = {
      {"unchanged", [](Checkpoint&) {}, std::nullopt, true},
      {"policy 2", [](Checkpoint& c) { c.preparationPolicyVersion = 2; }, std::nullopt, false},
      {"version 3", [](Checkpoint& c) { c.version = 3; }, std::nullopt, false},
      {"unknown engine", [](Checkpoint& c) { c.engineID = "whisperCpp"; }, std::nullopt, false},
      {"version 2 without cycle", [](Checkpoint& c) { c.cycleID.reset(); }, std::nullopt, false},
      {"negative revision", [](Checkpoint& c) { c.revision = -1; }, std::nullopt, false},
      {"captured count below read-through", [](Checkpoint&) {}, 31999, false},
      {"captured count above read-through", [](Checkpoint&) {}, 40000, true},
      {"sealed at another captured count", [](Checkpoint& c) { c.seal(32000); }, 40000, false},
      {"sealed at the captured count", [](Checkpoint& c) { c.seal(32000); }, 32000, true},
      {"sealed count not read-through", [](Checkpoint& c) { c.sealedFrameCount = 16000; }, std::nullopt, false},
      {"entry gap", [](Checkpoint& c) { c.entries[1].range = {1, 16001, 32000}; }, std::nullopt, false},
      {"entry ordinal", [](Checkpoint& c) { c.entries[1].range.ordinal = 2; }, std::nullopt, false},
      {"next ordinal", [](Checkpoint& c) { c.nextOrdinal = 3; }, std::nullopt, false},
      {"read-through", [](Checkpoint& c) { c.readThroughFrame = 32001; }, std::nullopt, false},
      {"accepted without attempt", [](Checkpoint& c) { c.entries[0].attemptedPhases.clear(); }, std::nullopt, false},
      {"recovery without primary", [](Checkpoint& c) { c.entries[1].attemptedPhases = {Phase::recovery}; }, std::nullopt, false},
      {"preparation of another length",
       [](Checkpoint& c) { c.entries[0].primaryPreparation = testMetrics(8000); }, std::nullopt, false},
      {"recovery preparation without recovery",
       [](Checkpoint& c) { c.entries[0].recoveryPreparation = testMetrics(16000); }, std::nullopt, false},
      {"result of another range",
       [](Checkpoint& c) { c.entries[0].outcome = Outcome::accepted(testResult({0, 0, 8000})); }, std::nullopt, false},
      {"terminal mark of an old revision",
       [](Checkpoint& c) {
         // The second range is still interrupted at this point and would block the confirmation.
         // Once a valid mark exists, moving it back by one revision makes it stale.
         c.resolve(kSecond, Outcome::unresolved(Failure::emptyTranscription));
         c.seal(32000);
         c.confirmIncomplete();
         c.terminalIncomplete->revision -= 1;
       },
       std::nullopt, false},
      {"backup name", [&](Checkpoint& c) { c.sourceBackupName = backup; }, std::nullopt, true},
      {"backup name in upper case", [&](Checkpoint& c) { c.sourceBackupName = "late-" + std::string(64, 'C'); }, std::nullopt, false},
      {"backup name too short", [&](Checkpoint& c) { c.sourceBackupName = "late-" + std::string(63, 'c'); }, std::nullopt, false},
      {"legacy prefix without backup name",
       [](Checkpoint& c) {
         // Decoding gives a valid version-1 checkpoint. Raising the version and adding a cycle
         // meets the other rules of version 2, so what remains to be refused is the missing backup
         // name.
         c = Checkpoint(decodeProgressiveTranscriptionCheckpoint(parseJson(testing::legacyDocument(c.recordID, 16000, 1))));
         c.version = 2;
         c.cycleID = testUuid(100);
       },
       std::nullopt, false},
      {"legacy prefix with backup name",
       [&](Checkpoint& c) {
         c = Checkpoint(decodeProgressiveTranscriptionCheckpoint(parseJson(testing::legacyDocument(c.recordID, 16000, 1))));
         c.version = 2;
         c.cycleID = testUuid(100);
         // The one difference from the row before, and it makes the checkpoint valid.
         c.sourceBackupName = backup;
       },
       std::nullopt, true},
      {"version 1 with a cycle",
       [](Checkpoint& c) {
         c = Checkpoint(decodeProgressiveTranscriptionCheckpoint(parseJson(testing::legacyDocument(c.recordID, 16000, 1))));
         // The version is left at 1, a layout that allows no cycle.
         c.cycleID = testUuid(100);
       },
       std::nullopt, false},
      {"legacy blocks beyond the prefix",
       [](Checkpoint& c) {
         c = Checkpoint(decodeProgressiveTranscriptionCheckpoint(parseJson(testing::legacyDocument(c.recordID, 16000, 1))));
         // Both numbers are lowered together so that the counters still meet. What remains wrong
         // is a block that reaches past frame 15999.
         c.legacyPrefix->endFrame = 15999;
         c.readThroughFrame = 15999;
       },
       std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Checkpoint checkpoint = newTestCheckpoint();
    checkpoint.reserve(kFirst, Phase::primary, testMetrics(16000));
    checkpoint.resolve(kFirst, Outcome::accepted(testResult(kFirst)));
    checkpoint.reserve(kSecond, Phase::primary, std::nullopt);
    // Edits the fields directly where no mutation would produce the broken state.
    c.change(checkpoint);
    Checkpoint before = checkpoint;
    auto error = errorOf([&] { checkpoint.validate(c.capturedFrameCount); });
    EXPECT_EQ(error.has_value(), !c.valid);
    // Validation must leave the checkpoint alone whether it passes or throws.
    EXPECT_EQ(checkpoint, before);
  }
}

// The job below is set to agree with the fixture checkpoint in record, language, engine and
// models; the first check would throw if it did not.
TEST(ProgressiveTranscriptionCheckpointCycles, IdentityChecks) {
  PostRecordingJobSnapshot job;
  job.recordID = testUuid(1);
  job.language = RecordLanguage::locale(AppLanguage::en);
  job.fullAudioTranscriptionEngineID = FullAudioTranscriptionEngineID::whisperCppSondrel;
  job.fullAudioWhisperCppModel = WhisperModel::largeV3TurboQ5_0;
  Checkpoint checkpoint = newTestCheckpoint();
  checkpoint.validateIdentity(job);

  struct Case {
    const char* name;
    std::function<void(PostRecordingJobSnapshot&)> change;
  };
  // Each row spoils one field and leaves the rest matching. A missing model counts as a
  // difference, and so does an additional one for the other engine.
  const std::vector<Case> mismatches = {
      {"record", [](PostRecordingJobSnapshot& j) { j.recordID = testUuid(2); }},
      {"language", [](PostRecordingJobSnapshot& j) { j.language = RecordLanguage::detect(); }},
      {"engine", [](PostRecordingJobSnapshot& j) { j.fullAudioTranscriptionEngineID = FullAudioTranscriptionEngineID::lomarindTessivane; }},
      {"no whisper model", [](PostRecordingJobSnapshot& j) { j.fullAudioWhisperCppModel.reset(); }},
      {"other whisper model", [](PostRecordingJobSnapshot& j) { j.fullAudioWhisperCppModel = WhisperModel::largeV3TurboF16; }},
      {"a Lomarind model too", [](PostRecordingJobSnapshot& j) { j.fullAudioLomarindModel = LomarindModel::largeV3F16; }},
  };
  for (const auto& c : mismatches) {
    SCOPED_TRACE(c.name);
    PostRecordingJobSnapshot other = job;
    c.change(other);
    EXPECT_EQ(errorOf([&] { checkpoint.validateIdentity(other); }), ErrorCase::invalidState);
  }

  job.language = RecordLanguage::locale(AppLanguage::ptBR);
  // Shows the text a locale is compared as: the region stays in the identity, so a plain language
  // code would not match.
  checkpoint.language = "locale:pt-BR";
  checkpoint.validateIdentity(job);

  Checkpoint other = checkpoint;
  // Progress is no part of the identity: two checkpoints at different revisions and with different
  // entries still belong together.
  other.revision = 9;
  other.entries.clear();
  checkpoint.requireSameIdentity(other);
  // An absent model and a present one are different identities.
  other.lomarindModel = "large_v3_f16";
  EXPECT_EQ(errorOf([&] { checkpoint.requireSameIdentity(other); }), ErrorCase::invalidState);
}

// Random operation sequences, valid and invalid: replaying the recorded
// changes on the starting state gives the live checkpoint, and a journal that
// saved along the way reads back the same state.
TEST(ProgressiveTranscriptionCheckpointCycles, ReplayOfRecordedChangesEqualsTheLiveCheckpoint) {
  // Keeps the metrics per length, so they are built once and reused across the seeds. The 2001
  // slots let a length from 1 to 2000 serve as its own index; slot 0 stays unused.
  std::vector<std::optional<RecognitionAudioPreparation::Metrics>> metricsByLength(2001);
  auto metricsFor = [&](std::int64_t frames) {
    // Other lengths have no slot and must not be used as an index.
    if (frames < 1 || frames > 2000) return testMetrics(frames);
    auto& slot = metricsByLength[static_cast<std::size_t>(frames)];
    if (!slot) slot = testMetrics(frames);
    return *slot;
  };

  // The seed is part of the trace, so a failing sequence can be found and run again.
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Draws from 0 to 99, so `chance(30)` holds for the 30 values from 0 to 29.
    auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; };
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };

    Checkpoint live = newTestCheckpoint(testUuid(100));
    // Copied before the first operation: this is the state that the recorded changes are replayed
    // on at the end.
    const Checkpoint start = live;
    testing::MemoryJournalFile file;
    ProgressiveTranscriptionJournal journal(FileURL::file("/records/r/transcript.md"), file.io());
    // The journal gets the starting state first, and the sequence goes on with the checkpoint that
    // `save` returns.
    live = journal.save(live, FileURL::file("/records/r/transcript.md"));
    std::vector<Checkpoint::Change> recorded;
    // Starts above the fixture's cycle 100, so a drawn cycle is new. At most 80 steps take it to
    // 181, which fits in eight bits.
    std::uint8_t nextCycle = 101;

    for (int step = 0; step < 80; ++step) {
      auto existingRange = [&]() -> RecognitionAudioRange {
        // With no entries, or one time in ten, the range is made up: start 0, 100 or 200 and 1 to
        // 200 frames long. Most of these match no entry and test the refusals.
        if (live.entries.empty() || chance(10)) {
          std::int64_t start = pick(3) * 100;
          return {pick(3), start, start + 1 + pick(200)};
        }
        return live.entries[static_cast<std::size_t>(pick(static_cast<int>(live.entries.size())))].range;
      };
      try {
        // Two of the six draws reserve, so that the sequence builds up entries for the other
        // operations to work on.
        switch (pick(6)) {
          case 0:
            // Stays on the current cycle three times in ten, which must record nothing.
            live.beginCycle(chance(30) ? *live.cycleID : testUuid(nextCycle++));
            break;
          case 1:
          case 2: {
            RecognitionAudioRange range;
            Phase phase = chance(70) ? Phase::primary : Phase::recovery;
            if (chance(50)) {
              // Continues the recording correctly, with 1 to 2000 frames. Combined with a recovery
              // phase it is still refused, as a new range must start with a primary attempt.
              range = {live.nextOrdinal, live.readThroughFrame, live.readThroughFrame + 1 + pick(2000)};
            } else {
              range = existingRange();
            }
            std::optional<RecognitionAudioPreparation::Metrics> preparation;
            // One time in ten the metrics are for 5 frames, which fits almost no range and is then
            // refused.
            if (chance(50)) preparation = metricsFor(chance(90) ? range.endFrame - range.startFrame : 5);
            live.reserve(range, phase, preparation);
            break;
          }
          case 3: {
            RecognitionAudioRange range = existingRange();
            switch (pick(4)) {
              // An empty text is accepted as a result too, so it takes part in the replay.
              case 0: live.resolve(range, Outcome::accepted(testResult(range, chance(50) ? "text" : ""))); break;
              case 1: live.resolve(range, Outcome::knownEmpty(RecognitionKnownEmptyReason::noSpeech)); break;
              case 2: live.resolve(range, Outcome::unresolved(Failure::interrupted)); break;
              default: live.resolve(range, Outcome::unresolved(Failure::decodingCompressionRatioThreshold)); break;
            }
            break;
          }
          case 4:
            // The extra frame makes the seal fail with `invalidTimeRange`, the second error case
            // this loop has to survive.
            live.seal(chance(85) ? live.readThroughFrame : live.readThroughFrame + 1);
            break;
          default:
            live.confirmIncomplete();
            break;
        }
      } catch (const FullAudioProgressiveRecognitionError&) {
        // Invalid operations are part of the sequence; they record nothing.
      }

      // A permitted step can leave a state that does not validate: a new range after a seal moves
      // `readThroughFrame` past the sealed count. Such changes stay pending until a later state
      // validates.
      bool valid = !errorOf([&] { live.validate(std::nullopt); }).has_value();
      if (valid && !journal.failed()) {
        // Collected before saving, because the checkpoint that `save` returns has an empty list.
        recorded.insert(recorded.end(), live.pendingChanges.begin(), live.pendingChanges.end());
        live = journal.save(live, FileURL::file("/records/r/transcript.md"));
        ASSERT_TRUE(live.pendingChanges.empty());
      }
    }
    // Adds the changes made since the last save, which the journal has not received.
    recorded.insert(recorded.end(), live.pendingChanges.begin(), live.pendingChanges.end());

    Checkpoint replayed = start;
    // A change that does not fit throws and fails the test, so each recorded change must also
    // follow on from the one before.
    for (const auto& change : recorded) replayed.apply(change);
    Checkpoint expected = live;
    // `apply` leaves no pending changes, whereas the live checkpoint may still have some; they are
    // not part of the comparison.
    expected.pendingChanges.clear();
    // A reserve that records nothing still ends a confirmation in memory; the
    // recorded history keeps the mark until the next recorded change.
    if (!expected.terminalIncomplete) replayed.terminalIncomplete.reset();
    EXPECT_EQ(replayed, expected);

    ASSERT_FALSE(journal.failed());
    // Reads the bytes afresh instead of asking the journal object, so what is compared is what was
    // really written.
    Checkpoint reopened = ProgressiveTranscriptionJournal::decode(*file.bytes()).checkpoint;
    Checkpoint saved = expected;
    // The stored history can keep a mark that a reserve without a record removed from memory, just
    // as in the replay above.
    if (!saved.terminalIncomplete) reopened.terminalIncomplete.reset();
    // The file holds the last state that validated; compare when that is the live one.
    if (!errorOf([&] { live.validate(std::nullopt); }).has_value()) {
      // If the live state does not validate, its latest changes were not saved and the file is
      // rightly behind it.
      EXPECT_EQ(reopened, saved);
    }
  }
}

}  // namespace
}  // namespace korvello
