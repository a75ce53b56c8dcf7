// `KorvelloApp`: the application object. It owns the termination storage,
// the application delegate and the one `ApplicationStartup`, opens the main
// window (not in a test host), and routes every request to end the process
// (the Quit action, SIGTERM, SIGINT) through the delegate's termination
// decision. Closing the last window does not end the application.
//
// Main actor only (the GUI thread), after the `QApplication` and the
// `QtMainActor` exist. Ownership rule: what the environment points at must
// outlive it. The termination storage outlives the delegate, start-up and the
// root: the delegate needs it even when start-up fails. The process ends
// through `QCoreApplication::exit(0)` once the delegate allows it.
#pragma once

#include <QObject>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/root/app_delegate.h"
#include "app/root/application_startup.h"
#include "app/shell/unsaved_changes_rescue.h"
#include "app/startup/app_termination_storage.h"
#include "domain/settings/app_strings.h"
#include "core/uuid.h"

class QAction;

namespace korvello {

class ActivationListener;
class ApplicationStartupViewModel;
class CatalogMicrophoneDevices;
class SummaryAccessControllerSource;
class RootCodexPluginOffer;
class DesktopWorkspace;
class ContentViewState;
class WindowRecordingTerminationStorage;
class FeedbackDiagnosticsRecording;
class RootFeedbackForms;
class LibraryQueries;
class MainWindow;
class MonotonicClock;
class RecordDetailDrafts;
class RecordDetailSavesTermination;
struct RecordDetailServices;
class PortalDesktopSettings;
class RootRecordDetailPorts;
class RootWindowPorts;
class TerminationSignals;

class KorvelloApp {
public:
  explicit KorvelloApp(ApplicationStartup::Environment environment);
  ~KorvelloApp();
  KorvelloApp(const KorvelloApp&) = delete;
  KorvelloApp& operator=(const KorvelloApp&) = delete;

  // Opens the main window, unless this is a test host. A second launch of
  // a library that a running copy holds is that copy's reopen: the copy is
  // asked to show its window, and `launch` answers false; the process then
  // ends with status 0 without having opened anything.
  [[nodiscard]] bool launch();
  // Routes SIGTERM and SIGINT into `requestTermination`.
  void handleTerminationSignals();
  // A request to end the application: ends now, later, or not at all.
  void requestTermination();

  AppTerminationStorage& terminationStorage() { return *terminationStorage_; }
  ApplicationStartup& startup() { return *startup_; }
  AppDelegate& delegate() { return *delegate_; }
  MainWindow* mainWindow() { return mainWindow_.get(); }
  // The window's state once the root is published, else null.
  ContentViewState* contentState() { return contentState_.get(); }
  QAction* quitAction() { return quitAction_; }
  QAction* settingsAction() { return settingsAction_; }
  QAction* aboutAction() { return aboutAction_; }
  AppLaunchMode launchMode() const { return launchMode_; }

private:
  void terminate();
  // The detail's edits that are not on disk, each under its heading.
  std::vector<UnsavedChange> unsavedChanges() const;
  // Writes them where they survive the process (replacing an earlier copy)
  // and returns that file; nothing when there is nothing to keep or no
  // place took them.
  std::optional<std::string> keepUnsavedChangesNow();
  // The question of a quit whose edits cannot be saved.
  Task<AppDelegate::UnsavedQuitChoice> askAboutUnsavedChanges();
  // Says once that the preferences file could not be read and where it was
  // kept; asks about deleting audio when that choice was lost with it.
  void tellOfDamagedPreferences(const std::string& keptAs);
  // Says once which copies of unsaved changes earlier runs left.
  void tellOfKeptChanges();
  // Shown (also from minimized), raised and given the focus.
  void revealMainWindow();
  // The reminder's way to a new main window.
  class ReminderWindows;
  // The activation channel of `dataRoot` in the user's runtime directory.
  std::optional<std::string> activationChannel(const FileURL& dataRoot) const;
  void listenForActivation();
  void handOverAfterWriterFailure();
  QWidget* makeContent(QWidget* parent);

  AppLaunchMode launchMode_;
  std::string dataRoot_;
  std::unique_ptr<AppStrings> strings_;
  // The last copy of unsaved changes this process wrote; removed when the
  // process ends with everything saved, kept after Quit Anyway.
  std::optional<std::string> keptChanges_;
  bool quitsWithoutChanges_ = false;
  bool preferencesDamageTold_ = false;
  bool keptChangesTold_ = false;
  // Shared only so that what may outlive the application can hold it weakly.
  std::shared_ptr<AppTerminationStorage> terminationStorage_ = AppTerminationStorage::make();
  std::shared_ptr<AppDelegate> delegate_;
  std::unique_ptr<ApplicationStartup> startup_;
  ObserverRegistration startupObserver_;
  std::unique_ptr<ApplicationStartupViewModel> startupViewModel_;
  std::unique_ptr<PortalDesktopSettings> desktopSettings_;
  // Declared before the state, which holds them.
  std::unique_ptr<CatalogMicrophoneDevices> microphones_;
  std::unique_ptr<SummaryAccessControllerSource> summaryAccess_;
  std::unique_ptr<RootCodexPluginOffer> codexPluginOffer_;
  std::unique_ptr<DesktopWorkspace> desktopWorkspace_;
  std::unique_ptr<RootWindowPorts> windowPorts_;
  // How the reminder's router opens the window and learns of its marker;
  // shared with the router, and made once, before the window that routes
  // its marker through it.
  std::shared_ptr<ReminderWindows> reminderWindows_;
  // Declared before the state, which holds it.
  std::unique_ptr<FeedbackDiagnosticsRecording> feedbackRecording_;
  std::unique_ptr<RootFeedbackForms> feedbackForms_;
  std::unique_ptr<LibraryQueries> libraryQueries_;
  // The record detail's clock, services and the window's drafts, with their
  // termination adapters (the delegate holds those weakly).
  std::unique_ptr<MonotonicClock> detailClock_;
  std::unique_ptr<RootRecordDetailPorts> detailPorts_;
  std::unique_ptr<RecordDetailServices> detailServices_;
  std::shared_ptr<RecordDetailDrafts> detailDrafts_;
  std::shared_ptr<RecordDetailSavesTermination> detailSavesTermination_;
  // Shared with the window's tasks, which keep it until they end.
  std::shared_ptr<ContentViewState> contentState_;
  std::shared_ptr<WindowRecordingTerminationStorage> windowTermination_;
  std::unique_ptr<MainWindow> mainWindow_;
  QAction* quitAction_ = nullptr;  // owned by the window
  QAction* aboutAction_ = nullptr;     // owned by the menu
  QAction* settingsAction_ = nullptr;  // owned by the menu
  std::unique_ptr<TerminationSignals> signals_;
  // While this process holds the library: the channel a second launch asks.
  std::unique_ptr<ActivationListener> activation_;
  // Expires with the application: work it queued that has not run yet then
  // leaves the window alone.
  std::shared_ptr<const int> lifetime_ = std::make_shared<const int>(0);
  QObject context_;
};

}  // namespace korvello
