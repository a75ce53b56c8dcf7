/*
 * Drives the form through scripted steps, fake user defaults and hand-moved clocks, so failures,
 * waits and held operations happen on demand. Each test makes its forms from the fixture's one
 * settings object and one set of steps, which lets a later form see what an earlier one stored.
 * Three kinds of time stay separate: `now_` is the wall clock behind `canSubmit`, `retryClock_`
 * drives the retry timer, and `held_` releases steps that were told to wait. The tests then read
 * the form's public state and the records the steps kept.
 */
#include "feedback/feedback_form_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <map>

#include "core/concurrency/main_actor.h"
#include "core/testing/main_loop_run.h"
#include "domain/settings/app_settings.h"
#include "feedback/testing/fake_feedback_form_steps.h"
#include "platform/defaults/testing/fake_user_defaults.h"

namespace korvello {
namespace {

using std::chrono::seconds;
using enum FeedbackValidationIssue;
using PhaseKind = FeedbackFormPhase::Kind;

// The form over the scripted steps (see `FakeFeedbackFormSteps`).
class FeedbackFormModelTest : public ::testing::Test {
protected:
  std::shared_ptr<FeedbackFormModel> makeForm() { return FeedbackFormModel::make(settings_, steps_.functions()); }

  void run(const std::function<Task<void>()>& operation) { testing::runOnTestMainLoop(loop_, operation); }
  void send(const std::shared_ptr<FeedbackFormModel>& form) {
    run([&] { return form->send(); });
  }
  void add(const std::shared_ptr<FeedbackFormModel>& form, std::vector<std::string> paths) {
    run([&] { return form->addAttachments(paths); });
  }
  // Starts the operation and runs the loop until the form waits in its step.
  void startHeld(const std::function<Task<void>()>& operation) {
    // Set before the spawn so that the operation's first step already finds the flag and sleeps on
    // `held`.
    steps_.holdSteps = true;
    spawn(TaskPriority::medium, MainActor::executor(), operation);
    ASSERT_TRUE(loop_.runUntil([&] { return steps_.held.sleeperCount() > 0; }));
  }
  void releaseHeld() {
    // The flag goes down before the clock moves; otherwise the next step of the same operation
    // would be held again.
    steps_.holdSteps = false;
    steps_.held.advance(seconds(1));
    loop_.runUntilIdle();
  }
  static std::exception_ptr failure(FeedbackFailure value) { return testing::FakeFeedbackFormSteps::failure(value); }
  // Gives a form whose first send has failed. The description must not be empty, or the send would
  // stop at validation and leave the scripted outcome unused. The phase check is an `EXPECT`
  // because a fatal assertion cannot be used in a function that returns a value.
  std::shared_ptr<FeedbackFormModel> failedForm(std::optional<std::int64_t> retryAfter = std::nullopt) {
    auto form = makeForm();
    form->updateDescription("It froze");
    steps_.sendOutcomes.push_back(failure({FeedbackFailureCode::unavailable, FeedbackDelivery::notStarted, retryAfter}));
    send(form);
    EXPECT_EQ(form->phase().kind, PhaseKind::failed);
    return form;
  }

  TestMainLoop loop_;
  FakeUserDefaults defaults_;
  AppSettings settings_{defaults_, std::make_shared<FixedPreferredLanguages>(std::vector<std::string>{"en"})};
  // Declared before the references below, which bind to its members; members are initialized in
  // declaration order.
  testing::FakeFeedbackFormSteps steps_;
  // Names of the steps' records and scripts, for short lines below.
  ManualClock& retryClock_ = steps_.retryClock;
  ManualClock& held_ = steps_.held;
  Date& now_ = steps_.now;
  bool& holdSteps_ = steps_.holdSteps;
  std::deque<std::exception_ptr>& sendOutcomes_ = steps_.sendOutcomes;
  std::vector<FeedbackSubmission>& submitted_ = steps_.submitted;
  std::vector<std::string>& inspected_ = steps_.inspected;
  std::map<std::string, FeedbackValidationIssue>& inspectIssues_ = steps_.inspectIssues;
  std::map<std::string, std::int64_t>& sizes_ = steps_.sizes;
  std::optional<FeedbackValidationIssue>& loadIssue_ = steps_.loadIssue;
  int& loads_ = steps_.loads;
  int& snapshots_ = steps_.snapshots;
};

TEST_F(FeedbackFormModelTest, ANewFormStartsEmptyWithTheRememberedValidAddress) {
  auto form = makeForm();
  EXPECT_EQ(form->phase(), FeedbackFormPhase{});
  EXPECT_EQ(form->draftDescription(), "");
  EXPECT_EQ(form->draftReplyEmail(), "");
  EXPECT_FALSE(form->draftIncludesDiagnostics());
  EXPECT_TRUE(form->attachments().empty());
  EXPECT_TRUE(form->canSubmit());
  defaults_.preset("feedbackReplyEmail", "ana@example.org");
  EXPECT_EQ(makeForm()->draftReplyEmail(), "ana@example.org");
  // The constructor does no checking of its own, so the empty draft shows that the settings hand
  // out no address for this stored text.
  defaults_.preset("feedbackReplyEmail", "not an address");
  EXPECT_EQ(makeForm()->draftReplyEmail(), "");
  EXPECT_NE(makeForm()->id(), makeForm()->id());
}

TEST_F(FeedbackFormModelTest, ObserversHearOnlyChanges) {
  auto form = makeForm();
  int changes = 0;
  const ObserverRegistration observer = form->addObserver([&] { ++changes; });
  // Both calls repeat the starting values, so they return before any notification.
  form->updateDescription("");
  form->setIncludesDiagnostics(false);
  EXPECT_EQ(changes, 0);
  form->updateDescription("a");
  // The exact number is left open: an edit notifies once for the draft and again for each phase or
  // issue it clears.
  EXPECT_GT(changes, 0);
}

TEST_F(FeedbackFormModelTest, ARetrySendsTheSameSubmissionWithoutReadingAgain) {
  auto form = makeForm();
  form->updateDescription("It froze");
  form->setIncludesDiagnostics(true);
  add(form, {"/a.png"});
  // One outcome is used per send, in order; the null pointer stands for success. The third send
  // therefore succeeds.
  sendOutcomes_ = {failure(FeedbackFailure::generic()), failure(FeedbackFailure::generic()), nullptr};
  send(form);
  EXPECT_EQ(form->phase(), FeedbackFormPhase::failed(FeedbackFailure::generic()));
  ASSERT_TRUE(form->preparedSubmission());
  EXPECT_EQ(loads_, 1);
  EXPECT_EQ(snapshots_, 1);

  // The same text changes nothing: the failure and the submission stay.
  form->updateDescription("It froze");
  EXPECT_EQ(form->phase().kind, PhaseKind::failed);
  EXPECT_TRUE(form->preparedSubmission());

  send(form);
  ASSERT_EQ(submitted_.size(), 2u);
  EXPECT_EQ(submitted_[1], submitted_[0]) << "same identifier, same body";
  EXPECT_EQ(loads_, 1);
  EXPECT_EQ(snapshots_, 1);

  // One typed character: a new submission with a new identifier.
  form->updateDescription("It froze!");
  EXPECT_EQ(form->phase(), FeedbackFormPhase{});
  EXPECT_FALSE(form->preparedSubmission());
  send(form);
  ASSERT_EQ(submitted_.size(), 3u);
  EXPECT_NE(submitted_[2].id, submitted_[0].id);
  EXPECT_EQ(loads_, 2);

  // Success: sent, no attachments, the drafts kept; no second send.
  EXPECT_EQ(form->phase().kind, PhaseKind::sent);
  EXPECT_TRUE(form->attachments().empty());
  EXPECT_EQ(form->draftDescription(), "It froze!");
  EXPECT_TRUE(form->canSubmit());
  EXPECT_FALSE(form->preparedSubmission());
  // `canSubmit` is true here, so it is the separate check for `sent` inside `send` that stops this
  // call.
  send(form);
  EXPECT_EQ(submitted_.size(), 3u);
}

TEST_F(FeedbackFormModelTest, TheServicesWaitHoldsAcrossResetUntilTheClockReachesIt) {
  auto form = failedForm(30);
  EXPECT_EQ(form->retryUntil(), now_ + seconds(30));
  EXPECT_FALSE(form->canSubmit());
  send(form);
  EXPECT_EQ(submitted_.size(), 1u) << "nothing is sent while waiting";

  // The wall clock alone ends the wait for `canSubmit`, before the timer.
  now_ += seconds(30);
  EXPECT_TRUE(form->canSubmit());
  // The wall clock goes back so that `canSubmit` can turn true below only because the timer
  // cleared the date.
  now_ -= seconds(30);
  // One second short of the 30, so the timer still sleeps; the next advance completes it. The loop
  // must run after each advance for a woken timer to reach the main actor.
  retryClock_.advance(seconds(29));
  loop_.runUntilIdle();
  EXPECT_TRUE(form->retryUntil());
  retryClock_.advance(seconds(1));
  loop_.runUntilIdle();
  EXPECT_EQ(form->retryUntil(), std::nullopt) << "the timer ended the wait";
  EXPECT_TRUE(form->canSubmit());

  // A reset keeps the window and cancels only its timer.
  sendOutcomes_.push_back(failure({FeedbackFailureCode::rateLimited, FeedbackDelivery::unknown, 30}));
  // The drafts are unchanged since the first failure, so this is a retry of the stored submission,
  // and its failure opens a second window.
  send(form);
  ASSERT_EQ(form->retryUntil(), now_ + seconds(30));
  EXPECT_TRUE(form->reset());
  EXPECT_EQ(form->retryUntil(), now_ + seconds(30));
  EXPECT_FALSE(form->canSubmit());
  // Twice the length of the window, on the timer's clock only. A timer that survived the reset
  // would have cleared the date by now.
  retryClock_.advance(seconds(60));
  loop_.runUntilIdle();
  EXPECT_TRUE(form->retryUntil()) << "no timer clears it after a reset";
  // Lands exactly on `retryUntil`, which is enough because only an earlier time blocks.
  now_ += seconds(30);
  EXPECT_TRUE(form->canSubmit());
}

TEST_F(FeedbackFormModelTest, NoWaitWithoutARetryAfterOfAtLeastOneSecond) {
  // Covers a missing value and 0, the largest whole number below the threshold of 1. The sleeper
  // count shows that no timer was started, not merely that no date was set.
  for (std::optional<std::int64_t> retryAfter : {std::optional<std::int64_t>(), std::optional<std::int64_t>(0)}) {
    auto form = failedForm(retryAfter);
    EXPECT_EQ(form->retryUntil(), std::nullopt);
    EXPECT_TRUE(form->canSubmit());
    EXPECT_EQ(retryClock_.sleeperCount(), 0u);
  }
  // An error that is not a failure of the service is the generic one.
  auto form = makeForm();
  form->updateDescription("x");
  // This type is not a `FeedbackFailureError`, so it takes the catch-all branch of
  // `failureOfSend`.
  sendOutcomes_.push_back(std::make_exception_ptr(std::runtime_error("socket")));
  send(form);
  EXPECT_EQ(form->phase(), FeedbackFormPhase::failed(FeedbackFailure::generic()));
}

TEST_F(FeedbackFormModelTest, AdditionsAreCountedAndTotalledBeforeAnythingIsAdded) {
  auto form = makeForm();
  add(form, {"/1.png", "/2.png", "/3.png"});
  ASSERT_EQ(form->attachments().size(), 3u);
  // Emptied so the check below proves that the refused addition inspected nothing: 3 + 3 = 6
  // exceeds the limit of five before any file is opened.
  inspected_.clear();
  add(form, {"/4.png", "/5.png", "/6.png"});
  EXPECT_EQ(form->attachmentError(), tooManyAttachments);
  EXPECT_TRUE(inspected_.empty());
  EXPECT_EQ(form->phase(), FeedbackFormPhase{});
  // 3 + 2 = 5 is exactly the limit, and the successful addition clears the earlier issue.
  add(form, {"/4.png", "/5.png"});
  EXPECT_EQ(form->attachments().size(), 5u);
  EXPECT_EQ(form->attachmentError(), std::nullopt);

  auto sized = makeForm();
  sizes_ = {{"/big1.png", 5'242'880}, {"/big2.png", 5'242'880}, {"/one.png", 1}};
  add(sized, {"/big1.png"});
  // The sum is 5,242,880 + 5,242,880 + 1 = 10,485,761, one byte over. Both new files pass
  // inspection, yet neither is added.
  add(sized, {"/big2.png", "/one.png"});
  EXPECT_EQ(sized->attachmentError(), attachmentsTooLarge);
  EXPECT_EQ(sized->attachments().size(), 1u);
  // The same large file fits without the extra byte, so the limit itself is allowed.
  add(sized, {"/big2.png"});
  EXPECT_EQ(sized->attachments().size(), 2u) << "10,485,760 bytes in all";
  EXPECT_EQ(sized->attachmentError(), std::nullopt);
}

TEST_F(FeedbackFormModelTest, TheFirstFailedInspectionEndsTheAddition) {
  auto form = makeForm();
  inspectIssues_ = {{"/b.gif", unsupportedImage}};
  add(form, {"/a.png", "/b.gif", "/c.png"});
  // The loop stops at the second path: the third is not inspected, and the first, though accepted,
  // is discarded with the rest.
  EXPECT_EQ(inspected_, (std::vector<std::string>{"/a.png", "/b.gif"}));
  EXPECT_TRUE(form->attachments().empty());
  EXPECT_EQ(form->attachmentError(), unsupportedImage);

  // The issue stays through a successful send; an addition of none clears it.
  form->updateDescription("x");
  inspectIssues_.clear();
  // Six paths are refused by count alone, before inspection; repeats of one path count separately.
  add(form, {"/b.gif", "/b.gif", "/b.gif", "/b.gif", "/b.gif", "/b.gif"});
  EXPECT_EQ(form->attachmentError(), tooManyAttachments);
  send(form);
  EXPECT_EQ(form->phase().kind, PhaseKind::sent);
  EXPECT_EQ(form->attachmentError(), tooManyAttachments);
  // An empty addition passes every check and ends in `draftsDidChange`, which clears the issue and
  // also moves the form from sent back to editing.
  add(form, {});
  EXPECT_EQ(form->attachmentError(), std::nullopt);
  EXPECT_EQ(form->phase(), FeedbackFormPhase{});
}

TEST_F(FeedbackFormModelTest, SendChecksTheDescriptionAndTheAddressFirst) {
  defaults_.preset("feedbackReplyEmail", "ana@example.org");
  auto form = makeForm();
  send(form);
  EXPECT_EQ(form->descriptionError(), descriptionRequired);
  EXPECT_EQ(form->phase(), FeedbackFormPhase{});
  // The address is valid, but the missing description ends the send before anything is stored.
  EXPECT_TRUE(defaults_.writes().empty()) << "the settings are untouched";
  EXPECT_EQ(loads_, 0);
  EXPECT_TRUE(submitted_.empty());

  form->updateDescription("It froze");
  // The incomplete address is written neither by the edit nor by the send that rejects it, so the
  // settings keep the old one.
  form->updateReplyEmail("ana@");
  send(form);
  EXPECT_EQ(form->descriptionError(), std::nullopt);
  EXPECT_EQ(form->emailError(), emailInvalid);
  EXPECT_EQ(settings_.feedbackReplyEmail(), "ana@example.org");

  form->updateReplyEmail("bo@example.org");
  EXPECT_EQ(form->emailError(), std::nullopt) << "an edit clears the issues";
  send(form);
  EXPECT_EQ(settings_.feedbackReplyEmail(), "bo@example.org");
}

TEST_F(FeedbackFormModelTest, AnEmptyAddressForgetsTheRememberedOne) {
  defaults_.preset("feedbackReplyEmail", "ana@example.org");
  auto form = makeForm();
  form->updateReplyEmail(" \t");
  EXPECT_EQ(settings_.feedbackReplyEmail(), std::nullopt) << "at once, without a send";

  defaults_.preset("feedbackReplyEmail", "ana@example.org");
  auto sending = makeForm();
  sending->updateDescription("x");
  sending->updateReplyEmail("");
  // Stored again after the edit has already removed it, so only the send can account for its
  // disappearance. An empty address passes validation.
  defaults_.preset("feedbackReplyEmail", "ana@example.org");
  send(sending);
  EXPECT_EQ(settings_.feedbackReplyEmail(), std::nullopt) << "forgotten before preparing";

  // Leaving the field remembers a valid address only.
  auto leaving = makeForm();
  leaving->updateReplyEmail("cy@example.org");
  leaving->rememberReplyEmail();
  EXPECT_EQ(settings_.feedbackReplyEmail(), "cy@example.org");
  // The form hands this text over as it is; the settings keep the previous address.
  leaving->updateReplyEmail("cy@");
  leaving->rememberReplyEmail();
  EXPECT_EQ(settings_.feedbackReplyEmail(), "cy@example.org");
}

TEST_F(FeedbackFormModelTest, EveryOperationIsIgnoredWhileBusy) {
  auto form = makeForm();
  add(form, {"/a.png"});
  const Uuid kept = form->attachments().front().id;
  form->updateDescription("It froze");
  // Run in three situations: an addition being inspected, a send loading files, and a send being
  // submitted. Each attempted value differs from the current draft, because an equal one would be
  // ignored even when not busy.
  const auto checkIgnored = [&](PhaseKind busy) {
    SCOPED_TRACE(static_cast<int>(busy));
    ASSERT_EQ(form->phase().kind, busy);
    // Compared with itself rather than a fixed number: the form has one file during the addition
    // and two during the send.
    const std::size_t attachmentCount = form->attachments().size();
    EXPECT_FALSE(form->canSubmit());
    form->updateDescription("changed");
    form->updateReplyEmail("changed@example.org");
    form->setIncludesDiagnostics(true);
    // The id belongs to a file that is attached, so only the busy check can keep it in the list.
    form->removeAttachment(kept);
    form->rememberReplyEmail();
    EXPECT_FALSE(form->reset());
    run([&] { return form->addAttachments({"/b.png"}); });
    run([&] { return form->send(); });
    EXPECT_EQ(form->phase().kind, busy);
    EXPECT_EQ(form->draftDescription(), "It froze");
    EXPECT_EQ(form->draftReplyEmail(), "");
    EXPECT_FALSE(form->draftIncludesDiagnostics());
    EXPECT_EQ(form->attachments().size(), attachmentCount);
    EXPECT_TRUE(defaults_.writesTo("feedbackReplyEmail").empty());
  };
  startHeld([&] { return form->addAttachments({"/c.png"}); });
  checkIgnored(PhaseKind::preparing);
  releaseHeld();
  EXPECT_EQ(form->attachments().size(), 2u);
  EXPECT_EQ(inspected_, (std::vector<std::string>{"/a.png", "/c.png"}));

  defaults_.clearWrites();
  startHeld([&] { return form->send(); });  // held in the load
  // The send stores the address before its first wait. Clearing that write leaves the check to see
  // only writes by the ignored operations.
  defaults_.clearWrites();
  checkIgnored(PhaseKind::preparing);
  holdSteps_ = true;
  // Wakes the load; the send goes on to submit and, with the flag still up, sleeps there in the
  // sending phase.
  held_.advance(seconds(1));
  ASSERT_TRUE(loop_.runUntil([&] { return held_.sleeperCount() > 0; }));  // now held in the send
  checkIgnored(PhaseKind::sending);
  releaseHeld();
  EXPECT_EQ(form->phase().kind, PhaseKind::sent);
  // The extra `send` calls made while busy added no submission.
  EXPECT_EQ(submitted_.size(), 1u);
}

TEST_F(FeedbackFormModelTest, RemovalAndResetMarkTheFormEdited) {
  auto form = failedForm();
  add(form, {"/a.png"});
  form->setIncludesDiagnostics(true);
  sendOutcomes_.push_back(failure(FeedbackFailure::generic()));
  send(form);
  ASSERT_TRUE(form->preparedSubmission());
  // No attachment has this id, so the list keeps its one file, but the call still counts as an
  // edit and drops the submission.
  form->removeAttachment(Uuid::random());
  EXPECT_FALSE(form->preparedSubmission());
  EXPECT_EQ(form->phase(), FeedbackFormPhase{});
  EXPECT_EQ(form->attachments().size(), 1u);
  form->removeAttachment(form->attachments().front().id);
  EXPECT_TRUE(form->attachments().empty());

  defaults_.preset("feedbackReplyEmail", "ana@example.org");
  // A typed address is not stored until a send or `rememberReplyEmail`, so the reset below brings
  // back the one in the settings.
  form->updateReplyEmail("typed@example.org");
  add(form, {"/a.png"});
  EXPECT_TRUE(form->reset());
  EXPECT_EQ(form->draftDescription(), "");
  EXPECT_EQ(form->draftReplyEmail(), "ana@example.org");
  EXPECT_FALSE(form->draftIncludesDiagnostics());
  EXPECT_TRUE(form->attachments().empty());
  EXPECT_EQ(form->phase(), FeedbackFormPhase{});
}

TEST_F(FeedbackFormModelTest, AFailedPreparationSendsNothing) {
  auto form = makeForm();
  form->updateDescription("x");
  add(form, {"/a.png"});
  // Set after the file was added, so inspection succeeds and the failure comes only when `send`
  // reads the file.
  loadIssue_ = attachmentChanged;
  send(form);
  // A preparation failure returns the form to editing with an issue; the failed phase is kept for
  // a submission that was tried.
  EXPECT_EQ(form->phase(), FeedbackFormPhase{});
  EXPECT_EQ(form->attachmentError(), attachmentChanged);
  EXPECT_FALSE(form->preparedSubmission());
  EXPECT_TRUE(submitted_.empty());
}

}  // namespace
}  // namespace korvello
