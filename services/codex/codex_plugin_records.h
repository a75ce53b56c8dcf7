// The JSON form of the plug-in records (`CodexPluginPackage`,
// `CodexPluginIdentity`, `CodexPluginReceipt`, declared with the
// meeting-access catalog that stores the receipt): objects whose keys are the
// field names, every key required with its type, other keys ignored.
// `CodexInstalledPlugin` is what the client reads from Codex; never stored.
// Stateless functions on plain values; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/meeting_access_format/meeting_access_catalog.h"

namespace korvello {

struct CodexInstalledPlugin {
  CodexPluginIdentity identity;
  bool enabled = false;
  bool isOwnedLocal = false;
  friend bool operator==(const CodexInstalledPlugin&, const CodexInstalledPlugin&) = default;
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
