// The JSON form of the plug-in records (`CodexPluginPackage`,
// `CodexPluginIdentity`, `CodexPluginReceipt`, declared with the
// meeting-access catalog that stores the receipt): objects whose keys are the
// field names, every key required with its type, other keys ignored.
// `CodexInstalledPlugin` is what the client reads from Codex, and
// `CodexPluginInventory` one reading of everything Codex holds of this
// system; neither is stored.
// Stateless functions on plain values; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/meeting_access_format/meeting_access_catalog.h"

namespace korvello {

struct CodexInstalledPlugin {
  CodexPluginIdentity identity;
  bool enabled = false;
  bool isOwnedLocal = false;
  friend bool operator==(const CodexInstalledPlugin&, const CodexInstalledPlugin&) = default;
};

struct CodexPluginInventory {
  // Exactly one marketplace "korvello-local", the client's own directory,
  // added as a local source.
  bool marketplaceRegistered = false;
  // An installed plug-in of a "korvello-local" marketplace that is not ours.
  bool foreignPluginInMarketplace = false;
  // Installed plug-ins of "korvello-local" marketplaces, and those elsewhere
  // named "korvello" or "korvello@…", in Codex's order.
  std::vector<CodexInstalledPlugin> plugins;
  // Codex's listing failed on a "korvello-local" this application wrote
  // for a library whose marketplace directory is gone: that directory, and
  // whether Codex's configuration still records our plug-in of it.
  std::optional<std::string> leftoverMarketplace;
  bool leftoverPluginRecorded = false;
  friend bool operator==(const CodexPluginInventory&, const CodexPluginInventory&) = default;
};

std::string encodeCodexPluginPackage(const CodexPluginPackage& package);
std::string encodeCodexPluginIdentity(const CodexPluginIdentity& identity);
std::string encodeCodexPluginReceipt(const CodexPluginReceipt& receipt);

// Nothing when the text is not such an object (a key missing, a value of
// another type, "schemaMajor" not an integer).
std::optional<CodexPluginPackage> decodeCodexPluginPackage(std::string_view json);
std::optional<CodexPluginIdentity> decodeCodexPluginIdentity(std::string_view json);
std::optional<CodexPluginReceipt> decodeCodexPluginReceipt(std::string_view json);

}  // namespace korvello
