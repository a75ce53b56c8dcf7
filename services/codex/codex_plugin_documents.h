// The JSON documents that Codex produces about its configuration: the
// installed plug-ins (the app server's "plugin/installed" result), the
// registered marketplaces ("plugin marketplace list --json") and the
// configured model-context servers ("mcp list --json").
//
// Keys equal the field names; undeclared members are ignored; an optional
// field may be absent or null; a required field that is absent, null or of
// another type makes the whole document undecodable, and every decoder then
// throws `CodexPluginFailure::verificationFailed`.
// Plain values and stateless functions; thread-safe.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.h"

namespace korvello {

struct CodexInstalledPlugins {
  struct Source {
    std::string type;
    std::optional<std::string> path;
    friend bool operator==(const Source&, const Source&) = default;
  };
  struct Plugin {
    std::string id;
    std::string name;
    std::string localVersion;  // absent or null counts as ""
    bool installed = false;
    bool enabled = false;
    Source source;
    friend bool operator==(const Plugin&, const Plugin&) = default;
  };
  struct Marketplace {
    std::string name;
    std::optional<std::string> path;
    std::vector<Plugin> plugins;
    friend bool operator==(const Marketplace&, const Marketplace&) = default;
  };
  std::vector<Marketplace> marketplaces;
  // Only their number matters: an entry of any JSON type counts.
  std::size_t marketplaceLoadErrorCount = 0;
  friend bool operator==(const CodexInstalledPlugins&, const CodexInstalledPlugins&) = default;
};

struct CodexMarketplaceList {
  struct Source {
    std::string sourceType;
    std::string source;
    friend bool operator==(const Source&, const Source&) = default;
  };
  struct Marketplace {
    std::string name;
    std::optional<std::string> root;
    std::optional<Source> marketplaceSource;
    friend bool operator==(const Marketplace&, const Marketplace&) = default;
  };
  std::vector<Marketplace> marketplaces;
  friend bool operator==(const CodexMarketplaceList&, const CodexMarketplaceList&) = default;
};

struct CodexConfiguredMCP {
  struct Transport {
    std::string type;
    std::optional<std::string> command;
    std::optional<std::vector<std::string>> args;
    std::optional<std::string> cwd;
    std::optional<std::map<std::string, std::string>> env;
    std::optional<std::vector<std::string>> env_vars;
    friend bool operator==(const Transport&, const Transport&) = default;
  };
  std::string name;
  bool enabled = false;
  Transport transport;
  friend bool operator==(const CodexConfiguredMCP&, const CodexConfiguredMCP&) = default;
};

CodexInstalledPlugins decodeCodexInstalledPlugins(const nlohmann::json& result);
CodexMarketplaceList decodeCodexMarketplaceList(std::string_view standardOutput);
std::vector<CodexConfiguredMCP> decodeCodexConfiguredMCPs(std::string_view standardOutput);

}  // namespace korvello
