// `SayAsInterpreter`: the words of an SSML say-as element in English:
// cardinals, ordinals, years, digit strings, dates, clock times and
// durations, telephone numbers, fractions and letter-by-letter spelling.
//
//   SayAsInterpreter::interpret("12/25/2023", "date", std::nullopt);
//   // "December twenty-fifth twenty twenty-three"
//
// Content a rule cannot read comes back as the content (trimmed for most
// rules; see each). Thread rule: constant tables and expressions built once;
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sondrel::SayAsInterpreter {

std::string interpret(std::string_view content, std::string_view interpretAs, std::optional<std::string_view> format);

// A signed 64-bit decimal with an optional "+" or "-" and ASCII digits only.
std::optional<std::int64_t> readInteger(std::string_view text);
// The English spell-out of n; digits where the formatter writes them.
std::string spell(std::int64_t n);
std::string ordinal(std::int64_t n);
std::string year(std::int64_t n);

}  // namespace sondrel::SayAsInterpreter
