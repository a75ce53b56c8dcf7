// The encoder and file behind the streaming AAC writer. In a successful
// recording the writer calls `open`, any number of `append`, `drain`,
// `copyMagicCookie` (final), `writePacketTable` and `close`; after a failure
// `releaseResources`.
//
// Every member but `releaseResources` throws
// `AudioConverterStreamingAACWriterError` naming the failed step.
// Thread rule: used only on the writer's executor.
#pragma once

#include <string>

#include "audio/mixing/audio_converter_streaming_aac_writer_error.h"
#include "platform/media/audio_pcm_buffer.h"

namespace korvello {

class AudioConverterStreamingAACBackend {
public:
  virtual ~AudioConverterStreamingAACBackend() = default;
  // Creates the file at `path` (never over an existing one) and opens the encoder.
  virtual void open(const std::string& path) = 0;
  // Planar stereo 32-bit float at 48 000 Hz, validated by the writer.
  virtual void append(const AudioPCMBuffer& buffer) = 0;
  virtual void drain() = 0;
  virtual void copyMagicCookie(AudioConverterStreamingAACOperation reading,
                               AudioConverterStreamingAACOperation writing) = 0;
  virtual void writePacketTable() = 0;
  virtual void close() = 0;
  // Closes what is open without finishing the file; never fails.
  virtual void releaseResources() noexcept = 0;
};

}  // namespace korvello
