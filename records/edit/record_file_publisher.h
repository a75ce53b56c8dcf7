// `RecordFilePublisher`: the door through which a file made above records/
// (a recording's audio, an import's prepared audio and first files, the
// progressive transcription's checkpoint and journal) lands in a record's
// folder or in the staging beside the records. The maker writes its bytes
// into a staged file of its own choosing; landing it under its final name,
// synchronized so that the name survives a power cut, is done here.
//
// `publish` is create-only: the staged file is synchronized, renamed to its
// name only while that name is free, and the directory synchronized. The
// returned token names the file by device and inode, so that a later
// `withdraw` removes that very file and never one somebody else put there.
// `replace` writes a small file whole, over what was there (a reader sees
// the old or the new content); `remove` takes a record's file away. The record directory coordinator tells the
// catalog when the record's lease is given back.
//
// A file that lands in a record's folder is the record's: its writer shows
// the record's lease (`RecordFolderLease`), and the door refuses a lease no
// longer held or a destination outside that record's folder. A publisher
// made with the records directory also refuses, without a lease, any
// destination there but the application's own service directories (the
// staging beside the records). Refusals throw `RecordFolderLeaseError`
// before anything is touched.
//
// Errors: `publish` throws `ExclusiveFilePublicationError` (a taken name is
// `destinationAlreadyExists`); `replace` throws `FileError`. Callable from
// any thread; the file system is shared.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/durable_file_system.h"
#include "core/durable_write.h"
#include "core/file_url.h"
#include "records/edit/record_folder_lease.h"

namespace korvello {

struct RecordFilePublication {
  // What a failed synchronization of the directory does with the file that
  // already has its name: `withdraw` removes it (while it is still ours) and
  // throws; `keep` leaves it there, for a file that is the only copy of its
  // bytes, and reports the failure in `PublishedRecordFile`.
  enum class UnsyncedDirectory { withdraw, keep };
  UnsyncedDirectory unsyncedDirectory = UnsyncedDirectory::withdraw;
  // Called once the staged file is synchronized and again once the directory
  // is; what it throws ends the publication there (after the directory, the
  // file is withdrawn first). A cancellation check, for instance.
  std::function<void()> checkpoint;
};

struct PublishedRecordFile {
  ExclusiveFilePublicationToken token;
  // The directory's failed synchronization under `UnsyncedDirectory::keep`;
  // none otherwise.
  std::exception_ptr unsyncedDirectory;
};

class RecordFilePublisher {
public:
  // Over the production file system.
  RecordFilePublisher();
  explicit RecordFilePublisher(std::shared_ptr<DurableFileSystem> files);
  // Guarding the record folders below `recordsDirectory`.
  RecordFilePublisher(std::shared_ptr<DurableFileSystem> files, FileURL recordsDirectory);

  // Moves `staged` to `destination` as above. Before the rename nothing has
  // changed but the staged file's synchronization; it stays where it was.
  PublishedRecordFile publish(const std::string& staged, const std::string& destination,
                              const RecordFilePublication& publication = {}) const;
  // `publish` into the folder of the record whose lease is shown.
  PublishedRecordFile publish(const std::string& staged, const std::string& destination,
                              const RecordFolderLease& lease, const RecordFilePublication& publication = {}) const;
  // Makes a file that an earlier, interrupted publication already put in
  // place durable: synchronizes it and its directory.
  void confirm(const std::string& published) const;
  // Removes the published file only while the name still holds the file the
  // token names, then synchronizes its directory. Never throws.
  void withdraw(const ExclusiveFilePublicationToken& token) const noexcept;
  // Replaces (or creates) `destination` with `bytes` durably.
  void replace(std::string_view bytes, const FileURL& destination) const;
  void replace(std::string_view bytes, const FileURL& destination, const RecordFolderLease& lease) const;
  // Removes `file` from the folder of the record whose lease is shown and
  // synchronizes the directory, so that the file does not come back after a
  // power cut. A missing file is no error. Throws `FileError`.
  void remove(const FileURL& file, const RecordFolderLease& lease) const;

  // The file system it publishes through, for the staged files its callers
  // make beside the names.
  DurableFileSystem& fileSystem() const { return *files_; }

  // Throws unless `destination` (standardized) may be written by a caller
  // showing `lease` (none: showing nothing); for writers that change a
  // record's file in place rather than through this door.
  void admit(const std::string& destination, const RecordFolderLease* lease) const;

private:
  PublishedRecordFile land(const std::string& source, const std::string& target,
                           const RecordFilePublication& publication) const;

  std::shared_ptr<DurableFileSystem> files_;
  // Standardized; empty when the publisher guards no records directory.
  std::string recordsDirectory_;
};

}  // namespace korvello
