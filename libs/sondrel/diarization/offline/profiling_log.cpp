/*
 * Builds prefix, line and newline as one string inside the try, so a failed allocation as well as
 * a failed write ends in the handler's warning.
 */
#include "libs/sondrel/diarization/offline/profiling_log.h"

#include <unistd.h>

#include <string>

#include "core/file_io.h"

namespace sondrel {

void writeProfilingLog(std::string_view line, const AppLogger& failureLogger) {
  try {
    std::string text = "[Profiling] ";
    text += line;
    text += '\n';
    korvello::writeAll(STDERR_FILENO, text, "standard error");
  } catch (const std::exception& e) {
    failureLogger.warning(std::string("Failed to write profiling log: ") + e.what());
  }
}

}  // namespace sondrel
