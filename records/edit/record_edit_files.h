// How a `RecordEdit` reaches a record's folder, over `DurableFileSystem`.
//
// The new bytes of each file are staged first in hidden siblings
// (".record-edit-<record id>-<file>-<UUID>", synchronized), where no reader
// looks. An edit of more than one thing then writes its log
// (".record-edit-<record id>.json", synchronized with its directory) naming
// the staged files and the title the edit ends with. The commit point is the
// log when the title stays, else the record's journaled rename. Last, each
// staged file is renamed over its destination and the directory synchronized
// once; the log goes.
//
// `settleInterruptedRecordEdit` finishes what a crash left: a log whose title
// is the record's title now is rolled forward (its staged files take their
// places, the summary flag follows the summary), any other log is undone, and
// staged files no log names are removed. So after a crash at any step the
// record's title, files and summary flag are all as before or all as after.
//
// A single file without a title change needs no log: its rename is atomic.
// The record's lease is held by the caller throughout; main actor.
#pragma once

#include <string>
#include <string_view>

#include "core/concurrency/task.h"
#include "core/durable_file_system.h"
#include "core/file_url.h"
#include "core/uuid.h"
#include "records/edit/record_edit.h"

namespace korvello {

enum class RecordEditFile { notes, summary };

// What an edit needs of the record beyond its folder: the record's directory,
// its stored title, where each of its files lies, the rename that gives it a
// new title and the summary flag. `RecordEditor` implements it over the
// record, its coordinator and the store.
class RecordEditTarget {
public:
  virtual ~RecordEditTarget() = default;
  virtual Uuid recordID() const = 0;
  // The directory that holds the record's files now.
  virtual FileURL directory() const = 0;
  virtual std::string title() const = 0;
  // Where the file lies now; throws `FileError` (ENOENT) when the record names none.
  virtual FileURL destination(RecordEditFile file) const = 0;
  // The journaled rename: the title and the directory's and files' names
  // change together or not at all.
  virtual Task<void> rename(std::string title) = 0;
  virtual bool summaryFlag() const = 0;
  // Sets and stores the flag; on a failure throws with the flag as it was.
  virtual void saveSummaryFlag(bool value) = 0;
};

// Applies the edit: first settles what an interrupted edit left, then stages,
// logs, renames and publishes as above. A failure before the commit point
// leaves the record as it was (its error is thrown); after it, the log stays
// for the next settlement, which completes the edit.
Task<void> writeRecordEdit(DurableFileSystem& files, RecordEditTarget& target, RecordEdit edit);

// Completes or undoes the edit a crash interrupted in the target's directory;
// nothing when there is none. Throws the file system's or the store's error.
void settleInterruptedRecordEdit(DurableFileSystem& files, RecordEditTarget& target);

// Whether the directory holds anything an interrupted edit of the record
// left (one listing); a directory that cannot be listed holds nothing.
bool hasInterruptedRecordEdit(DurableFileSystem& files, const FileURL& directory, const Uuid& recordID);

// The log's name, and whether an entry of a directory is this record's log or
// one of its staged files.
std::string recordEditLogName(const Uuid& recordID);
bool isRecordEditEntry(std::string_view name, const Uuid& recordID);

}  // namespace korvello
