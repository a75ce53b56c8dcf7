/*
 * Decides at start-up whether the data store may be opened, and backs it up before its format
 * changes. `run` weighs the state file, the store and the catalog of supported stores; it returns,
 * throws, or makes a backup and notes it in the state file as pending. A store is identified by
 * its model hashes, read from a copy in a scratch directory. Once the store has been opened,
 * `commitAppliedFormat` records the new format and ends the pending state. If the process stops in
 * between, the next `run` finds the pending backup, verifies it and lets start-up go on.
 */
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

// There is no `default`, so a compiler can warn about a new kind without a message. The empty text
// is reached only by a value outside the enumeration.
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
void copyToScratch(DurableFileSystem& fileSystem, const FileURL& source, const FileURL& destination) {
  // The source is opened first, so a failure there leaves no empty destination behind.
  std::unique_ptr<ReadableFile> in = fileSystem.openForReading(source);
  std::unique_ptr<WritableFile> out = fileSystem.createFile(destination, 0600);
  // Copies in pieces of 64 KiB (1 << 16 = 65536 bytes), so a large store is never in memory whole.
  // A count of 0 ends the loop, and `count` limits the last, shorter piece.
  std::vector<std::byte> buffer(1 << 16);
  while (std::size_t count = in->read(buffer)) out->write(std::span(buffer.data(), count));
  out->close();
}

// Removes a scratch directory given by the caller on every exit.
class RemoveTreeOnExit {
public:
  RemoveTreeOnExit(DurableFileSystem& fileSystem, FileURL directory)
      : fileSystem_(fileSystem), directory_(std::move(directory)) {}
  // May run while an error unwinds the stack, where a second exception would end the program.
  ~RemoveTreeOnExit() { removeItemQuietly(fileSystem_, directory_); }
  RemoveTreeOnExit(const RemoveTreeOnExit&) = delete;
  RemoveTreeOnExit& operator=(const RemoveTreeOnExit&) = delete;

private:
  DurableFileSystem& fileSystem_;
  FileURL directory_;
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
  // An empty map would equal a catalog entry that lists no hashes, and so pass for a known store.
  if (hashes.empty()) throw TransitionError(TransitionError::Kind::unknownStore);
  std::map<std::string, std::string> result;
  for (const auto& [entity, bytes] : hashes) {
    // Base64 text is the form in which the catalog holds its hashes, so `run` can compare the two
    // maps directly.
    result.emplace(entity, base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  }
  return result;
}

// Takes SQLite's companion files along, because committed changes may still be in the "-wal" file
// and an unfinished change in the "-journal". SQLite finds them by the name of the database, so
// each copy gets the new base name with its old suffix.
void copyStoreFiles(DurableFileSystem& fileSystem, const std::string& store, const std::string& scratch) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const FileURL source = FileURL::file(store + suffix);
    const std::optional<FileStatus> status = fileSystem.status(source);
    if (!status) {
      // Only the store itself is required; which companions exist depends on the journal mode and
      // on how the store was last closed.
      if (*suffix != '\0') continue;
      throwFileError("lstat", source.fileSystemPath(), ENOENT);
    }
    // Holds for the companions too: a directory or other special file under one of these names is
    // refused, not copied.
    if (status->type != FileStatus::Type::regular) throw TransitionError(TransitionError::Kind::unknownStore);
    copyToScratch(fileSystem, source,
                  FileURL::directory(scratch).appending(std::string(StartupDataTransition::kStoreFileName) + suffix,
                                                        false));
  }
}

}  // namespace

// The number of the kind is also the error code, so reordering the enumeration changes the codes.
StartupDataTransition::TransitionError::TransitionError(Kind kind)
    : Error("StartupDataTransition.TransitionError", static_cast<int>(kind), transitionErrorMessage(kind)),
      kind_(kind) {}

FileURL StartupDataTransition::statePath() const { return root.appending(kStateFileName, false); }
FileURL StartupDataTransition::storePath() const { return root.appending(kStoreFileName, false); }

std::vector<StartupDataTransition::LegacyStore> StartupDataTransition::loadSupportedStores(const Bundle& bundle,
                                                                                         DurableFileSystem& fileSystem) {
  auto path = bundle.resourcePath("SupportedLegacyStores", "json");
  if (!path) throw TransitionError(TransitionError::Kind::catalogMissing);
  return decodeSupportedStores(readFileContents(fileSystem, FileURL::file(*path)));
}

// One wrong entry refuses the whole catalog, so the caller never works with a partial list. The
// order of the entries is kept, and it matters: `run` takes the first match when no format is
// recorded.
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

// Replaced atomically, because a state file cut short could not be decoded and would stop the next
// start-up.
void StartupDataTransition::writeState(const State& state) const {
  writeDataAtomically(*fileSystem, DataTransitionState::encode(state), statePath());
}

// Works on a copy, so opening the database cannot change the library's own files. A scratch
// directory given by the caller is removed with everything in it, on success and on error, so it
// must not hold anything else.
std::map<std::string, std::string> StartupDataTransition::storeModelHashes(
    DurableFileSystem& fileSystem, const std::string& store, const std::optional<std::string>& scratchDirectory) {
  if (scratchDirectory) {
    const FileURL scratch = FileURL::directory(*scratchDirectory);
    createDirectories(fileSystem, scratch, 0700);
    RemoveTreeOnExit remove(fileSystem, scratch);
    copyStoreFiles(fileSystem, store, *scratchDirectory);
    return readHashes(scratch.appending(kStoreFileName, false).fileSystemPath(), store);
  }
  // Has to stay in a local until the hashes are read, since its destruction removes the copy.
  auto scratch = copyStoreToPrivateScratch(fileSystem, store);
  return readHashes(FileURL::directory(scratch.path()).appending(kStoreFileName, false).fileSystemPath(), store);
}

PrivateScratchDirectory StartupDataTransition::copyStoreToPrivateScratch(DurableFileSystem& fileSystem,
                                                                         const std::string& store) {
  // Copies of the store are user data: they go into a directory of our own
  // (mkdtemp, mode 0700), never straight into the shared temporary directory,
  // and the directory goes away with everything in it on every path.
  auto scratch = PrivateScratchDirectory::create("korvello-metadata-" + Uuid::random().uuidString());
  copyStoreFiles(fileSystem, store, scratch.path());
  return scratch;
}

// A normal return lets start-up open the store; every refusal of its own is thrown before the
// state file is written. Example with target format 3: a state with applied format 2 and a store
// matching the catalog entry of format 2 get a backup from 2 to 3, and the state then names that
// backup as pending. The applied format stays 2 until the commit.
void StartupDataTransition::run(std::string_view settingsSnapshot) const {
  State state;
  bool hasStateFile = fileSystem->status(statePath()).has_value();
  if (hasStateFile) {
    state = DataTransitionState::decode(readFileContents(*fileSystem, statePath()));
    if (state.schemaVersion != 1) throw TransitionError(TransitionError::Kind::unknownStore);
    // With target format 3, the values 1 to 3 pass. A 4 is refused, as this build cannot go back
    // from a later format.
    if (state.appliedFormat && (*state.appliedFormat < 1 || *state.appliedFormat > targetFormat)) {
      throw TransitionError(TransitionError::Kind::unsupportedFormat);
    }
    if (state.pendingBackup) {
      // A change was started and not committed; the commit after the
      // composition root has opened the store completes it.
      auto manifest = backup->verifyBackup(*state.pendingBackup);
      // State and manifest must both name this build's target. A build with another target must
      // not complete a change that was started for a different one.
      if (state.targetFormat == targetFormat && manifest.targetFormat == targetFormat &&
          manifest.scope == DataTransitionBackup::kClosedStoreScope) {
        return;
      }
      throw TransitionError(TransitionError::Kind::unsupportedFormat);
    }
  }

  if (!fileSystem->status(storePath())) {
    if (!state.appliedFormat) return;  // a fresh data root
    // A recorded format shows that there was a store. Going on would put an empty one in its place
    // and hide the loss.
    throw TransitionError(TransitionError::Kind::storeMissing);
  }
  // The usual launch ends here, without copying or hashing. An empty `appliedFormat` equals no
  // number, so an unrecorded store goes on to be identified.
  if (state.appliedFormat == targetFormat) return;

  auto hashes = storeModelHashes(*fileSystem, storePath().fileSystemPath());
  const LegacyStore* chosen = nullptr;
  bool anyCandidate = false;
  // Entries of different formats may share the same hashes; the recorded format then decides, and
  // without one the first match wins. If formats 1 and 2 both match, a recorded 2 picks the second
  // and no record picks the first in the list. A recorded 3 picks none: the store is known, but
  // its format is not supported.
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
  // The store already has the target format and only the record of it is absent. No backup is
  // needed, and the commit will write the record.
  if (chosen->format == targetFormat && !state.appliedFormat) return;

  std::optional<std::string> sourceDataState;
  if (hasStateFile) sourceDataState = readFileContents(*fileSystem, statePath());
  // The backup comes before the pending mark. Stopped between the two, the next launch finds no
  // mark and makes a new backup; in the reverse order the mark would name a backup that does not
  // exist.
  std::string name = backup->createClosedStoreBackup(chosen->format, targetFormat, settingsSnapshot, sourceDataState);
  // Starts from the old state, so the applied format and the last complete backup stay as they
  // were until the commit.
  State pending = state;
  pending.schemaVersion = 1;
  pending.pendingBackup = name;
  pending.targetFormat = targetFormat;
  writeState(pending);
}

// Belongs after the store has been opened in the target format, since later launches trust the
// recorded number. The new state starts empty, which drops the pending mark. The pending backup
// becomes the last complete one, or the earlier one is kept if none was pending, so a second call
// changes nothing.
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
