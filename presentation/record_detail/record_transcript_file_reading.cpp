/*
 * Reads a transcript file in a detached task and awaits the result, turning an absent or empty
 * path into no text.
 */
#include "presentation/record_detail/record_transcript_file_reading.h"

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "records/files/utf8_text_file.h"

namespace korvello {

Task<std::optional<std::string>> ProductionRecordTranscriptFileReading::read(std::optional<std::string> path) {
  // The transcript may be long: it is read off the main actor.
  TaskHandle<std::optional<std::string>> reading =
      spawnDetached(TaskPriority::userInitiated, [path]() -> Task<std::optional<std::string>> {
        if (!path || path->empty()) co_return std::nullopt;
        try {
          co_return readUtf8TextFile(*path);
        } catch (...) {
          // To the caller a file that cannot be read looks the same as a record without a path.
          co_return std::nullopt;
        }
      });
  co_return co_await reading.value();
}

}  // namespace korvello
