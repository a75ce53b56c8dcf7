/*
 * Closes a real window that holds the guard and checks when it really goes away. The fixture's
 * write callback counts itself, sleeps one second on a manual clock and then either throws or
 * records the text, so a save stays open until a test advances `disk`. Visibility, `writes` and
 * `written` then tell a refused close from one that went through after a save.
 */
#include "ui/record_detail/transcript_window_close_guard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/sleep.h"
#include "ui/qt_main_actor.h"
#include "presentation/record_detail/record_transcript_draft.h"
#include "ui/testing/qt_test_application.h"

namespace korvello {
namespace {

using namespace std::chrono_literals;

class TranscriptWindowCloseGuardTest : public ::testing::Test {
protected:
  TranscriptWindowCloseGuardTest() {
    qtTestApplication();
    mainActor = std::make_unique<QtMainActor>();
    window = std::make_unique<QWidget>();
    auto* content = new QWidget(window.get());
    guard = new TranscriptWindowCloseGuard(draft, content);
    window->show();
    draft->load(Uuid::random(), "<!-- Korvello transcript -->\n\nsaved", [this](std::string text, std::string) -> Task<void> {
      ++writes;
      co_await sleepFor(disk, 1s);
      if (fails) throw std::runtime_error("disk full");
      written = text;
    });
  }
  ~TranscriptWindowCloseGuardTest() override {
    // The window takes its content and the guard with it, and does so while the main actor still
    // exists.
    window.reset();
    mainActor.reset();
  }
  // Runs Qt's loop (and with it the main actor) until the condition holds.
  bool processUntil(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 5000); }

  std::unique_ptr<QtMainActor> mainActor;
  // Declared before `draft`, whose initialiser uses it. It stays still in these tests: the write
  // callback sleeps on `disk`, so advancing that clock only moves the write along.
  ManualClock clock;
  ManualClock disk;
  std::shared_ptr<RecordTranscriptDraft> draft = RecordTranscriptDraft::create(clock);
  std::unique_ptr<QWidget> window;
  TranscriptWindowCloseGuard* guard = nullptr;
  int writes = 0;
  bool fails = false;
  std::string written;
};

TEST_F(TranscriptWindowCloseGuardTest, AWindowWithNothingUnsavedClosesAtOnce) {
  EXPECT_TRUE(window->close());
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(writes, 0);
}

TEST_F(TranscriptWindowCloseGuardTest, ACloseWithUnsavedTextWaitsForOneSaveThenCloses) {
  draft->updateBody("edited");
  EXPECT_FALSE(window->close());
  EXPECT_TRUE(guard->isSaving());
  ASSERT_TRUE(processUntil([&] { return writes == 1; }));
  // A second close during the save is refused and starts nothing.
  EXPECT_FALSE(window->close());
  // An edit during the save is written by the same flush before the close.
  draft->updateBody("edited again");
  disk.advance(1s);
  ASSERT_TRUE(processUntil([&] { return writes == 2; }));
  // The first write has ended, but it carried the older text, so the window has to stay until the
  // second write has had its own second.
  EXPECT_TRUE(window->isVisible());
  disk.advance(1s);
  ASSERT_TRUE(processUntil([&] { return !window->isVisible(); }));
  EXPECT_EQ(written, "<!-- Korvello transcript -->\n\nedited again");
  EXPECT_FALSE(guard->isSaving());
}

TEST_F(TranscriptWindowCloseGuardTest, AFailedSaveKeepsTheWindowOpenAndTheNextCloseTriesAgain) {
  fails = true;
  draft->updateBody("edited");
  EXPECT_FALSE(window->close());
  ASSERT_TRUE(processUntil([&] { return writes == 1; }));
  disk.advance(1s);
  ASSERT_TRUE(processUntil([&] { return !guard->isSaving(); }));
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(draft->failure().has_value()) << "the draft tells of the failed save";

  // The callback throws before it sets `written`, so the retry must write the same text again,
  // without a further edit, for the last comparison to hold.
  fails = false;
  EXPECT_FALSE(window->close());
  ASSERT_TRUE(processUntil([&] { return writes == 2; }));
  disk.advance(1s);
  ASSERT_TRUE(processUntil([&] { return !window->isVisible(); }));
  EXPECT_EQ(written, "<!-- Korvello transcript -->\n\nedited");
}

}  // namespace
}  // namespace korvello
