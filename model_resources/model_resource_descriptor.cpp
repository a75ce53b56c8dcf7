/*
 * Converts catalog records to JSON and works out where their files lie on disk. `finalURL` places
 * a resource under the models directory, and `fileURL` then places a single file relative to that
 * object or to any other root, such as a staged copy. The `to_json` overloads build on each other:
 * a resource writes its files, and a file writes its source.
 */
#include "model_resources/model_resource_descriptor.h"

#include <nlohmann/json.hpp>

#include <array>

#include "core/raw_value.h"

namespace korvello {

std::string_view rawValue(ModelResourceDescriptor::Kind kind) {
  switch (kind) {
    case ModelResourceDescriptor::Kind::file: return "file";
    case ModelResourceDescriptor::Kind::directory: return "directory";
  }
  return "file";
}

std::optional<ModelResourceDescriptor::Kind> modelResourceKindFromRawValue(std::string_view text) {
  // The search covers just the kinds listed here, so a new enumerator needs an entry in this array
  // as well as a case in `rawValue`.
  constexpr std::array kinds{ModelResourceDescriptor::Kind::file, ModelResourceDescriptor::Kind::directory};
  return valueFromRawText(kinds, text);
}

FileURL finalURL(const ModelResourceDescriptor& descriptor, const FileURL& modelsDirectory) {
  return modelsDirectory.appending(descriptor.finalRelativePath,
                                   descriptor.kind == ModelResourceDescriptor::Kind::directory);
}

FileURL fileURL(const ModelResourceDescriptor& descriptor, const ModelResourceFileDescriptor& file,
                const FileURL& root) {
  // A file resource is itself the object at `root`, so `relativePath` is ignored. For a directory
  // at `/m/a`, the file `x/f.bin` gives `/m/a/x/f.bin`.
  if (descriptor.kind == ModelResourceDescriptor::Kind::file) return root;
  return root.appending(file.relativePath, false);
}

void to_json(nlohmann::json& json, const ModelResourceFileDescriptor::Source& source) {
  json = nlohmann::json{{"sourceId", source.sourceID}, {"sourcePath", source.sourcePath}, {"url", source.url}};
}

void to_json(nlohmann::json& json, const ModelResourceFileDescriptor& file) {
  json = nlohmann::json{
      {"relativePath", file.relativePath}, {"size", file.size}, {"sha256", file.sha256}, {"source", file.source}};
}

void to_json(nlohmann::json& json, const ModelResourceDescriptor& descriptor) {
  // The library finds the file overload by argument-dependent lookup for both vectors of files. An
  // empty vector is written as an empty array, so its key stays present.
  json = nlohmann::json{{"id", descriptor.id},
                        {"displayName", descriptor.displayName},
                        {"kind", rawValue(descriptor.kind)},
                        {"artifactRevision", descriptor.artifactRevision},
                        {"finalRelativePath", descriptor.finalRelativePath},
                        {"supportedPlatforms", descriptor.supportedPlatforms},
                        {"expectedAbsentPaths", descriptor.expectedAbsentPaths},
                        {"files", descriptor.files},
                        {"optionalFiles", descriptor.optionalFiles}};
}

void to_json(nlohmann::json& json, const ModelResourceConfigurationSet& set) {
  json = nlohmann::json{
      {"id", set.id}, {"requiredResourceIDs", set.requiredResourceIDs}, {"optionalResourceIDs", set.optionalResourceIDs}};
}

}  // namespace korvello
