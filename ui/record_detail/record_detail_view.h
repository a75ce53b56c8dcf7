// `RecordDetailView`: the right-hand pane for one record, over a
// `RecordDetailModel`. From top to bottom: the title save-error row (only
// while a failed title draft exists), the title editor, the toolbar (the
// duration chip, the recording controls while the record is being recorded,
// else the processing indicator and cancel of its job, the three tabs) and
// the materials area: the power-saving notice, the notices about the
// recording and its job, the save-error rows, and the selected tab's
// content (an editor, the read-only transcript, or the live transcript with
// the job's state while the transcript is produced). The live transcript
// stays alive while another tab shows, so it keeps its scroll position.
// The title bar's items (the title editor, the actions menu and the
// service-information button) form one widget, `titleBarItems()`, which the
// window moves into its header row; alone, the view shows it on top. The
// toolbar's tab strip runs summary, notes, transcript; the selected segment
// shows its title and its material menu (copy, and the summary action on
// the summary tab); the header actions copy all materials and show the
// record's directory in the file manager. The row keeps its left-to-right
// order in right-to-left languages; the texts inside take the language's
// direction.
//
// Everything the view reads of the session, the job queue and the live
// source is read inside an observation scope; a change of any of it
// renders the view again on a later turn.
//
// The view identity is the record: the window makes a new view for another
// record. Creating the view starts the load; destroying it runs the model's
// `disappear()`, which hands pending saves over as exit saves.
//
// Main actor only. Ownership rule: the view shares the model and the
// window's commands; the model's services must outlive it.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "platform/store/observation.h"
#include "ui/app_palette.h"
#include "ui/record_detail/record_detail_actions_menu.h"
#include "presentation/record_detail/record_detail_model.h"
#include "ui/record_detail/record_detail_recording_views.h"

class QAction;
class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTextEdit;
class QToolButton;

namespace korvello {

class DurationMetadataChip;
class PostRecordingProcessingView;
class PostRecordingTranscriptView;
class RecordPowerSavingContent;
class RecordDetailActionsMenu;
class RecordTitleEditor;

// The window's commands for the shown record; neither may be null.
struct RecordDetailCommands {
  std::shared_ptr<RecordDetailRecordingCommands> recording = RecordDetailRecordingCommands::none();
  std::shared_ptr<RecordDetailLibraryCommands> library = RecordDetailLibraryCommands::none();
};

class RecordDetailView final : public QWidget, private RecordDetailStatusActions, private RecordDetailMenuActions {
public:
  explicit RecordDetailView(std::shared_ptr<RecordDetailModel> model, QWidget* parent = nullptr,
                            AppPalette palette = AppPalette(AppAppearance::light), RecordDetailCommands commands = {});
  ~RecordDetailView() override;

  RecordDetailModel& model() const { return *model_; }
  RecordTitleEditor* titleEditor() const;
  // The title-bar items; the window may take them into its header row (the
  // view still deletes them).
  QWidget* titleBarItems() const { return titleBar_; }
  RecordDetailActionsMenu* actionsMenu() const { return actionsMenu_; }
  QToolButton* serviceInformationButton() const { return infoButton_; }
  // The open service-information panel, or null.
  QFrame* serviceInformationPopover() const { return serviceInformation_; }
  QToolButton* materialMenuButton(RecordTab tab) const;
  QWidget* headerActions() const { return headerActions_; }
  QToolButton* copyMaterialsButton() const { return copyMaterials_; }
  QToolButton* showInFileManagerButton() const { return showInFileManager_; }
  QLabel* directoryOpenFailure() const { return directoryOpenFailure_; }
  // The actions of the header, the menus and the popover.
  void copyMaterialToPasteboard(RecordTab tab);
  void copyRecordMaterials();
  void copyServiceInformation();
  void openRecordDirectory();
  void toggleServiceInformation();
  QPlainTextEdit* editor(RecordTab tab) const;
  QPushButton* tabButton(RecordTab tab) const;
  DurationMetadataChip* durationChip() const { return duration_; }
  // The window refreshes it when a duration sample or the stored duration changed.
  void refreshDuration();
  // Re-reads the model (the window's tab binding changed).
  void render();
  // The window's commands for this record.
  RecordDetailRecordingCommands& recordingCommands() const { return *commands_.recording; }
  RecordDetailLibraryCommands& libraryCommands() const { return *commands_.library; }

  RecordingControlsView* recordingControls() const { return recordingControls_; }
  RecordingStatusControlsView* statusControls() const { return statusControls_; }
  RecordDetailNoticesView* notices() const { return notices_; }
  RecordPowerSavingContent* powerSavingContent() const { return powerSaving_; }
  PostRecordingTranscriptView* liveTranscript() const { return liveTranscript_; }
  PostRecordingProcessingView* processingView() const { return processing_; }
  QTextEdit* plainTranscript() const { return plainTranscript_; }
  QWidget* transcriptSaveError() const { return transcriptSaveError_; }
  QWidget* materialSaveError() const { return materialSaveError_; }
  QWidget* currentContent() const;
  // The summary tab: the progress page (progress row and streamed text),
  // the failure card above the content, and the summary menu's action.
  QWidget* summaryProgressPage() const { return summaryProgressPage_; }
  QLabel* summaryProgressLabel() const { return summaryProgressLabel_; }
  QTextEdit* summaryStreamedText() const { return summaryStreamedText_; }
  QWidget* summaryFailureCard() const { return summaryFailureCard_; }
  QLabel* summaryFailureHint() const { return summaryFailureHint_; }
  QLabel* summaryFailureMessage() const { return summaryFailureMessage_; }
  QPushButton* summaryRetryButton() const { return summaryRetry_; }
  QAction* summaryAction() const { return summaryAction_; }
  // The facts the notices and the status controls are drawn from.
  RecordingStatusFacts statusFacts() const;
  void retryPostRecording() override;
  void cancelPostRecording() override;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void renderEditor(QPlainTextEdit* editor, const std::string& text, bool enabled);
  void renderTracked();
  void renderLive(std::optional<RecordTab> visible);
  // Watches the shown record's transcript file and its directory.
  void watchTranscriptFile();
  void transcribeNow();
  bool transcriptHasText() const;
  void renderTitleBar(bool loaded);
  void showServiceInformation();
  RecordDetailActionsMenuInputs actionsMenuInputs();
  void microphoneIssueDismissed() override;
  void performSummaryAction() override;
  void copyMaterials() override;
  void showInFileManager() override;
  void rename() override;

  const RecordDetailCommands commands_;
  std::optional<std::string> postRecordingActionError_;
  bool postRecordingActionErrorHasFeedback_ = false;
  bool renderQueued_ = false;
  RecordingControlsView* recordingControls_ = nullptr;
  RecordingStatusControlsView* statusControls_ = nullptr;
  RecordDetailNoticesView* notices_ = nullptr;
  RecordPowerSavingContent* powerSaving_ = nullptr;
  QWidget* livePage_ = nullptr;
  PostRecordingProcessingView* processing_ = nullptr;
  PostRecordingTranscriptView* liveTranscript_ = nullptr;
  QTextEdit* plainTranscript_ = nullptr;
  QWidget* loadingPage_ = nullptr;
  QWidget* transcriptSaveError_ = nullptr;
  QWidget* summaryProgressPage_ = nullptr;
  QLabel* summaryProgressLabel_ = nullptr;
  QTextEdit* summaryStreamedText_ = nullptr;
  QWidget* summaryFailureCard_ = nullptr;
  QLabel* summaryFailureHint_ = nullptr;
  QLabel* summaryFailureMessage_ = nullptr;
  QPushButton* summaryRetry_ = nullptr;
  QWidget* summaryFailureBlank_ = nullptr;
  QAction* summaryAction_ = nullptr;
  QLabel* transcriptSaveErrorText_ = nullptr;
  QLabel* transcriptOutsideChange_ = nullptr;
  QFileSystemWatcher* transcriptWatcher_ = nullptr;
  bool transcriptCheckPending_ = false;
  std::string watchedTranscript_;

  AppPalette palette_;  // before the widgets that keep references to it
  std::shared_ptr<RecordDetailModel> model_;
  ObserverRegistration observer_;
  // What the last render read; a render replaces it.
  store::ObservationTracker renderTracking_;
  QWidget* titleSaveError_ = nullptr;
  QLabel* titleSaveErrorText_ = nullptr;
  RecordTitleEditor* title_ = nullptr;
  QPointer<QWidget> titleBar_;
  RecordDetailActionsMenu* actionsMenu_ = nullptr;
  QToolButton* infoButton_ = nullptr;
  QPointer<QFrame> serviceInformation_;
  bool isServiceInformationPresented_ = false;
  QToolButton* materialMenus_[3] = {};
  QWidget* headerActions_ = nullptr;
  QToolButton* copyMaterials_ = nullptr;
  QToolButton* showInFileManager_ = nullptr;
  QLabel* directoryOpenFailure_ = nullptr;
  std::optional<Uuid> recordDirectoryOpenFailure_;
  std::string recordDirectoryOpenFailureText_;
  std::string shownStoredTitle_;
  QWidget* tabStrip_ = nullptr;
  DurationMetadataChip* duration_ = nullptr;
  QPushButton* tabs_[3] = {};
  QStackedWidget* card_ = nullptr;
  QWidget* closedCard_ = nullptr;
  QLabel* loadingError_ = nullptr;
  QPushButton* loadingRetry_ = nullptr;
  QPlainTextEdit* editors_[3] = {};
  QLabel* unavailable_ = nullptr;
  QWidget* materialSaveError_ = nullptr;
  QLabel* materialSaveErrorText_ = nullptr;
  QPushButton* materialRetry_ = nullptr;
  bool rendering_ = false;
};

}  // namespace korvello
