// Hindi fixed spoken words (डॉक्टर, श्रीमती, आधा) rewritten in their
// abbreviated or numeric form inside a text. Pure; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

#include <array>
#include <string_view>
#include <utility>

namespace oskeline::itn::hi::whitelist {

// Searched in this order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> WHITELIST = {{
    {"श्रीमान", "श्री."},
    {"श्रीमती", "स्मि."},
    {"मास्टर", "मा."},
    {"डॉक्टर", "डॉ."},
    {"कुमारी", "कु."},
    {"पाव", "१/४"},
    {"आधा", "१/२"},
}};

// The text with every whitelisted word in its written form.
std::string process(std::string_view text);

}  // namespace oskeline::itn::hi::whitelist
