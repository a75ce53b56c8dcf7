// The recording indicator's side of the desktop: the panel window
// (`RecordingIndicatorPanel`), the conversion between the indicator's screen
// coordinates (origin at the bottom left of the primary screen, y up) and
// Qt's (origin top left, y down), screen ids, and the production platform
// functions and notification center the controller runs with.
//
// The panel is a frameless tool window that stays on top and is shown
// without taking the focus; on X11 it asks the window manager to show it on
// every workspace (`_NET_WM_STATE_STICKY`). A screen's id is the 32-bit
// FNV-1a hash of its name; its visible frame is its available geometry.
//
// Main actor only. Ownership rule: the notification center observes the
// `QGuiApplication` while both exist; without one it reports nothing.
#pragma once

#include <QPointF>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string_view>

#include "ui/recording_indicator/recording_indicator_controller.h"
#include "presentation/recording_indicator/recording_indicator_placement.h"

class QScreen;

namespace korvello {

// The floating panel: created once by the controller and reused; only its
// content view is replaced per shown recording.
class RecordingIndicatorPanel final : public QWidget {
public:
  RecordingIndicatorPanel();
  ~RecordingIndicatorPanel() override;

  // Takes `view` as the content, sized to the panel; the old content goes
  // once the current event is over (a click on it may be what replaces it).
  void setContentView(QWidget* view);
  QWidget* contentView() const { return content_; }

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  QWidget* content_ = nullptr;
};

// Screen coordinates of a point or rectangle given in Qt's global
// coordinates, and back; the primary screen's bottom left is the origin.
ScreenPoint screenPointFromQt(QPointF point);
ScreenRect screenRectFromQt(const QRectF& rect);
QRect qtRectFromScreen(const ScreenRect& rect);

std::uint32_t fnv1a32(std::string_view bytes);
// FNV-1a of the screen's name.
std::uint32_t recordingIndicatorScreenID(const QScreen& screen);

// The desktop's screens, focus, panel presentation and window raising.
std::shared_ptr<RecordingIndicatorWindowSystem> productionRecordingIndicatorWindowSystem();

// Turns Qt's application state, focus-window, window-state and screen
// signals and `aboutToQuit` into the indicator's notices.
std::shared_ptr<RecordingIndicatorNotificationCenter> makeQtRecordingIndicatorNotificationCenter();

}  // namespace korvello
