/*
 * Turns German written whole numbers into words, and words "1" before a noun so that it agrees in
 * gender and case. parse tries three shared readers in turn with one constant language record and
 * returns the first reading found. with_noun_after_one is a separate entry that parse does not
 * call; it works from the two constant tables, which are also handed out as spans.
 */
#include "libs/oskeline/src/tn/de/cardinal.h"

#include "libs/oskeline/src/tn/de/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::de::cardinal {

namespace {

constexpr number_rules::CardinalLanguage kGermanCardinal{U" .\u00A0", "minus ", number_to_words, false, spell_digits};

// Matching is by exact spelling, so a plural or inflected form would need its own row.
// with_noun_after_one derives the dative from the second word: "eine" gives "einer" and anything
// else gives "einem", so keep to these two values.
constexpr std::pair<std::string_view, std::string_view> kNounsAfterOne[] = {
    {"Stunde", "eine"},   {"Minute", "eine"},   {"Sekunde", "eine"},  {"Woche", "eine"},   {"Nacht", "eine"},
    {"Frage", "eine"},    {"Person", "eine"},   {"Seite", "eine"},    {"Tasse", "eine"},   {"Flasche", "eine"},
    {"Frau", "eine"},     {"Stadt", "eine"},    {"Sache", "eine"},    {"Idee", "eine"},    {"Antwort", "eine"},
    {"Stimme", "eine"},   {"Runde", "eine"},    {"Million", "eine"},  {"Milliarde", "eine"}, {"Familie", "eine"},
    {"Tochter", "eine"},  {"Schwester", "eine"}, {"Stelle", "eine"},  {"Gruppe", "eine"},  {"Tablette", "eine"},
    {"Tag", "ein"},       {"Monat", "ein"},     {"Jahr", "ein"},      {"Mann", "ein"},     {"Kind", "ein"},
    {"St\u00FCck", "ein"}, {"Buch", "ein"},     {"Auto", "ein"},      {"Haus", "ein"},     {"Mal", "ein"},
    {"Punkt", "ein"},     {"Platz", "ein"},     {"Schritt", "ein"},   {"Sohn", "ein"},     {"Bruder", "ein"},
    {"Glas", "ein"},      {"Zimmer", "ein"},    {"Problem", "ein"},   {"Beispiel", "ein"}, {"Wort", "ein"}};

// Both capitalisations are listed because the comparison is case-sensitive.
constexpr std::string_view kDativePrepositions[] = {"mit", "Mit", "nach", "Nach", "seit", "Seit", "von", "Von",
                                                    "vor", "Vor", "zu",  "Zu",  "bei",  "Bei",  "aus", "Aus",
                                                    "in",  "In"};

}  // namespace

std::span<const std::pair<std::string_view, std::string_view>> nouns_after_one() { return kNounsAfterOne; }

std::span<const std::string_view> dative_prepositions() { return kDativePrepositions; }

RuleResult with_noun_after_one(std::string_view text) {
  // After a preposition that takes the dative the article is "einem" or "einer".
  std::string_view preposition;
  for (const std::string_view word : kDativePrepositions) {
    // The space makes this a whole-word match, so at most one entry fits and the loop needs no
    // break; the size test keeps the index in range.
    if (text.size() > word.size() && text.starts_with(word) && text[word.size()] == ' ') preposition = word;
  }
  if (!preposition.empty()) text.remove_prefix(preposition.size() + 1);
  if (!text.starts_with("1 ")) return std::nullopt;
  const std::string_view noun = text.substr(2);
  for (const auto& [written, one] : kNounsAfterOne) {
    if (written != noun) continue;
    if (preposition.empty()) return std::string(one) + " " + std::string(noun);
    // "mit 1 Kind" is cut to "1 Kind", finds "ein" and gives "mit einem Kind".
    return std::string(preposition) + (one == "eine" ? " einer " : " einem ") + std::string(noun);
  }
  return std::nullopt;
}

const number_rules::CardinalLanguage& language() { return kGermanCardinal; }

RuleResult parse(std::string_view text) {
  if (RuleResult number = number_rules::read_cardinal(text, kGermanCardinal)) return number;
  if (RuleResult number = number_rules::read_lettered_number(text, kGermanCardinal)) return number;
  return number_rules::read_letter_prefixed_number(text, kGermanCardinal);
}

}  // namespace oskeline::tn::de::cardinal
