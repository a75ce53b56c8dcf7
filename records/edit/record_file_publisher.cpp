/*
 * Puts finished files under their final names, and replaces or removes them, so that a completed
 * change survives a power cut. The calls that write or remove under a given name standardize its
 * path and pass it through admit before they touch the disk; publish then hands over to land,
 * while replace and remove finish the work themselves. confirm and withdraw act on a file already
 * in place and skip that check. The state is set at construction and only read afterwards.
 */
#include "records/edit/record_file_publisher.h"

#include <cerrno>
#include <utility>

#include "core/file_error.h"
#include "core/file_path.h"
#include "core/reserved_names.h"

namespace korvello {

RecordFilePublisher::RecordFilePublisher() : files_(DurableFileSystem::production()) {}

RecordFilePublisher::RecordFilePublisher(std::shared_ptr<DurableFileSystem> files) : files_(std::move(files)) {}

// Standardized because admit compares it as plain text with destinations that are standardized
// too.
RecordFilePublisher::RecordFilePublisher(std::shared_ptr<DurableFileSystem> files, FileURL recordsDirectory)
    : files_(std::move(files)), recordsDirectory_(standardizedPath(recordsDirectory.fileSystemPath())) {}

void RecordFilePublisher::admit(const std::string& destination, const RecordFolderLease* lease) const {
  if (lease) {
    if (!lease->covers(destination) || !lease->isHeld()) throw RecordFolderLeaseError(destination);
    return;
  }
  if (recordsDirectory_.empty()) return;
  // The closing slash keeps a sibling such as /data/Records 2 from matching; the root already ends
  // in one, and a second would match no standardized path.
  const std::string prefix = recordsDirectory_ == "/" ? recordsDirectory_ : recordsDirectory_ + "/";
  if (destination.compare(0, prefix.size(), prefix) != 0) return;
  const std::string_view below = std::string_view(destination).substr(prefix.size());
  // Without a slash, find gives npos and substr takes the whole rest, so equal sizes below mean a
  // file directly in the directory.
  const std::string_view first = below.substr(0, below.find('/'));
  // A file right in the records directory is no record's; the service
  // directories are the application's staging.
  if (first.size() == below.size()) return;
  for (std::string_view service : reserved_names::serviceDirectories) {
    if (first == service) return;
  }
  throw RecordFolderLeaseError(destination);
}

PublishedRecordFile RecordFilePublisher::publish(const std::string& staged, const std::string& destination,
                                                 const RecordFilePublication& publication) const {
  const std::string target = standardizedPath(destination);
  admit(target, nullptr);
  return land(standardizedPath(staged), target, publication);
}

PublishedRecordFile RecordFilePublisher::publish(const std::string& staged, const std::string& destination,
                                                 const RecordFolderLease& lease,
                                                 const RecordFilePublication& publication) const {
  const std::string target = standardizedPath(destination);
  admit(target, &lease);
  return land(standardizedPath(staged), target, publication);
}

PublishedRecordFile RecordFilePublisher::land(const std::string& source, const std::string& target,
                                              const RecordFilePublication& publication) const {
  const ExclusiveFilePublisher publisher{files_};
  // The bytes reach the disk before the name does.
  publisher.synchronizeFile(source);
  if (publication.checkpoint) publication.checkpoint();
  // Identity before the rename: the rename keeps it, and afterwards the name
  // may already belong to somebody else.
  const FileIdentity identity = publisher.fileIdentity(source);
  publisher.renameWithoutReplacing(source, target);
  PublishedRecordFile published{ExclusiveFilePublicationToken{target, identity.deviceID, identity.fileID}, nullptr};
  try {
    publisher.synchronizeDirectory(parentPath(target));
  } catch (...) {
    if (publication.unsyncedDirectory == RecordFilePublication::UnsyncedDirectory::withdraw) {
      publisher.withdraw(published.token);
      throw;
    }
    published.unsyncedDirectory = std::current_exception();
    // Returning here skips the second checkpoint, so that checkpoint cannot withdraw a file kept
    // after a failed synchronization.
    return published;
  }
  try {
    if (publication.checkpoint) publication.checkpoint();
  } catch (...) {
    // The policy for an unsynchronized directory has no say here: under keep, too, the file is
    // withdrawn when the second checkpoint throws.
    publisher.withdraw(published.token);
    throw;
  }
  return published;
}

void RecordFilePublisher::confirm(const std::string& published) const {
  const ExclusiveFilePublisher publisher{files_};
  const std::string path = standardizedPath(published);
  publisher.synchronizeFile(path);
  publisher.synchronizeDirectory(parentPath(path));
}

void RecordFilePublisher::withdraw(const ExclusiveFilePublicationToken& token) const noexcept {
  ExclusiveFilePublisher{files_}.withdraw(token);
}

void RecordFilePublisher::replace(std::string_view bytes, const FileURL& destination) const {
  admit(standardizedPath(destination.fileSystemPath()), nullptr);
  writeDataAtomically(*files_, bytes, destination);
}

void RecordFilePublisher::replace(std::string_view bytes, const FileURL& destination,
                                  const RecordFolderLease& lease) const {
  admit(standardizedPath(destination.fileSystemPath()), &lease);
  writeDataAtomically(*files_, bytes, destination);
}

void RecordFilePublisher::remove(const FileURL& file, const RecordFolderLease& lease) const {
  const std::string path = standardizedPath(file.fileSystemPath());
  admit(path, &lease);
  try {
    files_->removeFile(FileURL::file(path));
  } catch (const FileError& error) {
    // Nothing was removed by this call, so it ends without synchronizing the directory.
    if (error.errnoValue() == ENOENT) return;
    throw;
  }
  files_->synchronizeDirectory(FileURL::directory(parentPath(path)));
}

}  // namespace korvello
