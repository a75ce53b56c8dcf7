#include "records/edit/record_file_publisher.h"

#include <utility>

#include "core/file_path.h"

namespace korvello {

RecordFilePublisher::RecordFilePublisher() : files_(DurableFileSystem::production()) {}

RecordFilePublisher::RecordFilePublisher(std::shared_ptr<DurableFileSystem> files) : files_(std::move(files)) {}

PublishedRecordFile RecordFilePublisher::publish(const std::string& staged, const std::string& destination,
                                                 const RecordFilePublication& publication) const {
  const ExclusiveFilePublisher publisher{files_};
  const std::string source = standardizedPath(staged);
  const std::string target = standardizedPath(destination);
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
    return published;
  }
  try {
    if (publication.checkpoint) publication.checkpoint();
  } catch (...) {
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
  writeDataAtomically(*files_, bytes, destination);
}

}  // namespace korvello
