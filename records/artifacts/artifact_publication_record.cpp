#include "records/artifacts/artifact_publication_record.h"

#include <algorithm>
#include <cerrno>
#include <exception>

#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/file_path.h"
#include "core/file_url.h"
#include "core/json.h"
#include "core/log.h"
#include "core/log_redaction.h"
#include "core/posix_file.h"
#include "core/uuid.h"

namespace korvello {

namespace {

constexpr std::string_view kPublicationRecordSuffix = ".publication";

const Logger& logger() {
  static const Logger log("com.korvello.Storage", "ArtifactPublicationRecord");
  return log;
}

// One file of a publication as its record on disk names it.
struct RecordedArtifact {
  std::string destination;
  std::string staged;
  std::optional<std::string> backup;
  FileIdentity published;  // the staged copy's, kept by the rename
};

// Names within the record's own directory, so that the record still holds
// when the directory is moved; paths elsewhere stay absolute.
std::string nameIn(const std::string& directory, const std::string& path) {
  return parentPath(path) == directory ? lastPathComponent(path) : path;
}

std::string pathIn(const std::string& directory, const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  return FileURL::asStored(directory, true).appending(name, false).fileSystemPath();
}

std::string encodePublicationRecord(const std::string& directory, const std::vector<RecordedArtifact>& artifacts) {
  Json list = Json::array();
  for (const RecordedArtifact& artifact : artifacts) {
    list.push_back(Json{{"destination", nameIn(directory, artifact.destination)},
                        {"staged", nameIn(directory, artifact.staged)},
                        {"backup", artifact.backup ? Json(nameIn(directory, *artifact.backup)) : Json(nullptr)},
                        {"device", artifact.published.deviceID},
                        {"inode", artifact.published.fileID}});
  }
  return dumpCompact(Json{{"artifacts", std::move(list)}});
}

// None for a record that does not read: the write is atomic, so that is not
// one of ours.
std::optional<std::vector<RecordedArtifact>> decodePublicationRecord(const std::string& directory,
                                                                     const std::string& bytes) {
  auto unsignedMember = [](const Json& object, std::string_view key) {
    const Json& value = requireMember(object, key);
    if (!value.is_number_unsigned()) throw JsonError(JsonError::Kind::wrongType, std::string(key));
    return value.get<std::uint64_t>();
  };
  try {
    Json json = parseJson(bytes);
    const Json& list = requireMember(json, "artifacts");
    if (!list.is_array()) return std::nullopt;
    std::vector<RecordedArtifact> artifacts;
    for (const Json& item : list) {
      RecordedArtifact artifact;
      artifact.destination = pathIn(directory, requireString(item, "destination"));
      artifact.staged = pathIn(directory, requireString(item, "staged"));
      if (auto backup = optionalString(item, "backup")) artifact.backup = pathIn(directory, *backup);
      artifact.published = FileIdentity{unsignedMember(item, "device"), unsignedMember(item, "inode")};
      artifacts.push_back(std::move(artifact));
    }
    return artifacts;
  } catch (const JsonError&) {
    return std::nullopt;
  }
}

bool isPublishedFile(const std::shared_ptr<DurableFileSystem>& fileSystem, const std::string& path,
                     const FileIdentity& identity) {
  try {
    return ExclusiveFilePublisher{fileSystem}.fileIdentity(path) == identity;
  } catch (const ExclusiveFilePublicationError&) {
    return false;
  }
}

// Removes a publication record durably: once it is gone, the publication
// counts as committed.
}  // namespace

bool removeArtifactPublicationRecord(DurableFileSystem& fileSystem, const std::string& path) {
  try {
    fileSystem.removeFile(FileURL::file(path));
  } catch (const FileError& error) {
    if (error.errnoValue() != ENOENT) {
      logger().error("Could not remove the publication record of the {}: {}", describePathWithoutNames(path),
                     errnoText(error.errnoValue()));
      return false;
    }
  }
  try {
    fileSystem.synchronizeDirectory(FileURL::directory(parentPath(path)));
  } catch (const FileError& error) {
    logger().error("Could not sync the removal of the publication record of the {}: {}",
                   describePathWithoutNames(path), describeWithoutNames(error));
    return false;
  }
  return true;
}


std::string writeArtifactPublicationRecord(const std::shared_ptr<DurableFileSystem>& fileSystem,
                                           const std::vector<ArtifactSwap::StagedArtifact>& staged) {
  std::vector<RecordedArtifact> recorded;
  for (const ArtifactSwap::StagedArtifact& artifact : staged) {
    recorded.push_back(RecordedArtifact{artifact.destinationURL.fileSystemPath(),
                                        artifact.stagedURL.fileSystemPath(), artifact.original.backupURL,
                                        ExclusiveFilePublisher{fileSystem}.fileIdentity(
                                            artifact.stagedURL.fileSystemPath())});
  }
  const FileURL directory = staged.back().destinationURL.deletingLastPathComponent();
  const FileURL record =
      directory.appending("." + staged.back().destinationURL.lastPathComponent() + "." + Uuid::random().uuidString() +
                              std::string(kPublicationRecordSuffix),
                          false);
  writeDataAtomically(*fileSystem, encodePublicationRecord(directory.fileSystemPath(), recorded), record);
  return record.fileSystemPath();
}

bool isArtifactPublicationRecordOf(std::string_view entry, std::string_view name) {
  return isHiddenSiblingOf(entry, name, kPublicationRecordSuffix);
}

std::optional<std::string> artifactPublicationRecordDestination(std::string_view entry) {
  // "." + name + "." + 36 characters of UUID + the suffix.
  constexpr std::size_t kFixed = 1 + 1 + 36 + kPublicationRecordSuffix.size();
  if (entry.size() <= kFixed) return std::nullopt;
  std::string name(entry.substr(1, entry.size() - kFixed));
  if (!isArtifactPublicationRecordOf(entry, name)) return std::nullopt;
  return name;
}

void recoverInterruptedArtifactPublications(const std::shared_ptr<DurableFileSystem>& fileSystem,
                                            const ArtifactHiddenSiblings& hiddenSiblings,
                                            const std::vector<std::string>& destinations) {
  for (const std::string& destination : destinations) {
    const std::string directory = parentPath(destination);
    const std::string name = lastPathComponent(destination);
    std::vector<std::string> names;
    try {
      names = fileSystem->directoryEntries(FileURL::directory(directory));
    } catch (const FileError&) {
      continue;  // a missing directory holds no record; reading the files reports it
    }
    for (const std::string& entry : names) {
      if (!isArtifactPublicationRecordOf(entry, name)) continue;
      const std::string recordURL = FileURL::asStored(directory, true).appending(entry, false).fileSystemPath();
      std::optional<std::vector<RecordedArtifact>> artifacts;
      artifacts = decodePublicationRecord(directory, readFileContents(*fileSystem, FileURL::file(recordURL)));
      if (!artifacts) {
        logger().error("Removing the unreadable publication record of the {}", describePathWithoutNames(recordURL));
        removeArtifactPublicationRecord(*fileSystem, recordURL);
        continue;
      }
      // Every file still the published one: the publication went through
      // and its caller may have saved its state on it, so the new pair
      // stays. Otherwise it was torn (or a rollback was under way): every
      // file still the one this publication put in place goes back to its
      // backup, or away when there was none, so the pair is all old. A file
      // replaced since is somebody's later write and stays.
      const bool complete = std::all_of(artifacts->begin(), artifacts->end(), [&](const RecordedArtifact& artifact) {
        return isPublishedFile(fileSystem, artifact.destination, artifact.published);
      });
      std::exception_ptr failure;
      for (auto it = artifacts->rbegin(); it != artifacts->rend() && !complete; ++it) {
        if (fileSystem->status(FileURL::file(it->staged)) ||
            !isPublishedFile(fileSystem, it->destination, it->published)) {
          continue;
        }
        try {
          const FileURL destinationURL = FileURL::file(it->destination);
          if (it->backup) {
            fileSystem->rename(FileURL::file(*it->backup), destinationURL);
          } else {
            fileSystem->removeItem(destinationURL);
          }
          fileSystem->synchronizeDirectory(destinationURL.deletingLastPathComponent());
        } catch (const FileError& error) {
          logger().error("Could not restore the {} after an interrupted publication: {}",
                         describePathWithoutNames(it->destination), describeWithoutNames(error));
          if (!failure) failure = std::current_exception();
        }
      }
      // The record and the backups it names stay for the next attempt, and
      // nothing is published over a pair that is not whole.
      if (failure) std::rethrow_exception(failure);
      for (const RecordedArtifact& artifact : *artifacts) {
        removeItemQuietly(*fileSystem, FileURL::file(artifact.staged));
        if (artifact.backup && !hiddenSiblings.isRecoverableBackup(*artifact.backup)) {
          removeItemQuietly(*fileSystem, FileURL::file(*artifact.backup));
        }
      }
      removeArtifactPublicationRecord(*fileSystem, recordURL);
      if (complete) {
        logger().notice("Kept the whole unresolved publication of the {}", describePathWithoutNames(destination));
      } else {
        logger().notice("Rolled back an interrupted publication of the {}", describePathWithoutNames(destination));
      }
    }
  }
}

}  // namespace korvello
