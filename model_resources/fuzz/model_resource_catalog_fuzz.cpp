// libFuzzer target of the catalog decoder: every input ends in a validated
// catalog or a `ModelResourceCatalogError`; anything else escapes and fails
// the run. An accepted catalog must also keep its invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model_resources/model_resource_catalog.h"

using korvello::ModelResourceCatalog;
using korvello::ModelResourceCatalogError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    ModelResourceCatalog catalog = ModelResourceCatalog::decode(text);
    if (catalog.schemaVersion() != 1) std::abort();
    if (catalog.resourcesByID().size() != catalog.resources().size()) std::abort();
    if (catalog.configurationSetsByID().size() != catalog.configurationSets().size()) std::abort();
    for (const auto& set : catalog.configurationSets()) {
      // Every set of an accepted catalog resolves.
      auto resolution = catalog.resourcesForConfigurationSetIDs({set.id}, true);
      if (resolution.required.size() != set.requiredResourceIDs.size()) std::abort();
    }
  } catch (const ModelResourceCatalogError&) {
  }
  return 0;
}
