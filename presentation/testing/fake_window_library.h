// Fakes of what the window's library operations reach besides the library:
// the new-work gate, and the services a deletion lets go of, which write
// their calls to one log ("title mark <name>", "title end <name>", "summary
// <name>", "summary state <name>", "let go <name>", "queue <name>",
// "document <name>", "queue end <name>", "tombstone end <name>"), naming a
// record by `names` or else by its identifier.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "core/uuid.h"
#include "presentation/new_work_gate.h"
#include "presentation/window_library_operations.h"
#include "recording/session/recording_commands.h"
#include "records/files/record_document_sync.h"
#include "transcription/queue/record_job_deletion.h"

namespace korvello::testing {

class FakeNewWorkGate final : public NewWorkGate {
public:
  bool allowsNewWork() const override { return allows; }
  bool allows = true;
};

class WindowLibraryCallLog {
public:
  WindowLibraryCallLog(std::vector<std::string>& log, const std::map<Uuid, std::string>& names)
      : log_(log), names_(names) {}

protected:
  void write(const std::string& what, const Uuid& recordID) {
    auto it = names_.find(recordID);
    log_.push_back(what + " " + (it == names_.end() ? recordID.uuidString() : it->second));
  }

private:
  std::vector<std::string>& log_;
  const std::map<Uuid, std::string>& names_;
};

class LoggingTitleDeletionMarks final : public RecordTitleDeletionMarks, WindowLibraryCallLog {
public:
  using WindowLibraryCallLog::WindowLibraryCallLog;
  void prepareForDeletion(const Uuid& recordID) override { write("title mark", recordID); }
  void deletionDidFinish(const Uuid& recordID) override { write("title end", recordID); }
};

class LoggingSummaryDeletion final : public RecordSummaryDeletion, WindowLibraryCallLog {
public:
  using WindowLibraryCallLog::WindowLibraryCallLog;
  bool isOffered() const override { return offered; }
  Task<void> cancelGeneration(Uuid recordID) override {
    write("summary", recordID);
    co_return;
  }
  void discardState(const Uuid& recordID) override { write("summary state", recordID); }

  bool offered = true;
};

// The recording, the job queue and the document writes as a deletion meets
// them: each records its call and the marks it holds until the deletion ends.
class LoggingDeletionServices final : public RecordingCommands,
                                      public RecordJobDeletion,
                                      public RecordDocumentSync,
                                      WindowLibraryCallLog {
public:
  using WindowLibraryCallLog::WindowLibraryCallLog;

  Task<void> letGoOf(Uuid recordID) override {
    write("let go", recordID);
    finalizationTombstones.insert(recordID);
    if (onLetGo) onLetGo(recordID);
    // Suspends, as the real wait does.
    co_await spawn(TaskPriority::medium, MainActor::executor(), []() -> Task<void> { co_return; }).value();
  }
  void deletionEnded(const Uuid& recordID) override {
    write("tombstone end", recordID);
    finalizationTombstones.erase(recordID);
  }
  Task<void> beginRecordDeletion(Uuid recordID) override {
    write("queue", recordID);
    queueTombstones.insert(recordID);
    co_return;
  }
  void endRecordDeletion(const Uuid& recordID) override {
    write("queue end", recordID);
    queueTombstones.erase(recordID);
  }
  Task<void> synchronizeNow(Uuid recordID) override {
    write("document", recordID);
    co_return;
  }

  // Not reached by a deletion.
  std::shared_ptr<RecordingRun> begin(NewRecording) override { return nullptr; }
  RecordingReadout readout() const override { return {}; }
  bool isFinalizing(const Uuid&) const override { return false; }
  bool hasFeedbackIssue(const Uuid&) const override { return false; }
  bool keepsRecordedAudio(const Uuid&) const override { return false; }
  std::vector<store::ObservationToken> observeReadout(std::function<void()>) override { return {}; }
  bool scheduleSync(std::shared_ptr<Record>) override { return false; }
  Task<void> saveEditedTranscript(std::string, std::string, std::shared_ptr<Record>) override { co_return; }

  std::set<Uuid> finalizationTombstones;
  std::set<Uuid> queueTombstones;
  std::function<void(const Uuid&)> onLetGo;
};

}  // namespace korvello::testing
