#include "app/startup/app_termination_storage.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "core/concurrency/main_actor.h"
#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/json.h"
#include "core/log.h"
#include "core/posix_file.h"
#include "platform/store/model_container.h"
#include "platform/store/predicate.h"
#include "records/record.h"

namespace korvello {
namespace {

using Kind = AppTerminationStorage::CleanupToken::Kind;

const Logger& logger() {
  static const Logger log("com.korvello.Storage", "AppTerminationStorage");
  return log;
}

// Process-wide state; main actor only, hence no lock.
struct State {
  bool terminating = false;
  std::optional<AppTerminationStorage::UpdateInstallationToken> updateInstallation;
  std::optional<AppTerminationStorage::RecordingCleanupToken> activeRecording;
  std::optional<Uuid> activeRecordingRecordID;
  std::optional<double> pendingRecordingDuration;
  std::function<Task<void>()> durationRefresh;
  std::array<std::map<Uuid, AppTerminationStorage::CleanupOperation>, AppTerminationStorage::CleanupToken::kKindCount>
      cleanups;
  store::ModelContainer* modelContainer = nullptr;
  std::optional<Uuid> updateHooksOwner;
  std::function<void()> reservationChanged;
  std::function<bool()> pendingSkipCancellation;
  std::function<Task<bool>()> prepareForQuit;
};

State& state() {
  static State s;
  return s;
}

State& isolatedState() {
  MainActor::assertIsolated();
  return state();
}

std::size_t indexOf(Kind kind) { return static_cast<std::size_t>(kind); }

void callReservationChanged() {
  if (auto hook = state().reservationChanged) hook();
}

class CorruptRecoveryFile : public Error {
public:
  explicit CorruptRecoveryFile(std::string reason) : Error("CorruptRecoveryFile", 0, std::move(reason)) {}
};

struct DurationRecovery {
  Uuid recordID;
  double duration = 0;
};

DurationRecovery decodeRecovery(std::string_view bytes) {
  auto json = tryParseJson(bytes);
  if (!json) throw CorruptRecoveryFile("not JSON");
  if (!json->is_object()) throw CorruptRecoveryFile("not a JSON object");
  auto id = json->find("recordID");
  if (id == json->end() || !id->is_string()) throw CorruptRecoveryFile("no recordID text");
  auto uuid = Uuid::parse(id->get<std::string>());
  if (!uuid) throw CorruptRecoveryFile("recordID is not a UUID");
  auto duration = json->find("duration");
  if (duration == json->end() || !duration->is_number()) throw CorruptRecoveryFile("no duration number");
  double value = duration->get<double>();
  if (!std::isfinite(value) || value < 0) throw CorruptRecoveryFile("duration is not a finite value of at least 0");
  return {*uuid, value};
}

}  // namespace

std::optional<AppTerminationStorage::CleanupToken> AppTerminationStorage::registerCleanup(CleanupToken::Kind kind,
                                                                                         CleanupOperation cleanup) {
  State& s = isolatedState();
  if (s.terminating || s.updateInstallation) return std::nullopt;
  CleanupToken token{Uuid::random(), kind};
  s.cleanups[indexOf(kind)].emplace(token.id, std::move(cleanup));
  return token;
}

void AppTerminationStorage::release(const CleanupToken& token) {
  isolatedState().cleanups[indexOf(token.kind)].erase(token.id);
}

bool AppTerminationStorage::allowsNewWork() {
  const State& s = isolatedState();
  return !s.terminating && !s.updateInstallation;
}

std::optional<AppTerminationStorage::UpdateInstallationToken> AppTerminationStorage::acquireUpdateInstallation() {
  State& s = isolatedState();
  if (s.terminating || s.updateInstallation || s.activeRecording || hasPendingTerminationWork()) return std::nullopt;
  s.updateInstallation = UpdateInstallationToken{Uuid::random()};
  return s.updateInstallation;
}

void AppTerminationStorage::releaseUpdateInstallation(const UpdateInstallationToken& token) {
  State& s = isolatedState();
  if (s.updateInstallation == token) s.updateInstallation.reset();
}

std::optional<AppTerminationStorage::RecordingCleanupToken> AppTerminationStorage::beginRecording(
    Uuid recordID, DurationProvider durationProvider) {
  State& s = isolatedState();
  if (s.terminating || s.updateInstallation) return std::nullopt;
  RecordingCleanupToken token{Uuid::random()};
  s.activeRecordingRecordID = recordID;
  s.pendingRecordingDuration = 0;
  s.activeRecording = token;
  s.durationRefresh = [provider = std::move(durationProvider), recordID, token]() -> Task<void> {
    std::optional<double> duration = co_await provider(recordID);
    co_await hopTo(MainActor::executor());
    State& current = state();
    if (current.activeRecording == token && duration) current.pendingRecordingDuration = *duration;
  };
  callReservationChanged();
  return token;
}

bool AppTerminationStorage::isActiveRecording(const RecordingCleanupToken& token) {
  const State& s = isolatedState();
  if (s.terminating || s.updateInstallation || s.activeRecording != token) return false;
  return static_cast<bool>(s.durationRefresh);
}

void AppTerminationStorage::endRecording(const RecordingCleanupToken& token) {
  State& s = isolatedState();
  if (s.activeRecording != token) return;
  s.activeRecordingRecordID.reset();
  s.pendingRecordingDuration.reset();
  s.activeRecording.reset();
  s.durationRefresh = nullptr;
  callReservationChanged();
}

bool AppTerminationStorage::hasPendingTerminationWork() {
  const State& s = isolatedState();
  if (s.activeRecordingRecordID && s.durationRefresh) return true;
  for (const auto& table : s.cleanups) {
    if (!table.empty()) return true;
  }
  return false;
}

Task<void> AppTerminationStorage::runTerminationCleanup() {
  co_await hopTo(MainActor::executor());
  state().terminating = true;

  // Operations released while the sequence runs are still awaited: the
  // snapshot is taken before the first suspension.
  std::array<std::vector<CleanupOperation>, CleanupToken::kKindCount> snapshot;
  for (std::size_t kind = 0; kind < CleanupToken::kKindCount; ++kind) {
    for (const auto& [id, operation] : state().cleanups[kind]) snapshot[kind].push_back(operation);
  }

  if (state().activeRecordingRecordID && state().durationRefresh) {
    auto refresh = state().durationRefresh;
    co_await refresh();
    co_await hopTo(MainActor::executor());
  }

  for (Kind kind : {Kind::codexPlugin, Kind::modelInstallation, Kind::recordingImport, Kind::postRecording,
                    Kind::summary, Kind::documentSync}) {
    for (auto& operation : snapshot[indexOf(kind)]) {
      co_await operation();
      co_await hopTo(MainActor::executor());
    }
  }

  if (store::ModelContainer* container = state().modelContainer) {
    try {
      container->mainContext().save();
    } catch (const std::exception& error) {
      logger().error("Failed to persist state during termination: {}", error.what());
    }
  }

  for (auto& table : state().cleanups) table.clear();
  state().durationRefresh = nullptr;
}

void AppTerminationStorage::persistDurationRecovery(const std::string& applicationSupportDirectory) {
  State& s = isolatedState();
  if (!s.activeRecordingRecordID || !s.pendingRecordingDuration) return;
  double duration = *s.pendingRecordingDuration;
  // A value JSON cannot carry is not written; the state stays.
  if (!std::isfinite(duration)) return;
  Json object = {{"recordID", s.activeRecordingRecordID->uuidString()}, {"duration", duration}};
  std::string bytes = dumpCompact(object);
  try {
    createDirectories(applicationSupportDirectory, 0700);
    // Durable replacement: a crash while writing leaves the old file or the
    // new one, never a torn file that the next launch cannot read.
    writeDataAtomically(bytes, joinPath(applicationSupportDirectory, kRecoveryFileName));
  } catch (const std::exception&) {
    logger().error("Failed to persist recording duration recovery data");
    return;
  }
  s.activeRecordingRecordID.reset();
  s.pendingRecordingDuration.reset();
  s.activeRecording.reset();
  s.durationRefresh = nullptr;
}

void AppTerminationStorage::applyPendingDurationRecovery(store::ModelContainer& container,
                                                         const std::string& applicationSupportDirectory) {
  std::string path = joinPath(applicationSupportDirectory, kRecoveryFileName);
  if (!pathExists(path)) return;

  DurationRecovery recovery;
  try {
    recovery = decodeRecovery(readFileContents(path));
  } catch (const std::exception& error) {
    // A damaged file must not keep every later launch from starting: it is
    // set aside for inspection and the duration is given up.
    std::string aside = path + ".corrupt";
    logger().error("Unusable duration recovery file {}: {}; moving it to {}", path, error.what(), aside);
    try {
      renameItemPOSIX(path, aside);
    } catch (const std::exception& renameError) {
      logger().error("Could not move the duration recovery file aside: {}", renameError.what());
    }
    return;
  }

  store::FetchDescriptor descriptor;
  descriptor.predicate = store::Predicate::equal("id", store::Value(recovery.recordID));
  descriptor.fetchLimit = 1;
  auto& context = container.mainContext();
  auto records = context.fetch<Record>(descriptor);
  if (!records.empty()) {
    records.front()->setDuration(recovery.duration);
    context.save();
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) throwFileError("unlink", path, errno);
}

bool AppTerminationStorage::isTerminating() { return isolatedState().terminating; }
void AppTerminationStorage::setTerminating(bool terminating) { isolatedState().terminating = terminating; }
std::optional<Uuid> AppTerminationStorage::activeRecordingRecordID() { return isolatedState().activeRecordingRecordID; }
void AppTerminationStorage::setActiveRecordingRecordID(std::optional<Uuid> recordID) {
  isolatedState().activeRecordingRecordID = recordID;
}
store::ModelContainer* AppTerminationStorage::modelContainer() { return isolatedState().modelContainer; }
void AppTerminationStorage::setModelContainer(store::ModelContainer* container) {
  isolatedState().modelContainer = container;
}
std::optional<Uuid> AppTerminationStorage::updateHooksOwner() { return isolatedState().updateHooksOwner; }
void AppTerminationStorage::setUpdateHooksOwner(std::optional<Uuid> owner) { isolatedState().updateHooksOwner = owner; }
const std::function<void()>& AppTerminationStorage::reservationChangedHook() {
  return isolatedState().reservationChanged;
}
void AppTerminationStorage::setReservationChangedHook(std::function<void()> hook) {
  isolatedState().reservationChanged = std::move(hook);
}
const std::function<bool()>& AppTerminationStorage::pendingSkipCancellationHook() {
  return isolatedState().pendingSkipCancellation;
}
void AppTerminationStorage::setPendingSkipCancellationHook(std::function<bool()> hook) {
  isolatedState().pendingSkipCancellation = std::move(hook);
}
const std::function<Task<bool>()>& AppTerminationStorage::prepareForQuitHook() {
  return isolatedState().prepareForQuit;
}
void AppTerminationStorage::setPrepareForQuitHook(std::function<Task<bool>()> hook) {
  isolatedState().prepareForQuit = std::move(hook);
}

void AppTerminationStorage::resetForTesting() { state() = State{}; }

}  // namespace korvello
