// Where the floating recording indicator stands: `RecordingIndicatorPlacement`
// with its default position, its clamping into a screen's visible frame and
// its dragging (docking at an edge, undocking), over the screens the
// indicator knows (`RecordingIndicatorScreen`).
//
// Coordinates are global screen coordinates in points with the origin at the
// bottom left and y growing upwards (`ScreenPoint`, `ScreenRect`); only the
// panel's window edge converts them to Qt's (see
// `ui/recording_indicator/recording_indicator_platform.h`).
//
//   RecordingIndicatorPlacement placement = RecordingIndicatorPlacement::defaultPlacement(screen);
//   placement.drag(screen, -20, 0);   // may dock at the left edge
//
// Plain values.
#pragma once

#include <cstdint>

#include "presentation/recording_indicator/recording_indicator_identity.h"

namespace korvello {

struct ScreenPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

struct ScreenRect {
  double x = 0;  // minimum x
  double y = 0;  // minimum y: the bottom edge
  double width = 0;
  double height = 0;

  double minX() const { return x; }
  double maxX() const { return x + width; }
  double minY() const { return y; }
  double maxY() const { return y + height; }
  // Strictly inside: a point on an edge is outside.
  bool containsStrictly(ScreenPoint point) const {
    return minX() < point.x && point.x < maxX() && minY() < point.y && point.y < maxY();
  }
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

struct RecordingIndicatorScreen {
  std::uint32_t id = 0;     // the screen's display number
  ScreenRect visibleFrame;  // without panels and docks of the desktop
  friend bool operator==(const RecordingIndicatorScreen&, const RecordingIndicatorScreen&) = default;
};

struct RecordingIndicatorPlacement {
  static constexpr double kHorizontalWidth = 184;
  static constexpr double kHorizontalHeight = 40;
  static constexpr double kDockedWidth = 40;
  static constexpr double kDockedHeight = 158;
  // The default position's distance from the top and right edges.
  static constexpr double kEdgeInset = 16;
  // A leftward or rightward move this close to an edge docks the panel.
  static constexpr double kDockingDistance = 12;
  // How far a docked panel must be dragged away from its edge to undock.
  static constexpr double kUndockingGap = 28;

  std::uint32_t screenID = 0;
  ScreenRect frame;
  RecordingIndicatorOrientation orientation = RecordingIndicatorOrientation::horizontal;
  // How far the user has dragged a docked panel away from its edge.
  double requestedGap = 0;

  // Horizontal, 16 points from the top and right edges of the visible frame.
  static RecordingIndicatorPlacement defaultPlacement(const RecordingIndicatorScreen& screen);

  // Moves the frame into the screen's visible frame; a docked panel sits
  // flush with its edge. Another screen resets `requestedGap`. A frame
  // larger than the visible frame sits at its left or bottom edge.
  void clamp(const RecordingIndicatorScreen& screen);

  // One step of a drag by (dx, dy) with the pointer on `screen`: docks a
  // horizontal panel that moves within 12 points of an edge towards it,
  // undocks a docked one dragged 28 points or more away from its edge, and
  // turns the panel horizontal when the pointer reached another screen.
  void drag(const RecordingIndicatorScreen& screen, double dx, double dy);

  friend bool operator==(const RecordingIndicatorPlacement&, const RecordingIndicatorPlacement&) = default;

private:
  // New size with the top edge kept.
  void resizeKeepingTop(double width, double height);
};

}  // namespace korvello
