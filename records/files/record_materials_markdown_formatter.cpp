/*
 * Builds one Markdown text from a snapshot: a title heading, a line with date, time and duration,
 * then a section for each body that is not blank. The title and the bodies go through the same
 * line-break cleanup, while ICU formats the date and time for the given locale and zone.
 * Everything is collected as entries and joined at the end, so an empty entry becomes a blank
 * line.
 */
#include "records/files/record_materials_markdown_formatter.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/text/text_trimming.h"

namespace korvello {

namespace {

// Turns CRLF and a lone CR into LF, so "a\r\nb\rc" becomes "a\nb\nc". Scanning bytes is enough for
// UTF-8, where no multi-byte character contains the CR byte.
std::string normalizedLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // Steps over the LF of a pair, which would otherwise give two breaks.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string formatted(Date date, icu::DateFormat::EStyle dateStyle, icu::DateFormat::EStyle timeStyle,
                      const std::string& locale, const TimeZone& zone) {
  std::unique_ptr<icu::DateFormat> formatter(
      icu::DateFormat::createDateTimeInstance(dateStyle, timeStyle, icu::Locale(locale.c_str())));
  // ICU returns null when it cannot make a formatter; that part of the date line is then empty.
  if (!formatter) return {};
  icu::UnicodeString zoneID = icu::UnicodeString::fromUTF8(zone.identifier());
  // The formatter takes ownership of the new zone, so it is not deleted here.
  formatter->adoptTimeZone(icu::TimeZone::createTimeZone(zoneID));
  double millis = std::chrono::duration<double, std::milli>(date.time_since_epoch()).count();
  icu::UnicodeString text;
  formatter->format(millis, text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string durationText(double duration) {
  // NaN and infinity become 0 first, since the later comparisons would let NaN through to the
  // integer conversion.
  double rounded = std::isfinite(duration) ? std::round(duration) : 0;
  if (rounded < 0) rounded = 0;
  // Far beyond any recording; keeps the conversion defined.
  if (rounded > 9.0e15) rounded = 9.0e15;
  auto seconds = static_cast<std::int64_t>(rounded);
  // Two digits are a minimum, so 360000 seconds give 100:00:00.
  return fmt::format("{:02d}:{:02d}:{:02d}", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

}  // namespace

RecordMaterialsMarkdownFormatter RecordMaterialsMarkdownFormatter::current() {
  return RecordMaterialsMarkdownFormatter{icu::Locale::getDefault().getName(), TimeZone::current()};
}

std::string RecordMaterialsMarkdownFormatter::markdown(const RecordMaterialsSnapshot& snapshot) const {
  std::vector<std::string> lines;
  lines.push_back("# " + normalizedLines(snapshot.title));
  lines.emplace_back();
  // Date and time are formatted apart and joined by one space, which avoids the locale's own
  // joining text, such as a comma.
  lines.push_back(formatted(snapshot.startDate, icu::DateFormat::kShort, icu::DateFormat::kNone, locale, timeZone) +
                  " " +
                  formatted(snapshot.startDate, icu::DateFormat::kNone, icu::DateFormat::kShort, locale, timeZone) +
                  " " + durationText(snapshot.duration));
  const std::pair<std::string_view, const std::string*> sections[] = {
      {"Саммари", &snapshot.summary}, {"Заметки", &snapshot.notes}, {"Транскрипт", &snapshot.transcript}};
  for (const auto& [heading, body] : sections) {
    // Blankness only decides whether the section appears; a body that is kept retains its outer
    // whitespace.
    if (isBlankText(*body)) continue;
    lines.emplace_back();
    lines.push_back("## " + std::string(heading));
    lines.emplace_back();
    lines.push_back(normalizedLines(*body));
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace korvello
