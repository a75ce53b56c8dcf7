// `MultiTrackAACFileWriter`: writes the segment file of a segmented
// recording: one AAC-LC track (48 000 Hz stereo, 128 000 bit/s) per captured
// source, each starting at the offset of its first buffer (silence before
// it, so that every track starts with the file), in a new
// fragmented MPEG-4 file. The file is created create-only and private
// (O_CREAT | O_EXCL, 0600). A fragment is cut and written at least every
// `Settings::fragmentDurationMicroseconds` of audio, so a file cut off by a
// crash decodes up to its last fragment; fragments are synced as they are
// written, at most twice a second of wall-clock time (every one of a
// recording, not each of a writer catching up). `finish` drains every
// track, writes the trailer and syncs the file.
//
// Failures throw `MultiTrackAACWriterError`, naming the step and carrying
// the FFmpeg status or errno.
//
// Thread rule: one thread at a time. Ownership rule: owns its encoders, the
// muxer and the descriptor; destroying it closes them without finishing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/media_error.h"

namespace korvello {

class MultiTrackAACWriterError : public MediaError {
public:
  enum class Step { createEncoder, createFile, writeHeader, encode, writePackets, finish };
  MultiTrackAACWriterError(Step step, int status, std::string message)
      : MediaError(status, std::move(message)), step_(step) {}
  Step step() const { return step_; }

private:
  Step step_;
};

class MultiTrackAACFileWriter {
public:
  struct Settings {
    int trackCount = 1;
    std::int64_t bitRate = 128000;
    // A fragment closes once it holds this much audio: one reaches the disk
    // at least every second of recording.
    std::int64_t fragmentDurationMicroseconds = 1000000;
  };
  static constexpr int sampleRate = 48000;
  static constexpr int channelCount = 2;

  // Opens the encoders, creates `path` and writes the file header.
  static std::unique_ptr<MultiTrackAACFileWriter> create(const std::string& path, const Settings& settings);
  ~MultiTrackAACFileWriter();
  MultiTrackAACFileWriter(const MultiTrackAACFileWriter&) = delete;
  MultiTrackAACFileWriter& operator=(const MultiTrackAACFileWriter&) = delete;

  // Appends `frames` interleaved stereo frames to `track`. The first append
  // of a track places it at `offsetFrames` from the start of the file;
  // later offsets are ignored (a track is contiguous).
  void append(int track, const float* interleaved, std::int64_t frames, std::int64_t offsetFrames);
  // Drains every track, writes the trailer, syncs and closes the file.
  void finish();

  // The length of the longest track, from the file's start, in frames.
  std::int64_t durationFrames() const;
  std::int64_t fileSize() const;

private:
  struct Impl;
  void encode(int track, const float* interleaved, std::int64_t frames);
  explicit MultiTrackAACFileWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvello
