// `RecordingIndicatorWindowBinding`: what connects one main window to the
// recording indicator's controller. The window keeps an invisible
// `RecordingIndicatorMarker` in its content (it draws nothing and takes no
// clicks) and hands it the binding's values on every update: through the
// marker the window registers with the controller, states which recording
// run it started (`identity`), passes the texts and the layout direction the
// indicator shows in, and supplies the actions that carry out the
// indicator's commands in this window.
//
//   auto* marker = new RecordingIndicatorMarker(contentView);   // make
//   marker->configure(binding);                                 // every update
//   delete marker;                                              // dismantle: tearDown()
//
// A window whose binding has no identity still registers (it counts when
// the indicator asks whether one of the application's main windows is key)
// but never claims the indicator. A window that is closing is not
// registered again while the marker stays in it.
//
// Main actor only. Ownership rule: the window owns the marker (a child
// widget); the marker holds the controller and its windows weakly, so any
// of them may go first.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "domain/settings/app_strings.h"
#include "presentation/recording_indicator/recording_indicator_identity.h"

namespace korvello {

class RecordingIndicatorController;
class RecordingIndicatorMarker;

struct RecordingIndicatorWindowBinding {
  using Identity = RecordingIndicatorIdentity;
  using Marker = RecordingIndicatorMarker;

  // What the indicator's commands do in this window; main actor.
  using Actions = RecordingIndicatorActions;

  std::weak_ptr<RecordingIndicatorController> controller;
  // The recording run started from this window; none when it started none.
  std::optional<Identity> identity;
  AppStrings strings{AppLanguage::en};
  Qt::LayoutDirection layoutDirection = Qt::LeftToRight;
  std::shared_ptr<Actions> actions = Actions::none();
  // Called at the end of every registration that finds or makes the window
  // registered (the main window offers the marker to the reminder's router).
  std::function<void(Marker& marker)> onRegistered;
};

class RecordingIndicatorMarker final : public QWidget {
public:
  using Binding = RecordingIndicatorWindowBinding;
  using Identity = RecordingIndicatorIdentity;

  explicit RecordingIndicatorMarker(QWidget* parent = nullptr);
  // Dismantling: `tearDown()`.
  ~RecordingIndicatorMarker() override;

  // Takes the binding's values (releasing the old run's ownership when the
  // identity changes, leaving an old controller first) and registers.
  void configure(const Binding& binding);
  // Registers the marker's window unless it is closing; claims the
  // indicator when the marker has an identity; then `onRegistered`.
  void registerIfNeeded();
  void unregisterWindow();
  void tearDown();
  // The controller stopped: forgets it and everything it was given, without
  // telling it.
  void detachFromController();

  // ---- Read by the controller and the reminder's router ------------------------------

  // Identifies the window's scene for the meeting-app reminder; never changes.
  const Uuid& zoomSceneID() const { return zoomSceneID_; }
  std::shared_ptr<RecordingIndicatorController> controller() const { return controller_.lock(); }
  const std::optional<Identity>& identity() const { return identity_; }
  QWidget* registeredWindow() const { return registeredWindow_; }
  QWidget* closingWindow() const { return closingWindow_; }
  const AppStrings& strings() const { return strings_; }
  Qt::LayoutDirection layoutDirection() const { return layoutDirection_; }
  // Null until the first `configure`.
  const std::shared_ptr<Binding::Actions>& actions() const { return actions_; }
  bool observesWindowClose() const { return closeObserver_ != nullptr; }

protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  // The top-level window the marker is in; none while it has no parent.
  QWidget* currentWindow() const;
  // The marker now lies in another window (or none).
  void movedToWindow(QWidget* window);
  void windowWillClose();
  void removeCloseObserver();

  const Uuid zoomSceneID_;
  std::weak_ptr<RecordingIndicatorController> controller_;
  std::optional<Identity> identity_;
  // The window whose closing the marker watches (an event filter on it).
  QPointer<QWidget> closeObserver_;
  QPointer<QWidget> closingWindow_;
  QPointer<QWidget> registeredWindow_;
  AppStrings strings_{AppLanguage::en};
  Qt::LayoutDirection layoutDirection_ = Qt::LeftToRight;
  std::shared_ptr<Binding::Actions> actions_;
  std::function<void(RecordingIndicatorMarker&)> onRegistered_;
};

}  // namespace korvello
