/*
 * Takes one view in a shown window through its states and checks visibility, wording, layout and
 * the click action. The table reuses the same view, so each row after the first also tests the
 * change from the row before. After the table come a click, a click while the window is disabled,
 * and a switch to German strings.
 */
#include "ui/record_power_saving_content.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "domain/settings/string_bundle.h"
#include "ui/app_palette.h"
#include "ui/testing/qt_test_application.h"

namespace korvello {
namespace {

TEST(RecordPowerSavingContentTest, TheNoticeFollowsTheStateAndOffersTheButtonToWaitingJobsOnly) {
  qtTestApplication();
  const AppPalette palette(AppAppearance::light);
  const AppStrings strings(AppLanguage::en);
  // The window owns the view and the view owns the content, so neither `new` below needs a delete.
  QWidget window;
  auto* content = new QLabel("Transcript");
  auto* view = new RecordPowerSavingContent(content, palette, &window);
  // isVisible is true only when the ancestors are shown too, so the window must be shown before
  // the cases run.
  window.show();
  int pressed = 0;
  struct NoticeCase {
    const char* name;
    std::optional<PostRecordingPowerSavingState> state;
    bool isRecording;
    // A null message means that the notice is expected to be hidden; the text and position checks
    // are then skipped.
    const char* message;
    bool button;
  };
  for (const NoticeCase& c : {
           NoticeCase{"no deferral", std::nullopt, false, nullptr, false},
           NoticeCase{"finishing the fragment", PostRecordingPowerSavingState::drainingCurrentFragment, false,
                      "Finishing the current fragment…", false},
           NoticeCase{"waiting", PostRecordingPowerSavingState::paused, false, "Transcription is paused to save power.",
                      true},
           NoticeCase{"waiting while recording", PostRecordingPowerSavingState::paused, true,
                      "Transcription is paused to save power.", false},
       }) {
    view->setInputs(c.state, c.isRecording, strings, [&] { ++pressed; });
    EXPECT_EQ(view->notice()->isVisible(), c.message != nullptr) << c.name;
    if (c.message) {
      EXPECT_EQ(view->message()->text(), c.message) << c.name;
    }
    EXPECT_EQ(view->transcribeNowButton()->isVisible(), c.button) << c.name;
    EXPECT_TRUE(content->isVisible()) << c.name;
    if (c.message) {
      // The notice starts at the top of the column, so a content y of at least its height means no
      // overlap.
      EXPECT_GE(content->y(), view->notice()->height()) << c.name << ": the notice never covers it";
    }
  }
  EXPECT_EQ(recordPowerSavingOffersTranscribeNow(PostRecordingPowerSavingState::drainingCurrentFragment, false), false);

  // The last table row left the button hidden, so this call brings it back before the click.
  view->setInputs(PostRecordingPowerSavingState::paused, false, strings, [&] { ++pressed; });
  TranscribeNowButton* button = view->transcribeNowButton();
  EXPECT_EQ(button->objectName(), "record-transcribe-now");
  EXPECT_EQ(view->notice()->objectName(), "record-power-saving-notice");
  EXPECT_EQ(view->message()->objectName(), "record-power-saving-message");
  EXPECT_EQ(button->text(), "Transcribe Now");
  EXPECT_EQ(button->accessibleName(), "Transcribe Now");
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(pressed, 1);

  // Qt disables children along with their parent, and a disabled button ignores the click, so the
  // count stays at 1.
  window.setEnabled(false);
  EXPECT_FALSE(button->isEnabled()) << "disabled with the views around it";
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(pressed, 1);
  window.setEnabled(true);

  const StringBundle bundle({{"de", {{"transcribeNow", "Jetzt transkribieren"}}}});
  const AppStrings german(AppLanguage::de, bundle);
  view->setInputs(PostRecordingPowerSavingState::paused, false, german, [] {});
  EXPECT_EQ(button->text(), "Jetzt transkribieren") << "the title follows the interface language";
}

}  // namespace
}  // namespace korvello
