/*
 * Shows a floating panel for the current recording while no registered window has the focus, and
 * passes the panel's commands to the one window that owns the recording. Session changes, the
 * setting, application notifications and marker registrations lead to `refresh()`, which reads the
 * session snapshot, keeps or picks the owner and then shows, updates or hides the panel.
 * `placement_` outlives a hidden panel, so the panel can come back where it was.
 * `startObserving()` has to come first, since `refresh()` does nothing before it, and `stop()` is
 * final. Callbacks hold the controller weakly.
 */
#include "ui/recording_indicator/recording_indicator_controller.h"

#include "core/concurrency/main_actor.h"
#include "domain/settings/app_settings.h"
#include "platform/store/observation.h"
#include "ui/desktop_settings.h"
#include "ui/recording_indicator/recording_indicator_platform.h"
#include "ui/recording_indicator/recording_indicator_view.h"
#include "ui/recording_indicator/recording_indicator_window_binding.h"

namespace korvello {

// The object has to be owned by a `shared_ptr` from the start: its callbacks and tasks take
// `weak_from_this()`, which would be empty otherwise and leave them without effect.
std::shared_ptr<RecordingIndicatorController> RecordingIndicatorController::make(
    RecordingIndicatorSession& session, AppSettings& settings,
    std::shared_ptr<RecordingIndicatorNotificationCenter> notifications, std::shared_ptr<WindowSystem> windowSystem,
    MonotonicClock& levelMeterClock) {
  return std::shared_ptr<RecordingIndicatorController>(new RecordingIndicatorController(
      session, settings, std::move(notifications), std::move(windowSystem), levelMeterClock));
}

// Nothing is subscribed here, because `weak_from_this()` yields nothing until the `shared_ptr`
// owns the object. `startObserving()` does that part.
RecordingIndicatorController::RecordingIndicatorController(
    RecordingIndicatorSession& session, AppSettings& settings,
    std::shared_ptr<RecordingIndicatorNotificationCenter> notifications, std::shared_ptr<WindowSystem> windowSystem,
    MonotonicClock& levelMeterClock)
    : session_(session),
      settings_(settings),
      notifications_(std::move(notifications)),
      windowSystem_(std::move(windowSystem)),
      levelMeterClock_(levelMeterClock) {}

RecordingIndicatorController::~RecordingIndicatorController() {
  settingsObserver_.reset();
  terminationObserver_.reset();
  applicationObservers_.clear();
  screenObserver_.reset();
  // Markers that outlive the controller find it gone through their weak
  // reference; nothing of theirs points here.
}

QWidget* RecordingIndicatorController::panelWindow() const { return panelWindow_.get(); }

// Null without an owner, and also when the owning marker has been destroyed while `owner_` is
// still set, since a registration does not keep its marker alive.
const RecordingIndicatorMarker* RecordingIndicatorController::ownerMarker() const {
  return owner_ ? owner_->registration->marker.data() : nullptr;
}

// Can still name an identity after the owner's marker is gone; the next `refresh()` settles that.
std::optional<RecordingIndicatorIdentity> RecordingIndicatorController::ownerIdentity() const {
  if (!owner_) return std::nullopt;
  return owner_->identity;
}

// ---- Life cycle ---------------------------------------------------------------------

void RecordingIndicatorController::startObserving() {
  MainActor::assertIsolated();
  // `terminationObserver_` doubles as the mark that observing has begun. A second call changes
  // nothing, and a stopped controller cannot be started again.
  if (didStop_ || terminationObserver_) return;
  using Name = RecordingIndicatorNotificationCenter::Name;
  std::weak_ptr<RecordingIndicatorController> weak = weak_from_this();
  terminationObserver_ = notifications_->addObserver(Name::applicationWillTerminate, [weak] {
    if (auto controller = weak.lock()) controller->stop();
  });
  // Moving between two windows can bring several of these at once, a resign and a become for
  // instance. `scheduleRefresh()` folds them into one refresh, which reads the focus after the
  // switch rather than in the middle of it.
  for (Name name : {Name::applicationDidBecomeActive, Name::applicationDidResignActive, Name::applicationDidHide,
                    Name::applicationDidUnhide, Name::windowDidBecomeKey, Name::windowDidResignKey,
                    Name::windowDidMiniaturize, Name::windowDidDeminiaturize}) {
    applicationObservers_.push_back(notifications_->addObserver(name, [weak] {
      if (auto controller = weak.lock()) controller->scheduleRefresh();
    }));
  }
  // Only the finished change of this one setting counts. It takes the same deferred path as a
  // session change, so both together cost one refresh.
  settingsObserver_ = settings_.addObserver([weak](AppSettings::Property property, AppSettings::Phase phase) {
    if (property != AppSettings::Property::showsFloatingRecordingIndicator || phase != AppSettings::Phase::didChange) {
      return;
    }
    if (auto controller = weak.lock()) controller->observationChanged();
  });
  armObservation();
  // Called directly, so a recording that is already running can get its panel before this method
  // returns. It relies on `terminationObserver_` having been set above.
  refresh();
}

// The snapshot is read only so that the tracking learns what it depends on; the value is thrown
// away. The task in `observationChanged()` arms again after a report, without which later changes
// would go unseen.
void RecordingIndicatorController::armObservation() {
  std::weak_ptr<RecordingIndicatorController> weak = weak_from_this();
  store::withObservationTracking([this] { (void)session_.indicatorSessionSnapshot(); },
                                 [weak] {
                                   if (auto controller = weak.lock()) controller->observationChanged();
                                 });
}

void RecordingIndicatorController::observationChanged() {
  // A burst of changes (the tracking fires before the write it reports)
  // collapses into one re-arm and refresh once the writer is done.
  if (didStop_ || observationTaskPending_) return;
  // Stays set until the task runs, so further reports in between add no second task.
  observationTaskPending_ = true;
  std::weak_ptr<RecordingIndicatorController> weak = weak_from_this();
  (void)spawn(TaskPriority::userInitiated, MainActor::executor(), [weak]() -> Task<void> {
    auto controller = weak.lock();
    if (!controller || controller->didStop_) co_return;
    // Cleared before arming and refreshing, so a change reported during either starts a new task
    // instead of being swallowed.
    controller->observationTaskPending_ = false;
    controller->armObservation();
    controller->refresh();
  });
}

void RecordingIndicatorController::stop() {
  MainActor::assertIsolated();
  if (didStop_) return;
  // Set before anything is torn down: calls that markers make back into the controller from here
  // on return at their `didStop_` check and do not touch the registrations being cleared.
  didStop_ = true;
  if (focusTask_) focusTask_->cancel();
  focusTask_.reset();
  // Has to come before the panel window is destroyed, because it hides that window and takes the
  // view out of it.
  hidePanel();
  panelWindow_.reset();
  terminationObserver_.reset();
  applicationObservers_.clear();
  settingsObserver_.reset();
  // Each marker forgets the controller; what it would tell the controller
  // is done here at once.
  std::vector<QPointer<Marker>> markers;
  // The markers are copied first because the loop below erases from `registrations_`, which would
  // upset a walk over the map itself. The copies are `QPointer`s, so a marker destroyed while an
  // earlier one is being detached is skipped.
  for (const auto& [key, registration] : registrations_) {
    if (registration->marker) markers.push_back(registration->marker);
  }
  for (const QPointer<Marker>& marker : markers) {
    if (!marker) continue;
    if (placementOwner_ && marker->registeredWindow() == placementOwner_.data()) placementOwner_ = nullptr;
    if (owner_ && owner_->registration->marker.data() == marker.data()) owner_.reset();
    registrations_.erase(marker.data());
    marker->detachFromController();
  }
  // Also drops registrations whose marker was already gone and so never entered the copied list.
  registrations_.clear();
  owner_.reset();
  placement_.reset();
  placementOwner_ = nullptr;
}

void RecordingIndicatorController::scheduleRefresh() {
  // A held `focusTask_` means a refresh is already on its way, and that one will read the latest
  // state anyway.
  if (didStop_ || focusTask_) return;
  std::weak_ptr<RecordingIndicatorController> weak = weak_from_this();
  // The body has to run after `spawn()` has returned. If it ran inside the call, its reset would
  // come before this assignment and `focusTask_` would stay set, blocking later requests.
  focusTask_ = spawn(TaskPriority::userInitiated, MainActor::executor(), [weak]() -> Task<void> {
    auto controller = weak.lock();
    if (!controller || controller->didStop_) co_return;
    // Released before the refresh so that a request made during it schedules another one.
    controller->focusTask_.reset();
    controller->refresh();
  });
}

// ---- Registrations ------------------------------------------------------------------

bool RecordingIndicatorController::registerMarker(Marker& marker) {
  // False tells the marker that a stopped controller did not take it.
  if (didStop_) return false;
  auto registration = std::make_shared<Registration>();
  registration->marker = &marker;
  // Registering the same marker again replaces its entry. An `owner_` that still holds the earlier
  // registration then counts as a different owner in `takeOwnership()`.
  registrations_[&marker] = std::move(registration);
  scheduleRefresh();
  return true;
}

void RecordingIndicatorController::unregisterMarker(Marker& marker) {
  if (didStop_) return;
  // Erased before ownership is released, because the release refreshes at once and that search
  // must not find this marker again. It may find another window with the same recording.
  registrations_.erase(&marker);
  // Passing the owner's own identity leaves the marker comparison to decide, so nothing is
  // released when another marker is the owner.
  if (owner_) releaseOwnership(marker, owner_->identity);
  // The placement stays until another window takes over.
  if (marker.registeredWindow() != nullptr && marker.registeredWindow() == placementOwner_.data()) {
    // Only the link to the window is cut; `placement_` keeps a panel without an owner where it is.
    // This comes after the release, whose refresh may already have given the placement to another
    // window, and then the condition above no longer holds.
    placementOwner_ = nullptr;
  }
  scheduleRefresh();
}

bool RecordingIndicatorController::isRegistered(const Marker& marker, const QWidget& window) const {
  auto found = registrations_.find(&marker);
  // The key is a bare address, which a later marker could reuse after the first was destroyed.
  // Comparing the tracked pointer as well rules out such a stale entry.
  return found != registrations_.end() && found->second->marker.data() == &marker &&
         marker.registeredWindow() == &window;
}

// Lets a marker take the recording over from the present owner without waiting for a scheduled
// refresh. A claim for a recording that is not the current one, or from a marker that is not
// registered, is ignored.
void RecordingIndicatorController::claim(Marker& marker, const Identity& identity) {
  if (didStop_) return;
  if (!ownerMatches(session_.indicatorSessionSnapshot(), identity)) return;
  auto found = registrations_.find(&marker);
  if (found == registrations_.end() || found->second->marker.data() != &marker) return;
  takeOwnership(found->second, identity);
  refresh();
}

// Only the present owner can release, and only for the identity it owns, so a late release for an
// earlier recording leaves the newer ownership alone. The refresh may choose the same marker again
// if its `identity()` still matches the session.
void RecordingIndicatorController::releaseOwnership(const Marker& marker, const Identity& identity) {
  if (didStop_) return;
  if (!owner_ || owner_->registration->marker.data() != &marker || owner_->identity != identity) return;
  owner_.reset();
  refresh();
}

// Both the record and the runtime token must agree, so the same record under another token is a
// different session. Without a snapshot nothing matches.
bool RecordingIndicatorController::ownerMatches(const std::optional<RecordingIndicatorSessionSnapshot>& snapshot,
                                                const Identity& identity) {
  return snapshot && snapshot->recordID == identity.recordID && snapshot->runtimeToken == identity.runtimeToken;
}

void RecordingIndicatorController::takeOwnership(const std::shared_ptr<Registration>& registration,
                                                 const Identity& identity) {
  Marker* marker = registration->marker;
  QWidget* window = marker ? marker->registeredWindow() : nullptr;
  // A marker without a window cannot own the panel; the previous owner, if there is one, is left
  // as it was.
  if (!marker || !window) return;
  // Repeating the same claim keeps the visible panel and its view. A different registration or
  // identity gets a new presentation.
  if (!(owner_ && owner_->registration == registration && owner_->identity == identity)) {
    // A new owner gets a presentation of its own.
    hidePanel();
    owner_ = Owner{registration, identity};
  }
  // A window that takes over starts at the default place; the same window
  // keeps its place from one recording to the next.
  if (placementOwner_.data() != window) {
    // `showPanel()` fills the empty placement with the default one. `placementOwner_` is null
    // after its window unregistered, so whichever window takes over next also starts there.
    placement_.reset();
    placementOwner_ = window;
  }
}

// ---- Refresh ------------------------------------------------------------------------

void RecordingIndicatorController::refresh() {
  if (didStop_ || !terminationObserver_) return;
  ++refreshCount_;
  // Read once and used for the whole pass, so the choice of owner, the flags and the panel all
  // describe the same state.
  const std::optional<RecordingIndicatorSessionSnapshot> snapshot = session_.indicatorSessionSnapshot();
  if (!snapshot) {
    // The placement and its window stay for the next recording.
    owner_.reset();
    hidePanel();
    return;
  }

  // An owner is kept only while it matches the session, its marker is alive and that marker has a
  // window. If one of these fails, the registered markers are searched again.
  const bool keepsOwner = owner_ && ownerMatches(snapshot, owner_->identity) && owner_->registration->marker &&
                          owner_->registration->marker->registeredWindow() != nullptr;
  if (!keepsOwner) {
    owner_.reset();
    for (const auto& [key, registration] : registrations_) {
      Marker* marker = registration->marker;
      if (!marker || !marker->identity()) continue;
      if (ownerMatches(snapshot, *marker->identity())) {
        takeOwnership(registration, *marker->identity());
        // The first match ends the search. When two windows hold the same recording, the one that
        // should win has to say so through `claim()`.
        break;
      }
    }
  }

  // Covers a new recording for which no owner was found: `takeOwnership()` did not run then, and
  // the old recording's panel would stay up.
  if (presentation_ && !ownerMatches(snapshot, presentation_->identity())) hidePanel();
  // Only the panel goes; the owner and the placement stay. When the focus leaves the registered
  // windows, the next refresh brings the panel back to the same place.
  if (!settings_.showsFloatingRecordingIndicator() || isRegisteredWindowFocused()) {
    hidePanel();
    return;
  }
  if (owner_) {
    Marker* marker = owner_->registration->marker;
    QWidget* window = marker ? marker->registeredWindow() : nullptr;
    if (marker && window) {
      showPanel(*snapshot, *marker, *window);
      return;
    }
  }
  if (presentation_) {
    // The recording goes on but no window owns it (the owner closed): the
    // panel stays, with every command off, and follows the screens.
    presentation_->update(*snapshot, false, false, false);
    const std::vector<Screen> screens = windowSystem_->readScreens();
    // With no screen to be read, the panel keeps its last position. Otherwise the placement's own
    // screen is used, or the first one listed if that screen has gone.
    if (placement_ && !screens.empty()) {
      const Screen* screen = &screens.front();
      for (const Screen& candidate : screens) {
        if (candidate.id == placement_->screenID) {
          screen = &candidate;
          break;
        }
      }
      placement_->clamp(*screen);
      applyPlacement();
    }
  }
}

// Tells whether the user is already at a window that registered a marker. An inactive application
// never counts, even if it still reports a key window.
bool RecordingIndicatorController::isRegisteredWindowFocused() const {
  const Focus focus = windowSystem_->readFocus();
  if (!focus.isActive || !focus.keyWindow) return false;
  for (const auto& [key, registration] : registrations_) {
    Marker* marker = registration->marker;
    QWidget* window = marker ? marker->registeredWindow() : nullptr;
    if (!window) continue;
    // A sheet counts for its parent: with a dialog open over a registered window, the key window
    // is the dialog, and without the second test the panel would appear over it.
    if (window == focus.keyWindow.data() || window == focus.keyWindowSheetParent.data()) return true;
  }
  return false;
}

// ---- The panel ----------------------------------------------------------------------

std::optional<RecordingIndicatorPauseResumeAction> RecordingIndicatorController::pauseResumeAction(
    const RecordingIndicatorSessionSnapshot& snapshot) const {
  using Phase = RecordingIndicatorSessionSnapshot::Phase;
  // Answers what the button may do now, or nothing when neither action fits. Without a pause
  // reason the action is pause, with one it is resume; a transition under way rules out both, and
  // so does a pause for `noActiveInputs`, which resuming is not offered for.
  if (snapshot.phase != Phase::recording && snapshot.phase != Phase::paused) return std::nullopt;
  const std::optional<RecordingInputControlState> state = session_.inputControlState(snapshot.recordID);
  if (!state) return std::nullopt;
  if (!state->pauseReason) {
    if (state->isTransitioning) return std::nullopt;
    return PauseResumeAction::pause;
  }
  if (state->isTransitioning || *state->pauseReason == RecordingPauseReason::noActiveInputs) return std::nullopt;
  return PauseResumeAction::resume;
}

// A command is granted only if the window's actions know the record. Stop is withdrawn once the
// phase is `stopping`, while open stays available.
RecordingIndicatorController::CommandFlags RecordingIndicatorController::commandFlags(
    const RecordingIndicatorSessionSnapshot& snapshot, const Marker& marker) const {
  CommandFlags flags;
  const auto& actions = marker.actions();
  if (actions && actions->containsRecord(snapshot.recordID)) {
    flags.canOpen = true;
    flags.canPauseResume = pauseResumeAction(snapshot).has_value();
    flags.canStop = snapshot.phase != RecordingIndicatorSessionSnapshot::Phase::stopping;
  }
  return flags;
}

void RecordingIndicatorController::showPanel(const RecordingIndicatorSessionSnapshot& snapshot, Marker& marker,
                                             QWidget& window) {
  const std::optional<Screen> screen = selectScreen(window);
  if (!screen) {
    hidePanel();
    return;
  }
  // A placement kept from before is reused. It is clamped on each pass because the screen may have
  // changed size, or be another one, since it was made.
  if (!placement_) placement_ = Placement::defaultPlacement(*screen);
  placement_->clamp(*screen);
  const CommandFlags flags = commandFlags(snapshot, marker);

  // A visible panel is updated in place. Its id and view stay the same, so commands already on
  // their way from its buttons are still accepted.
  if (presentation_) {
    presentation_->setStrings(marker.strings());
    if (presentation_->layoutDirection() != marker.layoutDirection()) {
      presentation_->setLayoutDirection(marker.layoutDirection());
    }
    presentation_->update(snapshot, flags.canOpen, flags.canPauseResume, flags.canStop);
    applyPlacement();
    return;
  }

  // The window is reused by later presentations; `hidePanel()` only empties it, and `stop()`
  // destroys it.
  if (!panelWindow_) panelWindow_ = std::make_unique<RecordingIndicatorPanel>();
  // What assistive technology and the window list call the panel.
  panelWindow_->setWindowTitle(QString::fromStdString(marker.strings().text(StringKey::recordingNow)));
  // The fresh id sets this presentation apart from earlier ones, even for the same recording:
  // `presentationIsActive()` turns down a command that carries an old id.
  const Uuid id = Uuid::random();
  const Identity identity{snapshot.recordID, snapshot.runtimeToken};
  auto presentation = std::make_shared<Presentation>(id, identity, weak_from_this(), snapshot,
                                                     placement_->orientation, marker.strings(),
                                                     marker.layoutDirection(), flags.canOpen, flags.canPauseResume,
                                                     flags.canStop);
  std::weak_ptr<RecordingIndicatorController> weak = weak_from_this();
  RecordingIndicatorDragCallbacks drag;
  drag.onDragBegan = [weak](ScreenPoint point) {
    if (auto controller = weak.lock()) controller->dragBegan(point);
  };
  drag.onDragMoved = [weak](ScreenPoint point) {
    if (auto controller = weak.lock()) controller->dragMoved(point);
  };
  drag.onDragEnded = [weak] {
    if (auto controller = weak.lock()) controller->dragEnded();
  };
  drag.onArrow = [weak](double dx, double dy) {
    if (auto controller = weak.lock()) controller->moveWithArrow(dx, dy);
  };
  // Without desktop settings, motion is not reduced. The view receives the value as it stands at
  // this moment.
  const bool reducesMotion = desktop_ && desktop_->values().reduceMotion;
  panelWindow_->setContentView(
      new RecordingIndicatorView(presentation, session_, levelMeterClock_, reducesMotion, std::move(drag)));
  presentation_ = std::move(presentation);
  // The geometry is set before the panel is presented, so it does not first appear somewhere else
  // and then jump.
  applyPlacement();
  windowSystem_->presentPanel(*panelWindow_);
  // Screen changes are followed only while a presentation exists; `hidePanel()` ends the
  // subscription. The refresh clamps the placement to the screens as they are then.
  screenObserver_ = notifications_->addObserver(
      RecordingIndicatorNotificationCenter::Name::applicationDidChangeScreenParameters, [weak] {
        if (auto controller = weak.lock()) controller->refresh();
      });
}

void RecordingIndicatorController::removeScreenObserver() {
  screenObserver_.reset();
}

void RecordingIndicatorController::hidePanel() {
  // Makes repeated calls harmless, and `refresh()` and `stop()` rely on that.
  if (!presentation_) return;
  presentation_.reset();
  // Ends a drag in progress: moves that still arrive find no last point and are ignored.
  // `placement_` is left alone on purpose, since the next panel starts from it.
  lastDragPoint_.reset();
  if (panelWindow_) {
    panelWindow_->hide();
    // A command of the view may be what hides it: the view goes once its
    // event is over.
    panelWindow_->setContentView(nullptr);
  }
  removeScreenObserver();
}

void RecordingIndicatorController::applyPlacement() {
  // Brings the orientation and the window's geometry in line with `placement_`, so a caller
  // changes the placement first and then calls this. Values that already agree are not set again.
  if (!placement_ || !panelWindow_) return;
  if (presentation_ && presentation_->orientation() != placement_->orientation) {
    presentation_->setOrientation(placement_->orientation);
  }
  const QRect frame = qtRectFromScreen(placement_->frame);
  if (panelWindow_->geometry() != frame) panelWindow_->setGeometry(frame);
}

// Tries the placement's screen, then the window's, then the first listed. If the placement is on
// screen 2 and that is unplugged while the window is on screen 1, the panel goes to screen 1. None
// comes back only when there are no screens.
std::optional<RecordingIndicatorScreen> RecordingIndicatorController::selectScreen(const QWidget& window) const {
  const std::vector<Screen> screens = windowSystem_->readScreens();
  const std::optional<std::uint32_t> windowScreen =
      windowSystem_->screenIDOfWindow(window);
  const std::optional<std::uint32_t> preferred = placement_ ? std::optional(placement_->screenID) : windowScreen;
  for (const std::optional<std::uint32_t>& wanted : {preferred, windowScreen}) {
    if (!wanted) continue;
    for (const Screen& screen : screens) {
      if (screen.id == *wanted) return screen;
    }
  }
  if (screens.empty()) return std::nullopt;
  return screens.front();
}

// ---- Movement -----------------------------------------------------------------------

void RecordingIndicatorController::moveBy(std::optional<ScreenPoint> pointer, double dx, double dy) {
  if (!presentation_ || !placement_) return;
  const std::vector<Screen> screens = windowSystem_->readScreens();
  const Screen* screen = nullptr;
  // The screen under the pointer comes first, which lets a drag carry the panel to another
  // display. A pointer exactly on an edge is strictly inside neither frame, so the placement's
  // present screen is used.
  if (pointer) {
    for (const Screen& candidate : screens) {
      if (candidate.visibleFrame.containsStrictly(*pointer)) {
        screen = &candidate;
        break;
      }
    }
  }
  if (!screen) {
    for (const Screen& candidate : screens) {
      if (candidate.id == placement_->screenID) {
        screen = &candidate;
        break;
      }
    }
  }
  // Last resort when the placement's screen has disappeared. With no screens at all, the move is
  // dropped.
  if (!screen && !screens.empty()) screen = &screens.front();
  if (!screen) return;
  placement_->drag(*screen, dx, dy);
  applyPlacement();
}

void RecordingIndicatorController::dragBegan(ScreenPoint point) {
  if (didStop_) return;
  lastDragPoint_ = point;
}

void RecordingIndicatorController::dragMoved(ScreenPoint point) {
  // A move counts only between `dragBegan()` and `dragEnded()`, and not after the panel was hidden
  // in the meantime.
  if (didStop_ || !lastDragPoint_) return;
  const double dx = point.x - lastDragPoint_->x;
  const double dy = point.y - lastDragPoint_->y;
  // The next step is measured from here. A drag from (100, 50) to (110, 45) moves by 10 and -5,
  // and the following one counts from (110, 45); without this line the first stretch would be
  // added again.
  lastDragPoint_ = point;
  moveBy(point, dx, dy);
}

void RecordingIndicatorController::dragEnded() { lastDragPoint_.reset(); }

void RecordingIndicatorController::moveWithArrow(double dx, double dy) {
  if (didStop_) return;
  // With no pointer, the move stays on the placement's own screen as long as that is still
  // present.
  moveBy(std::nullopt, dx, dy);
}

// ---- Commands -----------------------------------------------------------------------

bool RecordingIndicatorController::presentationIsActive(const Uuid& presentationID) const {
  // Reads the setting and the focus afresh instead of trusting the last refresh, which may still
  // be waiting to run when a command arrives.
  return presentation_ && presentation_->id() == presentationID && panelWindow_ && panelWindow_->isVisible() &&
         settings_.showsFloatingRecordingIndicator() && !isRegisteredWindowFocused();
}

bool RecordingIndicatorController::commandIsAllowed(const Marker& marker, const QWidget& window,
                                                    const Identity& identity) const {
  // Checks the window's side of a command: the marker must still own this identity, be registered
  // with this window and carry the identity itself, and the session must still be running it. It
  // does not ask about the panel, so it can also be used after the panel has gone.
  if (didStop_ || !owner_ || owner_->registration->marker.data() != &marker || owner_->identity != identity) {
    return false;
  }
  if (marker.identity() != identity || !isRegistered(marker, window)) return false;
  if (!ownerMatches(session_.indicatorSessionSnapshot(), identity)) return false;
  const auto& actions = marker.actions();
  return actions && actions->containsRecord(identity.recordID);
}

std::optional<std::pair<RecordingIndicatorMarker*, QWidget*>> RecordingIndicatorController::commandTarget(
    const Uuid& presentationID, const Identity& identity) const {
  // Joins the two checks: the command comes from the panel now visible, and the owner may still
  // act on it. The three commands start here.
  if (!presentationIsActive(presentationID) || !owner_) return std::nullopt;
  Marker* marker = owner_->registration->marker;
  QWidget* window = marker ? marker->registeredWindow() : nullptr;
  if (!marker || !window || !commandIsAllowed(*marker, *window, identity)) return std::nullopt;
  return std::pair(marker, window);
}

void RecordingIndicatorController::performOpen(const Uuid& presentationID, const Identity& identity) {
  const auto target = commandTarget(presentationID, identity);
  if (!target) return;
  auto [marker, window] = *target;
  // Raising the window can give it the focus, after which the panel is due to hide. That is why
  // the check handed on below uses `commandIsAllowed()`, as `commandTarget()` would refuse once
  // the panel is gone.
  windowSystem_->raiseWindow(*window);
  std::weak_ptr<RecordingIndicatorController> weak = weak_from_this();
  // The window may answer later, after a wait of its own.
  auto isStillValid = [weak, marker = QPointer<Marker>(marker), window = QPointer<QWidget>(window), identity] {
    auto controller = weak.lock();
    return controller && marker && window && controller->commandIsAllowed(*marker, *window, identity);
  };
  // The window's action may change the marker: call a copy.
  if (std::shared_ptr<Marker::Binding::Actions> actions = marker->actions()) {
    actions->open(identity, std::move(isStillValid));
  }
}

void RecordingIndicatorController::performPauseResume(PauseResumeAction action, const Uuid& presentationID,
                                                      const Identity& identity) {
  const auto target = commandTarget(presentationID, identity);
  if (!target) return;
  // The action is worked out again from the current state. If the button said pause but the
  // recording has been paused since, the result is resume, the two differ and the tap is dropped.
  const std::optional<RecordingIndicatorSessionSnapshot> snapshot = session_.indicatorSessionSnapshot();
  if (!snapshot) return;
  // A tap on a stale button does nothing.
  if (pauseResumeAction(*snapshot) != action) return;
  Marker* marker = target->first;
  if (std::shared_ptr<Marker::Binding::Actions> actions = marker->actions()) actions->pauseResume(identity, action);
}

void RecordingIndicatorController::performStop(const Uuid& presentationID, const Identity& identity) {
  const auto target = commandTarget(presentationID, identity);
  if (!target) return;
  const std::optional<RecordingIndicatorSessionSnapshot> snapshot = session_.indicatorSessionSnapshot();
  // A second tap while the recording is already stopping is not passed on.
  if (snapshot && snapshot->phase == RecordingIndicatorSessionSnapshot::Phase::stopping) return;
  Marker* marker = target->first;
  if (std::shared_ptr<Marker::Binding::Actions> actions = marker->actions()) actions->stop(identity);
  // Updates the panel at once, so a phase that the action has already changed to `stopping` turns
  // the stop command off without waiting for the deferred observation.
  refresh();
}

}  // namespace korvello
