// Reading and writing "catalog.json" for the projection: the invariants a
// stored catalog must keep, a sealed (0400) file read as a pending plug-in
// removal, the generation counter, the meetings' order and reading version.
//
// Thread rule: main actor only; every call is made inside the access lock.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/uuid.h"
#include "records/meeting_access/meeting_access_files.h"
#include "records/meeting_access_format/meeting_access_catalog.h"

namespace korvello {

class MeetingAccessCatalogStore {
public:
  using CatalogWriter = std::function<void(std::string_view bytes, const std::string& path)>;

  // Without a writer the catalog is replaced atomically through `files`.
  explicit MeetingAccessCatalogStore(MeetingAccessFiles files, CatalogWriter writer = {});

  const MeetingAccessFiles& files() const { return files_; }

  // No file reads as the empty catalog (generation 0, access closed).
  // Throws `MeetingAccessProjectionError` (invalidCatalog, unsafeFile),
  // `MeetingAccessFormatError` or `FileError`.
  MeetingAccessCatalog readCatalog() const;
  // Stores the catalog with the next generation and returns what was stored;
  // generationExhausted (nothing written) at the largest generation.
  MeetingAccessCatalog writeCatalog(MeetingAccessCatalog catalog) const;
  // With access open, drops the meetings and writes when any was dropped.
  MeetingAccessCatalog withdrawMeetings(const std::set<Uuid>& recordIDs) const;

private:
  MeetingAccessFiles files_;
  CatalogWriter writer_;
};

// Ascending by the upper-case text of the identifiers.
void sortMeetings(std::vector<MeetingAccessCatalog::Meeting>& meetings);

// The digest of what a reader reads of a meeting: identifier, completeness
// and each section's kind, state and digest; title, date, folder and readyAt
// leave it unchanged.
std::string meetingReadingVersion(const Uuid& id, MeetingAccessCatalog::Meeting::Completeness completeness,
                                  const std::vector<MeetingAccessCatalog::Section>& sections);

}  // namespace korvello
