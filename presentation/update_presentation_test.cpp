/*
 * Checks the two presenters and the retry action against a fake offering whose answers are plain
 * fields. The two table tests set those fields, call a presenter for each case and compare the
 * returned values; the retry test instead reads the log of choices that the fake keeps. No change
 * is notified, so each expectation rests on the state set before the call.
 */
#include "presentation/update_presentation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvello {
namespace {

// An offering whose state the test sets; it records the choices made.
class FakeUpdateOffering final : public UpdateOffering {
public:
  // No observer is kept, and the revision below stays 0: the tests call the presenters directly
  // after setting the state, so no re-rendering is involved.
  ObserverRegistration addObserver(std::function<void()>) override { return {}; }
  Status status() const override { return status_; }
  // Together with `isOffered`, which this fake leaves to its base class, this decides whether
  // anything shows at all.
  bool isAvailable() const override { return available; }
  bool isReady() const override { return ready; }
  bool skippedVersionUnavailable() const override { return skippedUnavailable; }
  bool hasPendingSkipCancellation() const override { return pendingSkipCancellation; }
  std::int64_t reservationRevision() const override { return 0; }
  const std::optional<std::string>& lastManualTarget() const override { return manualTarget; }
  bool isUpdateReadyToOffer() const override { return readyToOffer; }
  std::optional<std::string> skippedVersionToShow() const override { return skipped; }
  bool isUpdateActivityInProgress() const override { return activity; }
  std::optional<UpdateBusyReason> busyReason() const override { return busy; }
  std::shared_ptr<void> watchBusyReason(std::function<void()>) const override { return nullptr; }
  void checkForUpdatesManually() override { choices.push_back("check"); }
  bool restartToUpdate() override { return true; }
  void installReadyUpdate() override {}
  void skipReadyVersion() override {}
  bool requestInstallation(const std::string& version) override {
    // Goes to the same log as the checks, so one list shows both kind and order; version "1.2"
    // gives "install 1.2".
    choices.push_back("install " + version);
    return true;
  }

  Status status_ = Status::idle;
  // Available from the start, so a fresh fake passes the presenters' first check and a test sets
  // only what it varies.
  bool available = true, ready = false, skippedUnavailable = false, pendingSkipCancellation = false;
  bool readyToOffer = false, activity = false;
  std::optional<std::string> manualTarget, skipped;
  std::optional<UpdateBusyReason> busy;
  std::vector<std::string> choices;
};

TEST(UpdatePresentationTest, TheControlsFollowTheStatusAndWhatHoldsAnInstallationBack) {
  using Status = UpdateOffering::Status;
  // Rows fill this by position: the name and the input run up to `skippedUnavailable`, the
  // expected values follow. A member added or moved here needs the same change in every row.
  struct Case {
    const char* name;
    Status status;
    bool ready;
    std::optional<std::string> skipped;
    std::optional<UpdateBusyReason> busy;
    bool skippedUnavailable;
    // What shows.
    bool skippedSection, readySection, installEnabled;
    std::optional<StringKey> busyKey, progressKey, statusKey;
    bool failure, retry, check;
  } cases[] = {
      {"idle", Status::idle, false, {}, {}, false, false, false, true, {}, {}, {}, false, false, true},
      {"checking", Status::checking, false, {}, {}, false, false, false, true, {}, StringKey::updateChecking, {},
       false, false, true},
      {"downloading", Status::downloading, false, {}, {}, false, false, false, true, {}, StringKey::updateDownloading,
       {}, false, false, true},
      {"none found", Status::noUpdate, false, {}, {}, false, false, false, true, {}, {}, StringKey::updateCurrent,
       false, false, true},
      {"ready while recording", Status::ready, true, {}, UpdateBusyReason::recording, false, false, true, false,
       StringKey::updateBusyRecording, {}, {}, false, false, false},
      {"ready while processing", Status::ready, true, {}, UpdateBusyReason::processing, false, false, true, false,
       StringKey::updateBusyProcessing, {}, {}, false, false, false},
      {"a skipped version hides the ready one", Status::ready, true, "1.2", {}, false, true, false, true, {}, {}, {},
       false, false, false},
      {"failure", Status::error, false, {}, {}, false, false, false, true, {}, {}, StringKey::updateFailure, true, true,
       false},
      {"skipped version gone", Status::error, false, "1.2", {}, true, true, false, true, {}, {},
       StringKey::updateSkippedUnavailable, true, true, false},
  };
  // A new offering for each row, so no state carries over. In "ready while recording", for
  // example, `ready` with no skipped version shows the ready section and hides the check, and the
  // busy reason turns installing off and sets its key.
  for (const Case& c : cases) {
    FakeUpdateOffering offering;
    offering.status_ = c.status;
    offering.ready = c.ready;
    offering.skipped = c.skipped;
    offering.busy = c.busy;
    offering.skippedUnavailable = c.skippedUnavailable;
    const UpdateControlsPresentation p = presentUpdateControls(offering);
    EXPECT_TRUE(p.shown) << c.name;
    EXPECT_EQ(p.skippedSectionShown, c.skippedSection) << c.name;
    EXPECT_EQ(p.readySectionShown, c.readySection) << c.name;
    EXPECT_EQ(p.installEnabled, c.installEnabled) << c.name;
    EXPECT_EQ(p.busyKey, c.busyKey) << c.name;
    EXPECT_EQ(p.progressKey, c.progressKey) << c.name;
    EXPECT_EQ(p.statusKey, c.statusKey) << c.name;
    EXPECT_EQ(p.statusIsFailure, c.failure) << c.name;
    EXPECT_EQ(p.retryShown, c.retry) << c.name;
    EXPECT_EQ(p.checkShown, c.check) << c.name;
  }
  FakeUpdateOffering busy;
  // Only activity is set, no busy reason, which shows that activity turns off installing by
  // itself.
  busy.activity = true;
  EXPECT_FALSE(presentUpdateControls(busy).checkEnabled) << "no second check while one runs";
  EXPECT_FALSE(presentUpdateControls(busy).installEnabled);
  EXPECT_FALSE(presentUpdateControls(*UpdateOffering::none()).shown);

  // Without a feed nothing is checked or installed: no state of either
  // shows, not even what would hold an installation back.
  FakeUpdateOffering withoutFeed;
  withoutFeed.available = false;
  // This and the ready flag would each change a result if the presenters looked at them before
  // availability.
  withoutFeed.busy = UpdateBusyReason::processing;
  withoutFeed.readyToOffer = true;
  EXPECT_FALSE(presentUpdateControls(withoutFeed).shown);
  EXPECT_FALSE(presentUpdateControls(withoutFeed).busyKey);
  EXPECT_FALSE(presentUpdateReadyButton(withoutFeed).shown);
}

TEST(UpdatePresentationTest, TheReadyButtonWaitsForARecordingAndExplainsProcessing) {
  // Only a recording disables the button; processing leaves it enabled so that a click can explain
  // the wait. With nothing busy, the expected hint is the struct's default.
  struct Case {
    std::optional<UpdateBusyReason> busy;
    bool enabled;
    StringKey hint;
    bool explains;
  } cases[] = {
      {{}, true, StringKey::updateReadyInstallHint, false},
      {UpdateBusyReason::recording, false, StringKey::updateReadyRecordingHint, false},
      {UpdateBusyReason::processing, true, StringKey::updateReadyProcessingHint, true},
  };
  for (const Case& c : cases) {
    FakeUpdateOffering offering;
    offering.readyToOffer = true;
    offering.busy = c.busy;
    const UpdateReadyButtonPresentation p = presentUpdateReadyButton(offering);
    EXPECT_TRUE(p.shown);
    EXPECT_EQ(p.enabled, c.enabled);
    EXPECT_EQ(p.hintKey, c.hint);
    EXPECT_EQ(p.explainsWait, c.explains);
  }
  EXPECT_FALSE(presentUpdateReadyButton(*UpdateOffering::none()).shown);
}

TEST(UpdatePresentationTest, RetryInstallsTheSkippedVersionAgainOnlyAfterThatAttemptFailed) {
  FakeUpdateOffering offering;
  // An install needs both: the manual target selects that branch, and the skipped version is the
  // one installed.
  offering.manualTarget = "1.2";
  offering.skipped = "1.2";
  performUpdatePrimaryAction(offering);
  // Target and skipped version stay set, so only the pending cancellation turns this call into a
  // check.
  offering.pendingSkipCancellation = true;
  performUpdatePrimaryAction(offering);
  // Cleared again, so that the missing target alone explains the third choice.
  offering.pendingSkipCancellation = false;
  offering.manualTarget.reset();
  performUpdatePrimaryAction(offering);
  // One entry per call, in order; the exact match also rules out a call that both installs and
  // checks.
  EXPECT_EQ(offering.choices, (std::vector<std::string>{"install 1.2", "check", "check"}));
}

}  // namespace
}  // namespace korvello
