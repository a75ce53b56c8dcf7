// The job records over a real store, with a directory coordinator whose
// transactions tell a catalog.
#include "records/post_recording_job_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "core/concurrency/main_actor.h"
#include "records/record.h"
#include "records/testing/fake_meeting_access_projection.h"
#include "records/testing/fake_record_directory_coordinator.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/temporary_record_library.h"

namespace korvello {
namespace {

using Lease = PostRecordingJobRecords::Lease;
using Key = RecordArtifactTransactionCoordinator::Key;

// Sets the job records over a temporary store and a fake directory coordinator, whose real
// transaction coordinator reports to a fake catalog that lists its calls. The helpers run each
// coroutine on the main actor and expect it to end without an error. Members are built in
// declaration order, so `records` has to stay below `library` and `directory`.
class PostRecordingJobRecordsTest : public ::testing::Test {
protected:
  PostRecordingJobRecordsTest() {
    // `records` is already built when this body runs; that works because it keeps the directory
    // and asks it for the transaction coordinator at each use.
    directory->coordinator = std::make_shared<RecordArtifactTransactionCoordinator>(meetingAccess);
  }

  std::shared_ptr<Record> pendingRecord(std::string_view title, const Uuid& jobIdentity) {
    std::shared_ptr<Record> made = library.makeRecord(title);
    made->setPostRecordingStatus(PostRecordingStatus::pending);
    made->setPostRecordingJobIdentity(jobIdentity);
    library.context().save();
    return made;
  }

  Lease begin(const std::shared_ptr<Record>& record) {
    Lease lease;
    // The coroutine writes the lease through the lambda's reference captures, so the locals must
    // outlive the run.
    EXPECT_EQ(testing::runOnMainActor(loop, [&]() -> Task<void> { lease = co_await records->beginEdit(record); }),
              nullptr);
    return lease;
  }

  void hold(const Uuid& jobIdentity, const Lease& lease) {
    EXPECT_EQ(testing::runOnMainActor(loop, [&]() { return records->holdForJobEnd(jobIdentity, lease); }), nullptr);
  }

  std::set<Key> heldKeys() {
    std::set<Key> keys;
    EXPECT_EQ(testing::runOnMainActor(loop, [&]() -> Task<void> { keys = co_await directory->coordinator->activeKeys(); }),
              nullptr);
    return keys;
  }

  int catalogCalls(const std::string& kind, const Uuid& recordID) const {
    // Matches the whole entry, kind and identifier, so calls for other records are not counted.
    return static_cast<int>(std::ranges::count(meetingAccess->calls(), kind + " " + recordID.uuidString()));
  }

  TestMainLoop loop;
  testing::TemporaryRecordLibrary library;
  std::shared_ptr<testing::FakeMeetingAccessProjection> meetingAccess =
      std::make_shared<testing::FakeMeetingAccessProjection>();
  std::shared_ptr<testing::FakeRecordDirectoryCoordinator> directory =
      std::make_shared<testing::FakeRecordDirectoryCoordinator>();
  std::shared_ptr<PostRecordingJobRecords> records = makePostRecordingJobRecords(library.container(), directory);
};

// A job's end is handed one edit, once; an edit handed for a job that has one
// already is given back (and the record republished) at once.
TEST_F(PostRecordingJobRecordsTest, AJobsEndIsHandedOneEditOnceAndASecondIsGivenBackAtOnce) {
  const Uuid job = Uuid::random();
  auto first = pendingRecord("First", job);
  // This record carries another job's identity, yet its edit is handed in under `job` below:
  // holdForJobEnd goes by the key it is given and does not look at the record.
  auto second = pendingRecord("Second", Uuid::random());
  const Lease kept = begin(first);
  hold(job, kept);
  hold(job, begin(second));
  // Two edits were begun, but only the first record's key remains, so the second lease was really
  // given back.
  EXPECT_EQ(heldKeys(), std::set<Key>{Key::record(first->id())});
  EXPECT_EQ(catalogCalls("changed", second->id()), 1);
  EXPECT_EQ(catalogCalls("changed", first->id()), 0) << "a held edit is not published yet";

  EXPECT_FALSE(records->takeHeldForJobEnd(Uuid::random())) << "another job has none";
  std::optional<Lease> handed = records->takeHeldForJobEnd(job);
  ASSERT_TRUE(handed);
  // The second hand-in did not overwrite the lease kept first.
  EXPECT_EQ(*handed, kept);
  EXPECT_FALSE(records->takeHeldForJobEnd(job)) << "handed over once";
  // Taking the lease only passes it on; the record stays locked until this finish.
  EXPECT_EQ(testing::runOnMainActor(loop, [&]() { return records->finishEdit(*handed); }), nullptr);
  EXPECT_TRUE(heldKeys().empty());
  EXPECT_EQ(catalogCalls("retract", first->id()), 1);
  // This count was 0 while the edit was held, so the one publication came from the finish.
  EXPECT_EQ(catalogCalls("changed", first->id()), 1);
  EXPECT_EQ(directory->beginRecordOperationCount, 2) << "every edit went through the directory coordinator";
}

}  // namespace
}  // namespace korvello
