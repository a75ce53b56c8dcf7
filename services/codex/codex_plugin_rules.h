// The comparison rules between the plug-in records that the connect,
// reconcile and remove procedures apply. The resource package is the
// package the program carries; the expected connection is the catalog's
// plug-in connection read when an operation began.
// Stateless functions on values; thread-safe. Failures are
// `CodexPluginFailure` cases, named with each rule.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "services/codex/codex_plugin_records.h"

namespace korvello {

inline constexpr const char* kCodexPluginID = "korvello@korvello-local";

// No entry: none. Exactly one owned-local entry: it. More than one entry, or
// one that is not owned-local: `sourceConflict`.
std::optional<CodexInstalledPlugin> codexOwnedInstallation(const std::vector<CodexInstalledPlugin>& entries);

// A receipt and an owned installation belong together when their identities
// agree in plug-in id and source (versions may differ): `sourceConflict`
// otherwise.
void checkCodexReceiptAgainstInstallation(const CodexPluginReceipt& receipt, const CodexInstalledPlugin& installation);

// The resource package must have schema major 1, and a recorded receipt of
// the same version must name the same package: `packageInvalid` otherwise.
void checkCodexPackageConsistency(const CodexPluginPackage& resource, const std::optional<CodexPluginReceipt>& recorded);

// With a receipt, the installed version must be the receipt's or the
// resource package's: `sourceConflict` otherwise (replaced outside).
void checkCodexInstalledVersion(const CodexInstalledPlugin& installation,
                                const std::optional<CodexPluginReceipt>& recorded, const CodexPluginPackage& resource);

// An update is due when the connection has an identifier and no receipt, or
// a receipt of another package version.
bool isCodexUpdateDue(const std::optional<std::string>& connectionID, const std::optional<CodexPluginReceipt>& recorded,
                      const CodexPluginPackage& resource);

// A receipt answered by the client is accepted only for the resource
// package, at its version, under the plug-in's id, and from the source of
// the installation found at the start: `verificationFailed` otherwise.
void acceptCodexReceipt(const CodexPluginReceipt& answered, const CodexPluginPackage& resource,
                        const std::optional<CodexInstalledPlugin>& ownedAtStart);

// Equal in every field to the recorded receipt: no catalog write needed.
bool isCodexReceiptUnchanged(const CodexPluginReceipt& accepted, const std::optional<CodexPluginReceipt>& recorded);

}  // namespace korvello
