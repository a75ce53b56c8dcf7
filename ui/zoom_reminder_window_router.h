// `ZoomReminderWindowRouter`: takes the meeting-app reminder's start action
// to a main window. It knows the main windows by the recording indicator's
// markers their content registers, brings the preferred one forward (or has
// a new one opened) and hands the reminder the window's start action once
// that window's content is ready. It keeps one pending request.
//
// Windows are preferred front to back: the active window, then the order in
// which the application's windows were last activated, then the rest.
//
// Main actor only. Ownership rule: markers and windows are held weakly; the
// router may outlive every window.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/uuid.h"
#include "services/meeting_reminder/zoom_reminder_routing.h"
#include "ui/recording_indicator/recording_indicator_window_binding.h"

namespace korvello {

// Opens a new main window for the router; the application fills it in.
class ReminderWindowOpening {
public:
  virtual ~ReminderWindowOpening() = default;
  // Opens nothing: a router no interface has given its own.
  static std::shared_ptr<ReminderWindowOpening> none();
  // Hands the new window the opening ID when one is given.
  virtual void openWindow(std::optional<Uuid> openingID) = 0;
};

class ZoomReminderWindowRouter final : public ZoomReminderRouting {
public:
  using Marker = RecordingIndicatorMarker;

  struct Destination {
    enum class Kind { existing, opening };
    Kind kind;
    // The window's scene identifier, or the opening ID given to a new window.
    Uuid id;
    friend bool operator==(const Destination&, const Destination&) = default;
  };
  struct Pending {
    Uuid id;
    Destination destination;
    std::function<void(std::function<void()> start)> whenReady;
  };

  ZoomReminderWindowRouter();
  ~ZoomReminderWindowRouter() override;
  ZoomReminderWindowRouter(const ZoomReminderWindowRouter&) = delete;
  ZoomReminderWindowRouter& operator=(const ZoomReminderWindowRouter&) = delete;

  // Installed by the interface: how a new main window is opened; null is
  // none.
  void setWindowOpening(std::shared_ptr<ReminderWindowOpening> opening);

  void showMainWindow() override;
  void route(const Uuid& reminderID, std::function<void(std::function<void()> start)> whenReady) override;
  void cancel(const Uuid& reminderID) override;

  // Called by a main window's content each time its marker has registered
  // its window, with the opening ID the window was opened with (if any).
  void addMarker(Marker& marker);
  void deliverPending(Marker& marker, const std::optional<Uuid>& openingID);
  // Both in one, as a content's registration hook calls them.
  void markerRegistered(Marker& marker, const std::optional<Uuid>& openingID);

  const std::optional<Pending>& pending() const { return pending_; }

private:
  class ActivationHistory;
  Marker* preferredMarker();
  static void bringForward(QWidget& window);

  std::vector<QPointer<Marker>> markers_;
  std::optional<Pending> pending_;
  ActivationHistory* history_ = nullptr;
  std::shared_ptr<ReminderWindowOpening> windowOpening_ = ReminderWindowOpening::none();
};

}  // namespace korvello
