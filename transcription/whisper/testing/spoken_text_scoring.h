// Word error rate of what a real model heard against the scripts that were
// spoken, as the real-model tests judge it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace korvello::testing {

// Lower case words without punctuation; number words become digits ("two
// hundred and fifty" and "250", "twenty first" and "21st" agree), "%"
// becomes "percent". Bytes past ASCII stay in their words ("reunión").
std::vector<std::string> normalizedWords(const std::string& text);

// Word-level edit distance.
std::size_t wordErrors(const std::vector<std::string>& ref, const std::vector<std::string>& hyp);

// The cheapest edit from `ref` to `hyp`, step by step in reading order: a
// word kept or written in another's place (both indices), a word missed
// (no `hyp`) or an extra one (no `ref`).
struct AlignedWord {
  std::optional<std::size_t> ref, hyp;
};
std::vector<AlignedWord> alignedWords(const std::vector<std::string>& ref, const std::vector<std::string>& hyp);

// The errors of `heard` against the scripts spoken one after another, the
// whole and per script: a substitution or a missed word counts for its
// script, an extra word for the script before it.
struct ScriptScores {
  std::size_t words = 0;
  std::size_t errors = 0;
  std::vector<std::size_t> perScript;
};
ScriptScores scoreScripts(const std::vector<std::string>& scripts, const std::string& heard);

}  // namespace korvello::testing
