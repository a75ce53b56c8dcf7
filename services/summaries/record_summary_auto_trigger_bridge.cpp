/*
 * Works through the pending completion events from the front, checking each against the current
 * record before the generator is asked to start. A decided event is consumed and the next one is
 * taken; the loop ends when no event is left, when the generator refuses for now, or when a
 * generation has started. The result handed back is that of the last event looked at.
 */
#include "services/summaries/record_summary_auto_trigger_bridge.h"

#include <algorithm>

#include "core/concurrency/main_actor.h"
#include "core/text/text_trimming.h"
#include "records/record.h"
#include "services/summaries/record_summary_auto_trigger_capture.h"
#include "transcription/queue/record_job_outcomes.h"

namespace korvello {

namespace {

// Both ways a file can fail, unreadable or not UTF-8, give the same reason. The summary cases
// leave the switch for the return below it, so each path returns a value.
SummaryFailureReason readFailureReason(RecordSummaryAutoTriggerSnapshot::InvalidReason reason) {
  using Invalid = RecordSummaryAutoTriggerSnapshot::InvalidReason;
  using Case = SummaryFailureReason::Case;
  switch (reason) {
    case Invalid::transcriptUnavailable:
    case Invalid::transcriptInvalidUTF8: return SummaryFailureReason::of(Case::automaticTranscriptRead);
    case Invalid::notesUnavailable:
    case Invalid::notesInvalidUTF8: return SummaryFailureReason::of(Case::automaticNotesRead);
    case Invalid::summaryUnavailable:
    case Invalid::summaryInvalidUTF8: break;
  }
  return SummaryFailureReason::of(Case::automaticExistingSummaryRead);
}

}  // namespace

RecordSummaryAutoTriggerBridge::RecordSummaryAutoTriggerBridge(const ApplicationTermination& termination)
    : termination_(termination) {}

RecordSummaryStartResult RecordSummaryAutoTriggerBridge::handlePendingCompletions(
    const std::vector<std::shared_ptr<Record>>& records, RecordJobOutcomes& events, RecordSummaryGenerator& generator) {
  MainActor::assertIsolated();
  using Result = RecordSummaryStartResult;
  if (termination_.isTerminating()) return Result::idle;
  Result result = Result::idle;
  for (;;) {
    // Fetched afresh each round: the loop moves on only because `consumeCompletionEvent` takes the
    // decided event off this list.
    std::vector<RecordSummaryAutoTriggerSnapshot> pending = events.pendingCompletionEvents();
    if (pending.empty()) return result;
    const RecordSummaryAutoTriggerSnapshot event = pending.front();
    auto found = std::find_if(records.begin(), records.end(),
                              [&](const std::shared_ptr<Record>& record) { return record->id() == event.recordID; });
    std::shared_ptr<Record> record = found == records.end() ? nullptr : *found;

    if (!record || !RecordSummaryAutoTriggerCapture::isEligible(*record, event.requiresCompletedPostProcessing,
                                                                event.confirmedIncompleteJobID)) {
      // Tested before `invalidReason`, so that no failure is written for a record that is gone or
      // has moved on since the capture.
      result = Result::skipped;
    } else if (event.invalidReason) {
      generator.recordFailure(readFailureReason(*event.invalidReason), event.recordID, event.existingSummary);
      result = Result::failed;
    } else if (!event.isEligibleAtCompletion || record->hasSummary() || !isBlankText(event.existingSummary)) {
      result = Result::skipped;
    } else if (!event.providerRequest) {
      // `capture` sets a request whenever it sets no `invalidReason`, so this covers snapshots
      // made otherwise; the record's state gets no failure.
      result = Result::failed;
    } else {
      // The inputs come from the snapshot, except the post-processing block, which is asked now
      // because a new job may have begun since.
      result = generator.startGeneration(
          record, {
                      .trigger = RecordSummaryTrigger::automatic(event.id, event.requiresCompletedPostProcessing),
                      .existingSummary = event.existingSummary,
                      .isAutogenerationEnabled = event.isAutogenerationEnabled,
                      .isConfigured = event.isConfigured,
                      .isEligibleAtCompletion = true,
                      .confirmedIncompleteJobID = event.confirmedIncompleteJobID,
                      .providerRequest = *event.providerRequest,
                      .isBlockedByPostProcessing = events.hasActivity(record->id()),
                  });
      // Refused for now: the event waits for the next call.
      if (result == Result::busy || result == Result::deferred) return result;
    }
    // Consumed after the decision, so that the early return above leaves a refused event in the
    // queue.
    events.consumeCompletionEvent(event.id);
    // One generation at a time.
    if (result == Result::started) return result;
  }
}

}  // namespace korvello
