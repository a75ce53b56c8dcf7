// Makes the English Nemotron streaming recognizer for its variants.
#include <memory>
#include <variant>

#include "libs/sondrel/streaming/streaming_manager_factory.h"
#include "libs/sondrel/streaming/streaming_nemotron_asr_manager.h"

namespace sondrel {
namespace {

// Nothing here uses this object by name: constructing it is what ties the kind to the lambda.
const StreamingManagerRegistration kNemotronRegistration{
    StreamingManagerKind::nemotron, [](const StreamingManagerArguments& arguments) -> std::shared_ptr<StreamingAsrManager> {
      // std::get throws std::bad_variant_access if the variant holds another alternative, so this
      // kind must come with NemotronManagerArguments.
      const auto& nemotron = std::get<NemotronManagerArguments>(arguments);
      return std::make_shared<StreamingNemotronAsrManager>(nemotron.configuration, nemotron.requestedChunkSize);
    }};

}  // namespace
}  // namespace sondrel
