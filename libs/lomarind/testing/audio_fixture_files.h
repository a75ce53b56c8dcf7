// Test audio for the audio front end's tests, made with ffmpeg in a private
// directory that the fixture removes, the peak memory of this process, and a
// test of this program run in a child process of its own (where a peak must
// be measured apart from the other tests).
//
//   AudioFixtureFiles files("loading-test");
//   auto path = files.make("tone.wav", "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=1");
//
// One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

// "hour.m4a" in `files`: a minute of 440 Hz stereo AAC tone, its packets
// copied sixty times, so the hour is made in a second. Throws as `make`.
std::string makeHourRecording(const AudioFixtureFiles& files);

// Runs the test `testName` ("Suite.Name", disabled ones too) of this program
// in a child process, its standard output discarded and "NAME=value" entries
// of `environment` added to this process's. "" when the child exits with 0,
// else what went wrong.
std::string runTestInChild(const std::string& testName, const std::vector<std::string>& environment);

// Runs a shell command with its output discarded; true on exit status 0.
bool runQuietly(const std::string& command);

// The process's peak resident set size (VmHWM of /proc/self/status) in bytes; -1 when unreadable.
std::int64_t peakResidentBytes();

}  // namespace lomarind::testing
