// `AppDelegate`: the application delegate's decisions, free of any window
// toolkit. The shell calls it for the window system's callbacks: a termination
// request (the Quit action, SIGTERM), the last window closing, and the
// process about to end.
//
// Termination: the answer is now, or later followed by exactly one reply
// (true: end the process; false: keep running). It waits while a registered
// transcript draft is being written or differs from its saved text, while
// the update coordinator holds a pending skip cancellation, and while the
// termination storage has cleanups or a recording pending; on every path
// that ends the process the interrupted recording's duration is written to
// the recovery file.
//
// Main actor only: every member and the deferred tasks, which run on the main
// actor. Ownership rule: create with `create`; the deferred tasks hold the
// delegate weakly, and a delegate released meanwhile gives no reply. The
// drafts are held weakly. The termination storage must outlive the delegate.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/startup/app_launch_mode.h"
#include "core/concurrency/task.h"
#include "core/file_url.h"
#include "presentation/record_detail/termination_draft.h"

namespace korvello {

class AppTerminationStorage;
class UpdateCoordinator;
class ZoomRecordingReminder;

class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
public:
  // What the termination decision needs of a record view's transcript draft.
  using TranscriptDraft = TerminationDraft;

  // The user's word when a draft could not be saved during a quit.
  enum class UnsavedQuitChoice { tryAgain, quitAnyway, keepRunning };
  // Asked on the main actor each time a draft's flush fails during a quit.
  using UnsavedEditsQuestion = std::function<Task<UnsavedQuitChoice>()>;

  enum class TerminationAnswer { now, later };
  // The deferred answer to the application; called on the main actor.
  using TerminationReply = std::function<void(bool terminate)>;

  // `dataRoot`: where the recovery file goes.
  static std::shared_ptr<AppDelegate> create(AppLaunchMode launchMode, FileURL dataRoot,
                                             AppTerminationStorage& terminationStorage, TerminationReply reply);
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // The process-wide delegate; null before one exists and after it is gone.
  static AppDelegate* shared();

  AppLaunchMode launchMode() const { return launchMode_; }
  bool terminationReplyPending() const { return terminationReplyPending_; }

  TerminationAnswer applicationShouldTerminate();
  // Closing the last window does not end the application.
  bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
  void applicationWillTerminate();

  // The root's start: the update coordinator (an opening reported before
  // is offered now) and, in production, the reminder. Both held weakly.
  void attach(const std::shared_ptr<UpdateCoordinator>& coordinator);
  void setZoomRecordingReminder(const std::shared_ptr<ZoomRecordingReminder>& reminder);
  // The user came back to the application; with no record detail on
  // screen a pending update may be offered.
  void applicationShouldHandleReopen(bool showsRecordDetail);
  bool pendingUpdateOpening() const { return pendingUpdateOpening_; }

  // Without a question a draft that cannot be saved cancels the quit.
  void setUnsavedEditsQuestion(UnsavedEditsQuestion question) { unsavedEditsQuestion_ = std::move(question); }

  // Registers the draft of an open record view; it drops out when released.
  void addTranscriptDraft(const std::shared_ptr<TranscriptDraft>& draft);

  // The dirty rule: a write in flight, or the saved text after the header's
  // characters (grapheme clusters) differs from the body byte for byte.
  static bool isDirty(const TranscriptDraft& draft);

private:
  AppDelegate(AppLaunchMode launchMode, FileURL dataRoot, AppTerminationStorage& terminationStorage,
              TerminationReply reply);

  std::vector<std::shared_ptr<TranscriptDraft>> liveDrafts();
  void stopUpdateChecksAndReminder();
  Task<void> deferredTermination(bool skipCancellationPending, std::vector<std::shared_ptr<TranscriptDraft>> drafts);
  Task<void> terminationWithPendingWork();
  void giveReply(bool terminate);

  AppLaunchMode launchMode_;
  FileURL dataRoot_;
  AppTerminationStorage& terminationStorage_;
  TerminationReply reply_;
  bool terminationReplyPending_ = false;
  std::vector<std::weak_ptr<TranscriptDraft>> transcriptDrafts_;
  UnsavedEditsQuestion unsavedEditsQuestion_;
  std::weak_ptr<UpdateCoordinator> updateCoordinator_;
  std::weak_ptr<ZoomRecordingReminder> zoomRecordingReminder_;
  bool pendingUpdateOpening_ = false;
};

}  // namespace korvello
