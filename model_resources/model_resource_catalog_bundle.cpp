// Loading from the bundle lives apart from decoding, so that the decoder builds
// without the bundle's generated build values (the fuzz target).
#include "core/posix_file.h"
#include "model_resources/model_resource_catalog.h"
#include "platform/bundle/bundle.h"

namespace korvello {

ModelResourceCatalog ModelResourceCatalog::loadBundled(const Bundle& bundle) {
  std::optional<std::string> path = bundle.resourcePath("model-resource-catalog", "json");
  if (!path) throw ModelResourceCatalogError::bundledCatalogMissing();
  return decode(readFileContents(*path));
}

}  // namespace korvello
