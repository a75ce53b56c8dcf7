/*
 * Translates a model-support configuration to and from JSON. Writing reads the name, version and
 * device entries off the config; reading checks the document member by member, gathers plain
 * entries and hands them to the ModelSupportConfig constructor last, so a document that fails
 * partway yields no config.
 */
#include "libs/lomarind/models/model_support_json.h"

#include "core/json.h"
#include "libs/lomarind/models/json_values.h"

namespace lomarind {

using korvello::Json;
using korvello::JsonError;
using korvello::OrderedJson;

namespace {

// Checks and copies one element at a time, so a non-text element is reported under its key. An
// empty array gives an empty vector.
std::vector<std::string> stringArray(const Json& object, std::string_view key) {
  std::vector<std::string> result;
  for (const auto& element : json_values::requireArray(object, key)) {
    if (!element.is_string()) {
      throw JsonError(JsonError::Kind::wrongType, "JSON member \"" + std::string(key) + "\" is not a list of texts");
    }
    result.push_back(element.get<std::string>());
  }
  return result;
}

}  // namespace

OrderedJson toJson(const ModelSupportConfig& config) {
  OrderedJson entries = OrderedJson::array();
  for (const auto& entry : config.deviceSupports) {
    OrderedJson json = OrderedJson::object();
    // Without chips the key is left out, not written as null.
    if (entry.chips) json["chips"] = *entry.chips;
    json["identifiers"] = entry.identifiers;
    json["models"] = OrderedJson{{"default", entry.models.defaultModel}, {"supported", entry.models.supported}};
    entries.push_back(std::move(json));
  }
  OrderedJson json = OrderedJson::object();
  json["name"] = config.repoName();
  json["version"] = config.repoVersion();
  json["device_support"] = std::move(entries);
  return json;
}

ModelSupportConfig modelSupportConfigFromJson(const Json& json) {
  auto name = korvello::requireString(json, "name");
  auto version = korvello::requireString(json, "version");
  std::vector<DeviceSupport> entries;
  for (const auto& element : json_values::requireArray(json, "device_support")) {
    DeviceSupport entry;
    entry.chips = korvello::optionalString(element, "chips");
    entry.identifiers = stringArray(element, "identifiers");
    const Json& models = json_values::requireObject(element, "models");
    entry.models.defaultModel = korvello::requireString(models, "default");
    entry.models.supported = stringArray(models, "supported");
    entries.push_back(std::move(entry));
  }
  // The result can hold more entries than were read: the tests turn a one-entry document named
  // "lomarind-coreml" into six.
  return ModelSupportConfig(std::move(name), std::move(version), std::move(entries), /*includeFallback=*/true);
}

}  // namespace lomarind
