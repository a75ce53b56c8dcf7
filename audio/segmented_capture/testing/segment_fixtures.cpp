/*
 * Builds small MP4 files by running ffmpeg, and reads audio back as raw float samples to find the
 * marker click again. Each track is first encoded to a file of its own beside the target and then
 * muxed by stream copy, so start offsets are applied without a second encode. Decoding goes the
 * other way: ffmpeg writes a raw float file, which is loaded whole and then deleted. A command
 * with a non-zero exit status both marks the running test as failed and throws, so no caller goes
 * on with a missing file.
 */
#include "audio/segmented_capture/testing/segment_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "core/file_system.h"
#include "platform/media/audio_composition.h"

namespace korvello::segment_fixtures {
namespace {

// 24 frames at 48 kHz are 0.5 ms. The generator and the scoring window of clickNear share this
// length, so the score peaks where the window covers the whole click.
constexpr int kClickFrames = 24;

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << command;
    throw std::runtime_error("fixture command failed");
  }
}

std::string shellQuoted(const std::string& path) { return "'" + path + "'"; }

std::string toneWithClick(const TrackSpec& track) {
  // The click adds 0.8 to a tone of amplitude 0.1, so the sum stays within 0.9 and below full
  // scale. The commas inside the expression are escaped so that the filter parser does not take
  // them as separators.
  const std::string at = std::to_string(track.clickAt);
  const std::string end = std::to_string(track.clickAt + static_cast<double>(kClickFrames) / 48000.0);
  return "aevalsrc='0.1*sin(2*PI*440*t)+if(gte(t\\," + at + ")*lt(t\\," + end + ")\\,0.8\\,0)':s=48000:c=stereo:d=" +
         std::to_string(track.duration);
}

}  // namespace

void makeSegment(const std::string& path, const std::vector<TrackSpec>& tracks) {
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const std::string part = path + ".track" + std::to_string(i) + ".m4a";
    run("ffmpeg -nostdin -v error -y -f lavfi -i \"" + toneWithClick(tracks[i]) + "\" -c:a aac -b:a 128k " +
        shellQuoted(part));
    parts.push_back(part);
  }
  std::string command = "ffmpeg -nostdin -v error -y";
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    // -itsoffset applies to the input that follows it, so it has to stand before the -i of its own
    // track.
    if (tracks[i].start > 0) command += " -itsoffset " + std::to_string(tracks[i].start);
    command += " -i " + shellQuoted(parts[i]);
  }
  // One -map per input, in order, makes audio track i of the result the one described by
  // tracks[i].
  for (std::size_t i = 0; i < tracks.size(); ++i) command += " -map " + std::to_string(i) + ":a";
  command += " -c copy -f mp4 " + shellQuoted(path);
  run(command);
  for (const auto& part : parts) removeTree(part);
}

void makeVideoOnly(const std::string& path) {
  run("ffmpeg -nostdin -v error -y -f lavfi -i color=c=black:s=16x16:d=0.5 -c:v mpeg4 -f mp4 " + shellQuoted(path));
}

std::vector<float> decodeStereo(const std::string& path) {
  const std::string raw = path + ".decoded.f32";
  run("ffmpeg -nostdin -v error -y -i " + shellQuoted(path) + " -ac 2 -ar 48000 -f f32le -acodec pcm_f32le " + shellQuoted(raw));
  std::ifstream in(raw, std::ios::binary | std::ios::ate);
  // The stream was opened at its end, so tellg gives the byte count.
  std::vector<float> interleaved(static_cast<std::size_t>(in.tellg()) / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(interleaved.data()), static_cast<std::streamsize>(interleaved.size() * sizeof(float)));
  removeTree(raw);
  std::vector<float> mono(interleaved.size() / 2);
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * (interleaved[2 * i] + interleaved[2 * i + 1]);
  // The tool drops the encoder's priming but decodes the padding of the last
  // packet; the track's stated length is where the audio ends.
  auto ranges = loadAudioTrackTimeRanges(path);
  if (!ranges.empty() && ranges[0].duration.numeric) {
    // The min lets the resize cut decoded padding but never append zeros when the stated length is
    // the longer one.
    mono.resize(std::min<std::size_t>(mono.size(), static_cast<std::size_t>(ranges[0].duration.rescaled(48000).value())));
  }
  return mono;
}

std::int64_t clickInSegment(const std::string& path, int index) {
  const std::string stream = "a:" + std::to_string(index);
  const std::string probe = "ffprobe -v error -select_streams " + stream +
                            " -show_entries stream=start_pts,time_base -of csv=p=0 " + shellQuoted(path);
  FILE* pipe = ::popen(probe.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("ffprobe did not start");
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  long long numerator = 0, denominator = 0, start = 0;
  // A line such as "1/48000,24000" gives start 24000. The time base must be 1/48000 because start
  // is later added to a sample index without any conversion.
  if (!read || std::sscanf(line, "%lld/%lld,%lld", &numerator, &denominator, &start) != 3 || numerator != 1 ||
      denominator != 48000) {
    ADD_FAILURE() << probe << " gave " << line;
    throw std::runtime_error("unexpected stream timing");
  }
  const std::string raw = path + ".track.f32";
  run("ffmpeg -nostdin -v error -y -i " + shellQuoted(path) + " -map 0:" + stream +
      " -ac 1 -f f32le -acodec pcm_f32le " + shellQuoted(raw));
  std::ifstream in(raw, std::ios::binary | std::ios::ate);
  std::vector<float> samples(static_cast<std::size_t>(in.tellg()) / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  removeTree(raw);
  const auto all = static_cast<std::int64_t>(samples.size());
  // With a radius of the whole length, the search covers every possible position in the track.
  return start + clickNear(samples, all / 2, all);
}

std::int64_t clickNear(const std::vector<float>& samples, std::int64_t near, std::int64_t radius) {
  std::int64_t best = -1;
  double bestScore = -1e30;
  const auto size = static_cast<std::int64_t>(samples.size());
  // The score is the sum of 24 samples: the click contributes 24 * 0.8 = 19.2, the tone at most
  // 2.4 either way. On equal scores the earliest position wins, and -1 comes back when no full
  // window fits the range.
  for (std::int64_t start = std::max<std::int64_t>(0, near - radius);
       start <= std::min(size - kClickFrames, near + radius); ++start) {
    double score = 0;
    for (int k = 0; k < kClickFrames; ++k) score += samples[static_cast<std::size_t>(start + k)];
    if (score > bestScore) {
      bestScore = score;
      best = start;
    }
  }
  return best;
}

}  // namespace korvello::segment_fixtures
