// Which model folders suit which hardware: `ModelSupport` (a default and the
// supported and disabled folders), `DeviceSupport` (hardware identifier
// prefixes and their models) and `ModelSupportConfig` (the entries of one
// repository, merged with the built-in configuration when it names one of
// its siblings, and the lookup by hardware identifier).
//
//   ModelSupportConfig config("my-repo", "1.0", entries, /*includeFallback=*/true);
//   ModelSupport models = config.modelSupport(brintholm::ProcessInfo::hwModel());
//
// The JSON form is in model_support_json.h. Plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lomarind {

struct ModelSupport {
  std::string defaultModel;  // the file format's "default"
  std::vector<std::string> supported;
  // Known models that do not suit the hardware; a configuration fills it in
  // the order of its known models.
  std::vector<std::string> disabled;

  friend bool operator==(const ModelSupport&, const ModelSupport&) = default;
};

struct DeviceSupport {
  std::optional<std::string> chips;  // informational, never matched
  std::vector<std::string> identifiers;  // hardware identifier prefixes
  ModelSupport models;

  friend bool operator==(const DeviceSupport&, const DeviceSupport&) = default;
};

class ModelSupportConfig {
public:
  // With `includeFallback`, a `repoName` contained in the built-in
  // configuration's name merges the entries with the built-in ones. The
  // known models and the default entry are derived here, once.
  ModelSupportConfig(std::string repoName, std::string repoVersion, std::vector<DeviceSupport> deviceSupports,
                     bool includeFallback);

  const std::string& repoName() const { return repoName_; }
  const std::string& repoVersion() const { return repoVersion_; }
  const std::vector<std::string>& knownModels() const { return knownModels_; }
  const DeviceSupport& defaultSupport() const { return defaultSupport_; }

  // Setting the entries later leaves the derived values as they were.
  std::vector<DeviceSupport> deviceSupports;

  // The models of the entry with the longest identifier that `hwModel`
  // begins with (the first of equally long ones), else the default entry's.
  // Logs the match at debug level, its absence at info level.
  ModelSupport modelSupport(std::string_view hwModel) const;

  friend bool operator==(const ModelSupportConfig&, const ModelSupportConfig&) = default;

private:
  std::string repoName_;
  std::string repoVersion_;
  std::vector<std::string> knownModels_;
  DeviceSupport defaultSupport_;
};

}  // namespace lomarind
