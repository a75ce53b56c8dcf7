/*
 * Turns the JSON that Codex emits into plain structs and refuses anything of an unexpected shape.
 * Small checkers test a value's type before reading it, and each leaves through `undecodable()` on
 * a mismatch, so a caller gets a complete document or an exception. The decoders combine them from
 * the outside in: fetch a member, check it, copy it into the struct. `required`, `optional` and
 * `array` hand back views into the JSON they were given, which must therefore outlive their
 * results.
 */
#include "services/codex/codex_plugin_documents.h"

#include <nlohmann/json.hpp>

#include "services/codex/codex_plugin_failure.h"

namespace korvello {
namespace {

[[noreturn]] void undecodable() { throw CodexPluginFailure(CodexPluginFailure::Case::verificationFailed); }

const Json& required(const Json& object, const char* key) {
  if (!object.is_object()) undecodable();
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) undecodable();
  return *found;
}

// Absent and null alike give nothing.
const Json* optional(const Json& object, const char* key) {
  // `find` gives `end()` on anything but an object, so without this test a string or a list would
  // pass for an object that merely lacks the key.
  if (!object.is_object()) undecodable();
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

// Nothing is converted: the number 1 is refused, not read as "1". The check comes first because
// `get` would otherwise throw the JSON library's own error type.
std::string text(const Json& value) {
  if (!value.is_string()) undecodable();
  return value.get<std::string>();
}

bool boolean(const Json& value) {
  if (!value.is_boolean()) undecodable();
  return value.get<bool>();
}

// Looping over an object would visit its member values and looping over null would visit nothing,
// so `{"marketplaces": {}}` would pass for an empty list without this check.
const Json& array(const Json& value) {
  if (!value.is_array()) undecodable();
  return value;
}

// An empty string still counts as present; a value of another type is refused, not treated as
// absent.
std::optional<std::string> optionalText(const Json& object, const char* key) {
  const Json* value = optional(object, key);
  if (value == nullptr) return std::nullopt;
  return text(*value);
}

std::vector<std::string> texts(const Json& value) {
  std::vector<std::string> out;
  for (const Json& element : array(value)) out.push_back(text(element));
  return out;
}

Json parse(std::string_view bytes) {
  // The `false` turns off the parser's exceptions; malformed or empty text then comes back as a
  // discarded value, which the next line refuses.
  Json value = Json::parse(bytes, nullptr, false);
  if (value.is_discarded()) undecodable();
  return value;
}

CodexInstalledPlugins::Plugin pluginOf(const Json& object) {
  CodexInstalledPlugins::Plugin plugin;
  plugin.id = text(required(object, "id"));
  plugin.name = text(required(object, "name"));
  plugin.localVersion = optionalText(object, "localVersion").value_or("");
  plugin.installed = boolean(required(object, "installed"));
  plugin.enabled = boolean(required(object, "enabled"));
  const Json& source = required(object, "source");
  plugin.source.type = text(required(source, "type"));
  plugin.source.path = optionalText(source, "path");
  return plugin;
}

}  // namespace

CodexInstalledPlugins decodeCodexInstalledPlugins(const Json& result) {
  CodexInstalledPlugins document;
  for (const Json& entry : array(required(result, "marketplaces"))) {
    CodexInstalledPlugins::Marketplace marketplace;
    marketplace.name = text(required(entry, "name"));
    marketplace.path = optionalText(entry, "path");
    // One bad plug-in throws out of both loops, so the marketplaces already built are dropped with
    // it.
    for (const Json& plugin : array(required(entry, "plugins"))) marketplace.plugins.push_back(pluginOf(plugin));
    document.marketplaces.push_back(std::move(marketplace));
  }
  // A present but null member is as undecodable as an absent one.
  document.marketplaceLoadErrorCount = array(required(result, "marketplaceLoadErrors")).size();
  return document;
}

CodexMarketplaceList decodeCodexMarketplaceList(std::string_view standardOutput) {
  // Kept in a local for the whole function because the loop's entries and `source` point into it.
  const Json document = parse(standardOutput);
  CodexMarketplaceList list;
  for (const Json& entry : array(required(document, "marketplaces"))) {
    CodexMarketplaceList::Marketplace marketplace;
    marketplace.name = text(required(entry, "name"));
    marketplace.root = optionalText(entry, "root");
    // The source may be missing, but a half-filled one is refused: `{"sourceType": "local"}` alone
    // throws.
    if (const Json* source = optional(entry, "marketplaceSource")) {
      marketplace.marketplaceSource =
          CodexMarketplaceList::Source{text(required(*source, "sourceType")), text(required(*source, "source"))};
    }
    list.marketplaces.push_back(std::move(marketplace));
  }
  return list;
}

std::vector<CodexConfiguredMCP> decodeCodexConfiguredMCPs(std::string_view standardOutput) {
  const Json document = parse(standardOutput);
  std::vector<CodexConfiguredMCP> servers;
  // Here the list is the top-level value itself, not a member of an object.
  for (const Json& entry : array(document)) {
    CodexConfiguredMCP server;
    server.name = text(required(entry, "name"));
    server.enabled = boolean(required(entry, "enabled"));
    const Json& transport = required(entry, "transport");
    server.transport.type = text(required(transport, "type"));
    server.transport.command = optionalText(transport, "command");
    server.transport.cwd = optionalText(transport, "cwd");
    // An absent list stays `nullopt` while `[]` becomes an empty vector, so the two remain
    // distinguishable.
    if (const Json* args = optional(transport, "args")) server.transport.args = texts(*args);
    if (const Json* vars = optional(transport, "env_vars")) server.transport.env_vars = texts(*vars);
    if (const Json* env = optional(transport, "env")) {
      // `items()` also walks lists, with the index as key: `["a"]` would become the variable "0"
      // with the value "a".
      if (!env->is_object()) undecodable();
      std::map<std::string, std::string> values;
      for (const auto& [name, value] : env->items()) values.emplace(name, text(value));
      server.transport.env = std::move(values);
    }
    servers.push_back(std::move(server));
  }
  return servers;
}

}  // namespace korvello
