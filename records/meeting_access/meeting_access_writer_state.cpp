/*
 * Moves the observation map to and from its private file and applies the changes made in between.
 * An entry starts without a stamp, receives one the first time its record is ready and keeps it
 * until a prune erases it. The helpers change only the map in memory, so a change lasts only after
 * writeWriterState.
 */
#include "records/meeting_access/meeting_access_writer_state.h"

#include <chrono>

#include "records/meeting_access_format/meeting_access_catalog.h"

namespace korvello {

MeetingAccessObservations readWriterState(const MeetingAccessFiles& files) {
  std::optional<PrivateFileContent> content = files.readPrivateFile(files.writerStatePath().fileSystemPath(), false);
  MeetingAccessObservations state;
  if (!content) return state;
  // If an identifier occurs twice in the file, the later pair wins.
  for (const auto& [id, readyAt] : decodeMeetingAccessWriterState(content->bytes)) state[id] = {readyAt};
  return state;
}

void writeWriterState(const MeetingAccessFiles& files, const MeetingAccessObservations& state) {
  MeetingAccessWriterState entries;
  entries.reserve(state.size());
  for (const auto& [id, observation] : state) entries.emplace_back(id, observation.readyAt);
  files.writePrivateFile(encodeMeetingAccessWriterState(entries), files.writerStatePath().fileSystemPath());
}

bool noteObserved(MeetingAccessObservations& state, const Uuid& recordID) {
  // try_emplace leaves an existing entry alone, so observing a record again cannot lose its stamp.
  return state.try_emplace(recordID).second;
}

std::optional<Date> applyReadiness(MeetingAccessObservations& state, const Uuid& recordID, Date now) {
  auto entry = state.find(recordID);
  if (entry == state.end()) return std::nullopt;
  // Stored with millisecond precision, so the stamp is kept at that
  // precision too and reads back equal.
  if (!entry->second.readyAt) entry->second.readyAt = std::chrono::floor<std::chrono::milliseconds>(now);
  return entry->second.readyAt;
}

void pruneToExisting(MeetingAccessObservations& state, const std::set<Uuid>& existing) {
  std::erase_if(state, [&](const auto& entry) { return !existing.contains(entry.first); });
}

void pruneChanged(MeetingAccessObservations& state, const std::set<Uuid>& changed, const std::set<Uuid>& existing) {
  // Entries outside `changed` stay even when their record is gone.
  for (const Uuid& id : changed)
    if (!existing.contains(id)) state.erase(id);
}

}  // namespace korvello
