/*
 * Reads a whole written street address from left to right and builds its spoken form. The trimmed
 * text is cut into tokens at white space and commas: a house number, perhaps a compass direction,
 * street words up to the first street-type abbreviation, then perhaps a tail that a comma opens.
 * Each token adds a spoken element to one list, which is joined at the end, so "12 N Oak St"
 * becomes "twelve North Oak Street". A token that breaks this order makes the whole reading
 * nothing.
 */
#include "libs/oskeline/src/tn/en/address.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/en/date.h"
#include "libs/oskeline/src/tn/en/number_words.h"
#include "libs/oskeline/src/tn/en/ordinal.h"

#include <string>
#include <vector>

namespace oskeline::tn::en::address {

namespace {

// The keys are lower case because the parser lower-cases a token before it looks here. They carry
// no full stop, so "St." with its dot is not found.
TextTable buildStreetSuffixes(const void*) {
  return makeTextTable({{"st", "Street"}, {"ave", "Avenue"}, {"blvd", "Boulevard"}, {"rd", "Road"},
                        {"dr", "Drive"}, {"ln", "Lane"}, {"ct", "Court"}, {"pl", "Place"}, {"ter", "Terrace"},
                        {"cir", "Circle"}, {"way", "Way"}, {"pkwy", "Parkway"}, {"hwy", "Highway"},
                        {"expy", "Expressway"}, {"sq", "Square"}, {"trl", "Trail"}});
}

// These keys are looked up as written, without lower-casing, so a small "n" after the house number
// is taken as a street word.
TextTable buildDirections(const void*) {
  return makeTextTable({{"N", "North"}, {"S", "South"}, {"E", "East"}, {"W", "West"}, {"NE", "Northeast"},
                        {"NW", "Northwest"}, {"SE", "Southeast"}, {"SW", "Southwest"}});
}

TextTable buildStates(const void*) {
  return makeTextTable({
      {"AL", "Alabama"},        {"AK", "Alaska"},       {"AZ", "Arizona"},       {"AR", "Arkansas"},
      {"CA", "California"},     {"CO", "Colorado"},     {"CT", "Connecticut"},   {"DE", "Delaware"},
      {"FL", "Florida"},        {"GA", "Georgia"},      {"HI", "Hawaii"},        {"ID", "Idaho"},
      {"IL", "Illinois"},       {"IN", "Indiana"},      {"IA", "Iowa"},          {"KS", "Kansas"},
      {"KY", "Kentucky"},       {"LA", "Louisiana"},    {"ME", "Maine"},         {"MD", "Maryland"},
      {"MA", "Massachusetts"},  {"MI", "Michigan"},     {"MN", "Minnesota"},     {"MS", "Mississippi"},
      {"MO", "Missouri"},       {"MT", "Montana"},      {"NE", "Nebraska"},      {"NV", "Nevada"},
      {"NH", "New Hampshire"},  {"NJ", "New Jersey"},   {"NM", "New Mexico"},    {"NY", "New York"},
      {"NC", "North Carolina"}, {"ND", "North Dakota"}, {"OH", "Ohio"},          {"OK", "Oklahoma"},
      {"OR", "Oregon"},         {"PA", "Pennsylvania"}, {"RI", "Rhode Island"},  {"SC", "South Carolina"},
      {"SD", "South Dakota"},   {"TN", "Tennessee"},    {"TX", "Texas"},         {"UT", "Utah"},
      {"VT", "Vermont"},        {"VA", "Virginia"},     {"WA", "Washington"},    {"WV", "West Virginia"},
      {"WI", "Wisconsin"},      {"WY", "Wyoming"},
  });
}

}  // namespace

const Lazy<TextTable> SUFFIX(buildStreetSuffixes);
const Lazy<TextTable> DIRECTIONAL(buildDirections);
const Lazy<TextTable> STATE(buildStates);

namespace {

bool isAddressAsciiLetterOrDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::optional<std::string_view> addressLookup(const Lazy<TextTable>& table, std::string_view key) {
  const TextTable& entries = table.deref();
  const auto found = entries.find(key);
  if (found == entries.end()) return std::nullopt;
  return found->second;
}

// The year reading with "zero" for its "oh": "nineteen zero five".
std::string houseNumberWords(std::uint32_t number) {
  // The words split off below are views into this string, so it has to outlive the loop. 1905
  // comes as "nineteen oh five" and leaves as "nineteen zero five"; 123 is "one twenty three".
  const std::string year = date::verbalize_year(number);
  std::vector<std::string> spoken;
  for (const std::string_view word : text_routines::split_white_space(year)) {
    spoken.emplace_back(word == "oh" ? "zero" : word);
  }
  return text_routines::join_words(spoken);
}

}  // namespace

RuleResult parse(std::string_view text) {
  const std::string_view t = text_routines::trim(text);
  if (t.empty() || !isAddressAsciiLetterOrDigit(t.back())) return std::nullopt;
  // The house number comes first.
  if (t.front() < '0' || t.front() > '9') return std::nullopt;
  std::string spaced;
  // Blanks around a comma make it a token of its own even where none was typed: "St,Springfield"
  // gives "St", "," and "Springfield".
  for (const char c : t) {
    if (c == ',') {
      spaced += " , ";
    } else {
      spaced += c;
    }
  }
  // The tokens point into the padded copy, which must stay unchanged from here on.
  const std::vector<std::string_view> tokens = text_routines::split_white_space(spaced);
  if (tokens.size() < 2) return std::nullopt;
  if (!text_routines::all_ascii_digits(tokens[0])) return std::nullopt;
  const std::optional<std::uint32_t> number = text_routines::parse_u32(tokens[0]);
  if (!number) return std::nullopt;

  std::vector<std::string> elements{houseNumberWords(*number)};
  std::size_t next = 1;
  // A direction counts only right after the house number; later in the street name the same
  // letters are kept as written or read as an ordinal.
  if (const auto direction = addressLookup(DIRECTIONAL, tokens[1])) {
    elements.emplace_back(*direction);
    next = 2;
  }
  if (next >= tokens.size()) return std::nullopt;
  bool streetType = false;
  for (; next < tokens.size(); ++next) {
    const std::string_view token = tokens[next];
    if (token == ",") return std::nullopt;
    // The first token that names a street type ends the street name, so in "12 Ct St" the "Ct" is
    // taken as Court and the "St" left over fails the comma test below.
    if (const auto suffix = addressLookup(SUFFIX, text_routines::ascii_lower(token))) {
      elements.emplace_back(*suffix);
      streetType = true;
      ++next;
      break;
    }
    const RuleResult ordinal = ordinal::parse(token);
    elements.push_back(ordinal ? *ordinal : std::string(token));
  }
  if (!streetType) return std::nullopt;
  if (next < tokens.size()) {
    // Nothing but a comma may follow the street type; without this test ordinary words after it
    // would be drawn into the address.
    if (tokens[next] != ",") return std::nullopt;
    for (; next < tokens.size(); ++next) {
      const std::string_view token = tokens[next];
      if (token == ",") {
        elements.emplace_back(",");
      } else if (const auto state = addressLookup(STATE, token)) {
        elements.emplace_back(*state);
      } else if (token.size() == 5 && text_routines::all_ascii_digits(token)) {
        // Exactly five digits are spelled one by one, which keeps leading zeros audible; numbers
        // of other lengths in the tail stay as written.
        elements.push_back(spell_digits(token));
      } else {
        elements.emplace_back(token);
      }
    }
  }
  std::string spoken;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    // A comma is attached to the element before it, giving "Oak Street, Springfield".
    if (i > 0 && elements[i] != ",") spoken += ' ';
    spoken += elements[i];
  }
  return spoken;
}

}  // namespace oskeline::tn::en::address
