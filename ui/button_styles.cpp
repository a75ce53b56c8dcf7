/*
 * Turns a button's enabled, pressed and hovered state into opacities and paints the button with
 * them. The two style values hold the rules and know nothing of widgets; the button keeps one of
 * them in a variant, gathers its state from Qt and its own hover flag, and asks the style during
 * each paint. Enter and leave events change the flag and request a repaint, which is how a hover
 * becomes visible.
 */
#include "ui/button_styles.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/app_palette.h"

namespace korvello {

// The order of the checks is the priority: press before hover before rest, with a press counting
// only while enabled. A disabled selected card keeps a full plate of 1, as `buttonOpacity` already
// dims the whole button to 0.45. With `preservesAppearanceWhenDisabled`, a disabled card that is
// pressed and hovered falls through to the hover value, 0.13 when unselected or 0.9 when selected.
double RecordCardButtonStyle::plateOpacity(ButtonState s) const {
  if (isSelected) {
    if (s.isEnabled && s.isPressed) return 0.8;
    if (!s.isEnabled && !preservesAppearanceWhenDisabled) return 1;
    if (s.isHovered) return 0.9;
    return 1;
  }
  if (s.isEnabled && s.isPressed) return 0.26;
  if ((s.isEnabled || preservesAppearanceWhenDisabled) && s.isHovered) return 0.13;
  return showsPersistentBackgroundAndBorder ? 0.055 : 0;
}

double RecordCardButtonStyle::buttonOpacity(bool isEnabled) const {
  return isEnabled || preservesAppearanceWhenDisabled ? 1 : 0.45;
}

// A disabled segment that does not preserve its look loses its highlight before hover is
// considered; one that does can show the hover value 0.13 but not the pressed 0.26.
double RecordingMicrophoneSegmentButtonStyle::highlightOpacity(ButtonState s) const {
  if (!s.isEnabled && !preservesAppearanceWhenDisabled) return 0;
  if (s.isEnabled && s.isPressed) return 0.26;
  return s.isHovered ? 0.13 : 0;
}

double RecordingMicrophoneSegmentButtonStyle::viewOpacity(bool isEnabled) const {
  return isEnabled || preservesAppearanceWhenDisabled ? 1 : 0.45;
}

// Keeps the address of the palette, not a copy, so the palette must outlive the button or be
// replaced through `setPalette` first.
StyledButton::StyledButton(Style style, const AppPalette& palette, QWidget* parent)
    : QAbstractButton(parent), style_(style), palette_(&palette) {
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StyledButton::setStyle(Style style) {
  style_ = style;
  // The size hint depends on the style, so the layout has to be told as well as the painting.
  updateGeometry();
  update();
}

void StyledButton::setPalette(const AppPalette& palette) {
  palette_ = &palette;
  update();
}

ButtonState StyledButton::state() const { return {isEnabled(), isDown(), hovered_}; }

// An icon card is 32 by 32. A text card measures its text in the style's own font size, adds the
// icon width and the padding on both sides: a text 60 wide with an icon size of 16 gives 60 + 16 +
// 20 = 96. The microphone segment has one fixed size.
QSize StyledButton::sizeHint() const {
  if (auto* card = std::get_if<RecordCardButtonStyle>(&style_)) {
    if (card->width()) return QSize(int(*card->width()), int(RecordCardButtonStyle::kHeight));
    QFont f = font();
    f.setPointSizeF(card->fontPointSize());
    int textWidth = QFontMetrics(f).horizontalAdvance(text()) + iconSize().width();
    return QSize(textWidth + int(2 * card->horizontalPadding()), int(RecordCardButtonStyle::kHeight));
  }
  return QSize(32, 28);
}

void StyledButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  ButtonState s = state();
  QRectF r = QRectF(rect());
  QColor label = palette_->primaryText();
  QFont f = font();
  if (auto* card = std::get_if<RecordCardButtonStyle>(&style_)) {
    // The painter's opacity applies to all that follows, so plate, border, icon and text fade
    // together.
    p.setOpacity(card->buttonOpacity(s.isEnabled));
    QColor plate = card->isSelected ? palette_->accent() : palette_->primaryText();
    // Multiplies with the colour's own alpha, so a palette colour that is already translucent
    // stays so. The microphone branch below sets the alpha outright instead.
    plate.setAlphaF(plate.alphaF() * card->plateOpacity(s));
    QPainterPath shape;
    shape.addRoundedRect(r, RecordCardButtonStyle::kCornerRadius, RecordCardButtonStyle::kCornerRadius);
    p.fillPath(shape, plate);
    if (card->showsPersistentBackgroundAndBorder) {
      // One device pixel on the inside edge.
      double w = 1.0 / devicePixelRatioF();
      // A stroke is centred on its path, so the path moves in by half the width to keep the line
      // inside the button. At a device pixel ratio of 2 the width is 0.5 and the inset 0.25.
      QPainterPath inner;
      inner.addRoundedRect(r.adjusted(w / 2, w / 2, -w / 2, -w / 2), RecordCardButtonStyle::kCornerRadius,
                           RecordCardButtonStyle::kCornerRadius);
      p.setPen(QPen(palette_->separator(), w, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
      p.drawPath(inner);
    }
    if (card->isSelected) label = palette_->onAccent();
    f.setPointSizeF(card->fontPointSize());
  } else {
    auto& mic = std::get<RecordingMicrophoneSegmentButtonStyle>(style_);
    p.setOpacity(mic.viewOpacity(s.isEnabled));
    QColor fill = palette_->primaryText();
    fill.setAlphaF(mic.highlightOpacity(s));
    p.fillRect(r, fill);
    f.setPointSizeF(RecordingMicrophoneSegmentButtonStyle::kFontPointSize);
  }
  // An icon takes the place of the text, and the label colour and font chosen above then have no
  // effect on it.
  if (!icon().isNull()) {
    QSize size = iconSize();
    QRect target(QPoint(0, 0), size);
    target.moveCenter(rect().center());
    icon().paint(&p, target);
  } else {
    p.setFont(f);
    p.setPen(label);
    p.drawText(rect(), Qt::AlignCenter, text());
  }
}

void StyledButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void StyledButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

}  // namespace korvello
