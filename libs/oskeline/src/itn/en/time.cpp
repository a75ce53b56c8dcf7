/*
 * Rewrites spoken English clock times as two-digit hours and minutes, with an optional day-half
 * marker and time zone. parse strips the zone and then the day half from the end of the
 * lower-cased text and stores them in a Marks value. What is left goes to the readers in turn:
 * past the hour, o'clock, minutes to the hour, and finally bare hour words. The marks are printed
 * after the time and also serve as evidence, because some wordings are accepted as a time only
 * when a marker or zone was spoken.
 */
#include "libs/oskeline/src/itn/en/time.h"

#include "libs/oskeline/src/itn/en/cardinal.h"
#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace oskeline::itn::en::time {

namespace {

using Clock = std::optional<__int128>;

constexpr std::string_view kZones[] = {"g m t", "gmt", "e s t", "est", "p s t",
                                       "pst",   "c s t", "cst", "m s t", "mst"};

struct DayHalf {
  // Starts with a space, so the marker must be a separate word with something before it: "exam"
  // does not end in " am".
  std::string_view phrase;
  bool morning;
  bool typedCase;  // the marker follows the letters' case as typed
};
constexpr DayHalf kDayHalves[] = {
    {" a m", true, true},
    {" am", true, true},
    {" p m", false, true},
    {" pm", false, true},
    {" in the morning", true, false},
    {" in the afternoon", false, false},
    {" in the evening", false, false},
};

// Hours accepted in front of minute words, which limits that form to one through twelve. A single
// hour word with a marker or zone may go up to 24.
constexpr std::pair<std::string_view, int> kHourWords[] = {
    {"one", 1}, {"two", 2}, {"three", 3}, {"four", 4},   {"five", 5},     {"six", 6},
    {"seven", 7}, {"eight", 8}, {"nine", 9}, {"ten", 10}, {"eleven", 11}, {"twelve", 12},
};
// Together with kMinuteUnits this covers two-word minutes from twenty one to fifty nine.
constexpr std::string_view kMinuteTens[] = {"twenty", "thirty", "forty", "fifty"};
constexpr std::string_view kMinuteUnits[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
constexpr std::string_view kMinuteWords[] = {" min", " mins", " minute", " minutes"};

template <typename List>
bool timeListHas(const List& list, std::string_view word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// Pads 0 to 9 with a zero, so 5 gives "05"; other values are printed as they are.
std::string twoDigits(__int128 value) { return fmt::format("{}{}", value >= 0 && value < 10 ? "0" : "", value); }

// The hour before h on a twelve-hour face.
__int128 hourBefore(__int128 hour) { return hour == 1 ? 12 : hour - 1; }

// Removes the prefix as often as it repeats. It must not be empty, or the loop would not end; the
// same holds for the suffix in stripTrailing.
std::string_view stripLeading(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

std::string_view stripTrailing(std::string_view text, std::string_view suffix) {
  while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
  return text;
}

// What parse took off the end of the text. An empty string means that part was not spoken.
struct Marks {
  std::string marker;
  std::string zone;
  bool any() const { return !marker.empty() || !zone.empty(); }
};

// Prints the values without a range check, for example "07:30 p.m. EST". The marker comes before
// the zone.
std::string format_time(__int128 hour, __int128 minute, const Marks& marks) {
  std::string written = twoDigits(hour) + ":" + twoDigits(minute);
  if (!marks.marker.empty()) written += " " + marks.marker;
  if (!marks.zone.empty()) written += " " + marks.zone;
  return written;
}

// "quarter past" and "half past".
std::optional<std::pair<__int128, int>> pastTheHour(std::string_view t) {
  // Everything after the prefix must read as one number. "half past seven" gives the pair 7 and
  // 30, which parse writes as "07:30".
  const auto read = [&](std::string_view prefix, int minute) -> std::optional<std::pair<__int128, int>> {
    const Clock hour = cardinal::words_to_number(stripLeading(t, prefix));
    if (!hour) return std::nullopt;
    return std::pair{*hour, minute};
  };
  if (t.size() >= 13 && t.starts_with("quarter past ")) return read("quarter past ", 15);
  if (t.size() >= 10 && t.starts_with("half past ")) return read("half past ", 30);
  return std::nullopt;
}

RuleResult oClock(std::string_view t, const Marks& marks) {
  if (!t.ends_with(" o'clock") && !t.ends_with(" oclock")) return std::nullopt;
  const Clock hour = cardinal::words_to_number(stripTrailing(stripTrailing(t, " o'clock"), " oclock"));
  if (!hour) return std::nullopt;
  return format_time(*hour, 0, marks);
}

// Minutes before the hour count only from 1 to 59, and only hours 1 to 24
// have an hour before them.
bool minutesToFit(__int128 minutes, __int128 hour) { return minutes >= 1 && minutes <= 59 && hour >= 1 && hour <= 24; }

RuleResult minutesTo(std::string_view t, std::string_view typed, const Marks& marks) {
  // The minutes are fixed at 45 of the hour before, so "quarter to one" gives "12:45".
  if (t.size() >= 11 && t.starts_with("quarter to ")) {
    const Clock hour = cardinal::words_to_number(stripLeading(t, "quarter to "));
    if (!hour || !minutesToFit(15, *hour)) return std::nullopt;
    return format_time(hourBefore(*hour), 45, marks);
  }
  const std::size_t to = t.find(" to ");
  if (to == std::string_view::npos) return std::nullopt;
  // With a second " to " it is unclear which one splits minutes from hour, so the text is refused.
  if (t.find(" to ", to + 4) != std::string_view::npos) return std::nullopt;
  std::string_view left = t.substr(0, to);
  // Takes the unit off the count, so "ten minutes to nine" leaves "ten" and becomes 60 - 10 = 50
  // minutes past eight, "08:50".
  for (const std::string_view word : kMinuteWords) left = stripTrailing(left, word);
  const Clock hour = cardinal::words_to_number(t.substr(to + 4));
  if (!hour) return std::nullopt;
  if (const Clock minutes = cardinal::words_to_number(left)) {
    if (!minutesToFit(*minutes, *hour)) return std::nullopt;
    return format_time(hourBefore(*hour), 60 - *minutes, marks);
  }
  // Words in front of the count ("meet at ten to nine p m") stay as typed.
  if (!marks.any()) return std::nullopt;
  // Reached when the left side as a whole is no number. Its last word is then tried as the count,
  // and there must be at least one word before it to keep.
  const std::vector<std::string_view> words = text_routines::split_white_space(left);
  if (words.size() < 2) return std::nullopt;
  const Clock minutes = cardinal::words_to_number(words.back());
  if (!minutes || !minutesToFit(*minutes, *hour)) return std::nullopt;
  const std::vector<std::string_view> typedWords = text_routines::split_white_space(typed);
  // The count word itself is not kept. `typed` still includes the marker and zone at its end, but
  // only its leading words are used; the minimum keeps first() within the typed words.
  const std::size_t kept = std::min(words.size() - 1, typedWords.size());
  return text_routines::join_words(std::span(typedWords).first(kept)) + " " +
         format_time(hourBefore(*hour), 60 - *minutes, marks);
}

// The last reader, for times with no linking word. It handles a lone hour, an hour with one minute
// word, "nine oh five", and a tens word with a unit such as "nine forty five".
RuleResult hourWords(std::string_view t, const Marks& marks) {
  const std::vector<std::string_view> words = text_routines::split_white_space(t);
  if (words.empty()) return std::nullopt;
  if (words.size() == 1) {
    // A bare number says nothing about time, so a single word needs a marker or zone: "nine p m"
    // gives "09:00 p.m.".
    if (!marks.any()) return std::nullopt;
    const Clock hour = cardinal::words_to_number(words[0]);
    if (!hour || *hour < 1 || *hour > 24) return std::nullopt;
    return format_time(*hour, 0, marks);
  }
  const auto hourWord = std::find_if(std::begin(kHourWords), std::end(kHourWords),
                                     [&](const auto& entry) { return entry.first == words[0]; });
  if (hourWord == std::end(kHourWords)) return std::nullopt;
  // Stays empty when no pattern fits or the value is out of range, and the check after the
  // branches then rejects the text.
  Clock minute;
  if (words.size() == 2) {
    minute = cardinal::words_to_number(words[1]);
    if (minute && *minute >= 60) minute.reset();
  } else if (words.size() == 3 && (words[1] == "o" || words[1] == "oh")) {
    minute = cardinal::words_to_number(words[2]);
    // After "o" or "oh" only a single digit makes sense: "nine oh five" is 09:05, while "nine oh
    // fifteen" is refused.
    if (minute && *minute >= 10) minute.reset();
  } else if (words.size() == 3 && timeListHas(kMinuteTens, words[1]) && timeListHas(kMinuteUnits, words[2])) {
    minute = cardinal::words_to_number(text_routines::join_words(std::span(words).subspan(1)));
    if (minute && *minute >= 60) minute.reset();
  }
  if (!minute) return std::nullopt;
  // "ten thirty" alone could be a count; with a marker or zone it is a time.
  if (!marks.any() && hourWord->second >= 10 && *minute > 9) return std::nullopt;
  return format_time(hourWord->second, *minute, marks);
}

}  // namespace

RuleResult parse(std::string_view text) {
  const std::string_view typed = text_routines::trim(text);
  const std::string lowered = text_routines::unicode_lower(typed);
  // `t` is a view that only gets narrower over `lowered`, so that string must stay unchanged until
  // the readers are done.
  std::string_view t = lowered;
  Marks marks;
  std::string_view typedTime = typed;
  // The zone is removed before the day half because it is spoken after it: in "nine a m e s t" the
  // marker reaches the end only once the zone is gone.
  for (const std::string_view zone : kZones) {
    if (!t.ends_with(zone)) continue;
    const std::string_view typedZone = text_routines::typed_ascii_suffix(typed, t.substr(t.size() - zone.size()));
    // Dropping the spaces joins spelled zones and keeps the typed case, so "E S T" becomes "EST".
    for (const char c : typedZone) {
      if (c != ' ') marks.zone += c;
    }
    t = text_routines::trim(t.substr(0, t.size() - zone.size()));
    // typedTime is shortened along with `t`, so that the case of the marker is later read from the
    // end of the typed text without the zone.
    if (typedZone.size() <= typedTime.size()) typedTime = typedTime.substr(0, typedTime.size() - typedZone.size());
    typedTime = text_routines::trim(typedTime);
    break;
  }
  for (const DayHalf& half : kDayHalves) {
    if (!half.typedCase && t.size() < 15) continue;
    if (!t.ends_with(half.phrase)) continue;
    t = text_routines::trim(t.substr(0, t.size() - half.phrase.size()));
    bool capitals = false;
    if (half.typedCase) {
      const std::string_view typedHalf = text_routines::trim(text_routines::typed_ascii_suffix(typedTime, half.phrase));
      // One lower-case letter is enough for the small form: "P M" gives "P.M.", "Pm" gives "p.m.".
      // Phrases such as "in the evening" skip this test and get the small form.
      capitals = std::none_of(typedHalf.begin(), typedHalf.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    }
    marks.marker = half.morning ? (capitals ? "A.M." : "a.m.") : (capitals ? "P.M." : "p.m.");
    break;
  }
  // A reader that finds nothing passes the text on to the next, and hourWords has the last word.
  if (const auto past = pastTheHour(t)) return format_time(past->first, past->second, marks);
  if (RuleResult answer = oClock(t, marks)) return answer;
  if (RuleResult answer = minutesTo(t, typed, marks)) return answer;
  return hourWords(t, marks);
}

}  // namespace oskeline::itn::en::time
