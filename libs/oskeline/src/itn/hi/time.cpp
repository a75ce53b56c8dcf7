/*
 * Rewrites spoken clock times and durations in one pass, trying the most clearly marked forms
 * first. Fraction prefixes such as सवा come first, then minutes with seconds, hours closed by an
 * o'clock word or घंटा, and last a bare pair of numbers. The helpers return the written piece with
 * the position behind it, or nothing, and process then copies the word and moves on by one.
 * Changing the order of the attempts changes which reading wins.
 */
#include "libs/oskeline/src/itn/hi/time.h"

#include "libs/oskeline/src/text_routines.h"

#include <algorithm>

namespace oskeline::itn::hi::time {

namespace {

bool isHindiOClock(std::string_view word) { return word == "बजे" || word == "बजकर" || word == "बजके"; }

// The length test comes first because the loop reads three bytes at a time. A written time
// contains ":" and therefore fails.
bool isOnlyHindiDigits(std::string_view piece) {
  if (piece.empty() || piece.size() % 3 != 0) return false;
  for (std::size_t k = 0; k < piece.size(); k += 3) {
    // U+0966 to U+096F are E0 A5 A6 to E0 A5 AF.
    if (static_cast<unsigned char>(piece[k]) != 0xE0 || static_cast<unsigned char>(piece[k + 1]) != 0xA5 ||
        static_cast<unsigned char>(piece[k + 2]) < 0xA6 || static_cast<unsigned char>(piece[k + 2]) > 0xAF) {
      return false;
    }
  }
  return true;
}

// Reads one single word, up to 24; the caller sets the lower limit.
std::optional<std::int64_t> hindiHourWord(std::string_view word, std::int64_t lowest) {
  const auto value = cardinal::word_to_value(word);
  if (!value || *value < lowest || *value > 24) return std::nullopt;
  return value;
}

// end is the position of the first word not used, so the walk can continue there directly.
struct HindiTimePiece {
  std::string written;
  std::size_t end;
};

// साढ़े or पौने with an hour is a time before an o'clock word (पौने also
// before घंटा), or at the very end of the text; before any other word it is
// a quantity, left for the measure and fraction steps.
std::optional<HindiTimePiece> hindiHalfOrQuarterTo(cardinal::Words words, std::size_t i) {
  const std::string_view prefix = words[i];
  const bool half = prefix == "साढ़े";
  if (!half && prefix != "पौने" && prefix != "पौना" && prefix != "पौन") return std::nullopt;
  if (i + 1 >= words.size()) return std::nullopt;
  // पौने names the coming hour, and one is taken off: "पौने पाँच बजे" is "४:४५". Starting at 2
  // keeps the result from becoming hour 0. साढ़े keeps its hour, so 1 is allowed.
  const auto hour = hindiHourWord(words[i + 1], half ? 1 : 2);
  if (!hour) return std::nullopt;
  const std::string written =
      half ? cardinal::to_devanagari(*hour) + ":३०" : cardinal::to_devanagari(*hour - 1) + ":४५";
  if (i + 2 == words.size()) return HindiTimePiece{written, i + 2};
  const std::string_view third = words[i + 2];
  if (isHindiOClock(third) || (!half && third == "घंटा")) return HindiTimePiece{written, i + 3};
  return std::nullopt;
}

std::optional<HindiTimePiece> hindiPrefixTime(cardinal::Words words, std::size_t i) {
  const std::string_view word = words[i];
  const bool has_next = i + 1 < words.size();
  // These two words carry their own hour, so the marker must follow directly. The end of the text
  // is not enough here.
  if ((word == "ढाई" || word == "डेढ़") && has_next &&
      (isHindiOClock(words[i + 1]) || words[i + 1] == "घंटा")) {
    return HindiTimePiece{word == "ढाई" ? "२:३०" : "१:३०", i + 2};
  }
  // "सवा तीन बजे" is "३:१५". Without the o'clock word nothing is made, as the helper below does
  // not accept सवा.
  if (word == "सवा" && i + 2 < words.size()) {
    const auto hour = hindiHourWord(words[i + 1], 1);
    if (hour && isHindiOClock(words[i + 2])) return HindiTimePiece{cardinal::to_devanagari(*hour) + ":१५", i + 3};
  }
  return hindiHalfOrQuarterTo(words, i);
}

// Minutes, then seconds, after an hour word or o'clock word at `after`.
std::optional<HindiTimePiece> hindiHoursWithParts(cardinal::Words words, std::size_t i, bool (*marker)(std::string_view),
                                             bool need_parts) {
  std::size_t end = i;
  while (end < words.size() && end - i <= cardinal::MAX_NUMBER_RUN && cardinal::is_hi_number_word(words[end])) ++end;
  // The number words must run right up to the marker, with at least one of them.
  if (end == i || end >= words.size() || !marker(words[end])) return std::nullopt;
  const auto hours = cardinal::words_to_number(words.subspan(i, end - i));
  if (!hours) return std::nullopt;
  // Each part is optional and moves after only when it was read, so seconds may follow the marker
  // directly: "तीन बजकर दस सेकंड" gives "३:००:१०".
  std::size_t after = end + 1;
  const auto minutes = read_number_unit(words, after, is_minute_word);
  if (minutes) after = minutes->second;
  const auto seconds = read_number_unit(words, after, is_second_word);
  if (seconds) after = seconds->second;
  // Set for घंटा, where a bare number of hours is a quantity and not a time; "तीन बजे" needs no
  // parts and becomes "३:००".
  if (need_parts && !minutes && !seconds) return std::nullopt;
  return HindiTimePiece{format_time(*hours, minutes ? minutes->first : 0,
                                    seconds ? std::optional<std::int64_t>(seconds->first) : std::nullopt),
                        after};
}

bool isHindiHourWord(std::string_view word) { return word == "घंटा"; }

}  // namespace

bool is_minute_word(std::string_view word) { return word == "मिनट"; }
bool is_second_word(std::string_view word) { return word == "सेकंड" || word == "सेकण्ड"; }
bool is_measure_word(std::string_view word) {
  return std::find(MEASURE_WORDS.begin(), MEASURE_WORDS.end(), word) != MEASURE_WORDS.end();
}

std::optional<std::pair<std::int64_t, std::size_t>> read_number_unit(cardinal::Words words, std::size_t position,
                                                                     bool (*unit)(std::string_view)) {
  const auto end = cardinal::number_ish_run_end(words, position);
  // An empty run, a run that reaches the end of the text and a run before another word are all
  // refused, so a unit without a number never counts.
  if (!end || *end == position || *end >= words.size() || !unit(words[*end])) return std::nullopt;
  const auto value = cardinal::words_to_number(words.subspan(position, *end - position));
  if (!value) return std::nullopt;
  return std::pair{*value, *end + 1};
}

std::string two_digit(std::int64_t value) {
  std::string ascii = std::to_string(value);
  // Pads 5 to "०५"; longer values are not cut.
  if (value >= 0 && value < 10) ascii = "0" + ascii;
  return cardinal::to_devanagari_str(ascii);
}

std::string format_time(std::int64_t hours, std::int64_t minutes, std::optional<std::int64_t> seconds) {
  // The hour is not padded, unlike minutes and seconds: 3, 5 and no seconds give "३:०५".
  std::string out = cardinal::to_devanagari(hours) + ":" + two_digit(minutes);
  if (seconds) out += ":" + two_digit(*seconds);
  return out;
}

std::string process(std::string_view text) {
  const std::vector<std::string_view> list = cardinal::split_words(text);
  if (list.empty()) return std::string(text);
  const cardinal::Words words(list);
  std::vector<std::string> pieces;
  std::size_t i = 0;
  while (i < words.size()) {
    const std::string_view word = words[i];
    std::optional<HindiTimePiece> piece;
    if (cardinal::is_fraction_prefix(word)) piece = hindiPrefixTime(words, i);
    if (!piece && cardinal::is_number_ish(word)) {
      // Both parts are required: "पाँच मिनट दस सेकंड" becomes "००:०५:१०", while minutes alone make
      // no piece here.
      if (const auto minutes = read_number_unit(words, i, is_minute_word)) {
        if (const auto seconds = read_number_unit(words, minutes->second, is_second_word)) {
          piece = HindiTimePiece{"००:" + two_digit(minutes->first) + ":" + two_digit(seconds->first), seconds->second};
        }
      }
      if (!piece) piece = hindiHoursWithParts(words, i, isHindiOClock, false);
      if (!piece) piece = hindiHoursWithParts(words, i, isHindiHourWord, true);
      if (!piece && i + 1 < words.size()) {
        const auto hour = hindiHourWord(word, 1);
        const auto minute = cardinal::word_to_value(words[i + 1]);
        // A number, दशमलव or a measure word in third place shows that the pair belongs to a longer
        // number or a quantity: "तीन पंद्रह किलोमीटर" is left alone.
        const bool third_blocks = i + 2 < words.size() && (cardinal::is_number_ish(words[i + 2]) ||
                                                           words[i + 2] == "दशमलव" || is_measure_word(words[i + 2]));
        // Keeps the tail of a longer row of numbers from becoming a time: in "दो तीन पंद्रह" the
        // pair at तीन is refused because दो stands before it.
        const bool after_number = (!pieces.empty() && isOnlyHindiDigits(pieces.back())) ||
                                  (i > 0 && cardinal::is_hi_number_word(words[i - 1]));
        // Minutes below 10 are refused, so "दो तीन" stays two numbers while "तीन पंद्रह" becomes
        // "३:१५".
        if (hour && minute && *minute >= 10 && *minute <= 59 && !third_blocks && !after_number) {
          piece = HindiTimePiece{cardinal::to_devanagari(*hour) + ":" + two_digit(*minute), i + 2};
        }
      }
    }
    if (piece) {
      pieces.push_back(std::move(piece->written));
      i = piece->end;
    } else {
      pieces.emplace_back(word);
      ++i;
    }
  }
  return text_routines::join_words(pieces);
}

}  // namespace oskeline::itn::hi::time
