/*
 * Runs the rules on small hand-built records and checks either the returned value or the failure
 * case. Installations and receipts come from two builders whose defaults agree with each other and
 * with kResource, so a test changes only what it is about. failureOf turns a thrown failure into a
 * value, where nothing means that the rule passed.
 */
#include "services/codex/codex_plugin_rules.h"

#include <gtest/gtest.h>

#include <functional>

#include "services/codex/codex_plugin_failure.h"

namespace korvello {
namespace {

using Failure = CodexPluginFailure::Case;

const CodexPluginPackage kResource{"1.2.0", std::string(64, 'a'), std::string(40, 'b'), 1};
const std::string kSource = "/data/CodexIntegration/marketplace";

CodexInstalledPlugin owned(std::string version = "1.2.0", bool isOwnedLocal = true) {
  return {{kCodexPluginID, kSource, std::move(version)}, true, isOwnedLocal};
}

// The package and the installed version are set separately: receipt(older) alone would pair a
// 1.1.0 package with an identity at 1.2.0, so tests of an older receipt pass both.
CodexPluginReceipt receipt(CodexPluginPackage package = kResource, std::string version = "1.2.0") {
  return {{kCodexPluginID, kSource, std::move(version)}, std::move(package)};
}

// Only CodexPluginFailure is caught; another exception leaves this function and fails the test.
std::optional<Failure> failureOf(const std::function<void()>& step) {
  try {
    step();
    return std::nullopt;
  } catch (const CodexPluginFailure& failure) {
    return failure.value();
  }
}

TEST(CodexPluginRulesTest, OwnedInstallation) {
  EXPECT_EQ(codexOwnedInstallation({}), std::nullopt);
  EXPECT_EQ(codexOwnedInstallation({owned()}), owned());
  EXPECT_EQ(failureOf([] { codexOwnedInstallation({owned("1.2.0", false)}); }), Failure::sourceConflict);
  // Both entries are owned-local, so the count alone causes the refusal.
  EXPECT_EQ(failureOf([] { codexOwnedInstallation({owned(), owned()}); }), Failure::sourceConflict);
}

TEST(CodexPluginRulesTest, ReceiptAndInstallationAgreeInIdAndSourceOnly) {
  // The receipt says 1.2.0 and the installation 1.3.0, a difference this rule leaves to
  // checkCodexInstalledVersion.
  EXPECT_EQ(failureOf([] { checkCodexReceiptAgainstInstallation(receipt(), owned("1.3.0")); }), std::nullopt);
  CodexInstalledPlugin elsewhere = owned();
  elsewhere.identity.source = "/other";
  EXPECT_EQ(failureOf([&] { checkCodexReceiptAgainstInstallation(receipt(), elsewhere); }), Failure::sourceConflict);
}

TEST(CodexPluginRulesTest, OneVersionNeverNamesTwoPackages) {
  CodexPluginPackage otherDigest = kResource;
  otherDigest.sha256 = std::string(64, 'c');
  EXPECT_EQ(failureOf([&] { checkCodexPackageConsistency(kResource, receipt(otherDigest)); }), Failure::packageInvalid);
  CodexPluginPackage older{"1.1.0", std::string(64, 'c'), std::string(40, 'd'), 1};
  // A different digest and revision are fine here because the version differs too.
  EXPECT_EQ(failureOf([&] { checkCodexPackageConsistency(kResource, receipt(older, "1.1.0")); }), std::nullopt);
  EXPECT_TRUE(isCodexUpdateDue("connection", receipt(older, "1.1.0"), kResource));
  EXPECT_TRUE(isCodexUpdateDue("connection", std::nullopt, kResource));
  EXPECT_FALSE(isCodexUpdateDue("connection", receipt(), kResource));
  // Without a connection identifier no update is due, even though no receipt exists.
  EXPECT_FALSE(isCodexUpdateDue(std::nullopt, std::nullopt, kResource));
  CodexPluginPackage schemaTwo = kResource;
  schemaTwo.schemaMajor = 2;
  EXPECT_EQ(failureOf([&] { checkCodexPackageConsistency(schemaTwo, std::nullopt); }), Failure::packageInvalid);
}

TEST(CodexPluginRulesTest, InstalledVersionDuringReconcile) {
  CodexPluginPackage older{"1.1.0", std::string(64, 'c'), std::string(40, 'd'), 1};
  for (const char* version : {"1.1.0", "1.2.0"}) {
    EXPECT_EQ(failureOf([&] { checkCodexInstalledVersion(owned(version), receipt(older, "1.1.0"), kResource); }),
              std::nullopt)
        << version;
  }
  // 1.0.9 is neither the recorded 1.1.0 nor the resource's 1.2.0.
  EXPECT_EQ(failureOf([&] { checkCodexInstalledVersion(owned("1.0.9"), receipt(older, "1.1.0"), kResource); }),
            Failure::sourceConflict);
  // With no receipt there is nothing to compare with, so even an unrelated version passes.
  EXPECT_EQ(failureOf([&] { checkCodexInstalledVersion(owned("0.0.1"), std::nullopt, kResource); }), std::nullopt);
}

TEST(CodexPluginRulesTest, AcceptanceOfAnAnsweredReceipt) {
  struct Case {
    const char* name;
    std::function<void(CodexPluginReceipt&)> edit;
    bool accepted;
  };
  const Case cases[] = {
      {"the resource package", [](auto&) {}, true},
      {"another digest", [](auto& r) { r.package.sha256 = std::string(64, 'c'); }, false},
      {"another revision", [](auto& r) { r.package.sourceRevision = std::string(40, 'c'); }, false},
      {"schema 2", [](auto& r) { r.package.schemaMajor = 2; }, false},
      {"installed at another version", [](auto& r) { r.identity.version = "1.1.0"; }, false},
      {"another plug-in id", [](auto& r) { r.identity.pluginID = "korvello@elsewhere"; }, false},
      {"another source than at the start", [](auto& r) { r.identity.source = "/moved"; }, false},
  };
  for (const Case& c : cases) {
    // Each case edits a fresh receipt, so one edit cannot carry into the next case.
    CodexPluginReceipt answered = receipt();
    c.edit(answered);
    const auto outcome = failureOf([&] { acceptCodexReceipt(answered, kResource, owned()); });
    EXPECT_EQ(outcome, c.accepted ? std::nullopt : std::optional<Failure>(Failure::verificationFailed)) << c.name;
  }
  // The same moved source that the table refuses is accepted when no installation was found at the
  // start.
  CodexPluginReceipt moved = receipt();
  moved.identity.source = "/moved";
  EXPECT_EQ(failureOf([&] { acceptCodexReceipt(moved, kResource, std::nullopt); }), std::nullopt);
  EXPECT_TRUE(isCodexReceiptUnchanged(receipt(), receipt()));
  // The package is equal; the identity's version alone makes the receipt count as changed.
  EXPECT_FALSE(isCodexReceiptUnchanged(receipt(), receipt(kResource, "1.2.1")));
  EXPECT_FALSE(isCodexReceiptUnchanged(receipt(), std::nullopt));
}

}  // namespace
}  // namespace korvello
