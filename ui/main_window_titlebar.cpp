/*
 * Turns a left-button press on an empty part of the header row, followed by a drag, into one
 * window move made by the window system. The application-wide filter translates Qt's mouse events
 * into window coordinates and feeds them to the monitor, which asks the facts object about the
 * window's state, the row and the marked controls. The state kept between events is the window
 * origin noted at an armed press. A drag uses that origin up, and starts the move if the window
 * may still move and has not left its place.
 */
#include "ui/main_window_titlebar.h"

#include <QApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace korvello {

// A circle marker excludes the ellipse inscribed in its frame. With the frame (700, 10, 32, 32)
// the centre is (716, 26) and both radii are 16, so the point (701, 11) gives about 0.88 + 0.88 =
// 1.76, more than 1, and the corner stays draggable.
bool titlebarMarkerExcludes(const TitlebarMarkerGeometry& marker, QPointF point) {
  if (!marker.isControlVisible || !marker.frame.contains(point)) return false;
  if (marker.shape == MainWindowTitlebarControlShape::rectangle) return true;
  QPointF c = marker.frame.center();
  double rx = marker.frame.width() / 2, ry = marker.frame.height() / 2;
  // The divisions below need positive radii.
  if (rx <= 0 || ry <= 0) return false;
  double dx = (point.x() - c.x()) / rx, dy = (point.y() - c.y()) / ry;
  return dx * dx + dy * dy <= 1;
}

// Asked at the press and again at the drag, because the window's state can change between the two.
bool MainWindowTitlebarMonitor::canMove() const {
  return facts_.isMovable() && !facts_.isInLiveResize() && !facts_.isFullScreen() && !facts_.hasAttachedSheet();
}

bool MainWindowTitlebarMonitor::isDraggable(QPointF point) const {
  // Half-open: the row's bottom edge belongs to the content below.
  QRectF strip = facts_.strip();
  // Spelled out because QRectF::contains also accepts the right and bottom edges. The empty
  // rectangle of a hidden header fails for every point, since x >= 0 and x < 0 cannot both hold.
  if (!(point.x() >= strip.left() && point.x() < strip.right() && point.y() >= strip.top() &&
        point.y() < strip.bottom())) {
    return false;
  }
  for (const TitlebarMarkerGeometry& marker : facts_.markers()) {
    if (titlebarMarkerExcludes(marker, point)) return false;
  }
  return true;
}

bool MainWindowTitlebarMonitor::handle(const TitlebarMouseEvent& event) {
  if (!event.inWindow) {
    pending_.reset();
    return false;
  }
  switch (event.type) {
    case TitlebarMouseEvent::Type::release: pending_.reset(); return false;
    case TitlebarMouseEvent::Type::press:
      // Cleared before the test, so that a press that does not arm leaves no origin from an
      // earlier one.
      pending_.reset();
      // Only a single click arms: a double click belongs to the window system.
      if (event.clickCount == 1 && canMove() && isDraggable(event.position)) pending_ = facts_.frameOrigin();
      return false;
    case TitlebarMouseEvent::Type::drag: {
      if (!pending_) return false;
      QPointF origin = *pending_;
      // Used up before the checks: whatever they answer, further drags of the same press find
      // nothing pending.
      pending_.reset();
      // A window that moved since the press is already being moved by
      // someone else; a second move would fight it.
      if (canMove() && facts_.frameOrigin() == origin) {
        facts_.startSystemMove();
        return true;
      }
      return false;
    }
  }
  return false;
}

MainWindowTitlebarControlMarker::MainWindowTitlebarControlMarker(QWidget* control,
                                                                 MainWindowTitlebarControlShape shape)
    : QObject(control), shape_(shape) {
  setObjectName("main-window-titlebar-control-marker");
}

// Looks at direct children only; a recursive search would give a container the marker of a control
// nested in it.
MainWindowTitlebarControlMarker* MainWindowTitlebarControlMarker::of(const QWidget* control) {
  return control->findChild<MainWindowTitlebarControlMarker*>(QString(), Qt::FindDirectChildrenOnly);
}

QWidget* WidgetMainWindowFacts::window() const { return header_->window(); }

bool WidgetMainWindowFacts::isMovable() const {
  // The window handle is null until the native window exists, and the system move is started
  // through that handle.
  return window()->windowHandle() != nullptr && !window()->isMaximized();
}

bool WidgetMainWindowFacts::isFullScreen() const { return window()->isFullScreen(); }

bool WidgetMainWindowFacts::hasAttachedSheet() const {
  for (QDialog* dialog : window()->findChildren<QDialog*>()) {
    if (dialog->isVisible() && dialog->windowModality() != Qt::NonModal) return true;
  }
  return false;
}

QPointF WidgetMainWindowFacts::frameOrigin() const { return window()->frameGeometry().topLeft(); }

QRectF WidgetMainWindowFacts::strip() const {
  if (!header_->isVisible()) return {};
  return QRectF(header_->mapTo(window(), QPoint(0, 0)), header_->size());
}

std::vector<TitlebarMarkerGeometry> WidgetMainWindowFacts::markers() const {
  std::vector<TitlebarMarkerGeometry> out;
  for (auto* marker : header_->findChildren<MainWindowTitlebarControlMarker*>()) {
    auto* control = qobject_cast<QWidget*>(marker->parent());
    if (control == nullptr) continue;
    // isVisibleTo asks whether the control would show if the window did, so a hidden ancestor
    // below the window counts as hidden too.
    out.push_back({QRectF(control->mapTo(window(), QPoint(0, 0)), control->size()), marker->shape(),
                   workspaceVisible_ && control->isVisibleTo(window())});
  }
  return out;
}

void WidgetMainWindowFacts::startSystemMove() {
  if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
}

MainWindowTitlebarFilter::MainWindowTitlebarFilter(QWidget* header, MainWindowTitlebarMonitor& monitor)
    : QObject(header), header_(header), monitor_(monitor) {
  // The header is this object's parent, so the filter goes away with it; the monitor is held by
  // reference and must live as long.
  qApp->installEventFilter(this);
}

bool MainWindowTitlebarFilter::eventFilter(QObject* watched, QEvent* event) {
  auto type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::MouseMove &&
      type != QEvent::MouseButtonRelease) {
    return false;
  }
  auto* widget = qobject_cast<QWidget*>(watched);
  // An application filter also sees events sent to objects that are not widgets, such as QWindow;
  // these are passed over.
  if (widget == nullptr) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  // Qt may hand an ignored event on to the parent; the monitor's answer to
  // a repeated event is the same, so each delivery is fed as it comes.
  QWidget* window = header_->window();
  TitlebarMouseEvent e{};
  e.inWindow = widget->window() == window;
  // Another window's position stays unmapped; the monitor drops such an event before it looks at
  // the position.
  e.position = e.inWindow ? QPointF(widget->mapTo(window, mouse->position().toPoint())) : mouse->position();
  switch (type) {
    case QEvent::MouseButtonPress:
      if (mouse->button() != Qt::LeftButton) return false;
      e.type = TitlebarMouseEvent::Type::press;
      break;
    case QEvent::MouseButtonDblClick:
      if (mouse->button() != Qt::LeftButton) return false;
      e.type = TitlebarMouseEvent::Type::press;
      // Qt reports the second press of a double click as an event type of its own; a count of 2
      // clears the pending press and arms nothing.
      e.clickCount = 2;
      break;
    case QEvent::MouseButtonRelease:
      if (mouse->button() != Qt::LeftButton) return false;
      e.type = TitlebarMouseEvent::Type::release;
      break;
    default:
      // For a move, button() names no button, so the held buttons are asked instead.
      if (!(mouse->buttons() & Qt::LeftButton)) return false;
      e.type = TitlebarMouseEvent::Type::drag;
      break;
  }
  return monitor_.handle(e);
}

}  // namespace korvello
