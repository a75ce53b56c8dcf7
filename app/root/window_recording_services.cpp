/*
 * Connects a window's recording to services owned by the application root. One adapter forwards
 * recording registration to the termination storage through a weak pointer, turning cleanup tokens
 * into plain identifiers and back. Another gives the window the pending summary completions and
 * the generator's state, and passes completions to the root for handling. The free functions at
 * the end assemble the recording commands and the service bundle, mixing shared services with
 * non-owning pointers to the root's main context.
 */
#include "app/root/window_recording_services.h"

#include "app/root/production_application_root.h"
#include "core/concurrency/main_actor.h"
#include "domain/paths/app_paths.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "recording/session/audio_preparation_retry.h"
#include "recording/session/new_record_observation.h"
#include "recording/session/recording_session_commands.h"
#include "records/meeting_access/meeting_access_projection.h"
#include "services/summaries/record_summary_generator.h"
#include "transcription/queue/record_job_outcomes.h"

namespace korvello {

bool WindowRecordingTerminationStorage::allowsNewWork() const {
  auto storage = storage_.lock();
  return storage && storage->allowsNewWork();
}

bool WindowRecordingTerminationStorage::isTerminating() const {
  auto storage = storage_.lock();
  // Lost storage counts as terminating: after it expires this returns true while allowsNewWork
  // returns false, so both answers hold back new work.
  return !storage || storage->isTerminating();
}

bool WindowRecordingTerminationStorage::hasActiveRecording() const {
  auto storage = storage_.lock();
  return storage && storage->activeRecordingRecordID().has_value();
}

std::optional<Uuid> WindowRecordingTerminationStorage::beginRecording(Uuid recordID,
                                                                    std::weak_ptr<RecordingTerminationStop> stop) {
  auto storage = storage_.lock();
  // An empty result means nothing was registered, either because the storage is gone or because it
  // gave no token; the caller can't tell which.
  if (!storage) return std::nullopt;
  std::optional<AppTerminationStorage::RecordingCleanupToken> token =
      storage->beginRecording(recordID, std::move(stop));
  if (!token) return std::nullopt;
  // Only the identifier leaves the adapter; isActiveRecording and endRecording rebuild the token
  // from it, so the caller must keep it until the recording ends.
  return token->id;
}

bool WindowRecordingTerminationStorage::isActiveRecording(const Uuid& token) const {
  auto storage = storage_.lock();
  return storage && storage->isActiveRecording(AppTerminationStorage::RecordingCleanupToken{token});
}

void WindowRecordingTerminationStorage::endRecording(const Uuid& token) {
  // Once the storage is gone there is no registration left to end, so the call does nothing.
  if (auto storage = storage_.lock()) storage->endRecording(AppTerminationStorage::RecordingCleanupToken{token});
}

namespace {

// The main context as a save port; the root owns it and outlives its users.
std::shared_ptr<store::ModelSaving> mainContextSaving(ProductionApplicationRoot& root) {
  // The aliasing constructor with an empty owner gives a pointer that is non-null yet has a use
  // count of zero. It never deletes the context, and holding a copy does not keep the context
  // alive.
  return std::shared_ptr<store::ModelSaving>(std::shared_ptr<void>(), &root.modelContainer().mainContext());
}

FileURL recordsDirectoryOf(ProductionApplicationRoot& root) {
  return AppPaths::recordsDirectory(root.dataRoot());
}

}  // namespace

// The queue outcomes and generator are taken once, here, and either may be null. Check isOffered
// before calling the queries or observers, which dereference them unchecked.
RootWindowSummaryHandOff::RootWindowSummaryHandOff(ProductionApplicationRoot& root)
    : root_(root),
      alive_(root.lifetime()),
      queue_(root.jobQueue().outcomes),
      generator_(root.recordSummaryGenerator()) {}

std::optional<Uuid> RootWindowSummaryHandOff::firstPendingCompletionID() const {
  const auto& events = queue_->pendingCompletionEvents();
  if (events.empty()) return std::nullopt;
  return events.front().id;
}

bool RootWindowSummaryHandOff::isGeneratorBusy() const { return generator_->hasGenerationTask(); }

store::ObservationToken RootWindowSummaryHandOff::observePendingCompletions(std::function<void()> onChange) {
  return queue_->observePendingCompletionEvents(std::move(onChange));
}

store::ObservationToken RootWindowSummaryHandOff::observeGenerator(std::function<void()> onChange) {
  // The callback carries no value, so an observer reads the new state through isGeneratorBusy.
  return generator_->observationRegistrar().observe(RecordSummaryGenerator::kGenerationTask, std::move(onChange));
}

void RootWindowSummaryHandOff::handlePendingCompletions(const std::vector<std::shared_ptr<Record>>& records) {
  // The shared queue and generator can outlive the root, but root_ is a plain reference. The
  // lifetime token must be checked first, or a late call would use a destroyed root.
  if (!alive_.expired()) (void)root_.handlePendingSummaryCompletions(records);
}

namespace {

// Under the catalog's lock, logging its own failures; without a catalog, nothing.
class MeetingAccessRecordObservation final : public NewRecordObservation {
public:
  explicit MeetingAccessRecordObservation(std::shared_ptr<MeetingAccessProjection> access)
      : access_(std::move(access)) {}
  void noteRecordObserved(const Uuid& recordID) override {
    if (!access_) return;
    try {
      // Exceptions from taking the lock or from the update are both caught below, so neither
      // interrupts the recording command that reported the record.
      access_->withAccessLock([&] { access_->noteRecordObserved(recordID); });
    } catch (...) {
      access_->logUpdateFailure(std::current_exception());
    }
  }

private:
  std::shared_ptr<MeetingAccessProjection> access_;
};

}  // namespace

std::shared_ptr<RecordingSessionCommands> windowRecordingCommands(
    ProductionApplicationRoot& root, std::shared_ptr<RecordingRegistration> termination) {
  // The saving port and the context below both point to the same main context without owning it,
  // so these commands must not be used after the root is destroyed.
  return RecordingSessionCommands::make({
      .run =
          {.session = root.recordingSessionController(),
           .finalization = root.recordingFinalizationCoordinator(),
           .intake = root.jobQueue().intake,
           .registration = std::move(termination),
           .saving = mainContextSaving(root),
           .recordsDirectory = recordsDirectoryOf(root)},
      .context = std::shared_ptr<store::ModelContext>(std::shared_ptr<void>(), &root.modelContainer().mainContext()),
      .recordObservation = std::make_shared<MeetingAccessRecordObservation>(root.meetingAccessProjection()),
      .clock = std::make_shared<SystemWallClock>(),
  });
}

MainWindowRecordingServices windowRecordingServices(ProductionApplicationRoot& root,
                                                    std::shared_ptr<RecordingRegistration> termination,
                                                    MonotonicClock& pollClock) {
  MainWindowRecordingServices recording;
  recording.postRecordingQueue = root.jobQueue().activity;
  recording.commands = windowRecordingCommands(root, std::move(termination));
  recording.importActivity = RecordingImportActivity::none();
  // Stored as a bare pointer, so the caller's clock must live as long as these services use it.
  recording.pollClock = &pollClock;
  recording.audioPreparationRetry = root.audioPreparationRetry();
  return recording;
}

}  // namespace korvello
