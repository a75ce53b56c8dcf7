/*
 * Converts the plug-in records to JSON text and back. Encoding and decoding each rest on one
 * helper per record, and the receipt reuses the identity and package helpers for its two nested
 * objects. Decoding parses first, then checks the required keys and their types before it builds a
 * record, so a failed step yields nothing instead of a partial record.
 */
#include "services/codex/codex_plugin_records.h"

#include <nlohmann/json.hpp>

namespace korvello {
namespace {

using Json = nlohmann::json;

Json packageObject(const CodexPluginPackage& package) {
  return Json{{"version", package.version},
              {"sha256", package.sha256},
              {"sourceRevision", package.sourceRevision},
              {"schemaMajor", package.schemaMajor}};
}

Json identityObject(const CodexPluginIdentity& identity) {
  return Json{{"pluginID", identity.pluginID}, {"source", identity.source}, {"version", identity.version}};
}

// A missing key and a value of another type both give nothing; the type is tested first because
// get<std::string>() throws on a non-string. An empty string passes.
std::optional<std::string> recordStringMember(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<CodexPluginPackage> packageOf(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  auto version = recordStringMember(object, "version");
  auto sha256 = recordStringMember(object, "sha256");
  auto sourceRevision = recordStringMember(object, "sourceRevision");
  auto schemaMajor = object.find("schemaMajor");
  // is_number_integer() goes by how the number was written: 1 passes, while 1.0 and 1.5 are parsed
  // as floating point and refused.
  if (!version || !sha256 || !sourceRevision || schemaMajor == object.end() || !schemaMajor->is_number_integer()) {
    return std::nullopt;
  }
  // The fields are filled by position and three of them are strings, so a changed order in the
  // struct would still compile and mix them up.
  return CodexPluginPackage{*version, *sha256, *sourceRevision, schemaMajor->get<std::int64_t>()};
}

std::optional<CodexPluginIdentity> identityOf(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  auto pluginID = recordStringMember(object, "pluginID");
  auto source = recordStringMember(object, "source");
  auto version = recordStringMember(object, "version");
  if (!pluginID || !source || !version) return std::nullopt;
  return CodexPluginIdentity{*pluginID, *source, *version};
}

std::optional<Json> parseRecordJson(std::string_view json) {
  // The false turns parse exceptions off: malformed text comes back as a discarded value, which
  // the next line turns into nothing.
  Json value = Json::parse(json, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace

std::string encodeCodexPluginPackage(const CodexPluginPackage& package) { return packageObject(package).dump(); }

std::string encodeCodexPluginIdentity(const CodexPluginIdentity& identity) {
  return identityObject(identity).dump();
}

std::string encodeCodexPluginReceipt(const CodexPluginReceipt& receipt) {
  return Json{{"identity", identityObject(receipt.identity)}, {"package", packageObject(receipt.package)}}.dump();
}

std::optional<CodexPluginPackage> decodeCodexPluginPackage(std::string_view json) {
  auto value = parseRecordJson(json);
  if (!value) return std::nullopt;
  return packageOf(*value);
}

std::optional<CodexPluginIdentity> decodeCodexPluginIdentity(std::string_view json) {
  auto value = parseRecordJson(json);
  if (!value) return std::nullopt;
  return identityOf(*value);
}

std::optional<CodexPluginReceipt> decodeCodexPluginReceipt(std::string_view json) {
  auto value = parseRecordJson(json);
  if (!value || !value->is_object()) return std::nullopt;
  auto identity = value->find("identity");
  auto package = value->find("package");
  if (identity == value->end() || package == value->end()) return std::nullopt;
  auto decodedIdentity = identityOf(*identity);
  auto decodedPackage = packageOf(*package);
  if (!decodedIdentity || !decodedPackage) return std::nullopt;
  return CodexPluginReceipt{*decodedIdentity, *decodedPackage};
}

}  // namespace korvello
