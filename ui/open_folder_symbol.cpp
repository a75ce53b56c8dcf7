/*
 * Scales a fixed table of grid steps into a rectangle and replays them as a painter path. The path
 * is built from the outline, so both share one geometry.
 */
#include "ui/open_folder_symbol.h"

namespace korvello {

namespace {

struct GridSegment {
  OpenFolderSegment::Kind kind;
  double x, y;
  double cx = 0, cy = 0;
};

using K = OpenFolderSegment::Kind;

// The end point comes first and a curve's control point second, the reverse of `quadTo`.
constexpr GridSegment kGrid[] = {
    {K::move, 6, 14},           {K::line, 7.5, 11.1},       {K::curve, 9.24, 10, 8, 10},
    {K::line, 20, 10},          {K::curve, 21.94, 12.5, 22.6, 10}, {K::line, 20.4, 18.5},
    {K::curve, 18.45, 20, 20, 20}, {K::line, 4, 20},        {K::curve, 2, 18, 2, 20},
    {K::line, 2, 5},            {K::curve, 4, 3, 2, 3},     {K::line, 7.9, 3},
    {K::curve, 9.59, 3.9, 9, 3}, {K::line, 10.4, 5.1},      {K::curve, 12.07, 6, 11, 6},
    {K::line, 18, 6},           {K::curve, 20, 8, 20, 6},   {K::line, 20, 10},
};

}  // namespace

std::vector<OpenFolderSegment> openFolderOutline(const QRectF& rect) {
  // With a 48 by 24 rectangle at (10, 20), grid point (6, 14) becomes (22, 34).
  auto map = [&](double x, double y) {
    return QPointF(rect.left() + x * rect.width() / 24, rect.top() + y * rect.height() / 24);
  };
  std::vector<OpenFolderSegment> out;
  for (const GridSegment& s : kGrid) {
    OpenFolderSegment segment{s.kind, map(s.x, s.y), std::nullopt};
    if (s.kind == K::curve) segment.control = map(s.cx, s.cy);
    out.push_back(segment);
  }
  return out;
}

QPainterPath openFolderPath(const QRectF& rect) {
  QPainterPath path;
  for (const OpenFolderSegment& s : openFolderOutline(rect)) {
    switch (s.kind) {
      case K::move: path.moveTo(s.end); break;
      case K::line: path.lineTo(s.end); break;
      // The dereference relies on the outline setting a control point for each curve.
      case K::curve: path.quadTo(*s.control, s.end); break;
    }
  }
  return path;
}

}  // namespace korvello
