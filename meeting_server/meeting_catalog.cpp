/*
 * Finds meetings by identifier through the index.
 */
#include "meeting_server/meeting_catalog.h"

namespace korvello::mcp {

const MeetingRecord* MeetingCatalog::record(const Uuid& id) const {
  auto it = index.find(id);
  // Points into this catalog, which must outlive it.
  return it == index.end() ? nullptr : &records[it->second];
}

}  // namespace korvello::mcp
