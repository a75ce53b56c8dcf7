// The journals of record-directory operations: what a multi-step change of
// the library states before its first file moves, so that a crash at any step
// can be completed or rolled back at the next launch.
//
// `Journal` describes one operation on one record (rename, migration, move,
// trash); `FolderJournal` one operation on one folder and the records inside
// it (create, bind, rename, move, delete). Both are stored in the journal
// directory ".record-directory-operations" inside "records", as
// "<record id in lower case>.json" and "folder-<folder id in lower case>.json".
//
// The bytes: one compact JSON object in UTF-8 with the fields in declaration
// order; "/" written as "\/", other characters outside ASCII as raw UTF-8;
// UUIDs in upper case; an absent optional is left out together with its key;
// device and inode numbers are unsigned 64-bit. Readers accept any key order,
// `null` for an optional, either case of UUIDs, and ignore unknown keys; a
// missing required key or a value of the wrong type throws `JsonError`. The
// enumerations are written with their case names ("rename", "pending", ...).
//
// Plain values and pure functions; any thread. `RecordDirectoryCoordinator`
// (records/directory/internal/record_directory_coordinator.h) writes, reads and checks the files.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_url.h"
#include "core/raw_value.h"
#include "core/uuid.h"
#include "records/files/record_directory_paths.h"

namespace korvello::record_directory {

// The rename of one file inside a record directory that goes with a new base name.
struct ArtifactRename {
  std::string oldName;
  std::string newName;
  // Present only when the two names differ in letter case alone; begins
  // ".record-artifact-case-".
  std::optional<std::string> intermediateName;
  std::uint64_t deviceID = 0;
  std::uint64_t fileID = 0;

  friend bool operator==(const ArtifactRename&, const ArtifactRename&) = default;
};

struct Journal {
  enum class Operation { rename, migration, move, trash };

  // A file or directory found at the old place of a migration.
  struct Identity {
    std::string path;
    std::uint64_t deviceID = 0;
    std::uint64_t fileID = 0;
    bool isDirectory = false;
    friend bool operator==(const Identity&, const Identity&) = default;
  };

  struct TrashedItem {
    enum class State { pending, trashed, sourceMissing };
    std::string path;
    std::uint64_t deviceID = 0;
    std::uint64_t fileID = 0;
    bool isDirectory = false;
    State state = State::pending;
    friend bool operator==(const TrashedItem&, const TrashedItem&) = default;
  };

  // The versions the writers put in "version"; readers accept 1 to 4.
  static constexpr std::int64_t renameVersion = 3;
  static constexpr std::int64_t migrationVersion = 2;
  static constexpr std::int64_t moveVersion = 3;
  static constexpr std::int64_t trashVersion = 4;

  std::int64_t version = 0;
  Operation operation = Operation::rename;
  Uuid recordID;
  std::string oldTitle;
  std::string newTitle;
  FileURL oldDirectoryPath;
  FileURL newDirectoryPath;
  std::optional<std::string> intermediateDirectoryPath;
  RecordDirectoryPaths oldPaths;
  RecordDirectoryPaths newPaths;
  std::optional<Uuid> oldFolderID;
  std::optional<Uuid> newFolderID;
  std::vector<Identity> sourceIdentities;
  // The record directory's identity (lstat st_dev, st_ino).
  std::optional<std::uint64_t> destinationDeviceID;
  std::optional<std::uint64_t> destinationFileID;
  std::optional<std::vector<ArtifactRename>> artifactRenames;
  std::optional<std::vector<TrashedItem>> trashedItems;

  // A copy with `trashedItems` replaced; every other field unchanged.
  Journal replacingTrashedItems(std::vector<TrashedItem> items) const;

  friend bool operator==(const Journal&, const Journal&) = default;
};

struct FolderJournal {
  // `delete_` is the case "delete", a keyword in C++.
  enum class Operation { create, bind, rename, move, delete_ };

  // A record taking part in a folder operation.
  struct Participant {
    Uuid recordID;
    std::optional<Uuid> oldFolderID;
    std::optional<Uuid> newFolderID;
    FileURL oldDirectoryPath;
    FileURL newDirectoryPath;
    RecordDirectoryPaths oldPaths;
    RecordDirectoryPaths newPaths;
    // The record directory's identity.
    std::uint64_t deviceID = 0;
    std::uint64_t fileID = 0;
    std::optional<std::vector<ArtifactRename>> artifactRenames;
    friend bool operator==(const Participant&, const Participant&) = default;
  };

  // A folder's place among its siblings, as `RecordFolder` stores it.
  struct Placement {
    Uuid folderID;
    std::optional<Uuid> parentID;
    std::int64_t sortIndex = 0;
    bool isExpanded = false;
    friend bool operator==(const Placement&, const Placement&) = default;
  };

  // Every folder operation writes this version.
  static constexpr std::int64_t writtenVersion = 4;

  std::int64_t version = 0;
  Operation operation = Operation::create;
  Uuid folderID;
  bool oldFolderExists = false;
  bool newFolderExists = false;
  std::optional<std::string> oldName;
  std::optional<std::string> newName;
  std::optional<std::string> oldBinding;
  std::optional<std::string> newBinding;
  // The folder's own directory (the parent of its records' directories).
  std::optional<std::string> oldParentPath;
  std::optional<std::string> newParentPath;
  std::optional<std::string> intermediateParentPath;
  std::vector<Participant> participants;
  std::optional<std::uint64_t> parentDeviceID;
  std::optional<std::uint64_t> parentFileID;
  std::optional<Uuid> oldParentID;
  std::optional<Uuid> newParentID;
  std::optional<std::vector<Placement>> oldPlacements;
  std::optional<std::vector<Placement>> newPlacements;

  friend bool operator==(const FolderJournal&, const FolderJournal&) = default;
};

// The stored texts of the enumerations, read back by exact, case-sensitive
// comparison; any other text gives nothing.
inline constexpr std::array<Journal::Operation, 4> allJournalOperations{
    Journal::Operation::rename, Journal::Operation::migration, Journal::Operation::move, Journal::Operation::trash};
inline constexpr std::array<Journal::TrashedItem::State, 3> allTrashedItemStates{
    Journal::TrashedItem::State::pending, Journal::TrashedItem::State::trashed,
    Journal::TrashedItem::State::sourceMissing};
inline constexpr std::array<FolderJournal::Operation, 5> allFolderJournalOperations{
    FolderJournal::Operation::create, FolderJournal::Operation::bind, FolderJournal::Operation::rename,
    FolderJournal::Operation::move, FolderJournal::Operation::delete_};

constexpr std::string_view rawValue(Journal::Operation value) {
  switch (value) {
    case Journal::Operation::rename: return "rename";
    case Journal::Operation::migration: return "migration";
    case Journal::Operation::move: return "move";
    case Journal::Operation::trash: return "trash";
  }
  return {};
}

constexpr std::string_view rawValue(Journal::TrashedItem::State value) {
  switch (value) {
    case Journal::TrashedItem::State::pending: return "pending";
    case Journal::TrashedItem::State::trashed: return "trashed";
    case Journal::TrashedItem::State::sourceMissing: return "sourceMissing";
  }
  return {};
}

constexpr std::string_view rawValue(FolderJournal::Operation value) {
  switch (value) {
    case FolderJournal::Operation::create: return "create";
    case FolderJournal::Operation::bind: return "bind";
    case FolderJournal::Operation::rename: return "rename";
    case FolderJournal::Operation::move: return "move";
    case FolderJournal::Operation::delete_: return "delete";
  }
  return {};
}

constexpr std::optional<Journal::Operation> journalOperationFromRawValue(std::string_view text) {
  return valueFromRawText(allJournalOperations, text);
}
constexpr std::optional<Journal::TrashedItem::State> trashedItemStateFromRawValue(std::string_view text) {
  return valueFromRawText(allTrashedItemStates, text);
}
constexpr std::optional<FolderJournal::Operation> folderJournalOperationFromRawValue(std::string_view text) {
  return valueFromRawText(allFolderJournalOperations, text);
}

// The file names of the journals in the journal directory.
std::string recordJournalFileName(const Uuid& recordID);
std::string folderJournalFileName(const Uuid& folderID);

// The bytes of a journal. Throws `JsonError` (invalidValue) for a text that
// is not valid UTF-8, which no reader could decode.
std::string encodeJournal(const Journal& journal);
std::string encodeFolderJournal(const FolderJournal& journal);

// Reads a journal's bytes; throws `JsonError` (syntax, missingKey, wrongType,
// invalidValue for an unknown case name or a malformed UUID). The version is
// not checked here.
Journal decodeJournal(std::string_view bytes);
FolderJournal decodeFolderJournal(std::string_view bytes);

}  // namespace korvello::record_directory
