// The server's validated view of "catalog.json": the shared catalog values,
// decoded by the shared decoder, with what only the server keeps beside them
// (the stamp of the file they came from and an index by identifier).
// Immutable plain values once the reader has built them; shareable between
// threads.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "core/uuid.h"
#include "records/meeting_access_format/meeting_access_catalog.h"

namespace korvello::mcp {

using MaterialKind = MeetingAccessCatalog::Section::Kind;
using MaterialState = MeetingAccessCatalog::Section::State;
using MeetingSection = MeetingAccessCatalog::Section;
using MeetingRecord = MeetingAccessCatalog::Meeting;
using DirectoryIdentity = MeetingAccessCatalog::Identity;

struct CatalogFileStamp {
  DirectoryIdentity identity;
  std::int64_t byteCount = 0;
  std::int64_t changedSeconds = 0;
  std::int64_t changedNanoseconds = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  friend bool operator==(const CatalogFileStamp&, const CatalogFileStamp&) = default;
};

struct MeetingCatalog : MeetingAccessCatalog {
  std::optional<CatalogFileStamp> fileStamp;
  std::unordered_map<Uuid, std::size_t> index;

  const MeetingRecord* record(const Uuid& id) const;
};

}  // namespace korvello::mcp
