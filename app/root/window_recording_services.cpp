#include "app/root/window_recording_services.h"

#include "app/root/production_application_root.h"
#include "app/root/record_detail_ports.h"
#include "core/concurrency/main_actor.h"
#include "domain/paths/app_paths.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "records/directory/record_directory_coordinator.h"
#include "records/meeting_access/meeting_access_projection.h"
#include "recording/session/record_audio_preparation_coordinator.h"
#include "services/recording_import/recording_import_controller.h"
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

std::optional<Uuid> WindowRecordingTerminationStorage::beginRecording(Uuid recordID,
                                                                    std::weak_ptr<RecordingTerminationStop> stop) {
  auto storage = storage_.lock();
  if (!storage) return std::nullopt;
  std::optional<AppTerminationStorage::RecordingCleanupToken> token =
      storage->beginRecording(recordID, std::move(stop));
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

bool ImportControllerActivity::isImportIdle() const {
  return controller_->phase() == RecordingImportController::Phase::idle;
}

RootWindowLaunchPass::RootWindowLaunchPass(ProductionApplicationRoot& root)
    : root_(root),
      alive_(root.lifetime()),
      directory_(root.recordDirectoryCoordinator()),
      preparations_(root.recordAudioPreparationCoordinator()) {}

Task<void> RootWindowLaunchPass::settleCommittedDeletions() { return settleCommittedDeletionsOf(alive_, directory_); }

Task<std::set<Uuid>> RootWindowLaunchPass::reconcilePlacements(std::vector<std::shared_ptr<Record>> records,
                                                               std::vector<std::shared_ptr<RecordFolder>> folders) {
  return reconcilePlacementsOf(alive_, directory_, std::move(records), std::move(folders));
}

void RootWindowLaunchPass::refreshMeetingAccess(const std::set<Uuid>& unsettled) {
  if (!alive_.expired()) directory_->refreshMeetingAccess(unsettled);
}

Task<void> RootWindowLaunchPass::resumeInterruptedPreparations(std::vector<std::shared_ptr<Record>> records) {
  return resumePreparationsOf(alive_, preparations_, std::move(records));
}

Task<void> RootWindowLaunchPass::onReady() { return rootReady(alive_, &root_); }

RootWindowSummaryHandOff::RootWindowSummaryHandOff(ProductionApplicationRoot& root)
    : root_(root),
      alive_(root.lifetime()),
      queue_(root.postRecordingQueue()),
      generator_(root.recordSummaryGenerator()) {}

std::optional<Uuid> RootWindowSummaryHandOff::firstPendingCompletionID() const {
  const auto& events = queue_->pendingCompletionEvents();
  if (events.empty()) return std::nullopt;
  return events.front().id;
}

bool RootWindowSummaryHandOff::isGeneratorBusy() const { return generator_->hasGenerationTask(); }

store::ObservationToken RootWindowSummaryHandOff::observePendingCompletions(std::function<void()> onChange) {
  return queue_->observationRegistrar().observe(PostRecordingProcessingCoordinator::kPendingCompletionEvents,
                                                std::move(onChange));
}

store::ObservationToken RootWindowSummaryHandOff::observeGenerator(std::function<void()> onChange) {
  return generator_->observationRegistrar().observe(RecordSummaryGenerator::kGenerationTask, std::move(onChange));
}

void RootWindowSummaryHandOff::handlePendingCompletions(const std::vector<std::shared_ptr<Record>>& records) {
  if (!alive_.expired()) (void)root_.handlePendingSummaryCompletions(records);
}

namespace {

// Under the catalog's lock, logging its own failures; without a catalog, nothing.
class MeetingAccessRecordObservation final : public WindowRecordObservation {
public:
  explicit MeetingAccessRecordObservation(std::shared_ptr<MeetingAccessProjection> access)
      : access_(std::move(access)) {}
  void noteRecordObserved(const Uuid& recordID) override {
    if (!access_) return;
    try {
      access_->withAccessLock([&] { access_->noteRecordObserved(recordID); });
    } catch (...) {
      access_->logUpdateFailure(std::current_exception());
    }
  }

private:
  std::shared_ptr<MeetingAccessProjection> access_;
};

class IdleImportActivity final : public WindowImportActivity {
public:
  bool isImportIdle() const override { return true; }
};

class SystemNewRecordClock final : public NewRecordClock {
public:
  Date now() const override { return Date(std::chrono::system_clock::now()); }
};

class CoordinatorAudioPreparationRetry final : public AudioPreparationRetry {
public:
  explicit CoordinatorAudioPreparationRetry(std::shared_ptr<RecordAudioPreparationCoordinator> coordinator)
      : coordinator_(std::move(coordinator)) {}
  bool offersRetry() const override { return true; }
  Task<void> retryAudioPreparation(std::shared_ptr<Record> record) override {
    return retryPreparationOf(coordinator_, std::move(record));
  }

private:
  std::shared_ptr<RecordAudioPreparationCoordinator> coordinator_;
};

}  // namespace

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
  recording.modelSaving = std::make_shared<ContextModelSaving>(mainContext);
  recording.recordObservation = std::make_shared<MeetingAccessRecordObservation>(root.meetingAccessProjection());
  recording.importActivity = std::make_shared<IdleImportActivity>();
  recording.recordsDirectory = FileURL::directory(AppPaths::recordsDirectory(root.dataRoot().path));
  recording.pollClock = &pollClock;
  recording.clock = std::make_shared<SystemNewRecordClock>();
  recording.audioPreparationRetry =
      std::make_shared<CoordinatorAudioPreparationRetry>(root.recordAudioPreparationCoordinator());
  return recording;
}

}  // namespace korvello
