/*
 * Decides whether the application may end now or must first settle drafts, a pending skip
 * cancellation and storage work. applicationShouldTerminate answers at once when nothing is
 * pending; otherwise it marks a reply as pending and spawns a main-actor task that ends in
 * giveReply. On the deferred path the drafts are settled before the terminating flag is raised and
 * update checks stop, so a refused quit leaves both untouched. Drafts, the update coordinator and
 * the reminder are held through weak pointers, so each use has to lock them first.
 */
#include "app/root/app_delegate.h"

#include <string_view>
#include <utility>

#include "app/startup/app_termination_storage.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/text/text.h"
#include "services/meeting_reminder/zoom_recording_reminder.h"
#include "services/updates/update_coordinator.h"

namespace korvello {

namespace {

AppDelegate* sharedDelegate = nullptr;  // main actor only

}  // namespace

// The constructor is private, so std::make_shared cannot reach it. The object must be owned by a
// shared_ptr because the deferred tasks rely on weak_from_this.
std::shared_ptr<AppDelegate> AppDelegate::create(AppLaunchMode launchMode, FileURL dataRoot,
                                                 AppTerminationStorage& terminationStorage, TerminationReply reply) {
  return std::shared_ptr<AppDelegate>(
      new AppDelegate(launchMode, std::move(dataRoot), terminationStorage, std::move(reply)));
}

AppDelegate::AppDelegate(AppLaunchMode launchMode, FileURL dataRoot, AppTerminationStorage& terminationStorage,
                         TerminationReply reply)
    : launchMode_(launchMode),
      dataRoot_(std::move(dataRoot)),
      terminationStorage_(terminationStorage),
      reply_(std::move(reply)) {
  sharedDelegate = this;
}

AppDelegate::~AppDelegate() {
  // If a new delegate was made before this one is destroyed, the pointer already names the new one
  // and must not be cleared.
  if (sharedDelegate == this) sharedDelegate = nullptr;
}

AppDelegate* AppDelegate::shared() { return sharedDelegate; }

void AppDelegate::addTranscriptDraft(const std::shared_ptr<TranscriptDraft>& draft) {
  // Pruning at each registration keeps the list from growing as record views open and close.
  std::erase_if(transcriptDrafts_, [](const auto& weak) { return weak.expired(); });
  transcriptDrafts_.push_back(draft);
}

std::vector<std::shared_ptr<AppDelegate::TranscriptDraft>> AppDelegate::liveDrafts() {
  std::vector<std::shared_ptr<TranscriptDraft>> drafts;
  for (const auto& weak : transcriptDrafts_) {
    if (auto draft = weak.lock()) drafts.push_back(std::move(draft));
  }
  return drafts;
}

bool AppDelegate::isDirty(const TranscriptDraft& draft) {
  if (draft.isWriting()) return true;
  // Copied because rest is a view into this string until the final comparison.
  const std::string persisted = draft.persisted();
  const std::size_t headerCharacters = text::graphemeCount(draft.header());
  std::string_view rest;
  // With the header "# A\n" (4 characters) and the saved text "# A\nbody", boundaries has 9
  // entries, so 4 + 1 < 9 holds and rest starts at boundaries[4], giving "body". When the saved
  // text has no more characters than the header, rest stays empty and only an empty body counts as
  // clean.
  std::vector<std::size_t> boundaries = text::graphemeBoundaries(persisted);
  // boundaries holds 0 and the size; there are boundaries.size() - 1 characters.
  if (headerCharacters + 1 < boundaries.size()) rest = std::string_view(persisted).substr(boundaries[headerCharacters]);
  return rest != draft.body();
}

AppDelegate::TerminationAnswer AppDelegate::applicationShouldTerminate() {
  MainActor::assertIsolated();
  if (launchMode_ == AppLaunchMode::hostedTests) return TerminationAnswer::now;
  // An answer is already on its way.
  if (terminationReplyPending_) return TerminationAnswer::later;

  std::vector<std::shared_ptr<TranscriptDraft>> drafts = liveDrafts();
  const bool skipCancellationPending = terminationStorage_.updateHooks()->hasPendingSkipCancellation();
  bool anyDirty = false;
  for (const auto& draft : drafts) {
    if (isDirty(*draft)) {
      anyDirty = true;
      break;
    }
  }

  if (anyDirty || skipCancellationPending) {
    // Set before the task is spawned, so a further request is answered later without starting a
    // second task.
    terminationReplyPending_ = true;
    (void)spawn(TaskPriority::medium, MainActor::executor(),
                [weak = weak_from_this(), skipCancellationPending, drafts]() -> Task<void> {
                  // A delegate released before the task starts gives no reply. Once locked, self
                  // keeps it alive across the awaits, and the captured drafts stay alive even if
                  // their record views close during the quit.
                  auto self = weak.lock();
                  if (!self) co_return;
                  co_await self->deferredTermination(skipCancellationPending, drafts);
                });
    return TerminationAnswer::later;
  }

  // Nothing can veto the quit from here on, so it is right to stop the checks and raise the flag.
  stopUpdateChecksAndReminder();
  terminationStorage_.setTerminating(true);
  if (!terminationStorage_.hasPendingTerminationWork()) {
    terminationStorage_.persistDurationRecovery(dataRoot_);
    return TerminationAnswer::now;
  }
  terminationReplyPending_ = true;
  (void)spawn(TaskPriority::medium, MainActor::executor(), [weak = weak_from_this()]() -> Task<void> {
    auto self = weak.lock();
    if (!self) co_return;
    co_await self->terminationWithPendingWork();
  });
  return TerminationAnswer::later;
}

Task<void> AppDelegate::deferredTermination(bool skipCancellationPending,
                                            std::vector<std::shared_ptr<TranscriptDraft>> drafts) {
  if (skipCancellationPending) {
    std::shared_ptr<TerminationUpdateHooks> hooks = terminationStorage_.updateHooks();
    Task<bool> preparing = hooks->prepareForQuit();
    bool mayQuit = co_await std::move(preparing);
    if (!mayQuit) {
      giveReply(false);
      co_return;
    }
  }

  // Flush the first dirty draft, then look at all of them again: a flush
  // may take long enough for another draft to change.
  for (;;) {
    std::shared_ptr<TranscriptDraft> dirty;
    for (const auto& draft : drafts) {
      if (isDirty(*draft)) {
        dirty = draft;
        break;
      }
    }
    if (!dirty) break;
    Task<bool> flushing = dirty->flush();
    bool saved = co_await std::move(flushing);
    if (saved) {
      // A draft still dirty after its flush waits for a save that lands on
      // this actor: looking again at once would keep that save from landing.
      co_await hopTo(MainActor::executor());
      continue;
    }
    // Stands when no question is set, so a failed flush then cancels the quit.
    UnsavedQuitChoice choice = UnsavedQuitChoice::keepRunning;
    if (unsavedEditsQuestion_) {
      Task<UnsavedQuitChoice> asking = unsavedEditsQuestion_();
      choice = co_await std::move(asking);
    }
    if (choice == UnsavedQuitChoice::tryAgain) continue;
    if (choice == UnsavedQuitChoice::quitAnyway) break;
    // The terminating flag is not set yet: the application keeps working.
    giveReply(false);
    co_return;
  }

  stopUpdateChecksAndReminder();
  terminationStorage_.setTerminating(true);
  // The recovery file comes after the cleanups, since stopping a recording supplies the duration
  // stored in it.
  co_await terminationStorage_.runTerminationCleanup();
  terminationStorage_.persistDurationRecovery(dataRoot_);
  giveReply(true);
}

// applicationShouldTerminate has already raised the terminating flag, so this path has no way to
// refuse.
Task<void> AppDelegate::terminationWithPendingWork() {
  co_await terminationStorage_.runTerminationCleanup();
  terminationStorage_.persistDurationRecovery(dataRoot_);
  giveReply(true);
}

void AppDelegate::giveReply(bool terminate) {
  // Cleared before the callback runs, so that a new request after a refusal starts a fresh
  // decision.
  terminationReplyPending_ = false;
  if (reply_) reply_(terminate);
}

void AppDelegate::stopUpdateChecksAndReminder() {
  if (auto coordinator = updateCoordinator_.lock()) coordinator->stopChecks();
  if (auto reminder = zoomRecordingReminder_.lock()) reminder->stop();
}

void AppDelegate::attach(const std::shared_ptr<UpdateCoordinator>& coordinator) {
  MainActor::assertIsolated();
  if (launchMode_ == AppLaunchMode::hostedTests) return;
  updateCoordinator_ = coordinator;
  // The exchange clears the flag, so an early reopening is passed on once. A null coordinator
  // skips the exchange and leaves the flag set for a later attach.
  if (coordinator && std::exchange(pendingUpdateOpening_, false)) coordinator->noteApplicationOpened();
}

void AppDelegate::setZoomRecordingReminder(const std::shared_ptr<ZoomRecordingReminder>& reminder) {
  zoomRecordingReminder_ = reminder;
}

void AppDelegate::applicationShouldHandleReopen(bool showsRecordDetail) {
  MainActor::assertIsolated();
  if (launchMode_ == AppLaunchMode::hostedTests || showsRecordDetail) return;
  if (auto coordinator = updateCoordinator_.lock()) {
    // Offers at once once started, else when it starts.
    coordinator->noteApplicationOpened();
  } else {
    pendingUpdateOpening_ = true;
  }
}

void AppDelegate::applicationWillTerminate() { stopUpdateChecksAndReminder(); }

}  // namespace korvello
