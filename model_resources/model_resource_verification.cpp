/*
 * Compares model resources with their descriptor, either installed or staged. The check of an
 * installed resource makes two passes: the first looks at the status of the listed files and
 * records identities, the second hashes contents unless the caller's cached identities equal those
 * just recorded. The staged check instead finishes one file before it turns to the next, and
 * reports a problem by throwing. Both rely on hashFile, which compares identities after opening,
 * so that a digest belongs to the file whose status was examined.
 */
#include "model_resources/model_resource_verification.h"

#include <cerrno>
#include <unordered_set>
#include <vector>

#include "core/concurrency/cancellation.h"
#include "core/file_error.h"
#include "core/sha256.h"

namespace korvello {

namespace {

// 1 << 20 is 1,048,576 bytes. It also bounds how much is read between two cancellation checks.
constexpr std::size_t kHashBufferSize = 1 << 20;

// A failed result carries no identities, so the caller gets nothing from it that could later pass
// for a complete check.
ModelResourceVerification invalid(ModelResourceProblem problem) {
  return {ModelResourceReadiness::invalid(std::move(problem)), std::nullopt};
}

using Type = FileStatus::Type;

// An lstat: the status, or the errno of its failure (ENOENT when the name is free).
struct Looked {
  std::optional<FileStatus> status;
  int error = 0;

  // Also false when the lstat failed; a caller that needs the reason has to look at error.
  bool is(Type type) const { return status && status->type == type; }
};

// Folds two kinds of failure into one: an empty status becomes ENOENT, a thrown FileError keeps
// its own errno. Callers can then tell a free name from a refused look by the number.
Looked look(DurableFileSystem& fileSystem, const FileURL& url) {
  try {
    std::optional<FileStatus> status = fileSystem.status(url);
    if (!status) return {std::nullopt, ENOENT};
    return {status, 0};
  } catch (const FileError& error) {
    return {std::nullopt, error.errnoValue()};
  }
}

// Empty pieces are dropped, so "deep//er/a.bin" gives deep, er and a.bin. After a trailing slash
// the loop runs once more with start equal to the size, adds nothing and ends.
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

// The type is not part of the identity, which is why hashFile checks it separately.
ModelResourceFileIdentity ModelResourceFileIdentity::of(const FileStatus& status) {
  return {status.deviceID, status.fileID, status.size, status.modifiedSeconds, status.modifiedNanoseconds};
}

// The order of the checks decides which problem is reported when several apply: forbidden paths,
// the root, required files, optional files, and contents last.
ModelResourceVerification ModelResourceVerification::verify(
    const ModelResourceDescriptor& descriptor, const FileURL& modelsDirectory,
    const std::optional<ModelResourceFileIdentities>& cachedIdentities, DurableFileSystem& fileSystem) {
  const std::string& id = descriptor.id;

  // A leftover of an older layout is reported before anything else is looked at.
  for (const std::string& absent : descriptor.expectedAbsentPaths) {
    FileURL url = modelsDirectory.appending(absent, false);
    // An object of any type at this path is enough.
    if (look(fileSystem, url).status) return invalid(ModelResourceProblem::forbiddenPathExists(id, url.fileSystemPath()));
  }

  FileURL root = finalURL(descriptor, modelsDirectory);
  Looked rootStatus = look(fileSystem, root);
  if (!rootStatus.status) return {ModelResourceReadiness::missing(root), std::nullopt};
  bool isDirectory = descriptor.kind == ModelResourceDescriptor::Kind::directory;
  // The status is that of the name itself, so a symbolic link at the root fails here even if it
  // leads to an object of the right type.
  if (!rootStatus.is(isDirectory ? Type::directory : Type::regular)) {
    return invalid(ModelResourceProblem::invalidObjectType(id, root.fileSystemPath()));
  }

  // Both kinds of file go through one walk, and this set tells later whether an absent one is
  // acceptable. The pointers in the list refer to the descriptor's own entries.
  std::unordered_set<std::string> optionalPaths;
  for (const auto& file : descriptor.optionalFiles) optionalPaths.insert(file.relativePath);
  std::vector<const ModelResourceFileDescriptor*> list;
  for (const auto& file : descriptor.files) list.push_back(&file);
  for (const auto& file : descriptor.optionalFiles) list.push_back(&file);

  // Carries a file from the first pass to the second; with the recorded identity hashFile can
  // notice a change made between the two.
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
    // A file resource is its own root, so there is nothing in between to check.
    if (isDirectory) {
      if (auto problem = checkIntermediateDirectories(url, root, id, fileSystem)) {
        // Without its directory an optional file is simply absent. Other problems on the way, such
        // as a link, still fail the resource.
        if (isOptional && problem->problemCase() == ModelResourceProblem::Case::incompleteResource) continue;
        return invalid(std::move(*problem));
      }
    }
    Looked looked = look(fileSystem, url);
    if (!looked.status) {
      // Only ENOENT means absent. After a refused lstat the file may well exist, so this fails
      // even for an optional one.
      if (looked.error != ENOENT) return invalid(ModelResourceProblem::fileSystem(id, "lstat", looked.error));
      if (isOptional) continue;
      return invalid(ModelResourceProblem::incompleteResource(id, url.fileSystemPath()));
    }
    const FileStatus& status = *looked.status;
    if (status.type != Type::regular) return invalid(ModelResourceProblem::invalidObjectType(id, url.fileSystemPath()));
    if (status.size != file->size) {
      return invalid(ModelResourceProblem::sizeMismatch(id, url.fileSystemPath(), file->size, status.size));
    }
    ModelResourceFileIdentity identity = ModelResourceFileIdentity::of(status);
    // Recorded before any hashing, but handed out only if the whole check succeeds.
    identities[file->relativePath] = identity;
    files[file->relativePath] = url;
    present.push_back({file, url, identity});
  }

  // Unchanged identities of a complete earlier check: nothing is read again.
  if (!cachedIdentities || *cachedIdentities != identities) {
    // The maps were compared as a whole: one changed, added or vanished file makes every present
    // file be hashed again, not just that one.
    for (const Present& entry : present) {
      std::string digest;
      try {
        digest = hashFile(entry.url, entry.identity, id, fileSystem);
      } catch (const ModelResourceProblem& problem) {
        // Already names its step or conflict, so it passes on unchanged.
        return invalid(problem);
      } catch (const CancellationError&) {
        // Here cancellation becomes a value; the staged check lets the exception through.
        return invalid(ModelResourceProblem::fileSystem(id, "hash", ECANCELED));
      } catch (...) {
        int error = errno;
        return invalid(ModelResourceProblem::fileSystem(id, "hash", error != 0 ? error : EIO));
      }
      if (digest != entry.file->sha256) return invalid(ModelResourceProblem::hashMismatch(id,
                                                                                          entry.url.fileSystemPath()));
    }
  }
  // The only return with identities: the cache agreed or every digest matched.
  return {ModelResourceReadiness::ready({id, root, std::move(files)}), std::move(identities)};
}

// Optional files are not examined. Each required file is checked for type, size and digest before
// the next is looked at.
void ModelResourceVerification::verifyStagedResource(const ModelResourceDescriptor& descriptor,
                                                     const FileURL& payload,
                                                     DurableFileSystem& fileSystem) {
  const std::string& id = descriptor.id;
  bool isDirectory = descriptor.kind == ModelResourceDescriptor::Kind::directory;
  if (!look(fileSystem, payload).is(isDirectory ? Type::directory : Type::regular)) {
    throw ModelResourceProblem::invalidObjectType(id, payload.fileSystemPath());
  }
  for (const auto& file : descriptor.files) {
    checkCancellation();
    FileURL url = fileURL(descriptor, file, payload);
    // The download put every file here; anything else is the wrong object.
    Looked looked = look(fileSystem, url);
    if (!looked.is(Type::regular)) throw ModelResourceProblem::invalidObjectType(id, url.fileSystemPath());
    const FileStatus& status = *looked.status;
    if (status.size != file.size) throw ModelResourceProblem::sizeMismatch(id, url.fileSystemPath(), file.size,
                                                                          status.size);
    // The identity comes from the status just examined, so a file replaced before the open ends as
    // conflictingObject instead of being hashed.
    if (hashFile(url, ModelResourceFileIdentity::of(status), id, fileSystem) != file.sha256) {
      throw ModelResourceProblem::hashMismatch(id, url.fileSystemPath());
    }
  }
}

std::string ModelResourceVerification::hashFile(const FileURL& file, const ModelResourceFileIdentity& identity,
                                                const std::string& resourceID,
                                                DurableFileSystem& fileSystem) {
  // The open does not block on a FIFO swapped in after the lstat; that one
  // then fails the identity check below.
  std::unique_ptr<ReadableFile> opened;
  try {
    opened = fileSystem.openForReading(file);
  } catch (const FileError& error) {
    throw ModelResourceProblem::fileSystem(resourceID, "open-hash", error.errnoValue());
  }

  // The descriptor must be the very file the lstat saw; otherwise something
  // replaced or changed it in between, and its digest would prove nothing.
  std::optional<FileStatus> status;
  // A failed status leaves the optional empty, and the test below then reports a conflict.
  try {
    status = opened->status();
  } catch (const FileError&) {
  }
  if (!status || status->type != Type::regular || ModelResourceFileIdentity::of(*status) != identity) {
    throw ModelResourceProblem::conflictingObject(resourceID, file.fileSystemPath());
  }

  std::vector<std::byte> buffer(kHashBufferSize);
  Sha256 hasher;
  while (true) {
    checkCancellation();
    std::size_t count = 0;
    try {
      count = opened->read(buffer);
    } catch (const FileError& error) {
      throw ModelResourceProblem::fileSystem(resourceID, "read-hash", error.errnoValue());
    }
    // Zero marks the end of the file. An empty file gets here at once and yields the digest of no
    // bytes.
    if (count == 0) break;
    hasher.update(buffer.data(), count);
  }
  return toHex(hasher.finish());
}

// Needed because an lstat of the file refuses a link only in the last part of the path; links
// further up would be followed. Returns the first problem from the root downwards, or nothing.
std::optional<ModelResourceProblem> ModelResourceVerification::checkIntermediateDirectories(
    const FileURL& file, const FileURL& root, const std::string& resourceID,
    DurableFileSystem& fileSystem) {
  const std::optional<std::string> relative = file.relativeTo(root);
  if (!relative) return std::nullopt;
  std::vector<std::string> pieces = pathPieces(*relative);
  // With a single piece the file lies directly in the root, which the caller has already examined.
  if (pieces.size() < 2) return std::nullopt;
  FileURL directory = root;
  // The last piece is the file itself and is left to the caller: for deep/er/a.bin the loop looks
  // at deep, then deep/er.
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    directory = directory.appending(pieces[i], true);
    Looked looked = look(fileSystem, directory);
    if (!looked.status) {
      // Kept apart from other errors because the caller forgives just this one for optional files.
      if (looked.error == ENOENT) return ModelResourceProblem::incompleteResource(resourceID, directory.fileSystemPath());
      return ModelResourceProblem::fileSystem(resourceID, "lstat", looked.error);
    }
    if (!looked.is(Type::directory)) return ModelResourceProblem::invalidObjectType(resourceID,
                                                                                    directory.fileSystemPath());
  }
  return std::nullopt;
}

}  // namespace korvello
