// Numbers as the library's log lines print them. Pure functions.
#pragma once

#include <string>

namespace sondrel {

// The shortest decimal text that reads back as the same double, with ".0"
// kept on whole numbers: 44100.0, 0.3333333333333333, 1e+16.
std::string shortestDoubleText(double value);

}  // namespace sondrel
