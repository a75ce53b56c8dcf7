// `ContentView`: the main window's content. A header row (history toggle,
// feedback button, trailing group) over the workspace (library sidebar beside
// the detail column), with the settings layer covering the workspace while a
// section is shown; the feedback sheet and the deletion confirmation open as
// window-modal dialogs. Everything it shows comes from `ContentViewState`,
// every action goes to it.
//
// Main actor only. Ownership rule: the state and the environment's services
// must outlive the view.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/observer_list.h"
#include "platform/store/observation.h"
#include "presentation/content_view_state.h"
#include "ui/app_palette.h"
#include "ui/audio_preparation_notice.h"
#include "ui/feedback_sheet.h"
#include "ui/main_window_titlebar.h"
#include "ui/record_detail/record_detail_view.h"
#include "ui/recording_banners.h"
#include "ui/recording_indicator/recording_indicator_marker_routing.h"

class QAbstractButton;
class QLabel;
class QSplitter;
class QScrollArea;

namespace korvello {

class DesktopSettings;
class HeaderHoverHighlight;
class ModelInstallationPromptView;
class PowerSavingModeToggle;
class UpdateReadyButton;
class SettingsView;
class LibrarySidebar;
class LibrarySidebarModel;
class RecordTitlebarPosition;
class RecordDetailView;
class RecordingIndicatorMarker;
class RecordingTitlebarNotice;
class TranscriptWindowCloseGuard;
class SidebarSplit;
class WindowGeometryMarker;
class RecordingIndicatorController;

// The floating recording indicator as the window's marker meets it: the
// controller it registers with, held weakly as the marker holds it (either
// may go first; once it is gone, or where the build has none, the marker
// registers nowhere), and where the marker is handed once registered.
struct ContentViewIndicator {
  std::weak_ptr<RecordingIndicatorController> controller;
  RecordingIndicatorMarkerRouting& routing = RecordingIndicatorMarkerRouting::none();
};

// The sheets whose content later parts of the window give.
enum class MainWindowSheet { folderDelete, recordingImport, folderName };

struct MainWindowSheetContent {
  // Fills the sheet for the state that presents it.
  std::function<void(QDialog& sheet)> build;
  // Runs each time a shown sheet goes away, however it was dismissed.
  std::function<void()> onDismiss;
};

class ContentView final : public QWidget, private WindowKeyboardFocus, private RecordingReturning {
  // Without its own meta-object a search for the content view (findChild,
  // qobject_cast) takes any widget for it, such as the start-up view.
  Q_OBJECT

public:
  ContentView(ContentViewState& state, DesktopSettings& desktop, QWidget* parent = nullptr,
              ContentViewIndicator indicator = {});
  ~ContentView() override;

  ContentViewState& state() const { return state_; }
  QWidget* header() const { return header_; }
  QWidget* workspace() const { return workspace_; }
  QSplitter* splitter() const { return splitter_; }
  QScrollArea* sidebar() const { return sidebar_; }
  QScrollArea* detailColumn() const { return detail_; }
  // The notice above the shown record's detail, or null.
  AudioPreparationNoticeView* audioPreparationNotice() const { return audioNotice_; }
  // The shown record's detail, while a record is selected.
  RecordDetailView* recordDetail() const;
  QWidget* settingsLayer() const { return settingsLayer_; }
  SettingsView* settingsView() const { return settingsView_; }
  // The first screen's model prompt; null without model-resource settings.
  ModelInstallationPromptView* firstScreen() const;
  QAbstractButton* historyToggle() const { return historyToggle_; }
  QAbstractButton* feedbackButton() const { return feedbackButton_; }
  QWidget* trailingGroup() const { return trailingGroup_; }
  FeedbackSheet* feedbackSheet() const { return feedbackSheet_; }
  QMessageBox* deleteConfirmation() const { return deleteConfirmation_; }
  QMessageBox* folderErrorAlert() const { return folderErrorAlert_; }
  QMessageBox* deletionErrorAlert() const { return deletionErrorAlert_; }
  QMessageBox* importErrorAlert() const { return importErrorAlert_; }
  QMessageBox* recordingStartErrorAlert() const { return recordingStartErrorAlert_; }
  // The note of an import that left out what it could not read.
  QMessageBox* importNoteAlert() const { return importNoteAlert_; }
  // The notice of an import an earlier run left unfinished.
  QMessageBox* interruptedImportNotice() const { return interruptedImportNotice_; }
  // The launch's notice of records whose folder is gone.
  QMessageBox* missingRecordsNotice() const { return missingRecordsNotice_; }
  PowerSavingModeToggle* powerSavingToggle() const { return powerSaving_; }
  RecordingTitlebarNotice* recordingTitlebarNotice() const { return recordingNotice_; }
  // The window's binding with the recording indicator.
  RecordingIndicatorMarker& recordingIndicatorMarker() const { return *indicatorMarker_; }
  // The library sidebar, when the environment has a library.
  LibrarySidebar* librarySidebar() const { return librarySidebar_; }
  LibrarySidebarModel* librarySidebarModel() const { return librarySidebarModel_.get(); }
  SidebarSplit* sidebarSplit() const { return sidebarSplit_; }
  RecordTitlebarPosition& titlebarPosition() { return *titlebarPosition_; }
  // Where the record's title-bar controls go in the header row.
  QWidget* recordTitlebarContent() const { return recordTitlebarContent_; }
  // Without content a sheet is never shown (its command is not offered).
  void setSheetContent(MainWindowSheet sheet, MainWindowSheetContent content);
  QDialog* sheet(MainWindowSheet sheet) const;
  const AppPalette& appPalette() const { return palette_; }
  MainWindowTitlebarMonitor& titlebarMonitor() { return *monitor_; }

  // Applies the theme and the desktop's look to the whole application.
  void applyAppearance();

protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

private:
  void returnToRecording() override;
  // Whether the window runs its own recordings (the environment has a
  // session controller).
  bool recordsInWindow() const;
  ModelResourceConfiguration firstScreenConfiguration() const;
  bool isCodexPluginOffered() const;
  void render();
  void renderTexts();
  void syncFeedbackSheet();
  void syncDeleteConfirmation();
  struct AlertContent {
    QString title;
    QString message;
  };
  void syncErrorAlert(QPointer<QMessageBox>& alert, const QString& objectName, std::optional<AlertContent> content,
                      std::function<void()> clear);
  void syncErrorAlerts();
  void syncMissingRecordsNotice();
  void syncInterruptedImportNotice();
  struct SheetSlot {
    MainWindowSheetContent content;
    QPointer<QDialog> dialog;
    // The item the shown sheet belongs to; a new item gets a new sheet.
    std::string identity;
  };
  SheetSlot& slot(MainWindowSheet sheet);
  // None while the driving state is clear.
  std::optional<std::string> sheetIdentity(MainWindowSheet sheet) const;
  void syncSheet(MainWindowSheet sheet);
  void buildLibrarySidebar();
  // The folder name and deletion sheets (ui/content_view_library.cpp).
  void installLibraryOperations(const std::shared_ptr<WindowLibraryOperations>& operations);
  // `libraryChanged`: the queries were read again, so the list is rebuilt.
  void syncLibrarySidebar(bool libraryChanged);
  void updateTitlebarSize();
  void layoutTitlebarHost();
  void syncSheets();
  void clearSheetState(MainWindowSheet sheet);
  // The import sheet's content and the sidebar's import entry.
  void installRecordingImport();
  void syncRecordingImportSheet();
  // A new detail view for another selected record; the first screen again
  // without one.
  void syncRecordDetail();
  void renderAudioPreparationNotice();
  RecordDetailCommands recordDetailCommands(const std::shared_ptr<Record>& record);
  void syncRecordingNotice();
  void syncRecordingIndicatorBinding();
  void focusFeedbackButton() override;
  void dropKeyboardFocus() override;

  ContentViewState& state_;
  DesktopSettings& desktop_;
  const ContentViewIndicator indicator_;
  bool onScreen_ = false;
  AppPalette palette_{AppAppearance::light};
  ObserverRegistration observer_;
  ObserverRegistration settingsObserver_;

  QWidget* header_ = nullptr;
  QAbstractButton* historyToggle_ = nullptr;
  QAbstractButton* feedbackButton_ = nullptr;
  HeaderHoverHighlight* feedbackHover_ = nullptr;
  QWidget* trailingGroup_ = nullptr;
  RecordingTitlebarNotice* recordingNotice_ = nullptr;
  RecordingIndicatorMarker* indicatorMarker_ = nullptr;
  PowerSavingModeToggle* powerSaving_ = nullptr;
  UpdateReadyButton* updateReady_ = nullptr;
  QWidget* workspace_ = nullptr;
  QSplitter* splitter_ = nullptr;
  QScrollArea* sidebar_ = nullptr;
  QScrollArea* detail_ = nullptr;
  QWidget* settingsLayer_ = nullptr;
  SettingsView* settingsView_ = nullptr;
  // The detail column's content may replace it.
  QPointer<ModelInstallationPromptView> firstScreen_;
  QPointer<FeedbackSheet> feedbackSheet_;
  std::shared_ptr<FeedbackFormModel> shownForm_;
  QPointer<QMessageBox> deleteConfirmation_;
  QPointer<QMessageBox> folderErrorAlert_;
  QPointer<QMessageBox> deletionErrorAlert_;
  QPointer<QMessageBox> importErrorAlert_;
  QPointer<QMessageBox> recordingStartErrorAlert_;
  QPointer<QMessageBox> importNoteAlert_;
  QPointer<QMessageBox> interruptedImportNotice_;
  QPointer<QMessageBox> missingRecordsNotice_;
  SheetSlot folderDeleteSheet_;
  SheetSlot recordingImportSheet_;
  SheetSlot folderNameSheet_;

  // What the sidebar's model reaches of this window; goes after the model.
  class SidebarPorts;
  std::unique_ptr<SidebarPorts> sidebarPorts_;
  std::unique_ptr<LibrarySidebarModel> librarySidebarModel_;
  LibrarySidebar* librarySidebar_ = nullptr;
  ObserverRegistration libraryObserver_;
  // A change of the session's duration sample is being watched.
  bool durationSampleTracked_ = false;
  SidebarSplit* sidebarSplit_ = nullptr;
  std::unique_ptr<RecordTitlebarPosition> titlebarPosition_;
  QWidget* recordTitlebarContent_ = nullptr;
  QWidget* recordTitlebarHost_ = nullptr;

  QPointer<RecordDetailView> recordDetail_;
  // The detail column's content for a record: the audio notice over the detail.
  QPointer<QWidget> detailPane_;
  QPointer<AudioPreparationNoticeView> audioNotice_;
  bool audioNoticeQueued_ = false;
  // What the notice's last drawing read; each drawing replaces it, however
  // often the window draws before any of it changes.
  store::ObservationTracker audioNoticeTracking_;
  TranscriptWindowCloseGuard* closeGuard_ = nullptr;

  std::unique_ptr<WidgetMainWindowFacts> facts_;
  std::unique_ptr<MainWindowTitlebarMonitor> monitor_;
};

}  // namespace korvello
