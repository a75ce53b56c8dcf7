// The grammar path against the rules' sentence form on a corpus of 220
// written sentences per language: every sentence keeps the words around its
// written form on both paths, and both give the same text except in the
// classes named below, where the grammars read fewer forms.
#include "libs/oskeline/src/fst/pipelines.h"
#include "libs/oskeline/src/fst/engine.h"
#include "libs/oskeline/src/fst/long_text.h"
#include "libs/oskeline/src/normalize.h"

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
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

// The thread's processor time of one call, the least of three, so that the
// other work on the machine counts little.
double secondsOf(std::optional<std::string> (*normalize)(std::string_view), const std::string& text) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    timespec start{};
    timespec end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    const std::optional<std::string> spoken = normalize(text);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    EXPECT_TRUE(spoken.has_value());
    best = std::min(best, static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) * 1e-9);
  }
  return best;
}

// Whether a long text cuts the sentence neither inside nor from the next:
// one that begins with a digit or a small letter follows a full stop that
// ends no sentence ("am 3. Mai"), and a stop inside it may end one.
bool readWhole(const std::string& sentence) {
  if (sentence.empty() || (sentence[0] >= '0' && sentence[0] <= '9') || (sentence[0] >= 'a' && sentence[0] <= 'z')) {
    return false;
  }
  const std::string twice = sentence + " " + sentence;
  const std::vector<TextPiece> pieces = long_text_pieces(twice, sentence.size());
  return pieces.size() == 2 && pieces[0].text == sentence && pieces[1].text == sentence;
}

// A long line is read sentence by sentence: the corpus as one line reads as
// its sentences do one by one, and eight times the line costs about eight
// times as much.
TEST(GrammarCorpus, TheSentencesAsOneLineReadAsTheyDoOneByOne) {
  const std::pair<const char*, std::optional<std::string> (*)(std::string_view)> languages[] = {
      {"en", en::normalize}, {"de", de::normalize}, {"es", es::normalize}, {"fr", fr::normalize},
      {"hi", hi::normalize}, {"ja", ja::normalize}, {"zh", zh::normalize},
  };
  for (const auto& [code, normalize] : languages) {
    std::string line;
    std::string expected;
    std::size_t count = 0;
    for (const CorpusSentence& s : corpus(code)) {
      const std::string text = s.before + s.written + s.after;
      if (!readWhole(text)) continue;
      const std::string separator = count++ == 0 ? "" : " ";
      line += separator + text;
      expected += separator + normalize(text).value_or("(none)");
    }
    ASSERT_GT(line.size(), engine::kMaxTextBytes) << code;
    ASSERT_EQ(long_text_pieces(line, engine::kMaxTextBytes).size(), count) << code;
    EXPECT_EQ(normalize(line), expected) << code;
  }

  for (const auto& [code, normalize] : {languages[0], languages[6]}) {
    std::string line;
    for (const CorpusSentence& s : corpus(code)) line += s.before + s.written + s.after + " ";
    std::string eightTimes;
    for (int copy = 0; copy < 8; ++copy) eightTimes += line;
    const double once = secondsOf(normalize, line);
    const double eight = secondsOf(normalize, eightTimes);
    EXPECT_LE(eight, 12 * once) << code << ": " << once << " s once, " << eight << " s eight times";
  }
}

}  // namespace
}  // namespace oskeline::fst
