// The models of one multilingual variant folder, loaded once and adopted by
// any number of recognizers (`StreamingNemotronMultilingualAsrManager::
// preloadShared` and `loadFromShared`). Copies share the model and tokenizer
// objects.
//
// Immutable after the preload; any thread.
#pragma once

#include <memory>

#include "libs/sondrel/streaming/nemotron_multilingual_streaming_config.h"
#include "libs/sondrel/streaming/nemotron_multilingual_tokenizer.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

struct SharedNemotronMultilingualModels {
  std::shared_ptr<korvello::MLModel> encoder;
  std::shared_ptr<korvello::MLModel> decoder;
  std::shared_ptr<korvello::MLModel> joint;
  std::shared_ptr<korvello::MLModel> decoderJoint;
  std::shared_ptr<korvello::MLModel> decoderJointArgmax;
  std::shared_ptr<korvello::MLModel> decoderJointNoEncProj;
  std::shared_ptr<korvello::MLModel> jointNoEncProjBatched;
  bool encoderIsStateful = false;
  NemotronMultilingualStreamingConfig config;
  std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
  korvello::MLModelConfiguration mlConfiguration;
};

}  // namespace sondrel
