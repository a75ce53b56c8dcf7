/*
 * Cuts user text into chunks of limited length and turns a text into a fixed-width row of
 * character ids. chunkText works paragraph by paragraph; one over the limit goes to packSentences,
 * a sentence still too long to packClauses, and a clause still too long to packWords. They all
 * append to the same list, so chunks stay in reading order. Encoding is a separate path:
 * preprocess cleans and tags a text, then encode looks its scalars up in the shared table and
 * builds the matching mask. The compiled expressions are shared by both paths and don't change
 * once built.
 */
#include "libs/sondrel/tts/supertonic3/supertonic3_text.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/file_io.h"
#include "core/json.h"
#include "core/json_file.h"
#include "core/text/regex.h"
#include "core/text/text.h"
#include "core/text/text_trimming.h"
#include "core/text/unicode_forms.h"
#include "libs/sondrel/tts/frontend/tts_text.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_types.h"

namespace sondrel {

namespace {

using korvello::text::Regex;

// Each expression is compiled once; one that ICU refuses leaves its step to
// the fallback.
const Regex* supertonic3Expression(int which) {
  // Initialization of a function-local static runs once even when several threads arrive together,
  // so later calls only read the array.
  static const std::array<std::optional<Regex>, 4> expressions = [] {
    std::array<std::optional<Regex>, 4> compiled;
    // The order here must match the index constants below, and the count must match the array
    // size, since the loop reads one pattern per slot.
    const std::string_view patterns[] = {
        R"(\n\s*\n)",
        R"(([.!?])\s+)",
        R"(\s+)",
        "[.!?;:,'\"\\u201C\\u201D\\u2018\\u2019)\\]}\u2026\u3002\u300D\u300F\u3011\u3009\u300B\u203A\u00BB]$",
    };
    for (std::size_t i = 0; i < compiled.size(); ++i) {
      // A refused pattern leaves its slot empty instead of failing the others. Callers then get
      // null: the splitters return the whole text as one piece, and preprocess skips the step.
      try {
        compiled[i].emplace(patterns[i]);
      } catch (const std::exception&) {
      }
    }
    return compiled;
  }();
  const auto& expression = expressions[static_cast<std::size_t>(which)];
  return expression ? &*expression : nullptr;
}
constexpr int supertonic3ParagraphBreak = 0;
constexpr int supertonic3SentenceEnd = 1;
constexpr int supertonic3WhiteRun = 2;
constexpr int supertonic3ClosingMark = 3;

constexpr std::string_view supertonic3Abbreviations[] = {
    "Dr.",  "Mr.",   "Mrs.", "Ms.", "Prof.", "Sr.", "Jr.", "St.",  "Ave.", "Rd.",  "Blvd.",
    "Dept.", "Inc.", "Ltd.", "Co.", "Corp.", "etc.", "vs.", "i.e.", "e.g.", "Ph.D."};

// Returns a view, not a copy, so the string passed in has to outlive the result.
std::string_view supertonic3Trim(std::string_view text) { return korvello::trimmingWhitespaceAndNewlines(text); }

// Limits are measured in what a reader sees as characters: e followed by U+0301 counts as one,
// although it takes three bytes.
int supertonic3Count(std::string_view text) { return static_cast<int>(korvello::text::graphemeCount(text)); }

// Works in a single pass and doesn't look at inserted text again, so four equal quotes replaced
// pair by pair leave two, not one. The search text must not be empty, or the position would never
// advance.
void supertonic3ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string result;
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    result.append(text, start, at - start).append(to);
    start = at + from.size();
  }
  // A match moves start past at least one byte, so zero means nothing was found and the text can
  // stay as it is.
  if (start == 0) return;
  result.append(text, start);
  text = std::move(result);
}

// Names the boundary at which the current pieces were cut, and so which finer split an overlong
// piece gets next: sentences go to clauses, clauses to words, and words go no further.
enum class Supertonic3Level { sentences, clauses, words };

// The packing rule the three levels share; only the split, the joiner and
// what a piece longer than the limit becomes differ.
void supertonic3Pack(const std::vector<std::string>& pieces, int maxLength, std::string_view joiner, int addend,
                     Supertonic3Level level, std::vector<std::string>& chunks) {
  std::string current;
  // The trimmed view points into current, so it is copied into chunks before current is cleared.
  // Blank content adds no chunk.
  const auto flush = [&] {
    const std::string_view trimmed = supertonic3Trim(current);
    if (!trimmed.empty()) chunks.emplace_back(trimmed);
    current.clear();
  };
  for (const std::string& piece : pieces) {
    const int count = supertonic3Count(piece);
    if (level != Supertonic3Level::words && count > maxLength) {
      // What has been gathered so far must go out before the finer split appends its chunks, or
      // the order would change. Packing then restarts empty, so the tail of a split piece is not
      // joined with the piece after it.
      flush();
      if (level == Supertonic3Level::sentences) {
        packClauses(piece, maxLength, chunks);
      } else {
        packWords(piece, maxLength, chunks);
      }
    } else if (!current.empty() && supertonic3Count(current) + count + addend > maxLength) {
      // The addend is the joiner's length, so the test measures the chunk as it would be once
      // joined. With a limit of 70, sentences of 30 and 39 give 30 + 39 + 1 = 70 and fit; 30 and
      // 40 give 71, so the second starts a new chunk.
      chunks.push_back(current);
      current = piece;
    } else if (!current.empty()) {
      current.append(joiner).append(piece);
    } else {
      // An overlong word also lands here or in the branch that starts a new chunk, which is how it
      // stays whole.
      current = piece;
    }
  }
  flush();
}

}  // namespace

// The separators themselves are dropped. Without any match the pieces stay empty and the whole
// text is returned as one, so the result has at least one element.
std::vector<std::string> splitParagraphs(std::string_view text) {
  std::vector<std::string> pieces;
  if (const Regex* expression = supertonic3Expression(supertonic3ParagraphBreak)) {
    std::size_t start = 0;
    for (const auto& match : expression->allMatches(text).matches) {
      pieces.emplace_back(text.substr(start, match.range.begin - start));
      start = match.range.end;
    }
    if (start > 0 && start < text.size()) pieces.emplace_back(text.substr(start));
  }
  if (pieces.empty()) pieces.emplace_back(text);
  return pieces;
}

// Cuts after a mark followed by white space, unless the text up to the mark ends in a listed
// abbreviation. The white space stays with the piece before it, so the pieces joined together give
// the input back.
std::vector<std::string> splitSentences(std::string_view text) {
  std::vector<std::string> pieces;
  if (const Regex* expression = supertonic3Expression(supertonic3SentenceEnd)) {
    std::size_t start = 0;
    for (const auto& match : expression->allMatches(text).matches) {
      const auto mark = korvello::text::groupText(text, match, 1);
      // Line breaks stay: only spaces and tabs go before the suffix test.
      const std::string candidate =
          std::string(tts_text::trimmingSpacesAndTabs(text.substr(start, match.range.begin - start))) +
          std::string(mark);
      // The comparison is case-sensitive: "Taco." does not end in "Co.", so a sentence may end
      // there.
      const bool abbreviation = std::ranges::any_of(
          supertonic3Abbreviations, [&](std::string_view suffix) { return candidate.ends_with(suffix); });
      // Leaving start where it is lets the piece grow to the next mark: in "Dr. Smith arrived. He
      // sat." the first cut comes after "arrived."
      if (abbreviation) continue;
      pieces.emplace_back(text.substr(start, match.range.end - start));
      start = match.range.end;
    }
    if (start < text.size()) pieces.emplace_back(text.substr(start));
  }
  if (pieces.empty()) pieces.emplace_back(text);
  return pieces;
}

void packSentences(std::string_view text, int maxLength, std::vector<std::string>& chunks) {
  std::vector<std::string> pieces;
  for (const std::string& sentence : splitSentences(text)) {
    const std::string_view trimmed = supertonic3Trim(sentence);
    if (!trimmed.empty()) pieces.emplace_back(trimmed);
  }
  supertonic3Pack(pieces, std::max(maxLength, 1), " ", 1, Supertonic3Level::sentences, chunks);
}

// Cuts at commas and puts them back through the joiner when clauses share a chunk. A comma at
// which a chunk ends is not kept.
void packClauses(std::string_view text, int maxLength, std::vector<std::string>& chunks) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    // Without a further comma the search yields the text's end, so the last clause is taken too;
    // start then passes the size and ends the loop.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view trimmed = supertonic3Trim(text.substr(start, comma - start));
    if (!trimmed.empty()) pieces.emplace_back(trimmed);
    start = comma + 1;
  }
  supertonic3Pack(pieces, std::max(maxLength, 1), ", ", 2, Supertonic3Level::clauses, chunks);
}

// Works on decoded scalars so that white space outside ASCII separates words too. A run of blanks
// yields no empty word.
void packWords(std::string_view text, int maxLength, std::vector<std::string>& chunks) {
  std::vector<std::string> pieces;
  std::u32string word;
  for (char32_t scalar : korvello::text::toUtf32(text)) {
    if (korvello::text::isWhitespaceOrNewline(scalar)) {
      if (!word.empty()) pieces.push_back(korvello::text::fromUtf32(word));
      word.clear();
    } else {
      word.push_back(scalar);
    }
  }
  if (!word.empty()) pieces.push_back(korvello::text::fromUtf32(word));
  supertonic3Pack(pieces, std::max(maxLength, 1), " ", 1, Supertonic3Level::words, chunks);
}

std::vector<std::string> chunkText(std::string_view text, int maxLength) {
  const int limit = std::max(maxLength, 1);
  std::vector<std::string> chunks;
  const std::string_view trimmed = supertonic3Trim(text);
  if (trimmed.empty()) return chunks;
  for (const std::string& paragraph : splitParagraphs(trimmed)) {
    const std::string_view body = supertonic3Trim(paragraph);
    if (body.empty()) continue;
    // A paragraph within the limit is kept whole, even if it holds several sentences; splitting
    // starts only above it.
    if (supertonic3Count(body) > limit) {
      packSentences(body, limit, chunks);
    } else {
      chunks.emplace_back(body);
    }
  }
  return chunks;
}

std::string removeEmojis(std::string_view text) {
  std::u32string scalars = korvello::text::toUtf32(text);
  // Tests one scalar at a time. The ranges cover whole symbol blocks, so a plain sign such as
  // U+2713 goes as well, and U+1F1E6 to U+1F1FF removes the letter pairs that form flags.
  std::erase_if(scalars, [](char32_t c) {
    return (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F680 && c <= 0x1F6FF) || (c >= 0x1F700 && c <= 0x1F7FF) ||
           (c >= 0x1F800 && c <= 0x1F9FF) || (c >= 0x1FA00 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x26FF) ||
           (c >= 0x2700 && c <= 0x27BF) || (c >= 0x1F1E6 && c <= 0x1F1FF);
  });
  return korvello::text::fromUtf32(scalars);
}

std::string preprocess(std::string_view input, std::string_view language) {
  // Compatibility decomposition comes first, so the later steps see plain forms: U+2026 becomes
  // three full stops, and an accented letter becomes its base and a combining mark.
  std::string text = removeEmojis(korvello::text::normalizedNFKD(input));
  // Rows apply from top to bottom, each to the result of the one before. Rows that produce blanks
  // must stay above those that remove a blank before punctuation: "x_," becomes "x ," and then
  // "x,".
  static constexpr std::pair<std::string_view, std::string_view> replacements[] = {
      {"\u2013", "-"}, {"\u2011", "-"}, {"\u2014", "-"}, {"_", " "},      {"\u201C", "\""}, {"\u201D", "\""},
      {"\u2018", "'"}, {"\u2019", "'"}, {"\u00B4", "'"}, {"`", "'"},      {"[", " "},       {"]", " "},
      {"|", " "},      {"/", " "},      {"#", " "},      {"\u2192", " "}, {"\u2190", " "},
      // Dropped marks.
      {"\u2665", ""}, {"\u2606", ""}, {"\u2661", ""}, {"\u00A9", ""}, {"\\", ""},
      // Spoken forms.
      {"@", " at "}, {"e.g.,", "for example, "}, {"i.e.,", "that is, "},
      // No blank before punctuation.
      {" ,", ","}, {" .", "."}, {" !", "!"}, {" ?", "?"}, {" ;", ";"}, {" :", ":"}, {" '", "'"}};
  for (const auto& [from, to] : replacements) supertonic3ReplaceAll(text, from, to);
  // One pass only halves a run of quotes, so it repeats until no pair is left. Each pass shortens
  // the text, so the loop ends.
  for (std::string_view pair : {"\"\"", "''", "``"}) {
    while (text.find(pair) != std::string::npos) supertonic3ReplaceAll(text, pair, pair.substr(1));
  }
  if (const Regex* whiteRun = supertonic3Expression(supertonic3WhiteRun)) {
    text = whiteRun->replacingMatches(text, " ").text;
  }
  // Removed symbols can leave a blank at the end, as in "Hi" followed by an emoji. It has to go
  // before the closing test, or the full stop would follow a blank.
  text = std::string(supertonic3Trim(text));
  const Regex* closing = supertonic3Expression(supertonic3ClosingMark);
  if (!text.empty() && closing && !closing->firstMatch(text)) text += '.';
  // The tags go on last because the replacements above would turn the slash of the closing tag
  // into a blank.
  return "<" + std::string(language) + ">" + text + "</" + std::string(language) + ">";
}

std::vector<std::vector<float>> makeTextMask(const std::vector<int>& lengths, int length) {
  std::vector<std::vector<float>> mask;
  mask.reserve(lengths.size());
  for (int textLength : lengths) {
    std::vector<float> row(static_cast<std::size_t>(std::max(length, 0)), 0.0f);
    // Clamping keeps the fill inside the row when a text length is negative or larger than the
    // row.
    std::fill_n(row.begin(), std::clamp(textLength, 0, std::max(length, 0)), 1.0f);
    mask.push_back(std::move(row));
  }
  return mask;
}

// A null table becomes an empty one, so indexer_ can be dereferenced without a check; encode then
// gives each scalar the id -1.
Supertonic3UnicodeProcessor::Supertonic3UnicodeProcessor(std::shared_ptr<const std::vector<std::int64_t>> indexer)
    : indexer_(indexer ? std::move(indexer) : std::make_shared<const std::vector<std::int64_t>>()) {}

std::shared_ptr<const std::vector<std::int64_t>> Supertonic3UnicodeProcessor::parseIndexer(std::string_view json) {
  try {
    const korvello::Json root = korvello::parseBoundedJson(json);
    if (!root.is_array()) throw Supertonic3Error::unicodeIndexerLoadFailed("the table is not a JSON array");
    std::vector<std::int64_t> ids;
    ids.reserve(root.size());
    for (const korvello::Json& value : root) {
      // An unsigned value above INT64_MAX also counts as an integer here, and the conversion below
      // could not represent it.
      if (!value.is_number_integer() || (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX)) {
        throw Supertonic3Error::unicodeIndexerLoadFailed("entry " + std::to_string(ids.size()) +
                                                         " is not a 64-bit integer");
      }
      ids.push_back(value.get<std::int64_t>());
    }
    return std::make_shared<const std::vector<std::int64_t>>(std::move(ids));
  } catch (const korvello::JsonError& error) {
    throw Supertonic3Error::unicodeIndexerLoadFailed(error.what());
  }
}

std::shared_ptr<const std::vector<std::int64_t>> Supertonic3UnicodeProcessor::loadIndexer(const std::string& path) {
  std::string bytes;
  try {
    bytes = korvello::readBoundedJsonText(path);
  } catch (const std::exception& error) {
    throw Supertonic3Error::unicodeIndexerLoadFailed(error.what());
  }
  // Parsing stays outside the catch above because parseIndexer already reports its failures as the
  // indexer error.
  return parseIndexer(bytes);
}

Supertonic3Encoding Supertonic3UnicodeProcessor::encode(const std::vector<std::string>& texts,
                                                        const std::vector<std::string>& languages) const {
  constexpr int width = Supertonic3Constants::textTFixed;
  // Entries beyond the shorter list are ignored.
  const std::size_t pairs = std::min(texts.size(), languages.size());
  std::vector<std::u32string> normalized;
  for (std::size_t i = 0; i < pairs; ++i) {
    if (!Supertonic3Constants::isAvailableLanguage(languages[i])) {
      throw Supertonic3Error::unsupportedLanguage(languages[i]);
    }
    normalized.push_back(korvello::text::toUtf32(preprocess(texts[i], languages[i])));
  }
  Supertonic3Encoding encoding;
  std::vector<int> lengths;
  const std::vector<std::int64_t>& table = *indexer_;
  for (const std::u32string& scalars : normalized) {
    const int length = static_cast<int>(std::min<std::size_t>(scalars.size(), width));
    // Padding is 0 while a scalar outside the table gets -1, so the two stay distinguishable; only
    // the mask tells where the text ends.
    std::vector<std::int64_t> ids(width, 0);
    for (int k = 0; k < length; ++k) {
      const std::size_t value = scalars[static_cast<std::size_t>(k)];
      ids[static_cast<std::size_t>(k)] = value < table.size() ? table[value] : -1;
    }
    encoding.ids.push_back(std::move(ids));
    lengths.push_back(length);
  }
  encoding.mask = makeTextMask(lengths, width);
  return encoding;
}

}  // namespace sondrel
