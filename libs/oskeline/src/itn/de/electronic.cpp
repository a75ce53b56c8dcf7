/*
 * Writes a spoken address by turning mark and digit words into their characters, copying the other
 * words, and joining everything without blanks. parse first asks for a sign that the text is an
 * address at all, since the joining would run ordinary words together.
 */
#include "libs/oskeline/src/itn/de/electronic.h"

#include "libs/oskeline/src/text_routines.h"

#include <array>
#include <utility>

namespace oskeline::itn::de::electronic {

namespace {

// Spoken marks and digit words of an address; every other word is copied.
constexpr auto kGermanAddressWords = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"at", "@"},          {"punkt", "."},        {"slash", "/"},        {"tilde", "~"},
    {"gleichheitszeichen", "="}, {"bindestrich", "-"}, {"unterstrich", "_"}, {"doppelpunkt", ":"},
    {"fragezeichen", "?"}, {"null", "0"},        {"eins", "1"},         {"eine", "1"},
    {"ein", "1"},         {"zwei", "2"},         {"drei", "3"},         {"vier", "4"},
    {"fünf", "5"},        {"sechs", "6"},        {"sieben", "7"},       {"acht", "8"},
    {"neun", "9"},
});

}  // namespace

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  const std::string_view text = text_routines::trim(lowered);
  // "at" and "punkt" count only between blanks, so not at either end of the trimmed text;
  // "doppelpunkt" counts anywhere.
  if (text.find(" at ") == std::string_view::npos && text.find("doppelpunkt") == std::string_view::npos &&
      text.find(" punkt ") == std::string_view::npos) {
    return std::nullopt;
  }
  const std::vector<std::string_view> words = text_routines::split_white_space(text);
  // A mark needs something around it: "doppelpunkt x" passes the check above but has only two
  // words.
  if (words.size() < 3) return std::nullopt;
  std::string out;
  for (const std::string_view word : words) {
    std::string_view written = word;
    for (const auto& [spoken, mark] : kGermanAddressWords) {
      if (word == spoken) {
        written = mark;
        break;
      }
    }
    // "info unterstrich zwei punkt eins" grows as "info", "info_", "info_2", "info_2.",
    // "info_2.1".
    out += written;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace oskeline::itn::de::electronic
