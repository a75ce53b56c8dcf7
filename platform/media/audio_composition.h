// Joining audio files into one: the audio tracks of a media file with their
// time ranges, and `AudioComposition`, which places whole track ranges at
// chosen positions on one 48 000 Hz timeline and exports the result as an
// AAC .m4a file (stereo, 128 000 bit/s, the recording encoder).
//
// All positions are exact frame counts at 48 000 Hz, never floating seconds.
// A track is decoded and resampled to 48 000 Hz stereo planar float; tracks
// that overlap are summed and the sum clipped to [-1, 1]; stretches no track
// covers are silence. Memory stays bounded: files are decoded block by block
// while the output is encoded.
//
// Thread rule: one thread at a time. Ownership rule: the composition holds
// paths only; `exportM4A` opens and closes the files it reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/media/audio_sample_buffer.h"

namespace korvello {

struct AudioTrackTimeRange {
  int streamIndex = 0;
  // On the file's own timeline, whose first instant is 0. A track whose
  // container states no length has a duration that is not numeric.
  MediaTime start;
  MediaTime duration;
  friend bool operator==(const AudioTrackTimeRange&, const AudioTrackTimeRange&) = default;
};

// The audio tracks of a file in file order; empty when it has none. Throws
// `MediaError` when the file cannot be read.
std::vector<AudioTrackTimeRange> loadAudioTrackTimeRanges(const std::string& path);

class AudioComposition {
public:
  static constexpr std::int64_t sampleRate = 48000;

  // Inserts the frames [sourceStart, sourceStart + length) of a track, counted
  // at 48 000 Hz on its file's timeline, so that `sourceStart` lands on
  // output frame `at`.
  void insertTrack(const std::string& path, int streamIndex, std::int64_t sourceStart, std::int64_t length,
                   std::int64_t at);

  std::size_t trackCount() const { return tracks_.size(); }
  // The end of the latest track, in frames.
  std::int64_t frameLength() const;

  // Creates `output` (create-only, mode 0600) and writes the mix into it.
  // Checks the running task's cancellation between blocks and throws its
  // `CancellationError`; throws `MediaError` for unreadable input and the
  // encoder's error for a failed write. On failure the partly written file
  // stays for the caller to remove.
  void exportM4A(const std::string& output) const;

private:
  struct Track {
    std::string path;
    int streamIndex = 0;
    std::int64_t sourceStart = 0;
    std::int64_t length = 0;
    std::int64_t at = 0;
  };
  std::vector<Track> tracks_;
};

}  // namespace korvello
