/*
 * Runs `presentPluginAccess` against a fake connection and compares the plain value it returns.
 * One table sets state, failure, finding, operation and removal flag for each row and checks
 * whether anything is drawn, which reason key is chosen and which actions follow. Two further
 * tests check the argument text of the reason formats, which the table covers only as empty or
 * not. No step depends on an earlier one, as each case builds its own connection.
 */
#include "presentation/plugin_access_presentation.h"

#include <gtest/gtest.h>

#include "services/codex/testing/fake_codex_plugin_connecting.h"

namespace korvello {
namespace {

// Actions are compared as vectors, so their order counts as well as their presence: "damaged copy"
// needs the connect button before the remove button. Rows that differ in one input show what that
// input decides: "connecting" and "connecting during removal" differ only in the removal flag, and
// the second loses both the cancel and the remove button.
TEST(PluginAccessPresentationTest, StateTable) {
  using State = CodexPluginConnecting::State;
  using Op = CodexPluginConnecting::Operation;
  using E = CodexPluginAccessPresentation::Element;
  using F = CodexPluginFailure::Case;
  using P = CodexPluginPlacement;
  using Found = CodexPluginConnecting::Finding;
  // The rows fill this aggregate by position, so a field inserted in the middle shifts the values
  // after it in every row.
  struct Case {
    const char* name;
    State state;
    std::optional<F> failure;
    // Outside the connected state this decides the remove button in settings: "idle unverified"
    // offers only connect, while "damaged copy" offers both. "connected settings" keeps the remove
    // button even when this is false.
    bool verified;
    // State `connecting` covers both a connect and a reconcile, so the operation is set separately
    // from the state.
    std::optional<Op> operation;
    bool removal;
    P placement;
    bool nothing;
    // `{}` in a row means no reason line, not an empty key.
    std::optional<StringKey> failureKey;
    std::vector<E> actions;
    // An input, although it follows the expected values: last place and a default let rows without
    // a finding leave it out.
    std::optional<Found> finding = std::nullopt;
  } cases[] = {
      {"firstRun removing", State::removing, F::operationFailed, true, Op::remove, true, P::firstRun, true, {}, {}},
      {"firstRun removalFailed", State::removalFailed, F::timedOut, true, {}, false, P::firstRun, true, {}, {}},
      {"failed without failure", State::failed, {}, false, {}, false, P::settings, false, {}, {E::connectButton}},
      {"failed connecting", State::failed, F::operationFailed, false, {}, false, P::firstRun, false,
       StringKey::codexPluginConnectFailed, {E::connectButton}},
      {"removal failed", State::removalFailed, F::timedOut, true, {}, false, P::settings, false,
       StringKey::codexPluginRemoveFailed, {E::removeButton}},
      {"client unavailable", State::removalFailed, F::clientUnavailable, true, {}, false, P::settings, false,
       StringKey::codexPluginClientMissingFormat, {E::removeButton}},
      {"damaged copy", State::idle, F::cacheInvalid, true, {}, false, P::settings, false,
       StringKey::codexPluginDamaged, {E::connectButton, E::removeButton}},
      {"another marketplace", State::failed, F::sourceConflict, false, {}, false, P::settings, false,
       StringKey::codexPluginClaimedElsewhere, {E::connectButton}},
      {"verification", State::failed, F::verificationFailed, false, {}, false, P::settings, false,
       StringKey::codexPluginVerificationFailed, {E::connectButton}},
      // What the connection found says more than its failure case.
      {"turned off in Codex, found by a reconcile", State::idle, {}, true, {}, false, P::settings, false,
       StringKey::codexPluginDisabledInCodex, {E::connectButton, E::removeButton}, Found::disabledInCodex},
      {"turned off in Codex, found by a connect", State::failed, F::operationFailed, true, {}, false, P::settings,
       false, StringKey::codexPluginDisabledInCodex, {E::connectButton, E::removeButton}, Found::disabledInCodex},
      {"removed in Codex", State::idle, {}, false, {}, false, P::firstRun, false, StringKey::codexPluginRemovedInCodex,
       {E::connectButton}, Found::removedInCodex},
      {"another connect runs", State::failed, F::operationFailed, false, {}, false, P::settings, false,
       StringKey::codexPluginInstallerBusy, {E::connectButton}, Found::installerBusy},
      {"a finding gives way to the next operation", State::connecting, {}, true, Op::connect, false, P::settings,
       false, {}, {E::connectingProgress, E::cancelButton, E::removeButton}, Found::disabledInCodex},
      {"reconciling", State::connecting, {}, false, Op::reconcile, false, P::settings, false, {},
       {E::connectingProgress, E::cancelButton}},
      {"reconciling during removal", State::connecting, {}, true, Op::reconcile, true, P::settings, false, {},
       {E::connectingProgress}},
      {"connecting", State::connecting, {}, true, Op::connect, false, P::settings, false, {},
       {E::connectingProgress, E::cancelButton, E::removeButton}},
      {"connecting during removal", State::connecting, {}, true, Op::connect, true, P::settings, false, {},
       {E::connectingProgress}},
      {"connected firstRun", State::connected, {}, true, {}, false, P::firstRun, false, {}, {E::connectedLabel}},
      {"connected settings", State::connected, {}, false, {}, false, P::settings, false, {},
       {E::connectedLabel, E::removeButton}},
      {"idle unverified", State::idle, {}, false, {}, false, P::settings, false, {}, {E::connectButton}},
      {"removing settings", State::removing, {}, true, Op::remove, true, P::settings, false, {},
       {E::removingProgress}},
  };
  for (const Case& c : cases) {
    // A new fake for each row keeps one row's values from reaching the next.
    korvello::testing::FakeCodexPluginConnecting connection;
    connection.state_ = c.state;
    connection.failure_ = c.failure;
    connection.verified = c.verified;
    connection.operation_ = c.operation;
    connection.removal = c.removal;
    connection.finding_ = c.finding;
    CodexPluginAccessPresentation p = presentPluginAccess(connection, c.placement);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the name tells
    // which row failed.
    EXPECT_EQ(p.drawsNothing, c.nothing) << c.name;
    EXPECT_EQ(p.failureKey, c.failureKey) << c.name;
    EXPECT_EQ(p.actions, c.actions) << c.name;
    // Checks both directions at once: the client format must carry arguments, and any other key,
    // or no key, must carry none. A row with another format that takes arguments would need this
    // condition widened.
    EXPECT_EQ(p.failureArguments.empty(), p.failureKey != StringKey::codexPluginClientMissingFormat) << c.name;
  }
  // Settings draws something in every table row, so the absent connection is what empties it here.
  EXPECT_TRUE(presentPluginAccess(CodexPluginConnecting::none(), P::settings).drawsNothing);
  EXPECT_TRUE(presentPluginAccess(CodexPluginConnecting::none(), P::firstRun).drawsNothing);
}


// The missing client's line names every place it is looked for, in order.
TEST(PluginAccessPresentationTest, AMissingClientCarriesEveryPlaceItIsLookedFor) {
  korvello::testing::FakeCodexPluginConnecting connection;
  connection.state_ = CodexPluginConnecting::State::failed;
  connection.failure_ = CodexPluginFailure::Case::clientUnavailable;
  // Two places make both the separator and the order visible in the expected text.
  connection.locations = {"/home/ada/.local/bin/codex", "/usr/bin/codex"};
  const CodexPluginAccessPresentation p = presentPluginAccess(connection, CodexPluginPlacement::firstRun);
  EXPECT_EQ(p.failureKey, StringKey::codexPluginClientMissingFormat);
  // The places form a single argument joined with ", ", not one argument each.
  EXPECT_EQ(p.failureArguments, std::vector<std::string>{"/home/ada/.local/bin/codex, /usr/bin/codex"});
}

// A marketplace in the way is named with its place and the command that
// removes it, also over a failure case that would say less.
TEST(PluginAccessPresentationTest, AMarketplaceInTheWayIsNamedWithItsPlace) {
  korvello::testing::FakeCodexPluginConnecting connection;
  connection.state_ = CodexPluginConnecting::State::failed;
  // On its own this case gives the general `codexPluginConnectFailed`, as the "failed connecting"
  // row shows, so the expected key proves that the finding wins.
  connection.failure_ = CodexPluginFailure::Case::operationFailed;
  connection.finding_ = CodexPluginConnecting::Finding::marketplaceInTheWay;
  connection.marketplace = CodexPluginConnecting::FoundMarketplace{"tools", "/home/ada/tools"};
  const CodexPluginAccessPresentation p = presentPluginAccess(connection, CodexPluginPlacement::settings);
  EXPECT_EQ(p.failureKey, StringKey::codexPluginMarketplaceInTheWayFormat);
  // The name fills two slots, first to name the marketplace and last for the command that removes
  // it. The extra parentheses keep the commas inside the braces from splitting the macro's
  // arguments.
  EXPECT_EQ(p.failureArguments, (std::vector<std::string>{"tools", "/home/ada/tools", "tools"}));
}

}  // namespace
}  // namespace korvello
