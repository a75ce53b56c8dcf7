// Test support: MP4 segment files with one or more AAC tracks made with the
// ffmpeg tool from a quiet tone and one marker click per track, and the
// means to find the clicks again in decoded audio.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvello::segment_fixtures {

struct TrackSpec {
  double duration = 1;  // seconds
  double start = 0;     // the track's start inside the segment, seconds
  double clickAt = 0;   // the click, seconds into the track
};

// Writes an MP4 file with one 48 kHz stereo AAC track per spec. Fails the
// running test (and throws) when ffmpeg fails.
void makeSegment(const std::string& path, const std::vector<TrackSpec>& tracks);
// An MP4 file with a video track and no audio.
void makeVideoOnly(const std::string& path);
// The file decoded by the ffmpeg tool at 48 kHz, both channels averaged, cut
// to the first track's stated length.
std::vector<float> decodeStereo(const std::string& path);
// Where the ffmpeg tools place the click of audio track `index` on the
// segment's timeline (48 kHz frames): the track's stated start plus the
// click's position in the track as the tool decodes it alone.
std::int64_t clickInSegment(const std::string& path, int index);
// The frame within `radius` of `near` where a click starts: the best match of
// the click's shape.
std::int64_t clickNear(const std::vector<float>& samples, std::int64_t near, std::int64_t radius);

}  // namespace korvello::segment_fixtures
