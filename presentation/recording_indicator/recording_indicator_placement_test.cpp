/*
 * Checks the raw texts of the orientations, the identity's equality and the arithmetic of placing,
 * clamping and dragging. The clamping and dragging tests run tables: each case starts from a
 * placement, applies its calls and compares the whole result, gap and screen included. The
 * expected positions are written out as numbers, so they do not repeat the code's own calculation.
 */
#include "presentation/recording_indicator/recording_indicator_placement.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace korvello {

// Lets a failed comparison print the placement in readable form. It stands in the type's namespace
// because lookup by argument type would not find it in the unnamed one below.
std::ostream& operator<<(std::ostream& out, const RecordingIndicatorPlacement& p) {
  return out << "{screen " << p.screenID << ", frame (" << p.frame.x << ", " << p.frame.y << ", " << p.frame.width
             << " x " << p.frame.height << "), " << recordingIndicatorOrientationRawValue(p.orientation) << ", gap "
             << p.requestedGap << "}";
}

namespace {

using Orientation = RecordingIndicatorOrientation;

const RecordingIndicatorScreen kMainScreen{1, {0, 0, 1440, 875}};
// Begins where the main screen ends and reaches to x 3360 and y 1150; its bottom is at 100, not 0.
const RecordingIndicatorScreen kSideScreen{2, {1440, 100, 1920, 1050}};
// 150 wide, less than the horizontal panel's 184, so no position fits and the left edge decides.
const RecordingIndicatorScreen kNarrowScreen{3, {50, 20, 150, 600}};

RecordingIndicatorPlacement horizontalAt(double x, double y, std::uint32_t screen = 1) {
  return {screen, {x, y, 184, 40}, Orientation::horizontal, 0};
}

// Takes the top edge instead of y, since docking keeps the top: a top of 440 gives y 282.
RecordingIndicatorPlacement dockedAt(Orientation side, double x, double top, double gap, std::uint32_t screen = 1) {
  return {screen, {x, top - 158, 40, 158}, side, gap};
}

TEST(RecordingIndicatorIdentityTest, RunsAndOrientations) {
  const Uuid record = Uuid::random();
  const RecordingRuntimeToken first = RecordingRuntimeToken::random();
  EXPECT_EQ((RecordingIndicatorIdentity{record, first}), (RecordingIndicatorIdentity{record, first}));
  EXPECT_NE((RecordingIndicatorIdentity{record, first}),
            (RecordingIndicatorIdentity{record, RecordingRuntimeToken::random()}))
      << "a new run of the same record is another identity";

  for (Orientation orientation : {Orientation::horizontal, Orientation::dockedLeft, Orientation::dockedRight}) {
    EXPECT_EQ(recordingIndicatorOrientation(recordingIndicatorOrientationRawValue(orientation)), orientation);
  }
  EXPECT_EQ(recordingIndicatorOrientation("dockedLeft"), Orientation::dockedLeft);
  // Near misses: the match is exact, so a part of a text, another case or a trailing space is
  // refused.
  for (const char* raw : {"docked", "DockedLeft", "", "horizontal "}) {
    EXPECT_EQ(recordingIndicatorOrientation(raw), std::nullopt) << raw;
  }
}

TEST(RecordingIndicatorPlacementTest, DefaultsSixteenPointsFromTheTopRight) {
  EXPECT_EQ(RecordingIndicatorPlacement::defaultPlacement(kMainScreen), horizontalAt(1240, 819));
  EXPECT_EQ(RecordingIndicatorPlacement::defaultPlacement(kSideScreen), horizontalAt(3160, 1094, 2));
  // Narrower than the panel: its left edge keeps to the frame's.
  EXPECT_EQ(RecordingIndicatorPlacement::defaultPlacement(kNarrowScreen), horizontalAt(50, 564, 3));
}

TEST(RecordingIndicatorPlacementTest, Clamping) {
  struct ClampCase {
    const char* name;
    RecordingIndicatorPlacement start;
    RecordingIndicatorScreen screen;
    RecordingIndicatorPlacement want;
  };
  // The largest x on the main screen is 1440 - 184 = 1256 and the largest y 875 - 40 = 835. A
  // docked panel is 40 wide, so at the side screen's right edge it stands at 3360 - 40 = 3320.
  const std::vector<ClampCase> cases = {
      {"inside stays", horizontalAt(100, 100), kMainScreen, horizontalAt(100, 100)},
      {"past the right and top edges", horizontalAt(1400, 900), kMainScreen, horizontalAt(1256, 835)},
      {"below and left of the frame", horizontalAt(-30, -5), kMainScreen, horizontalAt(0, 0)},
      {"narrower than the panel", horizontalAt(120, 40), kNarrowScreen, horizontalAt(50, 40, 3)},
      {"docked left snaps to its edge", dockedAt(Orientation::dockedLeft, 9, 500, 5), kMainScreen,
       dockedAt(Orientation::dockedLeft, 0, 500, 5)},
      {"another screen: the gap is reset, the side kept", dockedAt(Orientation::dockedRight, 1400, 500, 20),
       kSideScreen, dockedAt(Orientation::dockedRight, 3320, 500, 0, 2)},
  };
  for (const ClampCase& c : cases) {
    RecordingIndicatorPlacement placement = c.start;
    placement.clamp(c.screen);
    EXPECT_EQ(placement, c.want) << c.name;
  }
}

TEST(RecordingIndicatorPlacementTest, Dragging) {
  struct DragCase {
    const char* name;
    RecordingIndicatorPlacement start;
    RecordingIndicatorScreen screen;
    std::vector<std::pair<double, double>> moves;
    RecordingIndicatorPlacement want;
  };
  // The left docking limit and the undocking limit are tried from both sides: 22 - 10 leaves 12
  // and docks, 22.5 - 10 leaves 12.5 and does not; a gap of 27 stays docked and 28 comes loose. An
  // undocked panel keeps its gap, so those two cases spell out 28 and 30 where horizontalAt()
  // would give 0.
  const std::vector<DragCase> cases = {
      {"a move to 12 points from the left docks, top edge kept", horizontalAt(22, 400), kMainScreen, {{-10, 0}},
       dockedAt(Orientation::dockedLeft, 0, 440, 0)},
      {"12.5 points does not dock", horizontalAt(22.5, 400), kMainScreen, {{-10, 0}}, horizontalAt(12.5, 400)},
      {"a move with dx 0 never docks", horizontalAt(3, 400), kMainScreen, {{0, 10}}, horizontalAt(3, 410)},
      {"a rightward move away from the left edge does not dock", horizontalAt(2, 400), kMainScreen, {{1, 0}},
       horizontalAt(3, 400)},
      {"a move to 12 points from the right docks", horizontalAt(1234, 400), kMainScreen, {{10, -6}},
       dockedAt(Orientation::dockedRight, 1400, 434, 0)},
      {"docked: a gap under 28 only moves vertically", dockedAt(Orientation::dockedLeft, 0, 500, 0), kMainScreen,
       {{20, 5}, {7, 5}}, dockedAt(Orientation::dockedLeft, 0, 510, 27)},
      {"docked: movement back takes the gap off", dockedAt(Orientation::dockedLeft, 0, 500, 20), kMainScreen,
       {{-5, 0}}, dockedAt(Orientation::dockedLeft, 0, 500, 15)},
      {"docked: reaching 28 undocks that far from the edge, top kept", dockedAt(Orientation::dockedLeft, 0, 500, 27),
       kMainScreen, {{1, 0}}, {1, {28, 460, 184, 40}, Orientation::horizontal, 28}},
      {"docked right undocks from the right edge", dockedAt(Orientation::dockedRight, 1400, 500, 0), kMainScreen,
       {{-30, 0}}, {1, {1226, 460, 184, 40}, Orientation::horizontal, 30}},
      {"another screen turns a docked panel horizontal at once", dockedAt(Orientation::dockedLeft, 0, 500, 10),
       kSideScreen, {{5, 0}}, horizontalAt(1440, 460, 2)},
      {"a panel dragged below the frame stops at its bottom", horizontalAt(300, 10), kMainScreen, {{0, -50}},
       horizontalAt(300, 0)},
      {"on a frame narrower than 184 the left edge sits at the frame's", horizontalAt(60, 100, 3), kNarrowScreen,
       {{0, 10}}, horizontalAt(50, 110, 3)},
  };
  for (const DragCase& c : cases) {
    RecordingIndicatorPlacement placement = c.start;
    // The steps run on the same placement, so gaps add up from one to the next; the pointer's
    // screen is the same for the whole case.
    for (auto [dx, dy] : c.moves) placement.drag(c.screen, dx, dy);
    EXPECT_EQ(placement, c.want) << c.name;
  }
}

}  // namespace
}  // namespace korvello
