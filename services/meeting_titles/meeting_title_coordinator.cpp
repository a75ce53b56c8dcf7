#include "services/meeting_titles/meeting_title_coordinator.h"

#include <cassert>
#include <exception>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/log.h"
#include "core/text/text_trimming.h"

namespace korvello {

namespace {

const Logger& logger() {
  static const Logger log("tech.korvello.Korvello", "meeting-title");
  return log;
}

bool isEligible(const Record& record) { return record.meetingTitleState() == MeetingTitleState::eligible; }

}  // namespace

MeetingTitleCoordinator::MeetingTitleCoordinator(std::shared_ptr<MeetingTitleDirectory> directories,
                                                 std::shared_ptr<const MeetingTitleSetting> setting,
                                                 std::shared_ptr<MeetingTitleGenerator> generator)
    : directories_(std::move(directories)), setting_(std::move(setting)), generator_(std::move(generator)) {
  assert(directories_ && setting_ && generator_);
}

void MeetingTitleCoordinator::changed() const {
  if (observer_) observer_();
}

bool MeetingTitleCoordinator::entryEnabled(const Uuid& recordID) const {
  auto entry = completions_.find(recordID);
  return entry != completions_.end() && entry->second.enabled;
}

void MeetingTitleCoordinator::handleCompletedRecord(const std::shared_ptr<Record>& record) {
  MainActor::assertIsolated();
  if (!record || !isEligible(*record) || record->postRecordingStatus() != PostRecordingStatus::completed) return;
  Uuid id = record->id();
  if (completions_.contains(id) || deletions_.contains(id)) return;
  completions_[id] = Completion{record, setting_->isEnabled()};
  changed();
  startTitleTaskIfReady(id);
}

void MeetingTitleCoordinator::startTitleTaskIfReady(const Uuid& recordID) {
  auto entry = completions_.find(recordID);
  if (entry == completions_.end() || tasks_.contains(recordID) || manualDrafts_.contains(recordID)) return;
  std::shared_ptr<Record> record = entry->second.record;
  if (record->modelContext() == nullptr || record->isDeleted() || !isEligible(*record)) {
    completions_.erase(entry);
    changed();
    return;
  }
  auto self = shared_from_this();
  tasks_.emplace(recordID, spawn(TaskPriority::medium, MainActor::executor(), [self, recordID, record]() -> Task<void> {
                   co_await self->runTitleTask(recordID, record);
                 }));
  changed();
}

Task<void> MeetingTitleCoordinator::runTitleTask(Uuid recordID, std::shared_ptr<Record> record) {
  co_await hopTo(MainActor::executor());
  std::exception_ptr failure;
  try {
    checkCancellation();
    Task<std::optional<std::string>> claiming = directories_->claimAutomaticTitle(
        record, [this, recordID] { return entryEnabled(recordID) && setting_->isEnabled(); });
    std::optional<std::string> transcript = co_await std::move(claiming);
    co_await hopTo(MainActor::executor());
    if (transcript && setting_->isEnabled() && !isBlankText(*transcript)) {
      checkCancellation();
      Task<std::string> generating = generator_->generateTitle(Uuid::random(), *transcript);
      std::string title = co_await std::move(generating);
      co_await hopTo(MainActor::executor());
      checkCancellation();
      Task<void> renaming = directories_->renameRecord(record, title, [this] { return setting_->isEnabled(); });
      co_await std::move(renaming);
      co_await hopTo(MainActor::executor());
    }
  } catch (...) {
    failure = std::current_exception();
  }
  bool cancelled = isTaskCancelled();
  if (failure && !cancelled && !isCancellation(failure)) logger().debug("Automatic meeting title was unavailable");
  finishTitleTask(recordID, record, cancelled);
}

void MeetingTitleCoordinator::finishTitleTask(const Uuid& recordID, const std::shared_ptr<Record>& record,
                                              bool cancelled) {
  tasks_.erase(recordID);
  // A task cancelled before it could mark the record keeps it offered.
  if (!(cancelled && isEligible(*record))) completions_.erase(recordID);
  changed();
  startTitleTaskIfReady(recordID);
}

void MeetingTitleCoordinator::updateManualDraft(const Uuid& recordID, const Uuid& editorID, bool isEditing) {
  MainActor::assertIsolated();
  if (isEditing) {
    manualDrafts_[recordID].insert(editorID);
    changed();
    if (auto task = tasks_.find(recordID); task != tasks_.end()) task->second.cancel();
    return;
  }
  auto drafts = manualDrafts_.find(recordID);
  if (drafts == manualDrafts_.end() || drafts->second.erase(editorID) == 0) return;
  if (drafts->second.empty()) manualDrafts_.erase(drafts);
  changed();
  if (!manualDrafts_.contains(recordID)) startTitleTaskIfReady(recordID);
}

void MeetingTitleCoordinator::prepareForDeletion(const Uuid& recordID) {
  MainActor::assertIsolated();
  deletions_.insert(recordID);
  completions_.erase(recordID);
  changed();
  if (auto task = tasks_.find(recordID); task != tasks_.end()) task->second.cancel();
}

void MeetingTitleCoordinator::deletionDidFinish(const Uuid& recordID) {
  MainActor::assertIsolated();
  if (deletions_.erase(recordID) > 0) changed();
}

void MeetingTitleCoordinator::refreshCompletions() {
  MainActor::assertIsolated();
  for (auto& [id, completion] : completions_) {
    if (!completion.enabled) continue;
    completion.enabled = false;
    changed();
  }
  for (auto& [id, task] : tasks_) task.cancel();
}

}  // namespace korvello
