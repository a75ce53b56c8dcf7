// `AppTerminationStorage`: the bookkeeping that lets the application end
// without losing file work.
//
// It holds the termination cleanups that services register for file work in
// progress (six kinds, one table each), the token of the running recording
// with its record and last known duration, the token of an update
// installation (which excludes recordings and new storage work), the
// terminating flag, the model container saved at the end of termination and
// the update coordinator's hooks with their owner. At termination the cleanups run one at a
// time in a fixed order; the duration of an interrupted recording is written
// to "pending_duration_recovery.json" and applied to its record at the next
// launch.
//
// Main actor only: every member, and the state itself, which has no lock.
// The cleanups and the duration provider are awaited on the main actor.
// Nothing here is persisted but the recovery file.
//
// Ownership rule: one instance per application, made with `make` by the
// application object, which outlives the composition root and hands it out
// by reference. What may outlive that owner (a registration a service keeps,
// a main-actor job a released root leaves) holds it through
// `weak_from_this()` and does nothing once it is gone.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/concurrency/task.h"
#include "core/durable_file_system.h"
#include "core/file_url.h"
#include "core/uuid.h"
#include "records/application_termination.h"
#include "records/directory/record_directory_ports.h"
#include "records/recording_termination_stop.h"

namespace korvello {

class Record;

namespace store {
class ModelContainer;
}

// What termination tells and asks the update coordinator: the recording
// reservation changed; whether a skipped update waits for its cancellation;
// whether the application may quit once it is prepared (answered on the
// main actor).
class TerminationUpdateHooks {
public:
  virtual ~TerminationUpdateHooks() = default;
  // None installed: nothing is told, no skipped update waits, the quit is
  // not prepared (refused).
  static std::shared_ptr<TerminationUpdateHooks> none();
  virtual void reservationDidChange() = 0;
  virtual bool hasPendingSkipCancellation() const = 0;
  virtual Task<bool> prepareForQuit() = 0;
};

class AppTerminationStorage final : public RecordOperationAdmission,
                                    public ApplicationTermination,
                                    public std::enable_shared_from_this<AppTerminationStorage> {
public:
  struct CleanupToken {
    enum class Kind { recordingImport, postRecording, summary, documentSync, codexPlugin, modelInstallation };
    static constexpr std::size_t kKindCount = 6;

    Uuid id;
    Kind kind = Kind::recordingImport;
    friend bool operator==(const CleanupToken&, const CleanupToken&) = default;
  };

  struct RecordingCleanupToken {
    Uuid id;
    friend bool operator==(const RecordingCleanupToken&, const RecordingCleanupToken&) = default;
  };

  struct UpdateInstallationToken {
    Uuid id;
    friend bool operator==(const UpdateInstallationToken&, const UpdateInstallationToken&) = default;
  };

  // Awaited on the main actor at termination.
  using CleanupOperation = std::function<Task<void>()>;

  static constexpr std::string_view kRecoveryFileName = "pending_duration_recovery.json";

  static std::shared_ptr<AppTerminationStorage> make();
  AppTerminationStorage(const AppTerminationStorage&) = delete;
  AppTerminationStorage& operator=(const AppTerminationStorage&) = delete;

  // None when terminating or while an update installs.
  std::optional<CleanupToken> registerCleanup(CleanupToken::Kind kind, CleanupOperation cleanup);
  void release(const CleanupToken& token);
  // The common guard of new file work.
  bool allowsNewWork() const;
  // The same guard, for the services that only ask.
  bool canStartOperation() const override { return allowsNewWork(); }

  std::optional<UpdateInstallationToken> acquireUpdateInstallation();
  void releaseUpdateInstallation(const UpdateInstallationToken& token);

  // Replaces an earlier active recording; none when terminating or while an
  // update installs. `stop` gives the duration at termination while it
  // lives; held weakly.
  std::optional<RecordingCleanupToken> beginRecording(Uuid recordID, std::weak_ptr<RecordingTerminationStop> stop);
  bool isActiveRecording(const RecordingCleanupToken& token) const;
  void endRecording(const RecordingCleanupToken& token);

  bool hasPendingTerminationWork() const;
  // Sets the terminating flag, refreshes the recording's duration, awaits the
  // cleanups kind by kind (plug-in, model installation, import,
  // post-recording, summary, document synchronization) and saves the model
  // container's main context.
  Task<void> runTerminationCleanup();

  // Writes the interrupted recording's duration durably into
  // `applicationSupportDirectory`; failures are logged and keep the state.
  void persistDurationRecovery(const FileURL& applicationSupportDirectory,
                               DurableFileSystem& fileSystem = *DurableFileSystem::production());
  // Applies the recovery file to its record and removes it; answers the
  // record it changed (none when there was no file or no such record), whose
  // record file still shows the old duration. A file that cannot be read or
  // is malformed is logged and renamed with the suffix ".corrupt", and
  // start-up goes on; fetch, save and removal errors throw. Reads and
  // changes nothing of the instance.
  static std::shared_ptr<Record> applyPendingDurationRecovery(
      store::ModelContainer& container, const FileURL& applicationSupportDirectory,
      DurableFileSystem& fileSystem = *DurableFileSystem::production());

  // Plain properties.
  bool isTerminating() const override;
  void setTerminating(bool terminating);
  std::optional<Uuid> activeRecordingRecordID() const;
  void setActiveRecordingRecordID(std::optional<Uuid> recordID);
  store::ModelContainer* modelContainer() const;
  // The container must stay alive while it is set.
  void setModelContainer(store::ModelContainer* container);
  std::optional<Uuid> updateHooksOwner() const;
  void setUpdateHooksOwner(std::optional<Uuid> owner);
  // The installed hooks; `TerminationUpdateHooks::none()` until set.
  const std::shared_ptr<TerminationUpdateHooks>& updateHooks() const;
  // Null: the do-nothing hooks.
  void setUpdateHooks(std::shared_ptr<TerminationUpdateHooks> hooks);

private:
  AppTerminationStorage() = default;

  // Main actor only, hence no lock.
  bool terminating_ = false;
  std::optional<UpdateInstallationToken> updateInstallation_;
  std::optional<RecordingCleanupToken> activeRecording_;
  std::optional<Uuid> activeRecordingRecordID_;
  std::optional<double> pendingRecordingDuration_;
  // The running recording's duration source, asked once more at termination.
  struct DurationRefresh {
    std::weak_ptr<RecordingTerminationStop> stop;
    Uuid recordID;
    RecordingCleanupToken token;
  };
  std::optional<DurationRefresh> durationRefresh_;
  std::array<std::map<Uuid, CleanupOperation>, CleanupToken::kKindCount> cleanups_;
  store::ModelContainer* modelContainer_ = nullptr;
  std::optional<Uuid> updateHooksOwner_;
  std::shared_ptr<TerminationUpdateHooks> updateHooks_ = TerminationUpdateHooks::none();

  Task<void> refreshRecordingDuration();
};

}  // namespace korvello
