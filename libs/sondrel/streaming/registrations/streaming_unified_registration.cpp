// The streaming unified recognizer answers the factory's streaming unified kind.
#include <memory>
#include <variant>

#include "libs/sondrel/streaming/streaming_manager_factory.h"
#include "libs/sondrel/streaming/streaming_unified_asr_manager.h"

namespace sondrel {
namespace {

// Matches the offline unified maker field for field, but reads its own argument type and builds a
// different manager.
std::shared_ptr<StreamingAsrManager> makeStreamingUnifiedManager(const StreamingManagerArguments& arguments) {
  // Kind and alternative must agree: any other alternative held in the variant makes std::get
  // throw std::bad_variant_access.
  const auto& unified = std::get<StreamingUnifiedManagerArguments>(arguments);
  return std::make_shared<StreamingUnifiedAsrManager>(unified.configuration, unified.config, unified.encoderPrecision);
}

// This object is never named again; its construction pairs the kind with the maker.
const StreamingManagerRegistration streamingUnifiedRegistration{StreamingManagerKind::streamingUnified,
                                                                makeStreamingUnifiedManager};

}  // namespace
}  // namespace sondrel
