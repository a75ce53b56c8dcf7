// `RecordingDiskSpace`: how much room the file system of a recording's files
// still has. The running recording asks it now and then, to tell the user
// while there is still time that the disk is about to fill.
//
// Immutable, shareable; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace korvello {

class RecordingDiskSpace {
public:
  virtual ~RecordingDiskSpace() = default;
  // The file system itself (statvfs).
  static std::shared_ptr<const RecordingDiskSpace> fileSystem();
  // The bytes an ordinary write can still use on the file system of
  // `path`; none when the file system cannot be asked.
  virtual std::optional<std::int64_t> availableBytes(const std::string& path) const = 0;
};

}  // namespace korvello
