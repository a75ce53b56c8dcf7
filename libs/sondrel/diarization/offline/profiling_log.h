// The "[Profiling] " lines of the offline diarizer's stages on standard
// error. Any thread; never fails the caller.
#pragma once

#include <string_view>

#include "libs/sondrel/runtime/app_logger.h"

namespace sondrel {

// Writes "[Profiling] " + line + "\n" to standard error in one write; a
// failure is logged as warning "Failed to write profiling log: <reason>".
void writeProfilingLog(std::string_view line, const AppLogger& failureLogger);

}  // namespace sondrel
