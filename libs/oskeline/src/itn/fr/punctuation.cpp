/*
 * Maps a spoken French punctuation name to its mark. parse lower-cases and trims the text, then
 * looks the whole of it up in PUNCTUATION, so "point" does not claim the start of "point virgule".
 */
#include "libs/oskeline/src/itn/fr/punctuation.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/word_table.h"

namespace oskeline::itn::fr::punctuation {

namespace {

// Names must be listed in lower case, because parse looks up lower-cased text. Several names share
// a mark ("tiret" and "trait d'union" both give "-"), so the pairs cannot be turned round without
// choosing one.
PairList buildFrenchPunctuation(const void*) {
  return {{"point d'interrogation", "?"}, {"point dinterrogation", "?"}, {"point d'exclamation", "!"},
          {"point dexclamation", "!"},    {"guillemet ouvrant", "«"},    {"guillemet fermant", "»"},
          {"parenthèse ouvrante", "("},   {"parenthèse fermante", ")"},  {"crochet ouvrant", "["},
          {"crochet fermant", "]"},       {"accolade ouvrante", "{"},    {"accolade fermante", "}"},
          {"deux points", ":"},           {"point virgule", ";"},        {"trait d'union", "-"},
          {"barre oblique", "/"},         {"point", "."},                {"virgule", ","},
          {"tiret", "-"},                 {"arobase", "@"},              {"dièse", "#"},
          {"pourcent", "%"},              {"plus", "+"},                 {"égal", "="},
          {"astérisque", "*"},            {"slash", "/"}};
}

}  // namespace

const Lazy<PairList> PUNCTUATION(buildFrenchPunctuation);

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  if (const auto mark = counterpartOf(PUNCTUATION.deref(), text_routines::trim(lowered))) return std::string(*mark);
  return std::nullopt;
}

}  // namespace oskeline::itn::fr::punctuation
