#include "libs/brintholm_core/tokenizers/unigram_tokenizer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <functional>

#include "core/text/text.h"
#include "libs/brintholm_core/tokenizers/bpe_tokenizer.h"
#include "libs/brintholm_core/tokenizers/tokenizer_error.h"
#include "libs/brintholm_core/tokenizers/unicode_scalars.h"

namespace brintholm {

namespace text = korvello::text;

namespace {

// Byte offsets of the code points of a text, and its end.
std::vector<std::size_t> codePointBoundaries(std::string_view s) {
  std::vector<std::size_t> out;
  scalars::forEach(s, [&](char32_t, std::size_t begin, std::size_t) { out.push_back(begin); });
  out.push_back(s.size());
  return out;
}

// A score as the reference reads its decimal text: the digits made into the
// nearest double, then divided (or multiplied) by the power of ten of the
// exponent, itself the nearest double. Two roundings, so a text of 16 or 17
// digits, as files write single-precision scores, may land one unit in the
// last place beside the nearest double; sums of such scores then tie, or
// do not, as the reference's do, and its best path is ours. Files write
// each score's shortest text (as the reference and Python write them), so
// that text is rebuilt from the double read here.
double asTheReferenceReadsIt(double score) {
  if (!std::isfinite(score) || score == 0) return score;
  static const std::array<double, 309> powers = [] {
    std::array<double, 309> out{};
    for (std::size_t k = 0; k < out.size(); ++k) {
      const std::string text = "1e" + std::to_string(k);
      std::from_chars(text.data(), text.data() + text.size(), out[k]);
    }
    return out;
  }();
  char text[32];  // "d.dddddddddddddddde-308"
  const auto written = std::to_chars(text, text + sizeof text, std::fabs(score), std::chars_format::scientific);
  if (written.ec != std::errc()) return score;
  std::uint64_t digits = 0;
  int count = 0;
  const char* p = text;
  for (; p < written.ptr && *p != 'e'; ++p) {
    if (*p == '.') continue;
    digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
    ++count;
  }
  if (p == written.ptr) return score;
  ++p;
  const bool negativeExponent = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int exponent = 0;
  std::from_chars(p, written.ptr, exponent);
  const int power = (negativeExponent ? -exponent : exponent) - (count - 1);
  if (power >= static_cast<int>(powers.size()) || -power >= static_cast<int>(powers.size())) return score;
  const double magnitude = power >= 0 ? static_cast<double>(digits) * powers[static_cast<std::size_t>(power)]
                                      : static_cast<double>(digits) / powers[static_cast<std::size_t>(-power)];
  return std::signbit(score) ? -magnitude : magnitude;
}

std::optional<UnigramTokenizer::SentencePieceToken> sentencePiece(const Config& entry) {
  const auto elements = entry.asArray();
  if (!elements || elements->empty()) return std::nullopt;
  auto piece = elements->front().asString();
  const Config& last = elements->back();
  if (!piece) return std::nullopt;
  if (last.kind() != Config::Kind::floating && last.kind() != Config::Kind::integer) return std::nullopt;
  return UnigramTokenizer::SentencePieceToken{std::move(*piece), asTheReferenceReadsIt(*last.asDouble())};
}

}  // namespace

// ---- Piece trie.

PieceTrie::PieceTrie() : units_(256 + 1) {}

namespace {
constexpr std::size_t kSearchedUnits = 8192;
}

PieceTrie::PieceTrie(const std::vector<std::pair<std::string_view, std::int32_t>>& entries) {
  struct Entry {
    std::uint64_t head;  // the first 8 bytes, the first one highest: most comparisons end here
    std::string_view text;
    std::int32_t value;
    std::uint32_t order;
  };
  std::vector<Entry> sorted;
  sorted.reserve(entries.size());
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string_view text = entries[i].first;
    if (text.empty()) continue;
    std::uint64_t head = 0;
    for (std::size_t k = 0; k < 8; ++k) {
      head = head << 8 | (k < text.size() ? static_cast<unsigned char>(text[k]) : 0u);
    }
    sorted.push_back(Entry{head, text, entries[i].second, static_cast<std::uint32_t>(i)});
    bytes += text.size();
  }
  // Equal texts in their given order, so the first one's value wins below.
  std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) {
    if (a.head != b.head) return a.head < b.head;
    const int order = a.text.compare(b.text);
    return order < 0 || (order == 0 && a.order < b.order);
  });

  // Free units in a ring (through `nextFree`, `previousFree`) so that a base
  // is sought among the free ones only; the array grows as bases need, to
  // about one unit per byte of text.
  units_.reserve(bytes + bytes / 4 + 1024);
  units_.assign(1, Unit{});
  units_[0].parent = 0;  // the root, taken; its own parent, never a child
  std::vector<std::uint32_t> nextFree{0}, previousFree{0};
  nextFree.reserve(units_.capacity());
  previousFree.reserve(units_.capacity());
  std::uint32_t firstFree = 0;  // 0: none (the root is never free)
  const auto grow = [&](std::size_t size) {
    while (units_.size() < size) {
      const auto unit = static_cast<std::uint32_t>(units_.size());
      units_.push_back(Unit{});
      if (firstFree == 0) {
        nextFree.push_back(unit);
        previousFree.push_back(unit);
        firstFree = unit;
      } else {
        const std::uint32_t last = previousFree[firstFree];
        nextFree.push_back(firstFree);
        previousFree.push_back(last);
        nextFree[last] = unit;
        previousFree[firstFree] = unit;
      }
    }
  };
  const auto take = [&](std::uint32_t unit, std::uint32_t parent) {
    units_[unit].parent = parent;
    if (nextFree[unit] == unit) {
      firstFree = 0;
    } else {
      nextFree[previousFree[unit]] = nextFree[unit];
      previousFree[nextFree[unit]] = previousFree[unit];
      if (firstFree == unit) firstFree = nextFree[unit];
    }
  };
  grow(257);

  // Nodes depth first, each a range of the sorted texts that share its
  // path of `depth` bytes: a child lies near its parent.
  struct Pending {
    std::uint32_t node;
    std::size_t from, to, depth;
  };
  std::vector<Pending> pending{{0, 0, sorted.size(), 0}};
  std::vector<std::pair<unsigned char, std::size_t>> children;  // byte, first text under it
  while (!pending.empty()) {
    const Pending here = pending.back();
    pending.pop_back();
    std::size_t from = here.from;
    if (from < here.to && sorted[from].text.size() == here.depth) {
      units_[here.node].value = sorted[from].value;
      ++from;
      distinct_ = distinct_ && (from == here.to || sorted[from].text.size() != here.depth);
      while (from < here.to && sorted[from].text.size() == here.depth) ++from;
    }
    children.clear();
    for (std::size_t i = from; i < here.to; ++i) {
      const auto byte = static_cast<unsigned char>(sorted[i].text[here.depth]);
      if (children.empty() || children.back().first != byte) children.emplace_back(byte, i);
    }
    if (children.empty()) continue;
    // Free units far behind the end are mostly holes between taken ones
    // that few bases fit: they leave the ring (staying free), which keeps
    // the search short on a large vocabulary.
    while (firstFree != 0 && std::size_t{firstFree} + kSearchedUnits < units_.size()) {
      const std::uint32_t dropped = firstFree;
      take(dropped, kFree);
    }
    // The first free unit that, as the first child's place, leaves every
    // other child's place free too.
    std::uint32_t base = 0;
    for (std::uint32_t candidate = firstFree;; candidate = nextFree[candidate]) {
      if (candidate == 0 || (candidate == firstFree && base != 0)) {
        // No free unit fits: start past the end.
        base = static_cast<std::uint32_t>(units_.size()) + 1;
        break;
      }
      base = 1;  // marks the ring as started
      if (candidate < children.front().first + 1u) continue;
      const std::uint32_t tried = candidate - children.front().first;
      grow(std::size_t{tried} + 256 + 1);
      bool fits = true;
      for (const auto& child : children) {
        if (units_[tried + child.first].parent != kFree) {
          fits = false;
          break;
        }
      }
      if (fits) {
        base = tried;
        break;
      }
    }
    grow(std::size_t{base} + 256 + 1);
    units_[here.node].base = base;
    for (std::size_t c = children.size(); c-- > 0;) {
      const std::uint32_t child = base + children[c].first;
      take(child, here.node);
      const std::size_t end = c + 1 < children.size() ? children[c + 1].second : here.to;
      pending.push_back(Pending{child, children[c].second, end, here.depth + 1});
    }
  }
  // Every base plus a byte stays inside the array.
  std::uint32_t highest = 0;
  for (const Unit& unit : units_) highest = std::max(highest, unit.base);
  if (units_.size() < std::size_t{highest} + 256 + 1) units_.resize(std::size_t{highest} + 256 + 1);
}

std::int32_t PieceTrie::find(std::string_view text) const {
  if (text.empty()) return kNoValue;
  std::uint32_t node = 0;
  for (unsigned char byte : text) {
    const std::uint32_t child = units_[node].base + byte;
    if (units_[child].parent != node) return kNoValue;
    node = child;
  }
  return units_[node].value;
}

// ---- Trie.

Trie::Trie() : nodes_(1) {}

void Trie::insert(const std::vector<std::string>& sequence) {
  std::uint32_t node = 0;
  for (const std::string& element : sequence) {
    auto it = nodes_[node].children.find(element);
    if (it == nodes_[node].children.end()) {
      const auto child = static_cast<std::uint32_t>(nodes_.size());
      nodes_[node].children.emplace(element, child);
      nodes_.emplace_back();  // may move the nodes: `node` is an index, not a reference
      node = child;
    } else {
      node = it->second;
    }
  }
  nodes_[node].isLeaf = true;
}

void Trie::append(const std::vector<std::vector<std::string>>& sequences) {
  for (const auto& sequence : sequences) insert(sequence);
}

Trie::LeavesWithCommonPrefixIterator Trie::leavesWithCommonPrefix(const std::vector<std::string_view>& text,
                                                                  std::size_t from) const {
  return LeavesWithCommonPrefixIterator(*this, text, from);
}

std::optional<std::size_t> Trie::LeavesWithCommonPrefixIterator::next() {
  while (!finished_) {
    if (position_ >= text_->size()) break;
    const auto& children = trie_->nodes_[node_].children;
    auto it = children.find(std::string((*text_)[position_]));
    if (it == children.end()) break;
    node_ = it->second;
    ++position_;
    if (trie_->nodes_[node_].isLeaf) return position_ - start_;
  }
  finished_ = true;
  return std::nullopt;
}

// ---- Lattice.

TokenLatticeNode::~TokenLatticeNode() {
  // A text's best path links every node to the one before it: releasing
  // them one by one in a loop keeps the stack flat however long the text.
  std::shared_ptr<TokenLatticeNode> next = std::move(prev);
  while (next && next.use_count() == 1) {
    std::shared_ptr<TokenLatticeNode> before = std::move(next->prev);
    next = std::move(before);  // the released node has no predecessor left to release
  }
}

std::string TokenLatticeNode::description() const {
  return fmt::format("TokenLatticeNode(tokenId: {}, startOffset: {}, length: {}, score: {}, prev: {}, "
                     "backtraceScore: {})",
                     tokenId, startOffset, length, score, prev != nullptr, backtraceScore);
}

TokenLattice::TokenLattice(std::string sentence, std::int64_t bosTokenId, std::int64_t eosTokenId)
    : sentence_(std::move(sentence)),
      boundaries_(codePointBoundaries(sentence_)),
      bosTokenId_(bosTokenId),
      eosTokenId_(eosTokenId) {
  const std::size_t n = boundaries_.size() - 1;
  characters_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    characters_.push_back(std::string_view(sentence_).substr(boundaries_[i], boundaries_[i + 1] - boundaries_[i]));
  }
  beginNodes_.resize(n + 1);
  endNodes_.resize(n + 1);
  auto begin = std::make_shared<TokenLatticeNode>(bosTokenId_, 0, 0, 0.0);
  auto end = std::make_shared<TokenLatticeNode>(eosTokenId_, n, 0, 0.0);
  nodes_ = {begin, end};
  beginNodes_[n].push_back(end);
  endNodes_[0].push_back(begin);
}

void TokenLattice::insert(std::size_t startOffset, std::size_t length, double score, std::int64_t tokenId) {
  // A node of no length would be its own predecessor.
  assert(length > 0 && startOffset + length <= characters_.size());
  auto node = std::make_shared<TokenLatticeNode>(tokenId, startOffset, length, score);
  nodes_.push_back(node);
  beginNodes_[startOffset].push_back(node);
  endNodes_[startOffset + length].push_back(std::move(node));
}

std::vector<std::shared_ptr<TokenLatticeNode>> TokenLattice::bestPath() {
  const std::size_t n = characters_.size();
  if (beginNodes_[0].empty()) return {};
  for (std::size_t p = 0; p <= n; ++p) {
    for (const auto& r : beginNodes_[p]) {
      r->prev.reset();
      std::shared_ptr<TokenLatticeNode> kept;
      double best = 0;
      for (const auto& l : endNodes_[p]) {
        const double candidate = l->backtraceScore + r->score;
        // Strictly greater: of equal paths the predecessor inserted first,
        // the one that starts earlier, stays.
        if (!kept || candidate > best) {
          kept = l;
          best = candidate;
        }
      }
      if (kept) {
        r->prev = std::move(kept);
        r->backtraceScore = best;
      }
    }
    if (p < n && beginNodes_[p + 1].empty()) return {};
  }
  const auto& end = beginNodes_[n].front();
  if (!end->prev) return {};
  std::vector<std::shared_ptr<TokenLatticeNode>> path;
  for (std::shared_ptr<TokenLatticeNode> node = end->prev; node && node->prev; node = node->prev) {
    path.push_back(node);
  }
  std::reverse(path.begin(), path.end());
  return path;
}

std::vector<std::string> TokenLattice::bestPathPieces() {
  std::vector<std::string> pieces;
  for (const auto& node : bestPath()) {
    const std::size_t from = boundaries_[node->startOffset];
    pieces.push_back(sentence_.substr(from, boundaries_[node->startOffset + node->length] - from));
  }
  return pieces;
}

// ---- Model.

UnigramTokenizer::UnigramTokenizer(const Config& tokenizerConfig, const Config& tokenizerData,
                                   const AddedTokenTable&) {
  const Config model = tokenizerData.child("model");
  const auto entries = model.child("vocab").asArray();
  if (!entries) throw TokenizerError::missingVocab();
  vocab_.reserve(entries->size());
  for (const Config& entry : *entries) {
    auto piece = sentencePiece(entry);
    if (!piece) throw TokenizerError::malformedVocab();
    minScore_ = std::min(minScore_, piece->score);
    vocab_.push_back(std::move(*piece));
  }

  const auto unkId = model.child("unkId").asInteger();
  // An unknown id outside the vocabulary would name no piece to fall back on.
  if (model.child("unkId").kind() != Config::Kind::integer || *unkId < 0 ||
      *unkId >= static_cast<std::int64_t>(vocab_.size())) {
    throw TokenizerError::malformedVocab();
  }
  unknownTokenId_ = *unkId;
  unknownPiece_ = SentencePieceToken{vocab_[static_cast<std::size_t>(*unkId)].token, minScore_ - 10};

  scores_.reserve(vocab_.size());
  std::vector<std::pair<std::string_view, std::int32_t>> pieceIds;
  pieceIds.reserve(vocab_.size());
  for (std::size_t i = 0; i < vocab_.size(); ++i) {
    scores_.push_back(vocab_[i].score);
    pieceIds.emplace_back(vocab_[i].token, static_cast<std::int32_t>(i));
  }
  pieces_ = PieceTrie(pieceIds);
  for (std::size_t i = 0; i < vocab_.size(); ++i) {
    // A piece listed twice has two ids and two scores: which one the lattice
    // would use is anyone's guess, so such a vocabulary is refused.
    if (!vocab_[i].token.empty()) continue;
    if (emptyPieceId_) throw TokenizerError::malformedVocab();
    emptyPieceId_ = static_cast<std::int64_t>(i);
  }
  if (!pieces_.distinct()) throw TokenizerError::malformedVocab();
  bosTokenId_ = idOf(" ");
  eosToken_ = tokenizerConfig.child("eosToken").asString();
  if (eosToken_) eosTokenId_ = idOf(*eosToken_);
  byteFallback_ = model.child("byteFallback").asBool().value_or(false);
  byteIds_.fill(-1);
  for (int byte = 0; byte < 256; ++byte) {
    const std::string spelled = BPETokenizer::byteFallbackTokens(std::string(1, static_cast<char>(byte))).front();
    byteIds_[static_cast<std::size_t>(byte)] = idOf(spelled).value_or(-1);
  }
}

std::optional<std::int64_t> UnigramTokenizer::idOf(std::string_view piece) const {
  if (piece.empty()) return emptyPieceId_;
  const std::int32_t id = pieces_.find(piece);
  if (id == PieceTrie::kNoValue) return std::nullopt;
  return id;
}

const std::vector<UnigramTokenizer::PathStep>& UnigramTokenizer::bestPath(std::string_view input) const {
  // The best path to each byte position, left to right, with the pieces
  // that start at a position found in one walk down the byte trie. Sums are
  // in double precision, and of two equal paths the one whose last piece
  // starts earlier stays, as in the reference. Both arrays are the thread's,
  // reused word after word.
  struct Best {
    double score;
    std::int64_t id;
    std::size_t start;  // npos: not reached
  };
  thread_local std::vector<Best> best;
  thread_local std::vector<PathStep> path;
  // One very long word must not hold its arrays for the thread's life.
  constexpr std::size_t kKept = std::size_t{1} << 16;
  if (input.size() < kKept) {
    if (best.capacity() > kKept) std::vector<Best>().swap(best);
    if (path.capacity() > kKept) std::vector<PathStep>().swap(path);
  }
  best.assign(input.size() + 1, Best{0, 0, std::string::npos});
  best[0].start = 0;
  const double unknownScore = minScore_ - 10.0;
  const std::int64_t unknownId = unknownTokenId_.value_or(0);
  auto offer = [&](std::size_t end, double score, std::int64_t id, std::size_t start) {
    Best& target = best[end];
    if (target.start == std::string::npos || score > target.score) target = Best{score, id, start};
  };
  for (std::size_t at = 0; at < input.size();) {
    const std::size_t length = scalars::lengthAt(input, at);
    const double here = best[at].score;
    bool singleCodePoint = false;
    pieces_.forEachPrefix(input, at, [&](std::size_t end, std::int32_t id) {
      offer(end, here + scores_[static_cast<std::size_t>(id)], id, at);
      singleCodePoint = singleCodePoint || end - at == length;
    });
    if (!singleCodePoint) offer(at + length, here + unknownScore, unknownId, at);
    at += length;
  }
  path.clear();
  for (std::size_t end = input.size(); end > 0; end = best[end].start) path.push_back(PathStep{best[end].start, best[end].id});
  std::reverse(path.begin(), path.end());
  path.push_back(PathStep{input.size(), unknownId});
  return path;
}

std::vector<std::string> UnigramTokenizer::tokenize(const std::string& input) const {
  if (input.empty()) return {};
  const std::vector<PathStep>& path = bestPath(input);
  const std::size_t count = path.size() - 1;
  std::vector<std::string> pieces;
  const auto text = [&](std::size_t i) {
    return std::string_view(input).substr(path[i].start, path[i + 1].start - path[i].start);
  };
  if (!byteFallback_) {
    pieces.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      pieces.emplace_back(text(i));
    }
    return pieces;
  }
  // With byte fallback the reference fuses each run of unknown pieces into
  // one text and spells it in byte pieces when the vocabulary has them all;
  // the run stays as it was otherwise, and the tokenizer fuses it to one
  // unknown id.
  const auto unknown = [&](std::size_t i) { return path[i].id == unknownTokenId_; };
  for (std::size_t i = 0; i < count;) {
    std::size_t last = i + 1;  // one past the run that starts at piece i
    if (unknown(i)) {
      while (last < count && unknown(last)) ++last;
      const std::string run = input.substr(path[i].start, path[last].start - path[i].start);
      if (!idOf(run) && spelledInBytes(run, pieces)) {
        i = last;
        continue;
      }
    }
    for (; i < last; ++i) pieces.emplace_back(text(i));
  }
  return pieces;
}

void UnigramTokenizer::appendTokenIds(std::string_view input, std::vector<std::int64_t>& ids) const {
  if (input.empty()) return;
  // The ids `tokenize` and `convertTokenToId` give, without the pieces'
  // texts: a piece the search found has its id, and one it did not is no
  // piece of the vocabulary (else the search would have found it), so its
  // id is the unknown one.
  const std::vector<PathStep>& path = bestPath(input);
  const std::size_t count = path.size() - 1;
  if (!byteFallback_) {
    for (std::size_t i = 0; i < count; ++i) ids.push_back(path[i].id);
    return;
  }
  for (std::size_t i = 0; i < count;) {
    if (path[i].id != unknownTokenId_) {
      ids.push_back(path[i++].id);
      continue;
    }
    std::size_t last = i + 1;
    while (last < count && path[last].id == unknownTokenId_) ++last;
    const std::string_view run = input.substr(path[i].start, path[last].start - path[i].start);
    const bool spelled = !idOf(run) && std::all_of(run.begin(), run.end(), [&](char byte) {
      return byteIds_[static_cast<unsigned char>(byte)] >= 0;
    });
    if (spelled) {
      for (char byte : run) ids.push_back(byteIds_[static_cast<unsigned char>(byte)]);
    } else {
      ids.insert(ids.end(), last - i, *unknownTokenId_);
    }
    i = last;
  }
}

bool UnigramTokenizer::spelledInBytes(const std::string& run, std::vector<std::string>& pieces) const {
  std::vector<std::string> bytes = BPETokenizer::byteFallbackTokens(run);
  for (const std::string& byte : bytes) {
    if (!idOf(byte)) return false;
  }
  for (std::string& byte : bytes) pieces.push_back(std::move(byte));
  return true;
}

std::optional<std::int64_t> UnigramTokenizer::convertTokenToId(const std::string& token) const {
  if (auto id = idOf(token)) return id;
  return unknownTokenId_;
}

std::optional<std::string> UnigramTokenizer::convertIdToToken(std::int64_t id) const {
  if (id < 0 || id >= static_cast<std::int64_t>(vocab_.size())) return std::nullopt;
  return vocab_[static_cast<std::size_t>(id)].token;
}

}  // namespace brintholm
