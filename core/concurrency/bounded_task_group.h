// `forEachBounded`: runs `body(i)` for i = 0 .. count - 1 as child tasks, at
// most `maxInFlight` at once (below 1 counts as 1), taking the indices in
// order: each time one ends, the next index starts.
//
//   co_await forEachBounded(files.size(), 4, [&](std::size_t i) -> Task<void> {
//     co_await fetch(files[i]);
//   });
//
// The first failure cancels the children still running, waits for them all
// and is rethrown; later failures are dropped. Cancelling the awaiting task
// cancels every child; the call then ends with the children's error
// (`CancellationError` as a rule) once they have all ended.
//
// Thread rule: children run on the shared pool, concurrently with each
// other; `body` must be safe to call from several threads at once. Ownership
// rule: `body` and what it references must outlive the `co_await`, which
// returns only after every child ended.
#pragma once

#include <cstddef>
#include <functional>

#include "core/concurrency/task.h"

namespace korvello {

Task<void> forEachBounded(std::size_t count, std::size_t maxInFlight,
                          std::function<Task<void>(std::size_t)> body);

}  // namespace korvello
