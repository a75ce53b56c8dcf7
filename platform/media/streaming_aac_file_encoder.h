// `StreamingAACFileEncoder`: encodes planar stereo 32-bit float PCM at
// 48 000 Hz as AAC-LC at 128 000 bit/s straight into a new MPEG-4 audio
// (.m4a) file. The file is created through our own descriptor, create-only
// and private (O_CREAT | O_EXCL, 0600), so an existing file is never
// overwritten and the caller can sync it afterwards. The encoder delay is
// written as the track's edit list, so the finished file decodes to exactly
// the frames appended.
//
// The file is fragmented MPEG-4: the movie header comes with the first
// fragment, and a fragment with its own index is written (and synced, at
// most twice a second of wall-clock time) for every
// `fragmentDurationMicroseconds` of audio. A file cut anywhere (the process
// killed, the power lost) therefore reads up to its last complete fragment;
// `writeTrailer` only adds the fragment index.
//
// Failures throw `StreamingAACEncoderError`, naming the step and carrying the
// FFmpeg error code or errno as status.
//
// Thread rule: one thread at a time. Ownership rule: owns the encoder, the
// muxer and the descriptor; destroying it closes them without finishing the
// file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/media_error.h"

namespace korvello {

class StreamingAACEncoderError : public MediaError {
public:
  enum class Step { createEncoder, configureBitRate, createFile, writeHeader, encode, writePackets, drain,
                    writeTrailer, closeFile };
  StreamingAACEncoderError(Step step, int status, std::string message)
      : MediaError(status, std::move(message)), step_(step) {}
  Step step() const { return step_; }
  int status() const { return code(); }

private:
  Step step_;
};

class StreamingAACFileEncoder {
public:
  static constexpr int sampleRate = 48000;
  static constexpr int channelCount = 2;
  static constexpr std::int64_t bitRate = 128000;
  // A fragment closes once it holds this much audio (a few ms more, to the
  // next packet): a recording whose process is killed loses at most about a
  // second, for a fragment index of a few hundred bytes a second.
  static constexpr std::int64_t fragmentDurationMicroseconds = 1000000;

  // How the file is laid out. A recording is fragmented, so that a cut file
  // still reads; a file made whole and only then published (an export) is
  // plain MPEG-4, whose edit list every player applies.
  enum class Layout { fragmented, plain };

  // Opens the encoder, creates `path` and writes the file header.
  static std::unique_ptr<StreamingAACFileEncoder> create(const std::string& path,
                                                         Layout layout = Layout::fragmented);
  ~StreamingAACFileEncoder();
  StreamingAACFileEncoder(const StreamingAACFileEncoder&) = delete;
  StreamingAACFileEncoder& operator=(const StreamingAACFileEncoder&) = delete;

  // Encodes `frames` frames of the two planes; packets go to the file as the
  // encoder emits them.
  void append(const float* left, const float* right, std::int64_t frames);
  // Ends the stream: encodes what is held back and writes every packet in a
  // last fragment.
  void drain();
  // Writes the last fragment and the fragment index; the file is complete
  // afterwards.
  void writeTrailer();
  // Closes the descriptor, reporting a failed close.
  void close();

  std::int64_t inputFrameCount() const;
  // Audio frames the written packets represent, the encoder delay included.
  std::int64_t encodedFrameCount() const;
  // Frames the encoder emits before the first input frame.
  std::int64_t primingFrameCount() const;

private:
  struct Impl;
  explicit StreamingAACFileEncoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvello
