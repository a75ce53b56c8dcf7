/*
 * Paints a card as one rounded path, filled first and then stroked, with the border width worked
 * out anew at each paint so it follows the display's scale.
 */
#include "ui/settings_card.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace korvello {

SettingsCard::SettingsCard(QWidget* parent, bool bordered) : QFrame(parent), bordered_(bordered) {
  fill_ = palette().color(QPalette::Base);
  border_ = palette().color(QPalette::Mid);
}

void SettingsCard::setColors(const QColor& fill, const QColor& border) {
  fill_ = fill;
  border_ = border;
  update();
}

double SettingsCard::borderWidth() const { return 1.0 / devicePixelRatioF(); }

void SettingsCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A stroke is centred on its path, so the path moves in by half the line: at a scale of 2 the
  // border is 0.5 wide, the inset 0.25, and nothing falls outside the widget.
  const double inset = bordered_ ? borderWidth() / 2 : 0;
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 8, 8);
  p.fillPath(shape, fill_);
  if (!bordered_) return;
  // Drawn inside the edge, so the card's size is the same on every display.
  QPen pen(border_);
  pen.setWidthF(borderWidth());
  p.strokePath(shape, pen);
}

QLabel* settingsCaption(QWidget* parent) {
  auto* label = new QLabel(parent);
  QFont font = label->font();
  font.setPointSizeF(12);
  label->setFont(font);
  label->setWordWrap(true);
  return label;
}

}  // namespace korvello
