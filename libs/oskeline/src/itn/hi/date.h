// Hindi spoken dates (पाँच जनवरी दो हज़ार चौबीस, सन उन्नीस सौ सैंतालीस,
// पाँच सौ ईसा पूर्व, पाँच से दस) written with Devanagari digits inside a
// text. Pure; any thread.
#pragma once

#include "libs/oskeline/src/itn/hi/cardinal.h"

namespace oskeline::itn::hi::date {

inline constexpr std::array<std::string_view, 13> MONTHS = {
    "जनवरी", "फरवरी", "फ़रवरी", "मार्च", "अप्रैल", "मई", "जून", "जुलाई", "अगस्त", "सितंबर", "अक्टूबर", "नवंबर", "दिसंबर"};

// The text with every one of its spoken dates written in digits.
std::string process(std::string_view text);

// The value of the whole run of number-ish words from `position` and the
// position behind it; nothing for an empty run, a run longer than one
// number, or no reading.
std::optional<std::pair<std::int64_t, std::size_t>> read_number_at(cardinal::Words words, std::size_t position);

// "ई.पू." for "ईसा पूर्व" (two words), "ई." for "ईसवी" or "ईस्वी" (one).
std::optional<std::pair<std::string_view, std::size_t>> read_era(cardinal::Words words, std::size_t position);

}  // namespace oskeline::itn::hi::date
