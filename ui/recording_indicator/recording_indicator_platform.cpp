/*
 * Gives a recording indicator its Qt side: a frameless always-on-top panel, conversions between
 * Qt's top-down coordinates and a bottom-up system, and adapters that report application, window
 * and screen changes. Qt signals and an application-wide event filter end in one post function,
 * which notifies the observers registered under that name. The window system adapter reads screens
 * and focus and shows windows, using the same conversions and name-based screen IDs. On X11 it
 * also talks to the server over xcb, for workspace hints and to detect a compositor; on other
 * platforms those steps fall away. The factories at the end build these adapters and pass them to
 * the controller.
 */
#include "ui/recording_indicator/recording_indicator_platform.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QWindow>
#include <QWindowStateChangeEvent>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "core/concurrency/main_actor.h"
#include "ui/recording_indicator/recording_indicator_production.h"

namespace korvello {

namespace {

// The bottom edge of the primary screen in Qt's coordinates, where the
// indicator's y is 0, and its left edge, where x is 0.
QPointF indicatorCoordinateOrigin() {
  // With no primary screen the origin is (0, 0), so the conversions only flip the sign of y.
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (primary == nullptr) return {0, 0};
  const QRect geometry = primary->geometry();
  // Adds the height rather than using QRect::bottom(), which is one less: a 1920x1080 screen at
  // (0, 0) gives y = 1080, not 1079.
  return {double(geometry.x()), double(geometry.y() + geometry.height())};
}

// The X11 display connection, only on the xcb platform (the offscreen one
// answers the same interface without a connection).
xcb_connection_t* indicatorX11Connection() {
  // The application pointer is tested first, so the platform and its native interface are only
  // asked for once an application exists.
  if (qGuiApp == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->connection() : nullptr;
}

// Interns a name and waits for the reply, so each call costs a round trip to the server. The 0
// asks the server to create the atom if nobody has yet, and a failed request gives XCB_ATOM_NONE.
// The reply is malloc'ed by xcb and must be freed here.
xcb_atom_t indicatorAtom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  if (reply == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

// Asks an EWMH window manager to show the panel on every workspace, in both
// of the standard's ways: the sticky state and the desktop "all". Both are
// set on the withdrawn window, where a manager reads them when it maps the
// window (Qt's own states, on top, join the state list then); a manager
// without them ignores them.
void requestEveryWorkspace(QWidget& panel) {
  xcb_connection_t* connection = indicatorX11Connection();
  if (connection == nullptr || panel.isVisible()) return;
  // winId() creates the native window if there is none yet, so the properties have something to
  // sit on before the first show.
  const auto window = static_cast<xcb_window_t>(panel.winId());
  const std::uint32_t allDesktops = 0xFFFFFFFF;
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, indicatorAtom(connection, "_NET_WM_DESKTOP"),
                      XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
  const xcb_atom_t state = indicatorAtom(connection, "_NET_WM_STATE");
  const xcb_atom_t sticky = indicatorAtom(connection, "_NET_WM_STATE_STICKY");
  std::vector<xcb_atom_t> atoms;
  // The existing state list is read first because the write below replaces the whole property;
  // writing only the sticky atom would drop the states already there. The length 1024 counts
  // 32-bit units, so up to 1024 atoms are read.
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, state, XCB_ATOM_ATOM, 0, 1024), nullptr);
  if (reply != nullptr && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
    const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    // The value length is in bytes and each atom takes four, so 12 bytes are three atoms.
    atoms.assign(data, data + xcb_get_property_value_length(reply) / 4);
  }
  std::free(reply);
  if (std::find(atoms.begin(), atoms.end(), sticky) == atoms.end()) {
    atoms.push_back(sticky);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
  }
  // xcb only queues requests; the flush sends them now, ahead of the caller's show.
  xcb_flush(connection);
}

// Whether a compositing manager draws the windows: only then can the
// panel's corners be see-through.
bool indicatorDesktopComposites() {
  xcb_connection_t* connection = indicatorX11Connection();
  if (connection == nullptr) return true;  // Wayland and the test platform composite themselves
  const xcb_atom_t selection = indicatorAtom(connection, "_NET_WM_CM_S0");
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
  // A compositing manager announces itself by owning this selection, so a failed reply or no owner
  // both count as no compositor.
  const bool composites = owner != nullptr && owner->owner != XCB_WINDOW_NONE;
  std::free(owner);
  return composites;
}

// Turns Qt's signals and window-state events into named notifications. The QObject base makes it
// the context of every connection, so they end when it is destroyed, and lets it act as an event
// filter.
class QtIndicatorNotificationCenter final : public QObject, public RecordingIndicatorNotificationCenter {
public:
  QtIndicatorNotificationCenter() {
    auto* application = qGuiApp;
    if (application == nullptr) return;
    // Read before connecting, so the first state change is compared with the real state and not
    // with the default of inactive.
    state_ = QGuiApplication::applicationState();
    QObject::connect(application, &QGuiApplication::applicationStateChanged, this,
                     [this](Qt::ApplicationState state) { applicationStateChanged(state); });
    // When focus moves from one window to another, the old one's resign is posted before the new
    // one's become. Focus leaving the application arrives as a null window and posts only the
    // resign.
    QObject::connect(application, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
      if (focusWindow_) post(Name::windowDidResignKey);
      focusWindow_ = window;
      if (window) post(Name::windowDidBecomeKey);
    });
    QObject::connect(application, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
      watch(screen);
      post(Name::applicationDidChangeScreenParameters);
    });
    QObject::connect(application, &QGuiApplication::screenRemoved, this,
                     [this] { post(Name::applicationDidChangeScreenParameters); });
    // The coordinate origin hangs on the primary screen, so a change of primary shifts every
    // converted position even if no screen changed size.
    QObject::connect(application, &QGuiApplication::primaryScreenChanged, this,
                     [this] { post(Name::applicationDidChangeScreenParameters); });
    // The screenAdded signal covers only later screens; those already present have to be watched
    // here.
    for (QScreen* screen : QGuiApplication::screens()) watch(screen);
    QObject::connect(application, &QCoreApplication::aboutToQuit, this,
                     [this] { post(Name::applicationWillTerminate); });
    // Minimising shows only as a window-state change of the window itself.
    application->installEventFilter(this);
  }

  // The list for a name is created on first use, so observers may register before anything has
  // been posted under it.
  ObserverRegistration addObserver(Name name, std::function<void()> handler) override {
    return observers_[name].add(std::move(handler));
  }

protected:
  // Sees the events of every object in the application's thread, so the cheap type test comes
  // first, and the widget test must precede the cast. Returning false lets each event go on to its
  // receiver.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowStateChange && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow()) {
      const bool was = static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized;
      const bool is = static_cast<QWidget*>(watched)->windowState() & Qt::WindowMinimized;
      // Compares only the minimised bit: going from normal to maximised posts nothing, while
      // maximised to minimised posts one miniaturize.
      if (was != is) post(is ? Name::windowDidMiniaturize : Name::windowDidDeminiaturize);
    }
    return false;
  }

private:
  void watch(QScreen* screen) {
    QObject::connect(screen, &QScreen::geometryChanged, this, [this] { post(Name::applicationDidChangeScreenParameters); });
    QObject::connect(screen, &QScreen::availableGeometryChanged, this,
                     [this] { post(Name::applicationDidChangeScreenParameters); });
  }

  // Derives up to two notifications from one change, ordered so that activity nests inside
  // visibility. Active to hidden posts resign, then hide; hidden to active posts unhide, then
  // become active. Hidden and suspended count as the same, so moving between them posts nothing.
  void applicationStateChanged(Qt::ApplicationState state) {
    const Qt::ApplicationState previous = state_;
    // Stored before posting, so a handler that causes another state change finds the new state as
    // the previous one.
    state_ = state;
    const bool wasHidden = previous == Qt::ApplicationHidden || previous == Qt::ApplicationSuspended;
    const bool isHidden = state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended;
    if (previous == Qt::ApplicationActive && state != Qt::ApplicationActive) post(Name::applicationDidResignActive);
    if (!wasHidden && isHidden) post(Name::applicationDidHide);
    if (wasHidden && !isHidden) post(Name::applicationDidUnhide);
    if (state == Qt::ApplicationActive && previous != Qt::ApplicationActive) post(Name::applicationDidBecomeActive);
  }

  void post(Name name) {
    MainActor::assertIsolated();
    observers_[name].notify();
  }

  // Map entries stay where they are when others are added, so a handler that registers under a new
  // name does not move the list being notified.
  std::map<Name, ObserverList<>> observers_;
  Qt::ApplicationState state_ = Qt::ApplicationInactive;
  // A QPointer turns null when its window is destroyed, so it never dangles between focus changes.
  QPointer<QWindow> focusWindow_;
};

}  // namespace

// ---- The panel ----------------------------------------------------------------------

RecordingIndicatorPanel::RecordingIndicatorPanel()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("recording-indicator");
  // Shown without taking the focus from the application in front.
  setAttribute(Qt::WA_ShowWithoutActivating);
  // Closing the panel only hides it; its lifetime stays with its owner.
  setAttribute(Qt::WA_DeleteOnClose, false);
  // Decided once, before the native window exists, because translucency affects how that window is
  // created. The resize handler reads the same attribute to choose between translucency and a
  // mask.
  if (indicatorDesktopComposites()) {
    setAttribute(Qt::WA_TranslucentBackground);
  }
}

RecordingIndicatorPanel::~RecordingIndicatorPanel() = default;

// Replaces the content; null just clears it. The panel becomes the new view's parent and so
// deletes it with itself. The view's size is left alone.
void RecordingIndicatorPanel::setContentView(QWidget* view) {
  if (content_ != nullptr) {
    content_->hide();
    content_->setParent(nullptr);
    // Deletion waits for the event loop, so a replacement triggered from inside the old view's own
    // handler lets that handler finish.
    content_->deleteLater();
  }
  content_ = view;
  if (view == nullptr) return;
  view->setParent(this);
  view->move(0, 0);
  // A child added to a panel that is already visible stays hidden until shown explicitly.
  view->show();
}

void RecordingIndicatorPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Without a compositor the corners would show black: the window's shape
  // is the rounded bar itself.
  if (!testAttribute(Qt::WA_TranslucentBackground)) {
    // The mask is rebuilt on each resize because it is fixed to the size it was made for.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 9, 9);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
  }
}

// ---- Coordinates --------------------------------------------------------------------

ScreenPoint screenPointFromQt(QPointF point) {
  const QPointF origin = indicatorCoordinateOrigin();
  return {point.x() - origin.x(), origin.y() - point.y()};
}

// Maps the bottom edge, since a rectangle's y is its lowest edge in the bottom-up system. With the
// origin at (0, 1080), a Qt rectangle at (100, 50) sized 300x40 gets y = 1080 - (50 + 40) = 990.
ScreenRect screenRectFromQt(const QRectF& rect) {
  const QPointF origin = indicatorCoordinateOrigin();
  return {rect.x() - origin.x(), origin.y() - (rect.y() + rect.height()), rect.width(), rect.height()};
}

// Inverse of screenRectFromQt: y = 990 with height 40 gives back 1080 - (990 + 40) = 50. Fractions
// are rounded to whole Qt units.
QRect qtRectFromScreen(const ScreenRect& rect) {
  const QPointF origin = indicatorCoordinateOrigin();
  return QRectF(rect.x + origin.x(), origin.y() - (rect.y + rect.height), rect.width, rect.height).toRect();
}

// Xors each byte in before multiplying, and relies on unsigned overflow wrapping at 32 bits.
// Iterating as unsigned char keeps bytes above 127 from being sign-extended. Empty input returns
// the starting value.
std::uint32_t fnv1a32(std::string_view bytes) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 16777619u;
  }
  return hash;
}

// The ID depends only on the screen's name, so it stays the same when screens are reordered or
// resized.
std::uint32_t recordingIndicatorScreenID(const QScreen& screen) {
  const QByteArray name = screen.name().toUtf8();
  return fnv1a32(std::string_view(name.constData(), static_cast<std::size_t>(name.size())));
}

// ---- Production functions -------------------------------------------------------------

namespace {

class QtRecordingIndicatorWindowSystem final : public RecordingIndicatorWindowSystem {
public:
  std::vector<RecordingIndicatorScreen> readScreens() override {
    std::vector<RecordingIndicatorScreen> screens;
    if (qGuiApp == nullptr) return screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
      // Uses the available area, which leaves out space reserved by docks and task bars where the
      // platform reports it.
      screens.push_back({recordingIndicatorScreenID(*screen), screenRectFromQt(QRectF(screen->availableGeometry()))});
    }
    return screens;
  }

  void presentPanel(QWidget& panel) override {
    // Must come before show(), as it does nothing once the panel is visible.
    requestEveryWorkspace(panel);
    panel.show();
    panel.raise();
  }

  void raiseWindow(QWidget& window) override {
    // Clears only the minimised bit, so a window that was maximised before comes back maximised.
    if (window.isMinimized()) window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
  }

  RecordingIndicatorFocus readFocus() override {
    RecordingIndicatorFocus focus;
    if (qGuiApp == nullptr) return focus;
    focus.isActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
    QWidget* key = QApplication::activeWindow();
    focus.keyWindow = key;
    // A window-modal dialog stands for a sheet on the window it belongs to.
    if (key != nullptr && key->windowModality() != Qt::NonModal && key->parentWidget() != nullptr) {
      // The parent may be any widget inside the owning window, so window() climbs to its top
      // level.
      focus.keyWindowSheetParent = key->parentWidget()->window();
    }
    return focus;
  }

  // Hashes the name just as readScreens does, so the result can be matched against that list.
  std::optional<std::uint32_t> screenIDOfWindow(const QWidget& window) override {
    const QScreen* screen = window.screen();
    if (screen == nullptr) return std::nullopt;
    return recordingIndicatorScreenID(*screen);
  }
};

}  // namespace

std::shared_ptr<RecordingIndicatorWindowSystem> productionRecordingIndicatorWindowSystem() {
  return std::make_shared<QtRecordingIndicatorWindowSystem>();
}

// The application object must exist by now: the centre connects to it in its constructor only, and
// without it would never post.
std::shared_ptr<RecordingIndicatorNotificationCenter> makeQtRecordingIndicatorNotificationCenter() {
  return std::make_shared<QtIndicatorNotificationCenter>();
}

// Each call creates a new notification centre and window system for the controller. Observation is
// not started here; startObservingRecordingIndicator does that separately.
std::shared_ptr<RecordingIndicatorController> makeProductionRecordingIndicatorController(
    RecordingIndicatorSession& session, AppSettings& settings, MonotonicClock& levelMeterClock) {
  return RecordingIndicatorController::make(session, settings, makeQtRecordingIndicatorNotificationCenter(),
                                            productionRecordingIndicatorWindowSystem(), levelMeterClock);
}

void startObservingRecordingIndicator(RecordingIndicatorController& controller) { controller.startObserving(); }

}  // namespace korvello
