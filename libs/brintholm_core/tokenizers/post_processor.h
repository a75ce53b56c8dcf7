// Post-processors: add a model's special tokens around encoded tokens, built
// from the "post_processor" object of "tokenizer.json" by its "type". No
// type is built yet, so every typed object is refused and data that needs
// one fails to load instead of encoding without its special tokens.
// TODO(#76): the post-processor types.
//
// Members are immutable; any thread may call one at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/brintholm_core/config.h"

namespace brintholm {

class PostProcessor {
public:
  virtual ~PostProcessor() = default;
  virtual std::vector<std::string> postProcess(const std::vector<std::string>& tokens,
                                               const std::optional<std::vector<std::string>>& tokensPair,
                                               bool addSpecialTokens) const = 0;
};

struct PostProcessorFactory {
  // Nothing without an object or a string "type"; refuses every type
  // ("Unsupported PostProcessor type: <type>").
  static std::unique_ptr<PostProcessor> fromConfig(const Config& config);
};

}  // namespace brintholm
