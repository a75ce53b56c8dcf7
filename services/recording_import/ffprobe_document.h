// `FFprobeDocument`: the part of ffprobe's JSON report the media import reads.
//
// Decoded from the report's top-level object: listed keys only, an absent or
// null optional key is absent, and a present key of another JSON type makes
// the whole report undecodable (a stream without an integer "index" too).
// Immutable, shareable value; decoding is a pure function.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvello {

struct FFprobeDocument {
  using Tags = std::map<std::string, std::string>;

  struct Stream {
    std::int64_t index = 0;
    std::optional<std::string> codecType;
    std::optional<std::string> codecName;
    std::optional<std::string> startTime;
    std::optional<std::string> duration;
    std::optional<std::int64_t> channels;
    std::optional<std::string> sampleRate;
    std::optional<std::string> sampleFormat;
    std::optional<std::string> bitsPerRawSample;
    std::optional<Tags> tags;
  };
  struct Format {
    std::optional<std::string> formatName;
    std::optional<std::string> startTime;
    std::optional<std::string> duration;
    std::optional<Tags> tags;
  };
  struct ProbeError {
    std::optional<std::int64_t> code;
    std::optional<std::string> string;
  };

  std::vector<Stream> streams;
  std::optional<Format> format;
  std::optional<ProbeError> error;

  // Nothing when the text is not such a report.
  static std::optional<FFprobeDocument> decode(std::string_view json);
};

}  // namespace korvello
