// What the plug-in access views show of the plug-in connection:
// `presentPluginAccess` decides the reason line and the action row from the
// connection's observed values. The reason line says what the connection
// found (the plug-in turned off or removed in Codex, another connect
// running) before its failure case, and what the user can do. On the first
// screen a removal in progress or failed draws nothing; without a
// connection nothing is drawn anywhere.
//
// Main actor only (it reads the connection). Plain values otherwise.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/settings/string_key.h"
#include "services/codex/codex_plugin_connecting.h"

namespace korvello {

enum class CodexPluginPlacement { firstRun, settings };

struct CodexPluginAccessPresentation {
  enum class Element { connectButton, cancelButton, removeButton, connectingProgress, removingProgress, connectedLabel };
  bool drawsNothing = false;
  std::optional<StringKey> failureKey;
  // The arguments of a format `failureKey`, in order; empty for a plain text.
  std::vector<std::string> failureArguments;
  std::vector<Element> actions;
};

CodexPluginAccessPresentation presentPluginAccess(const CodexPluginConnecting& connection,
                                                  CodexPluginPlacement placement);

}  // namespace korvello
