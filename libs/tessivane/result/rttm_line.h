// `RTTMLine`: one speaker line of an RTTM file, and the grouping of words
// into lines: consecutive words of one speaker become one line; words
// without a speaker appear in none.
//
//   RTTMLine::make("meeting", 1, 1.5f, 2.25f, "hello world").description()
//   // "SPEAKER meeting 1 1.500 2.250 hello world <NA> B <NA> <NA>"
//
// Plain value; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libs/tessivane/result/speaker_word_timing.h"

namespace tessivane {

struct RTTMLine {
  std::string fileId;
  float startTime = 0;  // seconds
  float duration = 0;   // seconds
  std::string orthography;
  std::string speakerName;

  // The name from a speaker number, as `speakerNameFor` gives it.
  static RTTMLine make(std::string fileId, std::int64_t speakerId, float startTime, float duration,
                       std::string orthography);
  // "UNKNOWN" for −1; otherwise the character 65 + (number mod 26), the
  // remainder taking the number's sign: 0 "A", 25 "Z", 26 "A", −2 "?".
  static std::string speakerNameFor(std::int64_t speakerId);
  // Runs of words of one speaker, each run one line from its first word's
  // start to its last word's end, the words' texts (trimmed of spaces and
  // tabs) joined by single blanks.
  static std::vector<RTTMLine> fromWords(const std::vector<WordWithSpeaker>& words, const std::string& fileName);

  // The line without a line end; times with three decimals.
  std::string description() const;

  friend bool operator==(const RTTMLine&, const RTTMLine&) = default;
};

}  // namespace tessivane
