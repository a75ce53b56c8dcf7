// The server's validated view of "catalog.json": immutable plain values that
// the catalog reader builds and hands to the tools. Shareable between threads
// once built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/uuid.h"

namespace korvello::mcp {

enum class MaterialKind { transcript, notes, summary };
enum class MaterialState { available, empty, missing, unreadable };

inline constexpr MaterialKind kAllMaterialKinds[] = {MaterialKind::transcript, MaterialKind::notes,
                                                     MaterialKind::summary};

std::string_view materialKindName(MaterialKind kind);
std::optional<MaterialKind> materialKindNamed(std::string_view name);
std::string_view materialStateName(MaterialState state);
std::optional<MaterialState> materialStateNamed(std::string_view name);

struct DirectoryIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const DirectoryIdentity&, const DirectoryIdentity&) = default;
};

struct CatalogFileStamp {
  DirectoryIdentity identity;
  std::int64_t byteCount = 0;
  std::int64_t changedSeconds = 0;
  std::int64_t changedNanoseconds = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  friend bool operator==(const CatalogFileStamp&, const CatalogFileStamp&) = default;
};

struct MeetingSection {
  MaterialKind kind = MaterialKind::transcript;
  MaterialState state = MaterialState::missing;
  std::vector<std::string> path;
  std::optional<std::uint64_t> device;
  std::optional<std::uint64_t> inode;
  std::optional<std::int64_t> byteCount;
  std::optional<std::string> sha256;
};

struct MeetingRecord {
  Uuid id;
  std::optional<Uuid> folderID;
  std::string title;
  std::string date;
  std::string version;
  std::optional<std::string> readyAt;
  std::string completeness;
  std::vector<MeetingSection> sections;
  std::optional<std::vector<std::string>> directory;
  std::optional<std::uint64_t> directoryDevice;
  std::optional<std::uint64_t> directoryInode;
  std::optional<std::vector<DirectoryIdentity>> directoryIdentities;

  // The record's first section of that kind.
  const MeetingSection* section(MaterialKind kind) const;
};

struct MeetingCatalog {
  std::int64_t schemaMajor = 0;
  std::uint64_t generation = 0;
  std::string access;
  std::optional<std::string> connectionID;
  std::vector<MeetingRecord> records;
  std::optional<CatalogFileStamp> fileStamp;
  std::unordered_map<Uuid, std::size_t> index;

  const MeetingRecord* record(const Uuid& id) const;
};

}  // namespace korvello::mcp
