// Loading from the bundle lives apart from decoding, so that the decoder builds
// without the bundle's generated build values (the fuzz target).
#include "core/durable_file_system.h"
#include "core/durable_write.h"
#include "core/file_url.h"
#include "model_resources/model_resource_catalog.h"
#include "platform/bundle/bundle.h"

namespace korvello {

ModelResourceCatalog ModelResourceCatalog::loadBundled(const Bundle& bundle, DurableFileSystem& fileSystem) {
  std::optional<std::string> path = bundle.resourcePath("model-resource-catalog", "json");
  if (!path) throw ModelResourceCatalogError::bundledCatalogMissing();
  return decode(readFileContents(fileSystem, FileURL::file(*path)));
}

}  // namespace korvello
