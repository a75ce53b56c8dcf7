// The per-language grammar pipelines: each language's classify, verbalize
// and (English, Hindi) post-process grammars, loaded together on the
// language's first call, run through the classify-verbalize driver.
#pragma once

#include "libs/oskeline/src/fst/grammar_global.h"

#include <optional>
#include <string>
#include <string_view>

namespace oskeline::fst {

// Loads every grammar given (in order) before using any; absent when one of
// them failed to load. A text above the engine's limit is normalized
// sentence by sentence (see long_text.h).
std::optional<std::string> runPipeline(const GrammarGlobal& classify, const GrammarGlobal& verbalize,
                                       const GrammarGlobal* post, std::string_view input, std::string_view joiner);

#define OSKELINE_LANGUAGE_PIPELINE(lang)                   \
  namespace lang {                                         \
  extern const GrammarGlobal CLASSIFY;                     \
  extern const GrammarGlobal VERBALIZE;                    \
  std::optional<std::string> normalize(std::string_view text); \
  }

OSKELINE_LANGUAGE_PIPELINE(en)
OSKELINE_LANGUAGE_PIPELINE(de)
OSKELINE_LANGUAGE_PIPELINE(es)
OSKELINE_LANGUAGE_PIPELINE(fr)
OSKELINE_LANGUAGE_PIPELINE(hi)
OSKELINE_LANGUAGE_PIPELINE(ja)
OSKELINE_LANGUAGE_PIPELINE(zh)
#undef OSKELINE_LANGUAGE_PIPELINE

namespace en {
extern const GrammarGlobal POST;
}
namespace hi {
extern const GrammarGlobal POST;
}

}  // namespace oskeline::fst
