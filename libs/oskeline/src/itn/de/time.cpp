/*
 * Turns a German spoken clock time into digits, such as "halb drei" into "02:30 Uhr". The entry
 * point lower-cases and trims the span and hands it to five readers in turn; the first answer
 * wins, and a reader that does not know the shape gives nothing. Where a shape allows them, zone
 * letters and a day period are cut off the end first, and the words around a marker such as "uhr"
 * or "vor" go to the cardinal reader. The readers work on views of the lowered copy, which has to
 * outlive them.
 */
#include "libs/oskeline/src/itn/de/time.h"

#include "libs/oskeline/src/itn/de/cardinal.h"
#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <array>
#include <vector>

namespace oskeline::itn::de::time {

namespace {

constexpr auto kGermanDayPeriods = std::to_array<std::string_view>({"mittags", "nachts", "morgens", "abends"});
constexpr auto kGermanTimeZones = std::to_array<std::string_view>({"est", "pst", "cst", "mst", "cet", "gmt", "utc"});

using text_routines::trim;

std::optional<__int128> readGermanClock(std::string_view text) { return cardinal::words_to_number(text); }

// Like the number reader, but "null" is 0.
std::optional<__int128> read_time_number(std::string_view text) {
  text = trim(text);
  // The forms of "ein" are settled here without the cardinal reader, so "ein uhr" has the hour 1.
  if (text == "einer" || text == "eine" || text == "eins" || text == "ein") return 1;
  if (text == "null") return 0;
  return cardinal::words_to_number(text);
}

// `rest` is a view of the text that was split and must not outlive it. The letters need a string
// of their own, since spaces part them in the text.
struct GermanZoneSplit {
  std::string_view rest;
  std::string letters;  // empty: no spelled zone
};

// "drei uhr u t c" gives "drei uhr" and "utc".
GermanZoneSplit split_zone_letters(std::string_view text) {
  const std::vector<std::string_view> words = text_routines::split_white_space(text);
  std::size_t first = words.size();
  // Walks back over single ASCII letters. For "drei uhr u t c" it stops at "uhr" and leaves
  // `first` at 2; with no such letter, `first` stays at the word count.
  while (first > 0) {
    const std::string_view word = words[first - 1];
    const bool letter = word.size() == 1 && ((word[0] >= 'a' && word[0] <= 'z') || (word[0] >= 'A' && word[0] <= 'Z'));
    if (!letter) break;
    --first;
  }
  // A zone takes at least two letters, in a text of at least three words; otherwise the text comes
  // back untouched.
  if (words.size() < 3 || words.size() - first < 2) return {text, {}};
  GermanZoneSplit split;
  // The words are views into `text`, so the pointer difference is the byte offset of the first
  // zone letter.
  split.rest = trim(text.substr(0, static_cast<std::size_t>(words[first].data() - text.data())));
  for (std::size_t i = first; i < words.size(); ++i) split.letters += words[i];
  return split;
}

struct GermanPeriodSplit {
  std::string_view rest;
  std::string_view period;  // empty: none
};

// "drei nachts" gives "drei" and "nachts". The periods end in different
// letters, so their order decides nothing.
GermanPeriodSplit split_day_period(std::string_view text) {
  for (const std::string_view period : kGermanDayPeriods) {
    // No space is asked for before the period; the trim drops one that is there.
    if (text.ends_with(period)) return {trim(text.substr(0, text.size() - period.size())), period};
  }
  return {text, {}};
}

// The hour before the one said, starting from the hour of a 24-hour day.
__int128 previousGermanHour(__int128 hour) { return (hour % 24 + 23) % 24; }

// Both parts are padded to two digits: hour 3 and minute 5 give "03:05 Uhr".
std::string hourMinute(__int128 hour, __int128 minute) { return fmt::format("{:02}:{:02} Uhr", hour, minute); }

// Appends the period before the zone, each after one space; an empty view adds nothing, so callers
// pass {} for a suffix their shape lacks.
std::string withGermanSuffixes(std::string written, std::string_view period, std::string_view zone) {
  if (!period.empty()) written += fmt::format(" {}", period);
  if (!zone.empty()) written += fmt::format(" {}", zone);
  return written;
}

// "zehn uhr fünf minuten zwanzig sekunden".
RuleResult hourMinuteSecond(std::string_view text) {
  // Both units must be named. Texts without them, such as "drei uhr zwanzig", are left to the
  // later readers.
  if (text.find("minute") == std::string_view::npos || text.find("sekunde") == std::string_view::npos) {
    return std::nullopt;
  }
  const GermanZoneSplit zone = split_zone_letters(text);
  const std::size_t uhr = zone.rest.find(" uhr ");
  if (uhr == std::string_view::npos) return std::nullopt;
  const std::string_view hourText = zone.rest.substr(0, uhr);
  std::string_view after = zone.rest.substr(uhr + 5);
  // The plural and the singular are both looked for, and the prefix test below then tells which
  // one it was and how many bytes to drop. Its closing space makes sure that something follows the
  // minutes.
  std::size_t minuteAt = after.find(" minuten");
  if (minuteAt == std::string_view::npos) minuteAt = after.find(" minute");
  if (minuteAt == std::string_view::npos) return std::nullopt;
  const std::string_view minuteText = trim(after.substr(0, minuteAt));
  after.remove_prefix(minuteAt);
  if (after.starts_with(" minuten ")) {
    after.remove_prefix(9);
  } else if (after.starts_with(" minute ")) {
    after.remove_prefix(8);
  } else {
    return std::nullopt;
  }
  std::size_t secondAt = after.find(" sekunden");
  if (secondAt == std::string_view::npos) secondAt = after.find(" sekunde");
  const std::string_view secondText = trim(after.substr(0, secondAt));
  const std::optional<__int128> hour = read_time_number(hourText);
  const std::optional<__int128> minute = read_time_number(minuteText);
  const std::optional<__int128> second = read_time_number(secondText);
  if (!hour || !minute || !second) return std::nullopt;
  return withGermanSuffixes(fmt::format("{:02}:{:02}:{:02} Uhr", *hour, *minute, *second), {}, zone.letters);
}

// "halb drei", "viertel vor drei nachts", "viertel nach drei".
RuleResult quarterForms(std::string_view text) {
  // "halb" counts towards the coming hour: "halb drei" is 02:30, and "halb eins" is 00:30.
  if (text.starts_with("halb ")) {
    const std::optional<__int128> hour = readGermanClock(text.substr(5));
    if (hour) return hourMinute(previousGermanHour(*hour), 30);
    return std::nullopt;
  }
  if (text.starts_with("viertel vor ")) {
    const GermanPeriodSplit period = split_day_period(text.substr(12));
    const std::optional<__int128> hour = readGermanClock(trim(period.rest));
    // A quarter before three is 45 minutes into hour 2, so "viertel vor drei nachts" gives "02:45
    // Uhr nachts".
    if (hour) return withGermanSuffixes(hourMinute(previousGermanHour(*hour), 45), period.period, {});
    return std::nullopt;
  }
  if (text.starts_with("viertel nach ")) {
    // The period is cut before the zone here, so it is found only at the very end, behind any zone
    // letters.
    const GermanPeriodSplit period = split_day_period(text.substr(13));
    const GermanZoneSplit zone = split_zone_letters(trim(period.rest));
    const std::optional<__int128> hour = readGermanClock(trim(zone.rest));
    if (hour) return withGermanSuffixes(hourMinute(*hour, 15), period.period, zone.letters);
  }
  return std::nullopt;
}

// "zehn vor drei", "zwanzig nach drei".
RuleResult minutesToOrPast(std::string_view text) {
  // Once " vor " is found this branch decides alone; " nach " is not tried after it.
  if (const std::size_t vor = text.find(" vor "); vor != std::string_view::npos) {
    const std::optional<__int128> minute = readGermanClock(text.substr(0, vor));
    const std::optional<__int128> hour = readGermanClock(text.substr(vor + 5));
    // More than an hour before the hour is no time of day ("siebzig vor
    // drei" would give a negative minute).
    if (!minute || !hour || *minute > 60) return std::nullopt;
    // "zehn vor drei" gives hour 2 and 60 - 10 = 50, so "02:50 Uhr"; a full 60 gives minute 0 of
    // the hour before.
    return hourMinute(previousGermanHour(*hour), 60 - *minute);
  }
  const std::size_t nach = text.find(" nach ");
  if (nach == std::string_view::npos) return std::nullopt;
  const GermanZoneSplit zone = split_zone_letters(text.substr(nach + 6));
  const std::optional<__int128> minute = readGermanClock(text.substr(0, nach));
  const std::optional<__int128> hour = readGermanClock(trim(zone.rest));
  if (!minute || !hour) return std::nullopt;
  return withGermanSuffixes(hourMinute(*hour, *minute), {}, zone.letters);
}

// "dreiuhr", "dreiuhrzwanzig".
RuleResult joinedHourMarker(std::string_view text) {
  const GermanZoneSplit zone = split_zone_letters(text);
  const std::string_view rest = zone.rest;
  // An "uhr" standing as its own word belongs to the next reader, `hourMarker`.
  if (rest.find(" uhr") != std::string_view::npos) return std::nullopt;
  const std::size_t uhr = rest.find("uhr");
  if (uhr == std::string_view::npos) return std::nullopt;
  const std::optional<__int128> hour = readGermanClock(rest.substr(0, uhr));
  if (!hour) return std::nullopt;
  const std::string_view minuteText = rest.substr(uhr + 3);
  // Without minutes the hour is written unpadded: "dreiuhr" is "3 Uhr", but "dreiuhrzwanzig" is
  // "03:20 Uhr".
  if (minuteText.empty()) return withGermanSuffixes(fmt::format("{} Uhr", *hour), {}, zone.letters);
  if (const std::optional<__int128> minute = readGermanClock(minuteText); minute && *minute < 60) {
    return withGermanSuffixes(hourMinute(*hour, *minute), {}, zone.letters);
  }
  // A zone may also be joined to the minutes: "dreiuhrzwanzigutc" gives "03:20 Uhr utc". The zones
  // are distinct and of equal length, so at most one can match and the loop ends after it.
  for (const std::string_view timeZone : kGermanTimeZones) {
    if (!minuteText.ends_with(timeZone)) continue;
    const std::optional<__int128> minute = readGermanClock(minuteText.substr(0, minuteText.size() - timeZone.size()));
    if (minute && *minute < 60) return withGermanSuffixes(hourMinute(*hour, *minute), timeZone, {});
    break;
  }
  return std::nullopt;
}

// "drei uhr", "drei uhr zwanzig", "zwölf uhr mittags".
RuleResult hourMarker(std::string_view text) {
  // The zone comes off first, so the period is looked for in front of it: "drei uhr nachts u t c"
  // gives "3 Uhr nachts utc".
  const GermanZoneSplit zone = split_zone_letters(text);
  const auto [rest, period] = split_day_period(zone.rest);
  const std::size_t uhr = rest.find(" uhr");
  if (uhr == std::string_view::npos) return std::nullopt;
  const std::string_view hourText = trim(rest.substr(0, uhr));
  const std::string_view minuteText = trim(rest.substr(uhr + 4));
  const std::optional<__int128> hour = hourText == "null" ? std::optional<__int128>(0) : read_time_number(hourText);
  if (!hour) return std::nullopt;
  if (minuteText.empty()) return withGermanSuffixes(fmt::format("{} Uhr", *hour), period, zone.letters);
  const std::optional<__int128> minute =
      minuteText == "null" ? std::optional<__int128>(0) : read_time_number(minuteText);
  // Minutes that cannot be read, or lie past 59, refuse the whole text instead of falling back to
  // the bare hour.
  if (!minute || *minute > 59) return std::nullopt;
  return withGermanSuffixes(hourMinute(*hour, *minute), period, zone.letters);
}

}  // namespace

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  const std::string_view text = trim(lowered);
  // The answers own their characters, so they may leave this function although the readers worked
  // on views of `lowered`.
  if (RuleResult answer = hourMinuteSecond(text)) return answer;
  if (RuleResult answer = quarterForms(text)) return answer;
  if (RuleResult answer = minutesToOrPast(text)) return answer;
  if (RuleResult answer = joinedHourMarker(text)) return answer;
  return hourMarker(text);
}

}  // namespace oskeline::itn::de::time
