/*
 * Turns Qt events of a widget and of its window into calls of one callback. The marker filters the
 * events of both, and when the widget gets a new parent it moves the window filter along before
 * reporting.
 */
#include "ui/window_geometry_marker.h"

#include <QEvent>
#include <QWidget>

namespace korvello {

WindowGeometryMarker::WindowGeometryMarker(QWidget* target, const QString& identifier, OnChange onChange)
    : QObject(target), target_(target), onChange_(std::move(onChange)) {
  setObjectName(identifier);
  target_->installEventFilter(this);
  watchWindow();
}

void WindowGeometryMarker::setOnChange(OnChange onChange) {
  onChange_ = std::move(onChange);
  report();
}

void WindowGeometryMarker::report() {
  if (!onChange_ || !target_->isVisible()) return;
  QWidget* window = target_->window();
  QPointF origin = target_->mapTo(window, QPointF(0, 0));
  onChange_(window, QRectF(origin, QSizeF(target_->size())));
}

void WindowGeometryMarker::watchWindow() {
  QWidget* window = target_->window();
  if (window == window_) return;
  // The old window's resizes are no longer this widget's business.
  if (window_ && window_ != target_) window_->removeEventFilter(this);
  window_ = window;
  // A widget that is its own window already has the constructor's filter. Removing or adding one
  // here would disturb the filter on the widget itself.
  if (window_ && window_ != target_) window_->installEventFilter(this);
}

bool WindowGeometryMarker::eventFilter(QObject* watched, QEvent* event) {
  if (watched == target_) {
    switch (event->type()) {
      case QEvent::ParentChange:
        watchWindow();
        report();
        break;
      case QEvent::Show:
      case QEvent::Move:
      case QEvent::Resize: report(); break;
      default: break;
    }
  } else if (watched == window_) {
    switch (event->type()) {
      case QEvent::Resize:
      case QEvent::WindowStateChange: report(); break;
      default: break;
    }
  }
  // Only observes: returning false lets the event go on to its receiver.
  return false;
}

}  // namespace korvello
