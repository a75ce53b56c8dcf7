// `RecordTranscriptFileReading`: reads a record's final transcript file for
// the record detail. `ProductionRecordTranscriptFileReading` reads it on the
// shared pool, since it may be long; tests may hold a read back.
//
// Main actor only (the returned task completes there).
#pragma once

#include <optional>
#include <string>

#include "core/concurrency/task.h"

namespace korvello {

class RecordTranscriptFileReading {
public:
  virtual ~RecordTranscriptFileReading() = default;
  // None when the path is absent or the file missing, empty or unreadable.
  virtual Task<std::optional<std::string>> read(std::optional<std::string> path) = 0;
};

class ProductionRecordTranscriptFileReading final : public RecordTranscriptFileReading {
public:
  Task<std::optional<std::string>> read(std::optional<std::string> path) override;
};

}  // namespace korvello
