/*
 * Finds kanji decimals by trying to read one at each numeral or マイナス, and writes them with ASCII
 * digits. `process` walks over characters while `read_kanji_decimal` counts bytes, so each
 * successful read is turned back into a character index through the offsets. A failed read moves
 * the scan on by one character, and the unread text is copied later in one piece.
 */
#include "libs/oskeline/src/itn/ja/decimal.h"

#include "libs/oskeline/src/itn/ja/cardinal.h"
#include "libs/oskeline/src/text_routines.h"

namespace oskeline::itn::ja::decimal {

namespace {

constexpr std::u32string_view kJaDecimalMinus = U"マイナス";

bool isKanjiDigit(char32_t c) { return cardinal::kanji_digit_value(c).has_value(); }

}  // namespace

std::string kanji_digits_to_ascii(std::u32string_view digits) {
  std::string out;
  // Digits are written one by one because zeros count after the point: 十二点〇五 must give 12.05, not
  // 12.5.
  for (const char32_t c : digits) out += static_cast<char>('0' + cardinal::kanji_digit_value(c).value_or(0));
  return out;
}

std::optional<std::pair<std::string, std::size_t>> read_kanji_decimal(std::string_view text) {
  // The first 点 must close a run of numerals from the start; anything else
  // before it, or a run longer than any number, reads as nothing.
  std::u32string integer;
  std::size_t position = 0;
  while (true) {
    if (position >= text.size()) return std::nullopt;
    const text_routines::CodePoint c = text_routines::decode_at(text, position);
    position += c.size;
    if (c.value == U'点') break;
    // The length limit also stops a long run of numerals from being collected to its end at every
    // starting position.
    if (!cardinal::is_kanji_numeral(c.value) || integer.size() >= cardinal::LONGEST_READABLE_RUN) return std::nullopt;
    integer.push_back(c.value);
  }
  if (integer.empty()) return std::nullopt;
  const auto value = cardinal::kanji_to_number(std::u32string_view(integer));
  if (!value) return std::nullopt;
  std::u32string digits;
  while (position < text.size()) {
    const text_routines::CodePoint c = text_routines::decode_at(text, position);
    // Only digits may follow 点, so 三点十 finds none and is refused, while 三点一四円 stops before 円 and
    // gives 3.14.
    if (!isKanjiDigit(c.value)) break;
    digits.push_back(c.value);
    position += c.size;
  }
  if (digits.empty()) return std::nullopt;
  return std::pair{std::to_string(*value) + '.' + kanji_digits_to_ascii(digits), position};
}

std::string process(std::string_view text) {
  const ideographic::DecodedText d = ideographic::decode(text);
  std::string out;
  std::size_t rest = 0;
  std::size_t i = 0;
  while (i < d.size()) {
    if (cardinal::is_kanji_numeral(d.chars[i])) {
      if (const auto read = read_kanji_decimal(text.substr(d.offsets[i]))) {
        out += d.slice(rest, i);
        out += read->first;
        // The read began on a character and took whole characters, so its end matches an offset,
        // at the latest the closing one.
        const std::size_t endByte = d.offsets[i] + read->second;
        while (d.offsets[i] < endByte) ++i;
        rest = i;
        continue;
      }
    } else if (d.has_at(i, kJaDecimalMinus)) {
      const std::size_t after = i + kJaDecimalMinus.size();
      // When マイナス ends the text, `after` is the closing offset and the reader gets an empty text,
      // which it refuses.
      if (const auto read = read_kanji_decimal(text.substr(d.offsets[after]))) {
        out += d.slice(rest, i);
        out += '-';
        out += read->first;
        const std::size_t endByte = d.offsets[after] + read->second;
        i = after;
        while (d.offsets[i] < endByte) ++i;
        rest = i;
        continue;
      }
    }
    ++i;
  }
  out += d.slice(rest, d.size());
  return out;
}

}  // namespace oskeline::itn::ja::decimal
