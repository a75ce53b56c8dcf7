/*
 * Trims the text, upper-cases its first grapheme and adds a full stop if its last grapheme is not
 * a closing mark. "hello" becomes "Hello." without a language and "Hello。" with "ja-JP".
 */
#include "libs/sondrel/streaming/multilingual/multilingual_terminal_punctuation.h"

#include <array>
#include <string_view>

#include "core/text/text.h"
#include "core/text/text_trimming.h"
#include "core/text/utf16_text.h"

namespace sondrel {

namespace {

constexpr std::array<std::string_view, 7> kMultilingualTerminalMarks{".", "!", "?", "\u3002", "\uFF01", "\uFF1F",
                                                                      "\u2026"};

}  // namespace

std::string applyTerminalPunctuation(const std::string& text, const std::optional<std::string>& language) {
  const std::string_view trimmed = korvello::trimmingWhitespaceAndNewlines(text);
  if (trimmed.empty()) return text;
  // Whole graphemes keep a letter together with its combining marks. For "abc" the boundaries 0,
  // 1, 2, 3 give firstEnd 1 and lastStart 2; a single grapheme is both first and last.
  const auto boundaries = korvello::text::graphemeBoundaries(trimmed);
  const std::size_t firstEnd = boundaries.size() > 1 ? boundaries[1] : trimmed.size();
  const std::size_t lastStart = boundaries.size() > 1 ? boundaries[boundaries.size() - 2] : 0;
  std::string result = korvello::text::uppercasedUtf8(trimmed.substr(0, firstEnd));
  result += trimmed.substr(firstEnd);
  // Taken from `trimmed`, as upper-casing can change the byte length and shift offsets in
  // `result`.
  const std::string_view last = trimmed.substr(lastStart);
  bool terminal = false;
  for (const auto mark : kMultilingualTerminalMarks) terminal = terminal || last == mark;
  if (!terminal) {
    const bool cjk = language && (language->starts_with("zh") || language->starts_with("ja"));
    result += cjk ? "\u3002" : ".";
  }
  return result;
}

}  // namespace sondrel
