// The records of the model-resource catalog: one resource with its files and
// where they come from, and one configuration set. Plain values that compare
// field by field; `to_json` writes them under the catalog's own keys.
// Immutable once built, shareable.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_url.h"

namespace korvello {

struct ModelResourceFileDescriptor {
  struct Source {
    std::string sourceID;  // "sourceId" in the document
    std::string sourcePath;
    std::string url;  // an absolute URL, kept as the catalog spells it

    friend bool operator==(const Source&, const Source&) = default;
  };

  std::string relativePath;
  std::int64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
  Source source;

  friend bool operator==(const ModelResourceFileDescriptor&, const ModelResourceFileDescriptor&) = default;
};

struct ModelResourceDescriptor {
  enum class Kind { file, directory };

  std::string id;
  std::string displayName;
  Kind kind = Kind::file;
  std::string artifactRevision;
  std::string finalRelativePath;
  std::vector<std::string> supportedPlatforms;
  std::vector<std::string> expectedAbsentPaths;
  std::vector<ModelResourceFileDescriptor> files;
  std::vector<ModelResourceFileDescriptor> optionalFiles;

  friend bool operator==(const ModelResourceDescriptor&, const ModelResourceDescriptor&) = default;
};

struct ModelResourceConfigurationSet {
  std::string id;
  std::vector<std::string> requiredResourceIDs;
  std::vector<std::string> optionalResourceIDs;

  friend bool operator==(const ModelResourceConfigurationSet&, const ModelResourceConfigurationSet&) = default;
};

// "file" and "directory".
std::string_view rawValue(ModelResourceDescriptor::Kind kind);
std::optional<ModelResourceDescriptor::Kind> modelResourceKindFromRawValue(std::string_view text);

// Where the installed object of `descriptor` lies: the models directory with
// `finalRelativePath` appended, marked as a directory for a directory resource.
FileURL finalURL(const ModelResourceDescriptor& descriptor, const FileURL& modelsDirectory);
// Where one catalog file of a resource lies when the resource's object is at
// `root`: inside the directory, or the root itself for a file resource.
FileURL fileURL(const ModelResourceDescriptor& descriptor, const ModelResourceFileDescriptor& file,
                const FileURL& root);

void to_json(nlohmann::json& json, const ModelResourceFileDescriptor::Source& source);
void to_json(nlohmann::json& json, const ModelResourceFileDescriptor& file);
void to_json(nlohmann::json& json, const ModelResourceDescriptor& descriptor);
void to_json(nlohmann::json& json, const ModelResourceConfigurationSet& set);

}  // namespace korvello
