/*
 * Turns text into WordPiece tokens or ids. The constructor fills the vocabulary and only then
 * derives the reverse map and the special ids from it. Input is split into words by
 * BasicTokenizer, unless the data brings its own pre-tokenizer, and each word goes through
 * WordpieceTokenizer::cut, which both the string and the id paths share. The vocabulary keeps a
 * hash table behind several quick filters, and assign has to update all of them together, because
 * a missing filter bit would hide an existing entry.
 */
#include "libs/brintholm_core/tokenizers/bert_tokenizer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "core/text/text.h"
#include "core/text/unicode_forms.h"
#include "core/text/unicode_properties.h"
#include "core/text/utf16_text.h"
#include "libs/brintholm_core/tokenizers/normalizer.h"
#include "libs/brintholm_core/tokenizers/pre_tokenizer.h"
#include "libs/brintholm_core/tokenizers/unicode_scalars.h"
#include "libs/brintholm_core/tokenizers/tokenizer_error.h"

namespace brintholm {

namespace text = korvello::text;

namespace {

// The code points of a text, as views into it.
std::vector<std::string_view> codePoints(std::string_view s) {
  std::vector<std::string_view> out;
  // Each code point takes at least one byte, so the byte count is an upper bound.
  out.reserve(s.size());
  scalars::forEach(s, [&](char32_t, std::size_t begin, std::size_t length) { out.push_back(s.substr(begin, length)); });
  return out;
}

char32_t valueOf(std::string_view codePoint) { return scalars::valueAt(codePoint, 0, codePoint.size()); }

}  // namespace

// A token given twice keeps its entry and takes the later id. The filters need no update then, as
// they depend only on the token's bytes, but the id is held in ids_, in the slot and possibly in
// the short table, and all three must agree.
void WordPieceVocabulary::assign(const std::string& token, std::int64_t id) {
  const std::uint64_t hash = hashOf(token);
  // slotOf cannot run on an empty table, where its mask would wrap around.
  if (!slots_.empty()) {
    Slot& slot = slots_[slotOf(token, hash)];
    if (slot.entry != kNoEntry) {
      ids_[slot.entry] = slot.id = id;
      markShort(token, id);
      return;
    }
  }
  markShort(token, id);
  // Half full at most, so that a miss ends at an empty slot soon.
  if (2 * (ids_.size() + 1) > slots_.size()) grow();
  // The token is stored before the filters are touched, so a filter rebuild below, which loops
  // over all entries, includes the new one.
  const auto entry = static_cast<std::uint32_t>(ids_.size());
  bytes_ += token;
  begins_.push_back(bytes_.size());
  ids_.push_back(id);
  slots_[slotOf(token, hash)] = Slot{headOf(token), tagOf(hash, token.size()), entry, id};
  // Keeps at least 32 filter bits per entry. The first 64 words are 4096 bits, enough for 128
  // entries; the 129th doubles them. A larger size maps hashes to other bits, so every entry is
  // marked again.
  if (64 * present_.size() < 32 * ids_.size()) {
    present_.assign(std::max<std::size_t>(64, 2 * present_.size()), 0);
    for (std::uint32_t e = 0; e < ids_.size(); ++e) markPresent(hashOf(text(e)));
  } else {
    markPresent(hash);
  }
  prefixBytes_ += token.size();
  // Here the budget is 8 bits for each stored byte, as every byte of a token ends one beginning.
  // With 64 words, or 4096 bits, the shift is 64 - 12 = 52, which leaves the top 12 bits of a hash
  // as the bit number; the size must stay a power of two for this.
  if (64 * beginnings_.size() < 8 * prefixBytes_) {
    beginnings_.assign(std::max<std::size_t>(64, 2 * beginnings_.size()), 0);
    beginningShift_ = 64 - static_cast<unsigned>(std::countr_zero(64 * beginnings_.size()));
    for (std::uint32_t e = 0; e < ids_.size(); ++e) markBeginnings(text(e));
  } else {
    markBeginnings(token);
  }
}

// Marks every byte prefix, so "##ing" marks "#", "##", "##i", "##in" and "##ing". An unmarked
// prefix proves that no entry begins so, while a marked one may be a collision.
void WordPieceVocabulary::markBeginnings(std::string_view token) {
  Hash hash;
  for (char c : token) {
    // Added byte by byte here but by whole code points in cut, so the hash value must not depend
    // on how the bytes are grouped.
    hash.add(std::string_view(&c, 1));
    const std::size_t bit = hash.value() >> beginningShift_;
    beginnings_[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }
}

// Serves pieces of one or two bytes without hashing. Longer tokens still mark their first one and
// two bytes as beginnings: "##ing" marks "i" and "in" as continuations but stores no id, whereas
// "##a" stores its id under the continuation "a".
void WordPieceVocabulary::markShort(std::string_view token, std::int64_t id) {
  if (shortIds_.empty()) {
    shortBegins_.assign(2 * kShortKeys / 64 + 1, 0);
    shortIds_.assign(2 * kShortKeys, kNoShortId);
  }
  const auto mark = [&](bool continuation, std::string_view piece) {
    for (std::size_t length = 1; length <= std::min<std::size_t>(piece.size(), 2); ++length) {
      const std::size_t key = shortKey(continuation, piece.substr(0, length));
      shortBegins_[key / 64] |= std::uint64_t{1} << (key % 64);
    }
    if (piece.empty() || piece.size() > 2) return;
    // An id that is negative or too large for 32 bits is replaced by a marker, which tells that
    // the piece exists but not which id it has.
    shortIds_[shortKey(continuation, piece)] =
        id >= 0 && id <= INT32_MAX ? static_cast<std::int32_t>(id) : kLongShortId;
  };
  mark(false, token);
  if (token.starts_with("##")) mark(true, token.substr(2));
}

// Sizes run 64, 128, 256 and so on, since slotOf masks with the size minus one. Entry numbers stay
// the same; only their slots are computed anew.
void WordPieceVocabulary::grow() {
  slots_.assign(std::max<std::size_t>(64, 2 * slots_.size()), Slot{});
  for (std::uint32_t e = 0; e < ids_.size(); ++e) {
    const std::uint64_t hash = hashOf(text(e));
    slots_[slotOf(text(e), hash)] = Slot{headOf(text(e)), tagOf(hash, text(e).size()), e, ids_[e]};
  }
}

// Returns the slot holding the token or else the empty slot where it belongs, so callers must
// check the entry for kNoEntry. Collisions move on to the next slot, wrapping at the end, and the
// loop ends because assign keeps at least half of the slots empty.
std::size_t WordPieceVocabulary::slotOf(std::string_view token, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint32_t tag = tagOf(hash, token.size());
  const std::uint64_t head = headOf(token);
  for (std::size_t i = (hash * 0x9E3779B97F4A7C15ull) >> 32 & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.entry == kNoEntry) return i;
    // Equal tags mean equal lengths up to 255 bytes, so the head alone decides up to 8.
    if (slot.tag == tag && slot.head == head && (token.size() <= 8 || text(slot.entry) == token)) return i;
  }
}

void WordPieceVocabulary::markPresent(std::uint64_t hash) {
  // The mask works because the number of filter bits is a power of two.
  const std::size_t bit = hash & (64 * present_.size() - 1);
  present_[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

std::optional<std::int64_t> WordPieceVocabulary::find(std::string_view token, std::uint64_t hash) const {
  if (!mayHold(hash)) return std::nullopt;
  const Slot& slot = slots_[slotOf(token, hash)];
  if (slot.entry == kNoEntry) return std::nullopt;
  return slot.id;
}

// When several tokens share an id, the bytewise smallest is kept, so the result does not depend on
// the order of assignment: "b" and "a" both at 5 give "a".
std::unordered_map<std::int64_t, std::string> WordPieceVocabulary::inverse() const {
  std::unordered_map<std::int64_t, std::string> out;
  for (std::uint32_t e = 0; e < ids_.size(); ++e) {
    const std::string_view token = text(e);
    auto [it, inserted] = out.emplace(ids_[e], token);
    if (!inserted && token < it->second) it->second = token;
  }
  return out;
}

const std::vector<std::string>& BasicTokenizer::neverSplit() {
  static const std::vector<std::string> texts = {"[UNK]", "[SEP]", "[PAD]", "[CLS]", "[MASK]"};
  return texts;
}

std::vector<std::string> BasicTokenizer::tokenize(const std::string& input) const {
  // Decomposed without its nonspacing marks, and not composed again: the
  // vocabulary holds the decomposed forms (Hangul as jamo), as the
  // reference's normalizer leaves them.
  const std::string folded = doLowerCase_ ? withoutNonspacingMarks(text::normalizedNFD(input)) : input;
  // Starts with one empty word so that back() is valid. Runs of spaces produce empty words, which
  // splitAtPunctuation turns into no tokens at all.
  std::vector<std::string> words(1);
  for (std::string_view character : codePoints(folded)) {
    if (text::isHorizontalWhitespace(valueOf(character))) {
      words.emplace_back();
    } else {
      words.back() += character;
    }
  }
  std::vector<std::string> tokens;
  for (const std::string& word : words) {
    for (std::string& token : splitAtPunctuation(word)) tokens.push_back(std::move(token));
  }
  return tokens;
}

std::vector<std::string> BasicTokenizer::splitAtPunctuation(const std::string& word) const {
  const auto& never = neverSplit();
  // Compared before lower-casing and only as a whole word: "[CLS]" survives, while "[CLS]x" is cut
  // at its brackets and lower-cased if that is asked for.
  if (std::find(never.begin(), never.end(), word) != never.end()) return {word};
  const std::string cased = doLowerCase_ ? text::lowercasedUtf8(word) : word;
  std::vector<std::string> tokens;
  std::string pending;
  for (std::string_view character : codePoints(cased)) {
    if (isPunctuationCodePoint(valueOf(character))) {
      if (!pending.empty()) tokens.push_back(std::move(pending));
      // A moved-from string has an unspecified value, so it is cleared before it is used again.
      pending.clear();
      tokens.emplace_back(character);
    } else {
      pending += character;
    }
  }
  if (!pending.empty()) tokens.push_back(std::move(pending));
  return tokens;
}

// Greedy search: at each position the longest entry is taken, then the search goes on behind it as
// a continuation. It returns false for a word with too many code points or a position where no
// entry fits. By then `piece` may already have been called for earlier pieces, so the caller has
// to discard those. An empty word succeeds without pieces.
template <class Piece>
bool WordpieceTokenizer::cut(std::string_view word, Piece piece) const {
  // Where each code point ends, the scan stopping once the word is too long.
  std::array<std::uint32_t, kMaxInputCharsPerWord + 1> ends;
  std::size_t points = 0;
  for (std::size_t at = 0; at < word.size(); ++points) {
    if (points == kMaxInputCharsPerWord) return false;
    at += static_cast<unsigned char>(word[at]) < 0x80 ? 1 : scalars::lengthAt(word, at);
    ends[points] = static_cast<std::uint32_t>(at);
  }
  // The word behind two bytes of room: a continuation's "##" is written over
  // the two bytes before it, which earlier pieces have used up, so no
  // candidate is copied.
  std::string buffer;
  buffer.reserve(word.size() + 2);
  buffer.append("##").append(word);
  WordPieceVocabulary::Hash continuation;
  continuation.add("##");
  // The ends (in code points) of the piece that may be entries, with their
  // hashes, found walking forward until no entry begins so.
  struct Candidate {
    std::uint32_t end;
    std::uint64_t hash;
    bool isShort;
  };
  std::array<Candidate, kMaxInputCharsPerWord> candidates;  // left unset: only those found are read
  std::size_t start = 0;  // in code points, as every position here
  std::size_t startByte = 0;
  while (start < points) {
    // Byte b of the word lies at b + 2 in the buffer. After "play" in "playing", startByte is 4,
    // so the marks overwrite "ay" and the view from 4 reads "##ing".
    if (start > 0) buffer[startByte] = buffer[startByte + 1] = '#';
    const std::size_t first = start > 0 ? startByte : startByte + 2;
    WordPieceVocabulary::Hash hash = start > 0 ? continuation : WordPieceVocabulary::Hash{};
    std::size_t found = 0;
    // `end` counts code points and `from` is the byte where the current one starts, so each step
    // extends the hash by one code point instead of hashing the candidate anew.
    for (std::size_t end = start, from = startByte; end < points; from = ends[end++]) {
      hash.add(std::string_view(word).substr(from, ends[end] - from));
      const std::uint64_t value = hash.value();
      const auto candidateEnd = static_cast<std::uint32_t>(end + 1);
      // Pieces of up to two bytes are settled by the direct table, with the "##" expressed by the
      // key's flag rather than by bytes.
      if (ends[end] - startByte <= 2) {
        const std::size_t key =
            WordPieceVocabulary::shortKey(start > 0, std::string_view(word).substr(startByte, ends[end] - startByte));
        if (!vocab_->beginsShort(key)) break;
        if (vocab_->holdsShort(key)) candidates[found++] = {candidateEnd, value, true};
        continue;
      }
      // A wrong yes from either filter costs only extra work: the walk goes on a little longer, or
      // find rejects the candidate later. A no is final.
      if (!vocab_->mayBegin(value)) break;
      if (vocab_->mayHold(value)) candidates[found++] = {candidateEnd, value, false};
    }
    std::optional<std::int64_t> id;
    std::size_t end = start;
    // Goes from the longest candidate back to the shortest. With "##i" and "##ing" as entries,
    // "##ing" is tried first and ends the search.
    while (found > 0 && !id) {
      const Candidate candidate = candidates[--found];
      end = candidate.end;
      // The end is shifted by the two leading bytes: for "##ing" in "playing" the length is 7 + 2
      // - 4 = 5.
      const std::string_view text = std::string_view(buffer).substr(first, ends[end - 1] + 2 - first);
      id = candidate.isShort ? vocab_->findShort(WordPieceVocabulary::shortKey(
                                                     start > 0, std::string_view(word).substr(
                                                                    startByte, ends[end - 1] - startByte)),
                                                 text, candidate.hash)
                             : vocab_->find(text, candidate.hash);
    }
    if (!id) return false;
    piece(std::string_view(buffer).substr(first, ends[end - 1] + 2 - first), *id);
    start = end;
    startByte = ends[end - 1];
  }
  return true;
}

std::vector<std::string> WordpieceTokenizer::tokenize(const std::string& word) const {
  std::vector<std::string> tokens;
  // One position without an entry makes the whole word unknown; the pieces gathered so far are
  // dropped.
  if (!cut(word, [&](std::string_view text, std::int64_t) { tokens.emplace_back(text); })) return {unkToken_};
  return tokens;
}

bool WordpieceTokenizer::appendIds(std::string_view word, std::vector<std::int64_t>& ids) const {
  const std::size_t before = ids.size();
  if (cut(word, [&](std::string_view, std::int64_t id) { ids.push_back(id); })) return true;
  // Removes the ids of a half-cut word, so on failure the caller's vector is as it was before.
  ids.resize(before);
  return false;
}

BertTokenizer::BertTokenizer(const Config& tokenizerConfig, const Config& tokenizerData,
                             const AddedTokenTable& addedTokens)
    // The data's normalizer has folded, lower-cased and set Chinese apart as
    // far as the file asks, and its pre-tokenizer has cut the words: the
    // reference's model does neither again.
    : basicTokenizer_(tokenizerData.child("normalizer").isNull() &&
                      tokenizerConfig.child("doLowerCase").asBool().value_or(true)),
      wordpieceTokenizer_(vocab_),
      splitsWords_(tokenizerData.child("preTokenizer").isNull()) {
  const Config vocabulary = tokenizerData.child("model").child("vocab");
  const Config::Dictionary* vocab = vocabulary.dictionaryIfAny();
  if (!vocab) throw TokenizerError::missingVocab();
  // Published configurations name the flag "tokenize_chinese_chars"; the
  // normalizer's name for it is read as well.
  const Config chineseChars = tokenizerConfig.child("tokenizeChineseChars");
  tokenizeChineseChars_ = tokenizerData.child("normalizer").isNull() &&
                          (chineseChars.isNull() ? tokenizerConfig.child("handleChineseChars") : chineseChars)
                              .asBool()
                              .value_or(true);
  eosToken_ = tokenizerConfig.child("eosToken").asString();
  bosToken_ = tokenizerConfig.child("bosToken").asString();
  fuseUnknownTokens_ = tokenizerConfig.child("fuseUnk").asBool().value_or(false);

  // Later assignments win: the model's vocabulary first, then the data's added tokens, then the
  // table passed in. Vocabulary values that are not integers are skipped.
  for (const auto& [key, value] : *vocab) {
    if (value.kind() == Config::Kind::integer) vocab_.assign(key.string(), *value.asInteger());
  }
  for (const Config& entry : tokenizerData.child("addedTokens").asArray().value_or(Config::Array{})) {
    const Config id = entry.child("id");
    const auto content = entry.child("content").asString();
    if (id.kind() == Config::Kind::integer && content) vocab_.assign(*content, *id.asInteger());
  }
  std::vector<std::pair<std::string, std::int64_t>> added(addedTokens.begin(), addedTokens.end());
  // Sorting makes the entry order independent of the order in which the table yields its tokens.
  std::sort(added.begin(), added.end());
  for (const auto& [content, id] : added) vocab_.assign(content, id);

  // These lookups have to follow the last assignment, or they would miss tokens or hold replaced
  // ids. A special token absent from the vocabulary leaves its id empty.
  idsToTokens_ = vocab_.inverse();
  unknownTokenId_ = vocab_.find(wordpieceTokenizer_.unkToken());
  if (bosToken_) bosTokenId_ = vocab_.find(*bosToken_);
  if (eosToken_) eosTokenId_ = vocab_.find(*eosToken_);
}

// The spaces make each such character a word of its own in BasicTokenizer: "a中b" becomes "a 中 b".
std::string BertTokenizer::padChineseCharacters(const std::string& input) {
  std::string out;
  out.reserve(input.size());
  for (std::string_view point : codePoints(input)) {
    if (isChineseCodePoint(valueOf(point))) {
      out += ' ';
      out += point;
      out += ' ';
    } else {
      out += point;
    }
  }
  return out;
}

std::vector<std::string> BertTokenizer::tokenize(const std::string& input) const {
  // Without own word splitting the input is taken as one word that has already been cut and
  // normalized.
  if (!splitsWords_) return wordpieceTokenizer_.tokenize(input);
  const std::string padded = tokenizeChineseChars_ ? padChineseCharacters(input) : input;
  std::vector<std::string> tokens;
  for (const std::string& word : basicTokenizer_.tokenize(padded)) {
    for (std::string& token : wordpieceTokenizer_.tokenize(word)) tokens.push_back(std::move(token));
  }
  return tokens;
}

// A word that cannot be cut gives exactly one unknown id. A vocabulary without the unknown token
// fails only here, when such a word turns up, not at construction.
void BertTokenizer::appendWordIds(std::string_view word, std::vector<std::int64_t>& ids) const {
  if (wordpieceTokenizer_.appendIds(word, ids)) return;
  if (!unknownTokenId_) throw TokenizerError::malformedVocab();
  ids.push_back(*unknownTokenId_);
}

// Follows the same steps as tokenize but skips the token strings; a change to the splitting in one
// must be made in the other.
void BertTokenizer::appendTokenIds(std::string_view text, std::vector<std::int64_t>& ids) const {
  // The word-piece search copies the word behind its own room for "##";
  // only the model's own word splitting needs a string first.
  if (!splitsWords_) return appendWordIds(text, ids);
  const std::string input(text);
  const std::string padded = tokenizeChineseChars_ ? padChineseCharacters(input) : input;
  for (const std::string& word : basicTokenizer_.tokenize(padded)) appendWordIds(word, ids);
}

std::optional<std::int64_t> BertTokenizer::convertTokenToId(const std::string& token) const {
  if (auto id = vocab_.find(token)) return id;
  // An unknown token gives the unknown id, so the result is empty only when the vocabulary has no
  // unknown token either.
  return unknownTokenId();
}

std::optional<std::string> BertTokenizer::convertIdToToken(std::int64_t id) const {
  auto it = idsToTokens_.find(id);
  if (it == idsToTokens_.end()) return std::nullopt;
  return it->second;
}

}  // namespace brintholm
