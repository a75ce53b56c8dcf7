// The encoder and file of the streaming AAC writer on FFmpeg's AAC encoder
// and MPEG-4 audio muxer (platform/media). The file is fragmented: its
// movie header, written with the first fragment, carries the codec
// configuration and the encoder delay as the edit list, and each fragment
// its own index, so the file decodes to exactly the frames appended and a
// file cut short reads up to its last fragment.
//
// Thread rule: used only on the writer's executor.
#pragma once

#include <memory>

#include "audio/mixing/audio_converter_streaming_aac_backend.h"

namespace korvello {

class StreamingAACFileEncoder;

class ProductionAudioConverterStreamingAACBackend final : public AudioConverterStreamingAACBackend {
public:
  ProductionAudioConverterStreamingAACBackend();
  ~ProductionAudioConverterStreamingAACBackend() override;

  void open(const std::string& path) override;
  void append(const AudioPCMBuffer& buffer) override;
  void drain() override;
  void copyMagicCookie(AudioConverterStreamingAACOperation reading,
                       AudioConverterStreamingAACOperation writing) override;
  void writePacketTable() override;
  void close() override;
  void releaseResources() noexcept override;

private:
  std::unique_ptr<StreamingAACFileEncoder> encoder_;
};

}  // namespace korvello
