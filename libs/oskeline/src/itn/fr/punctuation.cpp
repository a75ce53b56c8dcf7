#include "libs/oskeline/src/itn/fr/punctuation.h"

#include "libs/oskeline/src/text_routines.h"

namespace oskeline::itn::fr::punctuation {

namespace {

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
  const std::string_view text = text_routines::trim(lowered);
  for (const auto& [spoken, mark] : PUNCTUATION.deref()) {
    if (text == spoken) return std::string(mark);
  }
  return std::nullopt;
}

}  // namespace oskeline::itn::fr::punctuation
