/*
 * Rewrites spoken dates, years and number ranges in digits. At each word process tries its
 * patterns in a fixed order; the first that fits emits its pieces and moves past the words it
 * used, and a word that starts none is copied. The two readers report their progress differently:
 * read_number_at returns the index behind the number, read_era the count of words to add to the
 * position.
 */
#include "libs/oskeline/src/itn/hi/date.h"

#include "libs/oskeline/src/text_routines.h"

#include <algorithm>

namespace oskeline::itn::hi::date {

namespace {

bool isHindiMonth(std::string_view word) { return std::find(MONTHS.begin(), MONTHS.end(), word) != MONTHS.end(); }

// A year and the era marker right after it, if any: "{Y}" or "{Y} {era}".
std::pair<std::string, std::size_t> hindiYearWithEra(cardinal::Words words, std::int64_t year, std::size_t after) {
  std::string piece = cardinal::to_devanagari(year);
  if (const auto era = read_era(words, after)) {
    piece += " " + std::string(era->first);
    after += era->second;
  }
  return {std::move(piece), after};
}

}  // namespace

// The whole run of number-ish words must read as one number; no shorter part is tried. A position
// at the end of the list gives nothing, so callers may look ahead without a bounds check.
std::optional<std::pair<std::int64_t, std::size_t>> read_number_at(cardinal::Words words, std::size_t position) {
  const auto end = cardinal::number_ish_run_end(words, position);
  if (!end || *end == position) return std::nullopt;
  const auto value = cardinal::words_to_number(words.subspan(position, *end - position));
  if (!value) return std::nullopt;
  return std::pair{*value, *end};
}

std::optional<std::pair<std::string_view, std::size_t>> read_era(cardinal::Words words, std::size_t position) {
  if (position >= words.size()) return std::nullopt;
  // ईसा counts only together with पूर्व; alone it is left as an ordinary word.
  if (words[position] == "ईसा" && position + 1 < words.size() && words[position + 1] == "पूर्व") {
    return std::pair{std::string_view("ई.पू."), std::size_t{2}};
  }
  if (words[position] == "ईसवी" || words[position] == "ईस्वी") return std::pair{std::string_view("ई."), std::size_t{1}};
  return std::nullopt;
}

std::string process(std::string_view text) {
  const std::vector<std::string_view> list = cardinal::split_words(text);
  if (list.empty()) return std::string(text);
  const cardinal::Words words(list);
  std::vector<std::string> pieces;
  std::size_t i = 0;
  while (i < words.size()) {
    const std::string_view word = words[i];
    const bool has_next = i + 1 < words.size();
    // If no number follows, control falls through and the word is copied at the bottom of the
    // loop.
    if ((word == "सन" || word == "वर्ष") && has_next) {
      if (const auto year = read_number_at(words, i + 1)) {
        pieces.emplace_back(word);
        pieces.push_back(cardinal::to_devanagari(year->first));
        i = year->second;
        continue;
      }
    }
    // The की is dropped: a month followed by "की पाँच" becomes the month and "५".
    if (isHindiMonth(word) && i + 2 < words.size() && words[i + 1] == "की") {
      if (const auto number = read_number_at(words, i + 2)) {
        pieces.emplace_back(word);
        pieces.push_back(cardinal::to_devanagari(number->first));
        i = number->second;
        continue;
      }
    }
    if (isHindiMonth(word) && has_next) {
      if (const auto number = read_number_at(words, i + 1)) {
        pieces.push_back(std::string(word) + " " + cardinal::to_devanagari(number->first));
        i = number->second;
        continue;
      }
      // A day and a year in a row do not read as one number. In "पाँच दो हजार बीस" the part before
      // हजार, "पाँच दो", has no scale, so the run fails; पाँच is then taken as day 5 and the rest
      // as 2020.
      const auto day = cardinal::word_to_value(words[i + 1]);
      if (day && *day >= 1 && *day <= 31) {
        if (const auto year = read_number_at(words, i + 2)) {
          auto [year_piece, after] = hindiYearWithEra(words, year->first, year->second);
          pieces.push_back(std::string(word) + " " + cardinal::to_devanagari(*day) + ",");
          pieces.push_back(std::move(year_piece));
          i = after;
          continue;
        }
      }
      // Only the month is copied, so the words behind it still get their own turn.
      pieces.emplace_back(word);
      ++i;
      continue;
    }
    if (cardinal::is_number_ish(word)) {
      const auto number = read_number_at(words, i);
      // A number that ends the text has no month, से or era behind it and stays in words. The
      // check also keeps words[w] in range.
      if (number && number->second < words.size()) {
        const std::size_t w = number->second;
        const std::string first = cardinal::to_devanagari(number->first);
        if (isHindiMonth(words[w])) {
          // With a year behind the month, "पाँच", a month and "दो हजार बीस" give "५", the month
          // with a comma, and "२०२०"; an era marker joins the year.
          if (const auto year = read_number_at(words, w + 1)) {
            auto [year_piece, after] = hindiYearWithEra(words, year->first, year->second);
            pieces.push_back(first + " " + std::string(words[w]) + ",");
            pieces.push_back(std::move(year_piece));
            i = after;
          } else {
            pieces.push_back(first + " " + std::string(words[w]));
            i = w + 1;
          }
          continue;
        }
        // से makes a range only when a number follows: "दस से बीस तक" becomes "१०-२० तक". An era
        // marker is looked for before तक, so that order must stay.
        if (words[w] == "से") {
          if (const auto second = read_number_at(words, w + 1)) {
            std::string piece = first + "-" + cardinal::to_devanagari(second->first);
            std::size_t after = second->second;
            if (const auto era = read_era(words, after)) {
              piece += " " + std::string(era->first);
              after += era->second;
            }
            if (after < words.size() && words[after] == "तक") {
              piece += " तक";
              ++after;
            }
            pieces.push_back(std::move(piece));
            i = after;
            continue;
          }
        }
        if (const auto era = read_era(words, w)) {
          pieces.push_back(first + " " + std::string(era->first));
          i = w + era->second;
          continue;
        }
      }
    }
    // One word is copied even when a longer run was tried, and the search starts again at the
    // next. Before a month, "दो तीन" fails as a number, दो stays, and तीन is then read as the day.
    pieces.emplace_back(word);
    ++i;
  }
  return text_routines::join_words(pieces);
}

}  // namespace oskeline::itn::hi::date
