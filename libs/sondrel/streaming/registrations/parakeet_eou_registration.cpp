// Makes the end-of-utterance streaming recognizer for its variants.
#include <memory>
#include <variant>

#include "libs/sondrel/streaming/streaming_eou_asr_manager.h"
#include "libs/sondrel/streaming/streaming_manager_factory.h"

namespace sondrel {
namespace {

// The lambda spells out its return type because make_shared yields a pointer to the derived
// manager, not to the base.
const StreamingManagerRegistration kParakeetEouRegistration{
    StreamingManagerKind::endOfUtterance,
    [](const StreamingManagerArguments& arguments) -> std::shared_ptr<StreamingAsrManager> {
      // Binds by reference without a copy, and throws std::bad_variant_access for any other
      // alternative.
      const auto& eou = std::get<EouManagerArguments>(arguments);
      return std::make_shared<StreamingEouAsrManager>(eou.configuration, eou.chunkSize, eou.eouDebounceMs,
                                                      eou.debugFeatures);
    }};

}  // namespace
}  // namespace sondrel
