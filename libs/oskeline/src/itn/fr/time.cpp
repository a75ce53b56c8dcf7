/*
 * Writes spoken French times of day as "8 h 05" or "12 h". parse first tries the forms that count
 * back from an hour, then gives phrases starting with "midi" or "minuit" wholly to
 * frenchNoonOrMidnight, and leaves the rest to frenchGeneralTime. Only this last step knows parts
 * of the day such as "du soir". The helpers take lower-cased, trimmed text and cut it by byte
 * length around fixed phrases.
 */
#include "libs/oskeline/src/itn/fr/time.h"

#include "libs/oskeline/src/itn/fr/cardinal.h"
#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <utility>

namespace oskeline::itn::fr::time {

namespace {

using text_routines::trim;

std::optional<__int128> readFrenchClock(std::string_view words) { return cardinal::words_to_number(words); }

// Minutes that leave a time before the hour: 1 to 59.
bool frenchMinutesBefore(const std::optional<__int128>& minutes) { return minutes && *minutes >= 1 && *minutes <= 59; }

std::string removeAllFrench(std::string text, std::string_view marker) {
  // Searches again from the same place, because the erase has moved the following text there. The
  // marker must not be empty, or the loop would not end.
  for (std::size_t found = text.find(marker); found != std::string::npos; found = text.find(marker, found)) {
    text.erase(found, marker.size());
  }
  return text;
}

// "onze heures moins le quart", "trois heures moins dix": the hour before the
// one said (an hour of 1 gives 0).
RuleResult frenchMinutesTo(std::string_view text) {
  constexpr std::string_view kQuarterTo = " heures moins le quart";
  if (text.ends_with(kQuarterTo) && text.size() > kQuarterTo.size()) {
    // "onze heures moins le quart" reads 11 and gives "10 h 45". An hour that cannot be read falls
    // through to the general form below.
    if (const std::optional<__int128> hour = readFrenchClock(text.substr(0, text.size() - kQuarterTo.size()))) {
      return fmt::format("{} h 45", *hour - 1);
    }
  }
  constexpr std::string_view kMinutesTo = " heures moins ";
  if (const std::size_t found = text.find(kMinutesTo); found != std::string_view::npos) {
    const std::optional<__int128> hour = readFrenchClock(text.substr(0, found));
    const std::optional<__int128> minutes = readFrenchClock(text.substr(found + kMinutesTo.size()));
    // "trois heures moins dix" gives 60 - 10 = 50 and "2 h 50". The 1 to 59 check matters here: 0
    // would write minute 60, and 70 a negative minute.
    if (hour && frenchMinutesBefore(minutes)) return fmt::format("{} h {:02}", *hour - 1, 60 - *minutes);
  }
  return std::nullopt;
}

// Every phrase that begins with "midi" or "minuit" is decided here.
RuleResult frenchNoonOrMidnight(std::string_view text) {
  if (text == "midi moins le quart") return "11 h 45";
  if (text == "midi") return "12 h";
  if (text.starts_with("midi moins ")) {
    // 11 is the length of "midi moins ", as 7 below is that of "minuit ". "midi moins dix" gives
    // "11 h 50".
    const std::optional<__int128> minutes = readFrenchClock(text.substr(11));
    if (frenchMinutesBefore(minutes)) return fmt::format("11 h {:02}", 60 - *minutes);
    return std::nullopt;
  }
  if (text == "minuit") return "0 h";
  if (text.starts_with("minuit ")) {
    const std::optional<__int128> minutes = readFrenchClock(text.substr(7));
    if (minutes && *minutes < 60) return fmt::format("0 h {:02}", *minutes);
  }
  return std::nullopt;
}

// "huit heures cinq du matin", "sept heures et demie du soir".
RuleResult frenchGeneralTime(std::string_view phrase) {
  // Must be read from the untouched phrase, since the markers are removed next so that the ending
  // tests can see " heures et demie" at the very end.
  const bool evening =
      phrase.find(" du soir") != std::string_view::npos || phrase.find(" de l'après-midi") != std::string_view::npos;
  std::string cleaned(phrase);
  for (const std::string_view marker : {" du matin", " du soir", " de l'après-midi"}) {
    cleaned = removeAllFrench(std::move(cleaned), marker);
  }
  const std::string_view text = cleaned;
  const auto hourOf = [evening](std::string_view words) -> std::optional<__int128> {
    std::optional<__int128> hour = readFrenchClock(words);
    if (!hour) return std::nullopt;
    // "sept heures et demie du soir" turns 7 into 19 and gives "19 h 30". Twelve stays 12, as
    // adding to it would pass 23 and be refused.
    if (evening && *hour < 12) *hour += 12;
    if (*hour > 23) return std::nullopt;
    return hour;
  };
  const auto before = [&](std::string_view ending) { return text.substr(0, text.size() - ending.size()); };
  // The two fixed endings come before the general " heures " search, which would take "et demie"
  // for the minutes and return without trying anything else.
  if (text.ends_with(" heures et demie")) {
    const std::optional<__int128> hour = hourOf(before(" heures et demie"));
    if (!hour) return std::nullopt;
    return fmt::format("{} h 30", *hour);
  }
  if (text.ends_with(" heures et trois quarts")) {
    const std::optional<__int128> hour = hourOf(before(" heures et trois quarts"));
    if (!hour) return std::nullopt;
    return fmt::format("{} h 45", *hour);
  }
  if (const std::size_t found = text.find(" heures "); found != std::string_view::npos) {
    const std::optional<__int128> hour = hourOf(text.substr(0, found));
    // 8 is the length of " heures ". "huit heures cinq" gives "8 h 05", the minutes padded to two
    // digits.
    const std::optional<__int128> minutes = readFrenchClock(text.substr(found + 8));
    if (!hour || !minutes || *minutes >= 60) return std::nullopt;
    return fmt::format("{} h {:02}", *hour, *minutes);
  }
  // Both forms need their own test: "une heure" does not end in " heures", nor "dix heures" in "
  // heure".
  for (const std::string_view ending : {std::string_view(" heures"), std::string_view(" heure")}) {
    if (!text.ends_with(ending)) continue;
    const std::optional<__int128> hour = hourOf(trim(before(ending)));
    if (!hour) return std::nullopt;
    return fmt::format("{} h", *hour);
  }
  return std::nullopt;
}

}  // namespace

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  const std::string_view text = trim(lowered);
  if (RuleResult answer = frenchMinutesTo(text)) return answer;
  if (text.starts_with("midi") || text.starts_with("minuit")) return frenchNoonOrMidnight(text);
  return frenchGeneralTime(text);
}

}  // namespace oskeline::itn::fr::time
