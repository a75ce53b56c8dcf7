/*
 * Reads a whole text as a Hindi time of day, written with a colon or with the words "baje" and
 * "baj kar". Devanagari time words are first turned into Latin spelling, so that the later steps
 * need to know only one script. The colon form is tried first, then the colon form with "baje"
 * after it, then the worded form. Each of them yields an hour and a minute that `verbalize` puts
 * into words.
 */
#include "libs/oskeline/src/tn/hi/time.h"

#include <string>

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/hi/number_words.h"
#include "libs/oskeline/src/tn/time_rules.h"

namespace oskeline::tn::hi::time {

namespace {

// A full hour takes "baje" and names no minutes; otherwise "baj kar" links the two numbers. So
// "5:00" ends in "baje", while "5:30" gives the words of 5, "baj kar", the words of 30 and
// "minat".
std::string verbalize(std::uint32_t hour, std::uint32_t minute) {
  if (minute == 0) return number_to_words(hour) + " baje";
  return number_to_words(hour) + " baj kar " + number_to_words(minute) + " minat";
}

// The suffix must not be empty: every text ends with an empty suffix, and the loop would never
// finish.
std::string_view stripHindiRepeated(std::string_view text, std::string_view suffix) {
  while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
  return text;
}

// "5 baje", "5 baj kar 30 minat": the hour's word and, after "baj kar", the
// minutes with their word; anything more belongs to the sentence.
RuleResult bajeTime(std::string_view trimmed) {
  // The views taken below point into this string, so it has to live until the function returns.
  const std::string lowered = text_routines::unicode_lower(trimmed);
  const std::size_t at = lowered.find("baj");
  if (at == std::string::npos) return std::nullopt;
  const std::optional<std::uint32_t> hour =
      time_rules::clock_value(text_routines::trim(std::string_view(lowered).substr(0, at)), 23);
  if (!hour) return std::nullopt;
  const std::string_view from = std::string_view(lowered).substr(at);
  if (from == "baj" || from == "baje") return verbalize(*hour, 0);
  // The space at the end is part of the test, so "5 baj kar" with no minutes after it is refused.
  if (!from.starts_with("baj kar ")) return std::nullopt;
  // Seven is the length of "baj kar"; the space after it goes with the trim.
  std::string_view minuteText = text_routines::trim(from.substr(7));
  // Either spelling of the minute word may be there, or none: "30 minat", "30 minute" and "30" all
  // leave "30".
  minuteText = text_routines::trim(stripHindiRepeated(stripHindiRepeated(minuteText, "minat"), "minute"));
  const std::optional<std::uint32_t> minute = time_rules::clock_value(minuteText, 59);
  if (!minute) return std::nullopt;
  return verbalize(*hour, *minute);
}

// The Devanagari words of a time in their Latin spelling: "5 बजे", "5
// बजकर 30 मिनट".
std::string latinTimeWords(std::string_view text) {
  std::string out(text);
  // None of the four Devanagari spellings contains another, so the order of the replacements does
  // not matter.
  for (const auto& [devanagari, latin] : {std::pair{"\u092C\u091C\u0915\u0930", "baj kar"},
                                          std::pair{"\u092C\u091C \u0915\u0930", "baj kar"},
                                          std::pair{"\u092C\u091C\u0947", "baje"},
                                          std::pair{"\u092E\u093F\u0928\u091F", "minat"}}) {
    out = text_routines::replace_all(out, devanagari, latin);
  }
  return out;
}

}  // namespace

RuleResult parse(std::string_view text) {
  const std::string latin = latinTimeWords(text_routines::trim(text));
  const std::string_view trimmed = latin;
  if (const auto clock = time_rules::colon_time(trimmed)) return verbalize(clock->hour, clock->minute);
  // "5:30 बजे": the written "baje" after a clock time is the time's own.
  const std::string lowered = text_routines::unicode_lower(trimmed);
  if (lowered.ends_with("baje")) {
    // Four is the length of "baje": "5:30 baje" is cut to "5:30 " and trimmed before the colon
    // reader sees it.
    if (const auto clock = time_rules::colon_time(text_routines::trim(trimmed.substr(0, trimmed.size() - 4)))) {
      return verbalize(clock->hour, clock->minute);
    }
  }
  return bajeTime(trimmed);
}

}  // namespace oskeline::tn::hi::time
