/*
 * Looks up both program paths through one helper that falls back key by key: with only the ffprobe
 * key set, `ffmpegURL` becomes /missing/MediaRuntime/ffmpeg and `ffprobeURL` keeps its configured
 * path.
 */
#include "services/recording_import/media_runtime_paths.h"

#include "platform/bundle/bundle.h"

namespace korvello {

namespace {

FileURL executable(const Bundle& bundle, std::string_view key, std::string_view name) {
  if (auto path = bundle.infoString(key)) return FileURL::file(*path);
  return FileURL::file("/missing/MediaRuntime/" + std::string(name));
}

}  // namespace

MediaRuntimePaths MediaRuntimePaths::inBundle(const Bundle& bundle) {
  return {executable(bundle, "MediaRuntimeFFmpegPath", "ffmpeg"),
          executable(bundle, "MediaRuntimeFFprobePath", "ffprobe")};
}

MediaRuntimePaths MediaRuntimePaths::inMainBundle() { return inBundle(Bundle::main()); }

}  // namespace korvello
