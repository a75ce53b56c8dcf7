/*
 * Brings a reminder's recording request to one window. Windows take part through registered
 * markers; the router picks the frontmost usable one or asks for a new window to be opened. The
 * request waits in pending_, which holds one at a time, until a marker with the right destination
 * can start a recording. The caller's whenReady then receives a start function, which it may call
 * later.
 */
#include "ui/zoom_reminder_window_router.h"

#include <QApplication>
#include <QEvent>

#include <algorithm>

namespace korvello {

// The application's windows, most recently activated first. The window
// system gives no stacking order of our own windows, so our own activations
// stand in for it.
class ZoomReminderWindowRouter::ActivationHistory final : public QObject {
public:
  ActivationHistory() {
    // A filter on the application object sees the events of all widgets in the main thread.
    // Without an application at this point, no activation is recorded.
    if (QCoreApplication* application = QCoreApplication::instance()) application->installEventFilter(this);
  }

  std::vector<QWidget*> frontToBack() {
    std::vector<QWidget*> order;
    std::erase_if(windows_, [](const QPointer<QWidget>& window) { return window.isNull(); });
    for (const QPointer<QWidget>& window : windows_) order.push_back(window.data());
    return order;
  }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowActivate && watched->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(watched);
      if (widget->isWindow()) {
        // The old entry goes before the new one is put in front, so a window appears once: with A,
        // B, C in the list, activating C gives C, A, B.
        std::erase_if(windows_, [widget](const QPointer<QWidget>& window) {
          return window.isNull() || window.data() == widget;
        });
        windows_.insert(windows_.begin(), QPointer<QWidget>(widget));
      }
    }
    return false;
  }

private:
  std::vector<QPointer<QWidget>> windows_;
};

ZoomReminderWindowRouter::ZoomReminderWindowRouter() : history_(new ActivationHistory) {}

ZoomReminderWindowRouter::~ZoomReminderWindowRouter() { delete history_; }

void ZoomReminderWindowRouter::addMarker(Marker& marker) {
  std::erase_if(markers_, [](const QPointer<Marker>& kept) { return kept.isNull(); });
  for (const QPointer<Marker>& kept : markers_) {
    if (kept.data() == &marker) return;
  }
  markers_.emplace_back(&marker);
}

void ZoomReminderWindowRouter::markerRegistered(Marker& marker, const std::optional<Uuid>& openingID) {
  addMarker(marker);
  deliverPending(marker, openingID);
}

ZoomReminderWindowRouter::Marker* ZoomReminderWindowRouter::preferredMarker() {
  std::vector<Marker*> candidates;
  for (const QPointer<Marker>& marker : markers_) {
    if (marker.isNull()) continue;
    QWidget* window = marker->registeredWindow();
    if (window != nullptr && (window->isVisible() || window->isMinimized())) candidates.push_back(marker.data());
  }
  if (candidates.empty()) return nullptr;
  std::vector<QWidget*> order;
  // From the best evidence to the weakest: the active window, past activations, then whatever
  // top-level windows exist. Repeats do no harm, because the first match wins.
  if (QWidget* active = QApplication::activeWindow()) order.push_back(active);
  for (QWidget* window : history_->frontToBack()) order.push_back(window);
  for (QWidget* window : QApplication::topLevelWidgets()) order.push_back(window);
  for (QWidget* window : order) {
    for (Marker* candidate : candidates) {
      if (candidate->registeredWindow() == window) return candidate;
    }
  }
  // No list contained a candidate's window, so the earliest registered candidate is taken.
  return candidates.front();
}

void ZoomReminderWindowRouter::bringForward(QWidget& window) {
  // Clears only the minimized bit, so a maximized window comes back maximized.
  if (window.isMinimized()) window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
  window.show();
  window.raise();
  window.activateWindow();
}

std::shared_ptr<ReminderWindowOpening> ReminderWindowOpening::none() {
  class None final : public ReminderWindowOpening {
  public:
    void openWindow(std::optional<Uuid>) override {}
  };
  static const std::shared_ptr<ReminderWindowOpening> none = std::make_shared<None>();
  return none;
}

void ZoomReminderWindowRouter::setWindowOpening(std::shared_ptr<ReminderWindowOpening> opening) {
  // Never null after this call, so the callers below use it unchecked.
  windowOpening_ = opening ? std::move(opening) : ReminderWindowOpening::none();
}

void ZoomReminderWindowRouter::showMainWindow() {
  if (Marker* marker = preferredMarker(); marker != nullptr && marker->registeredWindow() != nullptr) {
    bringForward(*marker->registeredWindow());
    return;
  }
  windowOpening_->openWindow(std::nullopt);
}

void ZoomReminderWindowRouter::route(const Uuid& reminderID,
                                     std::function<void(std::function<void()> start)> whenReady) {
  if (Marker* marker = preferredMarker(); marker != nullptr && marker->registeredWindow() != nullptr) {
    // Stored before the window comes forward, because a registration during that step may already
    // deliver it. The call to deliverPending() below then finds nothing pending. A newer request
    // replaces an older one.
    pending_ = Pending{reminderID, Destination{Destination::Kind::existing, marker->zoomSceneID()}, std::move(whenReady)};
    QPointer<Marker> kept(marker);
    bringForward(*marker->registeredWindow());
    // Bringing the window forward may have run its content's registration.
    if (!kept.isNull()) deliverPending(*kept, std::nullopt);
    return;
  }
  // The reminder's own ID names the window to be opened; the new window's marker matches by
  // registering with that ID as its openingID.
  pending_ = Pending{reminderID, Destination{Destination::Kind::opening, reminderID}, std::move(whenReady)};
  windowOpening_->openWindow(reminderID);
}

void ZoomReminderWindowRouter::cancel(const Uuid& reminderID) {
  // Compares the ID, so a late cancel for an older reminder leaves a newer request alone.
  if (pending_ && pending_->id == reminderID) pending_.reset();
}

void ZoomReminderWindowRouter::deliverPending(Marker& marker, const std::optional<Uuid>& openingID) {
  if (!pending_) return;
  QWidget* window = marker.registeredWindow();
  // A marker that is not ready leaves the request pending, so a later registration can still take
  // it.
  if (window == nullptr || !marker.actions() || !marker.actions()->canStartZoomRecording()) return;
  const Destination& destination = pending_->destination;
  const bool matches = destination == Destination{Destination::Kind::existing, marker.zoomSceneID()} ||
                       (openingID && destination == Destination{Destination::Kind::opening, *openingID});
  if (!matches) return;
  // Moved out and cleared before the call, so whenReady may route a new request without having it
  // wiped, and this one is not delivered twice.
  auto whenReady = std::move(pending_->whenReady);
  pending_.reset();
  whenReady([kept = QPointer<Marker>(&marker), keptWindow = QPointer<QWidget>(window)] {
    // Time may have passed since delivery, so the marker, its window and its actions are all
    // checked again; if any has changed or gone, nothing starts.
    if (kept.isNull() || keptWindow.isNull() || kept->registeredWindow() != keptWindow.data()) return;
    std::shared_ptr<RecordingIndicatorActions> actions = kept->actions();
    if (!actions || !actions->canStartZoomRecording()) return;
    actions->startZoomRecording();
  });
}

}  // namespace korvello
