/*
 * Builds catalog meetings from library records, commits them under the access lock and opens,
 * closes or hands over the plug-in connection. rebuildCatalog covers the whole library and
 * republish the records whose change has just ended; both pass records through makeMeeting,
 * compare the result with what they read before and store differences. Records in mutations_ keep
 * their old entry during a rebuild, while failedTransitions_ and the pending-recovery provider
 * name records that get none. Closing, revoking and resetting change the catalog first and sweep
 * exports afterwards.
 */
#include "records/meeting_access/meeting_access_projection.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "core/file_system.h"
#include "platform/store/model_context.h"
#include "records/record_folder.h"

namespace korvello {

namespace {

using Access = MeetingAccessCatalog::Access;
using Completeness = MeetingAccessCatalog::Meeting::Completeness;

// The braces fill the fields in declaration order. Callers compare the three as one value, so a
// change in the connection, the receipt or the pending removal counts as a changed connection.
MeetingAccessProjection::PluginConnection connectionOf(const MeetingAccessCatalog& catalog) {
  return {catalog.connectionID, catalog.verifiedPlugin, catalog.pendingPluginRemoval};
}

[[noreturn]] void connectionChanged() {
  throw MeetingAccessProjectionError(MeetingAccessProjectionError::Case::pluginConnectionChanged);
}

// The records live in `context`, which the caller keeps while it reads them:
// a record whose context is gone can no longer resolve its folder.
std::vector<std::shared_ptr<Record>> fetchRecords(store::ModelContext& context, const std::set<Uuid>* only) {
  // One changed record is looked up directly, and an unknown id gives an empty list. Other sets
  // fetch the whole library and filter it; a null `only` means no filter, while an empty set
  // leaves nothing.
  if (only && only->size() == 1) {
    std::shared_ptr<Record> record = context.fetchByID<Record>(*only->begin());
    return record ? std::vector<std::shared_ptr<Record>>{record} : std::vector<std::shared_ptr<Record>>{};
  }
  std::vector<std::shared_ptr<Record>> records = context.fetch<Record>();
  if (only) std::erase_if(records, [&](const auto& r) { return !only->contains(r->id()); });
  return records;
}

}  // namespace

// Members are initialized in declaration order, which the code relies on twice: store_ is built on
// files_, and source_ on recordsDirectory_. The container is kept as a plain pointer and
// dereferenced on each rebuild that reads records, so it must be set and outlive this object.
MeetingAccessProjection::MeetingAccessProjection(Dependencies d)
    : files_(d.applicationSupportDirectory, d.lockBound, d.fileSystem),
      store_(files_, std::move(d.catalogWriter)),
      container_(d.modelContainer),
      recordsDirectory_(d.applicationSupportDirectory.appending(kMeetingRecordsDirectory, true)),
      source_(recordsDirectory_, d.fileSystem),
      clock_(d.clock ? std::move(d.clock) : Clock([] { return std::chrono::system_clock::now(); })),
      confirmedPartial_(std::move(d.confirmedPartialTranscript)),
      cleanup_(d.applicationSupportDirectory.fileSystemPath(), d.lockBound, d.fileSystem),
      pendingRecoveryRecordIDs_([] { return std::set<Uuid>{}; }) {}

void MeetingAccessProjection::setPendingRecoveryRecordIDs(PendingRecoveryRecordIDs provider) {
  // An empty provider is replaced by one that returns no ids, because calling an empty
  // std::function throws and the callers do not check.
  pendingRecoveryRecordIDs_ = provider ? std::move(provider) : PendingRecoveryRecordIDs([] { return std::set<Uuid>{}; });
}

// A completed record counts as complete once it has no job identity left; completed with a job
// still set is unknown. A failed record needs both a job and a confirmation to be partial, and a
// confirmation that throws ends in unknown.
Completeness MeetingAccessProjection::completeness(const Record& record) const {
  const PostRecordingStatus status = record.postRecordingStatus();
  const std::optional<Uuid> job = record.postRecordingJobIdentity();
  if (status == PostRecordingStatus::completed && !job) return Completeness::complete;
  if (status == PostRecordingStatus::failed && job && confirmedPartial_) {
    try {
      if (confirmedPartial_(record)) return Completeness::partial;
    } catch (...) {
    }
  }
  return Completeness::unknown;
}

// Returns nothing when the record should have no entry. `writerState` is the caller's working copy
// and is passed on by reference for the readiness step, so callers compare it with what they read
// only after their records have been through here.
std::optional<MeetingAccessCatalog::Meeting> MeetingAccessProjection::makeMeeting(
    const Record& record, const std::set<Uuid>& excluded, MeetingAccessObservations& writerState) const {
  const Uuid id = record.id();
  const PostRecordingStatus status = record.postRecordingStatus();
  if (excluded.contains(id) || status == PostRecordingStatus::pending) return std::nullopt;
  const bool noAudioWithoutJob = record.audioPreparationStatus() == AudioPreparationStatus::notCaptured &&
                                 status == PostRecordingStatus::notRequired;
  // For example, a record already in the writer state with status notRequired and captured audio
  // gets no entry. The same record with audio notCaptured goes on and is listed, but with its
  // sections asked for as withheld.
  if (writerState.contains(id) && status == PostRecordingStatus::notRequired && !noAudioWithoutJob)
    return std::nullopt;
  MeetingAccessCatalog::Meeting meeting;
  meeting.id = id;
  meeting.completeness = completeness(record);
  // A failed record is withheld unless its partial transcript was confirmed: failed and partial
  // gives false, failed and unknown gives true.
  const bool withhold =
      noAudioWithoutJob || (status == PostRecordingStatus::failed && meeting.completeness != Completeness::partial);
  MeetingAccessSource::Listing listing = source_.sections(record, meeting.completeness, withhold);
  if (listing.ready) {
    if (std::optional<Date> readyAt = applyReadiness(writerState, id, clock_())) meeting.readyAt = encodeCatalogDate(*readyAt);
  }
  // The version is computed from the sections, so this must come before they are moved into the
  // meeting below.
  meeting.version = meetingReadingVersion(id, meeting.completeness, listing.sections);
  if (std::shared_ptr<RecordFolder> folder = record.folder()) meeting.folderID = folder->id();
  meeting.title = record.title();
  meeting.date = encodeCatalogDate(record.date());
  meeting.directory = std::move(listing.directory);
  // The single device and inode pair repeats the last identity in the list. back() needs a
  // non-empty list, and both values are read before the list is moved.
  if (listing.directoryIdentities && !listing.directoryIdentities->empty()) {
    meeting.directoryDevice = listing.directoryIdentities->back().device;
    meeting.directoryInode = listing.directoryIdentities->back().inode;
    meeting.directoryIdentities = std::move(listing.directoryIdentities);
  }
  meeting.sections = std::move(listing.sections);
  return meeting;
}

void MeetingAccessProjection::rebuildCatalog(const std::optional<std::string>& issuingConnectionID,
                                             const std::optional<PluginExpectation>& pluginExpectation) {
  // The creation flag is set only when a new connection is issued. Otherwise missing directories
  // give no snapshot and the rebuild ends without touching the disk.
  std::optional<MeetingAccessCatalog> snapshot =
      files_.withSharedAccessLock(issuingConnectionID.has_value(), [&] { return store_.readCatalog(); });
  if (!snapshot) return;
  if (pluginExpectation && connectionOf(*snapshot) != pluginExpectation->expected) connectionChanged();
  // Closed access has no entries to build, so exports are swept and nothing more. The catalog is
  // read again under the exclusive lock because access may have opened since the snapshot.
  if (snapshot->access == Access::closed && !issuingConnectionID) {
    files_.withAccessLock(false, [&] {
      if (store_.readCatalog().access == Access::closed) cleanup_.sweep(std::nullopt, {}, std::nullopt);
    });
    return;
  }
  store::ModelContext context(*container_);
  const std::vector<std::shared_ptr<Record>> records = fetchRecords(context, nullptr);
  // Two copies are kept: readState stays as it was read, state is changed along the way, and the
  // commit writes it only when the two differ.
  const MeetingAccessObservations readState = readWriterState(files_);
  MeetingAccessObservations state = readState;
  std::set<Uuid> fetched;
  for (const auto& record : records) fetched.insert(record->id());
  pruneToExisting(state, fetched);
  std::set<Uuid> excluded = pendingRecoveryRecordIDs_();
  excluded.insert(failedTransitions_.begin(), failedTransitions_.end());
  // A record whose files are changing keeps the entry it was last published
  // with (taken from the catalog at the commit): its files are not read
  // half changed, and the end of its change publishes it.
  std::set<Uuid> changing;
  std::vector<MeetingAccessCatalog::Meeting> meetings;
  for (const auto& record : records) {
    if (mutations_.contains(record->id())) {
      changing.insert(record->id());
      continue;
    }
    if (auto meeting = makeMeeting(*record, excluded, state)) meetings.push_back(std::move(*meeting));
  }

  files_.withAccessLock(false, [&] {
    const MeetingAccessCatalog current = store_.readCatalog();
    // The same check as before the fetch, now under the exclusive lock, since the connection may
    // have changed while records were read. A caller with an expectation gets an error; without
    // one, the next line drops the result silently.
    if (pluginExpectation && connectionOf(current) != pluginExpectation->expected) connectionChanged();
    if (current.connectionID != snapshot->connectionID || current.access != snapshot->access) return;
    if (current.pendingPluginRemoval) return;
    if (state != readState) writeWriterState(files_, state);
    MeetingAccessCatalog next = current;
    if (issuingConnectionID) {
      next.access = Access::wholeLibrary;
      next.connectionID = issuingConnectionID;
    }
    if (pluginExpectation) next.verifiedPlugin = pluginExpectation->receipt;
    // Entries of changing records are carried over from the catalog as it is now. When access is
    // just being opened there are none to carry, so such a record appears once its change ends.
    if (current.access == Access::wholeLibrary) {
      for (const auto& meeting : current.records)
        if (changing.contains(meeting.id)) meetings.push_back(meeting);
    }
    sortMeetings(meetings);
    next.records = std::move(meetings);
    // An unchanged catalog is not rewritten. Access is missing from the comparison because it
    // changes here only together with an issued connection identifier, which is compared.
    if (next.records != current.records || next.connectionID != current.connectionID ||
        next.verifiedPlugin != current.verifiedPlugin)
      next = store_.writeCatalog(std::move(next));
    if (!issuingConnectionID) {
      std::set<Uuid> keeping;
      // With A, B and C fetched, B and C excluded and C changing, the exports to keep are those of
      // A and C: a changing record keeps its entry and so its exports.
      for (const Uuid& id : fetched)
        if (!excluded.contains(id) || changing.contains(id)) keeping.insert(id);
      cleanup_.sweep(next.connectionID, {}, keeping);
    }
  });
}

void MeetingAccessProjection::retractRecordsForTransaction(const std::vector<Uuid>& recordIDs) {
  // Nothing is written: the last published entries stay listed while the
  // files change. A reader that meets the files mid-change finds them no
  // longer matching their entries and reports those sections unreadable.
  mutations_.insert(recordIDs.begin(), recordIDs.end());
}

void MeetingAccessProjection::recordsDidChange(const std::vector<Uuid>& recordIDs) noexcept {
  // The ids are released first and outside the try, so a failed update does not leave these
  // records treated as changing by later rebuilds.
  for (const Uuid& id : recordIDs) mutations_.erase(id);
  if (recordIDs.empty()) return;
  try {
    republish(recordIDs);
  } catch (...) {
    logUpdateFailure(std::current_exception());
  }
}

// The records' entries are replaced in one write, and only when they
// changed; the exclusive lock is taken only for what must be stored.
void MeetingAccessProjection::republish(const std::vector<Uuid>& recordIDs) {
  const std::set<Uuid> changed(recordIDs.begin(), recordIDs.end());
  std::optional<MeetingAccessCatalog> snapshot =
      files_.withSharedAccessLock(false, [&] { return store_.readCatalog(); });
  if (!snapshot) return;
  const MeetingAccessObservations readState = readWriterState(files_);
  const bool open = snapshot->access == Access::wholeLibrary;
  // With access closed no entry is published, but records already in the writer state may still
  // need their observation updated, so the work goes on for those.
  if (!open && std::ranges::none_of(changed, [&](const Uuid& id) { return readState.contains(id); })) return;

  store::ModelContext context(*container_);
  const std::vector<std::shared_ptr<Record>> records = fetchRecords(context, &changed);
  std::set<Uuid> existing;
  for (const auto& record : records) existing.insert(record->id());
  MeetingAccessObservations state = readState;
  pruneChanged(state, changed, existing);
  // With A and B changed and only A still found, B is gone: its entry is dropped and its exports
  // are swept at the commit.
  std::set<Uuid> gone;
  for (const Uuid& id : changed)
    if (!existing.contains(id)) gone.insert(id);
  std::set<Uuid> excluded = pendingRecoveryRecordIDs_();
  excluded.insert(failedTransitions_.begin(), failedTransitions_.end());
  std::vector<MeetingAccessCatalog::Meeting> meetings;
  for (const auto& record : records) {
    if (!open && !state.contains(record->id())) continue;
    if (auto meeting = makeMeeting(*record, excluded, state)) meetings.push_back(std::move(*meeting));
  }
  // The changed records' entries swapped for their new ones; a changed
  // record that gives no meeting (gone, pending, excluded) loses its entry.
  auto replaced = [&](std::vector<MeetingAccessCatalog::Meeting> listed) {
    // Works on its own copy, so it serves both for the trial against the snapshot and for the
    // commit. With A, B and C listed and B changed, the old B is erased, its new entry appended
    // and the list sorted again.
    std::erase_if(listed, [&](const auto& m) { return changed.contains(m.id); });
    listed.insert(listed.end(), meetings.begin(), meetings.end());
    sortMeetings(listed);
    return listed;
  };
  // A gone record forces the commit even when the entries are equal, because its exports still
  // have to be swept.
  if (state == readState && gone.empty() && (!open || replaced(snapshot->records) == snapshot->records)) return;

  files_.withAccessLock(false, [&] {
    // Unlike in the rebuild, the observations are stored before the connection is checked, so they
    // are kept even when the entries are then dropped.
    if (state != readState) writeWriterState(files_, state);
    MeetingAccessCatalog current = store_.readCatalog();
    if (current.connectionID != snapshot->connectionID || current.access != snapshot->access) return;
    if (current.access == Access::wholeLibrary) {
      // The swap is applied to the entries just read, not to the snapshot's, so entries of other
      // records written in the meantime survive.
      std::vector<MeetingAccessCatalog::Meeting> next = replaced(current.records);
      if (next != current.records) {
        current.records = std::move(next);
        current = store_.writeCatalog(std::move(current));
      }
    }
    if (!gone.empty()) cleanup_.sweep(current.connectionID, gone, std::nullopt);
  });
}

void MeetingAccessProjection::withdrawRecords(const std::set<Uuid>& recordIDs) {
  // The entries leave the catalog before the exports are swept, so a failure in between leaves
  // exports without an entry, not the reverse.
  const MeetingAccessCatalog catalog = store_.withdrawMeetings(recordIDs);
  cleanup_.sweep(catalog.connectionID, recordIDs, std::nullopt);
}

void MeetingAccessProjection::noteRecordObserved(const Uuid& recordID) {
  if (store_.readCatalog().access != Access::wholeLibrary) return;
  MeetingAccessObservations state = readWriterState(files_);
  // noteObserved tells whether the state needs storing; otherwise the file is left alone.
  if (noteObserved(state, recordID)) writeWriterState(files_, state);
}

// When the lock stays taken past its bound, the exception reaches the caller and the operation
// does not run.
void MeetingAccessProjection::withAccessLock(const std::function<void()>& operation) {
  // Without access directories there is no catalog to protect; the operation
  // still runs so that exports of its records are swept.
  if (!files_.withAccessLock(false, operation)) operation();
}

void MeetingAccessProjection::removeExports(const std::set<Uuid>& afterDeleting) { withdrawRecords(afterDeleting); }

// With `connection` false this is a full reset that also forgets the verified plug-in. With true
// the verified plug-in and a pending removal stay in the catalog, and only the connection and the
// meetings go.
void MeetingAccessProjection::closeAccess(bool connection) {
  if (!connection) {
    resetCatalog(true);
    return;
  }
  MeetingAccessCatalog current = store_.readCatalog();
  MeetingAccessCatalog closed = current;
  closed.access = Access::closed;
  closed.connectionID.reset();
  closed.records.clear();
  // An already closed, empty catalog is not written again, but the sweep below still runs.
  if (closed != current) {
    try {
      store_.writeCatalog(std::move(closed));
    } catch (...) {
      // An absent catalog reads as closed.
      files_.removeCatalogFile();
    }
  }
  cleanup_.sweep(std::nullopt, {}, std::nullopt);
}

void MeetingAccessProjection::sweepAll() const { cleanup_.sweep(std::nullopt, {}, std::nullopt); }

// The write failure is held back until the sweep has run, then rethrown if the caller asked for
// it. If removing the catalog fails as well, that error leaves at once and the sweep is skipped.
void MeetingAccessProjection::writeOrRemove(MeetingAccessCatalog catalog, bool reportWriteFailure) {
  std::exception_ptr writeFailure;
  try {
    store_.writeCatalog(std::move(catalog));
  } catch (...) {
    writeFailure = std::current_exception();
    files_.removeCatalogFile();
  }
  sweepAll();
  if (writeFailure && reportWriteFailure) std::rethrow_exception(writeFailure);
}

// Missing directories give an empty connection, the same value as a catalog without connection,
// receipt or pending removal.
MeetingAccessProjection::PluginConnection MeetingAccessProjection::currentPluginConnection() const {
  return files_.withSharedAccessLock(false, [&] { return connectionOf(store_.readCatalog()); })
      .value_or(PluginConnection{});
}

void MeetingAccessProjection::grantAccess(const CodexPluginReceipt& receipt, const PluginConnection& expected) {
  if (expected.pendingRemoval) connectionChanged();
  // An identifier is issued only when the caller saw none. With an existing connection the rebuild
  // keeps it and records the receipt, and a failure then has nothing to take back.
  const std::optional<std::string> issued =
      expected.connectionID ? std::nullopt : std::optional<std::string>(Uuid::random().lowercaseString());
  try {
    rebuildCatalog(issued, PluginExpectation{expected, receipt});
  } catch (...) {
    // Kept so that the caller gets the original failure, whatever goes wrong while the grant is
    // taken back; errors from that are swallowed or logged.
    const std::exception_ptr failure = std::current_exception();
    if (issued) {
      std::optional<PluginConnection> current;
      try {
        current = currentPluginConnection();
      } catch (...) {
      }
      // The grant reached the disk but a later step failed: take it back.
      if (current && current->connectionID == issued) {
        try {
          files_.withAccessLock(false, [&] { revokeAccess(*current, false); });
        } catch (...) {
          logUpdateFailure(std::current_exception());
        }
      }
    }
    std::rethrow_exception(failure);
  }
}

void MeetingAccessProjection::revokeAccess(const PluginConnection& expected, bool keepingVerifiedPlugin) {
  MeetingAccessCatalog catalog = store_.readCatalog();
  // Checked before anything changes, so a connection other than the one the caller saw is left
  // untouched.
  if (connectionOf(catalog) != expected) connectionChanged();
  catalog.access = Access::closed;
  catalog.connectionID.reset();
  catalog.records.clear();
  if (!keepingVerifiedPlugin) catalog.verifiedPlugin.reset();
  writeOrRemove(std::move(catalog), true);
}

void MeetingAccessProjection::resetCatalog(bool closingAccess) {
  MeetingAccessCatalog catalog;
  try {
    catalog = store_.readCatalog();
  } catch (...) {
    // A catalog that cannot be read is removed instead of rewritten, and the reset counts as done
    // without an error.
    files_.removeCatalogFile();
    sweepAll();
    return;
  }
  // An empty catalog needs no write if access may stay as it is. When closing, it must also be
  // closed and free of a verified plug-in: empty and closed with a receipt is still written.
  const bool nothingToWrite =
      catalog.records.empty() &&
      (!closingAccess || (catalog.access == Access::closed && !catalog.verifiedPlugin));
  if (nothingToWrite) {
    sweepAll();
    return;
  }
  catalog.records.clear();
  if (closingAccess) {
    catalog.access = Access::closed;
    catalog.connectionID.reset();
    catalog.verifiedPlugin.reset();
  }
  writeOrRemove(std::move(catalog), false);
}

std::optional<CodexPluginIdentity> MeetingAccessProjection::beginPluginRemoval() {
  // The outer optional is empty when the directories are missing, the inner one when no removal is
  // pending; the return joins both into nullopt.
  std::optional<std::optional<CodexPluginIdentity>> pending = files_.withAccessLock(false, [&] {
    MeetingAccessCatalog catalog = store_.readCatalog();
    if (catalog.verifiedPlugin) {
      // Starts from a blank catalog and carries over the schema and generation, so the connection,
      // the meetings and the receipt are dropped and just the plug-in's identity stays.
      MeetingAccessCatalog removal;
      removal.schemaMajor = catalog.schemaMajor;
      removal.generation = catalog.generation;
      removal.access = Access::closed;
      removal.pendingPluginRemoval = catalog.verifiedPlugin->identity;
      try {
        // Sealing throws when the catalog is not private, so in that case the replacement is never
        // written.
        files_.sealCatalogFile();
        catalog = store_.writeCatalog(std::move(removal));
      } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        try {
          sweepAll();
        } catch (...) {
          logUpdateFailure(std::current_exception());
        }
        std::rethrow_exception(failure);
      }
    }
    // Also reached when an earlier call already moved the plug-in: calling again repeats the sweep
    // and returns the same identity.
    if (catalog.pendingPluginRemoval) sweepAll();
    return catalog.pendingPluginRemoval;
  });
  return pending ? *pending : std::nullopt;
}

void MeetingAccessProjection::finishPluginRemoval(const CodexPluginIdentity& identity) {
  MeetingAccessCatalog catalog = store_.readCatalog();
  // An empty optional differs from any identity, so finishing without a pending removal is refused
  // just like finishing another plug-in's.
  if (catalog.pendingPluginRemoval != identity) connectionChanged();
  catalog.pendingPluginRemoval.reset();
  store_.writeCatalog(std::move(catalog));
}

}  // namespace korvello
