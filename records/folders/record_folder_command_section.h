// The folder-command section: every folder command and folder move of the
// main window runs inside it, one at a time, first come first served. While
// a command waits for its turn or runs, the directory coordinator counts it
// among its active operations.
//
//   co_await withFolderCommandSection(coordinator, settle, [&]() -> Task<void> { ... });
//
// `settlePendingFolderJournals` finishes folder operations an interruption
// left behind before the command runs; it must not wait for the
// `folderCommands` key, which the section already holds.
//
// Main actor: called on it; the key is taken and given back on the
// transaction coordinator. Errors: `CancellationError` when the coordinator
// refuses to start (nothing counted or held), otherwise the first error of
// taking the key, settling or the operation, after the key went back and the
// count came down.
#pragma once

#include <functional>

#include "core/concurrency/task.h"

namespace korvello {

class RecordDirectoryCoordinator;

Task<void> withFolderCommandSection(RecordDirectoryCoordinator& coordinator,
                                    std::function<Task<void>()> settlePendingFolderJournals,
                                    std::function<Task<void>()> operation);

}  // namespace korvello
