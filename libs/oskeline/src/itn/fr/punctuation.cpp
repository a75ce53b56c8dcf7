#include "libs/oskeline/src/itn/fr/punctuation.h"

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

}  // namespace oskeline::itn::fr::punctuation
