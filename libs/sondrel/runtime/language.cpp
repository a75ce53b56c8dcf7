/*
 * Ties each language to its code and script through one constant table, and picks the best
 * candidate token that stays within a script. For the pick, each candidate's vocabulary text loses
 * its word marks and goes through leavesScript, which selects one of three range tests built on a
 * shared scan of Unicode scalars. The winner's score is then turned into a probability over the
 * scores considered. Nothing here changes after it is built, so calls need no order.
 */
#include "libs/sondrel/runtime/language.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>

#include "core/text/text.h"
#include "libs/sondrel/runtime/asr_constants.h"

namespace sondrel {
namespace {

struct LanguageRow {
  Language language;
  std::string_view code;
  Script script;
};

// Row i must describe the language whose enum value is i, because rawValue() and script() index
// the table without searching: Language::greek has the value 27 and is the last row. A language
// added to the enum needs its row at the same position, and kLanguageCount must grow with it.
constexpr std::array<LanguageRow, kLanguageCount> kLanguageRows = {{
    {Language::english, "en", Script::latin},      {Language::spanish, "es", Script::latin},
    {Language::french, "fr", Script::latin},       {Language::german, "de", Script::latin},
    {Language::italian, "it", Script::latin},      {Language::portuguese, "pt", Script::latin},
    {Language::romanian, "ro", Script::latin},     {Language::dutch, "nl", Script::latin},
    {Language::danish, "da", Script::latin},       {Language::swedish, "sv", Script::latin},
    {Language::finnish, "fi", Script::latin},      {Language::hungarian, "hu", Script::latin},
    {Language::estonian, "et", Script::latin},     {Language::latvian, "lv", Script::latin},
    {Language::lithuanian, "lt", Script::latin},   {Language::maltese, "mt", Script::latin},
    {Language::polish, "pl", Script::latin},       {Language::czech, "cs", Script::latin},
    {Language::slovak, "sk", Script::latin},       {Language::slovenian, "sl", Script::latin},
    {Language::croatian, "hr", Script::latin},     {Language::bosnian, "bs", Script::latin},
    {Language::russian, "ru", Script::cyrillic},   {Language::ukrainian, "uk", Script::cyrillic},
    {Language::belarusian, "be", Script::cyrillic}, {Language::bulgarian, "bg", Script::cyrillic},
    {Language::serbian, "sr", Script::cyrillic},   {Language::greek, "el", Script::greek},
}};

using ScalarRange = std::pair<char32_t, char32_t>;

// Both ends of a range are inclusive. The text is decoded first, so a character of several bytes
// is judged once, as one scalar.
bool containsScalarOutside(std::string_view text, std::initializer_list<ScalarRange> ranges) {
  for (char32_t c : korvello::text::toUtf32(text)) {
    bool inside = false;
    for (const auto& [low, high] : ranges) inside = inside || (c >= low && c <= high);
    if (!inside) return true;
  }
  return false;
}

}  // namespace

bool containsNonLatinCharacter(std::string_view text) {
  // The first range starts at 0x20, so a tab or a line break counts as outside. The combining
  // marks from 0x300 let an accent written as a separate scalar pass.
  return containsScalarOutside(text, {{0x20, 0x7F}, {0xA0, 0xFF}, {0x100, 0x17F}, {0x180, 0x24F}, {0x300, 0x36F},
                                {0x1E00, 0x1EFF}});
}

bool containsNonCyrillicCharacter(std::string_view text) {
  // The gaps at 0x41-0x5A and 0x61-0x7A leave out the ASCII letters, so a single Latin "a" puts a
  // text outside while digits and punctuation pass.
  return containsScalarOutside(text, {{0x20, 0x40}, {0x5B, 0x60}, {0x7B, 0x7F}, {0x400, 0x4FF}});
}

bool containsNonGreekCharacter(std::string_view text) {
  // ASCII letters are left out here too. The range from 0x300 takes in combining marks along with
  // the Greek block, and 0x1F00-0x1FFF holds the letters with ancient accents.
  return containsScalarOutside(text, {{0x20, 0x40}, {0x5B, 0x60}, {0x7B, 0x7F}, {0x300, 0x3FF}, {0x1F00, 0x1FFF}});
}

bool leavesScript(std::string_view text, Script script) {
  switch (script) {
    case Script::latin: return containsNonLatinCharacter(text);
    case Script::cyrillic: return containsNonCyrillicCharacter(text);
    case Script::greek: return containsNonGreekCharacter(text);
  }
  // Reached only by a value that is none of the enumerators; its text then counts as outside.
  return true;
}

std::string withoutWordMarks(std::string_view text) {
  const std::string_view mark = ASRConstants::sentencePieceWordBoundary;
  std::string out;
  std::size_t start = 0;
  // Each round copies the piece before a mark and resumes after the mark's last byte. With marks
  // before "new" and "york", the pieces are "", "new" and, after the loop, "york", which gives
  // "newyork".
  for (std::size_t at = text.find(mark); at != std::string_view::npos; at = text.find(mark, start)) {
    out.append(text.substr(start, at - start));
    start = at + mark.size();
  }
  out.append(text.substr(start));
  return out;
}

const std::array<Language, kLanguageCount>& allLanguages() {
  // Built from the table on the first call, so its order is that of the rows; later calls return
  // the same array.
  static const std::array<Language, kLanguageCount> all = [] {
    std::array<Language, kLanguageCount> out{};
    for (std::size_t i = 0; i < kLanguageCount; ++i) out[i] = kLanguageRows[i].language;
    return out;
  }();
  return all;
}

// The value is used as an index without a check, so it must be one of the enumerators.
std::string_view rawValue(Language language) { return kLanguageRows[static_cast<std::size_t>(language)].code; }

std::optional<Language> languageFromRawValue(std::string_view code) {
  for (const auto& row : kLanguageRows) {
    if (row.code == code) return row.language;
  }
  return std::nullopt;
}

Script script(Language language) { return kLanguageRows[static_cast<std::size_t>(language)].script; }

std::optional<std::pair<std::int64_t, float>> bestTokenMatchingScript(const std::vector<std::int64_t>& candidates,
                                                                      const std::vector<float>& scores,
                                                                      const TokenVocabulary& vocabulary, Script script) {
  const std::size_t k = std::min(candidates.size(), scores.size());
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < k; ++i) {
    const auto entry = vocabulary.find(candidates[i]);
    // A token without vocabulary text cannot be judged and is not eligible, but its score still
    // counts in the probability below.
    if (entry == vocabulary.end()) continue;
    // The marks have to go first: U+2581 lies outside the ranges of all three scripts, so a marked
    // token would be refused everywhere.
    const std::string text = withoutWordMarks(entry->second);
    if (!text.empty() && leavesScript(text, script)) continue;
    if (!best || scores[i] > scores[*best]) best = i;
  }
  if (!best) return std::nullopt;

  float maximum = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < k; ++i) maximum = std::max(maximum, scores[i]);
  // Stays 0 when the maximum is not finite or the sum is not a number; the chosen token is
  // returned all the same.
  float probability = 0;
  if (std::isfinite(maximum)) {
    float sum = 0;
    // Subtracting the maximum keeps each exponential at 1 or below, so large scores cannot
    // overflow. Scores 2, 1 and 0 give 1, 0.368 and 0.135, in sum 1.503; if the second is chosen,
    // its probability is about 0.245.
    for (std::size_t i = 0; i < k; ++i) sum += std::exp(scores[i] - maximum);
    if (sum > 0) {
      probability = std::min(std::exp(scores[*best] - maximum) / sum, 1.0f);
      if (std::isnan(probability)) probability = 0;
    }
  }
  return std::pair<std::int64_t, float>{candidates[*best], probability};
}

}  // namespace sondrel
