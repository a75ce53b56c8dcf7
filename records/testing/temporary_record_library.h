// A library for the tests of the record directory coordinator and its
// operations: a private data root with "records" and the real store
// "records.store", helpers that make folders and records the way the
// application lays them out (directories, files, front matter, stored rows),
// and a coordinator over it: the coordinator itself for the records area's
// own tests (its header is the area's, in records/directory/internal/), its
// faces for the tests of other areas.
//
// Folders get a bound directory named after them below their parent's
// directory; records get "<yyyy-MM-dd>-<title>" in their folder's directory
// with notes, transcript, summary, record (front matter rendered from the
// row) and audio files. Names are made from the NFC form of the text, as the
// application makes them. Every helper saves the main context.
//
// Used on the test's thread, which stands in for the main actor. The
// coordinators it makes must not outlive it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/date.h"
#include "core/scratch_files.h"
#include "platform/store/model_container.h"
#include "records/record.h"
#include "records/meeting_access_projecting.h"
#include "records/directory/record_directory_coordinator_hooks.h"
#include "core/durable_file_system.h"
#include "records/directory/record_directory_making.h"
#include "records/directory/record_directory_ports.h"
#include "records/testing/fake_record_directory_ports.h"
#include "records/record_folder.h"

namespace korvello {
class RecordDirectoryCoordinator;
}

namespace korvello::testing {

// A stand-in for the progress journal of a record (the real format belongs
// to the transcription layer): a JSON object naming the record.
void writeTestProgressJournal(const std::string& path, const Uuid& recordID);
// Reads what `writeTestProgressJournal` writes; other bytes throw.
std::shared_ptr<ProgressJournalOwnerReading> testProgressJournalOwner();

// An inspection that takes every segment directory for a sound one, for
// tests whose segment directories hold no real segments.
std::shared_ptr<SegmentDirectoryInspecting> acceptingSegmentDirectories();

// What a test coordinator is made with; the defaults are the production
// values apart from the seams the library itself provides.
struct RecordLibraryCoordinatorOptions {
  RecordDirectoryCoordinatorHooks hooks;
  std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production();
  std::shared_ptr<RecordMaterialsBackingUp> transitionBackup;
  std::shared_ptr<const RecordOperationAdmission> canStartOperation =
      std::make_shared<FixedRecordOperationAdmission>(true);
  // Handed to the coordinator's own transaction coordinator.
  std::shared_ptr<MeetingAccessProjecting> meetingAccess;
  std::shared_ptr<SegmentDirectoryInspecting> inspectSegmentDirectory = SegmentDirectoryInspecting::refusing();
  // Saves a commit's context; none: the context's own `save`.
  std::shared_ptr<RecordMetadataSaving> metadataSaver;
  // Moves an item to the Trash; none: a rename into the library's trash
  // directory.
  std::shared_ptr<RecordItemTrashing> trashItem;
  // Reads the progress journals `writeTestProgressJournal` writes.
  std::shared_ptr<ProgressJournalOwnerReading> progressJournalOwner = testProgressJournalOwner();
};

// A coordinator over the library of `container` at `recordsDirectory`:
// saving through the context's `save`, record files relocated by
// `RecordFileService`, items trashed by a rename into `trashDirectory`.
std::shared_ptr<RecordDirectoryCoordinator> makeLibraryCoordinator(store::ModelContainer& container,
                                                                   const FileURL& recordsDirectory,
                                                                   const FileURL& trashDirectory,
                                                                   RecordLibraryCoordinatorOptions options = {});

class TemporaryRecordLibrary {
public:
  TemporaryRecordLibrary();
  ~TemporaryRecordLibrary();
  TemporaryRecordLibrary(const TemporaryRecordLibrary&) = delete;
  TemporaryRecordLibrary& operator=(const TemporaryRecordLibrary&) = delete;

  // The data root, symbolic links resolved.
  const std::string& root() const { return root_; }
  const std::string& recordsDirectory() const { return recordsDirectory_; }
  std::string journalDirectory() const;
  // Where the coordinators' `trashItem` moves items.
  const std::string& trashDirectory() const { return trashDirectory_; }
  store::ModelContainer& container() { return *container_; }
  store::ModelContext& context() { return container_->mainContext(); }

  // The day every record is made on (2025-03-05, UTC).
  static Date recordDate();

  // A folder at the end of `parent`'s children (the top level without one).
  std::shared_ptr<RecordFolder> makeFolder(std::string_view name, const std::shared_ptr<RecordFolder>& parent = nullptr);
  // A record in `folder` (the top level without one).
  std::shared_ptr<Record> makeRecord(std::string_view title, const std::shared_ptr<RecordFolder>& folder = nullptr);

  // The directory a folder's chain of bindings names (records itself for none).
  std::string folderDirectory(const std::shared_ptr<RecordFolder>& folder);
  // The directory of a record's record file.
  static std::string recordDirectory(const Record& record);

  // A coordinator over this library: saving through the context's `save`,
  // record files relocated by `RecordFileService`, items trashed into
  // `trashDirectory()`, operations always allowed, no transition backup.
  std::shared_ptr<RecordDirectoryCoordinator> makeCoordinator(
      RecordDirectoryCoordinatorHooks hooks = {},
      std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production());
  std::shared_ptr<RecordDirectoryCoordinator> makeCoordinator(RecordLibraryCoordinatorOptions options);
  // The same coordinator as the rest of the application sees it, for the
  // tests of other areas.
  MadeRecordDirectory makeDirectory(RecordLibraryCoordinatorOptions options = {});

  // Closes the store and opens it afresh, as a new launch would: only what
  // was saved remains. Model objects of the old store are detached; fetch
  // them again (`record`).
  void reopenStore();
  // The record of the main context with this identifier, or null.
  std::shared_ptr<Record> record(const Uuid& id);

  // A copy of the library as it stands (the store closed for it and opened
  // again) in a directory of its own; `restoreSnapshot` puts such a copy
  // back at the same paths, so that a loop of many runs starts each from one
  // state without building it again. Model objects are detached by both.
  std::string saveSnapshot();
  void restoreSnapshot(const std::string& snapshot);

  static void writeFile(const std::string& path, std::string_view bytes);
  static std::string readFile(const std::string& path);

private:
  PrivateScratchDirectory scratch_;
  std::string root_;
  std::string recordsDirectory_;
  std::string trashDirectory_;
  std::unique_ptr<store::ModelContainer> container_;
};

}  // namespace korvello::testing
