/*
 * Builds the streaming writer's errors and answers what the rest of the program asks of them.
 * Named factories fix the case, the step, the status and the message together, since the
 * constructor is private. The queries then read those stored values: whether written audio can be
 * kept, whether the disk was full, and which short code a diagnostic shows. Equality compares the
 * case and the message, so the wording built here is part of an error's identity.
 */
#include "audio/mixing/audio_converter_streaming_aac_writer_error.h"

#include <array>

namespace korvello {

std::string_view rawValue(AudioConverterStreamingAACOperation operation) {
  // Indexed by the enumerator's numeric value, so names and enumerators must stay in the same
  // order and number. `writePackets`, for instance, has value 7 and reads the eighth name.
  static constexpr std::array<std::string_view, 16> names{
      "createConverter", "configureBitRate", "queryMaximumPacketSize", "createAudioFile", "readInitialMagicCookie",
      "writeInitialMagicCookie", "encode", "writePackets", "drain", "readFinalMagicCookie", "writeFinalMagicCookie",
      "readPrimeInfo", "writePacketTable", "disposeConverter", "closeAudioFile", "publish"};
  return names[static_cast<std::size_t>(operation)];
}

AudioConverterStreamingAACWriterError::AudioConverterStreamingAACWriterError(
    Case c, AudioConverterStreamingAACOperation operation, std::int32_t status, std::string message)
    : Error("AudioConverterStreamingAACWriterError", static_cast<int>(c), std::move(message)),
      case_(c),
      operation_(operation),
      status_(status) {}

AudioConverterStreamingAACWriterError AudioConverterStreamingAACWriterError::operationFailed(
    AudioConverterStreamingAACOperation operation, std::int32_t status) {
  return {Case::operationFailed, operation, status,
          "AudioConverter Streaming AAC " + std::string(rawValue(operation)) + " failed with OSStatus " +
              std::to_string(status)};
}

AudioConverterStreamingAACWriterError AudioConverterStreamingAACWriterError::invalidLifecycle(std::string operation,
                                                                                          std::string state) {
  // The step and status 0 only fill the fields: `operation()` means something for
  // `operationFailed` and `converterMadeNoProgress` alone.
  return {Case::invalidLifecycle, AudioConverterStreamingAACOperation::createConverter, 0,
          "AudioConverter Streaming AAC cannot " + operation + " while " + state};
}

AudioConverterStreamingAACWriterError AudioConverterStreamingAACWriterError::converterMadeNoProgress(
    AudioConverterStreamingAACOperation operation) {
  return {Case::converterMadeNoProgress, operation, 0,
          "AudioConverter Streaming AAC " + std::string(rawValue(operation)) + " made no progress"};
}

AudioConverterStreamingAACWriterError AudioConverterStreamingAACWriterError::invalidInputFormat() {
  return {Case::invalidInputFormat, AudioConverterStreamingAACOperation::createConverter, 0,
          "AudioConverter Streaming AAC requires planar stereo Float32 PCM at 48000 Hz"};
}

AudioConverterStreamingAACWriterError AudioConverterStreamingAACWriterError::invalidEncodedFrameCount() {
  return {Case::invalidEncodedFrameCount, AudioConverterStreamingAACOperation::createConverter, 0,
          "AudioConverter Streaming AAC produced fewer encoded frames than input frames"};
}

bool AudioConverterStreamingAACWriterError::isWriteFailure() const {
  // The step decides, not the status: a full disk reported under `encode` or `publish` is no write
  // failure, and the writer then removes its temporary file instead of keeping it.
  return case_ == Case::operationFailed && (operation_ == AudioConverterStreamingAACOperation::writePackets ||
                                            operation_ == AudioConverterStreamingAACOperation::closeAudioFile);
}

bool AudioConverterStreamingAACWriterError::isOutOfSpace() const noexcept {
  // Both signs are tried because a status may be a plain errno or its negation: with -ENOSPC the
  // second test matches, with ENOSPC the first.
  return case_ == Case::operationFailed && (isOutOfSpaceErrno(status_) || isOutOfSpaceErrno(-status_));
}

std::string AudioConverterStreamingAACWriterError::postRecordingDiagnosticCause() const {
  switch (case_) {
    case Case::operationFailed:
      // The status keeps its sign, so a write that failed with -5 gives "aac.writePackets(-5)".
      return "aac." + std::string(rawValue(operation_)) + "(" + std::to_string(status_) + ")";
    case Case::invalidLifecycle: return "aac.invalidLifecycle";
    case Case::converterMadeNoProgress: return "aac.noProgress." + std::string(rawValue(operation_));
    case Case::invalidInputFormat: return "aac.invalidInputFormat";
    case Case::invalidEncodedFrameCount: return "aac.invalidEncodedFrameCount";
  }
  return "aac.unknown";
}

}  // namespace korvello
