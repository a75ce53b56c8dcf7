/*
 * Exercises how a speaker manager changes its stored speakers outside plain matching: loading
 * known records, upserting, merging, removing, resetting and moving recorded segments between
 * speakers. The fixture supplies fresh managers with fixed settings and a log capture, and the
 * tests compare both the resulting state and the exact log lines, so the wording of a message is
 * part of the tested contract. The thread running through the tests is numbering: a number in use
 * must not be handed to a later new speaker. Table-driven tests cover modes and flags, and a
 * seeded random sequence checks the same rule over mixed operations.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <limits>
#include <random>
#include <set>

#include "libs/sondrel/diarization/online/speaker_manager.h"
#include "libs/sondrel/testing/log_capture.h"

namespace sondrel {
namespace {

using korvello::Date;
using korvello::Uuid;
using MaintenanceLines = std::vector<std::string>;
using InitializationMode = SpeakerInitializationMode;

// A fixed date far in the past, so timestamp comparisons do not depend on the clock, and a speaker
// carrying it counts as inactive for any ordinary span.
const Date kMaintenanceOldDate = Date(std::chrono::seconds(978'307'200));

std::vector<float> maintenanceAxis(std::size_t axis, std::size_t size = 256) {
  std::vector<float> v(size, 0.0f);
  v[axis % size] = 1.0f;
  return v;
}

// The record has no raw embeddings, which is why the load messages report 0 of them unless a test
// adds some. Passing another size yields a record that loading rejects.
Speaker knownSpeaker(const std::string& id, std::size_t axis = 0, bool permanent = false, std::size_t size = 256) {
  Speaker speaker(id, "Known " + id, maintenanceAxis(axis, size), 1.0f, kMaintenanceOldDate, kMaintenanceOldDate,
                  permanent);
  return speaker;
}

const char* initializationModeName(InitializationMode mode) {
  switch (mode) {
    case InitializationMode::reset: return "reset";
    case InitializationMode::merge: return "merge";
    case InitializationMode::overwrite: return "overwrite";
    case InitializationMode::skip: return "skip";
  }
  // Reached only for a value outside the four enumerators; it keeps the function returning a
  // printable string for the trace.
  return "?";
}

// The capture belongs to the fixture and so gathers lines from every manager a test makes. Tests
// that loop over cases, or want only the later messages, must clear it first.
class SpeakerMaintenanceTest : public ::testing::Test {
protected:
  // Keeps only the lines logged under the manager's own category, so messages from the embedding
  // helpers do not disturb exact comparisons.
  MaintenanceLines lines() const { return log_.lines("SpeakerManager"); }
  // Returns a new manager each time, so a row of a table cannot inherit speakers or counters from
  // the row before.
  static SpeakerManager makeManager() { return SpeakerManager(0.65f, 0.45f, 1.0f, 2.0f); }
  testing::LogCapture log_;
};

TEST_F(SpeakerMaintenanceTest, LoadingKnownSpeakersOnAnEmptyManager) {
  for (InitializationMode mode : {InitializationMode::reset, InitializationMode::merge, InitializationMode::overwrite,
                                  InitializationMode::skip}) {
    SCOPED_TRACE(initializationModeName(mode));
    log_.clear();
    SpeakerManager manager = makeManager();
    // The third record has 128 values instead of 256 and must be refused without touching the
    // numbering: had "9" counted, the next number would be 10 rather than 4.
    manager.initializeKnownSpeakers({knownSpeaker("3"), knownSpeaker("x", 1), knownSpeaker("9", 2, false, 128)}, mode,
                                    true);
    EXPECT_EQ(manager.speakerIds(), (MaintenanceLines{"3", "x"}));
    EXPECT_EQ(manager.nextSpeakerId(), 4);
    EXPECT_EQ(manager.highestSpeakerId(), 3);
    MaintenanceLines expected;
    // Reset mode logs its reset even when there was nothing to remove; the other three modes give
    // identical output on an empty manager.
    if (mode == InitializationMode::reset) expected.push_back("INFO Speaker database reset");
    expected.insert(expected.end(), {"INFO Initialized known speaker: 3 with 0 raw embeddings",
                                     "INFO Initialized known speaker: x with 0 raw embeddings",
                                     "WARN Skipping speaker 9 - invalid embedding size: 128",
                                     "INFO Initialized with 2 known speakers, next ID will be: 4"});
    EXPECT_EQ(lines(), expected);
    // Axis 7 is orthogonal to both loaded speakers, so nothing matches and a new speaker has to
    // take the next number.
    const auto created = manager.assignSpeaker(maintenanceAxis(7), 1.0f, 1.0f);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->id, "4");

    // Identifiers that are not numbers leave the counter alone, so numbering still begins at 1
    // after loading two speakers.
    SpeakerManager named = makeManager();
    named.initializeKnownSpeakers({knownSpeaker("x"), knownSpeaker("y", 1)}, mode, true);
    EXPECT_EQ(named.nextSpeakerId(), 1);
  }
}

TEST_F(SpeakerMaintenanceTest, StoredIdentifierByModePermanenceAndProtection) {
  // What becomes of the stored "5" when another "5" is loaded. The reset case is kept apart from
  // replacement because it gives no warning: the old record is already gone when the new one
  // arrives.
  enum class Outcome { kept, replaced, merged, insertedAfterReset };
  struct ModeRow {
    InitializationMode mode;
    bool permanent;
    bool preserve;
    Outcome outcome;
    const char* warning;  // or none
  };
  const char* overwriting = "WARN Speaker 5 is already initialized. Overwriting old speaker.";
  const char* refusedOverwrite = "WARN Failed to overwrite Speaker 5 because it is permanent. Skipping";
  const char* merging = "WARN Speaker 5 is already initialized. Merging with old speaker.";
  const char* refusedMerge =
      "WARN Failed to merge Speaker 5 into Speaker 5 because the existing speaker is permanent. Skipping";
  const char* skipping = "WARN Speaker 5 is already initialized. Skipping new speaker.";
  // All 16 combinations of four modes and two flags. Protection needs both a permanent speaker and
  // the preserve flag; either alone lets overwrite, merge and reset go ahead, while skip keeps the
  // old speaker regardless. In the last row the reset spares "5", so the loaded record collides
  // with it and is refused with the overwrite message.
  const ModeRow rows[] = {
      {InitializationMode::overwrite, false, false, Outcome::replaced, overwriting},
      {InitializationMode::overwrite, false, true, Outcome::replaced, overwriting},
      {InitializationMode::overwrite, true, false, Outcome::replaced, overwriting},
      {InitializationMode::overwrite, true, true, Outcome::kept, refusedOverwrite},
      {InitializationMode::merge, false, false, Outcome::merged, merging},
      {InitializationMode::merge, false, true, Outcome::merged, merging},
      {InitializationMode::merge, true, false, Outcome::merged, merging},
      {InitializationMode::merge, true, true, Outcome::kept, refusedMerge},
      {InitializationMode::skip, false, false, Outcome::kept, skipping},
      {InitializationMode::skip, false, true, Outcome::kept, skipping},
      {InitializationMode::skip, true, false, Outcome::kept, skipping},
      {InitializationMode::skip, true, true, Outcome::kept, skipping},
      {InitializationMode::reset, false, false, Outcome::insertedAfterReset, nullptr},
      {InitializationMode::reset, false, true, Outcome::insertedAfterReset, nullptr},
      {InitializationMode::reset, true, false, Outcome::insertedAfterReset, nullptr},
      {InitializationMode::reset, true, true, Outcome::kept, refusedOverwrite},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(initializationModeName(row.mode)) + (row.permanent ? " permanent" : "") +
                 (row.preserve ? " preserving" : ""));
    SpeakerManager manager = makeManager();
    // The two records differ in name, update count, axis and raw embedding, so each outcome leaves
    // a distinct trace in the fields checked below.
    Speaker stored = knownSpeaker("5", 0, row.permanent);
    stored.name = "Old";
    stored.updateCount = 3;
    stored.rawEmbeddings = {RawEmbedding(Uuid::random(), maintenanceAxis(0), kMaintenanceOldDate)};
    manager.upsertSpeaker(stored);
    Speaker given = knownSpeaker("5", 1);
    given.name = "New";
    given.updateCount = 4;
    given.rawEmbeddings = {RawEmbedding(Uuid::random(), maintenanceAxis(1), kMaintenanceOldDate)};
    // Drops the line logged by the upsert above, leaving only what loading says.
    log_.clear();
    manager.initializeKnownSpeakers({given}, row.mode, row.preserve);

    // Dereferenced unchecked because every outcome leaves some speaker stored under "5".
    const Speaker now = *manager.getSpeaker("5");
    switch (row.outcome) {
      case Outcome::kept:
        EXPECT_EQ(now.name, "Old");
        EXPECT_EQ(now.updateCount, 3);
        EXPECT_EQ(now.rawEmbeddings, stored.rawEmbeddings);
        break;
      case Outcome::replaced:
      case Outcome::insertedAfterReset:
        EXPECT_EQ(now.name, "New");
        EXPECT_EQ(now.updateCount, 4);
        EXPECT_EQ(now.rawEmbeddings, given.rawEmbeddings);
        // The loaded record is not permanent, so replacing a permanent speaker with preservation
        // off also drops its permanence.
        EXPECT_FALSE(now.isPermanent);
        break;
      case Outcome::merged:
        EXPECT_EQ(now.name, "New");
        // Merging adds the counts, 3 + 4 = 7, and joins the two raw embedding lists, while the
        // name comes from the loaded record.
        EXPECT_EQ(now.updateCount, 7);
        EXPECT_EQ(now.rawEmbeddings.size(), 2u);
        // Merging leaves the stored speaker's permanence as it was, unlike replacement, which
        // takes the flag from the loaded record.
        EXPECT_EQ(now.isPermanent, row.permanent);
        break;
    }
    const MaintenanceLines logged = lines();
    // Searched for rather than compared as a whole list, since reset mode logs further lines. Rows
    // with a null warning make no claim here.
    if (row.warning) {
      EXPECT_NE(std::find(logged.begin(), logged.end(), row.warning), logged.end()) << ::testing::PrintToString(logged);
    }
    // A refused or skipped record must not be announced as initialized; each other outcome
    // announces it exactly once.
    const bool counted = row.outcome != Outcome::kept;
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "INFO Initialized known speaker: 5 with 1 raw embeddings"),
              counted ? 1 : 0);
    // Whatever happened, the stored "5" keeps numbers above it.
    EXPECT_EQ(manager.nextSpeakerId(), 6);
  }
}

TEST_F(SpeakerMaintenanceTest, Counters) {
  // One operation and the two counters expected after it. Storing a higher number raises them:
  // "11" gives next 12. Lower, negative or already stored numbers leave 8 and 7. Removing or
  // merging away "7" does not lower them, so its number is not reused. Only a reset recomputes
  // them from what survives: with "2" kept, next is 3; with nothing kept, 1.
  struct CounterRow {
    const char* name;
    std::function<void(SpeakerManager&)> step;
    std::int64_t next;
    std::int64_t highest;
  };
  // Each row starts from "2" (permanent) and "7" stored: next 8.
  const CounterRow rows[] = {
      {"known speakers raise",
       [](SpeakerManager& m) { m.initializeKnownSpeakers({knownSpeaker("11")}, InitializationMode::merge, true); }, 12,
       11},
      {"known speakers never lower",
       [](SpeakerManager& m) { m.initializeKnownSpeakers({knownSpeaker("3")}, InitializationMode::overwrite, true); },
       8, 7},
      // The skipped record does not count; the stored one does.
      {"skip counts the stored speaker",
       [](SpeakerManager& m) { m.initializeKnownSpeakers({knownSpeaker("7")}, InitializationMode::skip, true); }, 8, 7},
      {"reset", [](SpeakerManager& m) { m.reset(false); }, 1, 0},
      {"reset keeping permanent", [](SpeakerManager& m) { m.reset(true); }, 3, 2},
      {"known speakers after a kept reset",
       [](SpeakerManager& m) { m.initializeKnownSpeakers({knownSpeaker("x")}, InitializationMode::reset, true); }, 3,
       2},
      {"upsert raises", [](SpeakerManager& m) { m.upsertSpeaker("12", std::nullopt, maintenanceAxis(3), 1.0f); }, 13,
       12},
      {"upsert of a lower number",
       [](SpeakerManager& m) { m.upsertSpeaker("4", std::nullopt, maintenanceAxis(3), 1.0f); }, 8, 7},
      {"upsert of a negative number",
       [](SpeakerManager& m) { m.upsertSpeaker("-40", std::nullopt, maintenanceAxis(3), 1.0f); }, 8, 7},
      {"removal", [](SpeakerManager& m) { m.removeSpeaker("7", true); }, 8, 7},
      {"merge", [](SpeakerManager& m) { m.mergeSpeaker("7", "2"); }, 8, 7},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SpeakerManager manager = makeManager();
    manager.upsertSpeaker(knownSpeaker("2", 0, true));
    manager.upsertSpeaker(knownSpeaker("7", 1));
    // Asserted rather than expected, because the numbers in every row rest on this starting point.
    ASSERT_EQ(manager.nextSpeakerId(), 8);
    row.step(manager);
    EXPECT_EQ(manager.nextSpeakerId(), row.next);
    EXPECT_EQ(manager.highestSpeakerId(), row.highest);
  }
}

// Checks through real assignments what the counter test checks through accessors: after loading an
// unrelated "x" in any mode, new speakers get unused numbers and the old ones stay as they were.
TEST_F(SpeakerMaintenanceTest, LoadingNeverLetsALaterSpeakerTakeAStoredIdentifier) {
  for (InitializationMode mode : {InitializationMode::merge, InitializationMode::overwrite, InitializationMode::skip,
                                  InitializationMode::reset}) {
    SCOPED_TRACE(initializationModeName(mode));
    SpeakerManager manager = makeManager();
    std::vector<Speaker> made;
    // Three orthogonal axes produce speakers "1", "2" and "3". The copies kept here are the
    // reference for the comparison at the end.
    for (std::size_t axis = 0; axis < 3; ++axis) {
      made.push_back(*manager.assignSpeaker(maintenanceAxis(axis), 1.0f, 1.0f));
    }
    // Must come before the load: with preservation on, this is the one speaker that reset mode
    // leaves in place.
    manager.makeSpeakerPermanent("2");
    manager.initializeKnownSpeakers({knownSpeaker("x", 9)}, mode, true);
    // Axes 20 and 21 are orthogonal to everything stored, including "x" on axis 9, so both calls
    // must create speakers rather than match.
    const auto first = manager.assignSpeaker(maintenanceAxis(20), 1.0f, 1.0f);
    const auto second = manager.assignSpeaker(maintenanceAxis(21), 1.0f, 1.0f);
    ASSERT_TRUE(first && second);
    const bool reset = mode == InitializationMode::reset;
    // After a reset only "2" remains, so numbering resumes at 3. In the other modes 1 to 3 are
    // still taken and it resumes at 4.
    EXPECT_EQ(first->id, reset ? "3" : "4");
    EXPECT_EQ(second->id, reset ? "4" : "5");
    for (const Speaker& speaker : made) {
      // Reset removed "1" and "3", and "3" now belongs to a new speaker, so comparing them with
      // the old copies would be wrong.
      if (reset && speaker.id != "2") continue;
      const auto kept = manager.getSpeaker(speaker.id);
      ASSERT_TRUE(kept) << speaker.id;
      // The creation time and the embedding together show that this is still the original record
      // and not a new one under the same identifier.
      EXPECT_EQ(kept->createdAt, speaker.createdAt) << speaker.id;
      EXPECT_EQ(kept->currentEmbedding, speaker.currentEmbedding) << speaker.id;
    }
    EXPECT_EQ(manager.getSpeaker("x")->name, "Known x");
  }
}

TEST_F(SpeakerMaintenanceTest, UpsertAndPermanence) {
  SpeakerManager manager = makeManager();
  // A two-value embedding is accepted here, whereas loading known speakers refuses a wrong size.
  // Its length is 5, so {3, 4} is stored as {0.6, 0.8} on insertion.
  manager.upsertSpeaker("a", std::string("Ann"), {3, 4}, 2.0f, {}, 6, kMaintenanceOldDate, std::nullopt, true);
  Speaker inserted = *manager.getSpeaker("a");
  EXPECT_EQ(inserted.currentEmbedding, (std::vector<float>{0.6f, 0.8f}));  // the initializer normalizes
  EXPECT_EQ(inserted.updateCount, 6);
  EXPECT_EQ(inserted.createdAt, kMaintenanceOldDate);
  EXPECT_TRUE(inserted.isPermanent);

  // On an update an absent name keeps the old one, and passing false for permanence does not clear
  // the flag; revoking it takes a separate call.
  manager.upsertSpeaker("a", std::nullopt, {3, 4}, 5.0f, {}, 9, std::nullopt, kMaintenanceOldDate, false);
  const Speaker updated = *manager.getSpeaker("a");
  EXPECT_EQ(updated.currentEmbedding, (std::vector<float>{3, 4}));  // an update stores it as given
  EXPECT_EQ(updated.name, "Ann");
  EXPECT_TRUE(updated.isPermanent);
  EXPECT_EQ(updated.duration, 5.0f);
  EXPECT_EQ(updated.updateCount, 9);
  EXPECT_EQ(updated.updatedAt, kMaintenanceOldDate);

  Speaker record = knownSpeaker("a");
  record.name = "Renamed";
  // The overload taking a whole record also finds the existing "a" and is logged as an update, not
  // as an insertion.
  manager.upsertSpeaker(record);
  EXPECT_EQ(manager.getSpeaker("a")->name, "Renamed");

  manager.revokePermanence("a");
  manager.makeSpeakerPermanent("a");
  // Unknown identifiers only cause a warning; neither call creates a speaker.
  manager.makeSpeakerPermanent("zz");
  manager.revokePermanence("zz");
  manager.resetPermanentFlags();
  EXPECT_FALSE(manager.getSpeaker("a")->isPermanent);
  // The log was not cleared in this test, so the list covers it from the start. Clearing all
  // permanent flags at once adds no line of its own.
  EXPECT_EQ(lines(), (MaintenanceLines{"INFO Inserted new speaker: a", "INFO Updated existing speaker: a",
                                       "INFO Updated existing speaker: a", "INFO Revoking permanence from speaker a.",
                                       "INFO Marking speaker a as permanent.",
                                       "WARN Failed to mark speaker zz as permanent (speaker not found).",
                                       "WARN Failed to revoke permanence from speaker zz (speaker not found)."}));
}

TEST_F(SpeakerMaintenanceTest, MergingAndProposedMerges) {
  SpeakerManager manager = makeManager();
  manager.upsertSpeaker(knownSpeaker("a", 0));
  // "a" and "b" share axis 0 and are at distance 0, while "c" is orthogonal to both. That makes
  // them the only pair within 0.1.
  manager.upsertSpeaker(knownSpeaker("b", 0, true));
  manager.upsertSpeaker(knownSpeaker("c", 5));
  log_.clear();
  const auto before = manager.getAllSpeakers();
  // Merging a speaker into itself, into a missing one, or from a permanent source with the last
  // argument true all do nothing, and do it silently.
  manager.mergeSpeaker("a", "a");
  manager.mergeSpeaker("a", "missing");
  manager.mergeSpeaker("b", "a", std::string("X"), true);  // a permanent source stops
  EXPECT_EQ(manager.getAllSpeakers().size(), before.size());
  EXPECT_EQ(manager.getSpeaker("a")->name, "Known a");
  EXPECT_EQ(lines(), MaintenanceLines{});

  // Only the second of the close pair is permanent: the first merges into it.
  EXPECT_EQ(manager.findMergeablePairs(0.1f), (std::vector<MergeablePair>{{"a", "b"}}));
  manager.revokePermanence("b");
  manager.makeSpeakerPermanent("a");
  // Swapping which of the two is permanent swaps the direction of the proposed merge.
  EXPECT_EQ(manager.findMergeablePairs(0.1f), (std::vector<MergeablePair>{{"b", "a"}}));
  manager.makeSpeakerPermanent("b");
  log_.clear();
  EXPECT_TRUE(manager.findMergeablePairs(0.1f).empty());
  EXPECT_EQ(lines(), MaintenanceLines{"INFO findMergeablePairs: Skipping a and b as both are permanent"});
  // With the exclusion turned off, a pair of permanent speakers is reported after all, and without
  // a skip message.
  EXPECT_EQ(manager.findMergeablePairs(0.1f, false), (std::vector<MergeablePair>{{"a", "b"}}));
  // Cosine distance does not exceed 2, so 2.5 admits every pair: three speakers form three pairs.
  EXPECT_EQ(manager.findMergeablePairs(2.5f, false).size(), 3u);

  // "a" is permanent, yet the merge proceeds: only a permanent source can stop it. The durations
  // add up, 1.0 + 1.0 = 2.0.
  manager.mergeSpeaker("c", "a", std::string("Both"), true);
  EXPECT_FALSE(manager.hasSpeaker("c"));
  EXPECT_EQ(manager.getSpeaker("a")->name, "Both");
  EXPECT_EQ(manager.getSpeaker("a")->duration, 2.0f);
  // With the last argument false even the permanent "b" is merged away, and the absent name leaves
  // "Both" in place.
  manager.mergeSpeaker("b", "a", std::nullopt, false);
  EXPECT_EQ(manager.speakerIds(), MaintenanceLines{"a"});
  EXPECT_EQ(manager.getSpeaker("a")->name, "Both");
}

TEST_F(SpeakerMaintenanceTest, Removal) {
  SpeakerManager manager = makeManager();
  const Date t0 = kMaintenanceOldDate;
  for (const char* id : {"a", "b", "c", "p"}) manager.upsertSpeaker(knownSpeaker(id));
  manager.makeSpeakerPermanent("p");
  // Moves only the update time of "b" ten seconds ahead; "a", "c" and "p" stay at t0. This sets up
  // the boundary case below.
  manager.upsertSpeaker("b", std::nullopt, maintenanceAxis(0), 1.0f, {}, 1, std::nullopt,
                        t0 + std::chrono::seconds(10));
  log_.clear();

  // The flag protects permanent speakers, so "p" is refused with a warning. An unknown identifier
  // gets a different reason, and only "c" goes.
  manager.removeSpeaker("p", true);
  manager.removeSpeaker("zz", true);
  manager.removeSpeaker("c", true);
  EXPECT_EQ(lines(),
            (MaintenanceLines{"WARN Failed to remove speaker: p (Speaker is permanent)",
                              "WARN Failed to remove speaker: zz (Speaker not found)", "INFO Removing speaker: c"}));
  log_.clear();

  // Updated exactly at the time: kept.
  manager.removeSpeakersInactive(t0 + std::chrono::seconds(10), true);
  EXPECT_EQ(manager.speakerIds(), (MaintenanceLines{"b", "p"}));
  EXPECT_EQ(lines(), MaintenanceLines{"INFO Removing speaker a due to inactivity"});
  manager.removeSpeakersInactive(60.0, true);  // 2001 is long ago
  EXPECT_EQ(manager.speakerIds(), MaintenanceLines{"p"});

  std::vector<std::string> asked;
  // Protection is on by default and applies after the predicate has answered, so returning true
  // for "p" does not remove it.
  manager.removeSpeakers([&](const Speaker& s) {
    asked.push_back(s.id);
    return true;
  });
  EXPECT_EQ(asked, MaintenanceLines{"p"});  // permanent speakers are asked too
  EXPECT_TRUE(manager.hasSpeaker("p"));
  log_.clear();
  manager.removeSpeakers([](const Speaker&) { return true; }, false);
  EXPECT_EQ(manager.speakerCount(), 0);
  EXPECT_EQ(lines(), MaintenanceLines{"INFO Removing speaker p based on predicate"});

  // Spans no date can hold reach its ends instead of wrapping around.
  manager.upsertSpeaker(knownSpeaker("q"));
  // The speaker has the old date, so any ordinary span would remove it. An infinite span puts the
  // limit before every date and removes nothing, as does NaN; a negative infinite span puts it
  // after every date and removes the speaker.
  manager.removeSpeakersInactive(std::numeric_limits<double>::infinity());
  manager.removeSpeakersInactive(std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(manager.hasSpeaker("q"));
  manager.removeSpeakersInactive(-std::numeric_limits<double>::infinity());
  EXPECT_FALSE(manager.hasSpeaker("q"));
}

TEST_F(SpeakerMaintenanceTest, ReassignSegment) {
  SpeakerManager manager = makeManager();
  Speaker source = knownSpeaker("s", 0);
  // A fixed identifier, so that the log lines naming the segment can be compared word for word.
  const Uuid moved = *Uuid::parse("11111111-2222-4333-8444-555555555555");
  source.rawEmbeddings = {RawEmbedding(Uuid::random(), maintenanceAxis(0), kMaintenanceOldDate),
                          RawEmbedding(moved, maintenanceAxis(1), kMaintenanceOldDate)};
  Speaker destination = knownSpeaker("d", 2);
  destination.rawEmbeddings = {RawEmbedding(Uuid::random(), maintenanceAxis(2), kMaintenanceOldDate)};
  manager.upsertSpeaker(source);
  manager.upsertSpeaker(destination);
  const auto before = manager.getAllSpeakers();
  log_.clear();

  // The same speaker on both sides is refused without a log line, which is why only two warnings
  // are expected for three failed calls.
  EXPECT_FALSE(manager.reassignSegment(moved, "s", "s"));
  EXPECT_FALSE(manager.reassignSegment(moved, "s", "zz"));
  EXPECT_FALSE(manager.reassignSegment(*Uuid::parse("99999999-2222-4333-8444-555555555555"), "s", "d"));
  // None of the failed calls may have taken the segment out of its source before giving up.
  for (const auto& [id, speaker] : before) EXPECT_EQ(manager.getSpeaker(id)->rawEmbeddings, speaker.rawEmbeddings);
  EXPECT_EQ(lines(), (MaintenanceLines{"WARN One or both speakers not found: from=s, to=zz",
                                       "WARN Segment 99999999-2222-4333-8444-555555555555 not found in speaker s"}));
  log_.clear();

  EXPECT_TRUE(manager.reassignSegment(moved, "s", "d"));
  const Speaker s = *manager.getSpeaker("s");
  const Speaker d = *manager.getSpeaker("d");
  EXPECT_EQ(s.rawEmbeddings.size(), 1u);
  ASSERT_EQ(d.rawEmbeddings.size(), 2u);
  // The moved segment is appended after the destination's own.
  EXPECT_EQ(d.rawEmbeddings.back().segmentId, moved);
  // Only the raw record changes hands: the averaged embeddings are not recomputed, and the
  // source's update time and the destination's update count stay as they were.
  EXPECT_EQ(s.currentEmbedding, before.at("s").currentEmbedding);
  EXPECT_EQ(d.currentEmbedding, before.at("d").currentEmbedding);
  EXPECT_EQ(s.updatedAt, before.at("s").updatedAt);
  EXPECT_EQ(d.updateCount, before.at("d").updateCount);
  EXPECT_EQ(lines(), MaintenanceLines{"INFO Reassigned segment 11111111-2222-4333-8444-555555555555 from s to d"});
}

// Random sequences of every operation that adds, replaces or removes
// speakers: after each step every key is its speaker's id, and an
// assignment either refined a stored speaker or added one under a new id.
TEST_F(SpeakerMaintenanceTest, NoAssignmentEverReplacesAStoredSpeaker) {
  // A new seed on each run widens the coverage over time. It is printed and traced so that a
  // failing sequence can be repeated by putting the number here.
  const std::uint64_t seed = std::random_device{}();
  std::cout << "Speaker manager sequence seed: " << seed << "\n";
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  // Returns a value from 0 to n - 1; n must not be zero.
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  // The low numbers are ones the manager also hands out itself, so loaded and created speakers
  // compete for them. The signed and non-numeric forms probe identifiers that are not plain
  // numbers.
  const std::vector<std::string> ids = {"1", "2", "3", "4", "5", "6", "+7", "-1", "x", "y"};
  const auto embedding = [&] {
    // One of eight main axes plus a side component of 0, 0.3 or 0.6 at index 10 to 209, which
    // never overlaps the main one. Two such vectors on the same axis are at most about 0.27 apart
    // and those on different axes at least about 0.73, so both matching and creation occur.
    std::vector<float> v = maintenanceAxis(pick(8));
    v[10 + pick(200)] += 0.3f * static_cast<float>(pick(3));
    return v;
  };
  const auto known = [&] {
    Speaker speaker(ids[pick(ids.size())], std::string("Known"), embedding(), 1.0f, kMaintenanceOldDate,
                    kMaintenanceOldDate, pick(3) == 0);
    return speaker;
  };
  // The shortest is under the manager's minimum of 1.0, so it can match a speaker but not create
  // one, which covers the empty result.
  const float durations[] = {0.5f, 1.5f, 4.0f};

  SpeakerManager manager = makeManager();
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Half of the steps assign. A reset needs a 9 and then a one in four chance, about one step in
    // forty, so the store has time to fill up between resets.
    const std::size_t operation = pick(10);
    if (operation < 5) {
      const auto before = manager.getAllSpeakers();
      const auto assigned = manager.assignSpeaker(embedding(), durations[pick(3)], 1.0f);
      const auto after = manager.getAllSpeakers();
      for (const auto& [id, speaker] : before) {
        // Must stop the test when the key is missing, since the lookups after it would throw.
        ASSERT_TRUE(after.contains(id)) << id;
        // Loaded speakers have the old date and the name "Known", so a new speaker put in place of
        // one would show up in both fields.
        EXPECT_EQ(after.at(id).createdAt, speaker.createdAt) << id;
        EXPECT_EQ(after.at(id).name, speaker.name) << id;
      }
      // An empty result counts as not created, so the number of speakers must then be unchanged.
      const bool created = assigned && !before.contains(assigned->id);
      EXPECT_EQ(after.size(), before.size() + (created ? 1 : 0));
    } else if (operation == 5) {
      std::vector<Speaker> list;
      // Loads zero to three records, possibly with the same identifier twice in one list.
      for (std::size_t n = pick(4); n > 0; --n) list.push_back(known());
      const InitializationMode modes[] = {InitializationMode::reset, InitializationMode::merge,
                                          InitializationMode::overwrite, InitializationMode::skip};
      manager.initializeKnownSpeakers(list, modes[pick(4)], pick(2) == 0);
    } else if (operation == 6) {
      manager.upsertSpeaker(known());
    } else if (operation == 7) {
      manager.removeSpeaker(ids[pick(ids.size())], pick(2) == 0);
    } else if (operation == 8) {
      manager.makeSpeakerPermanent(ids[pick(ids.size())]);
    } else if (pick(4) == 0) {
      manager.reset(pick(2) == 0);
    }
    // Runs after every operation, since renumbering, merging or replacing could leave a record
    // under a key that differs from its own identifier.
    for (const auto& [id, speaker] : manager.getAllSpeakers()) ASSERT_EQ(id, speaker.id);
    // Ends at the first failing step, as the following ones would only repeat failures from the
    // same broken state.
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace sondrel
