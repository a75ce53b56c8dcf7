/*
 * Draws the small widgets shown around a running recording: an input symbol, a microphone problem
 * banner and a header-row notice. The icon and the notice can be refilled through setters, while
 * the banner fixes its message and content when built and later recomputes just its margins,
 * button position and colours. Clicks leave through the host interfaces passed in. Palettes are
 * held by address, so swapping one also means refreshing what was already coloured from the old
 * one.
 */
#include "ui/recording_banners.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/app_palette.h"
#include "ui/header_hover_highlight.h"
#include "ui/icons.h"
#include "ui/main_window_titlebar.h"
#include "ui/qt_text.h"
#include "ui/recording_audio_level_view.h"

namespace korvello {

namespace {

// The desktop's red, which the banner tints a problem with.
QColor bannerSystemRed(const AppPalette& palette) {
  // Chosen by appearance, with the brighter red on dark. It is separate from the palette's error()
  // colour, which the muted bar uses.
  return isDark(palette.appearance()) ? QColor(255, 92, 82) : QColor(214, 40, 40);
}

// Takes the colour by value, so the caller's own colour keeps its alpha.
QColor bannerWithAlpha(QColor color, double alpha) {
  color.setAlphaF(float(alpha));
  return color;
}

}  // namespace

// ---- Input icon -----------------------------------------------------------------------

RecordingInputIcon::RecordingInputIcon(RecordingInputSymbolPresentation presentation, const AppPalette& palette,
                                       QWidget* parent)
    : QWidget(parent), presentation_(std::move(presentation)), palette_(&palette) {
  setFixedSize(18, 18);
  // Mouse events pass through to the widget underneath, so the icon can lie on a button without
  // taking its clicks.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RecordingInputIcon::setPresentation(RecordingInputSymbolPresentation presentation) {
  // An equal presentation schedules no repaint, so callers may set it as often as they like.
  if (presentation == presentation_) return;
  presentation_ = std::move(presentation);
  update();
}

// Hides QWidget::setPalette, which is not virtual: a call through a QWidget pointer would reach
// Qt's version and leave palette_ unchanged.
void RecordingInputIcon::setPalette(const AppPalette& palette) {
  palette_ = &palette;
  update();
}

void RecordingInputIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A 16-point symbol in the 18-point frame.
  symbolIcon(presentation_.systemName, palette_->primaryText()).paint(&painter, QRect(1, 1, 16, 16));
  if (!presentation_.usesBrightRed) return;
  // The origin moves to the centre of the 18-point frame before the turn; rotating first would
  // swing the bar around the top left corner.
  painter.translate(9, 9);
  painter.rotate(45);  // clockwise: y points down
  // Runs from top left to bottom right. At 45 degrees the bar reaches (11.5 + 1) * 0.707 = 8.84
  // points from the centre, just inside the frame's 9, so its ends are not clipped.
  painter.fillRect(QRectF(-11.5, -1, 23, 2), palette_->error());
}

// ---- Microphone banner ----------------------------------------------------------------

RecordingMicrophoneBanner::RecordingMicrophoneBanner(RecordingSessionIssue issue, AppStrings strings,
                                                     const AppPalette& palette, RecordingMicrophoneBannerHost& host,
                                                     QWidget* parent)
    : QWidget(parent),
      issue_(std::move(issue)),
      message_(recordingMicrophoneBannerMessage(issue_, strings)),
      palette_(palette),
      host_(host) {
  setObjectName("recording-microphone-banner");
  auto* layout = new QVBoxLayout(this);
  // message_ was computed from issue_ in the initializer list, which works because issue_ is
  // declared first. A message means a fallback microphone, and then the host is not asked for
  // content.
  if (message_) {
    auto* row = new QWidget(this);
    row->setMinimumHeight(24);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(6);
    auto* symbol = new SymbolImage("mic", palette_.primaryText(), 14, row);
    auto* text = new QLabel(qtText(*message_), row);
    text->setObjectName("recording-microphone-banner.message");
    text->setWordWrap(true);
    QFont font = AppPalette::bodyFont();
    font.setPointSizeF(11);
    text->setFont(font);
    QPalette colors = text->palette();
    colors.setColor(QPalette::WindowText, palette_.primaryText());
    text->setPalette(colors);
    row->setAccessibleName(qtText(*message_));
    rowLayout->addWidget(symbol, 0, Qt::AlignVCenter);
    rowLayout->addWidget(text, 1);
    mainPart_ = row;
  } else {
    mainPart_ = host_.makeErrorContent(this);
    // An empty widget stands in when the host has no content, so mainPart_ is non-null for the
    // layout and for callers of mainPart().
    if (mainPart_ == nullptr) mainPart_ = new QWidget(this);
  }
  // Stretched to the full width, its content kept to the leading edge.
  layout->addWidget(mainPart_);

  // Kept out of the layout on purpose: placeDismissButton() positions it by hand over the corner
  // that the margins leave free.
  auto* dismiss = new QToolButton(this);
  dismiss->setObjectName("dismiss-microphone-issue");
  dismiss->setAutoRaise(true);
  dismiss->setFixedSize(24, 24);
  dismiss->setIconSize(QSize(12, 12));
  dismiss->setIcon(symbolIcon("xmark", palette_.primaryText()));
  dismiss->setAccessibleName(qtText(strings, StringKey::dismissMessage));
  dismiss->setToolTip(qtText(strings, StringKey::dismissMessage));
  QObject::connect(dismiss, &QAbstractButton::clicked, this, [this] { host_.dismissBanner(); });
  dismiss_ = dismiss;
  // Must come after both the layout and dismiss_ are set, since the placement uses both.
  placeDismissButton();
}

void RecordingMicrophoneBanner::placeDismissButton() {
  // 12 points all round; the main part keeps 28 more on its trailing side,
  // where the dismiss button lies over the top corner.
  const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
  // The 40 is the 12-point edge, the button's 24 and a gap of 4. Margins and button swap sides
  // together, so the text does not run under the button.
  layout()->setContentsMargins(rightToLeft ? 40 : 12, 12, rightToLeft ? 12 : 40, 12);
  // Left to right in a 400-point banner, x is 400 - 12 - 24 = 364. The position depends on the
  // width, hence the call from each resize.
  dismiss_->move(rightToLeft ? 12 : width() - 12 - dismiss_->width(), 12);
}

void RecordingMicrophoneBanner::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeDismissButton();
}

void RecordingMicrophoneBanner::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A change of direction need not change the size, so resizeEvent() alone would leave the button
  // on the old side.
  if (event->type() == QEvent::LayoutDirectionChange) placeDismissButton();
}

QColor RecordingMicrophoneBanner::fillColor() const {
  // Tests the same message_ as the constructor and outlineColor(), so content, fill and outline
  // agree on the kind of problem.
  return message_ ? palette_.raised() : bannerWithAlpha(bannerSystemRed(palette_), 0.08);
}

QColor RecordingMicrophoneBanner::outlineColor() const {
  return message_ ? palette_.separator() : bannerWithAlpha(bannerSystemRed(palette_), 0.22);
}

void RecordingMicrophoneBanner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The half-point inset keeps the 1-point outline inside the widget: a pen is centred on its
  // path, so at the bare edge half of the stroke would be cut off.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  painter.fillPath(shape, fillColor());
  painter.setPen(QPen(outlineColor(), 1));
  painter.drawPath(shape);
}

// ---- Title-bar notice -----------------------------------------------------------------

RecordingTitlebarNotice::RecordingTitlebarNotice(RecordingAudioLevelSource& levels, MonotonicClock& clock,
                                                 const AppPalette& palette, bool reduceMotion,
                                                 RecordingReturning& returning, QWidget* parent)
    : QWidget(parent), levels_(levels), clock_(clock), palette_(&palette), reduceMotion_(reduceMotion) {
  setObjectName("recording.titlebar-notice");
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* button = new QToolButton(this);
  button->setObjectName("recording.return");
  button->setAutoRaise(true);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  button->setFont(AppPalette::bodyFont());
  // Captures the address of the host's object, which is not stored as a member; it must stay alive
  // as long as the button can be clicked.
  QObject::connect(button, &QAbstractButton::clicked, this,
                   [returning = &returning] { returning->returnToRecording(); });
  // The marker is attached to the button and looked up from it with of(), so no pointer is kept
  // here.
  new MainWindowTitlebarControlMarker(button, MainWindowTitlebarControlShape::rectangle);
  hover_ = HeaderHoverHighlight::install(button, reduceMotion_);
  return_ = button;
  row->addWidget(button);
}

void RecordingTitlebarNotice::setContent(Uuid recordID, ActiveRecordingState state, const AppStrings& strings) {
  const QString meterLabel = qtText(strings, recordingTitlebarNoticeMeterLabel(state));
  if (levels_.isOffered()) {
    // The meter is made on the first call with an offered source, because it needs a record and a
    // pause state that the constructor lacks. Later calls reuse it.
    if (levelMeter_ == nullptr) {
      levelMeter_ = new RecordingAudioLevelView(levels_, clock_, *palette_, recordID, state.isPaused(), meterLabel,
                                                reduceMotion_, this);
      // The button was added first, so index 0 puts the meter before it. The cast holds because
      // the constructor installed a QHBoxLayout.
      static_cast<QHBoxLayout*>(layout())->insertWidget(0, levelMeter_);
    } else {
      levelMeter_->setRecord(recordID, state.isPaused());
    }
    levelMeter_->setAccessibleName(meterLabel);
    levelMeter_->setToolTip(meterLabel);
  }
  const QString title = qtText(strings, StringKey::returnToRecording);
  return_->setText(title);
  return_->setToolTip(title);
  return_->setAccessibleName(title);
  QPalette colors = return_->palette();
  colors.setColor(QPalette::ButtonText, palette_->primaryText());
  return_->setPalette(colors);
}

void RecordingTitlebarNotice::setPalette(const AppPalette& palette) {
  palette_ = &palette;
  // No meter exists before the first setContent(), or while the source is not offered.
  if (levelMeter_) levelMeter_->setPalette(palette);
  QPalette colors = return_->palette();
  colors.setColor(QPalette::ButtonText, palette_->primaryText());
  return_->setPalette(colors);
}

void RecordingTitlebarNotice::setReduceMotion(bool reduceMotion) {
  reduceMotion_ = reduceMotion;
  hover_->setReduceMotion(reduceMotion);
}

}  // namespace korvello
