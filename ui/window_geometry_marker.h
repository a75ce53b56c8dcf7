// `WindowGeometryMarker`: reports where a widget lies in its window. It
// watches the widget and its window and calls its callback with the window
// and the widget's rectangle in window coordinates whenever that may have
// changed: when the widget is shown in a window, on every move or resize
// of the widget (its layout passes; a divider dragged beside the detail
// pane resizes it), and when the window is resized or changes full-screen
// state. A widget that has never been shown makes no report.
//
// The marker is a child object of the widget whose object name is the
// identifier ("record-detail-pane" finds the detail pane of the main
// window); it takes no input.
//
// Main actor only. Ownership rule: owned by the widget it marks.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>

#include <functional>

class QWidget;

namespace korvello {

class WindowGeometryMarker final : public QObject {
public:
  using OnChange = std::function<void(QWidget* window, const QRectF& frameInWindow)>;

  WindowGeometryMarker(QWidget* target, const QString& identifier, OnChange onChange = {});

  // Replaces the receiver; reports to it at once when the widget is shown.
  void setOnChange(OnChange onChange);
  // Reports now when the widget is shown in a window.
  void report();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void watchWindow();

  QWidget* target_;
  QPointer<QWidget> window_;
  OnChange onChange_;
};

}  // namespace korvello
