/*
 * Builds an engine's failure value and moves it to and from its JSON form. The two factories go
 * through one private constructor, which also composes the message for the base class. Component
 * names come from a single table, used for the message, for writing and for reading. Encoding and
 * decoding mirror each other: the case name is the outer key, and the decoder rebuilds the value
 * through the same factories.
 */
#include "domain/transcription/full_audio_transcription_engine_error.h"

#include "core/json.h"
#include <array>

#include "core/tagged_union_json.h"

namespace korvello {
namespace {

using Component = FullAudioTranscriptionEngineError::Component;

// Position i holds the text for the Component whose value is i, so the order must follow the enum.
// These strings are also the stored form: changing one makes JSON written earlier fail to decode.
constexpr std::array<std::string_view, 5> kComponentRaw = {"runtime", "voice_activity_detection", "speech_recognition",
                                                           "speech_alignment", "speaker_diarization"};

// For an engine named "X" and speechAlignment, a processing failure reads "X: processing failed in
// speech_alignment". Resource names are left out of the message.
std::string describe(FullAudioTranscriptionEngineError::Case c, const std::string& engineName, Component component) {
  std::string text = engineName + ": ";
  text += c == FullAudioTranscriptionEngineError::Case::resourceUnavailable ? "resources unavailable for "
                                                                           : "processing failed in ";
  text += rawValue(component);
  return text;
}

// A name outside the table is an error and is not mapped to some default component, so a new
// component must enter the table before it can be read.
Component decodeComponent(const Json& object) {
  std::string raw = requireString(object, "component");
  auto component = fullAudioTranscriptionEngineComponentFromRawValue(raw);
  if (!component) throw JsonError(JsonError::Kind::invalidValue, "Unknown engine component \"" + raw + "\"");
  return *component;
}

}  // namespace

// The base class is initialized before the members, so describe reads engineName while it is still
// intact; the move into engineName_ comes afterwards.
FullAudioTranscriptionEngineError::FullAudioTranscriptionEngineError(Case c, std::string engineName,
                                                                     Component component,
                                                                     std::vector<Resource> resources)
    : Error("FullAudioTranscriptionEngineError", static_cast<int>(c), describe(c, engineName, component)),
      case_(c),
      engineName_(std::move(engineName)),
      component_(component),
      resources_(std::move(resources)) {}

FullAudioTranscriptionEngineError FullAudioTranscriptionEngineError::resourceUnavailable(
    std::string engineName, Component component, std::vector<Resource> resources) {
  return FullAudioTranscriptionEngineError(Case::resourceUnavailable, std::move(engineName), component,
                                           std::move(resources));
}

FullAudioTranscriptionEngineError FullAudioTranscriptionEngineError::processingFailed(std::string engineName,
                                                                                      Component component) {
  return FullAudioTranscriptionEngineError(Case::processingFailed, std::move(engineName), component, {});
}

// The index is not checked, so the value must be one of the five enumerators.
std::string_view rawValue(Component component) { return kComponentRaw[static_cast<std::size_t>(component)]; }

// Needs an exact, case-sensitive match: "speech_alignment" is found at index 3 and becomes
// speechAlignment, while "speechAlignment" gives nullopt.
std::optional<Component> fullAudioTranscriptionEngineComponentFromRawValue(std::string_view text) {
  for (std::size_t i = 0; i < kComponentRaw.size(); ++i)
    if (kComponentRaw[i] == text) return static_cast<Component>(i);
  return std::nullopt;
}

OrderedJson toJson(const FullAudioTranscriptionEngineError& error) {
  OrderedJson payload = OrderedJson::object();
  payload["engineName"] = error.engineName();
  payload["component"] = rawValue(error.component());
  // This case returns before the list is built, so its payload has no "resources" key at all.
  if (error.errorCase() == FullAudioTranscriptionEngineError::Case::processingFailed) {
    return taggedUnionJson("processingFailed", std::move(payload));
  }
  OrderedJson resources = OrderedJson::array();
  for (const auto& resource : error.resources()) {
    OrderedJson item = OrderedJson::object();
    item["name"] = resource.name;
    item["url"] = resource.url;
    // Written only when true; the decoder takes a missing key as false, so the value survives the
    // round trip.
    if (resource.isDamaged) item["damaged"] = true;
    resources.push_back(std::move(item));
  }
  payload["resources"] = std::move(resources);
  return taggedUnionJson("resourceUnavailable", std::move(payload));
}

FullAudioTranscriptionEngineError decodeFullAudioTranscriptionEngineError(const Json& json) {
  auto [name, payload] = taggedUnionCase(json, {"resourceUnavailable", "processingFailed"});
  std::string engineName = requireString(payload, "engineName");
  Component component = decodeComponent(payload);
  if (name == "processingFailed") {
    return FullAudioTranscriptionEngineError::processingFailed(std::move(engineName), component);
  }
  // The key is required in this case even when there is nothing to list, which holds for toJson's
  // output because it writes an empty array then.
  const Json& list = requireMember(payload, "resources");
  if (!list.is_array()) throw JsonError(JsonError::Kind::wrongType, "JSON member \"resources\" is not an array");
  std::vector<FullAudioTranscriptionEngineError::Resource> resources;
  for (const Json& item : list) {
    bool damaged = false;
    // Absent means not damaged, but a key that is present must hold a Boolean: null or 1 throws.
    if (item.contains("damaged")) {
      if (!item.at("damaged").is_boolean()) {
        throw JsonError(JsonError::Kind::wrongType, "JSON member \"damaged\" is not a Boolean");
      }
      damaged = item.at("damaged").get<bool>();
    }
    resources.push_back({requireString(item, "name"), requireString(item, "url"), damaged});
  }
  return FullAudioTranscriptionEngineError::resourceUnavailable(std::move(engineName), component,
                                                                std::move(resources));
}

}  // namespace korvello
