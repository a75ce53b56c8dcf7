#include "ui/recording_indicator/recording_indicator_window_binding.h"

#include <QEvent>

#include "core/concurrency/main_actor.h"
#include "ui/recording_indicator/recording_indicator_controller.h"

namespace korvello {

RecordingIndicatorMarker::RecordingIndicatorMarker(QWidget* parent) : QWidget(parent), zoomSceneID_(Uuid::random()) {
  setObjectName("recording-indicator-window-marker");
  // Draws nothing and lets every click through to the views beneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(0, 0);
}

RecordingIndicatorMarker::~RecordingIndicatorMarker() { tearDown(); }

void RecordingIndicatorMarker::configure(const Binding& binding) {
  std::shared_ptr<RecordingIndicatorController> current = controller_.lock();
  std::shared_ptr<RecordingIndicatorController> next = binding.controller.lock();
  if (current != next) unregisterWindow();
  const std::optional<Identity> previous = identity_;
  identity_ = binding.identity;
  // The old run is given up before the new one is claimed.
  if (previous && previous != identity_ && current) current->releaseOwnership(*this, *previous);
  controller_ = binding.controller;
  strings_ = binding.strings;
  layoutDirection_ = binding.layoutDirection;
  actions_ = binding.actions ? binding.actions : Binding::Actions::none();
  onRegistered_ = binding.onRegistered;
  registerIfNeeded();
}

QWidget* RecordingIndicatorMarker::currentWindow() const {
  QWidget* window = this->window();
  return window == this ? nullptr : window;
}

void RecordingIndicatorMarker::registerIfNeeded() {
  std::shared_ptr<RecordingIndicatorController> controller = controller_.lock();
  QWidget* window = currentWindow();
  if (!controller || window == nullptr || window == closingWindow_) return;
  if (registeredWindow_ != window) {
    unregisterWindow();
    registeredWindow_ = window;
    if (!controller->registerMarker(*this)) {
      registeredWindow_ = nullptr;
      return;
    }
    closeObserver_ = window;
    window->installEventFilter(this);
  }
  if (identity_) controller->claim(*this, *identity_);
  // The callback may reconfigure the marker: keep it alive meanwhile.
  if (auto onRegistered = onRegistered_) onRegistered(*this);
}

void RecordingIndicatorMarker::removeCloseObserver() {
  if (closeObserver_) closeObserver_->removeEventFilter(this);
  closeObserver_ = nullptr;
}

void RecordingIndicatorMarker::unregisterWindow() {
  removeCloseObserver();
  if (registeredWindow_) {
    if (std::shared_ptr<RecordingIndicatorController> controller = controller_.lock()) {
      controller->unregisterMarker(*this);
    }
  }
  registeredWindow_ = nullptr;
}

void RecordingIndicatorMarker::tearDown() {
  unregisterWindow();
  controller_.reset();
  identity_.reset();
  actions_.reset();
  onRegistered_ = nullptr;
}

void RecordingIndicatorMarker::detachFromController() {
  removeCloseObserver();
  registeredWindow_ = nullptr;
  controller_.reset();
  identity_.reset();
  actions_.reset();
  onRegistered_ = nullptr;
}

void RecordingIndicatorMarker::windowWillClose() {
  MainActor::assertIsolated();
  closingWindow_ = registeredWindow_;
  unregisterWindow();
}

void RecordingIndicatorMarker::movedToWindow(QWidget* window) {
  QWidget* registered = registeredWindow_;
  if (window != nullptr && window == registered) {
    if (closingWindow_ != registered) closingWindow_ = nullptr;
  } else {
    unregisterWindow();
    if (window == nullptr || window != closingWindow_) closingWindow_ = nullptr;
  }
  registerIfNeeded();
}

bool RecordingIndicatorMarker::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // Qt tells a widget only of its own new parent; being shown is when a
  // window that took the marker's ancestors over is seen too.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
    QWidget* window = currentWindow();
    // A closed window that is shown again is opened anew.
    if (event->type() == QEvent::Show && window != nullptr && window == closingWindow_ && window->isVisible()) {
      closingWindow_ = nullptr;
    }
    if (window != registeredWindow_ || window == nullptr) movedToWindow(window);
  }
  return handled;
}

bool RecordingIndicatorMarker::eventFilter(QObject* watched, QEvent* event) {
  // A close that goes through hides the window; a minimised window is
  // hidden by the window system instead (a spontaneous hide).
  if (watched == closeObserver_ && event->type() == QEvent::Hide && !event->spontaneous()) {
    windowWillClose();
  }
  return false;
}

}  // namespace korvello
