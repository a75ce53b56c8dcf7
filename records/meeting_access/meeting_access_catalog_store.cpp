/*
 * Reads, checks and rewrites the stored meeting-access catalog. A read decodes the file, tests its
 * invariants and, when the file is sealed, answers with a closed catalog naming the plug-in still
 * to be removed. A write raises the generation before encoding, so the number on disk and the
 * number returned agree. Withdrawing meetings is a read, followed by a write only if something was
 * dropped.
 */
#include "records/meeting_access/meeting_access_catalog_store.h"

#include <algorithm>
#include <limits>

#include "core/json.h"
#include "core/sha256.h"

namespace korvello {

namespace {

[[noreturn]] void fail(MeetingAccessProjectionError::Case value) { throw MeetingAccessProjectionError(value); }

// Carries over only the schema and the generation. Connection, verified plug-in and meetings fall
// away, so the caller has just the pending removal left to set.
MeetingAccessCatalog closedKeeping(const MeetingAccessCatalog& catalog) {
  MeetingAccessCatalog closed;
  closed.schemaMajor = catalog.schemaMajor;
  closed.generation = catalog.generation;
  closed.access = MeetingAccessCatalog::Access::closed;
  return closed;
}

}  // namespace

MeetingAccessCatalogStore::MeetingAccessCatalogStore(MeetingAccessFiles files, CatalogWriter writer)
    : files_(std::move(files)), writer_(std::move(writer)) {}

MeetingAccessCatalog MeetingAccessCatalogStore::readCatalog() const {
  using Case = MeetingAccessProjectionError::Case;
  std::optional<PrivateFileContent> content = files_.readPrivateFile(files_.catalogPath().fileSystemPath(), true);
  if (!content) return MeetingAccessCatalog{};
  MeetingAccessCatalog catalog = decodeMeetingAccessCatalog(content->bytes);
  const bool open = catalog.access == MeetingAccessCatalog::Access::wholeLibrary;
  // Open access and a connection identifier go together: open without one, or closed with one, is
  // refused.
  if (catalog.schemaMajor != 1 || open != catalog.connectionID.has_value()) fail(Case::invalidCatalog);
  const bool sealed = content->mode == 0400;
  if (!catalog.pendingPluginRemoval) {
    if (!sealed) return catalog;
    // Sealed while a removal began: the removal counts as pending even if the
    // rewrite that should follow never happened.
    if (!catalog.verifiedPlugin) fail(Case::invalidCatalog);
    MeetingAccessCatalog pending = closedKeeping(catalog);
    pending.pendingPluginRemoval = catalog.verifiedPlugin->identity;
    return pending;
  }
  // A catalog that already names a pending removal must be closed and hold no verified plug-in,
  // sealed or not.
  if (open || catalog.verifiedPlugin) fail(Case::invalidCatalog);
  if (!sealed) return catalog;
  MeetingAccessCatalog pending = closedKeeping(catalog);
  pending.pendingPluginRemoval = catalog.pendingPluginRemoval;
  return pending;
}

MeetingAccessCatalog MeetingAccessCatalogStore::writeCatalog(MeetingAccessCatalog catalog) const {
  // Tested before the addition, because the unsigned counter would otherwise wrap round to 0.
  if (catalog.generation == std::numeric_limits<std::uint64_t>::max())
    fail(MeetingAccessProjectionError::Case::generationExhausted);
  catalog.generation += 1;
  const std::string bytes = encodeMeetingAccessCatalog(catalog);
  if (writer_) {
    writer_(bytes, files_.catalogPath().fileSystemPath());
  } else {
    files_.writePrivateFile(bytes, files_.catalogPath().fileSystemPath());
  }
  // Reached only once the write has returned; a write that throws is not noted.
  files_.noteCatalogWrite();
  return catalog;
}

MeetingAccessCatalog MeetingAccessCatalogStore::withdrawMeetings(const std::set<Uuid>& recordIDs) const {
  MeetingAccessCatalog catalog = readCatalog();
  if (catalog.access != MeetingAccessCatalog::Access::wholeLibrary) return catalog;
  const std::size_t removed =
      std::erase_if(catalog.records, [&](const MeetingAccessCatalog::Meeting& m) { return recordIDs.contains(m.id); });
  return removed == 0 ? catalog : writeCatalog(std::move(catalog));
}

void sortMeetings(std::vector<MeetingAccessCatalog::Meeting>& meetings) {
  std::ranges::sort(meetings, [](const auto& a, const auto& b) { return a.id.uuidString() < b.id.uuidString(); });
}

std::string meetingReadingVersion(const Uuid& id, MeetingAccessCatalog::Meeting::Completeness completeness,
                                  const std::vector<MeetingAccessCatalog::Section>& sections) {
  Json list = Json::array();
  for (const MeetingAccessCatalog::Section& section : sections) {
    Json entry = {{"kind", rawValue(section.kind)}, {"state", rawValue(section.state)}};
    // A section without a digest leaves the key out. Writing null instead would change the hashed
    // text and so the version.
    if (section.sha256) entry["sha256"] = *section.sha256;
    list.push_back(std::move(entry));
  }
  // Json keeps its keys sorted, as the catalog encoder writes them.
  const Json version = {{"completeness", rawValue(completeness)}, {"id", id.uuidString()}, {"sections", list}};
  return sha256Hex(dumpCompact(version));
}

}  // namespace korvello
