/*
 * Handles UTF-8 text at the lowest level: decoding, trimming, splitting, parsing whole numbers,
 * changing case and bringing digits and signs to one written form. Nothing here keeps state, so
 * the calls need no set order beyond what a caller wants from their results. The two decoders turn
 * malformed bytes into U+FFFD of size one, which lets the loops built on them move on through
 * broken input. Trims and splits return views into the caller's text, which must outlive them,
 * while the rewriting functions build new strings.
 */
#include "libs/oskeline/src/text_routines.h"

#include "core/text/text.h"
#include "core/text/utf16_text.h"

#include <limits>
#include <vector>

namespace oskeline::text_routines {

// The White_Space set spelled out: trimming and splitting ask for every
// character of every span, and the property lookup costs more than the rest
// of the test.
bool is_ideographic(char32_t c) {
  // The ranges go beyond Han characters: kana, CJK punctuation with the ideographic space, and the
  // full-width forms, full-width digits among them, count too. Hangul syllables do not.
  return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
         (c >= 0x20000 && c <= 0x3FFFF);
}

bool is_white_space(char32_t c) {
  // ASCII is settled first, since it needs just two comparisons: the space, and tab through
  // carriage return.
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Needs position < text.size(), as the lead byte is read unchecked. Malformed input gives U+FFFD
// with size 1, so a caller that adds the size always advances and tries again at the very next
// byte. For E4 BD A0 the lead leaves 4, and the two following bytes shift in 3D and 20, which
// gives U+4F60 with size 3.
CodePoint decode_at(std::string_view text, std::size_t position) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(position);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // C0 and C1 are left out because they could begin only overlong forms of ASCII. E0 and F0 can
  // begin overlong forms as well as proper ones, so the minimum sorts those out after decoding.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  // A character cut off by the end of the text is refused before its missing bytes would be read.
  if (position + length > text.size()) return {0xFFFD, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(position + i);
    if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
    value = (value << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are no characters.
  if (value < minimum || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return {0xFFFD, 1};
  return {value, length};
}

// Needs end > 0. It steps back over at most three continuation bytes to a possible lead, then lets
// decode_at judge the sequence from there.
CodePoint decode_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const CodePoint c = decode_at(text, start);
  // The character found must end exactly at `end`. For "A" followed by a lone 0x80 the walk
  // reaches "A", whose size 1 stops short of `end`, so the last byte alone is reported as U+FFFD.
  if (start + c.size == end) return c;
  return {0xFFFD, 1};
}

// Expects a Unicode scalar value: the branches choose the length by size alone and do not look for
// surrogates or values past U+10FFFF.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

// An ASCII byte is a whole character: the trims decode only what is not.
bool isAsciiWhiteSpace(unsigned char byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }

}  // namespace

std::string_view trim_start(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[begin]);
    if (byte < 0x80) {
      if (!isAsciiWhiteSpace(byte)) break;
      ++begin;
      continue;
    }
    const CodePoint c = decode_at(text, begin);
    if (!is_white_space(c.value)) break;
    begin += c.size;
  }
  return text.substr(begin);
}

// Mirrors trim_start from the other end. A byte below 0x80 is never part of a longer UTF-8
// character, so the last byte alone tells whether decoding backwards is needed.
std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const unsigned char byte = static_cast<unsigned char>(text[end - 1]);
    if (byte < 0x80) {
      if (!isAsciiWhiteSpace(byte)) break;
      --end;
      continue;
    }
    const CodePoint c = decode_before(text, end);
    if (!is_white_space(c.value)) break;
    end -= c.size;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

namespace {

// The digits as an unsigned value, or nothing when a byte is no ASCII digit
// or the value passes `limit`.
std::optional<std::uint64_t> routineDigitsValue(std::string_view digits, std::uint64_t limit) {
  // An empty run is no number, which also makes a lone sign fail in both parsers.
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The test comes before the multiplication, so the value cannot wrap. With the limit
    // 4294967295 and 429496729 read so far, a 5 passes because (limit - 5) / 10 is 429496729,
    // while a 6 gives 429496728 and is refused.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

// One leading plus is accepted; a minus, a space or a second sign fails as a non-digit. Leading
// zeros do no harm.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto value = routineDigitsValue(text, std::numeric_limits<std::uint32_t>::max());
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The negative side reaches one further, so "-9223372036854775808" parses and the same digits
  // without the minus do not.
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  const auto value = routineDigitsValue(text, limit);
  if (!value) return std::nullopt;
  // The negation is done unsigned, because the magnitude of the smallest value does not fit in a
  // signed 64-bit integer.
  if (negative) return static_cast<std::int64_t>(0 - *value);
  return static_cast<std::int64_t>(*value);
}

// Empty text passes, so a caller that needs at least one digit must check for that itself.
bool all_ascii_digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Only ASCII digits are kept; full-width and Devanagari ones are dropped unless with_ascii_digits
// has run first.
std::string collect_digits(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

std::string remove_commas(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != ',') out += c;
  }
  return out;
}

// The last piece takes the whole remainder, separators included: "a,b,c" with two pieces at most
// gives "a" and "b,c". Neighbouring separators give empty pieces, and a maximum of zero gives no
// pieces.
std::vector<std::string_view> split_bounded(std::string_view text, char32_t separator, std::size_t max_pieces) {
  std::string mark;
  append_utf8(mark, separator);
  std::vector<std::string_view> pieces;
  // Adding one on the left keeps a maximum of zero from wrapping round, as subtracting one on the
  // right would.
  while (pieces.size() + 1 < max_pieces) {
    const std::size_t found = text.find(mark);
    if (found == std::string_view::npos) break;
    pieces.push_back(text.substr(0, found));
    text.remove_prefix(found + mark.size());
  }
  if (max_pieces > 0) pieces.push_back(text);
  return pieces;
}

std::optional<std::pair<std::string_view, std::string_view>> split_at_first(std::string_view text,
                                                                            char32_t separator) {
  std::string mark;
  append_utf8(mark, separator);
  const std::size_t found = text.find(mark);
  if (found == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(0, found), text.substr(found + mark.size())};
}

// Runs of white space count as one break and the ends give no empty words, unlike split_bounded.
// wordStart holds npos while the scan is between words.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t position = 0;
  std::size_t wordStart = std::string_view::npos;
  while (position < text.size()) {
    const CodePoint c = decode_at(text, position);
    if (is_white_space(c.value)) {
      if (wordStart != std::string_view::npos) words.push_back(text.substr(wordStart, position - wordStart));
      wordStart = std::string_view::npos;
    } else if (wordStart == std::string_view::npos) {
      wordStart = position;
    }
    position += c.size;
  }
  if (wordStart != std::string_view::npos) words.push_back(text.substr(wordStart));
  return words;
}

// Matches are taken from the left without overlap, and inserted text is not searched again:
// replacing "aa" by "b" in "aaa" gives "ba". An empty `from` skips the loop, where it would
// otherwise match forever at the same place.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t position = 0;
  while (!from.empty()) {
    const std::size_t at = text.find(from, position);
    if (at == std::string_view::npos) break;
    out.append(text.substr(position, at - position));
    out.append(to);
    position = at + from.size();
  }
  out.append(text.substr(position));
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string unicode_lower(std::string_view text) {
  // ASCII text maps byte by byte; the full mapping is costly enough for rules
  // that lower every span they are offered.
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return ascii_lower(text);
  return korvello::text::lowercasedUtf8(text);
}

std::string unicode_upper(std::string_view text) { return korvello::text::uppercasedUtf8(text); }

// Maps an offset in the lowered text back to the typed one. Two neighbouring bytes with the same
// origin belong to one typed character, so a position between them has no counterpart and gives
// nothing. The end of the lowered text maps to the end of the typed text.
std::optional<std::size_t> LoweredText::typed_offset(std::size_t position) const {
  if (position > text.size()) return std::nullopt;
  if (position > 0 && position < text.size() && origin[position] == origin[position - 1]) return std::nullopt;
  return origin[position];
}

// Records for each lowered byte where its typed character began. "AÉb" gets the origins 0, 1, 1, 3
// and a closing 4, so typed_offset(2) is refused and typed_offset(3) is 3. Lowering one character
// at a time means that no mapping can depend on its neighbours.
LoweredText lower_keeping_origins(std::string_view typed) {
  LoweredText lowered;
  lowered.text.reserve(typed.size());
  lowered.origin.reserve(typed.size() + 1);
  for (std::size_t position = 0; position < typed.size();) {
    const CodePoint c = decode_at(typed, position);
    const std::size_t before = lowered.text.size();
    const unsigned char byte = static_cast<unsigned char>(typed[position]);
    if (byte < 0x80) {
      // ASCII lowers on its own; only the rest needs the full mapping.
      lowered.text += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
    } else {
      lowered.text += unicode_lower(typed.substr(position, c.size));
    }
    // The count is that of the bytes just appended, not of those read, since a lowered character
    // may differ in length from the typed one.
    lowered.origin.insert(lowered.origin.end(), lowered.text.size() - before, position);
    position += c.size;
  }
  // The closing entry makes origin one longer than the text, which lets typed_offset accept the
  // end position.
  lowered.origin.push_back(typed.size());
  return lowered;
}

// Gives the suffix as the user typed it: "10KM" with "km" returns "KM". The suffix must come in
// lower case, as only the tail is lowered. The result views either argument, so both must outlive
// it.
std::string_view typed_ascii_suffix(std::string_view typed, std::string_view suffix) {
  if (typed.size() < suffix.size()) return suffix;
  const std::string_view tail = typed.substr(typed.size() - suffix.size());
  return ascii_lower(tail) == suffix ? tail : suffix;
}

// Only a minus sign directly before an ASCII digit changes; one before a space, a letter or a
// full-width digit stays as typed.
std::string with_hyphen_minus(std::string_view text) {
  constexpr std::string_view kMinusSign = "\u2212";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, kMinusSign.size()) == kMinusSign && i + kMinusSign.size() < text.size() &&
        text[i + kMinusSign.size()] >= '0' && text[i + kMinusSign.size()] <= '9') {
      out += '-';
      // The loop's own increment covers the last byte of the sign.
      i += kMinusSign.size() - 1;
      continue;
    }
    out += text[i];
  }
  return out;
}

namespace {

// The digit's value, or -1: ASCII, full-width or Devanagari.
int anyDigit(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= 0xFF10 && c <= 0xFF19) return static_cast<int>(c - 0xFF10);
  if (c >= 0x0966 && c <= 0x096F) return static_cast<int>(c - 0x0966);
  return -1;
}

}  // namespace

// Full-width marks are changed only where digits around them make them part of a number. A
// full-width "1，234" becomes "1,234", but "1，23" keeps its comma because just two digits follow.
std::string with_ascii_digits(std::string_view text) {
  std::vector<CodePoint> points;
  // The step uses the size of the character the body has just pushed, so `points` is not empty
  // when back() is read.
  for (std::size_t position = 0; position < text.size(); position += points.back().size) {
    points.push_back(decode_at(text, position));
  }
  auto digitsFrom = [&](std::size_t from) {
    std::size_t count = 0;
    while (from + count < points.size() && anyDigit(points[from + count].value) >= 0) ++count;
    return count;
  };
  std::string out;
  out.reserve(text.size());
  std::size_t position = 0;
  for (std::size_t i = 0; i < points.size(); position += points[i].size, ++i) {
    const char32_t point = points[i].value;
    // Looks at the typed characters and not at the output, so a digit of any of the three scripts
    // counts.
    const bool digitBefore = i > 0 && anyDigit(points[i - 1].value) >= 0;
    if (const int digit = anyDigit(point); digit >= 0) {
      out += static_cast<char>('0' + digit);
    } else if (point == 0xFF05 && digitBefore) {
      out += '%';
    } else if ((point == 0xFF0E || point == 0xFF1A) && digitBefore && digitsFrom(i + 1) > 0) {
      // A full stop or colon needs a digit on both sides; after a number that ends a clause it
      // stays full-width.
      out += point == 0xFF0E ? '.' : ':';
    } else if (point == 0xFF0C && digitBefore && digitsFrom(i + 1) == 3) {
      // A group of thousands; any other comma between digits ends a clause.
      out += ',';
    } else {
      // Copies the typed bytes instead of encoding the decoded value, so malformed bytes pass
      // through unchanged.
      out += text.substr(position, points[i].size);
    }
  }
  return out;
}

namespace {

bool isDimensionDigit(char c) { return c >= '0' && c <= '9'; }
bool isDimensionNeighbour(char c) { return isDimensionDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether the small "x" at `at` stands between two numbers of digits alone
// ("1920x1080", not "0x1F" or "A4x2").
bool isDimensionX(std::string_view text, std::size_t at) {
  if (text[at] != 'x' || at == 0 || at + 1 >= text.size()) return false;
  std::size_t start = at;
  while (start > 0 && isDimensionDigit(text[start - 1])) --start;
  std::size_t end = at + 1;
  while (end < text.size() && isDimensionDigit(text[end])) ++end;
  // "0x10" is a hexadecimal number.
  if (start == at || end == at + 1 || (at - start == 1 && text[start] == '0')) return false;
  // A letter or a further "x" at either end rules the pair out, so "1x2x3" stays whole. Bytes of
  // non-ASCII characters are no neighbours, so a size written straight after Chinese text still
  // counts.
  return (start == 0 || !isDimensionNeighbour(text[start - 1])) && (end == text.size() || !isDimensionNeighbour(text[end]));
}

}  // namespace

// "1920x1080" and "1920×1080" both become "1920 × 1080".
std::string with_spaced_times_sign(std::string_view text) {
  constexpr std::string_view kTimes = "\u00D7";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isDimensionX(text, i)) {
      out += " \u00D7 ";
      continue;
    }
    // The real sign needs only a digit on each side, so "2×3×4" is spaced at both signs. One
    // already spaced has no digit beside it and is copied as it is.
    if (text.substr(i, kTimes.size()) == kTimes && i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9' &&
        i + kTimes.size() < text.size() && text[i + kTimes.size()] >= '0' && text[i + kTimes.size()] <= '9') {
      out += " \u00D7 ";
      i += kTimes.size() - 1;
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace oskeline::text_routines
