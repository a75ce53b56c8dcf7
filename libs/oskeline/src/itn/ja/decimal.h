// Japanese spoken decimal numbers (三点一四, マイナス三点五) written with
// digits inside a text. Pure; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace oskeline::itn::ja::decimal {

// The text with every one of its spoken decimal numbers written in digits.
std::string process(std::string_view text);

// The decimal the text begins with (a kanji number, 点, kanji digits) and
// the bytes it takes, or nothing.
std::optional<std::pair<std::string, std::size_t>> read_kanji_decimal(std::string_view text);

// One ASCII digit per kanji digit; only ever given kanji digits.
std::string kanji_digits_to_ascii(std::u32string_view digits);

}  // namespace oskeline::itn::ja::decimal
