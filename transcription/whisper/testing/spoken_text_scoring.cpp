/*
 * Scores heard text against the scripts that were spoken, counting wrong, missing and extra words.
 * Both sides first pass through `normalizedWords`, which lowercases, strips punctuation and writes
 * number words as digits, so that spelling differences do not count as errors. `scoreScripts` then
 * aligns the two word lists and charges each mismatch to one script, while `wordErrors` computes
 * just the total for two lists.
 */
#include "transcription/whisper/testing/spoken_text_scoring.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <sstream>

namespace korvello::testing {

namespace {

const std::map<std::string, int>& units() {
  static const std::map<std::string, int> kUnits = {
      {"zero", 0},      {"one", 1},       {"two", 2},       {"three", 3},     {"four", 4},      {"five", 5},
      {"six", 6},       {"seven", 7},     {"eight", 8},     {"nine", 9},      {"ten", 10},      {"eleven", 11},
      {"twelve", 12},   {"thirteen", 13}, {"fourteen", 14}, {"fifteen", 15},  {"sixteen", 16},  {"seventeen", 17},
      {"eighteen", 18}, {"nineteen", 19}, {"twenty", 20},   {"thirty", 30},   {"forty", 40},    {"fifty", 50},
      {"sixty", 60},    {"seventy", 70},  {"eighty", 80},   {"ninety", 90}};
  return kUnits;
}

// Compounds are built from a tens word plus an ordinal below ten, so "forty second" needs no entry
// of its own and becomes "42nd".
const std::map<std::string, int>& ordinals() {
  static const std::map<std::string, int> kOrdinals = {
      {"first", 1},       {"second", 2},      {"third", 3},        {"fourth", 4},      {"fifth", 5},
      {"sixth", 6},       {"seventh", 7},     {"eighth", 8},       {"ninth", 9},       {"tenth", 10},
      {"eleventh", 11},   {"twelfth", 12},    {"thirteenth", 13},  {"fourteenth", 14}, {"fifteenth", 15},
      {"sixteenth", 16},  {"seventeenth", 17}, {"eighteenth", 18}, {"nineteenth", 19}, {"twentieth", 20},
      {"thirtieth", 30}};
  return kOrdinals;
}

std::string ordinalDigits(int n) {
  const int lastTwo = n % 100, last = n % 10;
  // The last two digits decide first, since 11 to 13 break the last-digit rule: 111 gives "111th"
  // but 121 gives "121st".
  const char* suffix = (lastTwo >= 11 && lastTwo <= 13) ? "th"
                       : last == 1                       ? "st"
                       : last == 2                       ? "nd"
                       : last == 3                       ? "rd"
                                                         : "th";
  return std::to_string(n) + suffix;
}

std::optional<int> unitValue(const std::string& w) {
  if (auto u = units().find(w); u != units().end()) return u->second;
  return std::nullopt;
}

}  // namespace

std::vector<std::string> normalizedWords(const std::string& text) {
  std::string cleaned;
  // Unsigned, because `std::isalnum` has undefined behaviour for negative values other than EOF.
  // Bytes from 0x80 up are kept, so UTF-8 letters do not split a word.
  for (unsigned char c : text) {
    if (c == '%') {
      cleaned += " percent ";
    } else if (std::isalnum(c) || c >= 0x80) {
      cleaned += static_cast<char>(std::tolower(c));
    } else if (c == '\'' || c == ',') {
      // "don't" and "1,000" stay one word
    } else {
      // A hyphen becomes a space too, so "twenty-five" reads as two number words and ends as "25".
      cleaned += ' ';
    }
  }
  std::istringstream in(cleaned);
  std::vector<std::string> raw;
  for (std::string w; in >> w;) raw.push_back(w);

  std::vector<std::string> words;
  for (size_t i = 0; i < raw.size();) {
    // A run of number words: [tens] [unit] [hundred [and] ...] [thousand ...],
    // optionally closed by an ordinal ("twenty first").
    long total = 0, group = 0;
    // Tells a run worth 0 from no run: "zero" must come out as "0", not as a plain word.
    bool any = false;
    size_t j = i;
    std::optional<std::string> ordinal;
    while (j < raw.size()) {
      const std::string& w = raw[j];
      if (auto v = unitValue(w)) {
        // "twenty five" adds up; "five five" does not.
        if (any && group % 10 != 0) break;
        // After a tens word only a unit below ten may follow: "twenty thirty" stays two numbers,
        // while "one hundred twelve" passes because 100 leaves no remainder.
        if (any && group % 100 != 0 && *v >= 10) break;
        group += *v;
        any = true;
        ++j;
      } else if (auto o = ordinals().find(w); o != ordinals().end()) {
        if (any && (group % 10 != 0 || o->second >= 10)) break;
        // An ordinal closes the run: "one hundred first" has group 100 and becomes "101st".
        ordinal = ordinalDigits(static_cast<int>(total + group + o->second));
        ++j;
        break;
      } else if (any && w == "hundred") {
        group *= 100;
        ++j;
      } else if (any && w == "thousand") {
        // Banks the thousands and starts a new group: "two thousand three hundred" leaves total
        // 2000 and group 300, giving 2300.
        total += group * 1000;
        group = 0;
        ++j;
      } else if (any && w == "and" && j + 1 < raw.size() && unitValue(raw[j + 1]) && group >= 100) {
        // Skips the "and" of "one hundred and five", which becomes 105. In "two and three" the
        // group is below 100, so the word is kept.
        ++j;
      } else {
        break;
      }
    }
    if (ordinal) {
      words.push_back(*ordinal);
    } else if (any) {
      words.push_back(std::to_string(total + group));
    } else {
      // Without a number word `j` still equals `i`, so this step is what moves the outer loop
      // forward.
      words.push_back(raw[j]);
      ++j;
    }
    i = j;
  }
  return words;
}

// Edit distance in which a missing, extra or wrong word costs 1, kept in a single row. Before it
// is overwritten, `row[j]` holds the distance for one reference word fewer, and `diagonal` saves
// that older value for the next column. Reference "a b c" against heard "a c" gives 1; an empty
// reference gives the number of heard words.
size_t wordErrors(const std::vector<std::string>& ref, const std::vector<std::string>& hyp) {
  std::vector<size_t> row(hyp.size() + 1);
  for (size_t j = 0; j <= hyp.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= ref.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= hyp.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[hyp.size()];
}

std::vector<AlignedWord> alignedWords(const std::vector<std::string>& ref, const std::vector<std::string>& hyp) {
  const size_t n = ref.size(), m = hyp.size();
  // The whole table is kept because the walk back from the last cell needs every row.
  std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
  for (size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
    }
  }
  std::vector<AlignedWord> steps;
  for (size_t i = n, j = m; i > 0 || j > 0;) {
    // Pairing is tried first, which settles ties: for reference "a a" and heard "a", the last "a"
    // is matched and the first counts as missing.
    if (i > 0 && j > 0 && d[i][j] == d[i - 1][j - 1] + (ref[i - 1] == hyp[j - 1] ? 0 : 1)) {
      steps.push_back({--i, --j});
    } else if (i > 0 && d[i][j] == d[i - 1][j] + 1) {
      steps.push_back({--i, std::nullopt});
    } else {
      // `j` is above 0 here: with `j` at 0, column 0 grows by 1 per row, so the branch before it
      // applies.
      steps.push_back({std::nullopt, --j});
    }
  }
  std::reverse(steps.begin(), steps.end());
  return steps;
}

ScriptScores scoreScripts(const std::vector<std::string>& scripts, const std::string& heard) {
  std::vector<std::string> ref;
  std::vector<size_t> owner;  // the script of each reference word
  for (size_t s = 0; s < scripts.size(); ++s) {
    // Scripts are normalized one by one, so a number run cannot cross from one script into the
    // next and each reference word has one owner.
    for (std::string& w : normalizedWords(scripts[s])) {
      ref.push_back(std::move(w));
      owner.push_back(s);
    }
  }
  const std::vector<std::string> hyp = normalizedWords(heard);
  ScriptScores scores;
  scores.words = ref.size();
  scores.perScript.assign(scripts.size(), 0);
  // An extra word counts for the script of the word before it.
  size_t script = 0;
  // Extra words heard before the first reference word count for script 0, the initial value of
  // `script`.
  for (const AlignedWord& step : alignedWords(ref, hyp)) {
    if (step.ref) script = owner[*step.ref];
    if (!step.ref || !step.hyp || ref[*step.ref] != hyp[*step.hyp]) {
      ++scores.errors;
      // With no scripts, `perScript` is empty and must not be indexed; heard words then count only
      // in `errors`.
      if (!scripts.empty()) ++scores.perScript[script];
    }
  }
  return scores;
}

}  // namespace korvello::testing
