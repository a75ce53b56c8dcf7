// What the record directory coordinator asks of the rest of the application:
// saving a model context (`RecordMetadataSaving`), rewriting record files
// after their files moved (`RecordMarkdownRelocating`), moving an item to
// the Trash (`RecordItemTrashing`), whether an operation may start now
// (`RecordOperationAdmission`), inspecting a record's screen-capture segment
// directory (`SegmentDirectoryInspecting`) and reading whose a progress
// journal is (`ProgressJournalOwnerReading`).
//
// Thread rule: main actor, as the coordinator; an inspection or a trashing
// may continue on another executor, the coordinator awaits it on the main
// actor. Ownership rule: the coordinator shares each one.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/concurrency/task.h"
#include "core/durable_file_system.h"
#include "core/file_url.h"
#include "core/uuid.h"
#include "records/files/record_file_service.h"

namespace korvello {

namespace store {
class ModelContext;
}  // namespace store

class RecordMetadataSaving {
public:
  virtual ~RecordMetadataSaving() = default;

  // The context's own `save`.
  static std::shared_ptr<RecordMetadataSaving> contextSave();

  // Throws what the save throws.
  virtual void saveMetadata(store::ModelContext& context) = 0;

protected:
  RecordMetadataSaving() = default;
  RecordMetadataSaving(const RecordMetadataSaving&) = default;
  RecordMetadataSaving& operator=(const RecordMetadataSaving&) = default;
};

class RecordMarkdownRelocating {
public:
  virtual ~RecordMarkdownRelocating() = default;

  // `RecordFileService::relocateRecordMarkdowns`.
  static std::shared_ptr<RecordMarkdownRelocating> recordFiles();

  // All of them durably before it returns (a folder that moves brings every
  // record under it), through the coordinator's own file system.
  virtual void relocateMarkdowns(DurableFileSystem& fileSystem, std::span<const RecordMarkdownRelocation> relocations) = 0;

protected:
  RecordMarkdownRelocating() = default;
  RecordMarkdownRelocating(const RecordMarkdownRelocating&) = default;
  RecordMarkdownRelocating& operator=(const RecordMarkdownRelocating&) = default;
};

class RecordItemTrashing {
public:
  virtual ~RecordItemTrashing() = default;

  // Where the item went.
  virtual Task<std::string> trashItem(std::string path) = 0;

protected:
  RecordItemTrashing() = default;
  RecordItemTrashing(const RecordItemTrashing&) = default;
  RecordItemTrashing& operator=(const RecordItemTrashing&) = default;
};

class RecordOperationAdmission {
public:
  virtual ~RecordOperationAdmission() = default;

  // False while the application ends or an update installation is pending.
  virtual bool canStartOperation() const = 0;

protected:
  RecordOperationAdmission() = default;
  RecordOperationAdmission(const RecordOperationAdmission&) = default;
  RecordOperationAdmission& operator=(const RecordOperationAdmission&) = default;
};

class SegmentDirectoryInspecting {
public:
  virtual ~SegmentDirectoryInspecting() = default;

  // A segment directory that is present is refused (`invalidPlacement`).
  static std::shared_ptr<SegmentDirectoryInspecting> refusing();

  // The segment directory `directory` of a record inside `segmentsRoot`:
  // its manifest and that it holds nothing else. Throws when it is not a
  // sound one of that record.
  virtual Task<void> inspectSegmentDirectory(Uuid recordID, FileURL segmentsRoot, FileURL directory) = 0;

protected:
  SegmentDirectoryInspecting() = default;
  SegmentDirectoryInspecting(const SegmentDirectoryInspecting&) = default;
  SegmentDirectoryInspecting& operator=(const SegmentDirectoryInspecting&) = default;
};

class ProgressJournalOwnerReading {
public:
  virtual ~ProgressJournalOwnerReading() = default;

  // Reads no journal (`invalidPlacement`): a record that has one is not
  // trashed.
  static std::shared_ptr<ProgressJournalOwnerReading> unreadable();

  // The record a progress journal's checkpoint belongs to, from the whole
  // file's bytes; throws the decoder's error.
  virtual Uuid progressJournalOwner(std::string_view bytes) = 0;

protected:
  ProgressJournalOwnerReading() = default;
  ProgressJournalOwnerReading(const ProgressJournalOwnerReading&) = default;
  ProgressJournalOwnerReading& operator=(const ProgressJournalOwnerReading&) = default;
};

}  // namespace korvello
