#include "ui/icons.h"

#include <QByteArray>
#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <map>
#include <string>
#include <utility>

// Resources of a static library are registered by hand, outside any namespace.
static void initializeIconResources() { Q_INIT_RESOURCE(icons); }

namespace korvello {

namespace {

QByteArray symbolSource(std::string_view name) {
  static const bool registered = [] {
    initializeIconResources();
    return true;
  }();
  (void)registered;
  QFile file(QStringLiteral(":/korvello/icons/") + QString::fromUtf8(name.data(), qsizetype(name.size())) +
             QStringLiteral(".svg"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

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

bool hasSymbol(std::string_view name) { return !symbolSource(name).isEmpty(); }

QIcon symbolIcon(std::string_view name, const QColor& color) {
  // Views set their symbols again on every render: one symbol in one colour
  // is drawn once and stays one icon, so the pixmaps Qt derives from it
  // (disabled, active) are made once too. Symbols and palette colours are
  // few, so the cache stays small.
  static std::map<std::pair<std::string, QRgb>, QIcon, std::less<>> drawn;
  auto key = std::make_pair(std::string(name), color.rgba());
  if (auto it = drawn.find(key); it != drawn.end()) return it->second;
  QByteArray svg = symbolSource(name);
  if (svg.isEmpty()) return {};
  svg.replace("currentColor", color.name(QColor::HexRgb).toUtf8());
  return drawn.emplace(std::move(key), iconFromSvg(svg)).first->second;
}

QIcon warningTriangleIcon(const QColor& color) { return symbolIcon("exclamationmark.triangle", color); }

QIcon applicationIcon() { return iconFromSvg(symbolSource("korvello")); }

SymbolImage::SymbolImage(std::string_view name, const QColor& color, int side, QWidget* parent)
    : QWidget(parent), icon_(symbolIcon(name, color)) {
  setFixedSize(side, side);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolImage::setSymbol(std::string_view name, const QColor& color) {
  icon_ = symbolIcon(name, color);
  update();
}

void SymbolImage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  icon_.paint(&painter, rect());
}

}  // namespace korvello
