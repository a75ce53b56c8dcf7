// Dates formatted from an ICU skeleton ("ddMMyyyy": which fields, not their
// order): the locale decides the order and the separators, in the process's
// time zone.
// Thread rule: any thread (each thread keeps its own formatters).
#pragma once

#include <string>
#include <string_view>

#include "core/date.h"

namespace korvello {

std::string formatDateWithSkeleton(Date date, std::string_view skeleton, const std::string& localeID);

}  // namespace korvello
