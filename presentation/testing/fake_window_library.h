// Fakes of what the window's library operations reach besides the library:
// the new-work gate, and the title and summary services that write their
// calls to one log ("title mark <name>", "title end <name>", "summary
// <name>", "summary state <name>"), naming a record by `names` or else by
// its identifier.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "core/uuid.h"
#include "presentation/new_work_gate.h"
#include "presentation/window_library_operations.h"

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

}  // namespace korvello::testing
