/*
 * Turns text into token ids by byte-level BPE, using tables loaded from a JSON file. The
 * constructor validates the file and fills the vocabulary, the merge ranks, the added tokens, the
 * split regex and the byte table, which the const methods then only read. Encoding repairs the
 * UTF-8, cuts the text with the regex and hands each match to the merge step, which appends ids to
 * one shared output list. The only state that changes later is an atomic flag that limits the
 * timeout message to one.
 */
#include "libs/sondrel/tts/neutts/neutts_bpe_tokenizer.h"

#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <tuple>

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/json.h"
#include "core/json_file.h"
#include "core/text/text.h"
#include "libs/sondrel/runtime/app_logger.h"

namespace sondrel {

namespace {

const AppLogger& neuTtsTokenizerLogger() {
  static const AppLogger logger("NeuTtsBpeTokenizer");
  return logger;
}

// An id counts only when its JSON number is integral and fits 32 bits; a
// float such as 12.0 is integral too.
std::optional<std::int32_t> neuTtsJsonId(const korvello::Json& value) {
  constexpr auto low = std::numeric_limits<std::int32_t>::min();
  constexpr auto high = std::numeric_limits<std::int32_t>::max();
  // Unsigned values are handled first, so one beyond the signed 64-bit range is compared as it is
  // and not after a conversion.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(high)) return std::nullopt;
    return static_cast<std::int32_t>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < low || v > high) return std::nullopt;
    return static_cast<std::int32_t>(v);
  }
  if (value.is_number_float()) {
    const double v = value.get<double>();
    // The range is checked before the cast, because converting a double that does not fit is
    // undefined behaviour. 12.0 passes and 12.5 does not.
    if (!std::isfinite(v) || std::trunc(v) != v || v < low || v > high) return std::nullopt;
    return static_cast<std::int32_t>(v);
  }
  return std::nullopt;
}

// The "Regex" string of a Split pre-tokenizer object, if it is one.
std::optional<std::string> neuTtsSplitRegex(const korvello::Json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto type = object.find("type");
  if (type == object.end() || !type->is_string() || type->get<std::string>() != "Split") return std::nullopt;
  const auto pattern = object.find("pattern");
  if (pattern == object.end() || !pattern->is_object()) return std::nullopt;
  const auto regex = pattern->find("Regex");
  if (regex == pattern->end() || !regex->is_string()) return std::nullopt;
  return regex->get<std::string>();
}

// Looks at the pre-tokenizer itself, then at the direct elements of its list, where the first
// Split with a regex wins. Lists nested deeper are not searched.
std::string neuTtsSplitPattern(const korvello::Json& root) {
  const auto pre = root.find("pre_tokenizer");
  if (pre != root.end() && pre->is_object()) {
    if (auto own = neuTtsSplitRegex(*pre)) return *own;
    const auto list = pre->find("pretokenizers");
    if (list != pre->end() && list->is_array()) {
      for (const auto& element : *list) {
        if (auto found = neuTtsSplitRegex(element)) return *found;
      }
    }
  }
  return std::string(NeuTtsBpeTokenizer::defaultSplitPattern);
}

std::string neuTtsCodePointUtf8(char32_t c) { return korvello::text::fromUtf32(std::u32string_view(&c, 1)); }

// Bytes that print stand for themselves; the other 68, in ascending order,
// for U+0100 onwards.
std::array<std::string, 256> neuTtsByteTable() {
  std::array<std::string, 256> table;
  char32_t next = 256;
  for (int b = 0; b < 256; ++b) {
    const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
    // Bytes 0 to 32 take U+0100 to U+0120, so a space becomes U+0120, and byte 127 takes the next
    // one, U+0121. No two bytes share a character.
    table[static_cast<std::size_t>(b)] = neuTtsCodePointUtf8(printable ? static_cast<char32_t>(b) : next++);
  }
  return table;
}

}  // namespace

NeuTtsBpeTokenizer::TokenizerError::TokenizerError(std::string detail, std::string message)
    : Error("NeuTtsBpeTokenizer.TokenizerError", static_cast<int>(Case::malformedTokenizerJson), std::move(message)),
      detail_(std::move(detail)) {}

NeuTtsBpeTokenizer::TokenizerError NeuTtsBpeTokenizer::TokenizerError::malformedTokenizerJson(
    std::string_view detail) {
  return {std::string(detail), fmt::format("Malformed tokenizer.json: {}", detail)};
}

NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(const std::filesystem::path& contentsOf)
    : timeoutReported_(std::make_unique<std::atomic<bool>>(false)) {
  const korvello::Json root = korvello::readJsonFile(contentsOf.string());
  if (!root.is_object()) throw TokenizerError::malformedTokenizerJson("root is not an object");

  const auto model = root.find("model");
  const bool hasModel = model != root.end() && model->is_object();
  const auto vocab = hasModel ? model->find("vocab") : root.end();
  // The test of hasModel comes first, so the placeholder root.end() is never compared with an
  // iterator of another object.
  if (!hasModel || vocab == model->end() || !vocab->is_object()) {
    throw TokenizerError::malformedTokenizerJson("missing model.vocab");
  }
  for (const auto& [token, value] : vocab->items()) {
    // Entries whose value is not a valid id are left out without an error.
    if (auto id = neuTtsJsonId(value)) vocab_[token] = *id;
  }

  const auto merges = model->find("merges");
  if (merges == model->end() || !merges->is_array()) {
    throw TokenizerError::malformedTokenizerJson("missing model.merges");
  }
  std::int32_t rank = 0;
  for (const auto& merge : *merges) {
    if (merge.is_string()) {
      mergeRank_[merge.get<std::string>()] = rank;
    } else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string()) {
      // Both spellings of a merge give the same "left right" key. The space is unambiguous for
      // lookups, since a space byte in the text has already become U+0120.
      mergeRank_[merge[0].get<std::string>() + " " + merge[1].get<std::string>()] = rank;
    }
    // Counts skipped entries too, so a rank stays equal to the position in the list.
    ++rank;
  }

  const auto added = root.find("added_tokens");
  if (added != root.end() && added->is_array()) {
    for (const auto& token : *added) {
      if (!token.is_object()) continue;
      const auto content = token.find("content");
      const auto id = token.find("id");
      if (content == token.end() || !content->is_string() || id == token.end()) continue;
      if (auto value = neuTtsJsonId(*id)) addedTokens_[content->get<std::string>()] = *value;
    }
  }

  splitPattern_ = neuTtsSplitPattern(root);
  // Compiled once here, so a bad pattern fails at construction and not during encoding.
  splitRegex_ = std::make_unique<korvello::text::Regex>(splitPattern_,
                                                        korvello::text::RegexOptions{.timeLimit = splitTimeLimit});
  byteChars_ = neuTtsByteTable();
}

NeuTtsBpeTokenizer::~NeuTtsBpeTokenizer() = default;
// Moving leaves the source with null regex and flag pointers, so it must not encode again until it
// is assigned a new value.
NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(NeuTtsBpeTokenizer&&) noexcept = default;
NeuTtsBpeTokenizer& NeuTtsBpeTokenizer::operator=(NeuTtsBpeTokenizer&&) noexcept = default;

std::optional<std::int32_t> NeuTtsBpeTokenizer::tokenId(std::string_view token) const {
  const std::string key(token);
  if (auto it = addedTokens_.find(key); it != addedTokens_.end()) return it->second;
  if (auto it = vocab_.find(key); it != vocab_.end()) return it->second;
  return std::nullopt;
}

std::vector<std::int32_t> NeuTtsBpeTokenizer::encode(std::string_view text) const {
  // The match ranges are offsets into this repaired copy, so pieces have to be cut from it and not
  // from the argument.
  const std::string clean = korvello::text::replacingInvalidUtf8(text);
  korvello::text::RegexSearch search = splitRegex_->allMatches(clean);
  // Matches found before the time ran out are still encoded; the text after them yields no ids.
  if (search.timedOut) reportTimeout();
  std::vector<std::int32_t> ids;
  for (const auto& match : search.matches) {
    const auto& range = match.range;
    // Empty matches are skipped, and text that lies between matches yields no ids.
    if (range.end > range.begin) encodePiece(std::string_view(clean).substr(range.begin, range.end - range.begin), ids);
  }
  return ids;
}

void NeuTtsBpeTokenizer::reportTimeout() const {
  // The exchange returns the old value, so among several threads just one sees false and logs.
  if (!timeoutReported_->exchange(true)) {
    neuTtsTokenizerLogger().error(
        fmt::format("Split pattern ran out of time and counts as no match from there on: {}", splitPattern_));
  }
}

// Always the pair of lowest rank, the leftmost on a tie, as a search over the
// whole piece after every merge would pick, but in O(n log n): every pair
// that could merge waits in a queue keyed by (rank, position), and an entry
// whose symbols changed since it was queued is skipped when it comes up.
void NeuTtsBpeTokenizer::encodePiece(std::string_view piece, std::vector<std::int32_t>& out) const {
  // The symbols form a doubly linked list inside the vector, with -1 marking either end. A merge
  // grows the left symbol and unlinks the right one, so nothing moves and indices stay valid.
  struct Symbol {
    std::string text;
    int prev;
    int next;
    // Goes up each time the text grows, which makes queued pairs with the older text recognisable.
    std::uint32_t version = 0;
    bool alive = true;
  };
  std::vector<Symbol> symbols;
  symbols.reserve(piece.size());
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const int index = static_cast<int>(i);
    symbols.push_back({byteChars_[static_cast<unsigned char>(piece[i])], index - 1,
                       i + 1 < piece.size() ? index + 1 : -1});
  }

  // (rank, left position, left version, right version); positions are the
  // symbols' first byte, so a smaller one lies further left.
  using Candidate = std::tuple<std::int32_t, int, std::uint32_t, std::uint32_t>;
  // std::greater puts the smallest tuple on top: the lowest rank first, then the leftmost
  // position.
  std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
  std::string key;
  // Queues the pair that starts at this symbol if the merge list has it. A negative index or a
  // missing right neighbour is ignored, so callers can pass the links unchecked.
  auto offer = [&](int left) {
    if (left < 0) return;
    const int right = symbols[static_cast<std::size_t>(left)].next;
    if (right < 0) return;
    const Symbol& l = symbols[static_cast<std::size_t>(left)];
    const Symbol& r = symbols[static_cast<std::size_t>(right)];
    key.assign(l.text).append(" ").append(r.text);
    if (auto it = mergeRank_.find(key); it != mergeRank_.end()) queue.emplace(it->second, left, l.version, r.version);
  };
  for (int i = 0; i + 1 < static_cast<int>(symbols.size()); ++i) offer(i);

  while (!queue.empty()) {
    // The entry is copied, because pop() destroys the one on top.
    const auto [rank, left, leftVersion, rightVersion] = queue.top();
    queue.pop();
    Symbol& l = symbols[static_cast<std::size_t>(left)];
    // A swallowed symbol keeps its version, so it needs the separate test of alive. An unchanged
    // left version also means the right neighbour is still the one that was queued.
    if (!l.alive || l.version != leftVersion || l.next < 0) continue;
    Symbol& r = symbols[static_cast<std::size_t>(l.next)];
    // Take "abc" with merges "b c" at rank 0 and "a b" at rank 1. The first merge turns b into
    // "bc" with version 1, so the queued "a b", which expects version 0, is dropped here.
    if (r.version != rightVersion) continue;
    l.text += r.text;
    ++l.version;
    r.alive = false;
    l.next = r.next;
    if (r.next >= 0) symbols[static_cast<std::size_t>(r.next)].prev = left;
    // Both neighbours of the grown symbol now form new pairs; the entries for the old ones fail
    // the version tests.
    offer(l.prev);
    offer(left);
  }

  // Merges keep the left slot, so vector order is still text order.
  for (const Symbol& symbol : symbols) {
    if (!symbol.alive) continue;
    if (auto it = vocab_.find(symbol.text); it != vocab_.end()) out.push_back(it->second);
  }
}

}  // namespace sondrel
