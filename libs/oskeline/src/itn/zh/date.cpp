/*
 * Rewrites spoken Chinese dates in passes over the whole text, each working on the result of the
 * one before: era words, then years, then the numbers before 月 and 日. Years and the other numbers
 * are read differently, so 二零二四年三月五日 becomes 2024年3月5日. Each pass decodes the text into
 * characters, copies what it doesn't change, and keeps in `rest` the first character not yet
 * copied.
 */
#include "libs/oskeline/src/itn/zh/date.h"
#include "libs/oskeline/src/text_routines.h"

#include "libs/oskeline/src/itn/zh/cardinal.h"
#include "libs/oskeline/src/itn/zh/decimal.h"

namespace oskeline::itn::zh::date {

namespace {

std::string zhYears(std::string_view text) {
  const ideographic::DecodedText d = ideographic::decode(text);
  std::string out;
  std::size_t rest = 0;
  while (true) {
    const std::size_t at = d.find(U"年", rest);
    if (at == d.size()) break;
    // The run can't reach back past `rest`, so copied text is never read twice. With no digits
    // before 年, as in 今年, it is empty and nothing changes.
    const std::size_t runStart = d.run_back(at, rest, cardinal::is_chinese_digit);
    out += d.slice(rest, runStart);
    decimal::fraction_digits(d.span(runStart, at), out);
    out += d.slice(at, at + 1);
    rest = at + 1;
  }
  out += d.slice(rest, d.size());
  return out;
}

}  // namespace

std::string replace_zh_number_before_marker(std::string_view text, std::string_view marker) {
  const ideographic::DecodedText d = ideographic::decode(text);
  const ideographic::DecodedText m = ideographic::decode(marker);
  const std::u32string_view needle(m.chars);
  std::string out;
  std::size_t rest = 0;
  // An empty marker skips the loop and gives the text back whole; searching for it would never
  // move `rest` on.
  while (!needle.empty()) {
    const std::size_t at = d.find(needle, rest);
    if (at == d.size()) break;
    const std::size_t runStart = d.run_back(at, rest, cardinal::is_chinese_numeral);
    out += d.slice(rest, runStart);
    const auto value = runStart < at ? cardinal::zh_to_number(d.span(runStart, at)) : std::nullopt;
    if (value) {
      out += std::to_string(*value);
    } else {
      out += d.slice(runStart, at);
    }
    out += d.slice(at, at + needle.size());
    rest = at + needle.size();
  }
  out += d.slice(rest, d.size());
  return out;
}

std::string process(std::string_view text) {
  std::string out = text_routines::replace_all(text, "纪元前", "公元前");
  out = text_routines::replace_all(out, "纪元", "公元");
  out = zhYears(out);
  out = replace_zh_number_before_marker(out, "月");
  return replace_zh_number_before_marker(out, "日");
}

}  // namespace oskeline::itn::zh::date
