// The errors of the streaming AAC writer and the steps they name
// (`AudioConverterStreamingAACOperation`, whose raw texts are the case names
// and appear in messages and cause codes). Immutable values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/out_of_space.h"
#include "domain/transcription/post_recording_failure_diagnostic.h"

namespace korvello {

enum class AudioConverterStreamingAACOperation {
  createConverter, configureBitRate, queryMaximumPacketSize, createAudioFile, readInitialMagicCookie,
  writeInitialMagicCookie, encode, writePackets, drain, readFinalMagicCookie, writeFinalMagicCookie, readPrimeInfo,
  writePacketTable, disposeConverter, closeAudioFile, publish
};

std::string_view rawValue(AudioConverterStreamingAACOperation operation);

class AudioConverterStreamingAACWriterError : public Error,
                                              public PostRecordingDiagnosticCause,
                                              public OutOfSpaceCause {
public:
  enum class Case { operationFailed = 0, invalidLifecycle = 1, converterMadeNoProgress = 2, invalidInputFormat = 3,
                    invalidEncodedFrameCount = 4 };

  // `status`: the FFmpeg error code, an errno or -50 for a missing result.
  static AudioConverterStreamingAACWriterError operationFailed(AudioConverterStreamingAACOperation operation,
                                                              std::int32_t status);
  static AudioConverterStreamingAACWriterError invalidLifecycle(std::string operation, std::string state);
  static AudioConverterStreamingAACWriterError converterMadeNoProgress(AudioConverterStreamingAACOperation operation);
  static AudioConverterStreamingAACWriterError invalidInputFormat();
  static AudioConverterStreamingAACWriterError invalidEncodedFrameCount();

  Case errorCase() const { return case_; }
  AudioConverterStreamingAACOperation operation() const { return operation_; }
  std::int32_t status() const { return status_; }
  std::string postRecordingDiagnosticCause() const override;
  // A failure to write what was already encoded (the packets, the file's
  // last parts): the parts written before it are whole and stay readable.
  bool isWriteFailure() const;
  // A failure whose status is ENOSPC or EDQUOT, as an errno or as FFmpeg's
  // negated form.
  bool isOutOfSpace() const noexcept override;

  friend bool operator==(const AudioConverterStreamingAACWriterError& a, const AudioConverterStreamingAACWriterError& b) {
    return a.case_ == b.case_ && a.message() == b.message();
  }

private:
  AudioConverterStreamingAACWriterError(Case c, AudioConverterStreamingAACOperation operation, std::int32_t status,
                                        std::string message);
  Case case_;
  AudioConverterStreamingAACOperation operation_;
  std::int32_t status_;
};

}  // namespace korvello
