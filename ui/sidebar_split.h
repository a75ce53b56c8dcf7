// `SidebarSplit`: the rules of the main window's split between the library
// sidebar and the detail column. The sidebar pane admits 160 to 400 points;
// the width the user drags the divider to is remembered in
// "historySidebarWidth" and restored whenever the sidebar appears (first
// display, shown again); window resizes, the split's own changes and a
// collapsed pane never write it. In right-to-left interfaces the split is
// mirrored, so the sidebar sits on the right.
//
// Main actor only. Ownership rule: the splitter owns this object (a child);
// the settings must outlive it.
#pragma once

#include <QObject>

class QSplitter;
class QWidget;

namespace korvello {

class AppSettings;

// The divider's position for a sidebar `width`: the width itself when the
// sidebar is on the left, else what remains of the bounds right of it.
double sidebarDividerPosition(bool rightToLeft, double boundsWidth, double dividerThickness, double width);

class SidebarSplit final : public QObject {
public:
  static constexpr int kMinimumWidth = 160;
  static constexpr int kIdealWidth = 200;
  static constexpr int kMaximumWidth = 400;

  // `sidebar` is the splitter's first widget.
  SidebarSplit(QSplitter* splitter, QWidget* sidebar, AppSettings& settings);

  // Gives the sidebar the remembered width, when there is one.
  void restoreWidth();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QSplitter* splitter_;
  QWidget* sidebar_;
  AppSettings& settings_;
  bool dragging_ = false;
  bool moved_ = false;
  bool restorePending_ = true;
};

}  // namespace korvello
