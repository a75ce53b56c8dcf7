/*
 * Writes spoken durations and clock times in digits: 五分钟 becomes 5分钟 and 三点十五分 becomes 03:15.
 * `process` walks the characters and stops at a unit or a point, where a helper reads the number
 * behind it in the text and, for clock times, whatever follows. The helper answers with the range
 * to replace and its new text, or nothing.
 */
#include "libs/oskeline/src/itn/zh/time.h"

#include "libs/oskeline/src/itn/zh/cardinal.h"

#include <fmt/format.h>

namespace oskeline::itn::zh::time {

namespace {

struct ZhTimeForm {
  std::size_t start;  // the first character the form replaces
  std::size_t end;    // behind the last one
  std::string written;
};

std::optional<std::int64_t> zhRunValue(const ideographic::DecodedText& d, std::size_t from, std::size_t to) {
  if (from >= to) return std::nullopt;
  return cardinal::zh_to_number(d.span(from, to));
}

// A number ended by `unit` from `from`: its value and where the unit stands.
std::optional<std::pair<std::int64_t, std::size_t>> zhNumberEndedBy(const ideographic::DecodedText& d,
                                                                   std::size_t from, char32_t unit) {
  const std::size_t end = d.run_forward(from, cardinal::is_chinese_numeral);
  // The bounds check must come before `chars[end]`, as the run may reach the end of the text.
  if (end == from || end >= d.size() || d.chars[end] != unit) return std::nullopt;
  const auto value = zhRunValue(d, from, end);
  if (!value) return std::nullopt;
  return std::pair{*value, end};
}

// Only 分 or 秒 followed by 钟 makes a duration; the number must lie between `rest` and the unit.
std::optional<ZhTimeForm> zhDuration(const ideographic::DecodedText& d, std::size_t rest, std::size_t i) {
  if (i == 0 || i + 1 >= d.size() || d.chars[i + 1] != U'钟') return std::nullopt;
  const std::size_t start = d.run_back(i, rest, cardinal::is_chinese_numeral);
  const auto value = zhRunValue(d, start, i);
  if (!value) return std::nullopt;
  return ZhTimeForm{start, i + 2, fmt::format("{}{}", *value, d.slice(i, i + 2))};
}

// The forms are tried from the more specific to the bare hour. 三点半 gives 3点半, 三点十五分二十秒 gives
// 03:15:20 and 三点一刻 gives 3点1刻. The output has 点 even where the text had 點.
std::optional<ZhTimeForm> zhClockTime(const ideographic::DecodedText& d, std::size_t rest, std::size_t i) {
  if (i == 0) return std::nullopt;
  const std::size_t start = d.run_back(i, rest, cardinal::is_chinese_numeral);
  const auto hour = zhRunValue(d, start, i);
  if (!hour) return std::nullopt;
  const std::size_t behind = i + 1;
  if (behind == d.size()) return ZhTimeForm{start, behind, fmt::format("{}点", *hour)};
  if (d.chars[behind] == U'半') return ZhTimeForm{start, behind + 1, fmt::format("{}点半", *hour)};
  // Minutes and quarters must be tried before the decimal check below: 三点五分 starts like the
  // decimal 三点五, and only the 分 behind the number tells them apart.
  if (const auto minute = zhNumberEndedBy(d, behind, U'分')) {
    if (const auto second = zhNumberEndedBy(d, minute->second + 1, U'秒')) {
      return ZhTimeForm{start, second->second + 1,
                        fmt::format("{:02}:{:02}:{:02}", *hour, minute->first, second->first)};
    }
    return ZhTimeForm{start, minute->second + 1, fmt::format("{:02}:{:02}", *hour, minute->first)};
  }
  if (const auto quarters = zhNumberEndedBy(d, behind, U'刻')) {
    return ZhTimeForm{start, quarters->second + 1, fmt::format("{}点{}刻", *hour, quarters->first)};
  }
  // A second try for minutes, leaving out the leading 零 in case the number was not readable with
  // it: 三点零五分 gives 03:05.
  if (d.chars[behind] == U'零') {
    if (const auto minute = zhNumberEndedBy(d, behind + 1, U'分')) {
      return ZhTimeForm{start, minute->second + 1, fmt::format("{:02}:{:02}", *hour, minute->first)};
    }
  }
  // A digit behind the point is a decimal, left for the decimal step.
  if (cardinal::is_chinese_digit(d.chars[behind])) return std::nullopt;
  return ZhTimeForm{start, behind, fmt::format("{}点", *hour)};
}

}  // namespace

std::string process(std::string_view text) {
  const ideographic::DecodedText d = ideographic::decode(text);
  std::string out;
  std::size_t rest = 0;
  std::size_t i = 0;
  while (i < d.size()) {
    const char32_t c = d.chars[i];
    std::optional<ZhTimeForm> form;
    if (c == U'分' || c == U'秒') {
      form = zhDuration(d, rest, i);
    } else if (c == U'点' || c == U'點') {
      form = zhClockTime(d, rest, i);
    }
    // `rest` stays where it is, so the numerals passed over can still belong to a later form.
    if (!form) {
      ++i;
      continue;
    }
    out += d.slice(rest, form->start);
    out += form->written;
    // Jumping behind the whole form keeps the 分 and 秒 inside a clock time from being examined
    // again. A form ends behind the character at `i`, so the loop always moves forward.
    rest = i = form->end;
  }
  out += d.slice(rest, d.size());
  return out;
}

}  // namespace oskeline::itn::zh::time
