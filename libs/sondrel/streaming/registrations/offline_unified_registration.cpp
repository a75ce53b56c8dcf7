// The offline unified recognizer answers the factory's offline unified kind.
#include <memory>
#include <variant>

#include "libs/sondrel/streaming/streaming_manager_factory.h"
#include "libs/sondrel/streaming/unified_asr_manager.h"

namespace sondrel {
namespace {

// The declared return type is the base pointer, so the concrete manager converts on return.
std::shared_ptr<StreamingAsrManager> makeOfflineUnifiedManager(const StreamingManagerArguments& arguments) {
  // Throws std::bad_variant_access unless the variant holds the offline alternative; the streaming
  // unified arguments are a different type and do not pass here.
  const auto& unified = std::get<OfflineUnifiedManagerArguments>(arguments);
  return std::make_shared<UnifiedAsrManager>(unified.configuration, unified.config, unified.encoderPrecision);
}

const StreamingManagerRegistration offlineUnifiedRegistration{StreamingManagerKind::offlineUnified,
                                                              makeOfflineUnifiedManager};

}  // namespace
}  // namespace sondrel
