#include "libs/oskeline/src/fst/pipelines.h"

#include "libs/oskeline/src/fst/driver.h"
#include "libs/oskeline/src/fst/engine.h"
#include "libs/oskeline/src/fst/long_text.h"

namespace oskeline::fst {

std::optional<std::string> runPipeline(const GrammarGlobal& classify, const GrammarGlobal& verbalize,
                                       const GrammarGlobal* post, std::string_view input, std::string_view joiner) {
  const Grammar* classifyGrammar = classify.grammar();
  const Grammar* verbalizeGrammar = verbalize.grammar();
  const Grammar* postGrammar = post ? post->grammar() : nullptr;
  if (!classifyGrammar || !verbalizeGrammar || (post && !postGrammar)) return std::nullopt;
  const std::vector<TextPiece> pieces = long_text_pieces(input, engine::kMaxTextBytes);
  if (pieces.size() == 1) return driver::run(*classifyGrammar, *verbalizeGrammar, postGrammar, input, joiner);
  std::string spoken;
  for (const TextPiece& piece : pieces) {
    spoken += driver::run(*classifyGrammar, *verbalizeGrammar, postGrammar, piece.text, joiner);
    spoken += piece.after;
  }
  return spoken;
}

// Constant-initialized: the member is looked up on the first load.
#define OSKELINE_LANGUAGE(lang, joiner, post)                                            \
  namespace lang {                                                                     \
  const GrammarGlobal CLASSIFY(#lang "_classify.fst");                         \
  const GrammarGlobal VERBALIZE(#lang "_verbalize.fst");                       \
  std::optional<std::string> normalize(std::string_view text) {                        \
    return runPipeline(CLASSIFY, VERBALIZE, post, text, joiner);                       \
  }                                                                                    \
  }

namespace en {
extern const GrammarGlobal POST;
}
namespace hi {
extern const GrammarGlobal POST;
}

OSKELINE_LANGUAGE(en, " ", &en::POST)
OSKELINE_LANGUAGE(de, " ", nullptr)
OSKELINE_LANGUAGE(es, " ", nullptr)
OSKELINE_LANGUAGE(fr, " ", nullptr)
OSKELINE_LANGUAGE(hi, " ", &hi::POST)
OSKELINE_LANGUAGE(ja, "", nullptr)
OSKELINE_LANGUAGE(zh, "", nullptr)
#undef OSKELINE_LANGUAGE

namespace en {
const GrammarGlobal POST("en_postprocess.fst");
}
namespace hi {
const GrammarGlobal POST("hi_postprocess.fst");
}

}  // namespace oskeline::fst
