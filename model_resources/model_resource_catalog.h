// `ModelResourceCatalog`: the validated catalog of model resources that the
// application bundle carries as "model-resource-catalog.json", and the
// configuration sets that group the resources one transcription
// configuration needs.
//
//   ModelResourceCatalog catalog = ModelResourceCatalog::loadBundled(Bundle::main(), fileSystem);
//   auto [required, optional] = catalog.resourcesForConfigurationSetIDs({setID}, true);
//
// A document that breaks any rule is rejected whole with a
// `ModelResourceCatalogError`; there is no partial catalog. Every identifier
// is unique within its kind, every set names only known resources and no two
// resources' final locations lie inside one another.
//
// Immutable value, copied to each holder and read concurrently without locks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/relative_path.h"  // the catalog's relative-path rule
#include "model_resources/model_resource_descriptor.h"

namespace korvello {

class Bundle;
class DurableFileSystem;

class ModelResourceCatalogError : public Error {
public:
  enum class Case {
    decodingFailed = 0,
    unsupportedSchemaVersion = 1,
    duplicateResourceID = 2,
    duplicateConfigurationSetID = 3,
    invalidResource = 4,
    invalidConfigurationSet = 5,
    unknownResourceID = 6,
    unknownConfigurationSetID = 7,
    bundledCatalogMissing = 8,
  };

  static ModelResourceCatalogError decodingFailed(std::string decoderText);
  static ModelResourceCatalogError unsupportedSchemaVersion(std::int64_t version);
  static ModelResourceCatalogError duplicateResourceID(std::string id);
  static ModelResourceCatalogError duplicateConfigurationSetID(std::string id);
  static ModelResourceCatalogError invalidResource(std::string id);
  static ModelResourceCatalogError invalidConfigurationSet(std::string id);
  static ModelResourceCatalogError unknownResourceID(std::string id);
  static ModelResourceCatalogError unknownConfigurationSetID(std::string id);
  static ModelResourceCatalogError bundledCatalogMissing();

  Case errorCase() const { return case_; }
  // The decoder's text of `decodingFailed`, the identifier of the cases that
  // carry one, empty otherwise.
  const std::string& text() const { return text_; }
  // The version of `unsupportedSchemaVersion`, 0 otherwise.
  std::int64_t version() const { return version_; }

  friend bool operator==(const ModelResourceCatalogError& a, const ModelResourceCatalogError& b) {
    return a.case_ == b.case_ && a.text_ == b.text_ && a.version_ == b.version_;
  }

private:
  ModelResourceCatalogError(Case c, std::string text, std::int64_t version);
  Case case_;
  std::string text_;
  std::int64_t version_;
};

std::string_view caseName(ModelResourceCatalogError::Case c);

class ModelResourceCatalog {
public:
  // Decodes and validates a catalog document. Throws `ModelResourceCatalogError`;
  // a document longer than 1 MiB or nested deeper than 32 levels is refused
  // as `decodingFailed` before anything is built from it.
  static ModelResourceCatalog decode(std::string_view data);
  // Reads "model-resource-catalog.json" of the bundle: `bundledCatalogMissing`
  // when the bundle has none; a read failure passes on as the `FileError` it
  // is; decoding errors as above. The document is read through `fileSystem`.
  static ModelResourceCatalog loadBundled(const Bundle& bundle, DurableFileSystem& fileSystem);
  // Test hook: a catalog of these resources, exempt from the document's
  // rules, for states that no valid document can describe.
  static ModelResourceCatalog unvalidatedForTesting(std::vector<ModelResourceDescriptor> resources);

  std::int64_t schemaVersion() const { return schemaVersion_; }
  // In document order.
  const std::vector<ModelResourceDescriptor>& resources() const { return resources_; }
  const std::vector<ModelResourceConfigurationSet>& configurationSets() const { return configurationSets_; }
  const std::unordered_map<std::string, ModelResourceDescriptor>& resourcesByID() const { return resourcesByID_; }
  const std::unordered_map<std::string, ModelResourceConfigurationSet>& configurationSetsByID() const {
    return configurationSetsByID_;
  }

  struct Resolution {
    std::vector<ModelResourceDescriptor> required;
    std::vector<ModelResourceDescriptor> optional;  // empty unless asked for
  };
  // The resources of the given sets, each once, in the order of first
  // occurrence; a resource that one set requires is never also optional.
  // Throws `unknownConfigurationSetID` or `unknownResourceID`.
  Resolution resourcesForConfigurationSetIDs(const std::vector<std::string>& setIDs, bool includeOptional) const;

private:
  ModelResourceCatalog() = default;

  std::int64_t schemaVersion_ = 1;
  std::vector<ModelResourceDescriptor> resources_;
  std::vector<ModelResourceConfigurationSet> configurationSets_;
  std::unordered_map<std::string, ModelResourceDescriptor> resourcesByID_;
  std::unordered_map<std::string, ModelResourceConfigurationSet> configurationSetsByID_;
};

}  // namespace korvello
