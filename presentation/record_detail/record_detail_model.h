// `RecordDetailModel`: the editing state of the record detail for one shown
// record, without widgets. It loads the record's notes, summary and final
// transcript (the transcript through the window's `RecordTranscriptDraft`),
// chooses the default tab, keeps the draft gate (editors and tab actions work
// only while the record's materials are loaded), saves title, notes and
// summary edits, each as a record edit of records/, after a pause (title
// 1.0 s, notes and summary 0.3 s) and at once when the view goes away,
// handing those saves to `RecordFailedDrafts` so that the next view of the
// record waits for them. A save that fails keeps its text in
// `RecordFailedDrafts`; the next load puts it back.
//
//   auto model = RecordDetailModel::create(services, inputs);
//   model->appear();              // the load starts
//   model->setNotesText("...");   // written 0.3 s later
//   model->disappear();           // pending saves run now, as exit saves
//
// Results of asynchronous work apply only while their identity still holds:
// the record ID captured at the start, the transcript read's own load ID and
// the draft's edit revision.
//
// Main actor only: every member and every task, except the read of the
// final transcript file, which runs on the shared pool. Ownership rule:
// create with `create`; the load task holds the model weakly, the save tasks
// strongly (they outlive the view that started them). The services must
// outlive every model and its saves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "core/durable_file_system.h"
#include "core/observer_list.h"
#include "core/uuid.h"
#include "domain/settings/app_strings.h"
#include "domain/transcription/full_audio_transcription_engine_error.h"
#include "platform/store/model_saving.h"
#include "presentation/active_recording_state.h"
#include "presentation/record_detail/record_detail_live_services.h"
#include "presentation/record_detail/record_detail_summaries.h"
#include "presentation/record_detail/record_failed_drafts.h"
#include "presentation/record_detail/record_tab.h"
#include "presentation/record_detail/record_transcript_draft.h"
#include "presentation/record_detail/record_transcript_file_reading.h"
#include "recording/values/recording_session_values.h"
#include "records/directory/record_directory_failure_reason.h"
#include "records/edit/record_editor.h"
#include "records/files/record_directory_opening.h"
#include "records/files/record_document_sync.h"
#include "records/files/record_materials_markdown_formatter.h"
#include "services/meeting_titles/manual_title_drafts.h"
#include "services/summaries/record_summary_generation_state.h"
#include "services/summaries/record_summary_generations.h"

namespace korvello {

class Record;
class RecordEditCoordinating;

// What the detail needs of the services around it: ports that must outlive
// every model and its saves. What a build does not offer, the composition
// root fills with a port that does nothing.
struct RecordDetailServices {
  MonotonicClock& clock;  // the debounce delays
  // The record file's rewrites and the save of an edited transcript.
  RecordDocumentSync& documents;
  RecordTranscriptFileReading& transcriptFiles;
  // The model context's save (the summary flag).
  store::ModelSaving& model;
  // The meeting-title coordinator's manual draft registration.
  ManualTitleDrafts& titleDrafts;
  // The manual start of a summary, and the generations the tab shows.
  RecordDetailSummaries& summaries;
  RecordSummaryGenerations& summaryGenerations;
  // "Show in file manager".
  RecordDirectoryOpening& recordDirectory;
  // The running recording, the record's post-recording job and its live
  // transcript.
  RecordDetailLiveServices live;
  // The record operations, and the title renames of the record's edits.
  std::shared_ptr<RecordEditCoordinating> coordinator{};  // required
  // The largest pause that still merges two lines of one speaker.
  double transcriptMergeGapSeconds = 5;
  // Notes, summary and a kept outside copy of the transcript are written
  // through it.
  std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production();
};

// What the window holds of the shown record: its recording state as it is
// now and its tab binding.
class RecordDetailWindowBinding {
public:
  virtual ~RecordDetailWindowBinding() = default;
  // Absent while the record is not being recorded.
  virtual std::optional<ActiveRecordingState> recordingState() const = 0;
  virtual std::optional<RecordTab> detailTab() const = 0;
  virtual void setDetailTab(RecordTab tab) = 0;
};

struct RecordDetailInputs {
  std::shared_ptr<Record> record;  // required
  AppStrings strings{AppLanguage::en};
  std::shared_ptr<RecordDetailWindowBinding> window;       // required
  std::shared_ptr<RecordTranscriptDraft> transcriptDraft;  // required
  std::shared_ptr<RecordFailedDrafts> failedDrafts;        // required
};

// What the post-recording status area says of a completed record whose
// speakers could not be attributed (alignment or diarization failed), with
// the engine's error when the speaker data names one.
struct PostRecordingWarning {
  // singleSpeaker: attribution worked but told only one voice apart.
  enum class Kind { alignment, diarization, singleSpeaker };
  Kind kind = Kind::diarization;
  std::optional<FullAudioTranscriptionEngineError> engineError;
  friend bool operator==(const PostRecordingWarning&, const PostRecordingWarning&) = default;

  std::string text(const AppStrings& strings) const;
};

struct RecordDetailDraftGate {
  std::optional<Uuid> loadedRecordID;
  std::optional<RecordDirectoryFailureReason> loadingError;
  bool isLoaded(const Uuid& recordID) const { return loadedRecordID == recordID; }
  bool operator==(const RecordDetailDraftGate&) const = default;
};

// A text has content when something other than white space and line breaks
// is left.
bool hasContent(std::string_view text);
// The title a text saves as: trimmed; "newRecordTitle" when nothing is left.
std::string normalizedTitle(std::string_view text, const AppStrings& strings);

class RecordDetailModel : public std::enable_shared_from_this<RecordDetailModel> {
public:
  static constexpr std::chrono::milliseconds kTitleSaveDelay{1000};
  static constexpr std::chrono::milliseconds kMaterialSaveDelay{300};

  static std::shared_ptr<RecordDetailModel> create(RecordDetailServices services, RecordDetailInputs inputs);
  ~RecordDetailModel();
  RecordDetailModel(const RecordDetailModel&) = delete;
  RecordDetailModel& operator=(const RecordDetailModel&) = delete;

  const std::shared_ptr<Record>& record() const { return inputs_.record; }
  const RecordDetailServices& services() const { return services_; }
  const Uuid& recordID() const { return recordID_; }
  const AppStrings& strings() const { return inputs_.strings; }
  const RecordTranscriptDraft& transcriptDraft() const { return *inputs_.transcriptDraft; }
  const RecordFailedDrafts& failedDrafts() const { return *inputs_.failedDrafts; }

  // ---- State -----------------------------------------------------------------
  const RecordDetailDraftGate& draftGate() const { return draftGate_; }
  const std::string& titleDraft() const { return titleDraft_; }
  bool hasManualTitleDraft() const { return hasManualTitleDraft_; }
  const std::string& notesText() const { return notesText_; }
  const std::string& transcriptText() const { return transcriptText_; }
  // Where the text another program wrote into the transcript file while the
  // editor held unsaved edits is kept; none while that did not happen.
  const std::optional<std::string>& transcriptOutsideCopy() const { return transcriptOutsideCopy_; }
  // The transcript file may have been changed outside (another program's
  // save, often by rename): without unsaved edits its text is shown; with
  // them both are kept, the file taking the edits.
  void transcriptFileChanged();
  const std::string& summaryText() const { return summaryText_; }
  const std::set<RecordTab>& unavailableTabs() const { return unavailableTabs_; }
  const Uuid& titleEditorID() const { return titleEditorID_; }
  bool hasPendingTitleSave() const { return pendingTitleSave_.has_value(); }
  bool hasPendingNotesSave() const { return pendingNotesSave_.has_value(); }
  bool hasPendingSummarySave() const { return pendingSummarySave_.has_value(); }
  bool hasPendingSaves() const { return hasPendingTitleSave() || hasPendingNotesSave() || hasPendingSummarySave(); }
  // Whether the load task is still running.
  bool isLoading() const { return loading_.has_value(); }
  // Set by `refreshAttributionWarning`; shown only while the record's
  // post-recording status is completed.
  const std::optional<PostRecordingWarning>& postRecordingWarning() const { return postRecordingWarning_; }
  // Whether the record names an audio file that is not in its folder, asked
  // of the disk at each call: what the detail says of the audio is what is
  // there when it says it (a stop publishes the file after the detail
  // loaded), whatever the audio-deletion setting says now.
  bool isAudioFileMissing() const;

  // ---- Derived -----------------------------------------------------------------
  // `detailTab` while the gate is loaded for the record, else none.
  std::optional<RecordTab> visibleTab() const;
  bool isBeingRecorded() const { return recordingState().has_value(); }
  std::optional<ActiveRecordingState> recordingState() const;
  // No post-recording pass: a cloud record, or a live one that needs none.
  bool showsPlainTranscript() const;
  bool isPostRecordingProcessingExpected() const;
  bool isSummaryEnabled() const { return !isBeingRecorded(); }
  bool isMaterialEditingLocked() const;
  bool isTranscriptSettled() const;
  bool isGeneratingSummary() const;
  std::optional<RecordSummaryGenerationState> summaryGenerationState() const;
  // Whether the generate action is allowed now: a summary service, not
  // recorded or finalized, materials loaded, no processing expected, a
  // readable transcript with text.
  bool canGenerateSummary() const;
  bool isSummaryServiceSetUp() const;
  bool hasSummaryContent() const;
  bool hasTranscriptText() const;
  // The failure card's message, and whether the failure was unexpected
  // (the card then adds the feedback hint).
  std::optional<std::string> summaryFailureMessage() const;
  bool isSummaryFailureUnexpected() const;
  std::string summaryProgressText() const;
  // The summary action: generate, regenerate or stop.
  std::string summaryMenuTitle() const;
  bool isSummaryMenuEnabled() const;
  // Why the summary action cannot be chosen now, for its tooltip and
  // accessible description; none while it can, or while the materials load.
  std::optional<std::string> summaryUnavailableReason() const;
  void performSummaryMenuAction();
  double currentDuration() const;
  // The transcript the screen holds: the live source's text while there is
  // one, else the draft's text of this record, else the loaded file.
  std::string currentTranscriptText() const;
  // What the copies take: a finished local transcript not yet settled in
  // the editor is taken from the file, an older layout rendered again in
  // the plain format; else `currentTranscriptText`.
  std::string transcriptTextForCopy() const;
  // The materials of the copy of all materials; none while not loaded.
  std::optional<RecordMaterialsSnapshot> materialsSnapshot() const;
  // The text of one material's copy.
  std::string materialCopyText(RecordTab tab) const;
  // The rename counter; the title editor takes the focus when it grows.
  int renameRequest() const { return renameRequest_; }
  // The save-error row's text for the title, when a failed title draft exists.
  std::optional<std::string> titleSaveFailure() const;
  std::optional<std::string> saveFailure(RecordFailedDrafts::Field field) const;

  // ---- Lifecycle -----------------------------------------------------------------
  // The view appeared: the load task starts, and the final transcript is
  // loaded whenever it settles while the view is shown.
  void appear();
  // The retry of a failed load.
  void retryLoad();
  // The view goes away: pending saves run now and are handed over as exit
  // saves; the load stops; the gate closes.
  void disappear();
  // Quitting: pending title, notes and summary saves run now (the view
  // stays); the tasks are registered as exit saves. `retryingFailures`
  // also writes again the fields whose last save failed.
  void saveNow(bool retryingFailures = false);

  // ---- Edits -----------------------------------------------------------------
  void selectTab(RecordTab tab);
  void titleDraftDidChange(std::string text);
  void cancelTitleEditing(std::string restoring);
  void commitTitleDraft();
  // The stored title changed: the draft follows it unless the user changed it.
  void recordTitleDidChange(const std::string& from, const std::string& to);
  void requestRename();
  void setNotesText(std::string text);
  void setSummaryText(std::string text);
  void updateTranscriptBody(std::string text);
  void retryNotesSave() { scheduleNotesSave(false); }
  // Writes the transcript draft again; once saved, a draft of another record
  // gives way to this record's transcript.
  void retryTranscriptSave();
  void retrySummarySave() { scheduleSummarySave(false); }
  // Runs `action` at once unless this record's transcript draft is writing
  // or unsaved; then after its flush, dropped when the flush fails or the
  // record went away.
  void performAfterTranscriptSaved(std::function<void()> action);
  void generateSummary();
  void retrySummaryGeneration();
  Task<void> cancelSummaryGeneration();
  // Mirrors the generation state into the summary text, the failed summary
  // draft and the unavailable tabs.
  void applySummaryGenerationState();
  // Applies the state once its revision changed; call after changes.
  void followSummaryGenerationState();

  // Called on the main actor after the state changed.
  [[nodiscard]] ObserverRegistration addObserver(std::function<void()> observer) {
    return observers_.add(std::move(observer));
  }

private:
  RecordDetailModel(RecordDetailServices services, RecordDetailInputs inputs);
  // Every change of the record's files and values goes through it.
  RecordEditor editor() const;
  bool isCurrentRecord(const Uuid& id) const;
  bool hasModelContext() const;
  void notify();
  void startLoad();
  static Task<void> loadRecordMaterials(std::weak_ptr<RecordDetailModel> weak);
  // Reads the transcript file when it is settled, or, `published`, when a
  // job just published it (even if the record's status could not be saved).
  static Task<void> reloadTranscriptFromFile(std::weak_ptr<RecordDetailModel> weak, bool published = false);
  // No recording of the record runs, is being finalized or is shown as running.
  bool isRecordingOver() const;
  // Observes the end of the record's recording from `appear` until
  // `disappear`: a transcript it settles is loaded on a later turn.
  void watchRecordingEnd();
  // Loads the final transcript, once the detail has loaded the record.
  void reloadFinalTranscript(bool published);
  std::string readMaterialFile(const std::optional<std::string>& path, RecordTab tab);
  void applyLoadedMaterials(bool includingTranscript);
  void syncHasSummaryFlag();
  // Reads the record's speaker data again: the warning of a completed record
  // whose attribution is unavailable for a stated reason, else none; and
  // looks for its audio file.
  void refreshAttributionWarning();
  void restoreFailedDrafts();
  void chooseDefaultTab();
  void setManualTitleDraft(bool editing);
  void scheduleSync();

  void scheduleTitleSave(std::string text, bool debounced, std::optional<TaskHandle<void>> predecessor);
  void scheduleNotesSave(bool debounced);
  void scheduleSummarySave(bool debounced);
  static Task<void> titleSave(std::shared_ptr<RecordDetailModel> self, std::optional<TaskHandle<void>> predecessor,
                              bool debounced, std::string title, std::string rawTitle, Uuid recordID);
  static Task<void> notesSave(std::shared_ptr<RecordDetailModel> self, std::optional<TaskHandle<void>> predecessor,
                              bool debounced, std::string text, Uuid recordID);
  static Task<void> summarySave(std::shared_ptr<RecordDetailModel> self, std::optional<TaskHandle<void>> predecessor,
                                bool debounced, std::string text, Uuid recordID);
  void recordFailedDraft(std::string text, RecordFailedDrafts::Field field, RecordFailedDrafts::FailureDetail detail);

  const RecordDetailServices services_;
  const RecordDetailInputs inputs_;
  const Uuid recordID_;

  int renameRequest_ = 0;
  Uuid titleEditorID_ = Uuid::random();
  bool hasManualTitleDraft_ = false;
  std::string titleDraft_;
  std::optional<std::string> rawTitleCommitSnapshot_;
  std::string notesText_;
  std::optional<std::string> transcriptOutsideCopy_;
  std::string transcriptText_;
  Uuid transcriptLoadID_ = Uuid::random();
  std::string summaryText_;
  std::set<RecordTab> unavailableTabs_;
  std::optional<PostRecordingWarning> postRecordingWarning_;
  std::optional<TaskHandle<void>> pendingTitleSave_;
  std::optional<TaskHandle<void>> pendingNotesSave_;
  std::optional<TaskHandle<void>> pendingSummarySave_;
  RecordDetailDraftGate draftGate_;
  bool wasTranscriptSettled_ = false;
  // While shown: a job published the record's transcript.
  ObserverRegistration transcriptWritten_;
  // The watch that is current; an older one's change is dropped.
  std::uint64_t settlementWatch_ = 0;
  bool watchesSettlement_ = false;
  std::optional<std::int64_t> appliedSummaryRevision_;
  std::optional<TaskHandle<void>> loading_;
  ObserverRegistration draftObserver_;
  ObserverRegistration failedDraftsObserver_;
  ObserverList<> observers_;
};

}  // namespace korvello
