// Test support: what a player we did not write makes of an audio file.
// ffprobe (Debian's ffmpeg package) decodes every frame of its first audio
// stream; the file plays when it does so without a single complaint.
//
// Plain function; any thread. Runs ffprobe from PATH.
#pragma once

#include <optional>
#include <string>

namespace korvello::testing {

// The seconds of audio ffprobe decodes from `path` (at the stream's sample
// rate), or none when it fails or reports any error while decoding.
std::optional<double> ffprobeDecodedSeconds(const std::string& path);

}  // namespace korvello::testing
