#include "ui/icons.h"

#include <QByteArray>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace korvello {

namespace {

QIcon iconFromSvg(const QByteArray& svg) {
  QSvgRenderer renderer(svg);
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

QIcon warningTriangleIcon(const QColor& color) {
  QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">
<path d="M12 2.5 L22.5 21 H1.5 Z" fill="none" stroke="@" stroke-width="2" stroke-linejoin="round"/>
<rect x="11" y="9" width="2" height="6.5" rx="1" fill="@"/>
<circle cx="12" cy="18" r="1.2" fill="@"/>
</svg>)";
  svg.replace('@', color.name(QColor::HexRgb).toUtf8());
  return iconFromSvg(svg);
}

}  // namespace korvello
