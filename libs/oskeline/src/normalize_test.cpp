/*
 * Checks which rules the normalization functions call, in what order and on what text, by handing
 * them a rule book of fakes that log each call and answer from a table. A test files the answers
 * it needs, runs a function, then compares the returned text and the log with what it expects. Log
 * and answers live in one process-wide object, so the fixture empties it before each test, and
 * reading the log through `takeCalls` clears it for the next step. The last two tests, and two
 * checks in the rewriter test, run on the production rules instead.
 */
#include "libs/oskeline/src/normalize.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <map>
#include <utility>

namespace oskeline {
namespace {

// --- Recording fake rule sets -------------------------------------------------
//
// Every fake rule records "<set>.<class>:<text>" and answers from a table
// keyed the same way; a fake rewriter with no answer gives its text back.

struct FakeCalls {
  std::vector<std::string> calls;
  // Keyed by the full logged name, such as "de.money:x", so an answer holds for one set, one class
  // and one exact text. Entries stay in place when the log is taken.
  std::map<std::string, std::string> answers;
  // Keyed by the bare text, without set or class, so the number reader of any fake set would find
  // the same entry.
  std::map<std::string, __int128> numbers;  // the French number reader's answers
};

// The fakes are plain functions without captures, so what they log and answer has to sit where
// they can reach it. Nothing here is locked: the fakes must be called from one thread at a time.
FakeCalls& fakeCalls() {
  static FakeCalls calls;
  return calls;
}

// The position is the `Set` argument of the fakes: 0 to 3 are the spoken sets, 4 to 6 the
// rewriters, 7 to 13 the written ones. It must agree with the numbers given out in `fakeBook`, or
// calls are logged under another language.
constexpr std::array<const char*, 14> kFakeSetNames = {
    "en", "de", "es", "fr", "hi", "ja", "zh", "tn.en", "tn.de", "tn.es", "tn.fr", "tn.hi", "tn.ja", "tn.zh"};

// The position is the `Class` argument of `fakeSpokenRule`. The order of the rows has no bearing
// on the tests, which compare logged names; a row only ties a member to its name in the log, and
// `cardinal_aviation` is logged as "aviation".
constexpr std::array<std::pair<Rule SpokenRules::*, const char*>, 15> kSpokenFakeClasses = {{
    {&SpokenRules::custom_rules, "custom"},
    {&SpokenRules::whitelist, "whitelist"},
    {&SpokenRules::punctuation, "punctuation"},
    {&SpokenRules::word, "word"},
    {&SpokenRules::time, "time"},
    {&SpokenRules::date, "date"},
    {&SpokenRules::money, "money"},
    {&SpokenRules::measure, "measure"},
    {&SpokenRules::electronic, "electronic"},
    {&SpokenRules::fraction, "fraction"},
    {&SpokenRules::ordinal, "ordinal"},
    {&SpokenRules::decimal, "decimal"},
    {&SpokenRules::cardinal, "cardinal"},
    {&SpokenRules::telephone, "telephone"},
    {&SpokenRules::cardinal_aviation, "aviation"},
}};
constexpr std::array<std::pair<Rewriter RewriteRules::*, const char*>, 11> kRewriteFakeClasses = {{
    {&RewriteRules::whitelist, "whitelist"},
    {&RewriteRules::money, "money"},
    {&RewriteRules::date, "date"},
    {&RewriteRules::time, "time"},
    {&RewriteRules::measure, "measure"},
    {&RewriteRules::fraction, "fraction"},
    {&RewriteRules::ordinal, "ordinal"},
    {&RewriteRules::decimal, "decimal"},
    {&RewriteRules::cardinal, "cardinal"},
    {&RewriteRules::telephone, "telephone"},
    {&RewriteRules::address, "address"},
}};
// The English sentence form is expected to try all 17 of these on a single digit, so a new row
// here also changes the count in `OtherCodesActAsEnglish`.
constexpr std::array<std::pair<Rule WrittenRules::*, const char*>, 17> kWrittenFakeClasses = {{
    {&WrittenRules::whitelist, "whitelist"},
    {&WrittenRules::money, "money"},
    {&WrittenRules::measure, "measure"},
    {&WrittenRules::date, "date"},
    {&WrittenRules::time, "time"},
    {&WrittenRules::electronic, "electronic"},
    {&WrittenRules::telephone, "telephone"},
    {&WrittenRules::ordinal, "ordinal"},
    {&WrittenRules::decimal, "decimal"},
    {&WrittenRules::cardinal, "cardinal"},
    {&WrittenRules::math, "math"},
    {&WrittenRules::roman, "roman"},
    {&WrittenRules::address, "address"},
    {&WrittenRules::fraction, "fraction"},
    {&WrittenRules::range, "range"},
    {&WrittenRules::serial, "serial"},
    {&WrittenRules::word, "word"},
}};

// For example set 1, class "money" and text "x" give "de.money:x".
std::string fakeCallName(int set, const char* ruleClass, std::string_view text) {
  return fmt::format("{}.{}:{}", kFakeSetNames[static_cast<std::size_t>(set)], ruleClass, text);
}

// The call is logged before the lookup, so a rule that declines still shows in the log. An empty
// result means "no answer" and lets a chain go on to its next class.
std::optional<std::string> recordFakeCall(const std::string& call) {
  fakeCalls().calls.push_back(call);
  const auto found = fakeCalls().answers.find(call);
  if (found == fakeCalls().answers.end()) return std::nullopt;
  return found->second;
}

// Each pair of set and class gives a separate function, which is how a rule without any state of
// its own knows the name to log.
template <int Set, std::size_t Class>
RuleResult fakeSpokenRule(std::string_view text) {
  return recordFakeCall(fakeCallName(Set, kSpokenFakeClasses[Class].second, text));
}

template <int Set, std::size_t Class>
RuleResult fakeWrittenRule(std::string_view text) {
  return recordFakeCall(fakeCallName(Set, kWrittenFakeClasses[Class].second, text));
}

template <int Set, std::size_t Class>
std::string fakeRewriter(std::string_view text) {
  return recordFakeCall(fakeCallName(Set, kRewriteFakeClasses[Class].second, text)).value_or(std::string(text));
}

// Logged as class "number", for example "fr.number:dix", whether or not an answer is found.
template <int Set>
std::optional<__int128> fakeWordsToNumber(std::string_view text) {
  fakeCalls().calls.push_back(fakeCallName(Set, "number", text));
  const auto found = fakeCalls().numbers.find(std::string(text));
  if (found == fakeCalls().numbers.end()) return std::nullopt;
  return found->second;
}

// The unnamed parameter serves only to deduce `I`; the fold then assigns one fake to each member
// listed in the table. A member missing from the table would keep its default value.
template <int Set, std::size_t... I>
SpokenRules fakeSpokenRules(std::index_sequence<I...>) {
  SpokenRules rules;
  ((rules.*(kSpokenFakeClasses[I].first) = &fakeSpokenRule<Set, I>), ...);
  // Set apart from the table because it returns a number, not text, and so has another function
  // type.
  rules.words_to_number = &fakeWordsToNumber<Set>;
  return rules;
}

template <int Set, std::size_t... I>
RewriteRules fakeRewriteRules(std::index_sequence<I...>) {
  RewriteRules rules;
  ((rules.*(kRewriteFakeClasses[I].first) = &fakeRewriter<Set, I>), ...);
  return rules;
}

template <int Set, std::size_t... I>
WrittenRules fakeWrittenRules(std::index_sequence<I...>) {
  WrittenRules rules;
  ((rules.*(kWrittenFakeClasses[I].first) = &fakeWrittenRule<Set, I>), ...);
  return rules;
}

// Built once, on the first call, and shared by reference from then on; the fakes keep their
// changing state in `fakeCalls`, so the book itself can stay constant.
const RuleBook& fakeBook() {
  static const RuleBook book = [] {
    // The lengths come from the tables, so a row added to one of them is installed in each set of
    // that kind without a change here.
    const auto spoken = std::make_index_sequence<kSpokenFakeClasses.size()>();
    const auto rewrite = std::make_index_sequence<kRewriteFakeClasses.size()>();
    const auto written = std::make_index_sequence<kWrittenFakeClasses.size()>();
    // The set numbers must follow `kFakeSetNames`: `spoken_fr` gets 3, and its calls are therefore
    // logged as "fr.".
    return RuleBook{
        .spoken_en = fakeSpokenRules<0>(spoken),
        .spoken_de = fakeSpokenRules<1>(spoken),
        .spoken_es = fakeSpokenRules<2>(spoken),
        .spoken_fr = fakeSpokenRules<3>(spoken),
        .rewrite_hi = fakeRewriteRules<4>(rewrite),
        .rewrite_ja = fakeRewriteRules<5>(rewrite),
        .rewrite_zh = fakeRewriteRules<6>(rewrite),
        .written_en = fakeWrittenRules<7>(written),
        .written_de = fakeWrittenRules<8>(written),
        .written_es = fakeWrittenRules<9>(written),
        .written_fr = fakeWrittenRules<10>(written),
        .written_hi = fakeWrittenRules<11>(written),
        .written_ja = fakeWrittenRules<12>(written),
        .written_zh = fakeWrittenRules<13>(written),
    };
  }();
  return book;
}

using Calls = std::vector<std::string>;

// The calls "<prefix><class>:<text>" for each class, in order.
Calls callsOf(const std::string& prefix, const std::vector<std::string>& classes, const std::string& text) {
  // The prefix brings its own dot: "de.", {"money", "date"} and "x" give "de.money:x" and
  // "de.date:x".
  Calls calls;
  for (const auto& c : classes) calls.push_back(prefix + c + ":" + text);
  return calls;
}

// Expected for Spanish as well as German. The ordinal comes before the fraction here, the other
// way round from French.
const std::vector<std::string> kGermanOrder = {"custom",  "whitelist", "punctuation", "time",    "date",
                                               "money",   "measure",   "electronic",  "ordinal", "fraction",
                                               "decimal", "cardinal",  "telephone"};
// Differs from the German order in two ways: the word class follows punctuation, and the fraction
// comes before the ordinal.
const std::vector<std::string> kFrenchOrder = {"custom",  "whitelist", "punctuation", "word",       "time",
                                               "date",    "money",     "measure",     "electronic", "fraction",
                                               "ordinal", "decimal",   "cardinal",    "telephone"};
// Has no fraction class, and the decimal and telephone classes come ahead of the electronic one.
// The aviation class is absent because it is tried only when the option asks for it.
const std::vector<std::string> kEnglishOrder = {"custom",     "whitelist", "punctuation", "word",    "time",
                                                "date",       "money",     "measure",     "decimal", "telephone",
                                                "electronic", "ordinal",   "cardinal"};
// Holds for the six languages other than English, in the whole-text form and in the sentence form
// alike. English adds "math" after the whitelist, and its sentence form adds three more classes.
const std::vector<std::string> kWrittenOrder = {"whitelist", "roman",     "money",   "measure", "date",
                                                "time",      "fraction",  "electronic", "range", "telephone",
                                                "ordinal",   "decimal",   "cardinal"};

class NormalizeChains : public ::testing::Test {
protected:
  // Answers filed by an earlier test would otherwise still be found and could stop a chain early.
  void SetUp() override { fakeCalls() = {}; }
  static void answer(const std::string& call, const std::string& written) { fakeCalls().answers[call] = written; }
  // Hands over the log and leaves an empty one, so each check sees just the calls made since the
  // last one. The filed answers are not touched.
  static Calls takeCalls() { return std::exchange(fakeCalls().calls, {}); }
};

// With no answers filed each class declines, so the log shows the complete chain and the trimmed
// input comes back. The white space around "x" is missing from the logged texts too, which shows
// that trimming comes before the first rule.
TEST_F(NormalizeChains, SpokenChainsTryTheirClassesInOrderAndStopAtTheFirstAnswer) {
  const std::vector<std::pair<std::string, const std::vector<std::string>*>> languages = {
      {"de", &kGermanOrder}, {"es", &kGermanOrder}, {"fr", &kFrenchOrder}, {"en", &kEnglishOrder}};
  for (const auto& [lang, order] : languages) {
    EXPECT_EQ(normalize_with_lang("  x\t", lang, fakeBook()), "x") << lang;
    EXPECT_EQ(takeCalls(), callsOf(lang + ".", *order, "x")) << lang;
  }
  answer("de.money:x", "X");
  EXPECT_EQ(normalize_with_lang("x", "de", fakeBook()), "X");
  // That money is the last entry proves that nothing after it, such as measure or cardinal, was
  // tried once it had answered.
  EXPECT_EQ(takeCalls().back(), "de.money:x");
}

TEST_F(NormalizeChains, EnglishOptionsMoveAviationAndGuardTheWordSecond) {
  // The option puts the aviation class right after the word class and leaves the ordinary cardinal
  // at the end. In the sentence form it takes the place of the cardinal instead.
  normalize_with_options("x", {.aviation = true}, fakeBook());
  EXPECT_EQ(takeCalls(), callsOf("en.",
                                 {"custom", "whitelist", "punctuation", "word", "aviation", "time", "date",
                                  "money", "measure", "decimal", "telephone", "electronic", "ordinal", "cardinal"},
                                 "x"));
  // Tells whether the ordinal rule was reached at all, on whatever text, since the prefix stops at
  // the colon.
  auto triedOrdinal = [](std::string_view text, bool keep) {
    normalize_with_options(text, {.keep_second_word = keep}, fakeBook());
    const Calls calls = takeCalls();
    return std::any_of(calls.begin(), calls.end(),
                       [](const std::string& call) { return call.starts_with("en.ordinal:"); });
  };
  // The guard ignores letter case and outer white space, but it acts only when the option is set.
  for (const std::string second : {"second", "SECOND", "SeCoNd", " second "}) {
    EXPECT_FALSE(triedOrdinal(second, true)) << second;
    EXPECT_TRUE(triedOrdinal(second, false)) << second;
  }
  // These must get past the guard: a longer word, a phrase that ends in the word, and a spelling
  // whose accented letter is not a plain "e".
  EXPECT_TRUE(triedOrdinal("seconds", true));
  EXPECT_TRUE(triedOrdinal("the second", true));
  EXPECT_TRUE(triedOrdinal("s\u00E9cond", true));
}

// The answers are filed for the text without its mark, so a result such as "2 ." can come only
// from the retry. One mark is taken off, no more: "zwei!!" leaves "zwei!", which has no answer. A
// lone "." leaves nothing to retry, "-" is not among the marks, and English has no retry, so these
// inputs come back unchanged.
TEST_F(NormalizeChains, TrailingMarkRetryAnswersWithASpaceBeforeTheMark) {
  answer("de.cardinal:zwei", "2");
  answer("es.cardinal:dos", "2");
  answer("fr.cardinal:deux", "2");
  answer("en.cardinal:two", "2");
  struct Case {
    std::string input;
    std::string lang;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"zwei", "de", "2"},   {"zwei.", "de", "2 ."},  {"zwei \u2026", "de", "2 \u2026"},
      {"dos?", "es", "2 ?"}, {"deux ;", "fr", "2 ;"}, {"zwei!!", "de", "zwei!!"},
      {".", "de", "."},      {"two.", "en", "two."},  {"zwei-", "de", "zwei-"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_with_lang(c.input, c.lang, fakeBook()), c.result) << c.input;
  // The retry runs the whole chain again on the text before the mark.
  takeCalls();
  // The space before the colon goes as well: the second round is logged with "x", not with "x ".
  normalize_with_lang("x :", "de", fakeBook());
  Calls expected = callsOf("de.", kGermanOrder, "x :");
  const Calls retry = callsOf("de.", kGermanOrder, "x");
  expected.insert(expected.end(), retry.begin(), retry.end());
  EXPECT_EQ(takeCalls(), expected);
}

TEST_F(NormalizeChains, FrenchNumberAndWordFallback) {
  // The cast comes first so that the product, 10^21, is computed in 128 bits; it does not fit in
  // 64. It checks that a large number is written out in full.
  fakeCalls().numbers = {
      {"dix", 10}, {"neuf", 9}, {"sextillion", static_cast<__int128>(1000000000000) * 1000000000}};
  struct Case {
    std::string input;
    std::string result;
  };
  // The number word is looked up in lower case, while the word after it keeps its own case. Ten is
  // converted and nine is not, and the input must be exactly two words: "dix" alone and "dix
  // pommes rouges" stay as they are. "10 Pommes." has no space before the full stop, so the answer
  // was made on the whole input and not by the retry, which would have split the mark off.
  const std::vector<Case> cases = {
      {"Dix pommes", "10 pommes"},
      {"dix  Pommes.", "10 Pommes."},
      {"neuf pommes", "neuf pommes"},
      {"dix pommes rouges", "dix pommes rouges"},
      {"dix", "dix"},
      {"sextillion x", "1000000000000000000000 x"},
      {"trois x", "trois x"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_with_lang(c.input, "fr", fakeBook()), c.result) << c.input;
  // German and Spanish have no such fallback.
  EXPECT_EQ(normalize_with_lang("dix pommes", "de", fakeBook()), "dix pommes");
  // The number 10 is filed for "dix" whatever the set, so a German fallback would have found it;
  // the log confirms that the German reader was not even asked.
  const Calls calls = takeCalls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.starts_with("de.number"); }),
            0);
}

// Unlike the spoken chains, an answer does not end the chain. For Chinese, money turns "x" into
// "y", which the next classes receive, until date turns it into "z" for the ordinal and cardinal.
TEST_F(NormalizeChains, RewritersChainEachOutputIntoTheNext) {
  normalize_with_lang(" x ", "ja", fakeBook());
  EXPECT_EQ(takeCalls(), callsOf("ja.", {"fraction", "decimal", "date", "time", "ordinal", "cardinal"}, "x"));
  answer("zh.money:x", "y");
  answer("zh.date:y", "z");
  EXPECT_EQ(normalize_with_lang("x", "zh", fakeBook()), "z");
  EXPECT_EQ(takeCalls(), (Calls{"zh.whitelist:x", "zh.money:x", "zh.fraction:y", "zh.time:y", "zh.decimal:y",
                                "zh.date:y", "zh.ordinal:z", "zh.cardinal:z"}));
  // U+0958 and U+095F are single code points whose canonical form is a base letter followed by the
  // nukta U+093C. The first rule already receives the split form, so the rules need to know only
  // one spelling.
  const std::string decomposed = "\u0915\u093C \u092F\u093C";
  normalize_with_lang("\u0958 \u095F", "hi", fakeBook());
  EXPECT_EQ(takeCalls(), callsOf("hi.",
                                 {"whitelist", "money", "date", "time", "measure", "fraction", "ordinal",
                                  "decimal", "cardinal", "telephone", "address"},
                                 decomposed));
  // The production rewriters change nothing yet, yet the nukta letters are
  // written in canonical form.
  EXPECT_EQ(normalize_with_lang("\u0958", "hi"), "\u0915\u093C");
  EXPECT_EQ(normalize_with_lang(" \u095C\u0930 ", "hi"), "\u0921\u093C\u0930");
}

TEST_F(NormalizeChains, WrittenChainsTryTheirClassesInOrder) {
  tn_normalize_lang("x", "en", fakeBook());
  EXPECT_EQ(takeCalls(), callsOf("tn.en.",
                                 {"whitelist", "math", "roman", "money", "measure", "date", "time", "fraction",
                                  "electronic", "range", "telephone", "ordinal", "decimal", "cardinal"},
                                 "x"));
  for (const std::string lang : {"de", "es", "fr", "hi", "ja", "zh"}) {
    EXPECT_EQ(tn_normalize_lang(" x ", lang, fakeBook()), "x");
    EXPECT_EQ(takeCalls(), callsOf("tn." + lang + ".", kWrittenOrder, "x")) << lang;
  }
  answer("tn.fr.time:x", "heure");
  EXPECT_EQ(tn_normalize_lang("x", "fr", fakeBook()), "heure");
}

// "Fr" and "de " show that codes are neither folded to one case nor trimmed before they are
// compared.
TEST_F(NormalizeChains, OtherCodesActAsEnglish) {
  for (const std::string lang : {"EN", "en-US", "", "xx", "Fr", "de "}) {
    normalize_with_lang("x", lang, fakeBook());
    EXPECT_EQ(takeCalls(), callsOf("en.", kEnglishOrder, "x")) << lang;
    tn_normalize_lang("x", lang, fakeBook());
    EXPECT_EQ(takeCalls().front(), "tn.en.whitelist:x") << lang;
    tn_normalize_sentence_with_max_span_lang("1", lang, 16, fakeBook());
    EXPECT_EQ(takeCalls().size(), 17u) << lang;  // every English class, once
  }
}

TEST_F(NormalizeChains, SpokenSentenceClassesAndTheirConditions) {
  // Runs the sentence and returns, in order, the classes that were offered exactly `span`. Calls
  // on other spans of the sentence are dropped, so a test can ask about one span in the middle of
  // a longer text.
  auto classesTried = [](std::string_view sentence, const NormalizeOptions& options, std::string_view span) {
    normalize_sentence_with_options(sentence, options, fakeBook());
    std::vector<std::string> classes;
    for (const auto& call : takeCalls()) {
      const auto colon = call.find(':');
      // The first colon ends the class name, so a colon in the text does no harm. The 3 skips the
      // prefix "en.", which ties this helper to the English set.
      if (call.substr(colon + 1) == span) classes.push_back(call.substr(3, colon - 3));
    }
    return classes;
  };
  using Classes = std::vector<std::string>;
  // The whitelist, word, fraction and telephone classes are missing here, although the whole-text
  // chain does try the whitelist, word and telephone on "x".
  EXPECT_EQ(classesTried("x", {}, "x"), (Classes{"custom", "punctuation", "money", "measure", "date", "time",
                                                 "electronic", "decimal", "ordinal", "cardinal"}));
  // The aviation rule replaces the cardinal and also moves ahead of the date, so that it gets
  // number words before date and time can.
  EXPECT_EQ(classesTried("x", {.aviation = true}, "x"),
            (Classes{"custom", "punctuation", "money", "measure", "aviation", "date", "time", "electronic",
                     "decimal", "ordinal"}));
  // The whitelist sees only a span that is one of its phrases.
  const Classes phrase = classesTried("the Doctor", {}, "Doctor");
  EXPECT_EQ(std::count(phrase.begin(), phrase.end(), "whitelist"), 1);
  const Classes around = classesTried("the Doctor", {}, "the Doctor");
  EXPECT_EQ(std::count(around.begin(), around.end(), "whitelist"), 0);
  // At most four words go to the cardinal rule.
  const Classes five = classesTried("a b c d e", {}, "a b c d e");
  EXPECT_EQ(std::count(five.begin(), five.end(), "cardinal"), 0);
  const Classes four = classesTried("a b c d e", {}, "a b c d");
  EXPECT_EQ(std::count(four.begin(), four.end(), "cardinal"), 1);
  // "second" alone keeps its word; inside a longer span the ordinal rule is tried.
  const Classes second = classesTried("the Second", {.keep_second_word = true}, "Second");
  EXPECT_EQ(std::count(second.begin(), second.end(), "ordinal"), 0);
  const Classes span = classesTried("the Second", {.keep_second_word = true}, "the Second");
  EXPECT_EQ(std::count(span.begin(), span.end(), "ordinal"), 1);
  const Classes off = classesTried("the Second", {}, "Second");
  EXPECT_EQ(std::count(off.begin(), off.end(), "ordinal"), 1);

  answer("en.cardinal:twenty three", "23");
  EXPECT_EQ(normalize_sentence_with_options("I have twenty three dogs.", {}, fakeBook()), "I have 23 dogs.");
  // With spans of one piece the rule is offered "twenty" and "three" separately, never the pair it
  // has an answer for.
  EXPECT_EQ(normalize_sentence_with_options("I have twenty three dogs.", {.max_span = 1}, fakeBook()),
            "I have twenty three dogs.");
}

TEST_F(NormalizeChains, WrittenSentenceClassesInOrder) {
  // A span with a digit reaches the full English list. Compared with the whole-text form, address
  // comes in after measure, and serial and word close the list.
  tn_normalize_sentence_with_max_span_lang("1", "en", 16, fakeBook());
  EXPECT_EQ(takeCalls(),
            callsOf("tn.en.",
                    {"whitelist", "math", "roman", "money", "measure", "address", "date", "time", "fraction",
                     "electronic", "range", "telephone", "ordinal", "decimal", "cardinal", "serial", "word"},
                    "1"));
  for (const std::string lang : {"de", "es", "fr", "hi", "ja", "zh"}) {
    tn_normalize_sentence_with_max_span_lang("1", lang, 16, fakeBook());
    EXPECT_EQ(takeCalls(), callsOf("tn." + lang + ".", kWrittenOrder, "1")) << lang;
  }
  // A span without a digit goes only to the classes that read words.
  tn_normalize_sentence_with_max_span_lang("x", "en", 16, fakeBook());
  EXPECT_EQ(takeCalls(), callsOf("tn.en.", {"whitelist", "math", "roman", "electronic", "word"}, "x"));
  tn_normalize_sentence_with_max_span_lang("a,b", "de", 16, fakeBook());
  EXPECT_EQ(takeCalls(), callsOf("tn.de.", {"whitelist", "roman", "electronic"}, "a,b"));
  answer("tn.fr.telephone:01 23", "zero un, deux trois");
  EXPECT_EQ(tn_normalize_sentence_with_max_span_lang("tel 01 23", "fr", 16, fakeBook()),
            "tel zero un, deux trois");
  EXPECT_EQ(tn_normalize_sentence_with_max_span_lang("tel 01 23", "fr", 0, fakeBook()),
            tn_normalize_sentence_with_max_span_lang("tel 01 23", "fr", 1, fakeBook()));
}

TEST_F(NormalizeChains, BacktickPairsBecomeQuotesOnlyInTheWrittenSentenceForms) {
  // Strips set and class from the log, leaving the texts that the rules were given.
  auto texts = [] {
    std::vector<std::string> seen;
    for (const auto& call : takeCalls()) seen.push_back(call.substr(call.find(':') + 1));
    return seen;
  };
  auto anyHas = [](const std::vector<std::string>& seen, std::string_view part) {
    return std::any_of(seen.begin(), seen.end(), [&](const std::string& t) { return t.find(part) != t.npos; });
  };
  tn_normalize_sentence_with_max_span_lang("say ``hi`` now", "en", 16, fakeBook());
  std::vector<std::string> seen = texts();
  EXPECT_FALSE(anyHas(seen, "``"));
  // The replacement happens before the spans are formed: the rule sees the whole phrase with
  // quotes already in it.
  EXPECT_TRUE(anyHas(seen, "say \"hi\" now"));
  tn_normalize_sentence_with_max_span_lang("``", "de", 16, fakeBook());
  EXPECT_EQ(texts(), std::vector<std::string>(3, "\""));  // whitelist, roman and electronic: no digit
  tn_normalize_lang("``hi``", "en", fakeBook());
  EXPECT_TRUE(anyHas(texts(), "``hi``"));
  normalize_sentence_with_options("``hi``", {}, fakeBook());
  EXPECT_TRUE(anyHas(texts(), "``hi``"));
}

TEST(Normalize, WhiteSpaceAloneGivesTheEmptyTextEverywhere) {
  // The third blank includes a no-break space and an ideographic space, so trimming has to know
  // white space beyond ASCII.
  for (const std::string blank : {"", " ", "\t\n \u00A0\u3000"}) {
    EXPECT_EQ(normalize(blank), "");
    EXPECT_EQ(normalize_with_lang(blank, "fr"), "");
    EXPECT_EQ(normalize_with_lang(blank, "hi"), "");
    EXPECT_EQ(normalize_with_lang(blank, "ja"), "");
    EXPECT_EQ(normalize_with_options(blank, {.aviation = true, .keep_second_word = true}), "");
    EXPECT_EQ(normalize_sentence(blank), "");
    EXPECT_EQ(normalize_sentence_with_options(blank, {.max_span = 3}), "");
    EXPECT_EQ(tn_normalize(blank), "");
    EXPECT_EQ(tn_normalize_lang(blank, "zh"), "");
    EXPECT_EQ(tn_normalize_sentence(blank), "");
    EXPECT_EQ(tn_normalize_sentence_lang(blank, "de"), "");
    EXPECT_EQ(tn_normalize_sentence_with_max_span(blank, 0), "");
    EXPECT_EQ(tn_normalize_sentence_with_max_span_lang(blank, "es", 2), "");
  }
}

TEST(Normalize, ProductionRulesReachTheFrenchTelephoneReading) {
  // The production French rules must reach the telephone class with no rule ahead of it claiming
  // the number first. The country code is read digit by digit and the groups of two as a listener
  // would hear them.
  EXPECT_EQ(tn_normalize_lang("+33 1 23 45 67 89", "fr"),
            "plus trois trois, un, deux trois, quatre cinq, six sept, huit neuf");
  // The label, its colon and the final "!" lie outside the matched span and must come through
  // unchanged.
  EXPECT_EQ(tn_normalize_sentence_lang("Tel: 01 23 45 67 89!", "fr"),
            "Tel: zero un, deux trois, quatre cinq, six sept, huit neuf!");
  // Spans of one token never hold the whole number: each group is read
  // alone, the first with its zero.
  EXPECT_EQ(tn_normalize_sentence_with_max_span_lang("01 23 45 67 89", "fr", 1),
            "zero un vingt-trois quarante-cinq soixante-sept quatre-vingt-neuf");
  EXPECT_EQ(tn_normalize("01 23 45 67 89"), "zero one, two three, four five, six seven, eight nine");
}

}  // namespace
}  // namespace oskeline
