/*
 * Checks the recording widgets and the presentation functions that feed them, using fake hosts
 * that count calls. Widgets are examined through their accessors, object names, geometry and, for
 * the muted bar, rendered pixels. Several tests walk a table of named cases so that a failure
 * reports which case broke. Expected texts are the English ones, set by the fixture's strings.
 */
#include "ui/recording_banners.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QTest>

#include <memory>
#include <vector>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "ui/app_palette.h"
#include "ui/main_window_titlebar.h"
#include "ui/recording_audio_level_view.h"
#include "ui/testing/fake_recording_banner_ports.h"
#include "ui/testing/qt_test_application.h"

namespace korvello {
namespace {

// How many pixels of the icon are drawn in the error colour.
int bannerErrorPixels(RecordingInputIcon& icon, const AppPalette& palette) {
  // Renders the widget to an image without having to show it on screen.
  const QImage image = icon.grab().toImage();
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      // A pixel counts when each channel is less than 12 away from the error colour, which drops
      // the paler pixels that antialiasing leaves along the bar's edges. The comparison yields 0
      // or 1, which is added to the count.
      count += std::abs(pixel.red() - palette.error().red()) < 12 && std::abs(pixel.green() - palette.error().green()) < 12 &&
               std::abs(pixel.blue() - palette.error().blue()) < 12;
    }
  }
  return count;
}

class RecordingBannersTest : public ::testing::Test {
protected:
  // Widgets need a running Qt application, so the fixture asks for it before the test body makes
  // one.
  RecordingBannersTest() { qtTestApplication(); }
  AppPalette palette{AppAppearance::light};
  AppStrings strings{AppLanguage::en};
};

// Muting one input must cross that input's symbol and leave the other plain, and having no
// recording counts as nothing muted.
TEST_F(RecordingBannersTest, InputIconsCrossMutedInputsOnly) {
  RecordingInputControlState muted;
  muted.microphoneMuted = true;
  RecordingInputControlState systemMuted;
  systemMuted.systemAudioMuted = true;
  struct IconCase {
    const char* name;
    std::optional<RecordingInputControlState> state;
    bool microphoneBar;
    bool systemBar;
  };
  for (const IconCase& c : {IconCase{"no recording", std::nullopt, false, false},
                            IconCase{"nothing muted", RecordingInputControlState{}, false, false},
                            IconCase{"microphone muted", muted, true, false},
                            IconCase{"system audio muted", systemMuted, false, true}}) {
    EXPECT_EQ(microphoneInputSymbol(c.state), (RecordingInputSymbolPresentation{"mic.fill", c.microphoneBar})) << c.name;
    EXPECT_EQ(systemAudioInputSymbol(c.state), (RecordingInputSymbolPresentation{"speaker.wave.2.fill", c.systemBar}))
        << c.name;
  }
  // The icon skips repainting when presentations compare equal. If equality ignored the flag,
  // muting would leave the old picture in place.
  EXPECT_NE((RecordingInputSymbolPresentation{"mic.fill", true}), (RecordingInputSymbolPresentation{"mic.fill", false}));

  RecordingInputIcon icon({"mic.fill", false}, palette);
  EXPECT_EQ(icon.size(), QSize(18, 18));
  // The baseline: the plain symbol has no pixel near the error colour, so whatever is counted
  // after the change comes from the bar.
  EXPECT_EQ(bannerErrorPixels(icon, palette), 0);
  icon.setPresentation({"mic.fill", true});
  EXPECT_TRUE(icon.drawsBar());
  // The bar covers about 23 * 2 = 46 square points, much of it blended at the edges, so the
  // threshold is kept well below that.
  EXPECT_GT(bannerErrorPixels(icon, palette), 15) << "the red bar lies across the symbol";
}

// Follows one fallback banner through content, colours, placement and clicks, then compares two
// other issues that have no message of their own.
TEST_F(RecordingBannersTest, AFallbackIsNamedOnTheNeutralFillAnyOtherIssueShowsTheHostsContent) {
  FakeRecordingMicrophoneBannerHost host;
  // References to the fake's counters, so later checks read the current values.
  const int& dismissed = host.dismissals;
  const int& hostContents = host.errorContents;
  RecordingMicrophoneBanner fallback(
      RecordingSessionIssue::microphoneFallback(MicrophoneSelection::systemDefault(), "USB Mic"), strings, palette,
      host);
  EXPECT_EQ(fallback.message(), "Recording with USB Mic instead.");
  // A fallback has its own message, so the host must not have been asked to build anything.
  EXPECT_EQ(hostContents, 0);
  EXPECT_EQ(fallback.mainPart()->accessibleName(), "Recording with USB Mic instead.");
  EXPECT_EQ(fallback.fillColor(), palette.raised());
  EXPECT_EQ(fallback.outlineColor(), palette.separator());

  auto* dismiss = fallback.findChild<QAbstractButton*>("dismiss-microphone-issue");
  ASSERT_NE(dismiss, nullptr);
  EXPECT_EQ(dismiss->accessibleName(), "Dismiss");
  EXPECT_EQ(dismiss->toolTip(), "Dismiss");
  EXPECT_EQ(dismiss->size(), QSize(24, 24));
  fallback.show();
  fallback.resize(400, 60);
  // Applies pending layout work at once instead of waiting for the event loop, so the geometry
  // below is current.
  fallback.layout()->activate();
  // 400 wide, less the 12-point margin and the 24-point button, gives x = 364.
  EXPECT_EQ(dismiss->geometry(), QRect(364, 12, 24, 24)) << "over the top trailing corner";
  // QRect's right() is the last column inside, so content that ends at the 40-point margin reports
  // 359.
  EXPECT_LE(fallback.mainPart()->geometry().right(), 400 - 40);
  // Sends a direction change without a resize, which exercises the banner's changeEvent() path.
  fallback.setLayoutDirection(Qt::RightToLeft);
  fallback.layout()->activate();
  EXPECT_EQ(dismiss->geometry(), QRect(12, 12, 24, 24));
  EXPECT_GE(fallback.mainPart()->geometry().left(), 40);
  QTest::mouseClick(dismiss, Qt::LeftButton);
  EXPECT_EQ(dismissed, 1);
  QTest::mouseClick(dismiss, Qt::LeftButton);
  EXPECT_EQ(dismissed, 2) << "one call per click";

  for (const RecordingSessionIssue& issue :
       {RecordingSessionIssue::microphoneUnavailable(MicrophoneSelection::systemDefault(), std::nullopt),
        RecordingSessionIssue(RecordingSessionIssue::Kind::inputDeviceChanged)}) {
    RecordingMicrophoneBanner other(issue, strings, palette, host);
    EXPECT_FALSE(other.message());
    EXPECT_EQ(other.mainPart()->objectName(), "host-error");
    // The expected alpha goes through a QColor as well, so both sides carry the same rounding; a
    // comparison with the plain number could fail.
    EXPECT_EQ(other.fillColor().alphaF(), QColor::fromRgbF(0, 0, 0, 0.08f).alphaF());
    EXPECT_EQ(other.outlineColor().alphaF(), QColor::fromRgbF(0, 0, 0, 0.22f).alphaF());
    EXPECT_GT(other.fillColor().red(), other.fillColor().green()) << "a red tint";
  }
  // One request for each of the two banners in the loop, and still none from the fallback.
  EXPECT_EQ(hostContents, 2);
}

// The notice shows when a recording exists and the user is not looking at its record. Open
// settings count as looking elsewhere even with that record selected, but without a known
// recording they do not bring the notice up.
TEST_F(RecordingBannersTest, WhenTheTitlebarNoticeShows) {
  const Uuid recording = Uuid::random();
  const Uuid other = Uuid::random();
  struct NoticeCase {
    const char* name;
    std::optional<Uuid> recording;
    std::optional<Uuid> selected;
    bool settings;
    bool shown;
  };
  for (const NoticeCase& c : {
           NoticeCase{"the recording's record selected", recording, recording, false, false},
           NoticeCase{"another record selected", recording, other, false, true},
           NoticeCase{"no record selected", recording, std::nullopt, false, true},
           NoticeCase{"settings over the recording's record", recording, recording, true, true},
           NoticeCase{"a recording whose record is not in the library", std::nullopt, other, true, false},
       }) {
    EXPECT_EQ(recordSelectionNeedsUpdate(c.recording, c.selected, c.settings), c.shown) << c.name;
  }
}

// Answers with a fixed level straight away and leaves the rest of the source as inherited. The
// test below relies on that default being offered, since it expects a meter.
class NoticeLevels final : public RecordingAudioLevelSource {
public:
  Task<double> audioLevel(Uuid) override { co_return 0.5; }
};

TEST_F(RecordingBannersTest, TheNoticesMeterAndReturnButton) {
  // Locals are destroyed in reverse order, so the loop, clock, levels and return port declared
  // before the notice outlive it, as its references require.
  TestMainLoop loop;
  ManualClock clock;
  NoticeLevels levels;
  const Uuid record = Uuid::random();
  FakeRecordingReturning returning;
  const int& returns = returning.returns;
  RecordingTitlebarNotice notice(levels, clock, palette, true, returning);
  EXPECT_EQ(notice.objectName(), "recording.titlebar-notice");
  struct MeterCase {
    ActiveRecordingState state;
    const char* label;
  };
  // One notice goes through the three cases: the first call creates the meter, and the other two
  // must update the existing one.
  for (const MeterCase& c : {MeterCase{{std::nullopt}, "Recording"},
                             MeterCase{{RecordingPauseReason::manual}, "Paused"},
                             MeterCase{{RecordingPauseReason::noActiveInputs}, "Recording paused automatically"}}) {
    notice.setContent(record, c.state, strings);
    ASSERT_NE(notice.levelMeter(), nullptr);
    EXPECT_EQ(notice.levelMeter()->accessibleName(), c.label);
    EXPECT_EQ(notice.levelMeter()->isPaused(), c.state.isPaused()) << c.label;
  }
  QAbstractButton* back = notice.returnButton();
  EXPECT_EQ(back->objectName(), "recording.return");
  EXPECT_EQ(back->text(), "Return to Recording");
  EXPECT_EQ(back->accessibleName(), "Return to Recording");
  EXPECT_EQ(back->toolTip(), "Return to Recording");
  // The marker is what identifies the button as a header-row control.
  EXPECT_NE(MainWindowTitlebarControlMarker::of(back), nullptr) << "a control of the header row, never a drag";
  QTest::mouseClick(back, Qt::LeftButton);
  EXPECT_EQ(returns, 1);

  // With the source that offers no levels, setContent() must still work and simply leave the meter
  // null.
  RecordingTitlebarNotice withoutLevels(RecordingAudioLevelSource::none(), clock, palette, false, returning);
  withoutLevels.setContent(record, {}, strings);
  EXPECT_EQ(withoutLevels.levelMeter(), nullptr);
}

}  // namespace
}  // namespace korvello
