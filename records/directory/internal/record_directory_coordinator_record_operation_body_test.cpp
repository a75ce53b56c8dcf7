/*
 * Hands coroutine bodies to performRecordOperation and checks what is left afterwards: the count
 * of active operations, the record's failure entry and the error the caller gets. The perform
 * helper drives the call on the main loop and returns the thrown error as an exception_ptr, null
 * on success. One test lets a body throw and then runs succeeding bodies on the same record; the
 * other has the operation refused before its body starts.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/concurrency/cancellation.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/temporary_record_library.h"

namespace korvello {
namespace {

using testing::TemporaryRecordLibrary;

class RecordOperationBodyTest : public ::testing::Test {
protected:
  std::exception_ptr perform(const std::shared_ptr<RecordDirectoryCoordinator>& coordinator,
                             const std::shared_ptr<Record>& record, std::function<Task<void>()> body) {
    return testing::runOnMainActor(loop, [&]() -> Task<void> {
      co_await coordinator->performRecordOperation(record, body);
    });
  }

  TestMainLoop loop;
  TemporaryRecordLibrary library;
};

TEST_F(RecordOperationBodyTest, TheBodyRunsCountedAndItsOutcomeSetsOrClearsTheRecordsFailure) {
  auto coordinator = library.makeCoordinator();
  auto record = library.makeRecord("Weekly");
  // No count can be -1, so the check for at least 1 also fails if the body did not run.
  int activeDuringBody = -1;
  std::exception_ptr error = perform(coordinator, record, [&]() -> Task<void> {
    activeDuringBody = coordinator->activeOperations();
    throw std::runtime_error("disk full");
    // Not reached, but it makes the lambda a coroutine, so the error comes out of co_await and not
    // out of the call that creates the task.
    co_return;
  });
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), std::runtime_error);
  EXPECT_GE(activeDuringBody, 1);
  EXPECT_EQ(coordinator->activeOperations(), 0);
  ASSERT_TRUE(coordinator->failures().contains(record->id()));
  EXPECT_EQ(coordinator->failures().at(record->id()), RecordDirectoryFailureReason::save);

  bool ran = false;
  EXPECT_FALSE(perform(coordinator, record, [&]() -> Task<void> {
    ran = true;
    co_return;
  }));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(coordinator->failures().contains(record->id()));
  // The record's transaction was given back: another operation gets it.
  EXPECT_FALSE(perform(coordinator, record, []() -> Task<void> { co_return; }));
}

TEST_F(RecordOperationBodyTest, ARefusedOperationThrowsCancellationAndRunsNothing) {
  bool allowed = false;
  testing::RecordLibraryCoordinatorOptions options;
  options.canStartOperation = std::make_shared<testing::FollowingRecordOperationAdmission>(allowed);
  auto coordinator = library.makeCoordinator(options);
  auto record = library.makeRecord("Weekly");
  bool ran = false;
  std::exception_ptr error = perform(coordinator, record, [&]() -> Task<void> {
    ran = true;
    co_return;
  });
  ASSERT_TRUE(error);
  EXPECT_TRUE(isCancellation(error));
  EXPECT_FALSE(ran);
  EXPECT_EQ(coordinator->activeOperations(), 0);
  // The refusal is thrown before the try block of performRecordOperation, so storeFailure is not
  // reached.
  EXPECT_FALSE(coordinator->failures().contains(record->id()));
}

}  // namespace
}  // namespace korvello
