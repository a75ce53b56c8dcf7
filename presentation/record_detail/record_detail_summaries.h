// `RecordDetailSummaries`: the manual start of a summary as the record
// detail's summary tab asks for it, and whether the build names a summary
// service at all. The composition root implements it; the tab reads the
// generations themselves through `RecordSummaryGenerations`; tests use
// `FakeRecordDetailSummaries`.
//
// Main actor only.
#pragma once

#include <memory>
#include <string>

#include "services/summaries/record_summary_generation_state.h"

namespace korvello {

class Record;

class RecordDetailSummaries {
public:
  virtual ~RecordDetailSummaries() = default;
  // Whether the build names a summary service: without one no summary can
  // be made, and nothing offers to make one.
  virtual bool isSummaryServiceSetUp() const = 0;
  // Starts a generation from the shown summary, the transcript and the notes.
  virtual RecordSummaryStartResult startManualSummary(const std::shared_ptr<Record>& record, std::string shownSummary,
                                                      std::string transcript, std::string notes) = 0;

protected:
  RecordDetailSummaries() = default;
  RecordDetailSummaries(const RecordDetailSummaries&) = default;
  RecordDetailSummaries& operator=(const RecordDetailSummaries&) = default;
};

}  // namespace korvello
