/*
 * Checks the gates that let the sentence forms skip rule classes for a span of text. The first
 * test fixes the gates of chosen texts. The second builds random texts and runs the production
 * rules against them: wherever a gate is shut, the rule behind it must read nothing. A failure
 * there means that skipping by the gate would lose a reading, so either the gate is too narrow or
 * the rule reads more than its class should.
 */
#include "libs/oskeline/src/written_gates.h"

#include "libs/oskeline/src/rule_sets.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

namespace oskeline {
namespace {

// admits() combines three facts about a text: whether it holds an ASCII digit, whether it begins
// with a letter, and whether it begins as a version. The texts here differ in one of these at a
// time.
TEST(WrittenGates, OpenOnADigitOrForAmountsOnAMark) {
  EXPECT_TRUE(written_gates_of("abc 5").digit);
  EXPECT_FALSE(written_gates_of("\uFF15 km").digit);  // a full-width digit is no ASCII digit
  // A currency mark alone does not set the digit flag.
  EXPECT_FALSE(written_gates_of("\u20AC,").digit);
  EXPECT_FALSE(written_gates_of("Dr. Smith").digit);
  // A plain number never begins with a letter.
  EXPECT_FALSE(written_gates_of("Ich habe 23").admits(WrittenGate::numeral));
  // The letters after the number do not matter; only the first character decides letter_first.
  EXPECT_TRUE(written_gates_of("23 Katzen").admits(WrittenGate::numeral));
  EXPECT_TRUE(written_gates_of("Ich habe 23").admits(WrittenGate::digit));
  // The first character lies in the Han range, so the numeral gate stays shut although "12"
  // follows. The ordinal mark in the next check is the one exception in that range.
  EXPECT_FALSE(written_gates_of("\u9700\u898112").admits(WrittenGate::numeral));
  EXPECT_TRUE(written_gates_of("\u7B2C3").admits(WrittenGate::numeral));
  // A version may begin with its letter or its word; no other letter opens it.
  EXPECT_TRUE(written_gates_of("v2.4.1").admits(WrittenGate::version));
  EXPECT_TRUE(written_gates_of("Version 1.2").admits(WrittenGate::version));
  EXPECT_TRUE(written_gates_of("1.2").admits(WrittenGate::version));
  // letter_first and version_lead are both true here, which opens the version gate but not the
  // numeral one.
  EXPECT_FALSE(written_gates_of("v2.4.1").admits(WrittenGate::numeral));
  EXPECT_FALSE(written_gates_of("Gate 12B").admits(WrittenGate::version));
  // Without any digit each gate but "none" is shut, whatever the text begins with.
  EXPECT_FALSE(written_gates_of("version").admits(WrittenGate::version));
}

// Texts of the rules' own words, marks and numbers: no rule of a gated
// class may read one its gate shuts, or the sentence forms would skip a
// reading.
TEST(WrittenGates, NoGatedRuleReadsATextItsGateShuts) {
  // Mixed from several languages at random, so that texts arise which nobody would think to write
  // down. Digits of other scripts are included because a rule that reads them would do so behind a
  // shut gate.
  static constexpr std::string_view kWords[] = {
      " ", " ", "  ", "-", "+", "x", "=", ":", "/", "@", "(", ")", "'", "\u2019", "%", "\u00B0C", "km", "m", "kg",
      "h", "H", "min", "mph", "$", "\u20AC", "\u00A3", "\u00A5", "\u20B9", "Rs", "EUR", "INR", "\u5143", "\u5186",
      "noon", "midnight", "am", "pm", "a.m", "PM", "EST", "Uhr", "uhr", "heures", "baje", "baj", "kar", "minat",
      "de", "del", "of", "the", "May", "january", "januar", "enero", "mai", "August", "st", "nd", "rd", "th", "er",
      "e", "eme", "ieme", "\u00BA", "\u00AA", "vaan", "veen", "mid-", "Q", "BC", "AD", "s", "'s", "IV", "XII",
      "Chapter", "\u00BD", "\u00BC", "\u7B2C", "\u5E74", "\u6708", "\u65E5", "\u53F7", "\u6642", "\u5206", "\u70B9",
      "\u65F6", "\u5341", "\u4E09", "\u4ECA", "\u56DE", "\u3067\u3059", "\u30AB", "million", "millionen", "mil", "mille", "crore", "lakh", "wan", "yi", "oku",
      "man", "thousand", "K", "M", "B", "k", "\uFF11", "\uFF12", "\u0663", "\u0969", "\u00B2", "zero", "one",
      "five", "eins", "cero", "un", "Main", "St", "Ave", "N", "A", "Z", "CO", "MP", "B2", "and/or", "www", "http",
      "minus", "-", "\u2013", "#", "*", "&", "`", "\"", "!", "?", ";", "\u00A0", "\u3000",
      // Words that begin the forms of a class before its number.
      "Tel.", "Call", "den", "bis", "Karl", "V.", "XVI", "siglo", "\u7B2C", "\u301C", "Berlin", "v", "V", "Version",
      "Version "};
  // Holds the ASCII digits that open the digit gate, so that rules behind the numeral and version
  // gates are tried as well.
  static constexpr std::string_view kNumbers[] = {"5", "12", "2024", "1.5", "3,5", "14:30", "555-1234", "1st",
                                                  "3.", "0", "007", "1,000", "15/08/2024", "90s", "1990s", "2.4.1"};
  static constexpr std::string_view kMarks[] = {".", ",", ", ", ". "};
  // Names a rule by pointer to member, so one row serves the rule set of each language. English
  // has its own gate, as its ordinals and cardinals are held to a numeral where the other
  // languages need only a digit.
  struct GatedClass {
    Rule WrittenRules::*rule;
    WrittenGate english;
    WrittenGate others;
    const char* name;
  };
  // The gates are written out here by hand; a gate changed where the sentence forms choose it must
  // be changed in this table too, or the test checks the old one.
  const GatedClass gated[] = {
      {&WrittenRules::money, WrittenGate::digit, WrittenGate::digit, "money"},
      {&WrittenRules::range, WrittenGate::digit, WrittenGate::digit, "range"},
      {&WrittenRules::measure, WrittenGate::numeral, WrittenGate::numeral, "measure"},
      {&WrittenRules::address, WrittenGate::digit, WrittenGate::digit, "address"},
      {&WrittenRules::date, WrittenGate::digit, WrittenGate::digit, "date"},
      {&WrittenRules::time, WrittenGate::numeral, WrittenGate::numeral, "time"},
      {&WrittenRules::fraction, WrittenGate::digit, WrittenGate::digit, "fraction"},
      {&WrittenRules::telephone, WrittenGate::digit, WrittenGate::digit, "telephone"},
      {&WrittenRules::ordinal, WrittenGate::numeral, WrittenGate::digit, "ordinal"},
      {&WrittenRules::decimal, WrittenGate::version, WrittenGate::version, "decimal"},
      {&WrittenRules::cardinal, WrittenGate::numeral, WrittenGate::digit, "cardinal"},
      {&WrittenRules::serial, WrittenGate::digit, WrittenGate::digit, "serial"},
  };
  const RuleBook& book = production_rules();
  const std::pair<const WrittenRules*, const char*> languages[] = {
      {&book.written_en, "en"}, {&book.written_de, "de"}, {&book.written_es, "es"}, {&book.written_fr, "fr"},
      {&book.written_hi, "hi"}, {&book.written_ja, "ja"}, {&book.written_zh, "zh"}};
  // Each run draws new texts. The seed goes into the trace of any failure, and putting it here in
  // place of the random one repeats that run.
  const std::uint64_t seed = std::random_device{}();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937_64 random(seed);
  for (int round = 0; round < 30000; ++round) {
    std::string text;
    const int pieces = 1 + static_cast<int>(random() % 5);
    // Rounds take turns: the first of three mixes in marks, the second numbers, and the third uses
    // words alone. One to five pieces are joined without a separator, as the word list brings its
    // own spaces.
    const bool marks = round % 3 == 0;
    const bool numbers = round % 3 == 1;
    for (int p = 0; p < pieces; ++p) {
      if (marks && random() % 4 == 0) {
        text += kMarks[random() % std::size(kMarks)];
      } else if (numbers && random() % 3 == 0) {
        text += kNumbers[random() % std::size(kNumbers)];
      } else {
        text += kWords[random() % std::size(kWords)];
      }
    }
    const WrittenGates gates = written_gates_of(text);
    for (const auto& [rules, code] : languages) {
      for (const GatedClass& c : gated) {
        const Rule rule = rules->*(c.rule);
        const WrittenGate gate = rules == &book.written_en ? c.english : c.others;
        // A language may lack a rule for a class, and an open gate promises nothing about the
        // reading, so both are passed over.
        if (rule == nullptr || gates.admits(gate)) continue;
        // The message names language, class and text, which is enough to call the one rule by
        // hand.
        EXPECT_EQ(rule(text), std::nullopt) << code << " " << c.name << ": \"" << text << "\"";
      }
    }
  }
}

}  // namespace
}  // namespace oskeline
