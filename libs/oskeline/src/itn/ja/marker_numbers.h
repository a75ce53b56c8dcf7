// The kanji number right before a marker, written in digits, shared by the
// Japanese date and time steps. Pure; any thread.
#pragma once

#include "libs/oskeline/src/itn/ideographic_text.h"

#include <string>
#include <string_view>

namespace oskeline::itn::ja::marker_numbers {

// Whether the occurrence of the marker at this character is one to pass over.
using SkipMarker = bool (*)(const ideographic::DecodedText& text, std::size_t at, std::size_t marker_size);

std::string rewrite_before(std::string_view text, std::u32string_view marker, SkipMarker skip);

}  // namespace oskeline::itn::ja::marker_numbers
