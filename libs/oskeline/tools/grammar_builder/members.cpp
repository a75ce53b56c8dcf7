/*
 * Builds the list of grammar members: for each of seven languages a classifier and a verbalizer,
 * and for Hindi and English a rewrite pass as well. The language table drives the loop, which
 * splits the language's classes into classify and verbalize parts and joins each set into one
 * sketch. The two rewrite passes are drawn here byte by byte, with copying arcs beside the
 * weighted rewrites.
 */
#include "libs/oskeline/tools/grammar_builder/members.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/hi/nukta.h"
#include "libs/oskeline/tools/grammar_builder/classes.h"
#include "libs/oskeline/tools/grammar_builder/scaffold.h"

namespace oskeline::grammar_builder {

namespace {

std::string utf8(char32_t c) {
  std::string out;
  text_routines::append_utf8(out, c);
  return out;
}

// Rewrites preferred over copying carry this weight, so the cheapest path
// takes every one it can.
constexpr float kRewriteWeight = -1.0f;

const std::set<int> kWhiteSpaceBytes = {9, 10, 11, 12, 13, 32};

// "a eight" becomes "an eight", as an English speaker says it.
Sketch englishPostProcess() {
  Sketch g;
  const State wordStart = g.add();
  const State inWord = g.add();
  g.setStart(wordStart);
  g.setFinal(wordStart);
  g.setFinal(inWord);
  g.copyBytes(wordStart, kWhiteSpaceBytes, wordStart);
  g.copyBytes(inWord, kWhiteSpaceBytes, wordStart);
  // Punctuation, digits and the bytes of multi-byte characters count as letters too, so an article
  // right after a quotation mark is not at a word start and stays as it is.
  const std::set<int> letters = without(allBytes(), kWhiteSpaceBytes);
  g.copyBytes(wordStart, letters, inWord);
  g.copyBytes(inWord, letters, inWord);
  for (const std::string article : {"a", "A"}) {
    for (const std::string word : {"eight", "eleven"}) {
      // Ending in inWord lets the word run on: "a eighteen" becomes "an eighteen". Exactly one
      // space is matched, so a wider gap is only copied.
      g.path(wordStart, article + " " + word, article + "n " + word, inWord, kRewriteWeight);
    }
  }
  return g;
}

// Each precomposed nukta consonant becomes its consonant and the nukta.
Sketch hindiPostProcess() {
  Sketch g;
  const State text = g.add();
  g.setStart(text);
  g.setFinal(text);
  g.copyBytes(text, allBytes(), text);
  for (const auto& pair : tn::hi::kNuktaPairs) {
    g.path(text, utf8(pair.precomposed), utf8(pair.consonant) + utf8(tn::hi::kNukta), text, kRewriteWeight);
  }
  return g;
}

struct LanguageMembers {
  const char* code;
  Language language;
  bool spaced;
  State verbalizeStart;
};

}  // namespace

std::vector<Member> describeMembers() {
  static constexpr LanguageMembers kLanguages[] = {
      {"hi", Language::hi, true, 1}, {"ja", Language::ja, false, 0}, {"fr", Language::fr, true, 1},
      {"zh", Language::zh, false, 0}, {"de", Language::de, true, 1}, {"en", Language::en, true, 1},
      {"es", Language::es, true, 1},
  };
  std::vector<Member> members;
  for (const LanguageMembers& language : kLanguages) {
    const std::vector<ClassGrammar> classes =
        language.language == Language::en ? englishClasses() : writtenClasses(language.language);
    std::vector<ClassReading> readings;
    std::vector<Part> spoken;
    for (const ClassGrammar& c : classes) {
      readings.push_back(c.classify);
      // A class without a verbalizer still takes part in classifying.
      if (c.verbalize) spoken.push_back(c.verbalize);
    }
    // Held as a std::string so that the comparisons below compare text, not pointers.
    const std::string code = language.code;
    // Japanese and Chinese get an empty word, which goes unused because only the spaced classifier
    // takes it.
    const std::string_view timesWord = code == "en" ? "by" : code == "de" ? "mal" : code == "es" ? "por" : code == "fr" ? "par" : code == "hi" ? "guna" : "";
    members.push_back({code + "_classify.fst",
                       language.spaced ? spacedClassifier(readings, timesWord) : unspacedClassifier(readings), 0});
    members.push_back({code + "_verbalize.fst", verbalizer(spoken), language.verbalizeStart});
    if (code == "hi") members.push_back({"hi_postprocess.fst", hindiPostProcess(), 0});
    if (code == "en") members.push_back({"en_postprocess.fst", englishPostProcess(), 0});
  }
  return members;
}

}  // namespace oskeline::grammar_builder
