// `createManager`: turns a streaming model variant into a recognizer that
// is ready to load its models. The variant's row becomes one
// `StreamingManagerArguments` record of its kind, handed to the maker that
// the recognizer of that kind registered.
//
// How a recognizer registers: a file in streaming/registrations/ holds one
//   static const StreamingManagerRegistration registration{StreamingManagerKind::nemotron, makeNemotron};
// The folder is linked as objects, so such a file needs no other edit.
//
// Thread rule: any thread; the registry is locked. Ownership rule: the
// caller owns the returned recognizer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "libs/sondrel/hub/unified_encoder_precision.h"
#include "libs/sondrel/streaming/streaming_asr_manager.h"
#include "libs/sondrel/streaming/streaming_model_variant.h"
#include "libs/sondrel/streaming/unified_config.h"
#include "platform/mlmodel/ml_model_configuration.h"

namespace sondrel {

enum class StreamingManagerKind { endOfUtterance, nemotron, streamingUnified, offlineUnified };

std::string_view rawValue(StreamingManagerKind kind);

struct EouManagerArguments {
  korvello::MLModelConfiguration configuration;
  StreamingChunkSize chunkSize = StreamingChunkSize::ms160;
  std::int64_t eouDebounceMs = 1280;
  bool debugFeatures = false;
};

struct NemotronManagerArguments {
  korvello::MLModelConfiguration configuration;
  NemotronChunkSize requestedChunkSize = NemotronChunkSize::ms1120;
};

struct StreamingUnifiedManagerArguments {
  korvello::MLModelConfiguration configuration;
  UnifiedConfig config;
  UnifiedEncoderPrecision encoderPrecision = UnifiedEncoderPrecision::int8;
};

struct OfflineUnifiedManagerArguments {
  korvello::MLModelConfiguration configuration;
  UnifiedConfig config;
  UnifiedEncoderPrecision encoderPrecision = UnifiedEncoderPrecision::int8;
};

using StreamingManagerArguments = std::variant<EouManagerArguments, NemotronManagerArguments,
                                               StreamingUnifiedManagerArguments, OfflineUnifiedManagerArguments>;

StreamingManagerKind kindOf(const StreamingManagerArguments& arguments);

// The variant's arguments: the given configuration, or a default one (all
// compute units, no low-precision accumulation).
StreamingManagerArguments streamingManagerArguments(StreamingModelVariant variant,
                                                    std::optional<korvello::MLModelConfiguration> configuration);

using StreamingManagerMaker = std::function<std::shared_ptr<StreamingAsrManager>(const StreamingManagerArguments&)>;

// Registers the maker of a kind for the program's life; a second maker for
// one kind is a programming error (asserts).
struct StreamingManagerRegistration {
  StreamingManagerRegistration(StreamingManagerKind kind, StreamingManagerMaker maker);
};

// Throws ASRError processingFailed "No streaming manager is registered for
// <variant's raw value>" when no recognizer of the variant's kind registered.
std::shared_ptr<StreamingAsrManager> createManager(StreamingModelVariant variant,
                                                   std::optional<korvello::MLModelConfiguration> configuration);

namespace detail {
// Puts `maker` (possibly empty) in the kind's place and returns what was
// there; for the test override.
StreamingManagerMaker exchangeStreamingManagerMaker(StreamingManagerKind kind, StreamingManagerMaker maker);
}  // namespace detail

}  // namespace sondrel
