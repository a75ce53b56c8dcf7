/*
 * Draws the floating recording panel's content and turns clicks, drags and arrow keys into the
 * indicator's commands and drag callbacks. `RecordingIndicatorPresentation` holds the state: its
 * setters announce a change per property, the view observes those properties, and `render()` then
 * configures the child widgets afresh from the getters and lays them out. Input takes the opposite
 * way, from a button's stored action through the presentation to the weakly held commands. What
 * the user sees and what takes the click are separate widgets: the glyphs and the time let the
 * mouse through, and buttons with the same geometry lie above them.
 */
#include "ui/recording_indicator/recording_indicator_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "ui/icons.h"
#include "ui/qt_text.h"
#include "ui/recording_audio_level_view.h"
#include "ui/recording_indicator/recording_indicator_platform.h"

namespace korvello {

// ---- Presentation -------------------------------------------------------------------

RecordingIndicatorPresentation::RecordingIndicatorPresentation(
    Uuid id, RecordingIndicatorIdentity identity, std::weak_ptr<RecordingIndicatorCommands> commands,
    RecordingIndicatorSessionSnapshot snapshot, RecordingIndicatorOrientation orientation, AppStrings strings,
    Qt::LayoutDirection layoutDirection, bool canOpen, bool canPauseResume, bool canStop)
    : id_(id),
      identity_(std::move(identity)),
      commands_(std::move(commands)),
      snapshot_(std::move(snapshot)),
      orientation_(orientation),
      strings_(std::move(strings)),
      layoutDirection_(layoutDirection),
      canOpen_(canOpen),
      canPauseResume_(canPauseResume),
      canStop_(canStop) {}

// The commands are held weakly, so a click after their owner has gone does nothing. While the call
// runs, the locked pointer keeps them alive. The id and the identity go along to say which shown
// recording is meant.
void RecordingIndicatorPresentation::open() const {
  if (auto commands = commands_.lock()) commands->open(id_, identity_);
}

// `action` comes from the button as it was last rendered and isn't worked out again from the
// snapshot here.
void RecordingIndicatorPresentation::pauseResume(RecordingIndicatorPauseResumeAction action) const {
  if (auto commands = commands_.lock()) commands->pauseResume(action, id_, identity_);
}

void RecordingIndicatorPresentation::stop() const {
  if (auto commands = commands_.lock()) commands->stop(id_, identity_);
}

// Each getter reports its read under the same key that the matching setter passes to
// `withMutation`; keep the two in step when adding a property. The reference is to the member
// itself, so its contents change with the next `update()`; copy what has to last longer.
const RecordingIndicatorSessionSnapshot& RecordingIndicatorPresentation::snapshot() const {
  registrar_.access(kSnapshot);
  return snapshot_;
}
RecordingIndicatorOrientation RecordingIndicatorPresentation::orientation() const {
  registrar_.access(kOrientation);
  return orientation_;
}
const AppStrings& RecordingIndicatorPresentation::strings() const {
  registrar_.access(kStrings);
  return strings_;
}
Qt::LayoutDirection RecordingIndicatorPresentation::layoutDirection() const {
  registrar_.access(kLayoutDirection);
  return layoutDirection_;
}
bool RecordingIndicatorPresentation::canOpen() const {
  registrar_.access(kCanOpen);
  return canOpen_;
}
bool RecordingIndicatorPresentation::canPauseResume() const {
  registrar_.access(kCanPauseResume);
  return canPauseResume_;
}
bool RecordingIndicatorPresentation::canStop() const {
  registrar_.access(kCanStop);
  return canStop_;
}

// An equal value returns before the registrar hears of it, so repeating a state costs no render.
// The field is written inside the mutation, which ties the new value to the notice for `property`.
template <class T>
void RecordingIndicatorPresentation::assignIfChanged(ObservedProperty property, T& field, const T& value) {
  if (field == value) return;
  registrar_.withMutation(property, [&] { field = value; });
}

// Each field that differs is a mutation of its own, so one call can make from none to four. Going
// from recording to paused with the same three permissions, for example, touches only `kSnapshot`.
// Code that observes one property shouldn't take it that the fields assigned after it are already
// new.
void RecordingIndicatorPresentation::update(const RecordingIndicatorSessionSnapshot& snapshot, bool canOpen,
                                            bool canPauseResume, bool canStop) {
  assignIfChanged(kSnapshot, snapshot_, snapshot);
  assignIfChanged(kCanOpen, canOpen_, canOpen);
  assignIfChanged(kCanPauseResume, canPauseResume_, canPauseResume);
  assignIfChanged(kCanStop, canStop_, canStop);
}

void RecordingIndicatorPresentation::setOrientation(RecordingIndicatorOrientation orientation) {
  assignIfChanged(kOrientation, orientation_, orientation);
}

void RecordingIndicatorPresentation::setLayoutDirection(Qt::LayoutDirection direction) {
  assignIfChanged(kLayoutDirection, layoutDirection_, direction);
}

// Unlike the other setters this one doesn't compare: each call counts as a change, even with equal
// strings.
void RecordingIndicatorPresentation::setStrings(AppStrings strings) {
  registrar_.withMutation(kStrings, [&] { strings_ = std::move(strings); });
}

// ---- Texts ----------------------------------------------------------------------------

std::string recordingIndicatorElapsedText(const RecordingIndicatorSessionSnapshot& snapshot) {
  // Without a sample the text is "00:00:00".
  const double duration = snapshot.durationSample ? snapshot.durationSample->duration : 0;
  const double rounded = std::round(duration);  // halves away from zero
  std::int64_t seconds = 0;
  // A negative or undefined duration reads as 0, one beyond the integers as
  // their maximum.
  if (rounded >= 9.2e18) {
    // 9.2e18 lies just below the largest 64-bit integer (about 9.223e18), so no value that reaches
    // the cast below can overflow it, which would be undefined. NaN fails both comparisons and
    // leaves `seconds` at 0.
    seconds = std::numeric_limits<std::int64_t>::max();
  } else if (rounded > 0) {
    seconds = static_cast<std::int64_t>(rounded);
  }
  // Two digits are the least, not the most: 3725 seconds give "01:02:05", 360000 give "100:00:00".
  // Code that takes the text apart has to allow for longer hours.
  return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

// Puts the time on lines of two digits for the narrow docked panel. "01:02:05" becomes "01", "02",
// "05"; "100:02:05" becomes "01", "00", "02", "05", since the hours are padded to an even length
// and then cut into pairs.
std::string recordingIndicatorStackedElapsedText(std::string_view elapsed) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = elapsed.find(':', start);
    // The last part has no colon after it and runs to the end of the text. The parts are views
    // into `elapsed`, so they are copied into strings before anything is returned.
    parts.push_back(elapsed.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  // Text that isn't of the form hours:minutes:seconds is returned as it came.
  if (parts.size() != 3) return std::string(elapsed);
  std::string hours(parts[0]);
  // The zero goes in front so that the pairs keep their value: "100" splits into "01" and "00",
  // not "10" and "0".
  if (hours.size() % 2 == 1) hours.insert(hours.begin(), '0');
  std::string stacked;
  for (std::size_t i = 0; i < hours.size(); i += 2) stacked += hours.substr(i, 2) + "\n";
  stacked += std::string(parts[1]) + "\n" + std::string(parts[2]);
  return stacked;
}

// Shares 38 points among the lines, with 12 as the upper limit. Up to three lines stay at 12 (38 /
// 3 is about 12.7); four lines get 9.5. No lines at all is answered first, as it would divide by
// zero.
double recordingIndicatorTimeFontPointSize(std::size_t lineCount) {
  if (lineCount == 0) return 12;
  return std::min(38.0 / static_cast<double>(lineCount), 12.0);
}

std::string recordingIndicatorPhaseText(RecordingIndicatorSessionSnapshot::Phase phase, const AppStrings& strings) {
  using Phase = RecordingIndicatorSessionSnapshot::Phase;
  switch (phase) {
    case Phase::starting:
      return strings.text(StringKey::recordingIndicatorStarting);
    case Phase::recording:
      return strings.text(StringKey::recordingNow);
    case Phase::paused:
      return strings.text(StringKey::recordingPaused);
    case Phase::stopping:
      return strings.text(StringKey::recordingIndicatorStopping);
  }
  // Reached only by a value outside the enumerators. Leaving `default` out of the switch lets the
  // compiler warn when a new phase isn't handled.
  return strings.text(StringKey::recordingNow);
}

namespace {

// Splits at line breaks and drops empty lines, so a break at the end adds nothing and empty text
// gives no lines. The number of lines matters, because the font size is derived from it.
std::vector<std::string> indicatorTimeLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty()) lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The appearance the application is drawn in now: the one whose palette the
// main window installed (light when none matches).
AppAppearance indicatorApplicationAppearance() {
  // Only the window colour is compared. Should two appearances share it, the one earlier in the
  // list wins.
  const QColor window = QApplication::palette().color(QPalette::Window);
  for (AppAppearance appearance : {AppAppearance::light, AppAppearance::dark, AppAppearance::highContrastLight,
                                   AppAppearance::highContrastDark}) {
    if (AppPalette(appearance).qtPalette().color(QPalette::Window) == window) return appearance;
  }
  return AppAppearance::light;
}

// The handle's role for assistive technology: a grip the user moves.
QAccessibleInterface* indicatorDragHandleAccessible(const QString&, QObject* object) {
  // Qt asks an installed factory about objects of other classes too; null leaves those to the
  // other factories.
  if (auto* handle = dynamic_cast<RecordingIndicatorDragHandle*>(object)) {
    return new QAccessibleWidget(handle, QAccessible::Grip);
  }
  return nullptr;
}

}  // namespace

// ---- Buttons and the handle ---------------------------------------------------------------

RecordingIndicatorActionButton::RecordingIndicatorActionButton(QWidget* parent) : QAbstractButton(parent) {
  // A click acts at once and never makes the panel key.
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::ArrowCursor);
  // Connected once, and `invokeAction_` is looked up at the click. `configure()` can therefore
  // swap the action on each render without adding a second connection.
  QObject::connect(this, &QAbstractButton::clicked, this, [this] {
    if (invokeAction_) invokeAction_();
  });
}

// Called on each render, so it sets everything that can vary and leaves nothing over from the
// state before. The hint serves both as the tooltip and as the accessible description.
void RecordingIndicatorActionButton::configure(const char* id, const QString& label, const QString& hint,
                                               bool enabled, std::function<void()> action) {
  setObjectName(QString::fromLatin1(id));
  setAccessibleName(label);
  setAccessibleDescription(hint);
  setToolTip(hint);
  setEnabled(enabled);
  invokeAction_ = std::move(action);
}

RecordingIndicatorDragHandle::RecordingIndicatorDragHandle(QWidget* parent) : QWidget(parent) {
  // The factory is registered for the whole process. A function-local static does it with the
  // first handle and skips it for later ones.
  static const bool installed = [] {
    QAccessible::installFactory(indicatorDragHandleAccessible);
    return true;
  }();
  (void)installed;
  setObjectName("recording-indicator.move");
  // A click gives the handle the focus, but Tab doesn't stop at it.
  setFocusPolicy(Qt::ClickFocus);
  setCursor(Qt::OpenHandCursor);
}

void RecordingIndicatorDragHandle::configure(const QString& label, const QString& hint,
                                             RecordingIndicatorDragCallbacks callbacks) {
  setAccessibleName(label);
  setAccessibleDescription(hint);
  setToolTip(hint);
  callbacks_ = std::move(callbacks);
}

// `render()` calls this for changes of any kind, so an unchanged look returns without a repaint.
void RecordingIndicatorDragHandle::setGlyph(bool rotated, const QColor& color) {
  if (rotated == rotated_ && color == color_) return;
  rotated_ = rotated;
  color_ = color;
  update();
}

void RecordingIndicatorDragHandle::mousePressEvent(QMouseEvent* event) {
  // The handle alone asks for the panel's activation: arrow keys reach it
  // only while it has the focus.
  window()->activateWindow();
  setFocus(Qt::MouseFocusReason);
  // The callbacks get screen positions, not positions within the handle: the handle travels with
  // the panel, so local coordinates would shift under the pointer as the panel moves.
  if (callbacks_.onDragBegan) callbacks_.onDragBegan(screenPointFromQt(event->globalPosition()));
  event->accept();
}

// Mouse tracking isn't turned on here, so Qt sends moves only while a button is held, that is,
// between a press and its release.
void RecordingIndicatorDragHandle::mouseMoveEvent(QMouseEvent* event) {
  if (callbacks_.onDragMoved) callbacks_.onDragMoved(screenPointFromQt(event->globalPosition()));
  event->accept();
}

// No position is passed on: the point of the last move, or of the press if there was none, is the
// last one the callbacks saw.
void RecordingIndicatorDragHandle::mouseReleaseEvent(QMouseEvent* event) {
  if (callbacks_.onDragEnded) callbacks_.onDragEnded();
  event->accept();
}

// Moves the panel by 4 points per key press, and again for each auto-repeat. The directions are
// those of the screen and aren't mirrored in a right-to-left layout. Other keys go to the base
// class, which leaves them unaccepted so that the parent can have them.
void RecordingIndicatorDragHandle::keyPressEvent(QKeyEvent* event) {
  double dx = 0, dy = 0;
  switch (event->key()) {
    case Qt::Key_Left:
      dx = -4;
      break;
    case Qt::Key_Right:
      dx = 4;
      break;
    case Qt::Key_Down:  // y grows upwards on screen
      dy = -4;
      break;
    case Qt::Key_Up:
      dy = 4;
      break;
    default:
      QWidget::keyPressEvent(event);
      return;
  }
  if (callbacks_.onArrow) callbacks_.onArrow(dx, dy);
  event->accept();
}

void RecordingIndicatorDragHandle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // With the origin in the middle of the widget, the quarter turn below rotates the grip in place.
  painter.translate(width() / 2.0, height() / 2.0);
  if (rotated_) painter.rotate(90);
  // Three lines of 10 points at medium weight.
  QPen pen(color_, 1.4);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  // Each line is 9 points between its ends, and the round caps add half the pen width, 0.7, on
  // either side, which makes about 10.
  for (double y : {-3.0, 0.0, 3.0}) painter.drawLine(QPointF(-4.5, y), QPointF(4.5, y));
}

// ---- Pieces of the view ---------------------------------------------------------------------

// The elapsed time, one line or stacked; it shrinks (to a fifth at most) to
// fit its frame and always reads left to right.
class RecordingIndicatorView::TimeText final : public QWidget {
public:
  explicit TimeText(QWidget* parent) : QWidget(parent) {
    // Set explicitly, so the direction the view takes from the presentation isn't inherited here.
    setLayoutDirection(Qt::LeftToRight);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void setLines(std::vector<std::string> lines, QColor color) {
    lines_ = std::move(lines);
    color_ = color;
    update();
  }
  double pointSize() const { return recordingIndicatorTimeFontPointSize(lines_.size()); }
  // Measures the lines at their nominal size, then scales once by whichever of width and height is
  // tighter. If the widest line measures 40 in a frame of 32, the factor is 0.8 and 9.5 points
  // become 7.6. The result depends on the widget's current size, so it is worked out at each paint
  // and not stored.
  QFont fittedFont() const {
    QFont font = QApplication::font();
    font.setPointSizeF(pointSize());
    QFontMetricsF metrics(font);
    double widest = 0;
    for (const std::string& line : lines_) widest = std::max(widest, metrics.horizontalAdvance(qtText(line)));
    const double tall = metrics.height() * static_cast<double>(lines_.size());
    double factor = 1;
    if (widest > width()) factor = std::min(factor, width() / widest);
    if (tall > height()) factor = std::min(factor, height() / tall);
    // The lower limit also keeps the size above zero when the frame has no width or height yet; Qt
    // refuses a point size of 0.
    font.setPointSizeF(pointSize() * std::max(factor, 0.2));
    return font;
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QFont font = fittedFont();
    painter.setFont(font);
    painter.setPen(color_);
    QFontMetricsF metrics(font);
    const double lineHeight = metrics.height();
    // Centres the lines as a block: three lines of 14 in a height of 46 start at y = 2.
    double y = (height() - lineHeight * static_cast<double>(lines_.size())) / 2;
    QTextOption option(Qt::AlignHCenter | Qt::AlignVCenter);
    option.setTextDirection(Qt::LeftToRight);
    option.setWrapMode(QTextOption::NoWrap);
    for (const std::string& line : lines_) {
      painter.drawText(QRectF(0, y, width(), lineHeight), qtText(line), option);
      y += lineHeight;
    }
  }

private:
  std::vector<std::string> lines_;
  QColor color_;
};

// The phase's glyph: two pause bars or five waiting dots; while recording
// the level meter lies in its place.
class RecordingIndicatorView::StatusGlyph final : public QWidget {
public:
  explicit StatusGlyph(QWidget* parent) : QWidget(parent) {
    setFixedSize(18, 18);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void setLook(RecordingIndicatorSessionSnapshot::Phase phase, QColor warning, QColor metadata) {
    phase_ = phase;
    warning_ = warning;
    metadata_ = metadata;
    update();
  }

protected:
  void paintEvent(QPaintEvent*) override {
    using Phase = RecordingIndicatorSessionSnapshot::Phase;
    // Nothing is drawn while recording: the level meter is a child of this widget and is shown in
    // that phase only.
    if (phase_ == Phase::recording) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (phase_ == Phase::paused) {
      painter.setBrush(warning_);
      // The bars span 4.5 to 7.5 and 10.5 to 13.5, evenly about the middle (9) of the 18-point
      // square.
      for (double x : {4.5, 10.5}) painter.drawRoundedRect(QRectF(x, 4, 3, 10), 0.5, 0.5);
      return;
    }
    painter.setBrush(metadata_);
    // Dots of 2 points every 4 points start at 0, 4, 8, 12 and 16, so the last one ends at the
    // right edge, 18.
    for (int i = 0; i < 5; ++i) painter.drawRoundedRect(QRectF(i * 4.0, 8, 2, 2), 0.5, 0.5);
  }

private:
  RecordingIndicatorSessionSnapshot::Phase phase_ = RecordingIndicatorSessionSnapshot::Phase::starting;
  QColor warning_;
  QColor metadata_;
};

// A symbol of 13 points, medium weight, fainter while its button is off.
class RecordingIndicatorView::SymbolGlyph final : public QWidget {
public:
  explicit SymbolGlyph(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
  // The icon is made again only when the look differs, so a render that changes just the elapsed
  // time leaves it alone.
  void setLook(const std::string& symbol, QColor color, double opacity) {
    if (symbol == symbol_ && color == color_ && opacity == opacity_) return;
    symbol_ = symbol;
    color_ = color;
    opacity_ = opacity;
    icon_ = symbolIcon(symbol_, color_);
    update();
  }
  double opacity() const { return opacity_; }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setOpacity(opacity_);
    const int side = 14;
    icon_.paint(&painter, QRect((width() - side) / 2, (height() - side) / 2, side, side));
  }

private:
  std::string symbol_;
  QColor color_;
  double opacity_ = 1;
  QIcon icon_;
};

namespace {

class IndicatorDivider final : public QWidget {
public:
  explicit IndicatorDivider(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
  void setColor(QColor color) {
    color_ = color;
    update();
  }

protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), color_); }

private:
  QColor color_;
};

}  // namespace

// ---- The view -------------------------------------------------------------------------------

RecordingIndicatorView::RecordingIndicatorView(std::shared_ptr<RecordingIndicatorPresentation> presentation,
                                               RecordingAudioLevelSource& levels, MonotonicClock& clock,
                                               bool reduceMotion, RecordingIndicatorDragCallbacks drag,
                                               QWidget* parent)
    : QWidget(parent), presentation_(std::move(presentation)), drag_(std::move(drag)) {
  setObjectName("recording-indicator.content");
  // Must come before the level meter is made, which is given this palette.
  palette_ = AppPalette(indicatorApplicationAppearance());
  dragHandle_ = new RecordingIndicatorDragHandle(this);
  timeArea_ = new QWidget(this);
  timeArea_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The effect fades the time area together with the glyph, the meter and the text inside it. The
  // open button is a child of the view and not of the area, so it isn't affected.
  timeAreaOpacity_ = new QGraphicsOpacityEffect(timeArea_);
  timeArea_->setGraphicsEffect(timeAreaOpacity_);
  statusGlyph_ = new StatusGlyph(timeArea_);
  const RecordingIndicatorSessionSnapshot& snapshot = presentation_->snapshot();
  // As a child of the status glyph the meter moves along with it and needs no place of its own in
  // `layoutPieces()`.
  levelMeter_ = new RecordingAudioLevelView(levels, clock, palette_, snapshot.recordID, false,
                                            qtText(presentation_->strings(), StringKey::recordingNow), reduceMotion,
                                            statusGlyph_);
  levelMeter_->move(0, 0);
  timeText_ = new TimeText(timeArea_);
  // Siblings made later lie on top. Each button is created after the area or glyph it covers, so
  // that it gets the clicks and the hover; keep this order.
  openButton_ = new RecordingIndicatorActionButton(this);
  divider_ = new IndicatorDivider(this);
  pauseResumeGlyph_ = new SymbolGlyph(this);
  pauseResumeButton_ = new RecordingIndicatorActionButton(this);
  stopGlyph_ = new SymbolGlyph(this);
  stopButton_ = new RecordingIndicatorActionButton(this);

  // Relies on the property keys being consecutive from `kSnapshot` to `kCanStop`. A new property
  // has to lie in that range, or its changes won't redraw the view.
  for (std::size_t property = RecordingIndicatorPresentation::kSnapshot;
       property <= RecordingIndicatorPresentation::kCanStop; ++property) {
    observations_.push_back(presentation_->observationRegistrar().observe(property, [this] { render(); }));
  }
  // Gives the widgets their names, sizes and state before the first change arrives.
  render();
}

RecordingIndicatorView::~RecordingIndicatorView() = default;

double RecordingIndicatorView::timeFontPointSize() const { return timeText_->pointSize(); }
// The size after shrinking to the present frame; `timeFontPointSize()` is the one before it.
double RecordingIndicatorView::fittedTimeFontPointSize() const { return timeText_->fittedFont().pointSizeF(); }
Qt::LayoutDirection RecordingIndicatorView::timeTextDirection() const { return timeText_->layoutDirection(); }
double RecordingIndicatorView::pauseResumeGlyphOpacity() const { return pauseResumeGlyph_->opacity(); }
double RecordingIndicatorView::stopGlyphOpacity() const { return stopGlyph_->opacity(); }
double RecordingIndicatorView::timeAreaOpacity() const { return timeAreaOpacity_->opacity(); }

// Sets everything from the presentation on each call, whichever property changed, so it keeps no
// record of what was shown before and can be called at any time after construction.
void RecordingIndicatorView::render() {
  using Phase = RecordingIndicatorSessionSnapshot::Phase;
  ++renderCount_;
  const RecordingIndicatorPresentation& p = *presentation_;
  const AppStrings& strings = p.strings();
  const RecordingIndicatorSessionSnapshot& snapshot = p.snapshot();
  const bool docked = isDocked(p.orientation());
  const bool rightToLeft = p.layoutDirection() == Qt::RightToLeft;
  setLayoutDirection(p.layoutDirection());
  setFixedSize(docked ? kDockedWidth : kHorizontalWidth, docked ? kDockedHeight : kHorizontalHeight);

  const std::string elapsed = recordingIndicatorElapsedText(snapshot);
  // Upright, the time is stacked, normally in three lines and in four from 100 hours on; otherwise
  // it is a single line.
  timeLines_ = docked ? indicatorTimeLines(recordingIndicatorStackedElapsedText(elapsed)) : std::vector{elapsed};
  timeText_->setLines(timeLines_, palette_.primaryText());
  statusGlyph_->setLook(snapshot.phase, palette_.warning(), palette_.metadata());
  levelMeter_->setRecord(snapshot.recordID, false);
  levelMeter_->setVisible(snapshot.phase == Phase::recording);
  levelMeter_->setAccessibleName(qtText(strings, StringKey::recordingNow));
  timeAreaOpacity_->setOpacity(p.canOpen() ? 1 : 0.5);

  const QString phase = qtText(recordingIndicatorPhaseText(snapshot.phase, strings));
  // The accessible name carries the action, the phase and the time, since the widgets that draw
  // these are covered by this button. It uses the one-line time even when the panel shows it
  // stacked.
  openButton_->configure("recording-indicator.open",
                         qtText(strings, StringKey::returnToRecording) + ", " + phase + ", " + qtText(elapsed),
                         qtText(strings, StringKey::recordingIndicatorOpenHint), p.canOpen(),
                         [presentation = presentation_] { presentation->open(); });

  const bool paused = snapshot.phase == Phase::paused;
  pauseResumeSymbol_ = paused ? "play.fill" : "pause.fill";
  const QString pauseResumeText = qtText(strings, paused ? StringKey::resumeRecording : StringKey::pauseRecording);
  // Fixed at render time and captured below, so a click does what the button showed. Each phase
  // other than paused offers pause; whether it can be pressed is up to `canPauseResume()`.
  const RecordingIndicatorPauseResumeAction action =
      paused ? RecordingIndicatorPauseResumeAction::resume : RecordingIndicatorPauseResumeAction::pause;
  pauseResumeButton_->configure("recording-indicator.pause-resume", pauseResumeText, pauseResumeText,
                                p.canPauseResume(),
                                [presentation = presentation_, action] { presentation->pauseResume(action); });
  pauseResumeGlyph_->setLook(pauseResumeSymbol_, palette_.primaryText(), p.canPauseResume() ? 1 : 0.35);
  stopButton_->configure("recording-indicator.stop", qtText(strings, StringKey::stopRecording),
                         qtText(strings, StringKey::recordingIndicatorStopHint), p.canStop(),
                         [presentation = presentation_] { presentation->stop(); });
  stopGlyph_->setLook("stop.fill", palette_.primaryText(), p.canStop() ? 1 : 0.35);

  // `drag_` is passed as a copy, because the handle moves its argument away and the next render
  // needs the callbacks again.
  dragHandle_->configure(qtText(strings, StringKey::recordingIndicatorMove),
                         qtText(strings, StringKey::recordingIndicatorMoveHint), drag_);
  // The grip's lines run across the panel's long side: turned upright in the horizontal panel,
  // level in the docked one.
  dragHandle_->setGlyph(!docked, palette_.metadata());
  // The cast holds because the constructor assigns nothing but an `IndicatorDivider` to
  // `divider_`.
  static_cast<IndicatorDivider*>(divider_)->setColor(palette_.separator());
  layoutPieces(docked, rightToLeft);
  update();
}

// Places the pieces one after another along the panel's long side and centres them on the short
// one. Their lengths add up to 176 across and 150 upright, 184 and 158 with the padding, so
// changing a piece's size calls for the same change in the panel's constants.
void RecordingIndicatorView::layoutPieces(bool docked, bool rightToLeft) {
  // The five pieces fill the frame inside its 4-point padding exactly.
  struct Piece {
    QWidget* widget;
    QSize horizontal;
    QSize docked;
  };
  const Piece pieces[] = {
      {dragHandle_, {12, 32}, {32, 12}}, {timeArea_, {99, 32}, {32, 73}},        {divider_, {1, 18}, {18, 1}},
      {pauseResumeGlyph_, {32, 32}, {32, 32}}, {stopGlyph_, {32, 32}, {32, 32}},
  };
  // Horizontally the handle takes 4 to 16, the time 16 to 115, the divider 115 to 116, and the two
  // glyphs 116 to 148 and 148 to 180.
  int along = 4;
  for (const Piece& piece : pieces) {
    const QSize size = docked ? piece.docked : piece.horizontal;
    QRect frame;
    if (docked) {
      frame = QRect((kDockedWidth - size.width()) / 2, along, size.width(), size.height());
      along += size.height();
    } else {
      frame = QRect(along, (kHorizontalHeight - size.height()) / 2, size.width(), size.height());
      along += size.width();
      // Mirrors the finished frame only; `along` goes on counting from the left. In a panel 184
      // wide the handle moves from x = 4 to 184 - 4 - 12 = 168.
      if (rightToLeft) frame.moveLeft(kHorizontalWidth - frame.left() - frame.width());
    }
    piece.widget->setGeometry(frame);
  }
  // Has to follow the loop, as the buttons copy the geometry just given to the pieces they cover.
  openButton_->setGeometry(timeArea_->geometry());
  pauseResumeButton_->setGeometry(pauseResumeGlyph_->geometry());
  stopButton_->setGeometry(stopGlyph_->geometry());

  // Inside the time area: the glyph beside (or above) the time.
  if (docked) {
    // The 18-point glyph is centred in the width of 32, with 7 on either side. It ends at y = 20,
    // above the text's frame from 24 to 70.
    statusGlyph_->move(7, 2);
    timeText_->setGeometry(0, 24, 32, 46);
  } else {
    QRect glyph(6, 7, 18, 18);
    QRect text(30, 0, 62, 32);
    // Mirrored within the area's width of 99: the glyph goes from x = 6 to 75, the text from 30 to
    // 7. Both numbers have to follow if the time area's width in the table changes.
    if (rightToLeft) {
      glyph.moveLeft(99 - glyph.left() - glyph.width());
      text.moveLeft(99 - text.left() - text.width());
    }
    statusGlyph_->move(glyph.topLeft());
    timeText_->setGeometry(text);
  }
}

void RecordingIndicatorView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 9, 9);
  painter.fillPath(shape, palette_.document());
  // The outline lies inside the edge.
  QPainterPath outline;
  // A pen 1 point wide covers half a point on both sides of its path, so the inset of 0.5 keeps
  // the line within the widget. The radius shrinks by the same half point to stay concentric with
  // the filled shape.
  outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8.5, 8.5);
  painter.setPen(QPen(palette_.separator(), 1));
  painter.drawPath(outline);
}

void RecordingIndicatorView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ApplicationPaletteChange) {
    // The palette is a stored copy, so it is read again before rendering. The meter is handed it
    // separately, because `render()` doesn't pass it on.
    palette_ = AppPalette(indicatorApplicationAppearance());
    levelMeter_->setPalette(palette_);
    render();
  }
  QWidget::changeEvent(event);
}

}  // namespace korvello
