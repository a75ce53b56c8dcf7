// The step hooks of the record directory coordinator: fifteen callbacks that
// the operations call with the record's (or, in folder operations, the
// folder's) identifier when they reach the named step. The production value
// does nothing at any of them; a test supplies its own and throws from one to
// stop an operation at that exact step, which then ends like a failure of the
// following step.
//
// A default-constructed value is the production value: every synchronous hook
// returns at once, `beforeMigrationCopy` completes at once and
// `beforeRenameValidation` is absent (empty). Hooks may be called from any
// thread (the asynchronous steps call them from their continuations) and must
// be thread-safe; the two asynchronous ones are awaited in place.
#pragma once

#include <functional>

#include "core/concurrency/task.h"
#include "core/uuid.h"

namespace korvello {

struct RecordDirectoryCoordinatorHooks {
  using Hook = std::function<void(const Uuid&)>;
  using AsyncHook = std::function<Task<void>(Uuid)>;

  // Just before the first directory of an operation is renamed.
  Hook beforeMove = nothing;
  // Right after a journal file was renamed into place, before the journal
  // directory is synchronized.
  Hook afterJournalPublication = nothing;
  // Right after an operation's journal was written, before anything moves.
  Hook afterJournal = nothing;
  // In a migration, at the start of the task that copies the files.
  AsyncHook beforeMigrationCopy = nothingAsync;
  // Before a record rename validates the record's placement; absent when empty.
  AsyncHook beforeRenameValidation;
  // Between the two renames of a case-only directory rename.
  Hook afterIntermediateMove = nothing;
  // After a directory (and its artifacts) reached the new place.
  Hook afterMove = nothing;
  // After a case-only artifact rename reached its intermediate name.
  Hook afterArtifactIntermediateMove = nothing;
  // After each completed artifact rename.
  Hook afterArtifactRename = nothing;
  // After the model context with the operation's new state was saved.
  Hook afterMetadataSave = nothing;
  // When a record move fails, before it is rolled back.
  Hook beforeRollback = nothing;
  // After a trash journal was written, before the first item is trashed.
  Hook beforeFirstTrash = nothing;
  // After each item went to the Trash, before its state is journaled.
  Hook afterTrashItem = nothing;
  // After the last item of a deletion went to the Trash.
  Hook afterAllTrashItems = nothing;
  // After the store was saved without the deleted record.
  Hook afterTrashMetadataSave = nothing;

  // The one shared production value.
  static const RecordDirectoryCoordinatorHooks& production();

private:
  static void nothing(const Uuid&) {}
  static Task<void> nothingAsync(Uuid) { co_return; }
};

}  // namespace korvello
