// The header row's window dragging: a press on an empty part of the row
// followed by a drag moves the window (through the window system); presses
// on controls are never turned into drags. Controls in the row say where
// they are with a `MainWindowTitlebarControlMarker` (a rectangle or a
// circle); a marker counts only while its control is shown.
//
// `MainWindowTitlebarMonitor` is the state machine, fed with plain events and
// asking `MainWindowFacts` about the window, so tests drive it without a
// window system; `MainWindowTitlebarFilter` feeds it from Qt's events.
//
// Main actor only. Ownership rule: the facts object must outlive the monitor;
// markers unregister themselves when destroyed.
#pragma once

#include <QObject>
#include <QPointF>
#include <QRectF>

#include <optional>
#include <vector>

class QWidget;

namespace korvello {

enum class MainWindowTitlebarControlShape { rectangle, circle };

// One marked control: its frame in window coordinates (origin top left).
struct TitlebarMarkerGeometry {
  QRectF frame;
  MainWindowTitlebarControlShape shape = MainWindowTitlebarControlShape::rectangle;
  // The marker is shown (its control and every ancestor) and the workspace
  // that holds its control is visible.
  bool isControlVisible = true;
};

// What the monitor asks of the window; the real one reads the widgets.
class MainWindowFacts {
public:
  virtual ~MainWindowFacts() = default;
  virtual bool isMovable() const = 0;
  virtual bool isInLiveResize() const = 0;
  virtual bool isFullScreen() const = 0;
  virtual bool hasAttachedSheet() const = 0;
  // The window's position on screen, compared exactly between press and drag.
  virtual QPointF frameOrigin() const = 0;
  // The header row, in window coordinates.
  virtual QRectF strip() const = 0;
  virtual std::vector<TitlebarMarkerGeometry> markers() const = 0;
  virtual void startSystemMove() = 0;
};

struct TitlebarMouseEvent {
  enum class Type { press, drag, release };
  Type type;
  // Whether the event belongs to the monitored window.
  bool inWindow = true;
  QPointF position;  // window coordinates
  int clickCount = 1;
};

bool titlebarMarkerExcludes(const TitlebarMarkerGeometry& marker, QPointF point);

class MainWindowTitlebarMonitor {
public:
  explicit MainWindowTitlebarMonitor(MainWindowFacts& facts) : facts_(facts) {}

  // True when the event is swallowed (a window move started).
  bool handle(const TitlebarMouseEvent& event);
  bool isDraggable(QPointF point) const;
  bool hasPendingPress() const { return pending_.has_value(); }
  // The window moved to another window or left it.
  void reset() { pending_.reset(); }

private:
  bool canMove() const;

  MainWindowFacts& facts_;
  std::optional<QPointF> pending_;  // window origin at the press
};

// Marks a control of the header row; the filter finds markers by this
// object's presence on the control (a meta-object of its own, so that the
// search takes no other child for one).
class MainWindowTitlebarControlMarker final : public QObject {
  Q_OBJECT

public:
  MainWindowTitlebarControlMarker(QWidget* control, MainWindowTitlebarControlShape shape);
  static MainWindowTitlebarControlMarker* of(const QWidget* control);
  MainWindowTitlebarControlShape shape() const { return shape_; }

private:
  MainWindowTitlebarControlShape shape_;
};

// Reads the real window of `header` (the row), whichever window holds it
// now; `setWorkspaceVisible` says whether its marked controls are shown.
class WidgetMainWindowFacts final : public MainWindowFacts {
public:
  explicit WidgetMainWindowFacts(QWidget* header) : header_(header) {}
  bool isMovable() const override;
  bool isInLiveResize() const override { return false; }
  bool isFullScreen() const override;
  bool hasAttachedSheet() const override;
  QPointF frameOrigin() const override;
  QRectF strip() const override;
  std::vector<TitlebarMarkerGeometry> markers() const override;
  void startSystemMove() override;
  void setWorkspaceVisible(bool visible) { workspaceVisible_ = visible; }

private:
  QWidget* window() const;

  QWidget* header_;
  bool workspaceVisible_ = true;
};

// Turns the mouse events of the header's window into monitor events;
// installed on the application so that presses on child widgets are seen too.
class MainWindowTitlebarFilter final : public QObject {
public:
  MainWindowTitlebarFilter(QWidget* header, MainWindowTitlebarMonitor& monitor);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QWidget* header_;
  MainWindowTitlebarMonitor& monitor_;
};

}  // namespace korvello
