/*
 * Runs at most one summary generation at a time and keeps a state per record for the interface.
 * `startGeneration` checks the inputs, registers with the application's termination and spawns
 * `generate`, which gathers streamed text in an accumulator; delayed flushes copy that text into
 * the state. The end of the stream leads to publication or straight to `finish`, which writes the
 * final state and frees the generator. Shared state is touched on the main actor, so coroutines
 * hop back to it after awaits that may resume elsewhere. Cancelling waits until the running
 * generation has ended.
 */
#include "services/summaries/record_summary_generator.h"

#include <cassert>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/sleep.h"
#include "core/text/text_trimming.h"
#include "platform/store/model_context.h"
#include "services/summaries/record_summary_auto_trigger_capture.h"

namespace korvello {

namespace {

using GeneratorReasonCase = SummaryFailureReason::Case;

SummaryFailureReason generatorReason(GeneratorReasonCase c) { return SummaryFailureReason::of(c); }

// Holds the clock in its own frame for as long as it sleeps.
Task<void> sleepFlushDelay(std::shared_ptr<MonotonicClock> clock) {
  auto sleeping = sleepFor(*clock, RecordSummaryGenerator::kFlushDelay);
  co_await sleeping;
}

}  // namespace

// The closure holds a reference, so the clock must outlive each delay. The lambda is itself the
// coroutine and reads its capture from the closure object, so the function must also be kept alive
// until the sleep ends.
std::function<Task<void>()> RecordSummaryGenerator::flushDelayOn(MonotonicClock& clock) {
  return [&clock]() -> Task<void> {
    auto sleeping = sleepFor(clock, kFlushDelay);
    co_await sleeping;
  };
}

// Here the lambda is no coroutine: it hands the pointer to one as a parameter, so a sleep under
// way survives both the closure and the caller's own pointer.
std::function<Task<void>()> RecordSummaryGenerator::flushDelayOn(std::shared_ptr<MonotonicClock> clock) {
  return [clock = std::move(clock)] { return sleepFlushDelay(clock); };
}

// The generator must be owned by a `shared_ptr`, because `shared_from_this` throws without one.
std::shared_ptr<RecordSummaryGenerator> RecordSummaryGenerator::make(Dependencies dependencies) {
  return std::make_shared<RecordSummaryGenerator>(std::move(dependencies));
}

RecordSummaryGenerator::RecordSummaryGenerator(Dependencies dependencies)
    : dependencies_(std::move(dependencies)),
      publication_(dependencies_.artifactPublisher, dependencies_.transactionCoordinator,
                   dependencies_.recordDirectoryCoordinator,
                   [](store::ModelContext& context) { context.save(); }) {
  // Both are dereferenced later without a null test, in `writeState` and `publishAndFinish`.
  assert(dependencies_.feedbackIssues && dependencies_.savedSummaries);
}

std::optional<RecordSummaryGenerationState> RecordSummaryGenerator::state(const Uuid& recordID) const {
  // Registered before the lookup, so a reader that finds no state is still told when one appears.
  registrar_.access(kStates);
  auto found = states_.find(recordID);
  if (found == states_.end()) return std::nullopt;
  return found->second;
}

const std::map<Uuid, RecordSummaryGenerationState>& RecordSummaryGenerator::states() const {
  registrar_.access(kStates);
  return states_;
}

const std::optional<Uuid>& RecordSummaryGenerator::activeRecordID() const {
  registrar_.access(kActiveRecordID);
  return activeRecordID_;
}

bool RecordSummaryGenerator::hasGenerationTask() const {
  registrar_.access(kGenerationTask);
  return generationTask_.has_value();
}

bool RecordSummaryGenerator::isGenerating(const Uuid& recordID) const {
  // Without a task the second read is skipped and not registered; the reader still hears of the
  // next start through the task.
  return hasGenerationTask() && activeRecordID() == recordID;
}

void RecordSummaryGenerator::setActiveRecordID(std::optional<Uuid> value) {
  registrar_.withMutation(kActiveRecordID, [&] { activeRecordID_ = value; });
}

void RecordSummaryGenerator::setGenerationTask(std::optional<TaskHandle<void>> value) {
  registrar_.withMutation(kGenerationTask, [&] { generationTask_ = std::move(value); });
}

// States are replaced here and nowhere else, which keeps the revision rising and the observers
// told. The caller's revision is ignored: over a stored 4 it becomes 5, and without a stored state
// 1.
void RecordSummaryGenerator::writeState(const Uuid& recordID, RecordSummaryGenerationState state) {
  std::optional<SummaryFailureReason> previous;
  std::int64_t revision = 0;
  if (auto found = states_.find(recordID); found != states_.end()) {
    previous = found->second.failureReason;
    revision = found->second.revision;
  }
  state.revision = revision + 1;
  // Copied out because the state is moved into the map before the reason is compared.
  const std::optional<SummaryFailureReason> reason = state.failureReason;
  registrar_.withMutation(kStates, [&] { states_.insert_or_assign(recordID, std::move(state)); });
  // Only a changed reason is reported, so the same refusal twice in a row counts once. A start
  // writes a state without a reason, so the same failure after a new start is reported again.
  if (reason && reason != previous) {
    if (std::optional<FeedbackIssue> issue = reason->feedbackIssue()) dependencies_.feedbackIssues->record(*issue);
  }
}

// The new state has `isGenerating` false and keeps only the progress of the old one.
void RecordSummaryGenerator::recordFailure(SummaryFailureReason reason, const Uuid& recordID, std::string text) {
  RecordSummaryGenerationState state;
  if (auto found = states_.find(recordID); found != states_.end()) state.progress = found->second.progress;
  state.text = std::move(text);
  state.failureReason = std::move(reason);
  writeState(recordID, std::move(state));
}

void RecordSummaryGenerator::discardState(const Uuid& recordID) {
  // The state of a running generation must stay, because `flush` does not create a missing one.
  if (isGenerating(recordID) || !states_.contains(recordID)) return;
  registrar_.withMutation(kStates, [&] { states_.erase(recordID); });
}

void RecordSummaryGenerator::markHandled(const RecordSummaryTrigger& trigger) {
  // Only automatic events are noted; a manual start may be repeated at will.
  if (trigger.isAutomatic()) handledAutomaticEventIDs_.insert(trigger.eventID);
}

// Runs without suspending from the check for a running task to the setting of the new one, so two
// starts on the main actor cannot both pass. An automatic event is marked handled when it is
// skipped, when the stored summary cannot be read and when the generation starts; after `busy` or
// `deferred` it is unmarked and can come again.
RecordSummaryStartResult RecordSummaryGenerator::startGeneration(const std::shared_ptr<Record>& record,
                                                                 StartInputs inputs) {
  MainActor::assertIsolated();
  using Result = RecordSummaryStartResult;
  using Reason = RecordSummaryAutoTriggerSnapshot::InvalidReason;
  // Refers into `inputs`, which may be moved from only in its other members while this is in use.
  const RecordSummaryTrigger& trigger = inputs.trigger;
  const bool automatic = trigger.isAutomatic();
  const Uuid recordID = record->id();

  // 1-2. Events already handled, or no longer eligible.
  if (automatic && handledAutomaticEventIDs_.contains(trigger.eventID)) return Result::alreadyHandled;
  if (automatic && inputs.isEligibleAtCompletion == false) {
    markHandled(trigger);
    return Result::skipped;
  }
  // 3. One generation at a time.
  if (generationTask_) {
    // Returns without writing, since a failure recorded here would clear `isGenerating` in the
    // state of the very generation that runs.
    if (activeRecordID_ == recordID) return Result::busy;
    recordFailure(generatorReason(GeneratorReasonCase::busy), recordID, inputs.existingSummary);
    return Result::busy;
  }
  // 4. The record's transcript may still change.
  if (inputs.isBlockedByPostProcessing) {
    recordFailure(generatorReason(GeneratorReasonCase::blockedByPostProcessing), recordID, inputs.existingSummary);
    return Result::deferred;
  }
  // 5. An automatic summary never replaces one the record has.
  if (automatic) {
    if (!inputs.isAutogenerationEnabled ||
        !RecordSummaryAutoTriggerCapture::isEligible(*record, trigger.requiresCompletedPostProcessing,
                                                     inputs.confirmedIncompleteJobID)) {
      markHandled(trigger);
      return Result::skipped;
    }
    if (record->hasSummary() || !isBlankText(inputs.existingSummary)) {
      markHandled(trigger);
      return Result::skipped;
    }
    // Read again from the file, because a summary may have been written between the capture and
    // this start.
    auto stored = RecordSummaryAutoTriggerCapture::readOptionalText(fileSystemPathOf(record->summaryFilePath()),
                                                                   Reason::summaryUnavailable,
                                                                   Reason::summaryInvalidUTF8);
    if (!stored) {
      markHandled(trigger);
      recordFailure(generatorReason(GeneratorReasonCase::automaticExistingSummaryRead), recordID,
                    inputs.existingSummary);
      return Result::failed;
    }
    if (!isBlankText(*stored)) {
      markHandled(trigger);
      return Result::skipped;
    }
  }
  // 6-7. A service and a transcript.
  if (!inputs.isConfigured) {
    // An automatic start that lacks a service or a transcript is dropped silently; a manual one
    // gets a reason, because the user asked for it.
    if (automatic) {
      markHandled(trigger);
      return Result::skipped;
    }
    recordFailure(generatorReason(GeneratorReasonCase::apiNotConfigured), recordID, inputs.existingSummary);
    return Result::failed;
  }
  if (isBlankText(inputs.providerRequest.transcript)) {
    if (automatic) {
      markHandled(trigger);
      return Result::skipped;
    }
    recordFailure(generatorReason(GeneratorReasonCase::emptyTranscript), recordID, inputs.existingSummary);
    return Result::failed;
  }
  // 8. The files the summary will be written to; left unmarked, so the event
  //    may be tried again once the record is whole.
  std::optional<std::string> summaryURL = summaryFileLocation(fileSystemPathOf(record->summaryFilePath()));
  std::optional<std::string> recordURL = summaryFileLocation(fileSystemPathOf(record->recordFilePath()));
  std::optional<std::string> transcriptURL = summaryFileLocation(fileSystemPathOf(record->transcriptFilePath()));
  std::optional<std::string> notesURL;
  // Notes are optional: a record without a notes path passes, but a path that gives no file
  // location stops the start.
  bool notesResolved = true;
  if (record->notesFilePath()) {
    notesURL = summaryFileLocation(fileSystemPathOf(record->notesFilePath()));
    notesResolved = notesURL.has_value();
  }
  if (!summaryURL || !recordURL || !transcriptURL || !notesResolved || record->modelContext() == nullptr) {
    recordFailure(generatorReason(GeneratorReasonCase::persistence), recordID, inputs.existingSummary);
    return Result::failed;
  }
  // 9. The request.
  RecordSummaryRequest request{
      .recordID = recordID,
      .requestID = Uuid::random(),
      .summaryURL = FileURL::file(*summaryURL),
      .recordURL = FileURL::file(*recordURL),
      .notesURL = notesURL ? std::optional(FileURL::file(*notesURL)) : std::nullopt,
      .transcriptURL = FileURL::file(*transcriptURL),
      .existingSummary = inputs.existingSummary,
      .providerRequest = std::move(inputs.providerRequest),
      .strings = AppStrings(AppLanguage::ru),
  };
  // 10. Termination waits for the generation; once it has begun, nothing starts.
  std::weak_ptr<RecordSummaryGenerator> weakSelf = weak_from_this();
  // Registered before any state is written, so a rejected start has nothing to undo. The weak
  // pointer keeps the registration from holding the generator alive.
  AppTerminationCleanupRegistration::Attempt attempt =
      dependencies_.terminationCleanupRegistration->registerCleanup([weakSelf]() -> Task<void> {
        if (auto self = weakSelf.lock()) {
          Task<void> cancelling = self->cancelActiveGeneration();
          co_await std::move(cancelling);
        }
      });
  if (attempt.attemptCase == AppTerminationCleanupRegistration::Attempt::Case::rejected) return Result::deferred;
  terminationCleanupToken_ = attempt.token;
  // 11. The state of a running generation.
  RecordSummaryGenerationState state;
  // The old summary stays visible until the first flush with text that is not blank.
  state.text = inputs.existingSummary;
  state.isGenerating = true;
  writeState(recordID, std::move(state));
  setActiveRecordID(recordID);
  // The stream is opened under the same ID, which lets `cancelActiveGeneration` name it to the
  // service.
  activeRequestID_ = request.requestID;
  markHandled(trigger);
  // 12. The generation.
  std::shared_ptr<RecordSummaryGenerator> self = shared_from_this();
  // The closure's `self` passes into the coroutine's parameters, so the generator lives at least
  // until the generation ends, even if its owner lets go of it.
  setGenerationTask(spawn(TaskPriority::medium, MainActor::executor(),
                          [self, request = std::move(request), record]() mutable {
                            return generate(self, std::move(request), record);
                          }));
  return Result::started;
}

// Gathers the answer, then ends in one of three ways: with the earlier summary if no text came,
// with the partial text unsaved if a summary must be protected, or through publication. Whatever
// the stream throws is kept in `failure`, so that the text received so far can still be settled.
Task<void> RecordSummaryGenerator::generate(std::shared_ptr<RecordSummaryGenerator> self, RecordSummaryRequest request,
                                            std::shared_ptr<Record> record) {
  auto accumulator = std::make_shared<RecordSummaryStreamAccumulator>(request.recordID);
  self->activeAccumulator_ = accumulator;
  SummaryEventStream events = self->dependencies_.streamingService->stream(request.providerRequest, request.requestID);
  bool completed = false;
  std::exception_ptr failure;
  try {
    for (;;) {
      Task<std::optional<SummaryStreamEvent>> nexting = events.next();
      std::optional<SummaryStreamEvent> event = co_await std::move(nexting);
      // Checked before the event is looked at, so a delta or a completion that arrives after a
      // cancel is not taken.
      checkCancellation();
      if (!event) break;
      if (event->kind == SummaryStreamEvent::Kind::completed) {
        completed = true;
        break;
      }
      if (event->kind == SummaryStreamEvent::Kind::delta) {
        accumulator->append(event->text);
        // At most one flush waits at a time: of three deltas within one delay the first schedules
        // it, the others only append, and the state is written once.
        if (!self->scheduledFlushTask_) self->scheduleFlush(accumulator);
        continue;
      }
      // A reset: the service starts its answer afresh.
      self->clearScheduledFlush();
      // Emptied rather than replaced, so it remains the active accumulator that later flushes
      // compare with.
      accumulator->reset();
      if (auto found = self->states_.find(request.recordID); found != self->states_.end()) {
        RecordSummaryGenerationState state = found->second;
        state.text.clear();
        state.isGenerating = true;
        // Stays set until the end: flushes copy the state with its flags, and `finish` writes a
        // fresh one.
        state.isRetrying = true;
        state.progress = {};
        state.failureReason.reset();
        self->writeState(request.recordID, std::move(state));
      }
    }
    checkCancellation();
  } catch (...) {
    failure = std::current_exception();
  }
  // Any failure of a cancelled task counts as the cancel, whatever was thrown, so a stopped
  // generation shows no reason from the stream.
  const bool cancelled = failure && isTaskCancelled();
  self->clearScheduledFlush();
  // Takes in the deltas that no scheduled flush has collected yet; `generatedText` is read only
  // afterwards.
  self->flush(*accumulator);
  std::string text = accumulator->generatedText();

  std::optional<SummaryFailureReason> reason;
  if (failure && !cancelled) reason = summaryFailureReason(failure);
  // The earlier summary comes back into the state. A cancel leaves no reason, a failure its own,
  // and a stream that ended normally without text counts as an empty response.
  if (isBlankText(text)) {
    if (!failure) reason = generatorReason(GeneratorReasonCase::emptyResponse);
    self->finish(request.recordID, request.existingSummary, reason);
    co_return;
  }
  // A broken answer never replaces a summary the record had: the partial
  // text stays in the state, unsaved, and the files keep the old one.
  if (!completed && !isBlankText(request.existingSummary)) {
    // The stream ended without an error but also without its completion event. Had the record no
    // earlier summary, the partial text would go on to publication instead.
    if (!failure) reason = generatorReason(GeneratorReasonCase::invalidResponse);
    self->finish(request.recordID, std::move(text), reason);
    co_return;
  }
  Task<void> publishing = self->publishAndFinish(request, std::move(record), std::move(text), reason, completed);
  co_await std::move(publishing);
}

// `request` is a reference into the frame of `generate`, which awaits this call and so outlives
// it.
Task<void> RecordSummaryGenerator::publishAndFinish(const RecordSummaryRequest& request,
                                                    std::shared_ptr<Record> record, std::string text,
                                                    std::optional<SummaryFailureReason> reason, bool completed) {
  std::shared_ptr<RecordSummaryGenerator> self = shared_from_this();
  std::exception_ptr publicationError;
  try {
    Task<void> publishing = publication_.publish(text, record);
    co_await std::move(publishing);
  } catch (...) {
    // Only stored here, because a handler may not contain `co_await` and the hop to the main actor
    // has to come before the state is touched.
    publicationError = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  if (publicationError) {
    RecordSummaryPublication::Failure failure =
        RecordSummaryPublication::failure(publicationError, std::move(text), request.existingSummary);
    // The publication's reason replaces the one from the stream, and its choice of text is what
    // the state shows.
    finish(request.recordID, std::move(failure.text), std::move(failure.reason));
    co_return;
  }
  // A partial answer may have been published, but only a completed one is counted.
  if (completed) {
    Task<void> reporting = dependencies_.savedSummaries->summarySaved();
    try {
      co_await std::move(reporting);
    } catch (...) {
      // Counting a saved summary never decides its fate.
    }
    co_await hopTo(MainActor::executor());
  }
  // The reason may still be set: a partial answer that was saved ends with the failure that cut it
  // short.
  finish(request.recordID, std::move(text), std::move(reason));
}

void RecordSummaryGenerator::scheduleFlush(const std::shared_ptr<RecordSummaryStreamAccumulator>& accumulator) {
  const Uuid flushID = Uuid::random();
  // The new ID makes any earlier flush that is still on its way out of date.
  scheduledFlushID_ = flushID;
  std::weak_ptr<RecordSummaryGenerator> weakSelf = weak_from_this();
  // Weak, like the generator's pointer, so a sleeping flush keeps neither of them alive.
  std::weak_ptr<RecordSummaryStreamAccumulator> weakAccumulator = accumulator;
  scheduledFlushTask_ = spawn(TaskPriority::medium, MainActor::executor(), [weakSelf, weakAccumulator, flushID] {
    return scheduledFlush(weakSelf, weakAccumulator, flushID);
  });
}

Task<void> RecordSummaryGenerator::scheduledFlush(std::weak_ptr<RecordSummaryGenerator> weakSelf,
                                                  std::weak_ptr<RecordSummaryStreamAccumulator> weakAccumulator,
                                                  Uuid flushID) {
  std::function<Task<void>()> delay;
  // Locked just long enough to copy the function. The copy lives in this frame for the whole wait,
  // as a closure that is itself a coroutine needs.
  if (auto self = weakSelf.lock()) delay = self->dependencies_.flushDelay;
  bool waited = true;
  try {
    if (delay) {
      Task<void> waiting = delay();
      co_await std::move(waiting);
    }
  } catch (...) {
    // A delay that throws, for whatever reason, ends in no flush.
    waited = false;
  }
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordSummaryGenerator> self = weakSelf.lock();
  if (!self) co_return;
  // A late flush is harmless: it runs only while it is still the scheduled
  // one and its accumulator still the active one.
  const bool current = waited && !isTaskCancelled() && self->scheduledFlushID_ == flushID;
  // Frees the slot before the flush, so the next delta can schedule again. With the ID given, a
  // newer flush in the slot is left alone.
  self->clearScheduledFlush(flushID);
  if (!current) co_return;
  std::shared_ptr<RecordSummaryStreamAccumulator> accumulator = weakAccumulator.lock();
  // Compared by object and not by record, since a new generation of the same record has its own
  // accumulator.
  if (accumulator && accumulator == self->activeAccumulator_) self->flush(*accumulator);
}

void RecordSummaryGenerator::clearScheduledFlush() {
  scheduledFlushID_.reset();
  if (scheduledFlushTask_) scheduledFlushTask_->cancel();
  scheduledFlushTask_.reset();
}

// For the flush task itself, which gives up its slot without cancelling the task it runs in.
void RecordSummaryGenerator::clearScheduledFlush(const Uuid& flushID) {
  if (scheduledFlushID_ != flushID) return;
  scheduledFlushID_.reset();
  scheduledFlushTask_.reset();
}

void RecordSummaryGenerator::flush(RecordSummaryStreamAccumulator& accumulator) {
  // Has to come first: it brings the pending text into `generatedText` and the counts that are
  // copied below.
  accumulator.collectPendingText();
  // Blank text never overwrites what the record shows.
  if (isBlankText(accumulator.generatedText())) return;
  auto found = states_.find(accumulator.recordID());
  // A missing state is not created anew.
  if (found == states_.end()) return;
  RecordSummaryGenerationState state = found->second;
  state.text = accumulator.generatedText();
  state.progress = accumulator.progress();
  writeState(accumulator.recordID(), std::move(state));
}

// The end of each generation. The final state is written before the task is cleared, so an
// observer that sees the generator free already finds the settled text and reason.
void RecordSummaryGenerator::finish(const Uuid& recordID, std::string text,
                                    std::optional<SummaryFailureReason> reason) {
  clearScheduledFlush();
  if (activeAccumulator_ && activeAccumulator_->recordID() == recordID) activeAccumulator_.reset();
  RecordSummaryGenerationState state;
  // The counts of the streamed answer outlast the generation.
  if (auto found = states_.find(recordID); found != states_.end()) state.progress = found->second.progress;
  state.text = std::move(text);
  state.failureReason = std::move(reason);
  writeState(recordID, std::move(state));
  setActiveRecordID(std::nullopt);
  activeRequestID_.reset();
  setGenerationTask(std::nullopt);
  if (std::optional<AppTerminationCleanupRegistration::CleanupToken> token =
          std::exchange(terminationCleanupToken_, std::nullopt)) {
    dependencies_.terminationCleanupRegistration->completeCleanup(*token);
  }
}

Task<void> RecordSummaryGenerator::cancelGeneration(Uuid recordID) {
  std::shared_ptr<RecordSummaryGenerator> self = shared_from_this();
  co_await hopTo(MainActor::executor());
  // Tested after the hop, because another record's generation may have taken over meanwhile and
  // must not be stopped.
  if (activeRecordID_ != recordID) co_return;
  Task<void> cancelling = cancelActiveGeneration();
  co_await std::move(cancelling);
}

Task<void> RecordSummaryGenerator::cancelActiveGeneration() {
  std::shared_ptr<RecordSummaryGenerator> self = shared_from_this();
  co_await hopTo(MainActor::executor());
  // With nothing running the call simply returns, so it may be repeated.
  if (!generationTask_) co_return;
  // A copy, because `finish` clears the member while this coroutine still waits for the task.
  TaskHandle<void> task = *generationTask_;
  // Comes before the service's cancel, so that when the stream breaks off the generation already
  // knows it was cancelled and reports no stream failure.
  task.cancel();
  if (activeRequestID_) {
    Task<void> cancelling = dependencies_.streamingService->cancel(*activeRequestID_);
    co_await std::move(cancelling);
  }
  // Waits for the whole generation, including a publication under way, so the caller finds the
  // state settled. How the task ended does not matter here.
  Task<void> ending = task.value();
  try {
    co_await std::move(ending);
  } catch (...) {
  }
  co_await hopTo(MainActor::executor());
}

}  // namespace korvello
