// The main window's life on screen: the automatic summaries' hand-off, the
// launch pass, and coming on screen and leaving it.
#include <sys/stat.h>

#include <cerrno>

#include "core/concurrency/cancellation.h"
#include "core/file_system.h"
#include "core/concurrency/main_actor.h"
#include "presentation/content_view_state.h"
#include "presentation/library_queries.h"
#include "records/folders/record_folder_actions.h"
#include "records/record.h"
#include "records/record_folder.h"

namespace korvello {

// ---- Automatic summaries ------------------------------------------------------------

void ContentViewState::offerPendingSummaryCompletions() {
  WindowSummaryHandOff& summaries = environment_.summaries;
  if (!summaries.isOffered()) return;
  summaries.handlePendingCompletions(environment_.library.records());
}

void ContentViewState::pendingCompletionsChanged() {
  const std::optional<Uuid> identity = environment_.summaries.firstPendingCompletionID();
  // Another event behind the same first one starts no new hand-off.
  if (summaryHandOffID_ && *summaryHandOffID_ == identity) return;
  summaryHandOffID_ = identity;
  std::weak_ptr<ContentViewState> weak = weak_from_this();
  if (weak.expired()) return;
  // After the queue's write, outside its notification.
  (void)spawn(TaskPriority::userInitiated, MainActor::executor(), [weak]() -> Task<void> {
    if (auto self = weak.lock()) self->offerPendingSummaryCompletions();
    co_return;
  });
}

void ContentViewState::summaryGeneratorChanged() {
  const bool busy = environment_.summaries.isGeneratorBusy();
  if (busy == summaryGeneratorBusy_) return;
  summaryGeneratorBusy_ = busy;
  if (busy) return;
  std::weak_ptr<ContentViewState> weak = weak_from_this();
  if (weak.expired()) return;
  (void)spawn(TaskPriority::userInitiated, MainActor::executor(), [weak]() -> Task<void> {
    if (auto self = weak.lock()) self->offerPendingSummaryCompletions();
    co_return;
  });
}

void ContentViewState::observeSummaries() {
  WindowSummaryHandOff& summaries = environment_.summaries;
  if (!summaryObservations_.empty() || !summaries.isOffered()) return;
  std::weak_ptr<ContentViewState> weak = weak_from_this();
  if (weak.expired()) return;
  // The generator's change handler never runs for the value it starts with.
  summaryGeneratorBusy_ = summaries.isGeneratorBusy();
  summaryObservations_.push_back(summaries.observeGenerator([weak] {
    if (auto self = weak.lock()) self->summaryGeneratorChanged();
  }));
  summaryObservations_.push_back(summaries.observePendingCompletions([weak] {
    if (auto self = weak.lock()) self->pendingCompletionsChanged();
  }));
  // The hand-off runs once for the identity it starts with, absent or not.
  pendingCompletionsChanged();
}

// ---- Appearance and the launch pass ------------------------------------------------

class ContentViewState::SettlementLibrary final : public LibraryUnderSettlement {
public:
  explicit SettlementLibrary(ContentViewState& state) : state_(state) {}

  std::optional<ListedLibrary> listedLibrary() const override {
    const LibraryQueries& library = state_.environment_.library;
    if (!library.listsLibrary()) return std::nullopt;
    return ListedLibrary{library.records(), library.folders()};
  }

  // Shown, and the settlement goes on.
  void directoryOperationsFailed(std::exception_ptr error) override {
    using Case = RecordFolderErrorPresentation::Case;
    RecordFolderErrorPresentation alert;
    try {
      std::rethrow_exception(error);
    } catch (const RecordFolderActionsError& failure) {
      alert.errorCase = failure.errorCase() == RecordFolderActionsError::Case::invalidName ? Case::invalidName
                                                                                            : Case::persistence;
    } catch (...) {
    }
    state_.library().setRecordFolderError(alert);
  }

private:
  ContentViewState& state_;
};

// After the settlement, which finishes or undoes the moves a crash cut short:
// a record whose folder is still gone was deleted or moved by hand, and
// would otherwise stay listed with nothing to show.
void ContentViewState::noticeMissingRecordFolders() {
  const LibraryQueries& library = environment_.library;
  if (!library.listsLibrary()) return;
  std::vector<PendingRecordDeletion> missing;
  for (const std::shared_ptr<Record>& record : library.records()) {
    const std::optional<FileURL> recordFile = record->recordFilePath();
    if (!recordFile) continue;
    struct stat status {};
    const std::string directory = parentPath(recordFile->fileSystemPath());
    if (::lstat(directory.c_str(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR)) continue;
    std::optional<Uuid> folderID;
    if (const auto folder = record->folder()) folderID = folder->id();
    missing.push_back(PendingRecordDeletion{record->id(), record->title(), folderID});
  }
  if (!missing.empty()) library_.setMissingRecordFolders(std::move(missing));
}

Task<void> ContentViewState::runLaunchPass(std::weak_ptr<ContentViewState> weak) {
  // Held weakly, also before it starts: a window that is gone ends the pass.
  co_await hopTo(MainActor::executor());
  // The ports outlive the window; they are only used while the window lives.
  LibrarySettlement* settlement = nullptr;
  WindowReadyWork* readyWork = nullptr;
  std::weak_ptr<LibraryUnderSettlement> library;
  if (auto self = weak.lock()) {
    if (!self->librarySettled_) {
      settlement = &self->environment_.librarySettlement;
      if (!self->settlementLibrary_) self->settlementLibrary_ = std::make_shared<SettlementLibrary>(*self);
      library = self->settlementLibrary_;
    }
    readyWork = &self->environment_.readyWork;
  } else {
    co_return;
  }
  // Once per launch; a pass the window's hiding cut short settles again at
  // the next appearance.
  if (settlement != nullptr) {
    co_await settlement->settleLibrary(std::move(library));
    co_await hopTo(MainActor::executor());
    if (auto self = weak.lock(); self && !isTaskCancelled()) {
      self->librarySettled_ = true;
      self->noticeMissingRecordFolders();
    }
  }
  // The application's ready work runs once, whatever this window does later.
  if (auto self = weak.lock(); self && !self->readyHandled_) {
    self->readyHandled_ = true;
    self.reset();
    co_await readyWork->onReady();
    co_await hopTo(MainActor::executor());
  }
  if (isTaskCancelled()) co_return;
  if (auto self = weak.lock(); self && !self->recordingControls_.zoomReminderSceneReady_) {
    self->recordingControls_.zoomReminderSceneReady_ = true;
    self->notify();
  }
}

void ContentViewState::contentAppeared() {
  recording_.observeSession();
  observeSummaries();
  std::weak_ptr<ContentViewState> weak = weak_from_this();
  if (weak.expired()) return;
  if (launchPassTask_) launchPassTask_->cancel();
  launchPassTask_ = spawn(TaskPriority::userInitiated, MainActor::executor(), [weak] { return runLaunchPass(weak); });
}

void ContentViewState::handleDisappear() {
  if (selection_.pendingSidebarSelection_) selection_.pendingSidebarSelection_->cancel();
  if (launchPassTask_) launchPassTask_->cancel();
  launchPassTask_.reset();
  recording_.stopLiveProgressPoll();
  // The summary reactions end with the content; a new appearance starts them anew.
  summaryObservations_.clear();
  summaryHandOffID_.reset();
  recording_.finishOnClose();
  if (WindowRecordingImport* import = imports_.recordingImport()) import->cancelOwnedRecordingImport();
}

}  // namespace korvello
