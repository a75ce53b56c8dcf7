/*
 * Connects the main window to the root's services. RootWindowPorts builds the adapters from the
 * root and environment gathers them, with the services that serve as ports directly, into one
 * ContentViewPorts. Plug-in checks and renames are called synchronously but run as tasks on the
 * main actor; a rename reports its end through its done callback.
 */
#include "app/root/window_ports.h"

#include <cassert>
#include <utility>

#include "app/root/production_application_root.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/log.h"
#include "platform/store/model_container.h"
#include "records/directory/record_edit_coordinating.h"
#include "records/directory/record_library_settlement.h"
#include "records/folders/record_folder_actions.h"
#include "records/interrupted_audio_preparations.h"
#include "services/codex/codex_plugin_connection.h"
#include "services/meeting_titles/meeting_title_coordinator.h"
#include "services/updates/update_coordinator.h"
#include "transcription/queue/job_queue_control.h"

namespace korvello {

RootActivationReconciliation::RootActivationReconciliation(std::shared_ptr<CodexPluginConnection> connection,
                                                           std::shared_ptr<JobQueueControl> queue)
    : connection_(std::move(connection)), queue_(std::move(queue)) {
  assert(connection_ && queue_);
}

bool RootActivationReconciliation::isJobQueueStartupSuspended() const { return queue_->isStartupSuspended(); }

// The task captures the shared connection and not this adapter, so a check under way does not
// depend on the adapter's lifetime. The caller gets no result.
void RootActivationReconciliation::reconcileCodexPlugin() {
  (void)spawn(TaskPriority::medium, MainActor::executor(), [connection = connection_]() -> Task<void> {
    Task<void> checking = connection->refresh();
    co_await std::move(checking);
  });
}

namespace {

const Logger& logger() {
  static const Logger log("com.korvello.UI", "ContentView");
  return log;
}

}  // namespace

// Returns before the rename has run. done receives true after a completed rename, and false if the
// coordinator is gone, the rename was cancelled or it threw a standard exception.
void CoordinatorLibraryRenaming::renameRecord(const std::shared_ptr<Record>& record, std::string title,
                                              std::function<void(bool)> done) {
  spawn(TaskPriority::userInitiated, MainActor::executor(),
        [weak = records_, record, title = std::move(title), done = std::move(done)]() -> Task<void> {
          bool succeeded = false;
          // The locked pointer is held across the await, so the coordinator stays alive until the
          // rename ends.
          if (auto coordinator = weak.lock()) {
            try {
              co_await coordinator->renameRecord(record, title);
              // Reached only if the await did not throw. Cancellation has its own handler ahead of
              // the general one, so it reports false without an error in the log.
              succeeded = true;
            } catch (const CancellationError&) {
            } catch (const std::exception& error) {
              logger().error("Renaming a record failed: {}", error.what());
            }
          }
          done(succeeded);
        });
}

// Works like renameRecord, but through the folder actions. The context capture refers to the
// context itself, not to this adapter's member, so the context must live until the task ends.
void CoordinatorLibraryRenaming::renameFolder(const Uuid& folderID, std::string name, std::function<void(bool)> done) {
  spawn(TaskPriority::userInitiated, MainActor::executor(),
        [&context = context_, weak = folders_, folderID, name = std::move(name),
         done = std::move(done)]() -> Task<void> {
          bool succeeded = false;
          if (auto coordinator = weak.lock()) {
            try {
              // The temporary actions object lives to the end of the full expression, which
              // includes the await, so it survives the suspension.
              co_await RecordFolderActions{context, *coordinator}.renameFolder(folderID, name);
              succeeded = true;
            } catch (const CancellationError&) {
            } catch (const std::exception& error) {
              logger().error("Renaming a folder failed: {}", error.what());
            }
          }
          done(succeeded);
        });
}

// The initialisers already read the plug-in connection, job queue, model container and record
// directory, so the root must have built these before. They run in the order of the member
// declarations, with root_ first.
RootWindowPorts::RootWindowPorts(ProductionApplicationRoot& root,
                                 std::shared_ptr<const PreferredLanguages> preferredLanguages)
    : root_(root),
      languages_(std::move(preferredLanguages)),
      activation_(root.codexPluginConnection(), root.jobQueue().control),
      renaming_(root.modelContainer().mainContext(), root.recordDirectory().edits, root.recordDirectory().library),
      settlement_(RecordLibrarySettlement::make(root.recordDirectory().coordinator,
                                                root.interruptedAudioPreparations())),
      summaries_(root) {
  // environment dereferences the update and title coordinators without a test and relies on this
  // check.
  assert(root.updateCoordinator() && root.meetingTitleCoordinator() && root.recordingSessionController());
}

// The title coordinator fills two ports, completions and drafts, and the root itself is the port
// for ready work. Designated initialisers must keep the order in which ContentViewPorts declares
// its fields.
ContentViewPorts RootWindowPorts::environment() {
  return {.preferredLanguages = *languages_,
          .activation = activation_,
          .updateChecks = *root_.updateCoordinator(),
          .titleCompletions = *root_.meetingTitleCoordinator(),
          .titleDrafts = *root_.meetingTitleCoordinator(),
          .recordingDurations = root_.recordingDurations(),
          .renaming = renaming_,
          .firstScreenRecording = FirstScreenRecording::none(),
          .recording = recording_,
          .librarySettlement = *settlement_,
          .readyWork = root_,
          .summaries = summaries_};
}

}  // namespace korvello
