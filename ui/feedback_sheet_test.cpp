/*
 * Drives the sheet with simulated key presses and mouse clicks, then checks both the widgets and
 * the form model behind them. The fixture gives each test a newly opened sheet over a real model
 * whose steps are fakes, so a test can choose file sizes, load issues and send outcomes
 * beforehand. The model's tasks run on the main actor, so a test must process events before it
 * reads an asynchronous result. Held steps and retry waits follow fake clocks that the test moves
 * forward itself. Widgets are looked up by object name, which makes those names part of the tested
 * behaviour.
 */
#include "ui/feedback_sheet.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>

#include "core/concurrency/main_actor.h"
#include "domain/settings/app_settings.h"
#include "feedback/testing/fake_feedback_form_steps.h"
#include "platform/defaults/testing/fake_user_defaults.h"
#include "ui/qt_main_actor.h"
#include "ui/testing/qt_test_application.h"

namespace korvello {
namespace {

using std::chrono::seconds;
using PhaseKind = FeedbackFormPhase::Kind;

// Tests the condition before the first round of events, so one that already holds returns at once
// without processing anything. Each round handles events for at most about 20 ms, and after 20
// seconds the result is false instead of a hang. The caller has to check that result.
bool sheetProcessUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The fixture's members are built in declaration order and destroyed in reverse, and several
// depend on earlier ones: the widgets need the application, and the settings are built on the fake
// defaults. Keep that order when adding members.
class FeedbackSheetTest : public ::testing::Test {
protected:
  FeedbackSheetTest() {
    window_.resize(800, 600);
    window_.show();
    openSheet();
  }
  ~FeedbackSheetTest() override {
    // Deletes the sheet while the model, the fakes and its parent window still exist. The guarded
    // pointer is null if the sheet has already gone, and deleting null does nothing.
    delete sheet_.data();
    // An ordinary round of event processing may leave deferred deletions pending, so they are
    // delivered explicitly before the members go.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void openSheet() {
    model_ = FeedbackFormModel::make(settings_, steps_.functions());
    // The two callbacks just count their calls, which lets a test tell a close through Cancel or
    // Escape from one that the window system asked for. The parent window is a member, so it
    // outlives the sheet.
    sheet_ = new FeedbackSheet(
        model_, english_, AppPalette(AppAppearance::light), [this] { ++closes_; },
        [this] { ++dismissals_; return true; }, &window_);
    sheet_->open();
    // QApplication::focusWidget() reports a widget of the active window, so the focus checks
    // depend on the sheet being activated here.
    QApplication::setActiveWindow(sheet_);
    QApplication::processEvents();
  }

  template <class T = QWidget>
  T* child(const QString& name) const {
    // A missing name is recorded as a failure but the null pointer is still returned, because a
    // function with a result cannot use ASSERT. The search also finds hidden widgets, so
    // visibility has to be checked separately.
    T* found = sheet_->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
  }
  QString text(StringKey key) const { return QString::fromStdString(english_.text(key)); }
  // Runs the asynchronous add to its end, so the rows can be checked on return. On a timeout the
  // ASSERT leaves just this helper and the calling test goes on.
  void add(std::vector<std::string> paths) {
    bool done = false;
    spawn(TaskPriority::medium, MainActor::executor(), [&, model = model_]() -> Task<void> {
      co_await model->addAttachments(paths);
      done = true;
    });
    ASSERT_TRUE(sheetProcessUntil([&] { return done; }));
  }
  // Returns once the model is no longer busy, whether the send succeeded, failed or was stopped by
  // an issue. The wait's result is not checked here, so each test asserts the outcome it expects.
  // A test that wants to look at the busy state must click the button itself.
  void clickSendAndWait() {
    const std::size_t before = steps_.submitted.size() + static_cast<std::size_t>(steps_.loads);
    QTest::mouseClick(child<QPushButton>("feedback-send"), Qt::LeftButton);
    sheetProcessUntil([&] {
      return !model_->isBusy() && steps_.submitted.size() + static_cast<std::size_t>(steps_.loads) >= before;
    });
    QApplication::processEvents();
  }
  // Counts writes to the key, not changes of its value, so storing the same address again adds
  // one.
  std::size_t emailWrites() const { return defaults_.writesTo("feedbackReplyEmail").size(); }

  QApplication& application_ = qtTestApplication();
  QtMainActor mainActor_;
  FakeUserDefaults defaults_;
  AppSettings settings_{defaults_, std::make_shared<FixedPreferredLanguages>(std::vector<std::string>{"en"})};
  korvello::testing::FakeFeedbackFormSteps steps_;
  AppStrings english_{AppLanguage::en};
  QWidget window_;
  std::shared_ptr<FeedbackFormModel> model_;
  QPointer<FeedbackSheet> sheet_;
  int closes_ = 0;
  int dismissals_ = 0;
};

TEST_F(FeedbackSheetTest, OpensWithTheFocusInTheDescriptionAndShowsThePlaceholderOnlyWhenEmpty) {
  EXPECT_EQ(QApplication::focusWidget(), child("feedback-description"));
  QWidget* placeholder = child("feedback-description-placeholder");
  EXPECT_TRUE(placeholder->isVisible());
  QTest::keyClicks(child("feedback-description"), "   ");
  EXPECT_EQ(model_->draftDescription(), "   ");
  EXPECT_FALSE(placeholder->isVisible()) << "white space is content";
  // Changes the model directly instead of typing, which shows that the sheet follows its model and
  // not just its own edits.
  model_->updateDescription("");
  EXPECT_TRUE(placeholder->isVisible());
  EXPECT_TRUE(child<QLabel>("feedback-no-attachments")->isVisible());
  EXPECT_EQ(child<QPushButton>("feedback-send")->text(), text(StringKey::feedbackSend));
}

TEST_F(FeedbackSheetTest, TheClearButtonAndTheRememberedAddress) {
  auto* email = child<QLineEdit>("feedback-reply-email");
  auto* clear = child<QToolButton>("feedback-clear-email");
  EXPECT_FALSE(clear->isVisible()) << "no address, nothing to clear";
  email->setFocus();
  QTest::keyClicks(email, "not-valid");
  EXPECT_TRUE(clear->isVisible()) << "any text, even an invalid one";
  EXPECT_EQ(model_->draftReplyEmail(), "not-valid");
  QTest::mouseClick(clear, Qt::LeftButton);
  EXPECT_EQ(model_->draftReplyEmail(), "");
  EXPECT_EQ(email->text(), "");
  EXPECT_FALSE(clear->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), email);

  // Leaving the field remembers once; moving between others calls nothing.
  QTest::keyClicks(email, "ana@example.org");
  // Drops the writes made so far, so the counts below start from zero: 1 after the first departure
  // from the field, still 1 after moving between two other controls, and 2 after the second
  // departure although the address is the same.
  defaults_.clearWrites();
  child("feedback-description")->setFocus();
  EXPECT_EQ(emailWrites(), 1u);
  EXPECT_EQ(settings_.feedbackReplyEmail(), "ana@example.org");
  child("feedback-attach")->setFocus();
  child("feedback-description")->setFocus();
  EXPECT_EQ(emailWrites(), 1u);
  email->setFocus();
  email->clearFocus();
  EXPECT_EQ(emailWrites(), 2u) << "to nothing counts as leaving";
}

TEST_F(FeedbackSheetTest, AttachmentRowsShowTheFileAndRemoveByItsIdentifier) {
  // Sizes are keyed by path. The third file gets no entry, since it is there for the length of its
  // name.
  steps_.sizes = {{"/shots/zero.png", 0}, {"/shots/negative.png", -5}};
  add({"/shots/zero.png", "/shots/negative.png",
       "/shots/a very long file name that cannot fit into one line of the sheet and wraps onto a second line and "
       "then some more so that it is cut.png"});
  ASSERT_EQ(model_->attachments().size(), 3u);
  EXPECT_FALSE(child<QLabel>("feedback-no-attachments")->isVisible());
  const std::string zero = english_.byteCountText(0);
  EXPECT_EQ(zero.find('0'), std::string::npos) << "zero is spelled out: " << zero;
  std::vector<QString> sizes;
  // The labels are compared by position: the first two must belong to the first two paths added.
  for (QLabel* size : sheet_->findChildren<QLabel*>("feedback-attachment-size")) sizes.push_back(size->text());
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_EQ(sizes[0].toStdString(), zero);
  EXPECT_EQ(sizes[1].toStdString(), zero) << "a negative count shows as zero";
  for (QLabel* size : sheet_->findChildren<QLabel*>("feedback-attachment-size")) {
    EXPECT_GE(size->width(), size->sizeHint().width()) << "never truncated";
  }
  for (QLabel* name : sheet_->findChildren<QLabel*>("feedback-attachment-name")) {
    // Two line spacings of the label's own font are the limit, so the check holds for whatever
    // font the platform supplies.
    EXPECT_LE(name->height(), 2 * name->fontMetrics().lineSpacing());
  }

  // Removes the front attachment each time and looks its button up again, since every round has a
  // different identifier. The count goes 3, 2, 1, 0, and the last removal must bring back the
  // empty text and put the focus on Attach.
  for (std::size_t remaining = 3; remaining > 0; --remaining) {
    const FeedbackAttachment first = model_->attachments().front();
    const QString name = QStringLiteral("feedback-remove-attachment-") + QString::fromStdString(first.id.uuidString());
    // The prefix has 27 characters and a UUID in text form 36, so mid(27) below is exactly the
    // identifier.
    EXPECT_EQ(name.size(), 27 + 36);
    EXPECT_EQ(name.toUpper().mid(27), name.mid(27)) << "the upper-case id";
    auto* remove = child<QToolButton>(name);
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->accessibleName().toStdString(),
              english_.formatted(StringKey::feedbackRemoveAttachmentFormat, {first.fileName}));
    QTest::mouseClick(remove, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(model_->attachments().size(), remaining - 1);
  }
  EXPECT_TRUE(child<QLabel>("feedback-no-attachments")->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), child("feedback-attach"));
}

TEST_F(FeedbackSheetTest, AFailedSendMovesTheFocusToTheFirstFieldWithAnIssue) {
  auto* email = child<QLineEdit>("feedback-reply-email");
  // The address is incomplete and the description is still empty, so both fields have an issue and
  // the order of precedence decides the focus.
  QTest::keyClicks(email, "ana@");
  clickSendAndWait();
  EXPECT_EQ(model_->descriptionError(), FeedbackValidationIssue::descriptionRequired);
  EXPECT_EQ(QApplication::focusWidget(), child("feedback-description")) << "description before address";
  EXPECT_TRUE(child<QLabel>("feedback-description-error")->isVisible());
  EXPECT_EQ(child("feedback-description")->accessibleDescription(), text(StringKey::feedbackDescriptionRequired));

  model_->updateDescription("It froze");
  clickSendAndWait();
  EXPECT_EQ(model_->emailError(), FeedbackValidationIssue::emailInvalid);
  EXPECT_EQ(QApplication::focusWidget(), email);
  EXPECT_EQ(child<QLabel>("feedback-email-error")->text(), text(StringKey::feedbackInvalidEmail));
  EXPECT_EQ(email->accessibleDescription(), text(StringKey::feedbackInvalidEmail));

  // An attachment issue: the focus goes to Attach.
  model_->updateReplyEmail("");
  // This issue comes from the faked load step, so the description and the address must pass first.
  // That is why the address was emptied above: an empty one is accepted.
  steps_.loadIssue = FeedbackValidationIssue::attachmentChanged;
  clickSendAndWait();
  EXPECT_EQ(child<QLabel>("feedback-attachment-error")->text(), text(StringKey::feedbackAttachmentChanged));
  EXPECT_EQ(QApplication::focusWidget(), child("feedback-attach"));
}

TEST_F(FeedbackSheetTest, TheFailureLabelFollowsTheDeliveryAndTheWait) {
  model_->updateDescription("It froze");
  // The outcomes are used in order, one per send. The first has no wait, so Retry is enabled at
  // once; the second carries a wait of 2 seconds and an unknown delivery, which changes the
  // label's accessible name and disables the button.
  steps_.sendOutcomes = {
      steps_.failure({FeedbackFailureCode::unavailable, FeedbackDelivery::notStarted, std::nullopt}),
      steps_.failure({FeedbackFailureCode::rateLimited, FeedbackDelivery::unknown, 2}),
  };
  clickSendAndWait();
  auto* failure = child<QLabel>("feedback-send-error");
  EXPECT_TRUE(failure->isVisible());
  EXPECT_EQ(failure->accessibleName(), text(StringKey::feedbackDeliveryFailure));
  auto* send = child<QPushButton>("feedback-send");
  EXPECT_EQ(send->text(), text(StringKey::feedbackRetry));
  EXPECT_TRUE(send->isEnabled());
  EXPECT_EQ(QApplication::focusWidget(), send);

  clickSendAndWait();
  EXPECT_EQ(failure->accessibleName(), text(StringKey::feedbackDeliveryUncertain));
  EXPECT_TRUE(child<QLabel>("feedback-retry-waiting")->isVisible());
  EXPECT_FALSE(send->isEnabled());
  // The wait must have reached the fake clock before the clock moves, or the advance would find no
  // sleeper to wake.
  ASSERT_TRUE(sheetProcessUntil([&] { return steps_.retryClock.sleeperCount() > 0; }));
  steps_.retryClock.advance(seconds(2));
  ASSERT_TRUE(sheetProcessUntil([&] { return send->isEnabled(); }));
  EXPECT_FALSE(child<QLabel>("feedback-retry-waiting")->isVisible());
}

TEST_F(FeedbackSheetTest, WhileBusyEveryInputIsDisabledAndTheSheetStays) {
  model_->updateDescription("It froze");
  steps_.holdSteps = true;
  // Clicks directly, because clickSendAndWait would wait for the held model to stop being busy.
  QTest::mouseClick(child<QPushButton>("feedback-send"), Qt::LeftButton);
  ASSERT_TRUE(sheetProcessUntil([&] { return steps_.held.sleeperCount() > 0; }));
  EXPECT_EQ(model_->phase().kind, PhaseKind::preparing);
  EXPECT_TRUE(child("feedback-send-status")->isVisible());
  EXPECT_EQ(child<QPushButton>("feedback-send")->text(), text(StringKey::feedbackPreparing));
  for (const char* name : {"feedback-description", "feedback-reply-email", "feedback-include-diagnostics",
                           "feedback-attach", "feedback-cancel", "feedback-send"}) {
    EXPECT_FALSE(child(name)->isEnabled()) << name;
  }
  QTest::keyClick(sheet_, Qt::Key_Escape);
  EXPECT_FALSE(sheet_->close());
  // The sum is zero only if neither callback ran: Escape was refused, and close() was refused
  // without asking for a dismissal.
  EXPECT_EQ(closes_ + dismissals_, 0);
  steps_.held.advance(seconds(1));
  ASSERT_TRUE(sheetProcessUntil([&] { return model_->phase().kind == PhaseKind::sending; }));
  EXPECT_EQ(child<QLabel>("feedback-send-status-text")->text(), text(StringKey::feedbackSending));
  // The hold is lifted before the clock moves again, so the advance releases the sending step and
  // no later step stops on the held clock.
  steps_.holdSteps = false;
  steps_.held.advance(seconds(1));
  ASSERT_TRUE(sheetProcessUntil([&] { return model_->phase().kind == PhaseKind::sent; }));
  EXPECT_TRUE(child("feedback-success")->isVisible());
  EXPECT_FALSE(child("feedback-form")->isVisible());
  EXPECT_FALSE(child("feedback-send")->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), child("feedback-done"));
}

TEST_F(FeedbackSheetTest, CancelResetsTheFormAndCloses) {
  defaults_.preset("feedbackReplyEmail", "ana@example.org");
  model_->updateDescription("It froze");
  model_->updateReplyEmail("bo@");
  model_->setIncludesDiagnostics(true);
  add({"/a.png"});
  steps_.sendOutcomes = {steps_.failure(FeedbackFailure::generic())};
  // Replaces the incomplete address, which would have stopped the send before it reached the
  // prepared failure.
  model_->updateReplyEmail("bo@example.org");
  clickSendAndWait();
  ASSERT_EQ(model_->phase().kind, PhaseKind::failed);
  defaults_.preset("feedbackReplyEmail", "ana@example.org");
  QTest::keyClick(sheet_, Qt::Key_Escape);
  EXPECT_EQ(closes_, 1);
  EXPECT_EQ(model_->draftDescription(), "");
  EXPECT_TRUE(model_->attachments().empty());
  EXPECT_EQ(model_->draftReplyEmail(), "ana@example.org");
  EXPECT_FALSE(model_->draftIncludesDiagnostics());
  // The close callback here just counts, so the sheet still exists and its checkbox can be read
  // after the close.
  EXPECT_FALSE(child<QCheckBox>("feedback-include-diagnostics")->isChecked());
}

TEST_F(FeedbackSheetTest, TheAttachPanelAddsWhatIsChosenAndNothingWhenTheSheetCloses) {
  QTest::mouseClick(child("feedback-attach"), Qt::LeftButton);
  QFileDialog* panel = sheet_->attachmentPanel().dialog();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFiles);
  EXPECT_EQ(panel->windowTitle(), text(StringKey::feedbackScreenshots));
  EXPECT_EQ(panel->labelText(QFileDialog::Accept), text(StringKey::feedbackAttach));
  for (const char* name : {"feedback-attach", "feedback-cancel", "feedback-send"}) {
    EXPECT_FALSE(child(name)->isEnabled()) << name << " while the panel is open";
  }
  EXPECT_FALSE(sheet_->close()) << "no dismissal while choosing";
  // Rejecting the panel must also end the state that disabled the buttons, which the check on
  // Attach below confirms.
  panel->reject();
  QApplication::processEvents();
  EXPECT_TRUE(steps_.inspected.empty()) << "a cancelled panel adds nothing";
  EXPECT_TRUE(child("feedback-attach")->isEnabled());

  QTest::mouseClick(child("feedback-attach"), Qt::LeftButton);
  ASSERT_NE(sheet_->attachmentPanel().dialog(), nullptr);
  // Unlike close(), which was refused above with a panel open, this call goes through and takes
  // the panel with it. No file may be inspected or added as a result.
  sheet_->closeProgrammatically();
  QApplication::processEvents();
  EXPECT_EQ(sheet_->attachmentPanel().dialog(), nullptr) << "closing the sheet closes the panel";
  EXPECT_TRUE(steps_.inspected.empty());
  EXPECT_TRUE(model_->attachments().empty());
}

TEST_F(FeedbackSheetTest, EveryControlHasAnAccessibleName) {
  const auto check = [&](const char* situation) {
    int controls = 0;
    for (QWidget* widget : sheet_->findChildren<QWidget*>()) {
      // Hidden widgets and those that never take the focus are skipped, so each situation must
      // first bring its controls onto the screen.
      if (!widget->isVisible() || widget->focusPolicy() == Qt::NoFocus) continue;
      if (qobject_cast<QAbstractButton*>(widget) == nullptr && qobject_cast<QLineEdit*>(widget) == nullptr &&
          qobject_cast<QPlainTextEdit*>(widget) == nullptr) {
        continue;
      }
      ++controls;
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
      ASSERT_NE(accessible, nullptr);
      EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty())
          << situation << ": " << widget->objectName().toStdString();
    }
    // Without this, a situation in which the filter lets nothing through would pass unnoticed.
    EXPECT_GT(controls, 0) << situation;
  };
  // The address makes the clear button appear and the attachment adds a row with its remove
  // button, so both are on screen for the first check.
  model_->updateReplyEmail("ana@example.org");
  add({"/a.png"});
  check("editing");
  model_->updateDescription("It froze");
  clickSendAndWait();
  check("sent");
}

}  // namespace
}  // namespace korvello
