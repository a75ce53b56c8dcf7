/*
 * Computes where the indicator's panel stands, in coordinates whose y grows upwards. A drag step
 * first changes the size, the side or the position and leaves the edges to clamp(), which runs
 * last. The gap kept between steps lets small moves add up until a docked panel comes loose.
 */
#include "presentation/recording_indicator/recording_indicator_placement.h"

#include <algorithm>

namespace korvello {

RecordingIndicatorPlacement RecordingIndicatorPlacement::defaultPlacement(const RecordingIndicatorScreen& screen) {
  RecordingIndicatorPlacement placement;
  const ScreenRect& visible = screen.visibleFrame;
  // On a visible frame of 1440 x 875 at the origin this gives x 1440 - 16 - 184 = 1240 and y 875 -
  // 16 - 40 = 819.
  placement.frame = {visible.maxX() - kEdgeInset - kHorizontalWidth, visible.maxY() - kEdgeInset - kHorizontalHeight,
                     kHorizontalWidth, kHorizontalHeight};
  placement.orientation = RecordingIndicatorOrientation::horizontal;
  placement.requestedGap = 0;
  placement.screenID = screen.id;
  placement.clamp(screen);
  return placement;
}

void RecordingIndicatorPlacement::clamp(const RecordingIndicatorScreen& screen) {
  // Compared before the identifier is overwritten below, or the change of screen would go unseen.
  if (screenID != screen.id) requestedGap = 0;
  screenID = screen.id;
  const ScreenRect& visible = screen.visibleFrame;
  if (orientation == RecordingIndicatorOrientation::dockedLeft) frame.x = visible.minX();
  if (orientation == RecordingIndicatorOrientation::dockedRight) frame.x = visible.maxX() - frame.width;
  // max after min: a frame wider or taller than the visible frame keeps to
  // its left or bottom edge.
  frame.x = std::max(visible.minX(), std::min(frame.x, visible.maxX() - frame.width));
  frame.y = std::max(visible.minY(), std::min(frame.y, visible.maxY() - frame.height));
}

void RecordingIndicatorPlacement::resizeKeepingTop(double width, double height) {
  const double top = frame.maxY();
  frame.width = width;
  frame.height = height;
  // y is the bottom edge: a panel 40 high at y 400 has its top at 440 and, made 158 high, moves to
  // y 282.
  frame.y = top - height;
}

void RecordingIndicatorPlacement::drag(const RecordingIndicatorScreen& screen, double dx, double dy) {
  const ScreenRect& visible = screen.visibleFrame;
  if (screenID != screen.id) {
    // The pointer reached another screen: a docked panel unfolds at once.
    orientation = RecordingIndicatorOrientation::horizontal;
    resizeKeepingTop(kHorizontalWidth, kHorizontalHeight);
    requestedGap = 0;
  }
  frame.y += dy;
  if (isDocked(orientation)) {
    // Only movement away from the edge counts; movement back takes it off.
    const bool left = orientation == RecordingIndicatorOrientation::dockedLeft;
    // The frame's x stays at the edge meanwhile: moves of 20 and 7 give a gap of 27, still docked,
    // and 1 more undocks.
    requestedGap = std::max(0.0, requestedGap + (left ? dx : -dx));
    if (requestedGap >= kUndockingGap) {
      orientation = RecordingIndicatorOrientation::horizontal;
      resizeKeepingTop(kHorizontalWidth, kHorizontalHeight);
      frame.x = left ? visible.minX() + requestedGap : visible.maxX() - requestedGap - kHorizontalWidth;
    }
  } else {
    frame.x += dx;
    RecordingIndicatorOrientation docked = RecordingIndicatorOrientation::horizontal;
    if (dx < 0 && frame.minX() - visible.minX() <= kDockingDistance) {
      docked = RecordingIndicatorOrientation::dockedLeft;
    } else if (dx > 0 && visible.maxX() - frame.maxX() <= kDockingDistance) {
      docked = RecordingIndicatorOrientation::dockedRight;
    }
    if (docked != RecordingIndicatorOrientation::horizontal) {
      orientation = docked;
      resizeKeepingTop(kDockedWidth, kDockedHeight);
      // An earlier undocking leaves its gap of 28 or more behind; kept here, it could undock the
      // panel again on the next step.
      requestedGap = 0;
    }
  }
  clamp(screen);
}

}  // namespace korvello
