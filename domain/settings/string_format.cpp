/*
 * Fills printf-style placeholders from a list of typed arguments, and reports the argument kinds a
 * format expects. formatString copies plain text, has parsePlaceholder read each specifier and
 * hands the matching argument to formatArgument, which goes by the argument's own type as well as
 * the conversion letter. With an empty locale ID, numbers take the plain C form; otherwise decimal
 * ones follow the locale. formatPlaceholderKinds shares the parser and the argument numbering.
 */
#include "domain/settings/string_format.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

#include "domain/languages/locale_number_format.h"

namespace korvello {
namespace {

struct Placeholder {
  std::size_t length = 0;               // bytes of the whole specifier
  std::optional<std::size_t> position;  // 1-based, for "%n$"
  bool leftAlign = false;
  bool zeroPad = false;
  int width = 0;
  std::optional<int> precision;
  char conversion = 0;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Parses the specifier that starts at format[at] == '%'.
std::optional<Placeholder> parsePlaceholder(std::string_view format, std::size_t at) {
  Placeholder p;
  std::size_t i = at + 1;
  auto readNumber = [&](std::size_t& index) {
    // Without digits the result is 0. The bound is tested before each digit is added, so the value
    // stays below 1000000 and cannot overflow an int.
    int value = 0;
    while (index < format.size() && isDigit(format[index]) && value < 100000) value = value * 10 + (format[index++] - '0');
    return value;
  };
  std::size_t digitsStart = i;
  int number = readNumber(i);
  if (i > digitsStart && i < format.size() && format[i] == '$' && number > 0) {
    p.position = static_cast<std::size_t>(number);
    ++i;
  } else {
    // Without a "$" the digits were no position: "%12d" goes back to the 1 and reads 12 again as
    // the width.
    i = digitsStart;
  }
  while (i < format.size() && (format[i] == '-' || format[i] == '0' || format[i] == '+' || format[i] == ' ' ||
                               format[i] == '#' || format[i] == '\'')) {
    if (format[i] == '-') p.leftAlign = true;
    if (format[i] == '0') p.zeroPad = true;
    ++i;
  }
  p.width = readNumber(i);
  if (i < format.size() && format[i] == '.') {
    ++i;
    p.precision = readNumber(i);
  }
  while (i < format.size() && (format[i] == 'l' || format[i] == 'h' || format[i] == 'q' || format[i] == 'z' ||
                               format[i] == 't' || format[i] == 'j' || format[i] == 'L')) {
    ++i;
  }
  if (i >= format.size()) return std::nullopt;
  p.conversion = format[i];
  p.length = i + 1 - at;
  return p;
}

// Groups conversions into 's' for text, 'i' for integers and 'r' for reals; 0 marks a letter that
// takes no argument here.
char kindOf(char conversion) {
  switch (conversion) {
    case '@': case 's': case 'S': return 's';
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c': case 'C': return 'i';
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': return 'r';
    default: return 0;
  }
}

std::string pad(std::string text, const Placeholder& p) {
  // Width counts characters, not bytes.
  std::size_t characters = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx, so a code point is counted once, at its first
  // byte.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++characters;
  if (p.width <= 0 || characters >= static_cast<std::size_t>(p.width)) return text;
  std::string fill(static_cast<std::size_t>(p.width) - characters, ' ');
  return p.leftAlign ? text + fill : fill + text;
}

// Formats 0.5 and cuts off the first and last digit, stepping over continuation bytes so that
// multi-byte digits go whole: "0,5" gives start 1 and end 2, which leaves ",".
std::string decimalSeparator(const std::string& localeID) {
  if (localeID.empty()) return ".";
  std::string half = formatDecimalWithoutGrouping(localeID, 0.5, 1);
  // The text between the two digits of "0.5" in the locale's digits.
  std::size_t first = 0;
  while (first < half.size() && (static_cast<unsigned char>(half[first]) & 0xC0) == 0x80) ++first;
  std::size_t start = 1;
  while (start < half.size() && (static_cast<unsigned char>(half[start]) & 0xC0) == 0x80) ++start;
  std::size_t end = half.size() - 1;
  while (end > start && (static_cast<unsigned char>(half[end]) & 0xC0) == 0x80) --end;
  return end > start ? half.substr(start, end - start) : std::string(".");
}

std::string formatInteger(std::int64_t value, const Placeholder& p, const std::string& localeID) {
  char buffer[64];
  switch (p.conversion) {
    // A negative value prints as its 64-bit two's complement: -1 gives sixteen f.
    case 'x': std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(value)); return pad(buffer, p);
    case 'X': std::snprintf(buffer, sizeof buffer, "%llX", static_cast<unsigned long long>(value)); return pad(buffer, p);
    case 'o': std::snprintf(buffer, sizeof buffer, "%llo", static_cast<unsigned long long>(value)); return pad(buffer, p);
    default: break;
  }
  std::string digits;
  if (localeID.empty()) {
    digits = std::to_string(value);
  } else {
    digits = formatIntegerWithoutGrouping(localeID, value);
  }
  // Zeros belong between the sign and the digits, which pad could not do: -5 with "%04d" gives
  // "-005".
  if (p.zeroPad && !p.leftAlign && localeID.empty()) {
    std::snprintf(buffer, sizeof buffer, "%0*lld", p.width, static_cast<long long>(value));
    return buffer;
  }
  return pad(digits, p);
}

std::string formatReal(double value, const Placeholder& p, const std::string& localeID) {
  char printfFormat[16];
  std::snprintf(printfFormat, sizeof printfFormat, "%%.%d%c", p.precision.value_or(6), p.conversion == 'F' ? 'f' : p.conversion);
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, printfFormat, value);
  std::string text = buffer;
  // Infinity and NaN have no separator to replace and keep snprintf's text. Exponent forms keep
  // their ASCII digits and take only the separator from the locale.
  if (!localeID.empty() && std::isfinite(value)) {
    if (p.conversion == 'f' || p.conversion == 'F') {
      text = formatDecimalWithoutGrouping(localeID, value, p.precision.value_or(6));
    } else if (auto dot = text.find('.'); dot != std::string::npos) {
      text.replace(dot, 1, decimalSeparator(localeID));
    }
  }
  return pad(text, p);
}

std::string formatArgument(const FormatArgument& argument, const Placeholder& p, const std::string& localeID) {
  char kind = kindOf(p.conversion);
  if (const auto* text = std::get_if<std::string>(&argument)) return pad(*text, p);
  if (const auto* integer = std::get_if<std::int64_t>(&argument)) {
    if (kind == 'r') return formatReal(static_cast<double>(*integer), p, localeID);
    return formatInteger(*integer, p, localeID);
  }
  double real = std::get<double>(argument);
  if (kind == 'i') {
    if (!std::isfinite(real)) return formatReal(real, p, localeID);
    return formatInteger(static_cast<std::int64_t>(real), p, localeID);
  }
  if (kind == 's') {
    // A text conversion has no form for a real, so "%@" with 0.5 is printed through 'g' as "0.5".
    Placeholder shortest = p;
    shortest.conversion = 'g';
    return formatReal(real, shortest, localeID);
  }
  return formatReal(real, p, localeID);
}

}  // namespace

std::string formatString(std::string_view format, const std::vector<FormatArgument>& arguments,
                         const std::string& localeID) {
  std::string out;
  out.reserve(format.size());
  std::size_t nextArgument = 0;
  std::size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out.push_back('%');
      i += 2;
      continue;
    }
    auto placeholder = parsePlaceholder(format, i);
    if (!placeholder || kindOf(placeholder->conversion) == 0) {
      // A specifier cut off by the end of the format is copied up to that end, one with an unknown
      // letter only over its own bytes. Neither uses up an argument.
      std::size_t length = placeholder ? placeholder->length : format.size() - i;
      out.append(format.substr(i, length));
      i += length;
      continue;
    }
    // Explicit positions count from 1 and do not advance nextArgument, so in "%2$@ %@" the second
    // specifier takes the first argument.
    std::size_t index = placeholder->position ? *placeholder->position - 1 : nextArgument++;
    if (index < arguments.size()) out += formatArgument(arguments[index], *placeholder, localeID);
    i += placeholder->length;
  }
  return out;
}

// Gives the kinds in argument order, not text order: "%2$d of %1$@" yields "si".
std::string formatPlaceholderKinds(std::string_view format) {
  std::map<std::size_t, char> byPosition;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (i + 1 < format.size() && format[i + 1] == '%') {
      ++i;
      continue;
    }
    auto placeholder = parsePlaceholder(format, i);
    if (!placeholder) break;
    char kind = kindOf(placeholder->conversion);
    if (kind != 0) byPosition[placeholder->position ? *placeholder->position - 1 : next++] = kind;
    // One less than the length, because the loop's ++i steps over the last byte.
    i += placeholder->length - 1;
  }
  std::string kinds;
  for (const auto& [position, kind] : byPosition) {
    if (position != kinds.size()) kinds.append(position - kinds.size(), '?');
    kinds.push_back(kind);
  }
  return kinds;
}

}  // namespace korvello
