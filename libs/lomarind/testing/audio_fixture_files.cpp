#include "libs/lomarind/testing/audio_fixture_files.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "core/file_system.h"
#include "core/scratch_files.h"

namespace lomarind::testing {

AudioFixtureFiles::AudioFixtureFiles(const std::string& prefix)
    : directory_(
          std::make_unique<korvello::PrivateScratchDirectory>(korvello::PrivateScratchDirectory::create(prefix))) {}

AudioFixtureFiles::~AudioFixtureFiles() = default;

std::string AudioFixtureFiles::path(const std::string& name) const {
  return korvello::joinPath(directory_->path(), name);
}

std::string AudioFixtureFiles::make(const std::string& name, const std::string& inputAndOptions) const {
  const std::string target = path(name);
  if (!runQuietly("ffmpeg -nostdin -y -v error " + inputAndOptions + " '" + target + "'")) {
    throw std::runtime_error("ffmpeg could not make " + name);
  }
  return target;
}

bool runQuietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::int64_t peakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      std::int64_t kilobytes = 0;
      status >> kilobytes;
      return kilobytes * 1024;
    }
    std::string rest;
    std::getline(status, rest);
  }
  return -1;
}

}  // namespace lomarind::testing
