// Internal to platform/media: what the AAC file writers share. An
// `AacMp4Output` is a new MPEG-4 file of AAC-LC tracks (48 000 Hz stereo,
// planar float input, the fast coder) and its muxer:
// - `addTrack` opens one encoder and adds its stream, with a staging frame
//   of the encoder's frame size;
// - `create` opens the file through our own descriptor, create-only and
//   private (O_CREAT | O_EXCL, 0600), so the muxer never truncates an
//   existing file and the writer can sync what it wrote, and writes the
//   header, fragmented or plain;
// - `sendFrame` encodes a frame (or drains the encoder) and writes every
//   packet it has ready. A fragment the muxer flushed reaches the file at
//   once and is synced, at most twice a second of wall-clock time: a
//   recording (one fragment a second) has every fragment synced as it is
//   written, a writer catching up faster than real time does not wait on
//   the disk for each.
// Failures throw `AacOutputFailure`, which each writer turns into its own
// error with its own step.
//
// Thread rule: one thread at a time. Ownership rule: owns the encoders, the
// muxer and the descriptor; destroying it closes them without finishing.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVStream;

namespace korvello::media_internal {

struct AacOutputFailure {
  // Where it failed: making an encoder, an encoder option, the file, its
  // header, encoding, writing packets, the trailer, closing.
  enum class Kind { encoder, encoderOption, file, header, encode, packets, trailer, close };
  Kind kind;
  int status;  // FFmpeg's status, or errno
  std::string message;
};

class AacMp4Output {
public:
  static constexpr int sampleRate = 48000;
  static constexpr int channelCount = 2;

  struct Track {
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;  // staging frame, `frameSize()` frames
    std::int64_t nextPts = 0;
    int frameSize() const;
  };

  // The muxer of `formatName` ("mp4", or "ipod" for .m4a).
  explicit AacMp4Output(const char* formatName);
  ~AacMp4Output();
  AacMp4Output(const AacMp4Output&) = delete;
  AacMp4Output& operator=(const AacMp4Output&) = delete;

  // Opens an encoder at `bitRate` and adds its stream; before `create`.
  // The track lives as long as the output.
  Track& addTrack(std::int64_t bitRate);
  // Creates `path` and writes the header. With a fragment duration the
  // file is fragmented: each fragment carries its own index, so a file cut
  // anywhere reads up to its last whole fragment.
  void create(const std::string& path, std::optional<std::int64_t> fragmentDurationMicroseconds);

  // Encodes `input` (null: drains the encoder) stamped after the frames sent
  // before, and writes every packet ready. Returns the frames the written
  // packets hold.
  std::int64_t sendFrame(Track& track, AVFrame* input);
  // Writes the fragment being collected now rather than with the trailer.
  void flushFragment();
  void writeTrailer();
  // Syncs everything written (the trailer included).
  void syncFile();
  // Closes the descriptor, reporting a failed close.
  void closeFile();
  bool isClosed() const;

private:
  struct Impl;
  void syncFlushedFragment();
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvello::media_internal
