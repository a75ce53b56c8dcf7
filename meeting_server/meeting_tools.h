// The two reading tools of the meeting-library server: search_meetings and
// read_material, with their descriptors and the helpers they share. Both only
// read; everything a continuation needs travels in the cursor.
//
// `MeetingTools` holds the catalog reader, the last catalog it decoded
// (reused only while the catalog file is unchanged) and the threads a search
// spreads its meetings over; its calls come from one thread, one at a time.
// Failures are `MCPFailureError`; rare platform errors pass through as other
// exceptions.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "meeting_server/meeting_access_reader.h"
#include "meeting_server/scan_workers.h"

namespace korvello::mcp {

class MeetingTools {
public:
  explicit MeetingTools(MeetingAccessReader reader);

  // The two descriptors, search_meetings then read_material.
  static nlohmann::json tools();
  static nlohmann::json sectionSchema();

  nlohmann::json search(const nlohmann::json& arguments) const;
  nlohmann::json read(const nlohmann::json& arguments) const;

private:
  std::shared_ptr<const MeetingCatalog> snapshot() const;

  MeetingAccessReader reader_;
  mutable std::shared_ptr<const MeetingCatalog> lastCatalog_;
  std::shared_ptr<ScanWorkers> workers_;
};

// An instant with nanosecond resolution.
using MeetingDate = std::chrono::sys_time<std::chrono::nanoseconds>;
// ISO 8601 date and time with optional fractional seconds and a designator
// "Z", "+hhmm" or "+hh:mm"; a date without a time gives nothing.
std::optional<MeetingDate> parseMeetingDate(std::string_view text);

// The offset itself, or the start of the character it points into.
std::int64_t utf8Boundary(std::string_view bytes, std::int64_t offset);
// The transcript time code in effect at `byteOffset` of `text`.
std::optional<std::string> timecodeNear(std::string_view text, std::size_t byteOffset);

}  // namespace korvello::mcp
