#include "model_resources/model_resource_verification.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>
#include <vector>

#include "core/concurrency/cancellation.h"
#include "core/posix_file.h"
#include "core/sha256.h"

namespace korvello {

namespace {

constexpr std::size_t kHashBufferSize = 1 << 20;

ModelResourceVerification invalid(ModelResourceProblem problem) {
  return {ModelResourceReadiness::invalid(std::move(problem)), std::nullopt};
}

bool hasType(const struct stat& status, mode_t type) { return (status.st_mode & S_IFMT) == type; }

std::vector<std::string> pathPieces(std::string_view relative) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    if (slash > start) pieces.emplace_back(relative.substr(start, slash - start));
    start = slash + 1;
  }
  return pieces;
}

}  // namespace

ModelResourceFileIdentity ModelResourceFileIdentity::of(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
          static_cast<std::int64_t>(status.st_size), static_cast<std::int64_t>(status.st_mtim.tv_sec),
          static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

const ModelResourceVerificationCalls& ModelResourceVerificationCalls::system() {
  static const ModelResourceVerificationCalls calls{
      [](const char* path, struct stat* status) { return ::lstat(path, status); },
      [](const char* path, int flags) { return ::open(path, flags); },
      [](int fd, struct stat* status) { return ::fstat(fd, status); },
      [](int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); },
  };
  return calls;
}

ModelResourceVerification ModelResourceVerification::verify(
    const ModelResourceDescriptor& descriptor, const FileURL& modelsDirectory,
    const std::optional<ModelResourceFileIdentities>& cachedIdentities, const ModelResourceVerificationCalls& calls) {
  const std::string& id = descriptor.id;
  struct stat status {};

  // A leftover of an older layout is reported before anything else is looked at.
  for (const std::string& absent : descriptor.expectedAbsentPaths) {
    std::string path = modelsDirectory.appending(absent, false).fileSystemPath();
    if (calls.lstat(path.c_str(), &status) == 0) return invalid(ModelResourceProblem::forbiddenPathExists(id, path));
  }

  FileURL root = finalURL(descriptor, modelsDirectory);
  if (calls.lstat(root.fileSystemPath().c_str(), &status) != 0) return {ModelResourceReadiness::missing(root),
                                                                        std::nullopt};
  bool isDirectory = descriptor.kind == ModelResourceDescriptor::Kind::directory;
  if (!hasType(status, isDirectory ? S_IFDIR : S_IFREG)) {
    return invalid(ModelResourceProblem::invalidObjectType(id, root.fileSystemPath()));
  }

  std::unordered_set<std::string> optionalPaths;
  for (const auto& file : descriptor.optionalFiles) optionalPaths.insert(file.relativePath);
  std::vector<const ModelResourceFileDescriptor*> list;
  for (const auto& file : descriptor.files) list.push_back(&file);
  for (const auto& file : descriptor.optionalFiles) list.push_back(&file);

  struct Present {
    const ModelResourceFileDescriptor* file;
    FileURL url;
    ModelResourceFileIdentity identity;
  };
  std::vector<Present> present;
  ModelResourceFileIdentities identities;
  std::map<std::string, FileURL> files;
  for (const ModelResourceFileDescriptor* file : list) {
    bool isOptional = optionalPaths.contains(file->relativePath);
    FileURL url = fileURL(descriptor, *file, root);
    if (isDirectory) {
      if (auto problem = checkIntermediateDirectories(url, root, id, calls)) {
        if (isOptional && problem->problemCase() == ModelResourceProblem::Case::incompleteResource) continue;
        return invalid(std::move(*problem));
      }
    }
    if (calls.lstat(url.fileSystemPath().c_str(), &status) != 0) {
      int error = errno;
      if (error != ENOENT) return invalid(ModelResourceProblem::fileSystem(id, "lstat", error));
      if (isOptional) continue;
      return invalid(ModelResourceProblem::incompleteResource(id, url.fileSystemPath()));
    }
    if (!hasType(status, S_IFREG)) return invalid(ModelResourceProblem::invalidObjectType(id, url.fileSystemPath()));
    if (status.st_size != file->size) {
      return invalid(ModelResourceProblem::sizeMismatch(id, url.fileSystemPath(), file->size, status.st_size));
    }
    ModelResourceFileIdentity identity = ModelResourceFileIdentity::of(status);
    identities[file->relativePath] = identity;
    files[file->relativePath] = url;
    present.push_back({file, url, identity});
  }

  // Unchanged identities of a complete earlier check: nothing is read again.
  if (!cachedIdentities || *cachedIdentities != identities) {
    for (const Present& entry : present) {
      std::string digest;
      try {
        digest = hashFile(entry.url, entry.identity, id, calls);
      } catch (const ModelResourceProblem& problem) {
        return invalid(problem);
      } catch (const CancellationError&) {
        return invalid(ModelResourceProblem::fileSystem(id, "hash", ECANCELED));
      } catch (...) {
        int error = errno;
        return invalid(ModelResourceProblem::fileSystem(id, "hash", error != 0 ? error : EIO));
      }
      if (digest != entry.file->sha256) return invalid(ModelResourceProblem::hashMismatch(id,
                                                                                          entry.url.fileSystemPath()));
    }
  }
  return {ModelResourceReadiness::ready({id, root, std::move(files)}), std::move(identities)};
}

void ModelResourceVerification::verifyStagedResource(const ModelResourceDescriptor& descriptor,
                                                     const FileURL& payload,
                                                     const ModelResourceVerificationCalls& calls) {
  const std::string& id = descriptor.id;
  bool isDirectory = descriptor.kind == ModelResourceDescriptor::Kind::directory;
  struct stat status {};
  if (calls.lstat(payload.fileSystemPath().c_str(), &status) != 0 || !hasType(status,
                                                                              isDirectory ? S_IFDIR : S_IFREG)) {
    throw ModelResourceProblem::invalidObjectType(id, payload.fileSystemPath());
  }
  for (const auto& file : descriptor.files) {
    checkCancellation();
    FileURL url = fileURL(descriptor, file, payload);
    // The download put every file here; anything else is the wrong object.
    if (calls.lstat(url.fileSystemPath().c_str(), &status) != 0 || !hasType(status, S_IFREG)) {
      throw ModelResourceProblem::invalidObjectType(id, url.fileSystemPath());
    }
    if (status.st_size != file.size) throw ModelResourceProblem::sizeMismatch(id, url.fileSystemPath(), file.size,
                                                                              status.st_size);
    if (hashFile(url, ModelResourceFileIdentity::of(status), id, calls) != file.sha256) {
      throw ModelResourceProblem::hashMismatch(id, url.fileSystemPath());
    }
  }
}

std::string ModelResourceVerification::hashFile(const FileURL& file, const ModelResourceFileIdentity& identity,
                                                const std::string& resourceID,
                                                const ModelResourceVerificationCalls& calls) {
  // O_NONBLOCK: a FIFO swapped in after the lstat must not block the open; it
  // then fails the identity check below.
  int fd;
  do {
    fd = calls.open(file.fileSystemPath().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw ModelResourceProblem::fileSystem(resourceID, "open-hash", errno);
  UniqueFd owner(fd);

  // The descriptor must be the very file the lstat saw; otherwise something
  // replaced or changed it in between, and its digest would prove nothing.
  struct stat status {};
  if (calls.fstat(fd, &status) != 0 || !hasType(status, S_IFREG) || ModelResourceFileIdentity::of(status) != identity) {
    throw ModelResourceProblem::conflictingObject(resourceID, file.fileSystemPath());
  }

  std::vector<unsigned char> buffer(kHashBufferSize);
  Sha256 hasher;
  while (true) {
    checkCancellation();
    ssize_t count = calls.read(fd, buffer.data(), buffer.size());
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      throw ModelResourceProblem::fileSystem(resourceID, "read-hash", errno);
    }
    hasher.update(buffer.data(), static_cast<std::size_t>(count));
  }
  return toHex(hasher.finish());
}

std::optional<ModelResourceProblem> ModelResourceVerification::checkIntermediateDirectories(
    const FileURL& file, const FileURL& root, const std::string& resourceID,
    const ModelResourceVerificationCalls& calls) {
  const std::optional<std::string> relative = file.relativeTo(root);
  if (!relative) return std::nullopt;
  std::vector<std::string> pieces = pathPieces(*relative);
  if (pieces.size() < 2) return std::nullopt;
  FileURL directory = root;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    directory = directory.appending(pieces[i], true);
    struct stat status {};
    if (calls.lstat(directory.fileSystemPath().c_str(), &status) != 0) {
      int error = errno;
      if (error == ENOENT) return ModelResourceProblem::incompleteResource(resourceID, directory.fileSystemPath());
      return ModelResourceProblem::fileSystem(resourceID, "lstat", error);
    }
    if (!hasType(status, S_IFDIR)) return ModelResourceProblem::invalidObjectType(resourceID,
                                                                                  directory.fileSystemPath());
  }
  return std::nullopt;
}

}  // namespace korvello
