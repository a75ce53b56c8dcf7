// The application's private observation state beside the catalog
// ("writer-state.json"): which records were seen being created while access
// was open and when each first became ready. The server never reads it.
//
// Thread rule: main actor only, like the projection that owns the file.
#pragma once

#include <map>
#include <optional>
#include <set>

#include "core/date.h"
#include "core/uuid.h"
#include "records/meeting_access/meeting_access_files.h"

namespace korvello {

struct ObservationState {
  std::optional<Date> readyAt;
  friend bool operator==(const ObservationState&, const ObservationState&) = default;
};

using MeetingAccessObservations = std::map<Uuid, ObservationState>;

// No file gives the empty map; a file that is not exactly 0600 or does not
// decode throws (it is never repaired here).
MeetingAccessObservations readWriterState(const MeetingAccessFiles& files);
// Only inside the access lock.
void writeWriterState(const MeetingAccessFiles& files, const MeetingAccessObservations& state);

// Adds an unstamped entry for a record not yet present; true when it added.
bool noteObserved(MeetingAccessObservations& state, const Uuid& recordID);

// For a record found ready: stamps an observed entry the first time, keeps an
// existing stamp, gives nothing to a record that was never observed. Returns
// the readyAt the meeting carries.
std::optional<Date> applyReadiness(MeetingAccessObservations& state, const Uuid& recordID, Date now);

// A rebuild keeps only the entries of records that still exist.
void pruneToExisting(MeetingAccessObservations& state, const std::set<Uuid>& existing);
// Republishing drops the entries of the changed records that are gone.
void pruneChanged(MeetingAccessObservations& state, const std::set<Uuid>& changed, const std::set<Uuid>& existing);

}  // namespace korvello
