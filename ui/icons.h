// The application's own symbols: each symbol name the views use maps to an
// SVG of ours ("ladybug" is ui/icons/ladybug.svg), drawn in a colour taken
// from the palette. No icon theme of the desktop is used.
// Main actor only (they make pixmaps).
#pragma once

#include <QIcon>
#include <QWidget>

#include <string_view>

namespace korvello {

// The names that have a drawing.
bool hasSymbol(std::string_view name);

// The symbol drawn in `color`; a name without a drawing gives a null icon.
QIcon symbolIcon(std::string_view name, const QColor& color);

// The warning symbol ("exclamationmark.triangle"), drawn in `color`.
QIcon warningTriangleIcon(const QColor& color);

// The application's own icon in its colours, the drawing its desktop entry
// names.
QIcon applicationIcon();

// A symbol shown as decoration: a fixed square, no text for assistive
// technology, no clicks.
class SymbolImage final : public QWidget {
public:
  SymbolImage(std::string_view name, const QColor& color, int side, QWidget* parent = nullptr);
  void setSymbol(std::string_view name, const QColor& color);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QIcon icon_;
};

}  // namespace korvello
