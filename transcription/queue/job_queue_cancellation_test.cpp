/*
 * Runs one parameter table against a queue with two queued jobs, stopping the active one by user
 * cancel, record deletion or termination. Each table row is played in both phases, and a pass
 * builds its own processor and queue, spawns the row's stops on the main executor, waits until all
 * have returned, then checks record, queue and processor. Fixture tallies carry on from pass to
 * pass, so those that grow are compared with values taken just before the stops.
 */
#include "transcription/queue/internal/job_queue.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/concurrency/task_handle.h"
#include "transcription/queue/testing/job_queue_test_access.h"
#include "transcription/queue/testing/queue_test_fixture.h"

namespace korvello {
namespace {

using testing::QueueTest;
using ::testing::IsEmpty;
using Disposition = JobQueue::CancellationDisposition;

using CancellationTest = QueueTest;

enum class Phase { modelWait, processing };
enum class Request { user, deletion, termination };

// Labels a request in the trace text; the "?" is returned only for a value outside the three
// enumerators.
const char* nameOf(Request request) {
  switch (request) {
    case Request::user: return "user";
    case Request::deletion: return "deletion";
    case Request::termination: return "termination";
  }
  return "?";
}

// Every stop of a running job, alone and in pairs sent together, whether the
// job still waits for its models or the processor runs it: the strongest
// stop decides what the record keeps, and the job is cancelled once.
TEST_F(CancellationTest, StopsOfTheActiveJobEndWithTheStrongestDispositionAndOneCancellation) {
  struct Row {
    std::vector<Request> requests;
    Disposition strongest;
  };
  // Ten rows: three single stops, user twice, and the three mixed pairs in both orders, so the
  // result cannot depend on which stop came first. Termination outranks deletion, which outranks
  // user. With two phases that makes 20 passes.
  const std::vector<Row> rows = {
      {{Request::user}, Disposition::user},
      {{Request::deletion}, Disposition::deletion},
      {{Request::termination}, Disposition::termination},
      {{Request::user, Request::user}, Disposition::user},
      {{Request::user, Request::deletion}, Disposition::deletion},
      {{Request::deletion, Request::user}, Disposition::deletion},
      {{Request::user, Request::termination}, Disposition::termination},
      {{Request::termination, Request::user}, Disposition::termination},
      {{Request::deletion, Request::termination}, Disposition::termination},
      {{Request::termination, Request::deletion}, Disposition::termination},
  };
  for (Phase phase : {Phase::modelWait, Phase::processing}) {
    for (const Row& row : rows) {
      std::string trace = phase == Phase::modelWait ? "waiting for models:" : "processing:";
      for (Request request : row.requests) trace += std::string(" ") + nameOf(request);
      SCOPED_TRACE(trace);

      // New for each pass, so `calls` and `cancelProgressiveCalls` count this row alone.
      processor = std::make_shared<testing::ScriptedPostRecordingProcessor>();
      queue = make();
      // The missing model also holds `next` back once it becomes active, which is why `calls` can
      // be expected to stay empty for the whole waiting phase.
      readiness = phase == Phase::modelWait ? Readiness{Readiness::Missing{{"whisper"}}} : Readiness{Readiness::Ready{}};
      auto record = queuedRecord("Stopped");
      auto next = queuedRecord("Next");
      release();
      ASSERT_TRUE(isActive(*record));
      const Uuid identity = *record->postRecordingJobIdentity();
      // Taken now because `activeJob()` no longer refers to this job after the stop, while its
      // wake action is still to be checked then.
      auto control = queue->activeJob()->control;
      ASSERT_EQ(processor->calls.size(), phase == Phase::processing ? 1u : 0u);
      if (phase == Phase::modelWait) {
        // Shows that the wait has set its wake action, so that finding none after the stop means
        // it was removed and not that it never existed.
        ASSERT_TRUE(control->withLock([](bool, auto& wake) { return static_cast<bool>(wake); }));
      }
      const auto contextsBefore = releasedContexts.size();
      const int completionsBefore = completions;

      // All requests are under way before the first of them is served.
      std::vector<TaskHandle<void>> stops;
      std::size_t done = 0;
      for (Request request : row.requests) {
        // `request` is copied because the loop variable is gone by the time the task may run; the
        // rest is shared by reference, including the `done` tally.
        stops.push_back(spawn(TaskPriority::medium, MainActor::executor(), [&, request]() -> Task<void> {
          switch (request) {
            case Request::user: {
              Task<void> cancel = queue->cancel(record->id());
              co_await std::move(cancel);
              break;
            }
            case Request::deletion: {
              Task<void> deletion = queue->beginRecordDeletion(record->id());
              co_await std::move(deletion);
              break;
            }
            case Request::termination: {
              Task<void> termination = queue->prepareForTermination();
              co_await std::move(termination);
              break;
            }
          }
          ++done;
        }));
      }
      // A stop counts only after its awaited call has returned: a pair needs `done` to reach 2.
      ASSERT_TRUE(loop.runUntil([&] { return done == row.requests.size(); }));
      settle();

      EXPECT_FALSE(isActive(*record));
      EXPECT_FALSE(queue->hasActivity(record->id()));
      EXPECT_FALSE(control->withLock([](bool, auto& wake) { return static_cast<bool>(wake); }))
          << "the wait's wake action is gone";
      EXPECT_EQ(record->postRecordingJobIdentity(), identity);
      if (row.strongest == Disposition::user) {
        EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::failed);
        EXPECT_EQ(reasonOf(*record), ReasonCase::cancelledByUser);
        EXPECT_TRUE(JobQueueTestAccess::failedSnapshots(*queue).contains(record->id())) << "kept for retry";
      } else {
        // Deletion and termination record nothing: the intent stays for the
        // next launch or goes with the record.
        EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::pending);
        EXPECT_FALSE(reasonOf(*record));
        EXPECT_FALSE(JobQueueTestAccess::failedSnapshots(*queue).contains(record->id()));
      }
      EXPECT_TRUE(diagnostics.empty()) << "a cancellation is no failure to report";
      EXPECT_THAT(queue->pendingCompletionEvents(), IsEmpty());
      // The run's end releases the record's context, and a deletion once more
      // when it has forgotten the record; nothing releases it twice besides.
      const bool deleted = std::ranges::count(row.requests, Request::deletion) > 0;
      // Depends on the requests and not on the strongest one: deletion with termination ends as
      // termination yet expects 2 releases, user twice expects 1.
      EXPECT_EQ(releasedContexts.size(), contextsBefore + (deleted ? 2 : 1));

      if (row.strongest == Disposition::termination) {
        EXPECT_FALSE(queue->hasActiveOrQueuedJobs()) << "the waiting job is dropped too";
        EXPECT_EQ(next->postRecordingStatus(), PostRecordingStatus::pending);
        EXPECT_FALSE(queue->hasActivity(next->id()));
        EXPECT_EQ(completions, completionsBefore + 1) << "the token goes back once";
      } else {
        EXPECT_TRUE(isActive(*next)) << "the queue moves on after the stop";
        EXPECT_EQ(completions, completionsBefore);
      }

      // One cancellation reaches the processor, and only when it runs this
      // job; the next job, if it started, was never asked to stop.
      EXPECT_EQ(processor->cancelProgressiveCalls, phase == Phase::processing ? 1 : 0);
      if (phase == Phase::processing) {
        ASSERT_FALSE(processor->calls.empty());
        EXPECT_EQ(processor->calls[0]->context.jobIdentity, identity);
        EXPECT_TRUE(processor->calls[0]->ended);
        // After a user stop or a deletion the second call is `next`, which must still be running.
        if (processor->calls.size() > 1) {
          EXPECT_FALSE(processor->calls[1]->ended);
        }
      } else {
        EXPECT_THAT(processor->calls, IsEmpty()) << "a stopped wait never reaches the processor";
      }

      // After a user or deletion row `next` is still active, so this queue is shut down before the
      // next pass replaces it. For termination rows it is a repeated call.
      run([&] { return queue->prepareForTermination(); });
    }
  }
}

}  // namespace
}  // namespace korvello
