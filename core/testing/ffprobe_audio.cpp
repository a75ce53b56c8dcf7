/*
 * Measures a file's audio by running ffprobe twice through the shell: once for the sample rate,
 * once for the sample count of each decoded frame. The sum of the counts divided by the rate is
 * the result.
 */
#include "core/testing/ffprobe_audio.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace korvello::testing {

namespace {

std::string quoted(const std::string& text) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so it closes them, adds an escaped
  // quote and opens them again: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Standard output and error together, or none when it did not exit with 0.
std::optional<std::string> run(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  char chunk[4096];
  // Reads to the end before `pclose`, so the command is not cut off while it is still writing.
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
  const int status = ::pclose(pipe);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

}  // namespace

std::optional<double> ffprobeDecodedSeconds(const std::string& path) {
  const std::optional<std::string> rate =
      run("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0 " + quoted(path));
  // `atof` gives 0 for text that is no number, so an unreadable rate ends here and never becomes
  // the divisor below.
  if (!rate || std::atof(rate->c_str()) <= 0) return std::nullopt;
  const std::optional<std::string> frames =
      run("ffprobe -v error -select_streams a:0 -show_entries frame=nb_samples -of csv=p=0 " + quoted(path));
  if (!frames) return std::nullopt;
  std::istringstream lines(*frames);
  long long samples = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    // Anything but a count is ffprobe complaining about the file.
    if (line.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    samples += std::atoll(line.c_str());
  }
  // Two frames of 1024 samples at 48000 give 2048 / 48000, about 0.043 seconds. A stream without
  // frames gives 0, not none.
  return static_cast<double>(samples) / std::atof(rate->c_str());
}

}  // namespace korvello::testing
