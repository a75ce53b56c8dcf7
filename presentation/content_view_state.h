// `ContentViewState`: everything the main window knows, without widgets,
// in parts by what they observe: their state cells, the values derived
// from them, and the commands that change them. `ContentView` renders it
// and forwards user actions to the part they concern.
//
// Services come through `ContentViewEnvironment`: ports and services, each
// present; what the window has no such service for answers that it offers
// nothing (its command is then not offered either).
//
// Main actor only. Ownership rule: the environment's services must outlive
// the state. Observers are told after each change, once per command.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/runtime/recording_runtime_token.h"
#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "core/file_url.h"
#include "core/observer_list.h"
#include "core/uuid.h"
#include "domain/languages/app_language.h"
#include "domain/languages/preferred_languages.h"
#include "domain/languages/record_language.h"
#include "domain/settings/app_strings.h"
#include "domain/settings/audio_input_source.h"
#include "domain/settings/recording_session_issue.h"
#include "feedback/feedback_form_model.h"
#include "model_resources/model_resource_configuration.h"
#include "platform/store/observation.h"
#include "presentation/activation_reconciliation.h"
#include "presentation/active_recording_state.h"
#include "presentation/content_view_feedback.h"
#include "presentation/content_view_import.h"
#include "presentation/content_view_library.h"
#include "presentation/content_view_recording.h"
#include "presentation/content_view_recording_controls.h"
#include "presentation/content_view_selection.h"
#include "presentation/content_view_settings.h"
#include "presentation/feedback_recording.h"
#include "presentation/first_screen_recording.h"
#include "presentation/library_renaming.h"
#include "presentation/main_window_recording_services.h"
#include "presentation/presentation_requests.h"
#include "presentation/record_detail/record_tab.h"
#include "presentation/recording_indicator/recording_indicator_identity.h"
#include "presentation/settings_section.h"
#include "presentation/window_recording_import.h"
#include "recording/session/recording_duration_source.h"
#include "recording/values/recording_pause_reason.h"
#include "recording/values/recording_session_values.h"
#include "records/library_settlement.h"
#include "services/meeting_titles/manual_title_drafts.h"
#include "services/meeting_titles/meeting_title_completions.h"
#include "services/updates/update_offering.h"
#include "services/updates/window_update_checks.h"

namespace korvello {

class AppSettings;
class Bundle;
class CodexPluginConnecting;
class DesktopWorkspace;
class MicrophoneDeviceList;
class ModelResourceSettings;
class MonotonicClock;
class RecordingAudioLevelSource;
class RecordingImporting;
class LibraryQueries;
class Record;
class RecordFolder;
class RecordDetailDrafts;
struct RecordDetailServices;
struct RecordFileSet;
class SummaryAccessSource;
class WindowLibraryOperations;

// Makes a fresh feedback form for each opening of the sheet (reply
// address from the settings, empty fields, a new identifier).
class FeedbackForms {
public:
  virtual ~FeedbackForms() = default;
  // Offers no form: the window has no feedback command.
  static FeedbackForms& none();
  virtual bool isOffered() const { return true; }
  virtual std::shared_ptr<FeedbackFormModel> makeForm() = 0;
};

// The plug-in offer of the first screen. It is made until it was on
// screen once; the window tells when it was.
class CodexPluginOffer {
public:
  virtual ~CodexPluginOffer() = default;
  // Never offered.
  static CodexPluginOffer& none();
  virtual bool isOffered() const = 0;
  // Called after `isOffered` changed; one observer, none when empty.
  virtual void setObserver(std::function<void()> observer) = 0;
  virtual void offerShown() = 0;
};

// The records of the library as the window reads them.
class LibraryRecords {
public:
  virtual ~LibraryRecords() = default;
  // Contains no record.
  static const LibraryRecords& none();
  virtual bool containsRecord(const Uuid& id) const = 0;
};

// Starts the deletion of confirmed records; the window does not wait.
class RecordDeletion {
public:
  virtual ~RecordDeletion() = default;
  // Offers no deletion: the window's delete commands are left out.
  static RecordDeletion& none();
  virtual bool isOffered() const { return true; }
  virtual void deletePendingRecords(std::vector<PendingRecordDeletion> deletions) = 0;
};

// The window's ports and services. What the build lacks, the composition
// root fills once with the port's `none()` (or an empty service), which
// offers nothing and answers so that the window shows nothing of it.
struct ContentViewPorts {
  const PreferredLanguages& preferredLanguages;
  ActivationReconciliation& activation;
  WindowUpdateChecks& updateChecks;
  // The meeting-title coordinator: the settings stop the pending automatic
  // titles, a row's title editor holds them back.
  MeetingTitleCompletions& titleCompletions;
  ManualTitleDrafts& titleDrafts;
  const RecordingDurationSource& recordingDurations;
  // The sidebar's renames of records and folders.
  LibraryRenaming& renaming;
  // The first screen's new recording while the window records nothing itself.
  FirstScreenRecording& firstScreenRecording;
  // The recording lifecycle's services; without a session controller the
  // window records nothing and its new-recording command stays disabled.
  MainWindowRecordingServices& recording;
  // The launch pass: the library's settlement, then the ready work.
  LibrarySettlement& librarySettlement;
  WindowReadyWork& readyWork;
  WindowSummaryHandOff& summaries;
};

struct ContentViewServices {
  AppSettings& appSettings;
  const LibraryRecords& records;
  FeedbackForms& feedbackForms;
  RecordDeletion& recordDeletion;
  FeedbackRecording& feedbackRecording;

  // ---- The settings screen and the first screen's model prompt.
  // Shared with the views that show it; not offered: neither the prompt
  // nor the settings' model card is shown.
  std::shared_ptr<ModelResourceSettings> modelResources;
  // The connected devices after the system default.
  MicrophoneDeviceList& microphoneDevices;
  // The account page's session, and whether the summary service is set up.
  SummaryAccessSource& summaryAccess;
  // Not offered: the plug-in views draw nothing.
  CodexPluginConnecting& codexPluginConnection;
  // Shows the records directory; not offered: the open button is disabled.
  DesktopWorkspace& desktopWorkspace;
  // The about page's information values.
  const Bundle& bundle;
  // The application-data root; the records directory is its "records".
  FileURL dataRoot{};
  // The update state that the settings' update section and the header's
  // ready button show; never null, not offered: neither is shown.
  std::shared_ptr<UpdateOffering> updates = UpdateOffering::none();
  // Whether the build names an update feed; the settings say so when not.
  bool hasUpdateFeed = false;
  // The plug-in offer of the first screen.
  CodexPluginOffer& codexPluginOffer;
  // The window's `records` and `folders` queries; a window without a
  // library (`LibraryQueries()`) has no sidebar.
  LibraryQueries& library;
  // The folder commands, moves and deletions of records and folders, shared
  // with the sheets they open; not offered: the sidebar offers none
  // (`recordDeletion` is then the deletion).
  std::shared_ptr<WindowLibraryOperations> libraryOperations;
  // The running recording's input level and the clock its meter polls on;
  // levels that are not offered: no meter shows.
  RecordingAudioLevelSource& recordingAudioLevels;
  MonotonicClock& levelMeterClock;
  // The record detail's services and the window's drafts; drafts that keep
  // no detail leave the first screen in the detail column.
  const RecordDetailServices& recordDetail;
  RecordDetailDrafts& recordDetailDrafts;
  // The recording import, shared with the import workflow; not offered: the
  // window offers no import.
  std::shared_ptr<RecordingImporting> recordingImports;
};

// Both, as the window reads them (`environment.library`, `environment.recording`).
struct ContentViewEnvironment : ContentViewPorts, ContentViewServices {};

// The window's keyboard focus as the state moves it; the view implements
// it and attaches itself while it lives.
class WindowKeyboardFocus {
public:
  virtual ~WindowKeyboardFocus() = default;
  // Focus returns to the feedback button.
  virtual void focusFeedbackButton() = 0;
  // Keyboard focus leaves the window's text fields.
  virtual void dropKeyboardFocus() = 0;
};

// Held in a `shared_ptr` when the environment has recording services: the
// window's tasks keep the state they started with until they end.
//
// The owner of the window's parts, each reached by what it observes: the
// selection, the library, the settings and language, the feedback sheet,
// the recording and the commands on it, and the import. It keeps the
// observers, the keyboard focus and the window's life on screen (the
// launch pass, the summary hand-off).
class ContentViewState : public std::enable_shared_from_this<ContentViewState> {
public:
  explicit ContentViewState(ContentViewEnvironment environment);
  // Cancels the window's own tasks (the launch pass, the poll, a pending
  // selection); the recordings' tasks run to their end.
  ~ContentViewState();
  ContentViewState(const ContentViewState&) = delete;
  ContentViewState& operator=(const ContentViewState&) = delete;

  const ContentViewEnvironment& environment() const { return environment_; }

  // ---- Observers: told after each change, once per command, until their
  // registration goes.
  [[nodiscard]] ObserverRegistration addObserver(std::function<void()> observer) {
    return observers_.add(std::move(observer));
  }

  // ---- Parts
  ContentViewSelection& selection() { return selection_; }
  const ContentViewSelection& selection() const { return selection_; }
  ContentViewLibrary& library() { return library_; }
  const ContentViewLibrary& library() const { return library_; }
  ContentViewSettings& settings() { return settings_; }
  const ContentViewSettings& settings() const { return settings_; }
  ContentViewFeedback& feedback() { return feedback_; }
  const ContentViewFeedback& feedback() const { return feedback_; }
  ContentViewRecording& recording() { return recording_; }
  const ContentViewRecording& recording() const { return recording_; }
  ContentViewRecordingControls& recordingControls() { return recordingControls_; }
  const ContentViewRecordingControls& recordingControls() const { return recordingControls_; }
  ContentViewImport& imports() { return imports_; }
  const ContentViewImport& imports() const { return imports_; }

  // The view's focus, or null when it goes: focus then stays where it is.
  void setKeyboardFocus(WindowKeyboardFocus* focus);

  // ---- The window's life
  // The application became active: the languages are read again and the
  // plug-in reconciled once start-up has let the job queue run.
  void applicationBecameActive();
  // The window's content came on screen, or left it (a minimized window
  // stays on screen).
  void contentAppeared();
  void handleDisappear();
  bool showsTrailingToolbarGroup() const;

private:
  friend class ContentViewSelection;
  friend class ContentViewLibrary;
  friend class ContentViewSettings;
  friend class ContentViewFeedback;
  friend class ContentViewRecording;
  friend class ContentViewRecordingControls;
  friend class ContentViewImport;

  void notify();
  WindowKeyboardFocus& keyboardFocus() const { return *focus_; }
  std::shared_ptr<Record> findRecord(const Uuid& id) const;
  // The automatic summaries' two moments (see `WindowSummaryHandOff`).
  void observeSummaries();
  void offerPendingSummaryCompletions();
  void pendingCompletionsChanged();
  void summaryGeneratorChanged();
  static Task<void> runLaunchPass(std::weak_ptr<ContentViewState> weak);
  void noticeMissingRecordFolders();
  // The window's library as the settlement lists it; dies with the state.
  class SettlementLibrary;

  ContentViewEnvironment environment_;
  WindowKeyboardFocus* focus_;
  ContentViewSelection selection_{*this};
  ContentViewLibrary library_{*this};
  ContentViewSettings settings_{*this};
  ContentViewFeedback feedback_{*this};
  ContentViewRecording recording_{*this};
  ContentViewRecordingControls recordingControls_{*this};
  ContentViewImport imports_{*this};
  // Whether this window already awaited the application's ready work.
  bool readyHandled_ = false;
  // The launch settlement ran to its end: later appearances settle nothing.
  bool librarySettled_ = false;
  std::optional<TaskHandle<void>> launchPassTask_;
  // Held only here: the settlement sees it go with the window.
  std::shared_ptr<SettlementLibrary> settlementLibrary_;
  std::vector<store::ObservationToken> summaryObservations_;
  // The hand-off's identity (the first pending event) and the generator's
  // last busy value, each compared with the next change.
  std::optional<std::optional<Uuid>> summaryHandOffID_;
  bool summaryGeneratorBusy_ = false;
  ObserverList<> observers_;
};

}  // namespace korvello
