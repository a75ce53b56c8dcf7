// The grammar path against the rules' sentence form on a corpus of 220
// written sentences per language: every sentence keeps the words around its
// written form on both paths, and both give the same text except in the
// classes named below, where the grammars read fewer forms.
#include "libs/oskeline/src/fst/pipelines.h"
#include "libs/oskeline/src/normalize.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace oskeline::fst {
namespace {

struct CorpusLanguage {
  const char* code;
  std::optional<std::string> (*grammars)(std::string_view);
  // Classes whose forms the grammars do not all read as the rules do.
  std::set<std::string> differing;
};

struct CorpusSentence {
  std::string kind;
  std::string before;
  std::string written;
  std::string after;
};

std::vector<CorpusSentence> corpus(const std::string& code) {
  std::ifstream file(std::string(KORVELLO_OSKELINE_CORPUS) + "/" + code + ".tsv");
  std::vector<CorpusSentence> sentences;
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    CorpusSentence s;
    std::getline(fields, s.kind, '\t');
    std::getline(fields, s.before, '\t');
    std::getline(fields, s.written, '\t');
    std::getline(fields, s.after, '\t');
    sentences.push_back(std::move(s));
  }
  return sentences;
}

std::string_view withoutBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

TEST(GrammarCorpus, TheGrammarsReadTheSentencesAsTheRulesDo) {
  // English: dates of quarters, decades and eras, fractions without a
  // simple denominator, money with three decimals or a rate, measures of
  // compound or scaled units, times with seconds and Roman numerals not
  // written as Roman numerals are ("IC", "IIII") are read by the rules only;
  // equations have no grammar class.
  // The other languages: numbers above the grammars' range (nineteen
  // digits), dates written month first with an English month name, which
  // the grammars read word by word, and units the grammars keep as written
  // after a grouped number; German money with a scale word or three
  // decimals; Chinese money with a scale word or a date with a zero-padded
  // year; a French negative cardinal with a hyphen; German ordinals above
  // the grammars' range.
  const CorpusLanguage languages[] = {
      {"en", en::normalize, {"date", "fraction", "math", "measure", "money", "roman", "time"}},
      {"de", de::normalize, {"cardinal", "date", "electronic", "measure", "money", "ordinal"}},
      {"es", es::normalize, {"cardinal", "date", "measure"}},
      {"fr", fr::normalize, {"cardinal", "date", "measure"}},
      {"hi", hi::normalize, {"cardinal", "date", "measure"}},
      {"ja", ja::normalize, {"cardinal"}},
      {"zh", zh::normalize, {"cardinal", "date", "measure", "money"}},
  };
  for (const CorpusLanguage& language : languages) {
    const std::vector<CorpusSentence> sentences = corpus(language.code);
    ASSERT_GE(sentences.size(), 200u) << language.code;
    for (const CorpusSentence& s : sentences) {
      const std::string text = s.before + s.written + s.after;
      const std::optional<std::string> grammars = language.grammars(text);
      ASSERT_TRUE(grammars.has_value()) << language.code << ": " << text;
      const std::string rules = tn_normalize_sentence_lang(text, language.code);
      // The frame's words stay on both paths.
      for (const std::string& spoken : {*grammars, rules}) {
        EXPECT_TRUE(spoken.starts_with(withoutBlanks(s.before)) && spoken.ends_with(withoutBlanks(s.after)))
            << language.code << ": " << text << " -> " << spoken;
      }
      if (!language.differing.contains(s.kind)) {
        EXPECT_EQ(*grammars, rules) << language.code << " " << s.kind << ": " << text;
      }
    }
  }
}

}  // namespace
}  // namespace oskeline::fst
