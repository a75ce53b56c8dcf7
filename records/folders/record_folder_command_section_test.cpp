/*
 * Drives the folder-command section on a test main loop, against a coordinator made from a
 * temporary library. One test keeps a first command open with a manual clock and watches a second
 * queue behind it. The other has the start refused, then settling fail, then the operation fail,
 * and looks at what remains after each. The `events` list records the order of steps, while
 * `activeOperations()` shows the count rise and return to zero.
 */
#include "records/folders/record_folder_command_section.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/sleep.h"
#include "core/concurrency/task_handle.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/temporary_record_library.h"

namespace korvello {
namespace {

class FolderCommandSectionTest : public ::testing::Test {
protected:
  // Members are destroyed in reverse order, so the loop outlives the library and the coordinator.
  TestMainLoop loop;
  korvello::testing::TemporaryRecordLibrary library;
  // Declared before the coordinator, whose initializer hands this flag to the admission. The
  // second test changes it after construction and relies on the next start seeing the new value.
  bool allowed = true;
  std::shared_ptr<RecordDirectoryCoordinator> coordinator = [this] {
    korvello::testing::RecordLibraryCoordinatorOptions options;
    options.canStartOperation = std::make_shared<testing::FollowingRecordOperationAdmission>(allowed);
    return library.makeCoordinator(std::move(options));
  }();
  std::vector<std::string> events;
};

TEST_F(FolderCommandSectionTest, SecondCommandWaitsForTheKeyWhileBothAreCounted) {
  ManualClock clock;
  bool firstDone = false, secondDone = false;
  auto first = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    co_await withFolderCommandSection(
        *coordinator, [&]() -> Task<void> { events.push_back("settle 1"); co_return; },
        [&]() -> Task<void> {
          events.push_back("run 1");
          co_await sleepFor(clock, std::chrono::seconds(1));
          events.push_back("end 1");
        });
    firstDone = true;
  });
  // The second command is spawned only once the first holds the key, otherwise their order would
  // be open. `back()` needs an element, hence the empty check before it.
  ASSERT_TRUE(loop.runUntil([&] { return !events.empty() && events.back() == "run 1"; }));
  auto second = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    co_await withFolderCommandSection(
        *coordinator, [&]() -> Task<void> { events.push_back("settle 2"); co_return; },
        [&]() -> Task<void> { events.push_back("run 2"); co_return; });
    secondDone = true;
  });
  // Two is reached while the second still lacks the key, because the section counts a command
  // before it asks for the key.
  ASSERT_TRUE(loop.runUntil([&] { return coordinator->activeOperations() == 2; }));
  for (int i = 0; i < 20; ++i) loop.runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"settle 1", "run 1"})) << "the second waits at the key";

  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(loop.runUntil([&] { return firstDone && secondDone; }));
  // `settle 2` comes after `end 1`, so settling runs under the key just as the operation does.
  EXPECT_EQ(events, (std::vector<std::string>{"settle 1", "run 1", "end 1", "settle 2", "run 2"}));
  EXPECT_EQ(coordinator->activeOperations(), 0);
}

TEST_F(FolderCommandSectionTest, RefusedStartAndFailuresLeaveNothingHeld) {
  allowed = false;
  bool ran = false;
  std::exception_ptr error = korvello::testing::runOnMainActor(loop, [&]() -> Task<void> {
    // A null settle function is allowed; the section skips that step.
    co_await withFolderCommandSection(*coordinator, nullptr, [&]() -> Task<void> {
      ran = true;
      co_return;
    });
  });
  EXPECT_FALSE(ran);
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), CancellationError);
  EXPECT_EQ(coordinator->activeOperations(), 0);

  allowed = true;
  // In the first round settling throws and the operation is not reached; in the second, settling
  // completes and the operation throws.
  for (bool failInSettle : {true, false}) {
    error = korvello::testing::runOnMainActor(loop, [&]() -> Task<void> {
      co_await withFolderCommandSection(
          *coordinator,
          [&]() -> Task<void> {
            if (failInSettle) throw std::runtime_error("settle");
            co_return;
          },
          [&]() -> Task<void> {
            throw std::runtime_error("operation");
            // Not reached, but it makes the lambda a coroutine, so the exception travels through
            // the task instead of leaving at the call.
            co_return;
          });
    });
    ASSERT_TRUE(error);
    try {
      std::rethrow_exception(error);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), failInSettle ? "settle" : "operation");
    }
    EXPECT_EQ(coordinator->activeOperations(), 0);
  }
  // The key came back each time: a further command runs at once.
  ran = false;
  error = korvello::testing::runOnMainActor(loop, [&]() -> Task<void> {
    co_await withFolderCommandSection(*coordinator, nullptr, [&]() -> Task<void> {
      ran = true;
      co_return;
    });
  });
  EXPECT_FALSE(error);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace korvello
