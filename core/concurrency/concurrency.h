// The concurrency runtime: actors, tasks, cancellation, continuations,
// task-locals, sleeps, streams, locks, blocking work and serial queues
// with their own thread.
//
//   #include "core/concurrency/concurrency.h"
//   using namespace korvello;
//
//   class Library : public Actor {              // state touched only on executor()
//   public:
//     Task<std::vector<Item>> items() {
//       co_await hopTo(executor());              // every async member starts so
//       auto rows = co_await runBlocking([&] { return readIndex(path_); });
//       // back on this actor; other members may have run meanwhile
//       co_return rows;
//     }
//   };
//
//   TaskHandle<void> refresh = spawn(TaskPriority::utility, [&]() -> Task<void> {
//     for (;;) {
//       checkCancellation();                     // throws CancellationError
//       auto items = co_await library.items();   // resumes on our own executor
//       co_await hopTo(MainActor::executor());   // now on the UI thread
//       view.show(items);
//       co_await sleepFor(clock, std::chrono::seconds(5));  // cancellable
//     }
//   });
//   refresh.cancel();
//
// Rules that hold throughout:
// - An async function returns `Task<T>` and runs when awaited, inside the
//   awaiting task. `spawn`/`spawnDetached` start new tasks.
// - Code resumes on the executor it was suspended on; nothing resumes a
//   waiter inline on the resumer's stack.
// - Coroutine parameters are copied into the frame: capture by value in
//   lambdas given to `spawn` (they are kept alive), and never `co_await` a
//   lambda coroutine temporary that has captures.
//
// The coroutine rules: three faults of g++ 12's coroutines, each with the
// shape of code that avoids it. Code shaped by one says so in a few words
// ("Coroutine rule: named await."), not why again.
// - named await: g++ 12 miscompiles class temporaries made inside a
//   `co_await` expression: `co_await f([name] {...})` or
//   `co_await f(Options{...})` corrupts the temporary, or destroys it
//   twice, when it has a non-trivial member (a captured string). Make the
//   Task, value or awaiter a named local first, then await it:
//     Task<int> counting = f([name] { ... });
//     int n = co_await std::move(counting);
//   Likewise keep `co_await` out of conditional expressions and braced
//   lists, await into a named local, write a coroutine as a named function
//   rather than a lambda whose parameters are taken by value, and where a
//   temporary must be awaited let it capture only what is trivially
//   destructible (a pointer).
// - no bindings: g++ 12 miscompiles structured bindings in a coroutine;
//   name the pair's members instead.
// - runtime format: g++ 12 rejects fmt's checked format strings inside a
//   coroutine; format through a helper outside it that takes the pattern
//   at run time.
#pragma once

#include "core/concurrency/actor.h"
#include "core/concurrency/async_stream.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/checked_continuation.h"
#include "core/concurrency/executor.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/mutex.h"
#include "core/concurrency/run_blocking.h"
#include "core/concurrency/run_synchronously.h"
#include "core/concurrency/serial_queue.h"
#include "core/concurrency/sleep.h"
#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/task_local.h"
#include "core/concurrency/unfair_lock.h"
