// Closing form of a finished multilingual transcript: the first character
// upper-cased and, unless it already ends a sentence, a full stop in the
// script of the language ("。" for codes beginning "zh" or "ja", letter case
// counting, else "."). Pure; any thread.
#pragma once

#include <optional>
#include <string>

namespace sondrel {

// A text of white space only comes back unchanged; otherwise the result is
// the trimmed text punctuated.
std::string applyTerminalPunctuation(const std::string& text, const std::optional<std::string>& language);

}  // namespace sondrel
