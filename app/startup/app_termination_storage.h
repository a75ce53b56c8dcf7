// `AppTerminationStorage`: the process-wide bookkeeping that lets the
// application end without losing file work.
//
// It holds the termination cleanups that services register for file work in
// progress (six kinds, one table each), the token of the running recording
// with its record and last known duration, the token of an update
// installation (which excludes recordings and new storage work), the
// terminating flag, the model container saved at the end of termination and
// the update hooks with their owner. At termination the cleanups run one at a
// time in a fixed order; the duration of an interrupted recording is written
// to "pending_duration_recovery.json" and applied to its record at the next
// launch.
//
// Main actor only: every member, and the state itself, which has no lock.
// The cleanups and the duration provider are awaited on the main actor.
// Nothing here is persisted but the recovery file.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/concurrency/task.h"
#include "core/uuid.h"

namespace korvello {

namespace store {
class ModelContainer;
}

class AppTerminationStorage {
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
  // The recording's duration in seconds, if known; awaited on the main actor.
  using DurationProvider = std::function<Task<std::optional<double>>(Uuid recordID)>;

  static constexpr std::string_view kRecoveryFileName = "pending_duration_recovery.json";

  AppTerminationStorage() = delete;

  // None when terminating or while an update installs.
  static std::optional<CleanupToken> registerCleanup(CleanupToken::Kind kind, CleanupOperation cleanup);
  static void release(const CleanupToken& token);
  // The common guard of new file work.
  static bool allowsNewWork();

  static std::optional<UpdateInstallationToken> acquireUpdateInstallation();
  static void releaseUpdateInstallation(const UpdateInstallationToken& token);

  // Replaces an earlier active recording; none when terminating or while an
  // update installs.
  static std::optional<RecordingCleanupToken> beginRecording(Uuid recordID, DurationProvider durationProvider);
  static bool isActiveRecording(const RecordingCleanupToken& token);
  static void endRecording(const RecordingCleanupToken& token);

  static bool hasPendingTerminationWork();
  // Sets the terminating flag, refreshes the recording's duration, awaits the
  // cleanups kind by kind (plug-in, model installation, import,
  // post-recording, summary, document synchronization) and saves the model
  // container's main context.
  static Task<void> runTerminationCleanup();

  // Writes the interrupted recording's duration durably into
  // `applicationSupportDirectory`; failures are logged and keep the state.
  static void persistDurationRecovery(const std::string& applicationSupportDirectory);
  // Applies the recovery file to its record and removes it. A file that
  // cannot be read or is malformed is logged and renamed with the suffix
  // ".corrupt", and start-up goes on; fetch, save and removal errors throw.
  static void applyPendingDurationRecovery(store::ModelContainer& container,
                                           const std::string& applicationSupportDirectory);

  // Plain process-wide properties.
  static bool isTerminating();
  static void setTerminating(bool terminating);
  static std::optional<Uuid> activeRecordingRecordID();
  static void setActiveRecordingRecordID(std::optional<Uuid> recordID);
  static store::ModelContainer* modelContainer();
  // The container must stay alive while it is set.
  static void setModelContainer(store::ModelContainer* container);
  static std::optional<Uuid> updateHooksOwner();
  static void setUpdateHooksOwner(std::optional<Uuid> owner);
  static const std::function<void()>& reservationChangedHook();
  static void setReservationChangedHook(std::function<void()> hook);
  static const std::function<bool()>& pendingSkipCancellationHook();
  static void setPendingSkipCancellationHook(std::function<bool()> hook);
  static const std::function<Task<bool>()>& prepareForQuitHook();
  static void setPrepareForQuitHook(std::function<Task<bool>()> hook);

  // Returns every item to its state at process start.
  static void resetForTesting();
};

}  // namespace korvello
