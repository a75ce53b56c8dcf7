// Paging cursors of the two reading tools: an opaque token holding the whole
// continuation, a compact JSON record authenticated with HMAC-SHA-256 under
// the catalog's connection identifier and written in standard Base64.
// Stateless functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "core/sha256.h"
#include "core/uuid.h"
#include "meeting_server/meeting_catalog.h"

namespace korvello::mcp {

struct SearchCursor {
  Sha256Digest query{};  // digest of the search's scope object
  std::uint64_t generation = 0;
  std::int64_t offset = 0;
  std::int64_t unreadableSections = 0;
  friend bool operator==(const SearchCursor&, const SearchCursor&) = default;
};

struct ReadCursor {
  Uuid recordID;
  MaterialKind section = MaterialKind::transcript;
  std::string version;
  std::string etag;
  std::int64_t offset = 0;
  friend bool operator==(const ReadCursor&, const ReadCursor&) = default;
};

// Fail with `notConnected` when the catalog has no connection identifier.
std::string encodeCursor(const SearchCursor& cursor, const MeetingCatalog& catalog);
std::string encodeCursor(const ReadCursor& cursor, const MeetingCatalog& catalog);
// Every token that does not decode, verify and fit the record fails with `changed`.
SearchCursor decodeSearchCursor(const std::string& token, const MeetingCatalog& catalog);
ReadCursor decodeReadCursor(const std::string& token, const MeetingCatalog& catalog);

}  // namespace korvello::mcp
