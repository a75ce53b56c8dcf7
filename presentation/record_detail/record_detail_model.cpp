/*
 * Keeps the editable state of one record's detail, from loading the files through delayed saving
 * to leaving the view. Appearing starts a load that opens the draft gate; while the gate is
 * closed, field saves are refused. Each new save of a field cancels the one before it and waits
 * for its end, so two writes of the same field do not overlap. Loads hold the model weakly across
 * their waits, whereas save tasks own it until they finish. Leaving starts the outstanding saves,
 * registers them for the next load to wait on, and then closes the gate.
 */
#include "presentation/record_detail/record_detail_model.h"

#include <cerrno>
#include <exception>
#include <utility>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/sleep.h"
#include "core/error.h"
#include "core/file_error.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/log.h"
#include "core/out_of_space.h"
#include "core/text/text.h"
#include "core/text/text_trimming.h"
#include "domain/transcription/transcript_document.h"
#include "platform/store/observation.h"
#include "presentation/record_detail/record_service_information.h"
#include "records/directory/record_edit_coordinating.h"
#include "records/edit/record_edit.h"
#include "records/files/utf8_text_file.h"
#include "records/post_recording_status.h"
#include "records/progressive_transcript_source.h"
#include "records/record.h"
#include "recording/session/record_failure_sentence.h"
#include "transcription/core/record_speaker_document.h"
#include "transcription/postrecording/post_recording_failure_reason.h"

namespace korvello {

namespace {

using Field = RecordFailedDrafts::Field;
using Detail = RecordFailedDrafts::FailureDetail;

// Constructed on first use and shared by the functions below; initialisation of a local static is
// thread-safe in C++.
const Logger& detailLog() {
  static const Logger logger("com.korvello.UI", "RecordDetailView");
  return logger;
}

// Absent, empty or unreadable (missing, not UTF-8): no text.
std::optional<std::string> readTextFile(const std::optional<std::string>& path) {
  if (!path || path->empty()) return std::nullopt;
  try {
    return readUtf8TextFile(*path);
  } catch (...) {
    return std::nullopt;
  }
}

// A refusal of the directory gate is a cancellation error; only the save
// task's own cancellation is silent, every other one lost the text.
bool isOwnCancellation(const std::exception_ptr& error) { return isCancellation(error) && isTaskCancelled(); }

// Sorts an error of a notes or summary save into the detail kept with the failed draft, from the
// specific to the general: refusal, full disk, anything else. Callers must rule out their own
// task's cancellation first, because a cancellation is read here as a refusal by the directory.
Detail failureDetailOf(const std::exception_ptr& error) {
  // The gate refused: the library takes no changes now (quitting, updating).
  if (isCancellation(error)) return Detail::recordDirectory(RecordDirectoryFailureReason::save);
  if (isOutOfSpace(error)) return Detail::diskFull();
  // The user reads the cause; the log keeps the error's own words.
  detailLog().error("A change was not saved: {}", describe(error));
  return Detail::external(recordFailureSentence(error, AppStrings(AppLanguage::en)));
}

// Waits for an earlier save to end and drops its outcome, since that save has dealt with its own
// errors. The handle is taken by value so that it stays valid through the wait.
Task<void> awaitQuietly(std::optional<TaskHandle<void>> task) {
  if (!task) co_return;
  try {
    co_await task->value();
  } catch (...) {
  }
}

}  // namespace

bool hasContent(std::string_view text) { return !isBlankText(text); }

// Trims both ends and falls back to the default title when nothing is left: "  Call " becomes
// "Call", and a text of spaces becomes the new-record title.
std::string normalizedTitle(std::string_view text, const AppStrings& strings) {
  std::string_view trimmed = trimmingWhitespaceAndNewlines(text);
  if (trimmed.empty()) return strings.text(StringKey::newRecordTitle);
  return std::string(trimmed);
}

// Observers are attached here and not in the constructor, because a weak pointer to the model
// exists only once a shared pointer owns it. The model owns the observations, so a strong capture
// would form a cycle and keep it alive for good.
std::shared_ptr<RecordDetailModel> RecordDetailModel::create(RecordDetailServices services, RecordDetailInputs inputs) {
  auto model = std::shared_ptr<RecordDetailModel>(new RecordDetailModel(std::move(services), std::move(inputs)));
  std::weak_ptr<RecordDetailModel> weak = model;
  model->draftObserver_ = model->inputs_.transcriptDraft->addObserver([weak] {
    if (auto self = weak.lock()) self->notify();
  });
  model->failedDraftsObserver_ = model->inputs_.failedDrafts->addObserver([weak] {
    if (auto self = weak.lock()) self->notify();
  });
  return model;
}

// The identifier is read from inputs_, not from the parameter that was just moved from. Members
// are initialised in declaration order, so inputs_ has to stay declared before recordID_.
RecordDetailModel::RecordDetailModel(RecordDetailServices services, RecordDetailInputs inputs)
    : services_(std::move(services)), inputs_(std::move(inputs)), recordID_(inputs_.record->id()) {}

// Only the load needs cancelling here. Save tasks own the model through a shared pointer, so they
// have let go of it by the time it is destroyed.
RecordDetailModel::~RecordDetailModel() {
  draftObserver_.reset();
  failedDraftsObserver_.reset();
  if (loading_) loading_->cancel();
}

RecordEditor RecordDetailModel::editor() const {
  return RecordEditor(services_.coordinator, services_.model, services_.fileSystem);
}

// Asked after a wait, with the identifier captured before it, so that a result is not applied to a
// different record.
bool RecordDetailModel::isCurrentRecord(const Uuid& id) const { return inputs_.record->id() == id; }

// False when the record is attached to no context or is deleted. Loads and delayed actions test it
// after their waits, before they go on with the record.
bool RecordDetailModel::hasModelContext() const {
  return inputs_.record->modelContext() != nullptr && !inputs_.record->isDeleted();
}

// ---- Derived ---------------------------------------------------------------------

std::optional<RecordTab> RecordDetailModel::visibleTab() const {
  // No tab counts as visible until the load has opened the gate, which also makes selectTab() do
  // nothing while materials are loading.
  if (!draftGate_.isLoaded(recordID_)) return std::nullopt;
  return inputs_.window->detailTab();
}

std::optional<ActiveRecordingState> RecordDetailModel::recordingState() const {
  return inputs_.window->recordingState();
}

// Decided by mode once recording has ended: cloud gives true, realtimeLocal gives true only with
// status notRequired, and postRecordingLocal gives false.
bool RecordDetailModel::showsPlainTranscript() const {
  if (isBeingRecorded()) return false;
  const Record& record = *inputs_.record;
  const auto mode = record.transcriptionMode();
  return mode == RecordTranscriptionMode::cloud ||
         (mode == RecordTranscriptionMode::realtimeLocal && record.postRecordingStatus() == PostRecordingStatus::notRequired);
}

// True while a job is active or the stored values say that one is still to come. The pair
// notRequired and postRecordingLocal counts as still to come, and isMaterialEditingLocked() and
// isTranscriptSettled() treat it as unfinished too; the three have to agree.
bool RecordDetailModel::isPostRecordingProcessingExpected() const {
  if (services_.live.jobs.activity(recordID_)) return true;
  const Record& record = *inputs_.record;
  const auto status = record.postRecordingStatus();
  const auto mode = record.transcriptionMode();
  const bool local = mode == RecordTranscriptionMode::realtimeLocal || mode == RecordTranscriptionMode::postRecordingLocal;
  return (local && status == PostRecordingStatus::pending) ||
         (status == PostRecordingStatus::notRequired && mode == RecordTranscriptionMode::postRecordingLocal);
}

// Tries the save of the shared transcript draft again. When the draft is this record's own, a
// successful flush is all that is needed. When it still held another record's text, the flush has
// freed it and this record's transcript can now be read from its file.
void RecordDetailModel::retryTranscriptSave() {
  (void)spawn(TaskPriority::medium, MainActor::executor(),
              [weak = weak_from_this(), draft = inputs_.transcriptDraft]() -> Task<void> {
                const bool saved = co_await draft->flush();
                auto self = weak.lock();
                if (!saved || !self || draft->recordID() == self->recordID_) co_return;
                self.reset();
                co_await reloadTranscriptFromFile(weak);
              });
}

// Arms one observation of the end of the recording and arms it anew after each change. The
// captured number ties a callback to one appearance: armed under 3, it finds 4 after the view has
// gone and stops. The end of a job is not watched here; it arrives through the observer that
// appear() installs.
void RecordDetailModel::watchRecordingEnd() {
  const std::uint64_t watch = settlementWatch_;
  auto changed = [weak = weak_from_this(), watch] {
    // Called inside the write, before it: looked at on a later turn, once
    // the write is done, and watched anew from there.
    (void)spawn(TaskPriority::medium, MainActor::executor(), [weak, watch]() -> Task<void> {
      auto self = weak.lock();
      if (!self || !self->watchesSettlement_ || self->settlementWatch_ != watch) co_return;
      const bool settled = self->isTranscriptSettled();
      // Only the step from unsettled to settled reloads. Other changes, including one that leaves
      // the transcript settled, merely renew the watch.
      const bool settledNow = settled && !self->wasTranscriptSettled_;
      self->wasTranscriptSettled_ = settled;
      if (settledNow) self->reloadFinalTranscript(false);
      self->watchRecordingEnd();
    });
  };
  // isRecordingOver() stops at the first condition that decides it, so later values may not have
  // been read and are then not tracked. Arming again after each change picks them up in turn.
  store::withObservationTracking([this] { (void)isRecordingOver(); }, std::move(changed));
}

// With published set, the reload skips the test for a settled transcript: the queue announces the
// text during its own bookkeeping, when its job may still count as active. While the gate is
// closed nothing is done, because a load reads the transcript itself.
void RecordDetailModel::reloadFinalTranscript(bool published) {
  if (!draftGate_.isLoaded(recordID_)) return;
  // The job that wrote it wrote the speaker data too.
  (void)spawn(TaskPriority::medium, MainActor::executor(), [weak = weak_from_this(), published]() -> Task<void> {
    co_await reloadTranscriptFromFile(weak, published);
    if (auto self = weak.lock()) {
      self->refreshAttributionWarning();
      self->notify();
    }
  });
}

// Locked as long as something else may still write the materials: the recording, its finalization,
// an active job, or a local job that is due. It covers the cases of
// isPostRecordingProcessingExpected() and adds recording and finalization to them.
bool RecordDetailModel::isMaterialEditingLocked() const {
  const Record& record = *inputs_.record;
  if (isBeingRecorded()) return true;
  if (services_.live.recording.isFinalizing(recordID_)) return true;
  if (services_.live.jobs.activity(recordID_)) return true;
  const auto status = record.postRecordingStatus();
  const auto mode = record.transcriptionMode();
  if (status == PostRecordingStatus::pending &&
      (mode == RecordTranscriptionMode::realtimeLocal || mode == RecordTranscriptionMode::postRecordingLocal)) {
    return true;
  }
  return status == PostRecordingStatus::notRequired && mode == RecordTranscriptionMode::postRecordingLocal;
}

// Settled means that no more text is expected: the status is final, the recording is over and no
// job is active. For example, realtimeLocal with notRequired is settled once recording has ended,
// while the same mode with pending is not. Unless the text was just published,
// reloadTranscriptFromFile() refuses to read before this holds.
bool RecordDetailModel::isTranscriptSettled() const {
  const Record& record = *inputs_.record;
  const auto status = record.postRecordingStatus();
  const bool finished = status == PostRecordingStatus::completed ||
                        (status == PostRecordingStatus::notRequired &&
                         record.transcriptionMode() != RecordTranscriptionMode::postRecordingLocal);
  if (!finished || !isRecordingOver()) return false;
  return !services_.live.jobs.activity(recordID_);
}

// Recording ends in stages, so the record may no longer count as being recorded while its runtime
// or its finalization is still at work. All three have to be over.
bool RecordDetailModel::isRecordingOver() const {
  return !isBeingRecorded() && !services_.live.recording.hasActiveRuntime(recordID_) &&
         !services_.live.recording.isFinalizing(recordID_);
}

// While recording, the stored duration is passed over in favour of the live sample. A sample for
// another record, or none at all, gives 0.
double RecordDetailModel::currentDuration() const {
  if (!isBeingRecorded()) return inputs_.record->duration();
  const std::optional<RecordingSessionDurationSample> sample = services_.live.recording.durationSample();
  if (sample && sample->recordID == recordID_) return sample->duration;
  return 0;
}

// A live source wins over the draft and the loaded text. Its hook is optional and is called before
// the whole text is built.
std::string RecordDetailModel::currentTranscriptText() const {
  if (auto source = services_.live.transcripts.transcriptSource(recordID_)) {
    if (source->didMaterialize) source->didMaterialize();
    return text::toUtf8(source->text());
  }
  return transcriptDraft().text(recordID_, transcriptText_);
}

// The live or draft text is used except in one case: a local mode with status completed whose
// transcript is not settled, for instance because a job is active again. Then the text loaded
// earlier is used.
std::string RecordDetailModel::transcriptTextForCopy() const {
  const Record& record = *inputs_.record;
  const auto mode = record.transcriptionMode();
  const bool local = mode == RecordTranscriptionMode::realtimeLocal || mode == RecordTranscriptionMode::postRecordingLocal;
  if (isTranscriptSettled() || !local || record.postRecordingStatus() != PostRecordingStatus::completed) {
    return currentTranscriptText();
  }
  // Text in either current format is returned untouched. The two legacy forms are rewritten as
  // plain markdown, and text that no parser accepts is returned as it is.
  if (TranscriptDocument::parseTimecoded(transcriptText_) || TranscriptDocument::parsePlain(transcriptText_)) {
    return transcriptText_;
  }
  if (auto legacy = TranscriptDocument::parseLegacyHeader(transcriptText_)) {
    return TranscriptDocument::markdown(*legacy, TranscriptFormat::plain);
  }
  if (auto legacy = TranscriptDocument::parseLegacySpeakerLines(transcriptText_)) {
    return TranscriptDocument::markdown(*legacy, TranscriptFormat::plain);
  }
  return transcriptText_;
}

// Nothing is given out before the load is done. The texts come from the editor's state and not
// from the files, so edits still waiting for their save are included.
std::optional<RecordMaterialsSnapshot> RecordDetailModel::materialsSnapshot() const {
  if (!draftGate_.isLoaded(recordID_)) return std::nullopt;
  RecordMaterialsSnapshot snapshot;
  snapshot.recordID = recordID_;
  snapshot.title = hasContent(titleDraft_) ? titleDraft_ : strings().text(StringKey::newRecordTitle);
  snapshot.startDate = inputs_.record->date();
  snapshot.duration = currentDuration();
  snapshot.summary = summaryText_;
  snapshot.notes = notesText_;
  snapshot.transcript = transcriptTextForCopy();
  return snapshot;
}

std::string RecordDetailModel::materialCopyText(RecordTab tab) const {
  std::string material;
  switch (tab) {
    case RecordTab::notes: material = notesText_; break;
    case RecordTab::summary: material = summaryText_; break;
    case RecordTab::transcript:
      // While materials are locked, the transcript is taken as it currently stands, without the
      // conversion of legacy formats.
      material = isMaterialEditingLocked() ? currentTranscriptText() : transcriptTextForCopy();
      break;
  }
  // The namespace has to be written out: inside the class, the member of the same name hides the
  // free function.
  return korvello::materialCopyText(titleDraft_, inputs_.record->date(), material, strings());
}

// The store holds a draft for a field only while its text could not be saved, so having no draft
// means having no failure to show.
std::optional<std::string> RecordDetailModel::saveFailure(Field field) const {
  auto draft = inputs_.failedDrafts->draft(recordID_, field);
  if (!draft) return std::nullopt;
  return RecordFailedDrafts::failureMessage(draft->failureDetail, inputs_.strings);
}

std::optional<std::string> RecordDetailModel::titleSaveFailure() const { return saveFailure(Field::title); }

// ---- Loading -----------------------------------------------------------------------

void RecordDetailModel::appear() {
  watchesSettlement_ = true;
  // Raised before watchRecordingEnd() captures it; in the other order the new watch would take
  // itself for an outdated one.
  ++settlementWatch_;
  // Heard inside the queue's bookkeeping; the reload runs on a later turn.
  transcriptWritten_ = services_.live.jobs.observeTranscriptWritten(recordID_, [this] {
    // The state is remembered before the reload, so that when the transcript already counts as
    // settled, the recording watch does not see the same transition as new and read the file
    // twice.
    wasTranscriptSettled_ = isTranscriptSettled();
    reloadFinalTranscript(true);
  });
  watchRecordingEnd();
  startLoad();
}

void RecordDetailModel::retryLoad() { startLoad(); }

// The earlier load is cancelled but not awaited. It notices this after its current wait and leaves
// the state to the new one. The new task holds the model weakly, so a slow load does not keep a
// closed detail alive.
void RecordDetailModel::startLoad() {
  MainActor::assertIsolated();
  if (loading_) loading_->cancel();
  loading_ = spawn(TaskPriority::userInitiated, MainActor::executor(),
                   [weak = weak_from_this()]() -> Task<void> { co_await loadRecordMaterials(weak); });
}

// Goes from closed gate to open gate in a fixed order: wait for earlier exit saves, clear the
// record's failure, finish an interrupted edit, read the files, lay unsaved drafts and generated
// text over them. The strong pointer is released around each wait, and afterwards existence,
// cancellation and the record itself are tested again, as any of them may have changed.
Task<void> RecordDetailModel::loadRecordMaterials(std::weak_ptr<RecordDetailModel> weak) {
  auto self = weak.lock();
  if (!self) co_return;
  const Uuid recordID = self->recordID_;
  // The handle is cleared only by the load it belongs to.
  struct ClearLoading {
    // As a destructor this runs on each way out of the coroutine, early returns and exceptions
    // included, so a load that ended by itself does not leave loading_ set.
    std::weak_ptr<RecordDetailModel> weak;
    ~ClearLoading() {
      // startLoad() stores the new handle right after cancelling the old one, so a cancelled load
      // would otherwise clear its successor's.
      if (isTaskCancelled()) return;
      if (auto model = weak.lock()) {
        model->loading_.reset();
        model->notify();
      }
    }
  } clear{weak};

  // Closed before anything else, so that no field save can be scheduled while the texts are being
  // replaced.
  self->draftGate_ = {};
  if (self->pendingTitleSave_) self->pendingTitleSave_->cancel();
  if (self->pendingNotesSave_) self->pendingNotesSave_->cancel();
  if (self->pendingSummarySave_) self->pendingSummarySave_->cancel();
  self->rawTitleCommitSnapshot_.reset();
  self->notify();

  auto failedDrafts = self->inputs_.failedDrafts;
  self.reset();
  // Saves begun when this record was last left must have ended first; otherwise the files read
  // below could still hold the text from before them.
  co_await failedDrafts->waitForExitSaves(recordID);
  self = weak.lock();
  if (!self || isTaskCancelled() || !self->hasModelContext()) co_return;

  self->titleDraft_ = self->inputs_.record->title();
  std::exception_ptr clearError;
  try {
    // Copies are taken so that the model can be released during the two waits that follow.
    auto coordinator = self->services_.coordinator;
    auto record = self->inputs_.record;
    const RecordEditor editor = self->editor();
    self.reset();
    co_await coordinator->clearFailure(record);
    // What is read next is what an edit a crash cut short ends with; a
    // failure leaves the files as they are for the next edit to finish.
    try {
      Task<void> finishing = editor.finishInterruptedEdit(record);
      co_await std::move(finishing);
    } catch (...) {
      // Failing to finish the edit does not stop the load, unlike a failure of clearFailure(),
      // which reaches the outer handler.
      if (!isCancellation(std::current_exception())) {
        detailLog().error("An interrupted edit was not finished: {}", describe(std::current_exception()));
      }
    }
  } catch (...) {
    clearError = std::current_exception();
  }
  self = weak.lock();
  if (!self || isTaskCancelled()) co_return;
  if (!self->isCurrentRecord(recordID) || !self->hasModelContext()) co_return;
  // The gate stays closed and carries the reason for the view to show; retryLoad() starts over. A
  // cancellation ends the load without leaving a reason.
  if (clearError) {
    if (isCancellation(clearError)) co_return;
    self->draftGate_ = {std::nullopt, recordDirectoryFailureReason(clearError)};
    self->notify();
    co_return;
  }

  // An unsettled transcript is read together with the other files. A settled one is left to
  // reloadTranscriptFromFile() at the end, which also puts it into the draft for editing.
  const bool settled = self->isTranscriptSettled();
  self->wasTranscriptSettled_ = settled;
  self->applyLoadedMaterials(!settled);
  self->refreshAttributionWarning();
  // Compared while summaryText_ still holds the file's text. After restoreFailedDrafts() an
  // unsaved draft could decide the stored flag.
  self->syncHasSummaryFlag();
  self->scheduleSync();
  // The order decides who wins: unsaved drafts replace the texts from the files, and the
  // generation state comes last because it also judges whether a summary draft is outdated.
  self->restoreFailedDrafts();
  self->applySummaryGenerationState();
  const std::optional<RecordTab> tab = self->inputs_.window->detailTab();
  // A tab chosen earlier survives a load, except for the summary while the record is still being
  // recorded.
  if (!tab || (self->isBeingRecorded() && tab == RecordTab::summary)) self->chooseDefaultTab();
  self->draftGate_ = {recordID, std::nullopt};
  self->notify();
  if (settled) {
    self.reset();
    co_await reloadTranscriptFromFile(weak);
  }
}

void RecordDetailModel::transcriptFileChanged() {
  const std::shared_ptr<RecordTranscriptDraft>& draft = inputs_.transcriptDraft;
  // Its own write is no outside change; the write's end is checked anew.
  if (!draftGate_.isLoaded(recordID_) || draft->recordID() != recordID_ || draft->isWriting() ||
      !isTranscriptSettled()) {
    return;
  }
  const std::optional<std::string> path = fileSystemPathOf(inputs_.record->transcriptFilePath());
  const std::optional<std::string> text = readTextFile(path);
  // An unreadable file changes nothing in the editor, and text equal to what the draft last saved
  // holds no news.
  if (!path || !text || *text == draft->persisted()) return;
  // Without unsaved edits the file simply wins and is read again. With them, the outside text is
  // first kept as a copy and only then handed to the draft.
  if (!draft->hasUnsavedChanges()) {
    (void)spawn(TaskPriority::medium, MainActor::executor(), [weak = weak_from_this()]() -> Task<void> {
      co_await reloadTranscriptFromFile(weak);
    });
    return;
  }
  std::string copy;
  try {
    copy = editor().keepOutsideCopy(*path, *text);
  } catch (const std::exception& error) {
    // Nothing is replaced that is not kept: the edits wait in the editor.
    detailLog().error("The transcript changed outside could not be kept: {}", error.what());
    return;
  }
  transcriptOutsideCopy_ = copy;
  draft->adoptOutsideText(*text);
  notify();
}

// Reads the transcript file into the shared draft and drops results that came too late. A fresh
// identifier marks the newest read: if A starts and then B, B's identifier replaces A's, and A's
// text is discarded even if it arrives last. The draft's revision reveals edits made during the
// read in the same way.
Task<void> RecordDetailModel::reloadTranscriptFromFile(std::weak_ptr<RecordDetailModel> weak, bool published) {
  auto self = weak.lock();
  if (!self || (!published && !self->isTranscriptSettled())) co_return;
  const Uuid recordID = self->recordID_;
  const Uuid loadID = Uuid::random();
  self->transcriptLoadID_ = loadID;
  auto draft = self->inputs_.transcriptDraft;
  if (draft->isWriting() || draft->hasUnsavedChanges()) {
    if (draft->recordID() == recordID) {
      // The draft's text wins over the file.
      self->unavailableTabs_.erase(RecordTab::transcript);
      self->notify();
      co_return;
    }
    self.reset();
    // The draft still holds another record's unsaved text. Loading over it before a successful
    // flush would lose those edits, so a failed flush ends the reload.
    const bool flushed = co_await draft->flush();
    if (!flushed) co_return;
    self = weak.lock();
    if (!self) co_return;
  }
  // Taken after any flush, so that only changes made during the file read count against the
  // result.
  const Uuid revision = draft->revision();
  const std::optional<std::string> path = fileSystemPathOf(self->inputs_.record->transcriptFilePath());
  RecordTranscriptFileReading& files = self->services_.transcriptFiles;
  self.reset();
  std::optional<std::string> text = co_await files.read(path);
  self = weak.lock();
  if (!self || isTaskCancelled()) co_return;
  if (!self->isCurrentRecord(recordID) || !self->hasModelContext()) co_return;
  // A newer read started, or the user edited meanwhile.
  if (self->transcriptLoadID_ != loadID || draft->revision() != revision) co_return;
  if (text) {
    RecordDocumentSync* documents = &self->services_.documents;
    auto record = self->inputs_.record;
    // The save function captures the document service and the record, not the model, so the draft
    // can still write its text after this model is gone.
    draft->load(recordID, *text, [documents, record](std::string edited, std::string original) -> Task<void> {
      Task<void> saving = documents->saveEditedTranscript(std::move(edited), std::move(original), record);
      co_await std::move(saving);
    });
    // Moved only now, after the draft has been given the same text.
    self->transcriptText_ = std::move(*text);
    self->unavailableTabs_.erase(RecordTab::transcript);
  } else {
    self->unavailableTabs_.insert(RecordTab::transcript);
  }
  self->notify();
}

// An empty result may mean an empty file or one that could not be read, and only unavailableTabs_
// tells them apart, so callers that care must look there afterwards. A record without a path for
// the material counts as unavailable too.
std::string RecordDetailModel::readMaterialFile(const std::optional<std::string>& path, RecordTab tab) {
  if (auto text = readTextFile(path)) {
    unavailableTabs_.erase(tab);
    return std::move(*text);
  }
  unavailableTabs_.insert(tab);
  return {};
}

void RecordDetailModel::applyLoadedMaterials(bool includingTranscript) {
  const Record& record = *inputs_.record;
  notesText_ = readMaterialFile(fileSystemPathOf(record.notesFilePath()), RecordTab::notes);
  // With a live source the transcript file is not read, since currentTranscriptText() takes the
  // text from that source.
  const bool live = services_.live.transcripts.transcriptSource(recordID_) != nullptr;
  if (includingTranscript && !live) transcriptText_ = readMaterialFile(fileSystemPathOf(record.transcriptFilePath()),
                                                                       RecordTab::transcript);
  summaryText_ = readMaterialFile(fileSystemPathOf(record.summaryFilePath()), RecordTab::summary);
}

// Only a path that is known and leads to nothing counts as missing; a record without an audio path
// does not.
bool RecordDetailModel::isAudioFileMissing() const {
  if (!inputs_.record) return false;
  const std::optional<std::string> audio = fileSystemPathOf(inputs_.record->audioFilePath());
  return audio && !audio->empty() && !pathExists(*audio);
}

// Starts from no warning and derives one from the speaker data of a completed record. Status
// available with one speaker gives the single-speaker notice, while available with two gives none.
// Status unavailable gives a warning only if a reason is stored.
void RecordDetailModel::refreshAttributionWarning() {
  postRecordingWarning_.reset();
  const Record& record = *inputs_.record;
  const std::optional<std::string> path = fileSystemPathOf(record.speakerDataFilePath());
  if (record.postRecordingStatus() != PostRecordingStatus::completed || !path || path->empty()) return;
  std::optional<RecordSpeakerDocument> document;
  try {
    if (std::optional<std::string> bytes = readTextFile(path)) document = RecordSpeakerDocument::decode(*bytes);
  } catch (const std::exception&) {
    // Unreadable or undecodable speaker data shows no warning.
  }
  if (!document) return;
  // A recording whose voices came out as one says so, as one whose voices
  // could not be told apart does: its transcript names a single speaker.
  if (document->attributionStatus == RecordSpeakerAttributionStatus::available && document->speakers.size() == 1) {
    postRecordingWarning_ = PostRecordingWarning{PostRecordingWarning::Kind::singleSpeaker, std::nullopt};
    return;
  }
  if (document->attributionStatus != RecordSpeakerAttributionStatus::unavailable || !document->attributionReason) {
    return;
  }
  PostRecordingWarning warning;
  // Only a failed alignment has its own kind; other reasons are shown as a diarization problem.
  warning.kind = *document->attributionReason == RecordSpeakerAttributionReason::alignmentFailed
                     ? PostRecordingWarning::Kind::alignment
                     : PostRecordingWarning::Kind::diarization;
  warning.engineError = document->attributionEngineError;
  postRecordingWarning_ = std::move(warning);
}

std::string PostRecordingWarning::text(const AppStrings& strings) const {
  if (kind == Kind::singleSpeaker) return strings.text(StringKey::postRecordingSingleSpeakerNotice);
  const StringKey key =
      kind == Kind::alignment ? StringKey::postRecordingAlignmentWarning : StringKey::postRecordingDiarizationWarning;
  // The engine's error is optional. Without one, the warning is built from its key alone.
  std::optional<FullAudioEngineFailureView> error;
  if (engineError) error = fullAudioEngineFailureView(*engineError);
  return strings.postRecordingWarningDetail(key, error);
}

// The record is saved only if the flag really changes, so opening a record usually writes nothing.
// A failed save is logged and the load goes on.
void RecordDetailModel::syncHasSummaryFlag() {
  const bool has = hasContent(summaryText_);
  if (has == inputs_.record->hasSummary()) return;
  inputs_.record->setHasSummary(has);
  try {
    services_.model.save();
  } catch (...) {
    detailLog().error("Failed to save summary metadata: {}", describe(std::current_exception()));
  }
}

// Text whose save failed is newer than the file, so it replaces what was read. Its tab becomes
// available even if the file could not be read, as there is text to show. A running generation
// owns the summary, so no draft is put in its place.
void RecordDetailModel::restoreFailedDrafts() {
  const auto& drafts = *inputs_.failedDrafts;
  if (auto title = drafts.draft(recordID_, Field::title)) titleDraft_ = title->text;
  if (auto notes = drafts.draft(recordID_, Field::notes)) {
    notesText_ = notes->text;
    unavailableTabs_.erase(RecordTab::notes);
  }
  if (!isGeneratingSummary()) {
    if (auto summary = drafts.draft(recordID_, Field::summary)) {
      summaryText_ = summary->text;
      unavailableTabs_.erase(RecordTab::summary);
    }
  }
}

// Picks notes while recording, then a readable summary that has text or is being generated, then
// notes with text, and else the transcript. Blank summary and notes therefore lead to the
// transcript.
void RecordDetailModel::chooseDefaultTab() {
  RecordTab tab = RecordTab::transcript;
  if (isBeingRecorded()) {
    tab = RecordTab::notes;
  } else if (!unavailableTabs_.contains(RecordTab::summary) && (isGeneratingSummary() || hasContent(summaryText_))) {
    tab = RecordTab::summary;
  } else if (hasContent(notesText_)) {
    tab = RecordTab::notes;
  }
  inputs_.window->setDetailTab(tab);
}

void RecordDetailModel::scheduleSync() {
  (void)services_.documents.scheduleSync(inputs_.record);
}

// ---- Leaving -------------------------------------------------------------------------

void RecordDetailModel::disappear() {
  // The gate must stay open until the saves below are scheduled, because the scheduling functions
  // return without saving once it is closed. That is why it is reset only at the end.
  MainActor::assertIsolated();
  auto failedTitle = inputs_.failedDrafts->draft(recordID_, Field::title);
  const std::string toCommit = rawTitleCommitSnapshot_.value_or(titleDraft_);
  // A typed title that differs from the stored one is committed on leaving, unless exactly this
  // text has already failed to save; it then stays in the failed drafts without another attempt.
  const bool titleNeedsCommit = hasManualTitleDraft_ && titleDraft_ != inputs_.record->title() &&
                                (!failedTitle || failedTitle->text != toCommit);
  if (pendingTitleSave_ || titleNeedsCommit) {
    commitTitleDraft();
  } else {
    setManualTitleDraft(false);
  }
  // Replaces the delayed save with an immediate one, so that leaving does not wait out the pause.
  if (pendingNotesSave_) scheduleNotesSave(false);
  auto draft = inputs_.transcriptDraft;
  TaskHandle<void> flushing = spawn(TaskPriority::medium, MainActor::executor(), [draft]() -> Task<void> {
    (void)co_await draft->flush();
  });
  // During a generation the summary belongs to the generator, so a waiting edit is cancelled and
  // not written.
  if (isGeneratingSummary()) {
    if (pendingSummarySave_) pendingSummarySave_->cancel();
    pendingSummarySave_.reset();
  } else if (pendingSummarySave_) {
    scheduleSummarySave(false);
  }
  std::vector<TaskHandle<void>> tasks;
  if (pendingTitleSave_) tasks.push_back(*pendingTitleSave_);
  if (pendingNotesSave_) tasks.push_back(*pendingNotesSave_);
  tasks.push_back(flushing);
  if (pendingSummarySave_) tasks.push_back(*pendingSummarySave_);
  // The next load of this record waits for these handles before it reads the files.
  inputs_.failedDrafts->registerExitSaves(recordID_, std::move(tasks));
  if (loading_) loading_->cancel();
  loading_.reset();
  watchesSettlement_ = false;
  ++settlementWatch_;
  // The observer captured a plain pointer to this model, so the observation is dropped with the
  // appearance it was made for.
  transcriptWritten_.reset();
  draftGate_ = {};
  notify();
}

// Writes waiting edits at once while the detail stays open. With retryingFailures, a field whose
// last save failed is written as well, even if nothing is pending for it. The handles are
// registered so that a later load waits for them.
void RecordDetailModel::saveNow(bool retryingFailures) {
  MainActor::assertIsolated();
  const RecordFailedDrafts& failed = *inputs_.failedDrafts;
  const auto retries = [&](Field field) { return retryingFailures && failed.draft(recordID_, field).has_value(); };
  if (pendingTitleSave_ || retries(Field::title)) commitTitleDraft();
  if (pendingNotesSave_ || retries(Field::notes)) scheduleNotesSave(false);
  if ((pendingSummarySave_ || retries(Field::summary)) && !isGeneratingSummary()) scheduleSummarySave(false);
  std::vector<TaskHandle<void>> tasks;
  if (pendingTitleSave_) tasks.push_back(*pendingTitleSave_);
  if (pendingNotesSave_) tasks.push_back(*pendingNotesSave_);
  if (pendingSummarySave_) tasks.push_back(*pendingSummarySave_);
  inputs_.failedDrafts->registerExitSaves(recordID_, std::move(tasks));
}

// ---- Edits -------------------------------------------------------------------------

void RecordDetailModel::selectTab(RecordTab tab) {
  const std::optional<RecordTab> visible = visibleTab();
  if (!visible || *visible == tab) return;
  // If the transcript cannot be saved, the tab does not change and the unsaved text stays in front
  // of the user.
  performAfterTranscriptSaved([window = inputs_.window, tab] { window->setDetailTab(tab); });
}

// Runs the action at once, before returning, when this record has no transcript edits outstanding.
// Otherwise it runs on a later turn after a successful flush, and not at all if the flush fails,
// the model is gone or the record has lost its context. Actions should therefore not rely on
// having run when this returns.
void RecordDetailModel::performAfterTranscriptSaved(std::function<void()> action) {
  auto draft = inputs_.transcriptDraft;
  if (draft->recordID() != recordID_ || (!draft->isWriting() && !draft->hasUnsavedChanges())) {
    action();
    return;
  }
  (void)spawn(TaskPriority::medium, MainActor::executor(),
              [weak = weak_from_this(), draft, action = std::move(action)]() -> Task<void> {
                const bool flushed = co_await draft->flush();
                auto self = weak.lock();
                if (!flushed || !self || !self->hasModelContext()) co_return;
                action();
              });
}

// Observers hear only of a real change, while the title draft service is told on each call under
// this editor's own identifier.
void RecordDetailModel::setManualTitleDraft(bool editing) {
  if (hasManualTitleDraft_ != editing) {
    hasManualTitleDraft_ = editing;
    notify();
  }
  services_.titleDrafts.updateManualDraft(recordID_, titleEditorID_, editing);
}

// Each keystroke cancels the waiting save and schedules a new one. Blank text cancels as well but
// schedules nothing, so the stored title stays until the field is committed. The commit snapshot
// is dropped because it no longer matches what was typed.
void RecordDetailModel::titleDraftDidChange(std::string text) {
  if (!draftGate_.isLoaded(recordID_)) return;
  titleDraft_ = text;
  setManualTitleDraft(text != inputs_.record->title());
  rawTitleCommitSnapshot_.reset();
  std::optional<TaskHandle<void>> predecessor = pendingTitleSave_;
  if (predecessor) predecessor->cancel();
  scheduleTitleSave(std::move(text), true, predecessor);
  notify();
}

// The former title is saved and not merely shown again, because a delayed save may already have
// written what was typed in between. The failed draft goes first, so that titleSave() skips the
// write when the stored title already matches.
void RecordDetailModel::cancelTitleEditing(std::string restoring) {
  std::optional<TaskHandle<void>> predecessor = pendingTitleSave_;
  if (predecessor) predecessor->cancel();
  rawTitleCommitSnapshot_.reset();
  titleDraft_ = restoring;
  inputs_.failedDrafts->removeDraft(recordID_, Field::title);
  scheduleTitleSave(std::move(restoring), false, predecessor);
  notify();
}

void RecordDetailModel::commitTitleDraft() {
  std::optional<TaskHandle<void>> predecessor = pendingTitleSave_;
  if (predecessor) predecessor->cancel();
  pendingTitleSave_.reset();
  if (!draftGate_.isLoaded(recordID_)) {
    setManualTitleDraft(false);
    return;
  }
  // The raw text is remembered because titleDraft_ is overwritten with its normalized form. For "
  // Call " the field shows "Call", but a failed save keeps "  Call ", and a second commit starts
  // from the raw text again.
  const std::string raw = rawTitleCommitSnapshot_.value_or(titleDraft_);
  rawTitleCommitSnapshot_ = raw;
  titleDraft_ = normalizedTitle(raw, inputs_.strings);
  scheduleTitleSave(raw, false, predecessor);
  notify();
}

// Follows a title changed elsewhere only if the field still shows the old one. For a change from
// "A" to "B", a field with "A" becomes "B", while one with "Ax" keeps the user's typing.
void RecordDetailModel::recordTitleDidChange(const std::string& from, const std::string& to) {
  if (titleDraft_ != from || from == to) return;
  titleDraft_ = to;
  notify();
}

void RecordDetailModel::requestRename() {
  // A counter and not a flag, so that a second request still shows up as a change.
  ++renameRequest_;
  notify();
}

void RecordDetailModel::setNotesText(std::string text) {
  // Equal text is ignored, so an editor handing back the text it was given starts no save.
  if (!draftGate_.isLoaded(recordID_) || text == notesText_) return;
  notesText_ = std::move(text);
  scheduleNotesSave(true);
  notify();
}

void RecordDetailModel::setSummaryText(std::string text) {
  if (!draftGate_.isLoaded(recordID_) || text == summaryText_) return;
  summaryText_ = std::move(text);
  // The generator's own text coming back through the editor is no edit.
  if (auto state = summaryGenerationState(); state && state->text == summaryText_) return;
  // Without this, the next load would lay the generated text over the user's edit, since the
  // generation state is applied after the files are read.
  services_.summaryGenerations.discardState(recordID_);
  scheduleSummarySave(true);
  notify();
}

void RecordDetailModel::updateTranscriptBody(std::string text) {
  // The draft object is shared between records. Until this record's transcript is loaded into it,
  // typed text would end up in another record's draft.
  if (!draftGate_.isLoaded(recordID_) || inputs_.transcriptDraft->recordID() != recordID_) return;
  inputs_.transcriptDraft->updateBody(std::move(text));
}

// ---- Saving ------------------------------------------------------------------------

void RecordDetailModel::scheduleTitleSave(std::string text, bool debounced,
                                          std::optional<TaskHandle<void>> predecessor) {
  if (!draftGate_.isLoaded(recordID_)) return;
  // A field emptied while typing is not saved yet. On commit the save is not debounced, and blank
  // text becomes the default title.
  if (debounced && !hasContent(text)) return;
  std::string title = normalizedTitle(text, inputs_.strings);
  // The task owns the model, so a save that has begun can finish after the view has let go of it.
  pendingTitleSave_ = spawn(TaskPriority::medium, MainActor::executor(),
                            [self = shared_from_this(), predecessor, debounced, title = std::move(title),
                             raw = std::move(text), id = recordID_]() -> Task<void> {
                              co_await titleSave(self, predecessor, debounced, title, raw, id);
                            });
}

Task<void> RecordDetailModel::titleSave(std::shared_ptr<RecordDetailModel> self,
                                        std::optional<TaskHandle<void>> predecessor, bool debounced, std::string title,
                                        std::string rawTitle, Uuid recordID) {
  // Even a cancelled predecessor is awaited, as it may be in the middle of a write. The
  // cancellation test follows the wait, so of several quick keystrokes only the last gets as far
  // as writing.
  co_await awaitQuietly(predecessor);
  if (isTaskCancelled()) co_return;
  if (debounced) {
    try {
      co_await sleepFor(self->services_.clock, kTitleSaveDelay);
    } catch (const CancellationError&) {
      co_return;
    }
    if (isTaskCancelled()) co_return;
  }
  const auto& record = self->inputs_.record;
  // An existing failed draft leads into the write even if the title already matches, because only
  // a success there removes the draft.
  if (title != record->title() || self->inputs_.failedDrafts->draft(recordID, Field::title)) {
    std::exception_ptr error;
    try {
      RecordEdit edit;
      edit.title = title;
      Task<void> apply = self->editor().apply(record, std::move(edit));
      co_await std::move(apply);
    } catch (...) {
      error = std::current_exception();
    }
    if (!error) {
      if (self->isCurrentRecord(recordID)) {
        self->inputs_.failedDrafts->removeDraft(recordID, Field::title);
        self->scheduleSync();
      }
    } else if (!isOwnCancellation(error) && self->isCurrentRecord(recordID)) {
      self->recordFailedDraft(rawTitle, Field::title,
                              isOutOfSpace(error) ? Detail::diskFull()
                                                  : Detail::recordDirectory(recordDirectoryFailureReason(error)));
    }
  }
  // After a cancellation pendingTitleSave_ may already hold the successor's handle, which is not
  // this task's to clear.
  if (isTaskCancelled()) co_return;
  self->pendingTitleSave_.reset();
  self->setManualTitleDraft(false);
  self->notify();
}

void RecordDetailModel::scheduleNotesSave(bool debounced) {
  if (!draftGate_.isLoaded(recordID_)) return;
  std::optional<TaskHandle<void>> predecessor = pendingNotesSave_;
  if (predecessor) predecessor->cancel();
  // The text is copied now; typing that follows schedules a save of its own with its own copy.
  pendingNotesSave_ = spawn(TaskPriority::medium, MainActor::executor(),
                            [self = shared_from_this(), predecessor, debounced, text = notesText_,
                             id = recordID_]() -> Task<void> {
                              co_await notesSave(self, predecessor, debounced, text, id);
                            });
}

Task<void> RecordDetailModel::notesSave(std::shared_ptr<RecordDetailModel> self,
                                        std::optional<TaskHandle<void>> predecessor, bool debounced, std::string text,
                                        Uuid recordID) {
  // Cancelling does not undo a write already under way. Waiting for it keeps the older text from
  // landing on top of the newer one.
  co_await awaitQuietly(predecessor);
  std::exception_ptr error;
  try {
    if (debounced) co_await sleepFor(self->services_.clock, kMaterialSaveDelay);
    // Also stops an undelayed save that was cancelled while it waited for its predecessor. The
    // error goes to the handler below, where the task's own cancellation leaves no failed draft.
    checkCancellation();
    RecordEdit edit;
    edit.notes = text;
    // Named, not a temporary of the co_await expression: g++ 12 destroys
    // some of those twice.
    Task<void> apply = self->editor().apply(self->inputs_.record, std::move(edit));
    co_await std::move(apply);
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) {
    if (self->isCurrentRecord(recordID)) {
      self->unavailableTabs_.erase(RecordTab::notes);
      self->inputs_.failedDrafts->removeDraft(recordID, Field::notes);
      self->scheduleSync();
    }
  } else if (!isOwnCancellation(error) && self->isCurrentRecord(recordID)) {
    self->recordFailedDraft(text, Field::notes, failureDetailOf(error));
  }
  if (isTaskCancelled()) co_return;
  self->pendingNotesSave_.reset();
  self->notify();
}

void RecordDetailModel::scheduleSummarySave(bool debounced) {
  // While a generation runs its text owns the summary, so nothing is scheduled and summaryText_ is
  // left unsaved here.
  if (!draftGate_.isLoaded(recordID_) || isGeneratingSummary()) return;
  std::optional<TaskHandle<void>> predecessor = pendingSummarySave_;
  if (predecessor) predecessor->cancel();
  pendingSummarySave_ = spawn(TaskPriority::medium, MainActor::executor(),
                              [self = shared_from_this(), predecessor, debounced, text = summaryText_,
                               id = recordID_]() -> Task<void> {
                                co_await summarySave(self, predecessor, debounced, text, id);
                              });
}

Task<void> RecordDetailModel::summarySave(std::shared_ptr<RecordDetailModel> self,
                                          std::optional<TaskHandle<void>> predecessor, bool debounced,
                                          std::string text, Uuid recordID) {
  co_await awaitQuietly(predecessor);
  std::exception_ptr error;
  bool wrote = false;
  try {
    if (debounced) co_await sleepFor(self->services_.clock, kMaterialSaveDelay);
    checkCancellation();
    // Asked again because a generation may have begun during the waits. In that case wrote stays
    // false, and neither the success steps nor the failure steps run, so an existing draft is left
    // alone.
    if (!self->isGeneratingSummary()) {
      // The former file and flag stay as they were unless both change.
      RecordEdit edit;
      edit.summary = text;
      Task<void> apply = self->editor().apply(self->inputs_.record, std::move(edit));
      co_await std::move(apply);
      wrote = true;
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (!error && wrote) {
    if (self->isCurrentRecord(recordID)) {
      self->unavailableTabs_.erase(RecordTab::summary);
      self->inputs_.failedDrafts->removeDraft(recordID, Field::summary);
      self->scheduleSync();
    }
  } else if (error && !isOwnCancellation(error) && self->isCurrentRecord(recordID)) {
    self->recordFailedDraft(text, Field::summary, failureDetailOf(error));
  }
  if (isTaskCancelled()) co_return;
  self->pendingSummarySave_.reset();
  self->notify();
}

void RecordDetailModel::recordFailedDraft(std::string text, Field field, Detail detail) {
  // A summary draft belongs to the generation state it was typed over, so
  // that a later generation replaces it and a mere re-read does not.
  std::optional<std::int64_t> revision;
  if (field == Field::summary) {
    if (auto state = summaryGenerationState()) revision = state->revision;
  }
  inputs_.failedDrafts->setDraft(recordID_, field, {std::move(text), std::move(detail), revision});
}

// ---- Summary generation ------------------------------------------------------------

namespace {

// Separates failures the user can expect, such as missing configuration, network trouble or an
// empty transcript, from those that point to something going wrong inside. The switch has no
// default, so a compiler that warns about unhandled enumerators can point to a new one; a value
// outside the list counts as unexpected.
bool isUnexpectedSummaryFailure(SummaryFailureReason::Case reason) {
  using C = SummaryFailureReason::Case;
  switch (reason) {
    case C::persistenceRollback: case C::storage: case C::invalidResponse: case C::unknown: case C::persistence:
    case C::emptyResponse: case C::automaticTranscriptRead: case C::automaticNotesRead:
    case C::automaticExistingSummaryRead:
      return true;
    case C::http: case C::invalidConfiguration: case C::sessionUnavailable: case C::network:
    case C::apiNotConfigured: case C::emptyTranscript: case C::busy: case C::blockedByPostProcessing:
      return false;
  }
  return true;
}

}  // namespace

bool RecordDetailModel::isGeneratingSummary() const {
  return services_.summaryGenerations.isGenerating(recordID_);
}

std::optional<RecordSummaryGenerationState> RecordDetailModel::summaryGenerationState() const {
  return services_.summaryGenerations.state(recordID_);
}

bool RecordDetailModel::hasTranscriptText() const {
  // A live source decides alone, even when it has no text yet and the draft does.
  if (auto source = services_.live.transcripts.transcriptSource(recordID_)) return source->hasText();
  // The body only: a format marker line alone is no transcript.
  const RecordTranscriptDraft& draft = transcriptDraft();
  return hasContent(draft.recordID() == recordID_ ? draft.body() : transcriptText_);
}

bool RecordDetailModel::isSummaryServiceSetUp() const { return services_.summaries.isSummaryServiceSetUp(); }

// Each condition here needs its counterpart in summaryUnavailableReason(). A refusal added only
// here would be explained to the user as an empty transcript, which is the last answer given
// there.
bool RecordDetailModel::canGenerateSummary() const {
  if (!isSummaryServiceSetUp()) return false;
  if (isBeingRecorded()) return false;
  if (services_.live.recording.isFinalizing(recordID_)) return false;
  if (!draftGate_.isLoaded(recordID_)) return false;
  if (isPostRecordingProcessingExpected()) return false;
  if (unavailableTabs_.contains(RecordTab::transcript)) return false;
  return hasTranscriptText();
}

// Either sign is enough: the stored flag may lag behind text that has not been saved yet.
bool RecordDetailModel::hasSummaryContent() const { return inputs_.record->hasSummary() || hasContent(summaryText_); }

std::optional<std::string> RecordDetailModel::summaryFailureMessage() const {
  auto state = summaryGenerationState();
  if (!state || !state->failureReason) return std::nullopt;
  return state->failureReason->localizedMessage(strings());
}

bool RecordDetailModel::isSummaryFailureUnexpected() const {
  auto state = summaryGenerationState();
  return state && state->failureReason && isUnexpectedSummaryFailure(state->failureReason->reasonCase);
}

std::string RecordDetailModel::summaryProgressText() const {
  auto state = summaryGenerationState();
  if (state && state->isRetrying) {
    // A retry that has received 0 characters is announced as a restart; once text arrives, it is
    // announced as generating again.
    return strings().text(state->progress.receivedCharacterCount == 0 ? StringKey::summaryRestarting
                                                                      : StringKey::summaryGeneratingAgain);
  }
  return strings().text(StringKey::summaryGenerating);
}

std::string RecordDetailModel::summaryMenuTitle() const {
  if (isGeneratingSummary()) return strings().text(StringKey::summaryStopGeneration);
  return strings().text(hasSummaryContent() ? StringKey::regenerateSummary : StringKey::generateSummary);
}

bool RecordDetailModel::isSummaryMenuEnabled() const { return isGeneratingSummary() || canGenerateSummary(); }

std::optional<std::string> RecordDetailModel::summaryUnavailableReason() const {
  if (isSummaryMenuEnabled()) return std::nullopt;
  if (!isSummaryServiceSetUp()) return strings().text(StringKey::summaryAPINotConfigured);
  if (isBeingRecorded() || services_.live.recording.isFinalizing(recordID_) || isPostRecordingProcessingExpected()) {
    return strings().text(StringKey::summaryBlockedByPostProcessing);
  }
  // A record still loading gives no reason, since nothing is wrong yet.
  if (!draftGate_.isLoaded(recordID_)) return std::nullopt;
  if (unavailableTabs_.contains(RecordTab::transcript)) return strings().text(StringKey::unavailableFileContent);
  return strings().text(StringKey::summaryEmptyTranscript);
}

void RecordDetailModel::performSummaryMenuAction() {
  // One menu command does both jobs, so a running generation turns it into a stop. The task owns
  // the model until the cancellation is through.
  if (isGeneratingSummary()) {
    (void)spawn(TaskPriority::medium, MainActor::executor(),
                [self = shared_from_this()]() -> Task<void> { co_await self->cancelSummaryGeneration(); });
    return;
  }
  retrySummaryGeneration();
}

void RecordDetailModel::retrySummaryGeneration() {
  // Checked here and again in generateSummary(), because a flush in between can take several turns
  // in which a recording or a job may start.
  if (!canGenerateSummary()) return;
  performAfterTranscriptSaved([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->generateSummary();
  });
}

void RecordDetailModel::generateSummary() {
  if (!canGenerateSummary()) return;
  // Read from the file and not from transcriptText_, which keeps the text as it was loaded, while
  // edits go through the draft and have just been flushed to the file.
  const std::string transcript = readMaterialFile(fileSystemPathOf(inputs_.record->transcriptFilePath()),
                                                  RecordTab::transcript);
  // The user is taken to the transcript tab, where the unreadable file is the thing to see, and no
  // generation starts.
  if (unavailableTabs_.contains(RecordTab::transcript)) {
    inputs_.window->setDetailTab(RecordTab::transcript);
    notify();
    return;
  }
  if (!hasContent(transcript)) return;
  inputs_.window->setDetailTab(RecordTab::summary);
  // The generator reads the notes from their file: an edit still waiting
  // for its pause is written now. Without one the file already holds them.
  if (pendingNotesSave_) scheduleNotesSave(false);
  // A waiting save would otherwise write the old summary while the new one is being made. The
  // current text is still handed to the generator below.
  if (pendingSummarySave_) pendingSummarySave_->cancel();
  pendingSummarySave_.reset();
  (void)services_.summaries.startManualSummary(inputs_.record, summaryText_, transcript, notesText_);
  applySummaryGenerationState();
  notify();
}

Task<void> RecordDetailModel::cancelSummaryGeneration() {
  // Holds the model through the wait below, whatever the caller keeps.
  auto self = shared_from_this();
  co_await services_.summaryGenerations.cancelActiveGeneration();
  self->applySummaryGenerationState();
  self->notify();
}

// Brings the generator's text into the editor. A running generation removes a failed summary draft
// outright. After it has ended, only outdated drafts are removed, and one that is left wins over
// the generated text.
void RecordDetailModel::applySummaryGenerationState() {
  auto state = summaryGenerationState();
  if (!state) return;
  appliedSummaryRevision_ = state->revision;
  RecordFailedDrafts& drafts = *inputs_.failedDrafts;
  drafts.removeStaleSummaryDraft(recordID_, state->revision);
  if (state->isGenerating) {
    drafts.removeDraft(recordID_, Field::summary);
  } else if (drafts.draft(recordID_, Field::summary)) {
    return;
  }
  summaryText_ = state->text;
  const std::optional<std::string> path = fileSystemPathOf(inputs_.record->summaryFilePath());
  // Available only if the record names a summary file; text in memory alone does not clear the
  // mark.
  if (path && !path->empty()) unavailableTabs_.erase(RecordTab::summary);
  // Scheduled once the generation has ended, not for each partial text on the way.
  if (!state->isGenerating) scheduleSync();
}

void RecordDetailModel::followSummaryGenerationState() {
  auto state = summaryGenerationState();
  // Does nothing for a state already taken over: after applying revision 7, another call at 7
  // returns and one at 8 applies the new text. Edits made since are thus not overwritten by a
  // repeated call.
  if (!state || state->revision == appliedSummaryRevision_) return;
  applySummaryGenerationState();
}

// ---- Observers -------------------------------------------------------------------------

void RecordDetailModel::notify() { observers_.notify(); }

}  // namespace korvello
