// `RecordingIndicatorController`: the floating recording indicator. A small
// frameless panel shows the running recording (elapsed time, phase, pause or
// resume, stop, and the way back to the window that recorded it) above other
// applications' windows whenever none of this application's main windows,
// nor a sheet on one, is the key window of the active application.
//
// It joins three sources: the recording session (`RecordingIndicatorSession`:
// the indicator snapshot and the input controls), the main windows (each
// registers a `RecordingIndicatorMarker` through its window binding, says
// which recording run it started and supplies the actions that carry out the
// commands) and the platform (screens, focus, activation and termination
// notices: `RecordingIndicatorWindowSystem`,
// `RecordingIndicatorNotificationCenter`). It decides
// whether the panel is shown, which window owns it, where it stands and
// whether each command may run.
//
//   auto controller = RecordingIndicatorController::make(session, settings, notifications, windowSystem, clock);
//   controller->startObserving();        // once the composition root is published
//   marker->configure(binding);          // each main window, through its binding
//
// Commands are refused unless the owning window's marker still carries the
// command's identity, is registered with its window, holds the record, and
// the session still runs that very run: a button of an earlier presentation
// does nothing.
//
// Main actor only: every member, every callback it hands out and every
// notice it receives. Ownership rule: made with `make` and kept by the
// composition root for the life of the process; the session, the settings
// and the level meter's clock must outlive it; the tasks and functions it
// hands out hold it weakly. It owns the panel; markers and windows are held
// weakly, and one that has gone away is skipped.
#pragma once

#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/concurrency/task_handle.h"
#include "core/observer_list.h"
#include "recording/values/recording_session_values.h"
#include "presentation/recording_indicator/recording_indicator_identity.h"
#include "presentation/recording_indicator/recording_indicator_placement.h"
#include "recording/session/recording_indicator_session.h"

class QWidget;

namespace korvello {

class AppSettings;
class DesktopSettings;
class MonotonicClock;
class RecordingIndicatorMarker;
class RecordingIndicatorPanel;
class RecordingIndicatorPresentation;

// The application's notices the indicator follows. Handlers run on the main
// actor, after the change, and may add or remove observers.
class RecordingIndicatorNotificationCenter {
public:
  enum class Name {
    applicationDidBecomeActive,
    applicationDidResignActive,
    applicationDidHide,
    applicationDidUnhide,
    windowDidBecomeKey,
    windowDidResignKey,
    windowDidMiniaturize,
    windowDidDeminiaturize,
    applicationDidChangeScreenParameters,
    applicationWillTerminate,
  };
  virtual ~RecordingIndicatorNotificationCenter() = default;
  // `handler` runs at each notice of that name until the registration goes.
  [[nodiscard]] virtual ObserverRegistration addObserver(Name name, std::function<void()> handler) = 0;
};

// Whether the application is active, which window is key and, when a sheet
// (a window-modal dialog) is key, the window it belongs to.
struct RecordingIndicatorFocus {
  bool isActive = false;
  QPointer<QWidget> keyWindow;
  QPointer<QWidget> keyWindowSheetParent;
};

// The desktop's side of the indicator, all called on the main actor. The
// production one is `productionRecordingIndicatorWindowSystem()`
// (recording_indicator_platform.h).
class RecordingIndicatorWindowSystem {
public:
  virtual ~RecordingIndicatorWindowSystem() = default;
  // The screens in the system's order.
  virtual std::vector<RecordingIndicatorScreen> readScreens() = 0;
  // Brings the newly filled panel on screen without activating it.
  virtual void presentPanel(QWidget& panel) = 0;
  // Brings a main window to the front and makes it key.
  virtual void raiseWindow(QWidget& window) = 0;
  virtual RecordingIndicatorFocus readFocus() = 0;
  // The display number of the screen the window is on; none off screen.
  virtual std::optional<std::uint32_t> screenIDOfWindow(const QWidget& window) = 0;
};

class RecordingIndicatorController final : public RecordingIndicatorCommands,
                                           public std::enable_shared_from_this<RecordingIndicatorController> {
public:
  using Identity = RecordingIndicatorIdentity;
  using Orientation = RecordingIndicatorOrientation;
  using PauseResumeAction = RecordingIndicatorPauseResumeAction;
  using Commands = RecordingIndicatorCommands;
  using Placement = RecordingIndicatorPlacement;
  using Screen = RecordingIndicatorScreen;
  using Focus = RecordingIndicatorFocus;
  using Marker = RecordingIndicatorMarker;
  using Presentation = RecordingIndicatorPresentation;

  using WindowSystem = RecordingIndicatorWindowSystem;

  // `windowSystem`: never null.
  static std::shared_ptr<RecordingIndicatorController> make(
      RecordingIndicatorSession& session, AppSettings& settings,
      std::shared_ptr<RecordingIndicatorNotificationCenter> notifications, std::shared_ptr<WindowSystem> windowSystem,
      MonotonicClock& levelMeterClock);
  ~RecordingIndicatorController();
  RecordingIndicatorController(const RecordingIndicatorController&) = delete;
  RecordingIndicatorController& operator=(const RecordingIndicatorController&) = delete;

  RecordingIndicatorSession& sessionController() const { return session_; }
  // Whether the level meter of the panel avoids motion; asked each time a
  // presentation is built (none: motion is fine). Must outlive the
  // controller.
  void setDesktopSettings(const DesktopSettings* desktop) { desktop_ = desktop; }

  // ---- Life cycle ----------------------------------------------------------------

  // Follows termination, activation, key-window and minimisation notices,
  // the session's snapshot and the setting, then refreshes. Once only.
  void startObserving();
  // At termination: hides and drops the panel, stops observing and detaches
  // every marker. Final: afterwards `registerMarker` answers false and every
  // other operation does nothing.
  void stop();

  // ---- Used by the window binding (the marker passes itself) ------------------------

  // False once stopped; otherwise registers (again) and schedules a refresh.
  bool registerMarker(Marker& marker);
  void unregisterMarker(Marker& marker);
  bool isRegistered(const Marker& marker, const QWidget& window) const;
  // Takes the indicator for the marker's window when the session runs
  // exactly that recording run; the latest claim wins.
  void claim(Marker& marker, const Identity& identity);
  void releaseOwnership(const Marker& marker, const Identity& identity);

  // Brings panel, owner and presentation in line with the current state.
  void refresh();

  // ---- Movement reported by the view (global screen points) --------------------------

  void dragBegan(ScreenPoint point);
  void dragMoved(ScreenPoint point);
  void dragEnded();
  void moveWithArrow(double dx, double dy);

  // ---- Read by tests and the window binding -----------------------------------------

  bool isStopped() const { return didStop_; }
  bool isObserving() const { return terminationObserver_.has_value(); }
  const std::optional<Placement>& placement() const { return placement_; }
  // The panel, once created; shown exactly while a presentation exists.
  QWidget* panelWindow() const;
  const std::shared_ptr<Presentation>& presentation() const { return presentation_; }
  // The owning marker and the identity it owns the indicator for.
  const Marker* ownerMarker() const;
  std::optional<Identity> ownerIdentity() const;
  std::size_t registrationCount() const { return registrations_.size(); }
  // How many refreshes ran (deferred ones included).
  int refreshCount() const { return refreshCount_; }

private:
  struct Registration {
    QPointer<Marker> marker;
  };
  struct Owner {
    std::shared_ptr<Registration> registration;
    Identity identity;
  };

  RecordingIndicatorController(RecordingIndicatorSession& session, AppSettings& settings,
                               std::shared_ptr<RecordingIndicatorNotificationCenter> notifications,
                               std::shared_ptr<WindowSystem> windowSystem, MonotonicClock& levelMeterClock);

  static bool ownerMatches(const std::optional<RecordingIndicatorSessionSnapshot>& snapshot, const Identity& identity);
  void takeOwnership(const std::shared_ptr<Registration>& registration, const Identity& identity);
  bool isRegisteredWindowFocused() const;
  void showPanel(const RecordingIndicatorSessionSnapshot& snapshot, Marker& marker, QWidget& window);
  void hidePanel();
  void applyPlacement();
  std::optional<Screen> selectScreen(const QWidget& window) const;
  void moveBy(std::optional<ScreenPoint> pointer, double dx, double dy);
  std::optional<PauseResumeAction> pauseResumeAction(const RecordingIndicatorSessionSnapshot& snapshot) const;
  struct CommandFlags {
    bool canOpen = false;
    bool canPauseResume = false;
    bool canStop = false;
  };
  CommandFlags commandFlags(const RecordingIndicatorSessionSnapshot& snapshot, const Marker& marker) const;

  // The two checks every command passes.
  bool presentationIsActive(const Uuid& presentationID) const;
  bool commandIsAllowed(const Marker& marker, const QWidget& window, const Identity& identity) const;
  // The owner's marker and window when both exist and the command may run.
  std::optional<std::pair<Marker*, QWidget*>> commandTarget(const Uuid& presentationID, const Identity& identity) const;
  void performOpen(const Uuid& presentationID, const Identity& identity);
  void performPauseResume(PauseResumeAction action, const Uuid& presentationID, const Identity& identity);
  void performStop(const Uuid& presentationID, const Identity& identity);
  // The presentation's buttons.
  void open(const Uuid& presentationID, const Identity& identity) override { performOpen(presentationID, identity); }
  void pauseResume(PauseResumeAction action, const Uuid& presentationID, const Identity& identity) override {
    performPauseResume(action, presentationID, identity);
  }
  void stop(const Uuid& presentationID, const Identity& identity) override { performStop(presentationID, identity); }

  void scheduleRefresh();
  // Observes the snapshot once more; a change schedules one re-arm and refresh.
  void armObservation();
  void observationChanged();
  void removeScreenObserver();

  // Constant after construction.
  RecordingIndicatorSession& session_;
  AppSettings& settings_;
  const std::shared_ptr<RecordingIndicatorNotificationCenter> notifications_;
  const std::shared_ptr<WindowSystem> windowSystem_;
  MonotonicClock& levelMeterClock_;

  // Main actor only.
  std::map<const Marker*, std::shared_ptr<Registration>> registrations_;
  std::optional<Owner> owner_;
  std::optional<TaskHandle<void>> focusTask_;
  std::vector<ObserverRegistration> applicationObservers_;
  std::optional<ObserverRegistration> terminationObserver_;
  std::optional<ObserverRegistration> screenObserver_;
  bool didStop_ = false;
  QPointer<QWidget> placementOwner_;
  std::optional<Placement> placement_;
  std::optional<ScreenPoint> lastDragPoint_;
  std::unique_ptr<RecordingIndicatorPanel> panelWindow_;
  std::shared_ptr<Presentation> presentation_;

  // The observation of the snapshot and the setting.
  std::optional<ObserverRegistration> settingsObserver_;
  bool observationTaskPending_ = false;
  const DesktopSettings* desktop_ = nullptr;
  int refreshCount_ = 0;
};

}  // namespace korvello
