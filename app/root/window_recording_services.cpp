#include "app/root/window_recording_services.h"

#include "app/root/production_application_root.h"
#include "core/concurrency/main_actor.h"
#include "domain/paths/app_paths.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "records/directory/record_directory_coordinator.h"
#include "records/meeting_access/meeting_access_projection.h"
#include "recording/session/record_audio_preparation_coordinator.h"
#include "services/summaries/record_summary_generator.h"
#include "transcription/queue/post_recording_processing_coordinator.h"

namespace korvello {

bool WindowRecordingTerminationStorage::allowsNewWork() const {
  auto storage = storage_.lock();
  return storage && storage->allowsNewWork();
}

bool WindowRecordingTerminationStorage::isTerminating() const {
  auto storage = storage_.lock();
  return !storage || storage->isTerminating();
}

bool WindowRecordingTerminationStorage::hasActiveRecording() const {
  auto storage = storage_.lock();
  return storage && storage->activeRecordingRecordID().has_value();
}

std::optional<Uuid> WindowRecordingTerminationStorage::beginRecording(Uuid recordID, DurationProvider duration) {
  auto storage = storage_.lock();
  if (!storage) return std::nullopt;
  std::optional<AppTerminationStorage::RecordingCleanupToken> token =
      storage->beginRecording(recordID, std::move(duration));
  if (!token) return std::nullopt;
  return token->id;
}

bool WindowRecordingTerminationStorage::isActiveRecording(const Uuid& token) const {
  auto storage = storage_.lock();
  return storage && storage->isActiveRecording(AppTerminationStorage::RecordingCleanupToken{token});
}

void WindowRecordingTerminationStorage::endRecording(const Uuid& token) {
  if (auto storage = storage_.lock()) storage->endRecording(AppTerminationStorage::RecordingCleanupToken{token});
}

namespace {

// The launch pass's steps keep the services they call until they end, and
// none begins once the root is gone (the records and the store are its).
Task<void> settleCommittedDeletionsOf(std::weak_ptr<const int> root,
                                      std::shared_ptr<RecordDirectoryCoordinator> coordinator) {
  co_await hopTo(MainActor::executor());
  if (root.expired()) co_return;
  co_await coordinator->settleCommittedDeletions();
}

Task<std::set<Uuid>> reconcilePlacementsOf(std::weak_ptr<const int> root,
                                           std::shared_ptr<RecordDirectoryCoordinator> coordinator,
                                           std::vector<std::shared_ptr<Record>> records,
                                           std::vector<std::shared_ptr<RecordFolder>> folders) {
  co_await hopTo(MainActor::executor());
  if (root.expired()) co_return std::set<Uuid>{};
  co_return co_await coordinator->reconcilePlacements(std::move(records), std::move(folders));
}

Task<void> resumePreparationsOf(std::weak_ptr<const int> root,
                                std::shared_ptr<RecordAudioPreparationCoordinator> coordinator,
                                std::vector<std::shared_ptr<Record>> records) {
  co_await hopTo(MainActor::executor());
  if (root.expired()) co_return;
  co_await coordinator->resumeInterruptedPreparations(std::move(records));
}

Task<void> retryPreparationOf(std::shared_ptr<RecordAudioPreparationCoordinator> coordinator,
                              std::shared_ptr<Record> record) {
  co_await hopTo(MainActor::executor());
  (void)co_await coordinator->retryPreparation(std::move(record));
}

Task<void> rootReady(std::weak_ptr<const int> alive, ProductionApplicationRoot* root) {
  co_await hopTo(MainActor::executor());
  if (alive.expired()) co_return;
  co_await root->ready();
}

}  // namespace

MainWindowLaunchPass windowLaunchPass(ProductionApplicationRoot& root) {
  MainWindowLaunchPass pass;
  const std::weak_ptr<const int> alive = root.lifetime();
  std::shared_ptr<RecordDirectoryCoordinator> directory = root.recordDirectoryCoordinator();
  pass.settleCommittedDeletions = [alive, directory] { return settleCommittedDeletionsOf(alive, directory); };
  pass.reconcilePlacements = [alive, directory](std::vector<std::shared_ptr<Record>> records,
                                                std::vector<std::shared_ptr<RecordFolder>> folders) {
    return reconcilePlacementsOf(alive, directory, std::move(records), std::move(folders));
  };
  pass.refreshMeetingAccess = [alive, directory](const std::set<Uuid>& unsettled) {
    if (!alive.expired()) directory->refreshMeetingAccess(unsettled);
  };
  pass.resumeInterruptedPreparations = [alive, preparations = root.recordAudioPreparationCoordinator()](
                                           std::vector<std::shared_ptr<Record>> records) {
    return resumePreparationsOf(alive, preparations, std::move(records));
  };
  // Once per root, which is once per process.
  pass.onReady = [alive, root = &root] { return rootReady(alive, root); };
  return pass;
}

MainWindowSummaryHandOff windowSummaryHandOff(ProductionApplicationRoot& root) {
  MainWindowSummaryHandOff handOff;
  std::shared_ptr<PostRecordingProcessingCoordinator> queue = root.postRecordingQueue();
  std::shared_ptr<RecordSummaryGenerator> generator = root.recordSummaryGenerator();
  if (!queue || !generator) return handOff;
  handOff.firstPendingCompletionID = [queue]() -> std::optional<Uuid> {
    const auto& events = queue->pendingCompletionEvents();
    if (events.empty()) return std::nullopt;
    return events.front().id;
  };
  handOff.isGeneratorBusy = [generator] { return generator->hasGenerationTask(); };
  handOff.observePendingCompletions = [queue](std::function<void()> onChange) {
    return queue->observationRegistrar().observe(PostRecordingProcessingCoordinator::kPendingCompletionEvents,
                                                 std::move(onChange));
  };
  handOff.observeGenerator = [generator](std::function<void()> onChange) {
    return generator->observationRegistrar().observe(RecordSummaryGenerator::kGenerationTask, std::move(onChange));
  };
  const std::weak_ptr<const int> alive = root.lifetime();
  handOff.handlePendingCompletions = [alive, root = &root](const std::vector<std::shared_ptr<Record>>& records) {
    if (!alive.expired()) (void)root->handlePendingSummaryCompletions(records);
  };
  return handOff;
}

MainWindowRecordingServices windowRecordingServices(ProductionApplicationRoot& root,
                                                    std::shared_ptr<WindowRecordingTermination> termination,
                                                    MonotonicClock& pollClock) {
  MainWindowRecordingServices recording;
  recording.sessionController = root.recordingSessionController();
  recording.finalizationCoordinator = root.recordingFinalizationCoordinator();
  recording.postRecordingQueue = std::make_shared<ProductionWindowPostRecordingQueue>(root.postRecordingQueue());
  recording.termination = std::move(termination);
  store::ModelContext& mainContext = root.modelContainer().mainContext();
  recording.modelContext = &mainContext;
  recording.saveModel = [&mainContext] { mainContext.save(); };
  recording.noteRecordObserved = [access = root.meetingAccessProjection()](const Uuid& recordID) {
    if (!access) return;
    try {
      access->withAccessLock([&] { access->noteRecordObserved(recordID); });
    } catch (...) {
      access->logUpdateFailure(std::current_exception());
    }
  };
  recording.recordsDirectory = AppPaths::recordsDirectory(root.dataRoot());
  recording.pollClock = &pollClock;
  recording.retryAudioPreparation = [preparations = root.recordAudioPreparationCoordinator()](
                                        std::shared_ptr<Record> record) {
    return retryPreparationOf(preparations, std::move(record));
  };
  return recording;
}

}  // namespace korvello
