/*
 * Puts each folder sheet in a dialog over a real window and drives it with keys, clicks and direct
 * calls. The callbacks replace the folder work: some sleep on a manual clock, which leaves time to
 * try to dismiss the sheet in the middle of a call, and others end at once with a prepared result
 * or exception. Outcomes come back through the main actor, so the tests pump Qt's event loop until
 * the sheet's state has changed. The fixture counts the dialog's `finished` signal to tell whether
 * a sheet has closed.
 */
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/sleep.h"
#include "records/folders/record_folder_actions.h"
#include "ui/qt_main_actor.h"
#include "ui/record_folder_delete_sheet.h"
#include "ui/record_folder_name_sheet.h"
#include "ui/testing/qt_test_application.h"

namespace korvello {
namespace {

using std::chrono::seconds;
using SheetFailure = RecordFolderDeletionResult::Failure;

// Pumps events until the condition holds or 20 seconds have passed. The deadline uses real time
// because the manual clock moves only when a test advances it. A condition that already holds
// returns true without processing an event.
bool folderSheetsProcessUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

class RecordFolderSheetsTest : public ::testing::Test {
protected:
  RecordFolderSheetsTest() {
    window_.resize(800, 600);
    window_.show();
    dialog_ = new QDialog(&window_);
    dialog_->setWindowModality(Qt::WindowModal);
    // Counts accepting and rejecting alike; `result()` tells them apart.
    QObject::connect(dialog_, &QDialog::finished, [this] { ++finished_; });
  }
  ~RecordFolderSheetsTest() override {
    // Takes the sheet along as its child while the window and the main actor still exist. If the
    // dialog is already gone the pointer is null, and deleting null does nothing.
    delete dialog_.data();
    // Carries out pending `deleteLater` calls now, as no event loop runs after the test to do so.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  void show() {
    dialog_->open();
    // Keyboard focus depends on an active window, which the window system may not grant by itself.
    QApplication::setActiveWindow(dialog_);
    QApplication::processEvents();
  }
  void escape() {
    // Goes to the focused child first, as a typed key would, and travels up to the dialog, where
    // the sheet's filter sees it. With no focused child the dialog gets it directly.
    QTest::keyClick(dialog_->focusWidget() ? dialog_->focusWidget() : dialog_.data(), Qt::Key_Escape);
    QApplication::processEvents();
  }
  QString text(StringKey key) const { return QString::fromStdString(english_.text(key)); }

  // Declared first so that the application exists before the main actor and the widgets. Members
  // are destroyed in reverse order, so the window goes before the main actor.
  QApplication& application_ = qtTestApplication();
  QtMainActor mainActor_;
  AppStrings english_{AppLanguage::en};
  AppPalette palette_{AppAppearance::light};
  ManualClock clock_;
  QWidget window_;
  QPointer<QDialog> dialog_;
  int finished_ = 0;
};

// ---- The name sheet --------------------------------------------------------------------

TEST_F(RecordFolderSheetsTest, ReturnTwiceMakesOneCallAndNothingClosesTheSheetWhileItRuns) {
  std::vector<std::string> names;
  auto* sheet = new RecordFolderNameSheet(*dialog_, "New Folder", "Create", std::nullopt, english_, palette_,
                                          [&](std::string name) -> Task<void> {
                                            names.push_back(name);
                                            // Keeps the call open until the test advances the
                                            // clock, so the Escape and the close below meet a
                                            // running submission.
                                            co_await sleepFor(clock_, seconds(1));
                                          });
  show();
  EXPECT_EQ(sheet->parentPathLabel(), nullptr);
  QTest::keyClicks(sheet->nameField(), " Team ");
  QTest::keyClick(sheet->nameField(), Qt::Key_Return);
  // The first Return has already set the flag and disabled the confirm button, whether or not the
  // task has started.
  QTest::keyClick(sheet->nameField(), Qt::Key_Return);
  ASSERT_TRUE(folderSheetsProcessUntil([&] { return !names.empty(); }));
  EXPECT_EQ(names, std::vector<std::string>{" Team "}) << "sent as typed, once";
  EXPECT_TRUE(sheet->isSubmitting());
  EXPECT_FALSE(sheet->confirmButton()->isEnabled());
  EXPECT_FALSE(sheet->cancelButton()->isEnabled());
  escape();
  dialog_->close();
  QApplication::processEvents();
  EXPECT_TRUE(dialog_->isVisible()) << "a late result must find the sheet";
  EXPECT_EQ(finished_, 0);

  clock_.advance(seconds(1));
  ASSERT_TRUE(folderSheetsProcessUntil([&] { return finished_ == 1; }));
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
  EXPECT_EQ(names.size(), 1u);
}

TEST_F(RecordFolderSheetsTest, AFailureShowsItsLineAndTheSheetStaysOpen) {
  // Captured by reference, so the loop below can swap in another exception without building a new
  // sheet.
  std::exception_ptr next = std::make_exception_ptr(RecordFolderActionsError::invalidName());
  int calls = 0;
  auto* sheet = new RecordFolderNameSheet(*dialog_, "New Folder", "Create", std::string("A / B / Parent"), english_,
                                          palette_, [&](std::string) -> Task<void> {
                                            ++calls;
                                            std::rethrow_exception(next);
                                            // Never reached, but it makes the lambda a coroutine,
                                            // so the exception comes out of the awaited task.
                                            co_return;
                                          });
  show();
  ASSERT_NE(sheet->parentPathLabel(), nullptr);
  EXPECT_EQ(sheet->parentPathLabel()->text(), "A / B / Parent");
  EXPECT_EQ(sheet->parentPathLabel()->objectName(), "record-folder-parent-path");

  struct NameFailureCase {
    std::exception_ptr error;
    StringKey shown;
  };
  // Both cases use the same sheet, so the second one also shows that a failed attempt can be
  // repeated and that the line's text is replaced.
  for (const NameFailureCase& c :
       {NameFailureCase{std::make_exception_ptr(RecordFolderActionsError::invalidName()),
                        StringKey::invalidRecordFolderName},
        NameFailureCase{std::make_exception_ptr(std::runtime_error("disk full")),
                        StringKey::recordFolderPersistenceFailure}}) {
    next = c.error;
    const int before = calls;
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    // The call count alone would already hold before the error had come back to the sheet, so the
    // flag is awaited too.
    ASSERT_TRUE(folderSheetsProcessUntil([&] { return calls == before + 1 && !sheet->isSubmitting(); }));
    EXPECT_TRUE(sheet->errorLine()->isVisible());
    EXPECT_EQ(sheet->errorLine()->text(), text(c.shown));
    EXPECT_TRUE(sheet->confirmButton()->isEnabled());
    EXPECT_TRUE(dialog_->isVisible());
  }
  EXPECT_EQ(finished_, 0);
  // Cancel closes it at once when nothing runs.
  QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
  // Checked without pumping events: the rejection finishes within the click.
  EXPECT_EQ(finished_, 1);
  EXPECT_EQ(dialog_->result(), QDialog::Rejected);
}

// ---- The deletion sheet ---------------------------------------------------------------

TEST_F(RecordFolderSheetsTest, TheDeletionSheetAddsUpCountsAndClosesOnCompletion) {
  // One result for each attempt: two records deleted and five left, one deleted and four left,
  // then a completed run. The first two carry a failure and must leave the sheet open.
  std::vector<RecordFolderDeletionResult> results = {
      {{Uuid::random(), Uuid::random()}, 5, SheetFailure::files()},
      {{Uuid::random()}, 4, SheetFailure::cleanup()},
      {{}, 0, std::nullopt},
  };
  std::size_t calls = 0;
  auto* sheet = new RecordFolderDeleteSheet(*dialog_, "Team", english_, false, palette_,
                                            [&]() -> Task<RecordFolderDeletionResult> {
                                              co_await sleepFor(clock_, seconds(1));
                                              // The index moves on after the sleep, so `calls`
                                              // counts attempts that have finished sleeping, not
                                              // those that were started.
                                              co_return results[calls++];
                                            });
  show();
  // The sheet sets this focus from a zero-delay timer after the Show event, so it has to be waited
  // for.
  ASSERT_TRUE(folderSheetsProcessUntil([&] { return dialog_->focusWidget() == sheet->cancelButton(); }))
      << "focus starts on Cancel";
  EXPECT_EQ(sheet->titleLabel()->text(), text(StringKey::deleteRecordFolderTitle) + QString::fromUtf8(" «Team»?"));
  EXPECT_FALSE(sheet->resultLine()->isVisible());

  // Return on the Delete button never deletes.
  sheet->deleteButton()->setFocus();
  QTest::keyClick(sheet->deleteButton(), Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_FALSE(sheet->isDeleting());
  EXPECT_TRUE(dialog_->isVisible());

  // Expected totals after each failed attempt: deleted adds up, 2 and then 2 + 1 = 3, while
  // remaining is the latest value, 5 and then 4.
  const std::vector<std::pair<std::int64_t, std::int64_t>> counts = {{2, 5}, {3, 4}};
  for (const auto& [deleted, remaining] : counts) {
    QTest::mouseClick(sheet->deleteButton(), Qt::LeftButton);
    // Needs no waiting, because the click sets the flag before it returns.
    ASSERT_TRUE(sheet->isDeleting());
    EXPECT_FALSE(sheet->cancelButton()->isEnabled());
    EXPECT_FALSE(sheet->deleteButton()->isEnabled());
    escape();
    dialog_->close();
    QApplication::processEvents();
    EXPECT_TRUE(dialog_->isVisible()) << "no dismissal while deleting";
    clock_.advance(seconds(1));
    ASSERT_TRUE(folderSheetsProcessUntil([&] { return !sheet->isDeleting(); }));
    EXPECT_EQ(sheet->deletedRecordCount(), deleted);
    EXPECT_EQ(sheet->remainingRecordCount(), remaining);
    EXPECT_TRUE(sheet->resultLine()->isVisible());
    EXPECT_EQ(sheet->resultLine()->text().toStdString(), english_.recordFolderDeletionFailure(deleted, remaining));
    EXPECT_TRUE(sheet->cancelButton()->isEnabled());
    EXPECT_TRUE(sheet->deleteButton()->isEnabled());
  }
  EXPECT_EQ(finished_, 0);
  QTest::mouseClick(sheet->deleteButton(), Qt::LeftButton);
  // Lets the task reach its sleep before the clock moves. A sleep begun after the advance would
  // wait for a second that never comes.
  QApplication::processEvents();
  clock_.advance(seconds(1));
  ASSERT_TRUE(folderSheetsProcessUntil([&] { return finished_ == 1; }));
  EXPECT_EQ(calls, 3u);
}

TEST_F(RecordFolderSheetsTest, TheDeletionSheetsOtherLinesAndEscape) {
  bool deleted = false;
  auto* active = new RecordFolderDeleteSheet(*dialog_, "Team", english_, true, palette_,
                                             [&]() -> Task<RecordFolderDeletionResult> {
                                               deleted = true;
                                               co_return RecordFolderDeletionResult{};
                                             });
  show();
  ASSERT_NE(active->activeReasonLine(), nullptr);
  EXPECT_EQ(active->activeReasonLine()->text(), text(StringKey::deleteRecordFolderActiveReason));
  EXPECT_FALSE(active->deleteButton()->isEnabled());
  // Called directly because the disabled button takes no click; this reaches the check inside the
  // method.
  active->runDeletion();
  // Gives a task that had been spawned after all the chance to run before `deleted` is checked.
  QApplication::processEvents();
  EXPECT_FALSE(deleted);
  escape();
  EXPECT_EQ(finished_, 1) << "Escape closes the sheet while nothing runs";

  // Files in the Trash with their entries left: the dedicated line, not the counts.
  auto* other = new QDialog(&window_);
  // The first dialog already holds a sheet and its layout, so this case gets a dialog of its own.
  auto* trashed = new RecordFolderDeleteSheet(*other, "Team", english_, false, palette_,
                                              []() -> Task<RecordFolderDeletionResult> {
                                                // Three records remain and there is a reason, which
                                                // would normally give the line with counts; the
                                                // `true` for files confirmed in the Trash selects
                                                // the other text.
                                                co_return RecordFolderDeletionResult{{}, 3, SheetFailure::metadata(true)};
                                              });
  other->open();
  trashed->runDeletion();
  ASSERT_TRUE(folderSheetsProcessUntil([&] { return !trashed->isDeleting(); }));
  EXPECT_EQ(trashed->resultLine()->text(), text(StringKey::recordFolderDeletionMetadataAfterTrash));
  delete other;
}

}  // namespace
}  // namespace korvello
