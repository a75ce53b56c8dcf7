/*
 * Turns a wall-clock deadline into a task that sleeps for the time left, measured once when `arm`
 * is called, and then runs the action; the returned function cancels that task.
 */
#include "services/updates/update_schedule_timer.h"

#include <algorithm>
#include <chrono>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/sleep.h"
#include "core/concurrency/task_handle.h"

namespace korvello {

Date SystemUpdateWallClock::now() const { return std::chrono::system_clock::now(); }

UpdateCalendar SystemUpdateWallClock::calendar() const { return UpdateCalendar::current(); }

UpdateScheduleTimer::Cancel MainActorUpdateScheduleTimer::arm(Date deadline, std::function<void()> action) {
  // A deadline already past becomes a zero wait, not a negative one.
  const auto left = std::max<MonotonicClock::duration>(
      MonotonicClock::duration::zero(),
      std::chrono::duration_cast<MonotonicClock::duration>(deadline - wallClock_->now()));
  auto handle = spawn(TaskPriority::utility, MainActor::executor(),
                      [&clock = clock_, left, action = std::move(action)]() -> Task<void> {
                        try {
                          co_await sleepFor(clock, left);
                        } catch (const CancellationError&) {
                          co_return;
                        }
                        // Catches a cancel that came too late to make the sleep throw.
                        if (isTaskCancelled()) co_return;
                        action();
                      });
  return [handle] { handle.cancel(); };
}

}  // namespace korvello
