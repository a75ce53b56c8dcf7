// The application's own symbols, drawn from SVG.
// Main actor only (they make pixmaps).
#pragma once

#include <QIcon>

namespace korvello {

// The warning symbol ("exclamationmark.triangle"), drawn in `color`.
QIcon warningTriangleIcon(const QColor& color);

}  // namespace korvello
