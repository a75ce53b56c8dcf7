/*
 * Reads a whole spoken Spanish clock time and writes it in figures. parse first tries two forms
 * that need no leading article, then demands "la" or "las" and strips the text from its end: zone,
 * clock marker, day period. What remains goes to spanishClock, which tries its patterns from the
 * most specific to bare words, and write_time puts the pieces together. The stripping has to come
 * before spanishClock, whose patterns look at the end of the clock or search it for joining words.
 */
#include "libs/oskeline/src/itn/es/time.h"

#include "libs/oskeline/src/itn/es/cardinal.h"
#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <vector>

namespace oskeline::itn::es::time {

namespace {

using text_routines::trim;

// The spoken side keeps its leading space, so it matches only after another word and is cut off
// together with that space.
struct SpanishMarker {
  std::string_view spoken;
  std::string_view written;
};
// Said right after the clock; a day period may follow them.
constexpr auto kSpanishClockMarkers = std::to_array<SpanishMarker>({{" a eme", "a.m."}, {" pe eme", "p.m."}});
constexpr auto kSpanishDayPeriods =
    std::to_array<SpanishMarker>({{" de la tarde", "p.m."}, {" de la mañana", "a.m."}});
constexpr auto kSpanishZones = std::to_array<SpanishMarker>({{" u t c más ", "UTC+"}, {" u t c menos ", "UTC-"}});

// The words for one and zero are settled here, before the cardinal reader is asked.
std::optional<__int128> read_hour(std::string_view raw) {
  const std::string_view words = trim(raw);
  if (words == "un" || words == "una" || words == "uno") return 1;
  if (words == "cero") return 0;
  return cardinal::words_to_number(words);
}

// Adds the fractions of an hour to the plain numbers: "media" is 30, "cuarto" is 15.
std::optional<__int128> read_minutes_word(std::string_view raw) {
  const std::string_view words = trim(raw);
  if (words == "media") return 30;
  if (words == "cuarto" || words == "un cuarto") return 15;
  return cardinal::words_to_number(words);
}

struct SpanishClock {
  __int128 hour = 0;
  __int128 minutes = 0;
};

// `minutes` before `hour` on a 24-hour clock. C++ division truncates
// towards zero, which would write "veinte para las cero" as 0:-20: the hour
// is rounded down and both remainders are kept non-negative.
std::optional<SpanishClock> spanishMinutesBefore(__int128 hour, __int128 minutes) {
  __int128 total = 0;
  // The hour comes from free speech and can be huge, so both steps are checked and an overflow
  // refuses the time.
  if (__builtin_mul_overflow(hour, 60, &total) || __builtin_sub_overflow(total, minutes, &total)) return std::nullopt;
  __int128 hours = total / 60;
  __int128 rest = total % 60;
  // For 20 minutes before 0 the total is -20, which divides into hour 0 and rest -20. This makes
  // them -1 and 40, and the day step below turns -1 into 23: 23:40.
  if (rest < 0) {
    rest += 60;
    hours -= 1;
  }
  __int128 day = hours % 24;
  if (day < 0) day += 24;
  return SpanishClock{day, rest};
}

// Hour 1 takes "la" whatever was said. Callers that have moved the hour back pass "las", since the
// spoken article belonged to the old hour: "las dos menos cuarto" becomes "la 1:45".
std::string_view spanishArticle(__int128 hour, std::string_view spoken) { return hour == 1 ? "la" : spoken; }

// Zero minutes are left out unless a marker follows: "las 5", but "las 5:00 p.m.".
std::string write_time(std::string_view article, __int128 hour, __int128 minutes,
                       std::optional<std::string_view> marker, std::optional<std::string_view> zone) {
  std::string out = fmt::format("{} {}", article, hour);
  if (minutes > 0 || marker) out += fmt::format(":{:02}", static_cast<int>(minutes));
  if (marker) out += fmt::format(" {}", *marker);
  if (zone) out += fmt::format(" {}", *zone);
  return out;
}

// "cuarto para las cinco" as "las 4:45".
RuleResult spanishBeforeTheHour(std::string_view text) {
  const std::size_t found = text.find(" para las ");
  if (found == std::string_view::npos) return std::nullopt;
  // 10 is the length of " para las " in bytes. The rest of the text must be the hour alone, as no
  // marker or zone is taken off in this form.
  const std::optional<__int128> hour = read_hour(text.substr(found + 10));
  const std::optional<__int128> minutes = read_minutes_word(text.substr(0, found));
  if (!hour || !minutes) return std::nullopt;
  const std::optional<SpanishClock> clock = spanishMinutesBefore(*hour, *minutes);
  if (!clock) return std::nullopt;
  return fmt::format("{} {}:{:02}", spanishArticle(clock->hour, "las"), clock->hour, static_cast<int>(clock->minutes));
}

// "cinco y media de la tarde" as "5:30 p.m.", with no article.
RuleResult spanishHalfPastAfternoon(std::string_view text) {
  constexpr std::string_view afternoon = " de la tarde";
  constexpr std::string_view half = " y media";
  if (text.size() <= 11 || !text.ends_with(afternoon)) return std::nullopt;
  // The day period is cut before " y media" is looked for, because the half stands at the end only
  // once the period is gone. The hour is written as spoken, not moved to a 24-hour clock.
  const std::string_view before = trim(text.substr(0, text.size() - afternoon.size()));
  if (!before.ends_with(half)) return std::nullopt;
  const std::optional<__int128> hour = read_hour(before.substr(0, before.size() - half.size()));
  if (!hour) return std::nullopt;
  return fmt::format("{}:30 p.m.", *hour);
}

// The clock after the article, its marker and zone taken off.
RuleResult spanishClock(std::string_view article, std::string_view clock, std::optional<std::string_view> marker,
                        std::optional<std::string_view> zone) {
  // "cinco menos cuarto" is 5:00 less 15 minutes, 4:45. If either side can't be read, the patterns
  // below still get their turn.
  if (const std::size_t found = clock.find(" menos "); found != std::string_view::npos) {
    const std::optional<__int128> hour = read_hour(clock.substr(0, found));
    const std::optional<__int128> minutes = read_minutes_word(clock.substr(found + 7));
    const std::optional<SpanishClock> reduced =
        hour && minutes ? spanishMinutesBefore(*hour, *minutes) : std::nullopt;
    if (reduced) {
      return write_time(spanishArticle(reduced->hour, "las"), reduced->hour, reduced->minutes, marker, zone);
    }
  }
  // These endings come before the " y " joiner, which reads its minutes with the cardinal reader
  // and not with read_minutes_word. Once an ending matches, an unreadable hour refuses the text.
  for (const auto& [ending, minutes] : std::to_array<std::pair<std::string_view, int>>(
           {{" y cuarto", 15}, {" y media", 30}})) {
    if (!clock.ends_with(ending)) continue;
    const std::optional<__int128> hour = read_hour(clock.substr(0, clock.size() - ending.size()));
    if (!hour) return std::nullopt;
    return write_time(spanishArticle(*hour, article), *hour, minutes, marker, zone);
  }
  // Splits at the first joiner, so "diez y treinta y cinco" is hour 10 and minutes 35. A failed
  // split doesn't end the search: "diez con treinta y cinco" can fail at " y " and still be read
  // at " con ".
  for (const std::string_view joiner : {" y ", " con "}) {
    const std::size_t found = clock.find(joiner);
    if (found == std::string_view::npos) continue;
    const std::optional<__int128> hour = read_hour(clock.substr(0, found));
    const std::optional<__int128> minutes = cardinal::words_to_number(clock.substr(found + joiner.size()));
    if (hour && minutes && *minutes < 60) {
      return write_time(spanishArticle(*hour, article), *hour, *minutes, marker, zone);
    }
  }
  const std::vector<std::string_view> words = text_routines::split_white_space(clock);
  if (words.empty()) return std::nullopt;
  // With no joining word, the first word is the hour and all the others are the minutes: "cinco
  // veinte" is 5:20.
  const std::optional<__int128> hour = read_hour(words[0]);
  if (!hour) return std::nullopt;
  if (words.size() == 1) {
    // "las cinco" alone may be anything; a marker makes it a time.
    if (!marker) return std::nullopt;
    return write_time(spanishArticle(*hour, article), *hour, 0, marker, zone);
  }
  const std::vector<std::string_view> rest(words.begin() + 1, words.end());
  const std::optional<__int128> minutes = cardinal::words_to_number(text_routines::join_words(rest));
  if (!minutes || *minutes < 1 || *minutes > 59) return std::nullopt;
  return write_time(spanishArticle(*hour, article), *hour, *minutes, marker, zone);
}

}  // namespace

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  const std::string_view text = trim(lowered);
  // Both article-free forms run on the whole text; the checks below would refuse a text that
  // doesn't start with "la " or "las ".
  if (RuleResult before = spanishBeforeTheHour(text)) return before;
  if (RuleResult half = spanishHalfPastAfternoon(text)) return half;
  if (text.size() < 3) return std::nullopt;
  std::string_view article;
  if (text.starts_with("la ")) {
    article = "la";
  } else if (text.starts_with("las ")) {
    article = "las";
  } else {
    return std::nullopt;
  }
  std::string_view rest = trim(text.substr(article.size() + 1));
  std::optional<std::string_view> zoneSign;
  std::optional<__int128> zoneHours;
  // The zone is said last, so it goes first. Left in place, the " menos " of "u t c menos cinco"
  // would be taken by spanishClock as minutes before the hour. Text is cut only when a number
  // follows the sign.
  for (const SpanishMarker& zone : kSpanishZones) {
    const std::size_t found = rest.find(zone.spoken);
    if (found == std::string_view::npos) continue;
    if (const std::optional<__int128> hours = cardinal::words_to_number(rest.substr(found + zone.spoken.size()))) {
      zoneSign = zone.written;
      zoneHours = hours;
      rest = rest.substr(0, found);
      break;
    }
  }
  // `zone` is a view of this string, which therefore has to live until spanishClock has returned.
  const std::string zoneText = zoneSign ? fmt::format("{}{}", *zoneSign, *zoneHours) : std::string();
  const std::optional<std::string_view> zone = zoneSign ? std::optional<std::string_view>(zoneText) : std::nullopt;
  std::optional<std::string_view> marker;
  rest = trim(rest);
  for (const SpanishMarker& clockMarker : kSpanishClockMarkers) {
    if (rest.ends_with(clockMarker.spoken)) {
      marker = clockMarker.written;
      rest = rest.substr(0, rest.size() - clockMarker.spoken.size());
      break;
    }
  }
  rest = trim(rest);
  for (const SpanishMarker& period : kSpanishDayPeriods) {
    if (rest.ends_with(period.spoken)) {
      // The marker said after the clock wins over the day period.
      if (!marker) marker = period.written;
      rest = rest.substr(0, rest.size() - period.spoken.size());
      break;
    }
  }
  // "las cinco pe eme u t c menos cinco" arrives here as clock "cinco", marker "p.m." and zone
  // "UTC-5", and is written "las 5:00 p.m. UTC-5".
  return spanishClock(article, trim(rest), marker, zone);
}

}  // namespace oskeline::itn::es::time
