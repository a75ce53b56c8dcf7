// Fakes of the record detail's other ports: the summary generator as a
// scripted state that a start sets generating and a stop ends, the title
// drafts' log, the model save over a test's context (failing on request) and
// a transcript read that a test may hold back on its own clock; the window's
// binding of one record as two fields.
// `FakeRecordDetailServices` bundles them with the live ports, the document
// writer and the file manager for a detail test.
//
// Main actor only (the test's main loop).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/concurrency/sleep.h"
#include "platform/store/model_context.h"
#include "platform/store/model_saving.h"
#include "presentation/record_detail/record_detail_model.h"
#include "presentation/record_detail/record_detail_summaries.h"
#include "presentation/record_detail/record_transcript_file_reading.h"
#include "presentation/testing/fake_record_detail_live.h"
#include "records/testing/fake_live_transcript_sources.h"
#include "records/testing/fake_record_directory_opening.h"
#include "records/testing/fake_record_document_sync.h"
#include "services/meeting_titles/manual_title_drafts.h"

namespace korvello {

// One state for every record, and what the tab asked.
class FakeRecordDetailSummaries final : public RecordDetailSummaries, public RecordSummaryGenerations {
public:
  struct Start {
    std::string shown, transcript, notes;
    bool operator==(const Start&) const = default;
  };
  std::optional<RecordSummaryGenerationState> current;
  std::vector<Start> starts;
  int cancels = 0;
  int discards = 0;

  bool generating() const { return current && current->isGenerating; }
  // Replaces the state, one revision further.
  void write(RecordSummaryGenerationState next) {
    next.revision = (current ? current->revision : 0) + 1;
    current = std::move(next);
  }

  std::optional<RecordSummaryGenerationState> state(const Uuid&) const override { return current; }
  bool isGenerating(const Uuid&) const override { return generating(); }
  bool serviceSetUp = true;
  bool isSummaryServiceSetUp() const override { return serviceSetUp; }
  RecordSummaryStartResult startManualSummary(const std::shared_ptr<Record>&, std::string shownSummary,
                                              std::string transcript, std::string notes) override {
    starts.push_back({shownSummary, std::move(transcript), std::move(notes)});
    RecordSummaryGenerationState started;
    started.text = std::move(shownSummary);
    started.isGenerating = true;
    write(std::move(started));
    return RecordSummaryStartResult::started;
  }
  Task<void> cancelActiveGeneration() override {
    ++cancels;
    if (current) {
      RecordSummaryGenerationState ended = *current;
      ended.isGenerating = false;
      write(std::move(ended));
    }
    co_return;
  }
  void discardState(const Uuid&) override {
    ++discards;
    current.reset();
  }
};

class FakeManualTitleDrafts final : public ManualTitleDrafts {
public:
  struct Update {
    Uuid recordID, editorID;
    bool isEditing = false;
    bool operator==(const Update&) const = default;
  };
  std::vector<Update> updates;

  void updateManualDraft(const Uuid& recordID, const Uuid& editorID, bool isEditing) override {
    updates.push_back({recordID, editorID, isEditing});
  }
};

// Saves `context` when one is given.
class FakeModelSaving final : public store::ModelSaving {
public:
  store::ModelContext* context = nullptr;
  bool fails = false;  // "store is read-only"
  int saves = 0;

  void save() override {
    ++saves;
    if (fails) throw std::runtime_error("store is read-only");
    if (context) context->save();
  }
};

// Reads as the application does, after `delay` on `holdClock` when one is set.
class FakeRecordTranscriptFileReading final : public RecordTranscriptFileReading {
public:
  MonotonicClock* holdClock = nullptr;
  MonotonicClock::duration delay{};

  Task<std::optional<std::string>> read(std::optional<std::string> path) override {
    if (holdClock) co_await sleepFor(*holdClock, delay);
    co_return co_await reading_.read(std::move(path));
  }

private:
  ProductionRecordTranscriptFileReading reading_;
};

// The window's recording state and tab of one record.
class FakeRecordDetailWindow final : public RecordDetailWindowBinding {
public:
  std::optional<ActiveRecordingState> recording;
  std::optional<RecordTab> tab;

  std::optional<ActiveRecordingState> recordingState() const override { return recording; }
  std::optional<RecordTab> detailTab() const override { return tab; }
  void setDetailTab(RecordTab next) override { tab = next; }
};

struct FakeRecordDetailServices {
  FakeRecordDetailRecordingReadout recording;
  FakeRecordDetailJobQueue jobs;
  testing::FakeLiveTranscriptSources transcripts;
  testing::FakeRecordDocumentSync documents;
  FakeRecordTranscriptFileReading transcriptFiles;
  FakeModelSaving model;
  FakeManualTitleDrafts titleDrafts;
  FakeRecordDetailSummaries summaries;
  testing::FakeRecordDirectoryOpening recordDirectory;

  RecordDetailServices services(MonotonicClock& clock) {
    return {.clock = clock,
            .documents = documents,
            .transcriptFiles = transcriptFiles,
            .model = model,
            .titleDrafts = titleDrafts,
            .summaries = summaries,
            .summaryGenerations = summaries,
            .recordDirectory = recordDirectory,
            .live = {recording, jobs, jobs, jobs, transcripts, nullptr}};
  }
};

}  // namespace korvello
