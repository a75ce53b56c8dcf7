// `MediaRuntimePaths`: where the media import finds ffmpeg and ffprobe.
//
// The bundle keys "MediaRuntimeFFmpegPath" and "MediaRuntimeFFprobePath",
// fixed when the build is configured, name them (Debian's /usr/bin/ffmpeg
// and /usr/bin/ffprobe unless the build says otherwise). A key the build left
// out gives a path under "/missing/MediaRuntime", which never exists, so the
// import reports the runtime as unavailable instead of the program failing at
// start. Immutable, shareable value.
#pragma once

#include "core/file_url.h"

namespace korvello {

class Bundle;

struct MediaRuntimePaths {
  FileURL ffmpegURL;
  FileURL ffprobeURL;

  static MediaRuntimePaths inBundle(const Bundle& bundle);
  static MediaRuntimePaths inMainBundle();

  friend bool operator==(const MediaRuntimePaths&, const MediaRuntimePaths&) = default;
};

}  // namespace korvello
