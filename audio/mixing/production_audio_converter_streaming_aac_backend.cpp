/*
 * Drives one StreamingAACFileEncoder through a single output file and turns its failures into the
 * writer's error type. The expected order is open, append, drain, writePacketTable, close, and
 * whether encoder_ is set is the only record that a file is open. Calls made without an encoder
 * throw a lifecycle error, except close and releaseResources, which accept it.
 */
#include "audio/mixing/production_audio_converter_streaming_aac_backend.h"

#include <climits>

#include "platform/media/streaming_aac_file_encoder.h"

namespace korvello {

namespace {

using Operation = AudioConverterStreamingAACOperation;
using WriterError = AudioConverterStreamingAACWriterError;

Operation operationOf(StreamingAACEncoderError::Step step) {
  using Step = StreamingAACEncoderError::Step;
  switch (step) {
    case Step::createEncoder: return Operation::createConverter;
    case Step::configureBitRate: return Operation::configureBitRate;
    case Step::createFile: return Operation::createAudioFile;
    case Step::writeHeader: return Operation::writeInitialMagicCookie;
    case Step::encode: return Operation::encode;
    case Step::writePackets: return Operation::writePackets;
    case Step::drain: return Operation::drain;
    case Step::writeTrailer: return Operation::closeAudioFile;
    case Step::closeFile: return Operation::closeAudioFile;
  }
  // Reached only by a step the switch does not list, which is then reported as an encode failure.
  return Operation::encode;
}

// Runs one encoder call, turning its failure into the writer's error.
template <typename F>
void encoderStep(F&& f) {
  try {
    // Only StreamingAACEncoderError is translated; any other exception passes through unchanged.
    f();
  } catch (const StreamingAACEncoderError& error) {
    throw WriterError::operationFailed(operationOf(error.step()), error.status());
  }
}

}  // namespace

ProductionAudioConverterStreamingAACBackend::ProductionAudioConverterStreamingAACBackend() = default;
// Defined here because the header only forward-declares StreamingAACFileEncoder, and unique_ptr
// needs the complete type to delete it.
ProductionAudioConverterStreamingAACBackend::~ProductionAudioConverterStreamingAACBackend() = default;

void ProductionAudioConverterStreamingAACBackend::open(const std::string& path) {
  if (encoder_) throw WriterError::invalidLifecycle("prepare backend", "already prepared");
  // If create throws, the assignment does not happen and encoder_ stays null, so open may be
  // called again.
  encoderStep([&] { encoder_ = StreamingAACFileEncoder::create(path); });
}

void ProductionAudioConverterStreamingAACBackend::append(const AudioPCMBuffer& buffer) {
  if (!encoder_) throw WriterError::invalidLifecycle("append in backend", "not prepared");
  const float* const* channels = buffer.floatChannelData();
  if (channels == nullptr) throw WriterError::operationFailed(Operation::encode, -50);
  encoderStep([&] { encoder_->append(channels[0], channels[1], buffer.frameLength()); });
}

void ProductionAudioConverterStreamingAACBackend::drain() {
  if (!encoder_) throw WriterError::invalidLifecycle("drain backend", "not prepared");
  // With no input frames there is nothing to push out, so the encoder is not asked to drain.
  if (encoder_->inputFrameCount() < 1) return;
  encoderStep([&] { encoder_->drain(); });
}

void ProductionAudioConverterStreamingAACBackend::copyMagicCookie(Operation, Operation) {
  // The codec configuration is fixed when the encoder opens and already
  // sits in the file's header; there is nothing to copy later.
  if (!encoder_) throw WriterError::invalidLifecycle("copy magic cookie", "not prepared");
}

void ProductionAudioConverterStreamingAACBackend::writePacketTable() {
  if (!encoder_) throw WriterError::invalidLifecycle("write packet table", "not prepared");
  const std::int64_t input = encoder_->inputFrameCount();
  const std::int64_t encoded = encoder_->encodedFrameCount();
  if (encoded < 1 && input < 1) return;
  if (encoded < input) throw WriterError::invalidEncodedFrameCount();
  // Splits the surplus into priming and trailing padding. With 48000 input, 50176 encoded and 1024
  // priming frames, extra is 2176 and 1152 remain as padding; each part must fit in 32 bits.
  const std::int64_t extra = encoded - input;
  const std::int64_t priming = std::min(extra, encoder_->primingFrameCount());
  if (priming > INT32_MAX || extra - priming > INT32_MAX) throw WriterError::invalidEncodedFrameCount();
  // The muxer writes priming and length as the edit list with the index.
}

void ProductionAudioConverterStreamingAACBackend::close() {
  if (!encoder_) return;
  encoderStep([&] {
    encoder_->writeTrailer();
    encoder_->close();
  });
  // Runs only when both steps succeed. After a throw encoder_ stays set until releaseResources or
  // the destructor drops it.
  encoder_.reset();
}

void ProductionAudioConverterStreamingAACBackend::releaseResources() noexcept { encoder_.reset(); }

}  // namespace korvello
