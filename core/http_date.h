// HTTP dates (a Retry-After or Last-Modified header), read into the system's
// instant type. Stateless; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "core/date.h"

namespace korvello {

// "EEE, dd MMM yyyy HH:mm:ss GMT" (also "UTC" for the zone), with English
// names; nothing for any other form or an impossible date.
std::optional<Date> parseHttpDate(std::string_view text);

}  // namespace korvello
