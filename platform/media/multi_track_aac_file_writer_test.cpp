/*
 * Writes two noise tracks of different length and offset into one file, then decodes the file to
 * check lengths, start times, silence before the offset and file permissions. `noise` supplies the
 * interleaved input and `decodeTracks` reads every track back independently of the writer. A
 * second `create` on the same path must throw.
 */
#include "platform/media/multi_track_aac_file_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/file_system.h"
#include "core/scratch_files.h"
#include "platform/media/audio_asset.h"
#include "platform/media/audio_asset_reader.h"

namespace korvello {
namespace {

// The fixed seed makes each run use the same samples; two values are drawn per frame, left then
// right.
std::vector<float> noise(std::int64_t frames, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-0.3f, 0.3f);
  std::vector<float> samples(static_cast<std::size_t>(frames) * 2);
  for (float& sample : samples) sample = value(random);
  return samples;
}

struct DecodedTrack {
  std::int64_t frames = 0;
  std::optional<std::int64_t> firstTime;  // in 48 kHz frames
  std::vector<float> left;
};

std::vector<DecodedTrack> decodeTracks(const std::string& path) {
  AudioAsset asset(path);
  std::vector<DecodedTrack> decoded;
  for (const AudioAssetTrack& track : asset.loadAudioTracks()) {
    // Each track gets a reader of its own, so it is decoded from its beginning whatever was read
    // before.
    auto reader = AudioAssetReader::create(asset);
    LinearPCMOutputSettings settings;
    settings.sampleRate = 48000;
    settings.numberOfChannels = 2;
    reader->addOutput(track, settings);
    EXPECT_TRUE(reader->startReading());
    DecodedTrack result;
    while (auto buffer = reader->copyNextSampleBuffer()) {
      if (!result.firstTime) result.firstTime = buffer->presentationTimeStamp.rescaled(48000);
      result.frames += buffer->numSamples;
      const auto& plane = buffer->planes.front();
      // Stepping by the channels in the plane picks the left channel from either layout: every
      // second value if stereo is interleaved, every value if planar.
      for (std::size_t i = 0; i < plane.size(); i += buffer->channelsPerPlane.front()) result.left.push_back(plane[i]);
    }
    decoded.push_back(result);
  }
  return decoded;
}

TEST(MultiTrackAACFileWriterTest, EachTrackDecodesToItsFramesAtItsOffset) {
  auto scratch = PrivateScratchDirectory::create("multi-track-writer-test");
  const std::string path = joinPath(scratch.path(), "segment.mp4");
  MultiTrackAACFileWriter::Settings settings;
  settings.trackCount = 2;
  auto writer = MultiTrackAACFileWriter::create(path, settings);
  // Uneven slices, as a capture delivers them; the second track starts 0.5 s in.
  const auto first = noise(62000, 1);
  const auto second = noise(33000, 2);
  for (std::int64_t at = 0; at < 62000; at += 4800) {
    writer->append(0, first.data() + at * 2, std::min<std::int64_t>(4800, 62000 - at), at);
    // Only the first offset, 24000, places the track; the later ones are ignored. The last of its
    // seven slices holds 33000 - 28800 = 4200 frames.
    if (at < 33000) writer->append(1, second.data() + at * 2, std::min<std::int64_t>(4800, 33000 - at), 24000 + at);
  }
  writer->finish();
  EXPECT_EQ(writer->durationFrames(), 62000);
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(writer->fileSize(), status.st_size);

  const auto tracks = decodeTracks(path);
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].frames, 62000);
  EXPECT_EQ(tracks[1].frames, 24000 + 33000);
  EXPECT_EQ(tracks[0].firstTime, 0);
  EXPECT_EQ(tracks[1].firstTime, 0);
  // Silent up to its offset (the codec's ringing aside), sound after it.
  auto peak = [&](std::size_t from, std::size_t to) {
    float most = 0;
    for (std::size_t i = from; i < to && i < tracks[1].left.size(); ++i) most = std::max(most, std::abs(tracks[1].left[i]));
    return most;
  };
  // The windows leave 1000 frames before the offset and 100 after it for codec smearing around
  // frame 24000; the second ends at 24000 + 33000 = 57000.
  EXPECT_LT(peak(0, 23000), 0.01f);
  EXPECT_GT(peak(24100, 57000), 0.2f);

  // The file exists already: never overwritten.
  EXPECT_THROW(MultiTrackAACFileWriter::create(path, settings), MultiTrackAACWriterError);
}

}  // namespace
}  // namespace korvello
