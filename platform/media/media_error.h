// The error of the media layer: a failed FFmpeg or system call. `domain()`
// is "MediaError", `code()` the FFmpeg error code (a negative AVERROR value)
// or an errno value; the message names the operation and the reason.
#pragma once

#include <string>

#include "core/error.h"

namespace korvello {

class MediaError : public Error {
public:
  MediaError(int code, std::string message) : Error("MediaError", code, std::move(message)) {}

  // "<domain> code <code>", the short form that other errors embed.
  std::string summary() const { return domain() + " code " + std::to_string(code()); }
};

// Builds the error of a failed FFmpeg call from its return value.
MediaError ffmpegError(const std::string& operation, int averror);

}  // namespace korvello
