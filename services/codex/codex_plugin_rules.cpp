/*
 * Compares the plug-in's installation, its recorded receipt and the carried package, and throws a
 * CodexPluginFailure when they contradict each other. The checks return nothing on success, so a
 * caller simply goes on when they do not throw; two predicates answer whether an update is due and
 * whether a receipt is already recorded. No state is kept between calls.
 */
#include "services/codex/codex_plugin_rules.h"

#include "services/codex/codex_plugin_failure.h"

namespace korvello {

std::optional<CodexInstalledPlugin> codexOwnedInstallation(const std::vector<CodexInstalledPlugin>& entries) {
  if (entries.empty()) return std::nullopt;
  // front() may be read here because the empty list has already returned. Two entries are refused
  // even when both are owned-local.
  if (entries.size() > 1 || !entries.front().isOwnedLocal) {
    throw CodexPluginFailure(CodexPluginFailure::Case::sourceConflict);
  }
  return entries.front();
}

void checkCodexReceiptAgainstInstallation(const CodexPluginReceipt& receipt, const CodexInstalledPlugin& installation) {
  if (receipt.identity.pluginID != installation.identity.pluginID ||
      receipt.identity.source != installation.identity.source) {
    throw CodexPluginFailure(CodexPluginFailure::Case::sourceConflict);
  }
}

void checkCodexPackageConsistency(const CodexPluginPackage& resource, const std::optional<CodexPluginReceipt>& recorded) {
  // Tested before the receipt is looked at, so it holds without one too.
  if (resource.schemaMajor != 1) throw CodexPluginFailure(CodexPluginFailure::Case::packageInvalid);
  // One release version never stands for two different packages.
  if (recorded && recorded->package.version == resource.version &&
      (recorded->package.sha256 != resource.sha256 || recorded->package.sourceRevision != resource.sourceRevision ||
       recorded->package.schemaMajor != 1)) {
    throw CodexPluginFailure(CodexPluginFailure::Case::packageInvalid);
  }
}

void checkCodexInstalledVersion(const CodexInstalledPlugin& installation,
                                const std::optional<CodexPluginReceipt>& recorded, const CodexPluginPackage& resource) {
  if (!recorded) return;
  const std::string& version = installation.identity.version;
  // With receipt 1.1.0 and resource 1.2.0, an installed 1.1.0 or 1.2.0 passes and 1.0.9 throws.
  if (version != recorded->identity.version && version != resource.version) {
    throw CodexPluginFailure(CodexPluginFailure::Case::sourceConflict);
  }
}

bool isCodexUpdateDue(const std::optional<std::string>& connectionID, const std::optional<CodexPluginReceipt>& recorded,
                      const CodexPluginPackage& resource) {
  // Versions are compared for difference, not order: receipt 1.3.0 against resource 1.2.0 is also
  // due. An equal version with another digest is not, and checkCodexPackageConsistency throws for
  // that case.
  return connectionID && (!recorded || recorded->package.version != resource.version);
}

void acceptCodexReceipt(const CodexPluginReceipt& answered, const CodexPluginPackage& resource,
                        const std::optional<CodexInstalledPlugin>& ownedAtStart) {
  const CodexPluginPackage& package = answered.package;
  // Without an installation at the start there is no source to compare, so whatever source the
  // receipt names is accepted.
  const bool accepted = package.version == resource.version && package.sha256 == resource.sha256 &&
                        package.sourceRevision == resource.sourceRevision && package.schemaMajor == 1 &&
                        answered.identity.version == resource.version && answered.identity.pluginID == kCodexPluginID &&
                        (!ownedAtStart || ownedAtStart->identity.source == answered.identity.source);
  if (!accepted) throw CodexPluginFailure(CodexPluginFailure::Case::verificationFailed);
}

bool isCodexReceiptUnchanged(const CodexPluginReceipt& accepted, const std::optional<CodexPluginReceipt>& recorded) {
  return recorded && *recorded == accepted;
}

}  // namespace korvello
