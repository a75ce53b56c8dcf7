// Keeps "catalog.json" in step with the library for the meeting-library
// server: turns each record into a catalog meeting, keeps a record's last
// published entry while a transaction changes its files and replaces it in
// one write when the transaction ends, keeps the writer state and removes
// exports of materials that are gone or changed.
//
// Thread rule: main actor only. The access lock is held only to read the
// catalog (shared, beside the server's readers) and for each commit
// (exclusive, taken only when something is to be stored); fetching, hashing
// and the writer-state read happen outside it, so each commit re-reads the
// catalog and gives up when access or the connection changed meanwhile.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/date.h"
#include "core/file_url.h"
#include "platform/store/model_container.h"
#include "records/meeting_access/meeting_access_catalog_store.h"
#include "records/meeting_access/meeting_access_export_cleanup.h"
#include "records/meeting_access/meeting_access_source.h"
#include "records/meeting_access/meeting_access_writer_state.h"
#include "records/meeting_access_projecting.h"
#include "records/record.h"

namespace korvello {

class MeetingAccessProjection final : public MeetingAccessProjecting {
public:
  using Clock = std::function<Date()>;
  // Whether a failed record's progress journal confirms a terminal partial
  // transcript for the record's job identity; supplied by the composition
  // root, which owns the transcription side. Failures count as false.
  using ConfirmedPartialTranscript = std::function<bool(const Record& record)>;

  struct Dependencies {
    FileURL applicationSupportDirectory;
    store::ModelContainer* modelContainer = nullptr;
    Clock clock = {};
    MeetingAccessCatalogStore::CatalogWriter catalogWriter = {};
    ConfirmedPartialTranscript confirmedPartialTranscript = {};
    std::chrono::milliseconds lockBound = kMeetingAccessLockBound;
    std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production();
  };

  // The plug-in part of a catalog, as a caller last saw it.
  struct PluginConnection {
    std::optional<std::string> connectionID;
    std::optional<CodexPluginReceipt> receipt;
    std::optional<CodexPluginIdentity> pendingRemoval;
    friend bool operator==(const PluginConnection&, const PluginConnection&) = default;
  };
  struct PluginExpectation {
    PluginConnection expected;
    CodexPluginReceipt receipt;
  };

  explicit MeetingAccessProjection(Dependencies dependencies);

  // Rebuilds every meeting; with a new connection identifier access opens
  // under it (creating the directories). With an expectation the catalog's
  // plug-in part must still be the expected one (pluginConnectionChanged)
  // and the receipt is recorded.
  void rebuildCatalog(const std::optional<std::string>& issuingConnectionID = std::nullopt,
                      const std::optional<PluginExpectation>& pluginExpectation = std::nullopt);

  // The plug-in connection: takes the lock itself, never creating anything.
  PluginConnection currentPluginConnection() const;
  // Opens access for a verified plug-in (a new connection when `expected`
  // has none); takes the lock itself. Returns nothing; throws.
  void grantAccess(const CodexPluginReceipt& receipt, const PluginConnection& expected);
  // Inside the access lock: closes access, withdrawing every meeting and export.
  void revokeAccess(const PluginConnection& expected, bool keepingVerifiedPlugin);
  // Inside the access lock: withdraws every meeting and export; with
  // `closingAccess` also closes access and forgets the plug-in.
  void resetCatalog(bool closingAccess);
  // Takes the lock itself: seals the catalog, then moves the verified
  // plug-in into a pending removal; returns the pending identity, if any.
  std::optional<CodexPluginIdentity> beginPluginRemoval();
  // Inside the access lock: clears the pending removal of exactly `identity`.
  void finishPluginRemoval(const CodexPluginIdentity& identity);
  // Inside the access lock: removes the meetings and their exports.
  void withdrawRecords(const std::set<Uuid>& recordIDs);
  // Inside the access lock: observes a newly created record while access is open.
  void noteRecordObserved(const Uuid& recordID);

  std::optional<MeetingAccessCatalog::Meeting> makeMeeting(const Record& record, const std::set<Uuid>& excluded,
                                                           MeetingAccessObservations& writerState) const;
  MeetingAccessCatalog::Meeting::Completeness completeness(const Record& record) const;

  const MeetingAccessCatalogStore& catalogStore() const { return store_; }
  const std::set<Uuid>& mutations() const { return mutations_; }

  // MeetingAccessProjecting
  void retractRecordsForTransaction(const std::vector<Uuid>& recordIDs) override;
  void recordsDidChange(const std::vector<Uuid>& recordIDs) noexcept override;
  void setPendingRecoveryRecordIDs(PendingRecoveryRecordIDs provider) override;
  std::set<Uuid> failedTransitions() const override { return failedTransitions_; }
  void setFailedTransitions(std::set<Uuid> recordIDs) override { failedTransitions_ = std::move(recordIDs); }
  void withAccessLock(const std::function<void()>& operation) override;
  void removeExports(const std::set<Uuid>& afterDeleting) override;
  void closeAccess(bool connection) override;

private:
  void republish(const std::vector<Uuid>& recordIDs);
  void sweepAll() const;
  // A catalog that cannot be rewritten is removed (it then reads as closed).
  void writeOrRemove(MeetingAccessCatalog catalog, bool reportWriteFailure);

  MeetingAccessFiles files_;
  MeetingAccessCatalogStore store_;
  store::ModelContainer* container_;
  FileURL recordsDirectory_;
  MeetingAccessSource source_;
  Clock clock_;
  ConfirmedPartialTranscript confirmedPartial_;
  MeetingAccessExportCleanup cleanup_;
  std::set<Uuid> mutations_;
  std::set<Uuid> failedTransitions_;
  PendingRecoveryRecordIDs pendingRecoveryRecordIDs_;
};

}  // namespace korvello
