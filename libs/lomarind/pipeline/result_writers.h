// The result writers: a finished `TranscriptionResult` as a file in an
// output folder, `WriteJSON` (pretty-printed JSON, ".json"), `WriteSRT`
// (SubRip, ".srt") and `WriteVTT` (WebVTT, ".vtt"), behind `ResultWriting`,
// which also gives the time format and the two cue forms.
//
//   WriteSRT writer("/home/me/out");
//   auto written = writer.write(*result, "meeting");  // "file:///home/me/out/meeting.srt"
//   if (!written) show(written.error().message());
//
// Every file is written to a temporary sibling, synced and renamed over the
// old one (core/durable_write.h), so a failed write leaves any earlier file
// as it was. The folder is not created. A file name that is empty, "." or
// "..", or holds "/" or NUL, is refused before anything is written. Writers
// never throw: every failure is the returned error value.
//
// Thread rule: a writer holds only its folder path and reads the result
// through the result's own locks; any thread. Two writes of one file at
// the same time race at the file system (the later rename wins).
#pragma once

#include <any>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "libs/lomarind/models/transcription_result.h"

namespace lomarind {

class ResultWritingError : public korvello::Error {
public:
  // In this order; `code()` is the position.
  enum class Code { invalidFileName = 0, encodingFailed, writeFailed };

  ResultWritingError(Code code, std::string message)
      : korvello::Error("ResultWritingError", static_cast<int>(code), std::move(message)), code_(code) {}

  Code errorCode() const noexcept { return code_; }

private:
  Code code_;
};

// The absolute "file://" URL of the written file, percent-encoded, or why not.
using ResultWriteOutcome = std::expected<std::string, ResultWritingError>;
// Options a caller may pass; no writer reads them.
using ResultWriterOptions = std::map<std::string, std::any>;

class ResultWriting {
public:
  virtual ~ResultWriting() = default;

  virtual const std::string& outputDir() const = 0;
  // `file` is the name without extension.
  virtual ResultWriteOutcome write(const TranscriptionResult& result, const std::string& file,
                                   const std::optional<ResultWriterOptions>& options = std::nullopt) = 0;

  // [hours:]minutes:seconds, the marker and milliseconds, every part
  // truncated in single precision: 3.3 s with hours and "," gives
  // "00:00:03,299". Hours show when asked for or when there are any.
  virtual std::string formatTime(float seconds, bool alwaysIncludeHours, std::string_view decimalMarker) const;

  // "<index>\n<start> --> <end>\n<text>\n\n", times with hours and ",".
  std::string formatSegment(std::int64_t index, float start, float end, std::string_view text) const;
  // "<start> --> <end>\n<text>\n\n", times with hours only when there are any, and ".".
  std::string formatTiming(float start, float end, std::string_view text) const;
};

class WriteJSON : public ResultWriting {
public:
  explicit WriteJSON(std::string outputDir) : outputDir_(std::move(outputDir)) {}
  const std::string& outputDir() const override { return outputDir_; }
  // The result's JSON form ("text", "segments", "language", "timings",
  // "seekTime"), indented by two spaces.
  ResultWriteOutcome write(const TranscriptionResult& result, const std::string& file,
                           const std::optional<ResultWriterOptions>& options = std::nullopt) override;

private:
  std::string outputDir_;
};

class WriteSRT : public ResultWriting {
public:
  explicit WriteSRT(std::string outputDir) : outputDir_(std::move(outputDir)) {}
  const std::string& outputDir() const override { return outputDir_; }
  // One cue per word of a segment with words, else one for the segment;
  // cues numbered from 1 across segments.
  ResultWriteOutcome write(const TranscriptionResult& result, const std::string& file,
                           const std::optional<ResultWriterOptions>& options = std::nullopt) override;

private:
  std::string outputDir_;
};

class WriteVTT : public ResultWriting {
public:
  explicit WriteVTT(std::string outputDir) : outputDir_(std::move(outputDir)) {}
  const std::string& outputDir() const override { return outputDir_; }
  // "WEBVTT\n\n", then the cues as for SubRip, without numbers.
  ResultWriteOutcome write(const TranscriptionResult& result, const std::string& file,
                           const std::optional<ResultWriterOptions>& options = std::nullopt) override;

private:
  std::string outputDir_;
};

}  // namespace lomarind
