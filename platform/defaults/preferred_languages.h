// The system's preferred interface languages on Linux, most preferred first,
// as BCP 47-like tags: the entries of `$LANGUAGE` (colon-separated), then the
// first set of `$LC_ALL`, `$LC_MESSAGES` and `$LANG`. Encodings and modifiers
// ("ru_RU.UTF-8@euro") are dropped and the "C" and "POSIX" locales skipped.
// `getEnvironment` stands in for getenv in tests. Thread-safe.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace korvello {

std::vector<std::string> preferredLanguagesFromEnvironment(
    const std::function<const char*(const char*)>& getEnvironment);

}  // namespace korvello
