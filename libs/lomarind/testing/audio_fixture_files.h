// Test audio for the audio front end's tests, made with ffmpeg in a private
// directory that the fixture removes, and the peak memory of this process.
//
//   AudioFixtureFiles files("loading-test");
//   auto path = files.make("tone.wav", "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=1");
//
// One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace korvello {
class PrivateScratchDirectory;
}

namespace lomarind::testing {

class AudioFixtureFiles {
public:
  explicit AudioFixtureFiles(const std::string& prefix);
  ~AudioFixtureFiles();
  AudioFixtureFiles(const AudioFixtureFiles&) = delete;
  AudioFixtureFiles& operator=(const AudioFixtureFiles&) = delete;

  std::string path(const std::string& name) const;
  // Runs "ffmpeg -nostdin -y -v error <inputAndOptions> <path>"; throws
  // std::runtime_error when ffmpeg fails. Returns the path.
  std::string make(const std::string& name, const std::string& inputAndOptions) const;

private:
  std::unique_ptr<korvello::PrivateScratchDirectory> directory_;
};

// Runs a shell command with its output discarded; true on exit status 0.
bool runQuietly(const std::string& command);

// The process's peak resident set size (VmHWM of /proc/self/status) in bytes; -1 when unreadable.
std::int64_t peakResidentBytes();

}  // namespace lomarind::testing
