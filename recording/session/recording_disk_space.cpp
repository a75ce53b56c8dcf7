#include "recording/session/recording_disk_space.h"

#include <sys/statvfs.h>

namespace korvello {

namespace {

class FileSystemDiskSpace final : public RecordingDiskSpace {
public:
  std::optional<std::int64_t> availableBytes(const std::string& path) const override {
    struct statvfs status {};
    if (::statvfs(path.c_str(), &status) != 0) return std::nullopt;
    // What an ordinary user may still write, not the blocks kept for root.
    return static_cast<std::int64_t>(status.f_bavail) * static_cast<std::int64_t>(status.f_frsize);
  }
};

}  // namespace

std::shared_ptr<const RecordingDiskSpace> RecordingDiskSpace::fileSystem() {
  static const std::shared_ptr<const RecordingDiskSpace> instance = std::make_shared<FileSystemDiskSpace>();
  return instance;
}

}  // namespace korvello
