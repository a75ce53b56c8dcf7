/*
 * Cuts text into pieces that fit a token limit and builds the model inputs that go with them.
 * chunkText works from coarse to fine, from the whole text through sentences and clauses to words,
 * going deeper only where the tokenizer still counts too many tokens, then joins short neighbours
 * again. The isMidSentence flag it sets tells prepareChunkText whether a piece may be capitalised,
 * closed with a period and padded. The other functions turn token ids into embedding rows,
 * estimate a frame budget and fill latent tensors.
 */
#include "libs/sondrel/tts/pocket/pocket_tts_text_chunking.h"

#include <bit>
#include <fmt/format.h>

#include "core/text/text.h"
#include "core/text/text_trimming.h"
#include "core/text/unicode_properties.h"
#include "core/text/utf16_text.h"
#include "libs/sondrel/tts/frontend/tts_text.h"
#include "libs/sondrel/tts/pocket/pocket_tts_synthesizer_context.h"

namespace sondrel::PocketTtsSynthesizer {

namespace {

bool usesFrenchRules(PocketTtsLanguage language) { return language == PocketTtsLanguage::french24L; }

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, or the loop would never end.
void replaceAllLiteral(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// For French, no-break spaces become U+0020 as well, because word splitting knows no other
// separator and would take two words tied by one as a single word.
std::string typographicNormalized(std::string_view text, PocketTtsLanguage language) {
  std::string result(text);
  replaceAllLiteral(result, "\u2018", "'");
  replaceAllLiteral(result, "\u2019", "'");
  replaceAllLiteral(result, "\u201C", "\"");
  replaceAllLiteral(result, "\u201D", "\"");
  if (usesFrenchRules(language)) {
    replaceAllLiteral(result, "\u00AB", "\"");
    replaceAllLiteral(result, "\u00BB", "\"");
    replaceAllLiteral(result, "\u00A0", " ");
    replaceAllLiteral(result, "\u202F", " ");
  }
  return result;
}

std::int64_t chunkTokenCount(const SentencePieceTokenizer& tokenizer, std::string_view text) {
  return static_cast<std::int64_t>(tokenizer.encode(text).size());
}

// Parts between U+0020 spaces, empty parts dropped.
std::vector<std::string> spaceSeparatedWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

std::string joinedWords(const std::vector<std::string>& words, std::size_t first, std::size_t last) {
  std::string joined;
  for (std::size_t i = first; i < last; ++i) {
    if (i > first) joined += ' ';
    joined += words[i];
  }
  return joined;
}

void appendTrimmedPiece(std::vector<std::string>& result, std::string& buffer) {
  std::string_view trimmed = tts_text::trimmingSpacesAndTabs(buffer);
  if (!trimmed.empty()) result.emplace_back(trimmed);
  buffer.clear();
}

// Whether the period that ends `buffer` closes no sentence: the last part
// between U+0020 spaces before it (after the leading spaces and tabs, which
// end at `trimmedStart`) is an abbreviation or a single capital letter. Only
// the bytes back to that part's start, or to an earlier period, are read: a
// part holding a period is neither, so a long text read period by period
// costs each byte once.
bool isSentenceExceptionBeforePeriod(std::string_view buffer, std::size_t trimmedStart, PocketTtsLanguage language) {
  std::size_t end = buffer.size() - 1;  // the period
  // Empty parts are dropped: spaces right before the period belong to none.
  while (end > trimmedStart && buffer[end - 1] == ' ') --end;
  std::size_t start = end;
  while (start > trimmedStart && buffer[start - 1] != ' ') {
    if (buffer[start - 1] == '.') return false;
    --start;
  }
  const std::string_view lastPart = buffer.substr(start, end - start);
  const auto& abbreviations = usesFrenchRules(language) ? frenchAbbreviations() : englishAbbreviations();
  // "Dr" and "DR" both match "dr": the sets hold lowercase entries without the closing period, and
  // a new entry must do the same.
  if (abbreviations.contains(korvello::text::lowercasedUtf8(lastPart))) return true;
  // Counting clusters, not bytes, lets an initial such as "É" (two bytes in UTF-8) pass as one
  // letter. For an empty part the size test keeps front() from being called.
  const std::vector<std::string_view> partClusters = tts_text::characters(lastPart);
  return partClusters.size() == 1 && korvello::text::isUppercase(tts_text::firstScalar(partClusters.front()));
}

// The byte offset where `text` stops being spaces and tabs, as
// `tts_text::trimmingSpacesAndTabs` reads them; `text.size()` when it never does.
std::size_t leadingSpacesAndTabs(std::string_view text) {
  const std::string_view trimmed = tts_text::trimmingSpacesAndTabs(text);
  return trimmed.empty() ? text.size() : static_cast<std::size_t>(trimmed.data() - text.data());
}

}  // namespace

const std::set<std::string, std::less<>>& englishAbbreviations() {
  static const std::set<std::string, std::less<>> abbreviations = {
      "dr",   "mr",  "mrs",  "ms",  "prof", "sr",  "jr",   "st",  "vs",  "etc", "inc", "ltd",
      "co",   "corp", "dept", "univ", "govt", "approx", "avg", "est", "gen", "gov", "hon", "sgt",
      "cpl",  "pvt", "capt", "lt",  "col",  "maj", "cmdr", "adm", "rev", "sen", "rep"};
  return abbreviations;
}

const std::set<std::string, std::less<>>& frenchAbbreviations() {
  static const std::set<std::string, std::less<>> abbreviations = {
      "m",   "mm",  "mme", "mmes", "mlle", "mlles", "mtre", "mtres", "dr",  "drs", "pr",  "prs", "me",
      "mes", "st",  "ste", "sts",  "stes", "etc",   "cf",   "ibid",  "op",  "cit", "ndlr", "nb", "p",
      "pp",  "vol", "chap", "tome", "fig", "av",    "bd",   "bld",   "rte", "no",  "nos"};
  return abbreviations;
}

// Returns at least one chunk, even for empty text. `maxTokens` is a target, not a strict bound: a
// single word above it cannot be cut and stays whole.
std::vector<TextChunk> chunkText(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                 std::int64_t maxTokens, PocketTtsLanguage language) {
  const std::string whole = typographicNormalized(korvello::trimmingWhitespaceAndNewlines(text), language);
  if (chunkTokenCount(tokenizer, whole) <= maxTokens) return {TextChunk{whole, false}};

  std::vector<TextChunk> pieces;
  for (const std::string& sentence : splitSentences(whole, language)) {
    if (chunkTokenCount(tokenizer, sentence) <= maxTokens) {
      pieces.push_back({sentence, false});
      continue;
    }
    bool first = true;
    for (std::string& piece : splitLongSentence(sentence, tokenizer, maxTokens)) {
      // A sentence cut into A, B and C gets the flags false, true, true, since only A starts where
      // the sentence starts.
      pieces.push_back({std::move(piece), !first});
      first = false;
    }
  }
  if (pieces.empty()) return {TextChunk{whole, false}};

  std::vector<TextChunk> chunks;
  TextChunk current = pieces.front();
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    std::string joined = current.text + " " + pieces[i].text;
    // The joined text is encoded anew because the token counts of two parts need not add up. With
    // a limit of 50, if two sentences join to 45 tokens and a third would make 75, the first two
    // share a chunk and the third opens the next. A chunk carries one flag, so only equal flags
    // merge: B and C may join, A and B may not.
    if (pieces[i].isMidSentence == current.isMidSentence && chunkTokenCount(tokenizer, joined) <= maxTokens) {
      current.text = std::move(joined);
    } else {
      chunks.push_back(std::move(current));
      current = pieces[i];
    }
  }
  chunks.push_back(std::move(current));
  return chunks;
}

// The terminator stays with its sentence, and text after the last one still counts: "Dr. Li left.
// Why? 3.5 km" gives "Dr. Li left.", "Why?" and "3.5 km".
std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language) {
  const std::vector<std::string_view> clusters = tts_text::characters(text);
  std::vector<std::string> sentences;
  std::string buffer;
  // Where the buffer's leading spaces and tabs end, once something else
  // came (a period always has).
  constexpr std::size_t kOnlyBlanks = std::string::npos;
  std::size_t trimmedStart = kOnlyBlanks;
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    const std::string_view character = clusters[i];
    const std::size_t before = buffer.size();
    buffer += character;
    if (trimmedStart == kOnlyBlanks) {
      // Set once per sentence, by the first cluster that is more than blanks, so the growing
      // buffer need not be trimmed again at each period.
      if (const std::size_t blank = leadingSpacesAndTabs(character); blank < character.size()) {
        trimmedStart = before + blank;
      }
    }
    bool ends = character == "!" || character == "?";
    if (character == ".") {
      const bool numberFollows = i + 1 < clusters.size() && tts_text::hasNumericValueCharacter(clusters[i + 1]);
      ends = !numberFollows && !isSentenceExceptionBeforePeriod(buffer, trimmedStart, language);
    }
    if (ends) {
      appendTrimmedPiece(sentences, buffer);
      trimmedStart = kOnlyBlanks;
    }
  }
  appendTrimmedPiece(sentences, buffer);
  return sentences;
}

std::vector<std::string> splitClauses(std::string_view text) {
  const std::vector<std::string_view> clusters = tts_text::characters(text);
  std::vector<std::string> clauses;
  std::string buffer;
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    const std::string_view character = clusters[i];
    buffer += character;
    bool ends = character == ";" || character == ":";
    if (character == ",") {
      // The bounds are tested before either neighbour is read. "1,000" stays whole, while a comma
      // at the very start or end of the text ends a clause.
      const bool betweenNumbers = i > 0 && i + 1 < clusters.size() &&
                                  tts_text::hasNumericValueCharacter(clusters[i - 1]) &&
                                  tts_text::hasNumericValueCharacter(clusters[i + 1]);
      ends = !betweenNumbers;
    }
    if (ends) appendTrimmedPiece(clauses, buffer);
  }
  appendTrimmedPiece(clauses, buffer);
  return clauses;
}

// Packs as many whole clauses into a piece as fit, joined by one space, and turns to splitByWords
// only for a clause that is too long by itself.
std::vector<std::string> splitLongSentence(std::string_view sentence, const SentencePieceTokenizer& tokenizer,
                                           std::int64_t maxTokens) {
  std::vector<std::string> result;
  std::string current;
  for (const std::string& clause : splitClauses(sentence)) {
    std::string candidate = current.empty() ? clause : current + " " + clause;
    if (chunkTokenCount(tokenizer, candidate) > maxTokens) {
      if (!current.empty()) result.push_back(current);
      if (chunkTokenCount(tokenizer, clause) > maxTokens) {
        for (std::string& piece : splitByWords(clause, tokenizer, maxTokens)) result.push_back(std::move(piece));
        // `current` was already pushed above, so keeping it would emit it twice. The next clause
        // starts a new piece.
        current.clear();
      } else {
        current = clause;
      }
    } else {
      current = std::move(candidate);
    }
  }
  if (!current.empty()) result.push_back(current);
  // A sentence of nothing but blanks yields no clauses; handing it back unchanged keeps the result
  // from being empty.
  if (result.empty()) result.emplace_back(sentence);
  return result;
}

std::vector<std::string> splitByWords(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                      std::int64_t maxTokens) {
  const std::vector<std::string> words = spaceSeparatedWords(text);
  if (words.size() < 2) return {std::string(text)};
  std::vector<std::vector<std::string>> pieces;
  std::vector<std::string> current;
  for (const std::string& word : words) {
    std::vector<std::string> candidate = current;
    candidate.push_back(word);
    // The emptiness test lets a word over the limit open its own piece; without it an empty piece
    // would be pushed first.
    if (!current.empty() && chunkTokenCount(tokenizer, joinedWords(candidate, 0, candidate.size())) > maxTokens) {
      pieces.push_back(std::move(current));
      current = {word};
    } else {
      current = std::move(candidate);
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  // A lone last word reads badly: it takes the previous piece's last word along.
  if (pieces.size() >= 2 && pieces.back().size() == 1 && pieces[pieces.size() - 2].size() >= 2) {
    // [a b c] [d] becomes [a b] [c d]. The size test above demands two words in the earlier piece,
    // so giving one away cannot leave it empty.
    auto& before = pieces[pieces.size() - 2];
    pieces.back().insert(pieces.back().begin(), before.back());
    before.pop_back();
  }
  std::vector<std::string> result;
  for (const auto& piece : pieces) result.push_back(joinedWords(piece, 0, piece.size()));
  return result;
}

// With `isMidSentence` set, only quotes and whitespace are normalised, and case and ending stay as
// they were cut. Otherwise "hello  world," becomes "Hello world." before any padding.
PreparedChunkText prepareChunkText(std::string_view text, bool isMidSentence, PocketTtsLanguage language) {
  const std::string normalized = typographicNormalized(korvello::trimmingWhitespaceAndNewlines(text), language);
  std::u32string collapsed;
  bool inWhitespace = false;
  for (char32_t scalar : korvello::text::toUtf32(normalized)) {
    if (korvello::text::isWhitespaceOrNewline(scalar)) {
      if (!inWhitespace) collapsed += U' ';
      inWhitespace = true;
    } else {
      collapsed += scalar;
      inWhitespace = false;
    }
  }
  std::string prepared = korvello::text::fromUtf32(collapsed);
  if (!isMidSentence) {
    // Strips a whole run, so "wait,;" becomes "wait"; the period added further down would
    // otherwise make "wait,;.".
    while (!prepared.empty() && (prepared.back() == ',' || prepared.back() == ';' || prepared.back() == ':')) {
      prepared.pop_back();
    }
    prepared = std::string(tts_text::trimmingSpacesAndTabs(prepared));
    const std::vector<std::string_view> clusters = tts_text::characters(prepared);
    if (!clusters.empty() && korvello::text::isAlphabetic(tts_text::firstScalar(clusters.front()))) {
      // The old byte length is kept because the uppercase form may differ in size. The clusters
      // point into `prepared` and must not be used after this assignment.
      const std::size_t firstSize = clusters.front().size();
      prepared = korvello::text::uppercasedUtf8(clusters.front()) + prepared.substr(firstSize);
    }
    if (!prepared.empty() && prepared.back() != '.' && prepared.back() != '!' && prepared.back() != '?') {
      prepared += '.';
    }
  }
  const auto wordCount = static_cast<std::int64_t>(spaceSeparatedWords(prepared).size());
  // The flag is tested too, so a mid-sentence piece gets no leading spaces, however short it is.
  if (!isMidSentence && wordCount < PocketTtsConstants::shortTextWordThreshold) {
    return {std::string(8, ' ') + prepared, PocketTtsConstants::shortTextPadFrames};
  }
  return {std::move(prepared), PocketTtsConstants::longTextExtraFrames};
}

// `table` is flat with embeddingDim floats per row, so row r starts at r * width; an incomplete
// last row is ignored. The result holds one copied row per id, in order.
std::vector<std::vector<float>> embedTokens(std::span<const std::int64_t> ids, std::span<const float> table) {
  const auto width = static_cast<std::size_t>(PocketTtsConstants::embeddingDim);
  const auto rows = static_cast<std::int64_t>(table.size() / width);
  // With no rows, the clamp below would give row -1 and read outside the table.
  if (rows == 0) throw PocketTTSError::processingFailed("text embedding table has no rows");
  std::vector<std::vector<float>> embeddings;
  embeddings.reserve(ids.size());
  for (std::int64_t id : ids) {
    std::int64_t row = id;
    // Clamping keeps the output as long as `ids`. With 4000 rows, id -1 reads row 0 and id 4000
    // reads row 3999.
    if (id < 0 || id >= rows) {
      logger().warning(fmt::format("Token ID {} out of range [0, {}), clamping", id, rows));
      row = std::min(std::max<std::int64_t>(id, 0), rows - 1);
    }
    const auto begin = table.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(row) * width);
    embeddings.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(width));
  }
  return embeddings;
}

// The cast drops the fraction: no words give 25, one word gives 37 (from 37.5), ten words give
// 150. Only U+0020 separates words, so tabs or line breaks lower the count.
std::int64_t frameBudget(std::string_view text) {
  const auto words = static_cast<double>(spaceSeparatedWords(text).size());
  return static_cast<std::int64_t>((words + 2.0) * 12.5);
}

namespace {

std::shared_ptr<korvello::MLMultiArray> latentTensor(std::vector<std::int64_t> shape,
                                                     std::span<const float> bosEmbedding) {
  const auto dim = static_cast<std::size_t>(PocketTtsConstants::latentDim);
  // A shorter embedding must stop here, as copy_n would read past its end; values beyond latentDim
  // are ignored. `shape` has to multiply out to latentDim, the number of floats written.
  if (bosEmbedding.size() < dim) {
    throw PocketTTSError::processingFailed(
        fmt::format("BOS embedding has {} values, expected {}", bosEmbedding.size(), dim));
  }
  auto tensor = korvello::MLMultiArray::make(std::move(shape), korvello::MLMultiArrayDataType::float32);
  std::copy_n(bosEmbedding.begin(), dim, static_cast<float*>(tensor->dataPointer()));
  return tensor;
}

}  // namespace

// Holds the same values as makeBosEmbTensor, with two leading dimensions of size 1.
std::shared_ptr<korvello::MLMultiArray> makeBosSequence(std::span<const float> bosEmbedding) {
  return latentTensor({1, 1, PocketTtsConstants::latentDim}, bosEmbedding);
}

std::shared_ptr<korvello::MLMultiArray> makeNaNSequence() {
  auto tensor = korvello::MLMultiArray::make({1, 1, PocketTtsConstants::latentDim}, korvello::MLMultiArrayDataType::float32);
  // The bit pattern is a quiet NaN, fixed exactly by bit_cast. NaN is unequal even to itself, so
  // test these values with isnan, not with ==.
  std::fill_n(static_cast<float*>(tensor->dataPointer()), PocketTtsConstants::latentDim,
              std::bit_cast<float>(std::uint32_t{0x7FC00000}));
  return tensor;
}

std::shared_ptr<korvello::MLMultiArray> makeBosEmbTensor(std::span<const float> bosEmbedding) {
  return latentTensor({PocketTtsConstants::latentDim}, bosEmbedding);
}

}  // namespace sondrel::PocketTtsSynthesizer
