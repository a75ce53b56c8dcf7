/*
 * Renders a finished transcription as JSON, SubRip or WebVTT text and stores it in the writer's
 * output folder. Each write builds its whole text in memory and then hands it to writeResultFile,
 * which checks the name, resolves the path, writes the bytes and answers a file URL. Failures from
 * path and file work become the returned error there, while JSON encoding has its own handler
 * because it runs earlier. The subtitle writers share the time and cue formatting of the base
 * class.
 */
#include "libs/lomarind/pipeline/result_writers.h"

#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/json.h"
#include "libs/brintholm_core/hub_api.h"
#include "libs/lomarind/models/transcription_result_json.h"

namespace lomarind {

namespace {

// A name that could leave the folder or name something other than a file in
// it is refused; the extension is added afterwards, so "." would otherwise
// write a hidden file and "a/b" a file elsewhere.
std::optional<ResultWritingError> invalidResultFileName(const std::string& file) {
  // A std::string can hold a NUL in its middle, where system calls would take the path to end, so
  // "a\0b" would lose its tail and its extension.
  if (file.empty() || file == "." || file == ".." || file.find('/') != std::string::npos ||
      file.find('\0') != std::string::npos) {
    // The message shows the name only up to a NUL; without one, find gives npos and substr keeps
    // the whole name.
    return ResultWritingError(ResultWritingError::Code::invalidFileName,
                              "Invalid result file name: \"" + file.substr(0, file.find('\0')) + "\"");
  }
  return std::nullopt;
}

// Resolves a relative folder against the working directory. The normalising is done on the text
// alone, without following links: "/home/me/x/../out" becomes "/home/me/out". The name must
// already be checked, because joining an absolute name would replace the folder.
std::string resultFilePath(const std::string& outputDir, const std::string& name) {
  return (std::filesystem::absolute(std::filesystem::path(outputDir)) / name).lexically_normal().string();
}

std::string resultFileURL(const std::string& path) {
  std::string url = "file://";
  std::size_t start = 1;  // past the leading "/"
  for (;;) {
    const std::size_t slash = path.find('/', start);
    url += "/";
    url += brintholm::percentEncodedPathComponent(
        std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return url;
    start = slash + 1;
  }
}

// Writes the text durably and answers the file's URL.
ResultWriteOutcome writeResultFile(const std::string& outputDir, const std::string& file, std::string_view extension,
                                   std::string_view bytes) {
  if (auto invalid = invalidResultFileName(file)) return std::unexpected(std::move(*invalid));
  try {
    const std::string path = resultFilePath(outputDir, file + std::string(extension));
    korvello::writeDataAtomically(bytes, path);
    return resultFileURL(path);
  } catch (const korvello::FileError& error) {
    // Handlers are tried from the top, so this one stands before the general one and keeps the
    // text of message().
    return std::unexpected(ResultWritingError(ResultWritingError::Code::writeFailed, error.message()));
  } catch (const std::exception& error) {
    return std::unexpected(ResultWritingError(ResultWritingError::Code::writeFailed, error.what()));
  }
}

// An absent list and an empty one both count as wordless, so such a segment still gets a cue of
// its own.
bool segmentHasWords(const TranscriptionSegment& segment) { return segment.words && !segment.words->empty(); }

}  // namespace

// For 3725.25 the hours are 1, the remainder 125.25 gives 2 minutes, and the remainder by 60 gives
// 5 seconds and 250 milliseconds: "01:02:05.250".
std::string ResultWriting::formatTime(float seconds, bool alwaysIncludeHours, std::string_view decimalMarker) const {
  const int hours = static_cast<int>(seconds / 3600.0f);
  const int minutes = static_cast<int>(std::fmod(seconds, 3600.0f) / 60.0f);
  const int secs = static_cast<int>(std::fmod(seconds, 60.0f));
  // Truncating keeps times from zero up at 999 or below, so nothing ever has to carry into the
  // seconds.
  const int milliseconds = static_cast<int>((seconds - std::floor(seconds)) * 1000.0f);
  if (alwaysIncludeHours || hours >= 1) {
    return fmt::format("{:02d}:{:02d}:{:02d}{}{:03d}", hours, minutes, secs, decimalMarker, milliseconds);
  }
  return fmt::format("{:02d}:{:02d}{}{:03d}", minutes, secs, decimalMarker, milliseconds);
}

std::string ResultWriting::formatSegment(std::int64_t index, float start, float end, std::string_view text) const {
  return fmt::format("{}\n{} --> {}\n{}\n\n", index, formatTime(start, true, ","), formatTime(end, true, ","), text);
}

std::string ResultWriting::formatTiming(float start, float end, std::string_view text) const {
  return fmt::format("{} --> {}\n{}\n\n", formatTime(start, false, "."), formatTime(end, false, "."), text);
}

ResultWriteOutcome WriteJSON::write(const TranscriptionResult& result, const std::string& file,
                                    const std::optional<ResultWriterOptions>& /*options*/) {
  std::string text;
  try {
    // dump throws when a string is not valid UTF-8, which is why encoding sits inside a try.
    text = toJson(result).dump(2);
  } catch (const std::exception& error) {
    return std::unexpected(ResultWritingError(ResultWritingError::Code::encodingFailed, error.what()));
  }
  return writeResultFile(outputDir_, file, ".json", text);
}

ResultWriteOutcome WriteSRT::write(const TranscriptionResult& result, const std::string& file,
                                   const std::optional<ResultWriterOptions>& /*options*/) {
  std::string text;
  // Counts cues, not segments: a segment of three words followed by a wordless one uses numbers 1
  // to 4.
  std::int64_t index = 1;
  for (const TranscriptionSegment& segment : result.segments()) {
    if (segmentHasWords(segment)) {
      for (const WordTiming& word : *segment.words) text += formatSegment(index++, word.start, word.end, word.word);
    } else {
      text += formatSegment(index++, segment.start, segment.end, segment.text);
    }
  }
  return writeResultFile(outputDir_, file, ".srt", text);
}

ResultWriteOutcome WriteVTT::write(const TranscriptionResult& result, const std::string& file,
                                   const std::optional<ResultWriterOptions>& /*options*/) {
  // The header goes in before the loop, so a result without segments still gives a file that
  // starts as WebVTT.
  std::string text = "WEBVTT\n\n";
  for (const TranscriptionSegment& segment : result.segments()) {
    if (segmentHasWords(segment)) {
      for (const WordTiming& word : *segment.words) text += formatTiming(word.start, word.end, word.word);
    } else {
      text += formatTiming(segment.start, segment.end, segment.text);
    }
  }
  return writeResultFile(outputDir_, file, ".vtt", text);
}

}  // namespace lomarind
