#include "libs/brintholm_core/tokenizers/post_processor.h"

#include "libs/brintholm_core/brintholm_core_error.h"

namespace brintholm {

std::unique_ptr<PostProcessor> PostProcessorFactory::fromConfig(const Config& config) {
  const auto type = config.child("type").asString();
  if (!type) return nullptr;
  throw BrintholmCoreError::invalidConfiguration("Unsupported PostProcessor type: " + *type);
}

}  // namespace brintholm
