#include "app/root/window_library_ports.h"

#include "presentation/main_window_recording_services.h"
#include "services/meeting_titles/meeting_title_coordinator.h"
#include "services/summaries/record_summary_generator.h"

namespace korvello {

namespace {

class OpenNewWorkGate final : public NewWorkGate {
public:
  bool allowsNewWork() const override { return true; }
};

class NoTitleDeletionMarks final : public RecordTitleDeletionMarks {
public:
  void prepareForDeletion(const Uuid&) override {}
  void deletionDidFinish(const Uuid&) override {}
};

// Locks the coordinator anew for each call. If it goes away between the two marks of a deletion,
// the second does nothing and the deletion can still go on.
class CoordinatorTitleDeletionMarks final : public RecordTitleDeletionMarks {
public:
  explicit CoordinatorTitleDeletionMarks(std::weak_ptr<MeetingTitleCoordinator> titles) : titles_(std::move(titles)) {}
  void prepareForDeletion(const Uuid& recordID) override {
    if (auto coordinator = titles_.lock()) coordinator->prepareForDeletion(recordID);
  }
  void deletionDidFinish(const Uuid& recordID) override {
    if (auto coordinator = titles_.lock()) coordinator->deletionDidFinish(recordID);
  }

private:
  std::weak_ptr<MeetingTitleCoordinator> titles_;
};

class NoSummaryDeletion final : public RecordSummaryDeletion {
public:
  bool isOffered() const override { return false; }
  // Being a coroutine, this returns a task that can be awaited like the real one and finishes
  // without work.
  Task<void> cancelGeneration(Uuid) override { co_return; }
  void discardState(const Uuid&) override {}
};

// The generator must not be null, since the methods use it untested; windowLibrarySummaries sees
// to that.
class GeneratorSummaryDeletion final : public RecordSummaryDeletion {
public:
  explicit GeneratorSummaryDeletion(std::shared_ptr<RecordSummaryGenerator> generator)
      : generator_(std::move(generator)) {}
  bool isOffered() const override { return true; }
  // Passes on the generator's own task, so awaiting it waits for the cancel itself.
  Task<void> cancelGeneration(Uuid recordID) override { return generator_->cancelGeneration(recordID); }
  void discardState(const Uuid& recordID) override { generator_->discardState(recordID); }

private:
  std::shared_ptr<RecordSummaryGenerator> generator_;
};

}  // namespace

std::shared_ptr<const NewWorkGate> windowLibraryNewWork(std::shared_ptr<const WindowRecordingTermination> termination) {
  // The termination object is itself a gate and is returned as it is, so its answer follows its
  // current state.
  if (termination) return termination;
  return std::make_shared<OpenNewWorkGate>();
}

std::shared_ptr<RecordTitleDeletionMarks> windowLibraryTitleMarks(std::weak_ptr<MeetingTitleCoordinator> titles) {
  if (titles.expired()) return std::make_shared<NoTitleDeletionMarks>();
  return std::make_shared<CoordinatorTitleDeletionMarks>(std::move(titles));
}

std::shared_ptr<RecordSummaryDeletion> windowLibrarySummaries(std::shared_ptr<RecordSummaryGenerator> generator) {
  if (!generator) return std::make_shared<NoSummaryDeletion>();
  return std::make_shared<GeneratorSummaryDeletion>(std::move(generator));
}

}  // namespace korvello
