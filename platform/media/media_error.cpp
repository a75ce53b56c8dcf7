/*
 * Turns an FFmpeg return value into a `MediaError` that keeps the code and adds FFmpeg's text for
 * it.
 */
#include "platform/media/media_error.h"

extern "C" {
#include <libavutil/error.h>
}

namespace korvello {

MediaError ffmpegError(const std::string& operation, int averror) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(averror, text, sizeof text);
  return MediaError(averror, operation + " failed: " + text);
}

}  // namespace korvello
