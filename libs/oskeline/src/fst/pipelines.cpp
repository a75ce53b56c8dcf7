#include "libs/oskeline/src/fst/pipelines.h"

#include "libs/oskeline/src/fst/driver.h"
#include "libs/oskeline/src/fst/engine.h"
#include "libs/oskeline/src/fst/long_text.h"
#include "libs/oskeline/src/text_routines.h"

#include <algorithm>

namespace oskeline::fst {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// One piece within the engine's limit. A token that no verbalization reads
// would vanish from the spoken text; such a piece is read again word by
// word, and a word that still loses a token stays as it is written.
std::string runPiece(const Grammar& classify, const Grammar& verbalize, const Grammar* post, std::string_view piece,
                     std::string_view joiner) {
  driver::RunStats stats;
  std::string spoken = driver::run(classify, verbalize, post, piece, joiner, {}, &stats);
  if (stats.droppedTokens == 0) return spoken;
  // A piece that is one word would only be read again as it was.
  if (std::none_of(piece.begin(), piece.end(), isSpace)) return std::string(piece);
  std::string kept;
  std::size_t position = 0;
  while (position < piece.size()) {
    std::size_t end = position;
    while (end < piece.size() && !isSpace(piece[end])) ++end;
    if (end > position) {
      const std::string_view word = piece.substr(position, end - position);
      driver::RunStats wordStats;
      std::string wordSpoken = driver::run(classify, verbalize, post, word, joiner, {}, &wordStats);
      kept += wordStats.droppedTokens == 0 && !wordSpoken.empty() ? wordSpoken : std::string(word);
    }
    position = end;
    while (position < piece.size() && isSpace(piece[position])) kept += piece[position++];
  }
  return kept;
}

}  // namespace

std::optional<std::string> runPipeline(const GrammarGlobal& classify, const GrammarGlobal& verbalize,
                                       const GrammarGlobal* post, std::string_view input, std::string_view joiner) {
  const Grammar* classifyGrammar = classify.grammar();
  const Grammar* verbalizeGrammar = verbalize.grammar();
  const Grammar* postGrammar = post ? post->grammar() : nullptr;
  if (!classifyGrammar || !verbalizeGrammar || (post && !postGrammar)) return std::nullopt;
  std::string spoken;
  // A minus sign before a digit reads as the hyphen the grammars know, a
  // full-width or Devanagari digit as the ASCII digit they know; a times
  // sign between digits stands apart as in a spaced dimension.
  const std::string text = text_routines::with_spaced_times_sign(
      text_routines::with_hyphen_minus(text_routines::with_ascii_digits(input)));
  for (const TextPiece& piece : long_text_pieces(text, engine::kMaxTextBytes)) {
    spoken += runPiece(*classifyGrammar, *verbalizeGrammar, postGrammar, piece.text, joiner);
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
