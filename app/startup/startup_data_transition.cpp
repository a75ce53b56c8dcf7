#include "app/startup/startup_data_transition.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "records/data_transition_backup.h"
#include "core/base64.h"
#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/json.h"
#include "core/posix_file.h"
#include "core/uuid.h"
#include "platform/bundle/bundle.h"
#include "platform/store/store_error.h"
#include "platform/store/store_metadata.h"

namespace korvello {
namespace {

using TransitionError = StartupDataTransition::TransitionError;

const char* transitionErrorMessage(TransitionError::Kind kind) {
  switch (kind) {
    case TransitionError::Kind::catalogMissing: return "The catalog of supported stores is missing";
    case TransitionError::Kind::unknownStore: return "The data store is of an unknown format";
    case TransitionError::Kind::unsupportedFormat: return "The data format is not supported by this build";
    case TransitionError::Kind::storeMissing: return "The data store is missing";
  }
  return "";
}

// Copies a regular file into the scratch directory as a new private file.
void copyToScratch(const std::string& source, const std::string& destination) {
  UniqueFd in = openFile(source, O_RDONLY | O_NOFOLLOW);
  UniqueFd out = openFile(destination, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  std::vector<char> buffer(1 << 16);
  while (true) {
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throwFileError("read", source, errno);
    if (n == 0) break;
    writeAll(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)), destination);
  }
  out.close(destination);
}

// Removes a scratch directory given by the caller on every exit.
class RemoveTreeOnExit {
public:
  explicit RemoveTreeOnExit(std::string path) : path_(std::move(path)) {}
  ~RemoveTreeOnExit() { removeItemQuietly(path_); }
  RemoveTreeOnExit(const RemoveTreeOnExit&) = delete;
  RemoveTreeOnExit& operator=(const RemoveTreeOnExit&) = delete;

private:
  std::string path_;
};

// `store` is the library's own file, which errors name: the copy read here
// is gone by the time anyone reads the error.
std::map<std::string, std::string> readHashes(const std::string& copiedStore, const std::string& store) {
  std::map<std::string, std::vector<std::uint8_t>> hashes;
  try {
    hashes = store::readStoreModelVersionHashes(copiedStore);
  } catch (const store::StoreError& error) {
    // A database without model version hashes is a store we cannot identify;
    // unreadable or damaged files pass on as they are.
    if (error.kind() == store::StoreError::Kind::unknownSchema) throw TransitionError(TransitionError::Kind::unknownStore);
    throw store::StoreError(error.kind(), store, error.detail());
  }
  if (hashes.empty()) throw TransitionError(TransitionError::Kind::unknownStore);
  std::map<std::string, std::string> result;
  for (const auto& [entity, bytes] : hashes) {
    result.emplace(entity, base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  }
  return result;
}

void copyStoreFiles(const std::string& store, const std::string& scratch) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::string source = store + suffix;
    auto st = lstatPath(source);
    if (!st) {
      if (*suffix != '\0') continue;
      throwFileError("lstat", source, ENOENT);
    }
    if (!S_ISREG(st->st_mode)) throw TransitionError(TransitionError::Kind::unknownStore);
    copyToScratch(source, FileURL::directory(scratch)
                              .appending(std::string(StartupDataTransition::kStoreFileName) + suffix, false)
                              .fileSystemPath());
  }
}

}  // namespace

StartupDataTransition::TransitionError::TransitionError(Kind kind)
    : Error("StartupDataTransition.TransitionError", static_cast<int>(kind), transitionErrorMessage(kind)),
      kind_(kind) {}

FileURL StartupDataTransition::statePath() const { return root.appending(kStateFileName, false); }
FileURL StartupDataTransition::storePath() const { return root.appending(kStoreFileName, false); }

std::vector<StartupDataTransition::LegacyStore> StartupDataTransition::loadSupportedStores(const Bundle& bundle) {
  auto path = bundle.resourcePath("SupportedLegacyStores", "json");
  if (!path) throw TransitionError(TransitionError::Kind::catalogMissing);
  return decodeSupportedStores(readFileContents(*DurableFileSystem::production(), FileURL::file(*path)));
}

std::vector<StartupDataTransition::LegacyStore> StartupDataTransition::decodeSupportedStores(std::string_view bytes) {
  Json catalog = parseJson(bytes);
  if (!catalog.is_array()) throw JsonError(JsonError::Kind::wrongType, "the store catalog is not an array");
  std::vector<LegacyStore> stores;
  for (const Json& entry : catalog) {
    LegacyStore store;
    store.format = requireInt64(entry, "format");
    store.sourceRevision = optionalString(entry, "sourceRevision");
    const Json& hashes = requireMember(entry, "modelHashes");
    if (!hashes.is_object()) throw JsonError(JsonError::Kind::wrongType, "modelHashes is not an object");
    for (const auto& [entity, hash] : hashes.items()) {
      if (!hash.is_string()) throw JsonError(JsonError::Kind::wrongType, "a model hash is not text");
      store.modelHashes.emplace(entity, hash.get<std::string>());
    }
    stores.push_back(std::move(store));
  }
  return stores;
}

void StartupDataTransition::writeState(const State& state) const {
  writeDataAtomically(*fileSystem, DataTransitionState::encode(state), statePath());
}

std::map<std::string, std::string> StartupDataTransition::storeModelHashes(
    const std::string& store, const std::optional<std::string>& scratchDirectory) {
  if (scratchDirectory) {
    createDirectories(*scratchDirectory, 0700);
    RemoveTreeOnExit remove(*scratchDirectory);
    copyStoreFiles(store, *scratchDirectory);
    return readHashes(FileURL::directory(*scratchDirectory).appending(kStoreFileName, false).fileSystemPath(), store);
  }
  auto scratch = copyStoreToPrivateScratch(store);
  return readHashes(FileURL::directory(scratch.path()).appending(kStoreFileName, false).fileSystemPath(), store);
}

PrivateScratchDirectory StartupDataTransition::copyStoreToPrivateScratch(const std::string& store) {
  // Copies of the store are user data: they go into a directory of our own
  // (mkdtemp, mode 0700), never straight into the shared temporary directory,
  // and the directory goes away with everything in it on every path.
  auto scratch = PrivateScratchDirectory::create("korvello-metadata-" + Uuid::random().uuidString());
  copyStoreFiles(store, scratch.path());
  return scratch;
}

void StartupDataTransition::run(std::string_view settingsSnapshot) const {
  State state;
  bool hasStateFile = fileSystem->status(statePath()).has_value();
  if (hasStateFile) {
    state = DataTransitionState::decode(readFileContents(*fileSystem, statePath()));
    if (state.schemaVersion != 1) throw TransitionError(TransitionError::Kind::unknownStore);
    if (state.appliedFormat && (*state.appliedFormat < 1 || *state.appliedFormat > targetFormat)) {
      throw TransitionError(TransitionError::Kind::unsupportedFormat);
    }
    if (state.pendingBackup) {
      // A change was started and not committed; the commit after the
      // composition root has opened the store completes it.
      auto manifest = backup->verifyBackup(*state.pendingBackup);
      if (state.targetFormat == targetFormat && manifest.targetFormat == targetFormat &&
          manifest.scope == DataTransitionBackup::kClosedStoreScope) {
        return;
      }
      throw TransitionError(TransitionError::Kind::unsupportedFormat);
    }
  }

  if (!fileSystem->status(storePath())) {
    if (!state.appliedFormat) return;  // a fresh data root
    throw TransitionError(TransitionError::Kind::storeMissing);
  }
  if (state.appliedFormat == targetFormat) return;

  auto hashes = storeModelHashes(storePath().fileSystemPath());
  const LegacyStore* chosen = nullptr;
  bool anyCandidate = false;
  for (const auto& store : supportedStores) {
    if (store.modelHashes != hashes) continue;
    anyCandidate = true;
    if (!state.appliedFormat || store.format == *state.appliedFormat) {
      chosen = &store;
      break;
    }
  }
  if (!anyCandidate) throw TransitionError(TransitionError::Kind::unknownStore);
  if (!chosen) throw TransitionError(TransitionError::Kind::unsupportedFormat);
  if (chosen->format == targetFormat && !state.appliedFormat) return;

  std::optional<std::string> sourceDataState;
  if (hasStateFile) sourceDataState = readFileContents(*fileSystem, statePath());
  std::string name = backup->createClosedStoreBackup(chosen->format, targetFormat, settingsSnapshot, sourceDataState);
  State pending = state;
  pending.schemaVersion = 1;
  pending.pendingBackup = name;
  pending.targetFormat = targetFormat;
  writeState(pending);
}

void StartupDataTransition::commitAppliedFormat() const {
  State next;
  next.appliedFormat = targetFormat;
  if (fileSystem->status(statePath())) {
    State old = DataTransitionState::decode(readFileContents(*fileSystem, statePath()));
    if (old.schemaVersion != 1) throw TransitionError(TransitionError::Kind::unknownStore);
    next.lastCompleteBackup = old.pendingBackup ? old.pendingBackup : old.lastCompleteBackup;
  }
  writeState(next);
}

}  // namespace korvello
