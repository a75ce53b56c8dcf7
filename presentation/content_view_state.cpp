#include "presentation/content_view_state.h"

#include <cassert>

#include "domain/settings/app_settings.h"
#include "presentation/main_window_alerts.h"
#include "presentation/recording_banner_presentation.h"

namespace korvello {

ContentViewState::ContentViewState(ContentViewEnvironment environment)
    : environment_(std::move(environment)),
      automaticLanguage_(appLanguageFromPreferredLanguages(environment_.preferredLanguages.preferredLanguages())) {
  assert(environment_.appSettings != nullptr);
}

ContentViewState::~ContentViewState() {
  if (recordingImport_) recordingImport_->detach();
  for (auto* task : {&launchPassTask_, &livePollTask_, &pendingSidebarSelection_}) {
    if (*task) (*task)->cancel();
  }
}

ContentViewState::ObserverID ContentViewState::addObserver(std::function<void()> observer) {
  observers_.emplace_back(nextObserverID_, std::move(observer));
  return nextObserverID_++;
}

void ContentViewState::removeObserver(ObserverID id) {
  std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

void ContentViewState::notify() {
  updateLiveProgressPoll();
  // A copy: an observer may remove itself.
  auto observers = observers_;
  for (auto& [id, observer] : observers) observer();
}

void ContentViewState::setSelection(std::optional<SidebarDestination> selection) {
  bool changed = selection != selection_;
  selection_ = selection;
  // A remembered tab belongs to its record only.
  if (changed && detailTabSelection_ && (!selection_ || selection_->recordID != detailTabSelection_->recordID)) {
    detailTabSelection_.reset();
  }
  notify();
}

void ContentViewState::setDetailTabSelection(std::optional<DetailTabSelection> selection) {
  detailTabSelection_ = selection;
  notify();
}

void ContentViewState::setPendingRecordDeletion(std::vector<PendingRecordDeletion> deletions) {
  pendingRecordDeletion_ = std::move(deletions);
  notify();
}

void ContentViewState::setActiveRecording(std::optional<ActiveRecording> recording) {
  std::optional<Uuid> before = activeRecording_ ? std::optional(activeRecording_->id) : std::nullopt;
  std::optional<Uuid> after = recording ? std::optional(recording->id) : std::nullopt;
  activeRecording_ = recording;
  // When the recording of the record on screen ends, its detail turns to
  // the transcript.
  if (selection_ && before == selection_->recordID && after != selection_->recordID) {
    detailTabSelection_ = DetailTabSelection{selection_->recordID, RecordTab::transcript};
  }
  notify();
}

void ContentViewState::setRecordFolderError(std::optional<RecordFolderErrorPresentation> error) {
  std::optional<FeedbackIssue> before = recordFolderErrorIssue(recordFolderError_);
  recordFolderError_ = error;
  std::optional<FeedbackIssue> after = recordFolderErrorIssue(recordFolderError_);
  // A changed issue is reported; another move failure of the same kind is not.
  if (after != before && environment_.feedbackRecording != nullptr) environment_.feedbackRecording->record(after);
  notify();
}

void ContentViewState::setRecordDeletionError(std::optional<RecordDeletionErrorPresentation> error) {
  bool wasPresent = recordDeletionError_.has_value();
  recordDeletionError_ = error;
  if (!wasPresent && recordDeletionError_ && environment_.feedbackRecording != nullptr) {
    environment_.feedbackRecording->record(FeedbackIssue{FeedbackStage::deletion, FeedbackCause::storageFailed});
  }
  notify();
}

void ContentViewState::setRecordingImportError(std::optional<RecordingImportFailureReason> error) {
  recordingImportError_ = error;
  notify();
}

void ContentViewState::setPendingRecordFolderError(std::optional<RecordFolderErrorPresentation> error) {
  pendingRecordFolderError_ = error;
  notify();
}

bool ContentViewState::claimRecordDeletions(const std::set<Uuid>& ids) {
  for (const Uuid& id : ids) {
    if (deletingRecordIDs_.contains(id)) return false;
  }
  if (ids.empty()) return true;
  deletingRecordIDs_.insert(ids.begin(), ids.end());
  notify();
  return true;
}

void ContentViewState::finishRecordDeletions(const std::set<Uuid>& ids) {
  std::size_t removed = 0;
  for (const Uuid& id : ids) removed += deletingRecordIDs_.erase(id);
  if (removed > 0) notify();
}

void ContentViewState::setDeletingFolder(std::shared_ptr<RecordFolder> folder) {
  deletingFolder_ = std::move(folder);
  notify();
}

void ContentViewState::setRecordFolderNameRequest(std::optional<RecordFolderNameRequest> request) {
  recordFolderNameRequest_ = request;
  notify();
}

void ContentViewState::setRecordFolderNameSheetPresented(bool presented) {
  isRecordFolderNameSheetPresented_ = presented;
  notify();
}

void ContentViewState::setRecordingImportSheetPresented(bool presented) {
  isRecordingImportSheetPresented_ = presented;
  notify();
}

AppLanguage ContentViewState::interfaceLanguage() const {
  auto stored = environment_.appSettings->userDefaults().object("appLanguage");
  if (auto language = appLanguageFromStoredValue(stored ? &*stored : nullptr)) return *language;
  return automaticLanguage_;
}

std::string ContentViewState::interfaceLocaleIdentifier() const {
  return std::string(localizationIdentifier(interfaceLanguage()));
}

bool ContentViewState::isRightToLeft() const { return korvello::isRightToLeft(interfaceLanguage()); }

void ContentViewState::refreshAutomaticLanguage() {
  AppLanguage language = appLanguageFromPreferredLanguages(environment_.preferredLanguages.preferredLanguages());
  if (language == automaticLanguage_) return;
  automaticLanguage_ = language;
  notify();
}

void ContentViewState::applicationBecameActive() {
  refreshAutomaticLanguage();
  if (environment_.activation.isJobQueueStartupSuspended()) return;
  environment_.activation.reconcileCodexPlugin();
}

void ContentViewState::openSettings(SettingsSection section, std::optional<ModelResourceConfiguration> configuration) {
  if (onDropKeyboardFocus) onDropKeyboardFocus();
  settingsModelConfiguration_ = std::move(configuration);
  settingsSection_ = section;
  notify();
}

void ContentViewState::closeSettings() {
  if (onDropKeyboardFocus) onDropKeyboardFocus();
  settingsSection_.reset();
  settingsModelConfiguration_.reset();
  notify();
}

SettingsSection ContentViewState::settingsSectionBinding() const {
  return settingsSection_.value_or(SettingsSection::recording);
}

void ContentViewState::setSettingsSectionBinding(SettingsSection section) {
  settingsModelConfiguration_.reset();
  settingsSection_ = section;
  notify();
}

void ContentViewState::toggleHistory() {
  isHistoryVisible_ = !isHistoryVisible_;
  notify();
}

void ContentViewState::openFeedbackForm() {
  if (environment_.feedbackForms == nullptr) return;
  feedbackForm_ = environment_.feedbackForms->makeForm();
  notify();
}

void ContentViewState::closeFeedbackForm() {
  if (!feedbackForm_) return;
  feedbackForm_.reset();
  feedbackSheetDismissed();
}

bool ContentViewState::isFeedbackSheetDismissLocked() const {
  if (!feedbackForm_) return false;
  return feedbackForm_->isBusy();
}

bool ContentViewState::requestFeedbackSheetDismissal() {
  if (!feedbackForm_ || isFeedbackSheetDismissLocked()) return false;
  feedbackForm_.reset();
  feedbackSheetDismissed();
  return true;
}

void ContentViewState::feedbackSheetDismissed() {
  notify();
  // With the settings shown the feedback button is hidden: focus stays.
  if (!settingsSection_ && onFocusFeedbackButton) onFocusFeedbackButton();
}

std::string ContentViewState::deleteConfirmationMessage() const {
  std::vector<std::string> titles;
  for (const PendingRecordDeletion& deletion : pendingRecordDeletion_) titles.push_back(deletion.title);
  return strings().deleteRecordExplanation(titles);
}

RecordingImportHost ContentViewState::recordingImportHost() {
  // Every call comes on the main actor, and none after the workflow's
  // `detach()` in this state's destructor.
  RecordingImportHost host;
  host.isNewRecordingDisabled = [this] { return isNewRecordingDisabled(); };
  host.allowsNewWork = [this] {
    const auto& termination = environment_.recording.termination;
    return !termination || termination->allowsNewWork();
  };
  host.importLanguage = [this] { return newRecordLanguage(); };
  host.strings = [this] { return strings(); };
  host.setError = [this](std::optional<RecordingImportFailureReason> error) { setRecordingImportError(error); };
  host.setSheetPresented = [this](bool presented) { setRecordingImportSheetPresented(presented); };
  host.selectImportedRecord = [this](const Uuid& recordID) {
    if (environment_.library != nullptr) environment_.library->reload();
    setSelection(SidebarDestination{recordID});
  };
  host.changed = [this] { notify(); };
  return host;
}

void ContentViewState::attachRecordingImport(std::shared_ptr<WindowRecordingImport> import) {
  if (recordingImport_) recordingImport_->detach();
  recordingImport_ = std::move(import);
}

void ContentViewState::cancelRecordDeletion() {
  if (pendingRecordDeletion_.empty()) return;
  pendingRecordDeletion_.clear();
  notify();
}

void ContentViewState::confirmRecordDeletion() {
  // The list as it stood at the click; the alert is gone before deleting starts.
  std::vector<PendingRecordDeletion> taken = std::move(pendingRecordDeletion_);
  pendingRecordDeletion_.clear();
  notify();
  if (environment_.recordDeletion != nullptr && !taken.empty()) {
    environment_.recordDeletion->deletePendingRecords(std::move(taken));
  }
}

bool ContentViewState::isSelectedRecordPresent() const {
  return selection_ && environment_.records != nullptr && environment_.records->containsRecord(selection_->recordID);
}

std::optional<ActiveRecording> ContentViewState::recordingTitlebarNotice() const {
  const bool inLibrary = activeRecording_ && environment_.records != nullptr &&
                         environment_.records->containsRecord(activeRecording_->id);
  const std::optional<Uuid> recording = inLibrary ? std::optional(activeRecording_->id) : std::nullopt;
  const std::optional<Uuid> selected = selection_ ? std::optional(selection_->recordID) : std::nullopt;
  if (!recordSelectionNeedsUpdate(recording, selected, settingsSection_.has_value())) return std::nullopt;
  return activeRecording_;
}

void ContentViewState::returnToRecording() {
  if (!activeRecording_) return;
  const Uuid recordID = activeRecording_->id;
  if (settingsSection_) closeSettings();
  setSelection(SidebarDestination{recordID});
}

bool ContentViewState::showsTrailingToolbarGroup() const {
  if (settingsSection_ || isSelectedRecordPresent()) return false;
  const bool updateReady = environment_.updateChecks.isUpdateReadyToOffer();
  return recordingTitlebarNotice().has_value() || updateReady || environment_.appSettings->isOnBatteryPower();
}

}  // namespace korvello
