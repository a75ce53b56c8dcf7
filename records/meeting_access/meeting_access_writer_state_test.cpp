/*
 * Follows observation entries through noting, stamping and pruning in memory, then through the
 * stored file. The fixture gives each test its own scratch directory and runs the access lock once
 * before anything is read or written. The last test damages the file in two ways, and each must be
 * refused for its own reason.
 */
#include "records/meeting_access/meeting_access_writer_state.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/posix_file.h"
#include "records/meeting_access_format/meeting_access_catalog.h"

namespace korvello {
namespace {

using namespace std::chrono_literals;

const Uuid kA = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kB = *Uuid::parse("22222222-2222-4222-8222-222222222222");
const Uuid kC = *Uuid::parse("33333333-3333-4333-8333-333333333333");

class WriterStateTest : public ::testing::Test {
protected:
  WriterStateTest() : scratch_(PrivateScratchDirectory::create("writer-state")), files_(FileURL::directory(scratch_.path())) {
    files_.withAccessLock(true, [] {});
  }
  PrivateScratchDirectory scratch_;
  MeetingAccessFiles files_;
};

TEST_F(WriterStateTest, ObservingStampingAndPruningFollowTheEntryLifecycle) {
  MeetingAccessObservations state;
  // The fraction is finer than a millisecond: 123.4 ms is floored to 123 ms when stamped.
  const Date first = dateFromSecondsSince1970(1'700'000'000.1234);
  const Date later = first + 5min;

  EXPECT_TRUE(noteObserved(state, kA));
  // A record never observed gets no readyAt, however often it is ready.
  EXPECT_EQ(applyReadiness(state, kB, first), std::nullopt);
  EXPECT_FALSE(state.contains(kB));

  const std::optional<Date> stamped = applyReadiness(state, kA, first);
  ASSERT_TRUE(stamped);
  EXPECT_EQ(*stamped, std::chrono::floor<std::chrono::milliseconds>(first));
  // Later readiness and a second observation keep the first stamp.
  EXPECT_EQ(applyReadiness(state, kA, later), stamped);
  EXPECT_FALSE(noteObserved(state, kA));
  EXPECT_EQ(state.at(kA).readyAt, stamped);

  noteObserved(state, kB);
  noteObserved(state, kC);
  // Only kB is both changed and absent from the existing set, so only kB goes.
  pruneChanged(state, {kB}, {kA, kC});
  EXPECT_FALSE(state.contains(kB));
  EXPECT_TRUE(state.contains(kC));  // unchanged records stay until a rebuild
  pruneToExisting(state, {kA});
  EXPECT_EQ(state.size(), 1u);
  EXPECT_TRUE(state.contains(kA));
}

TEST_F(WriterStateTest, TheFileRoundTripsAndAnUnsafeOrBrokenFileFails) {
  EXPECT_TRUE(readWriterState(files_).empty());

  MeetingAccessObservations state;
  // kB stays unstamped and kA gets a stamp, so both forms of an entry pass through the file.
  noteObserved(state, kB);
  noteObserved(state, kA);
  applyReadiness(state, kA, dateFromSecondsSince1970(1'700'000'000.5));
  files_.withAccessLock(false, [&] { writeWriterState(files_, state); });
  EXPECT_EQ(readWriterState(files_), state);

  // The owner can still read a 0400 file, so the refusal must come from the mode check and not
  // from opening it.
  ASSERT_EQ(::chmod(files_.writerStatePath().fileSystemPath().c_str(), 0400), 0);
  try {
    readWriterState(files_);
    ADD_FAILURE() << "a 0400 writer state was read";
  } catch (const MeetingAccessProjectionError& error) {
    EXPECT_EQ(error.value(), MeetingAccessProjectionError::Case::unsafeFile);
  }
  // Restores the accepted mode, so the next failure can only come from decoding.
  ASSERT_EQ(::chmod(files_.writerStatePath().fileSystemPath().c_str(), 0600), 0);

  // Two elements pass the check for pairs; the first then fails as an identifier.
  files_.writePrivateFile("[\"not-a-uuid\",{}]", files_.writerStatePath().fileSystemPath());
  EXPECT_THROW(readWriterState(files_), MeetingAccessFormatError);
}

}  // namespace
}  // namespace korvello
