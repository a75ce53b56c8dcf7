/*
 * Decodes the pieces and scores of a SentencePiece model from protocol-buffer bytes, then uses
 * them to turn text into piece identifiers. The constructor parses the model once and fills a map
 * from normalized piece text to index, along with the longest slice length worth trying. encode
 * marks the word starts and hands the result to viterbiSegment, which looks slices up in that map
 * and adds up scores from the piece list. An identifier is a position in that list, so list and
 * map must stay in step. Malformed model bytes throw ParseError out of the constructor.
 */
#include "libs/sondrel/tts/frontend/sentencepiece_tokenizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "core/text/text.h"
#include "core/text/unicode_forms.h"
#include "libs/sondrel/tts/frontend/tts_text.h"

namespace sondrel {
namespace SentencePieceProto {
namespace {

std::string_view sentencePieceErrorName(ParseError::Case errorCase) {
  switch (errorCase) {
    case ParseError::Case::invalidData: return "invalidData";
    case ParseError::Case::unexpectedEnd: return "unexpectedEnd";
    case ParseError::Case::invalidUtf8: return "invalidUtf8";
  }
  return "invalidData";
}

// Reads one message's byte range in place.
class SentencePieceProtoReader {
public:
  explicit SentencePieceProtoReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool atEnd() const { return position_ >= bytes_.size(); }

  // Seven bits per byte, lowest group first, with the top bit set on all but the last byte: AC 02
  // gives 0x2C + (2 << 7) = 300. A tenth byte that still has its top bit set is rejected as
  // invalidData.
  std::uint64_t varint() {
    std::uint64_t value = 0;
    for (int index = 0; index < 10; ++index) {
      if (atEnd()) throw ParseError(ParseError::Case::unexpectedEnd);
      const std::uint8_t byte = bytes_[position_++];
      // Bits past the 64th (the tenth byte's upper six) are dropped.
      const int shift = 7 * index;
      if (shift < 64) value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    throw ParseError(ParseError::Case::invalidData);
  }

  // position_ never passes the end, so the subtraction below cannot wrap. The returned span points
  // into the caller's bytes and copies nothing.
  std::span<const std::uint8_t> take(std::uint64_t length) {
    // Compared with what is left, so a huge length cannot wrap around.
    if (length > bytes_.size() - position_) throw ParseError(ParseError::Case::unexpectedEnd);
    const auto taken = bytes_.subspan(position_, static_cast<std::size_t>(length));
    position_ += static_cast<std::size_t>(length);
    return taken;
  }

  // Moves past a value of an unwanted field. Group markers (3 and 4) and undefined wire types
  // throw, because their length is not known here.
  void skip(std::uint64_t wireType) {
    switch (wireType) {
      case 0: varint(); break;
      case 1: take(8); break;
      case 2: take(varint()); break;
      case 5: take(4); break;
      default: throw ParseError(ParseError::Case::invalidData);
    }
  }

private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

Piece parseSentencePiece(std::span<const std::uint8_t> bytes) {
  Piece piece;
  SentencePieceProtoReader reader(bytes);
  while (!reader.atEnd()) {
    // A key packs the field number above three bits of wire type: 0x0A is field 1, wire type 2.
    const std::uint64_t key = reader.varint();
    const std::uint64_t field = key >> 3;
    const std::uint64_t wireType = key & 7;
    if (field == 1 && wireType == 2) {
      const auto text = reader.take(reader.varint());
      const std::string_view utf8(reinterpret_cast<const char*>(text.data()), text.size());
      // Checked before storing, so each piece that is returned holds valid UTF-8.
      if (!korvello::text::isValidUtf8(utf8)) throw ParseError(ParseError::Case::invalidUtf8);
      piece.piece = std::string(utf8);
    } else if (field == 2 && wireType == 5) {
      const auto raw = reader.take(4);
      // Assembled from little-endian bytes by shifts, so the result does not depend on the host's
      // byte order; 00 00 80 BF gives 0xBF800000, which is -1.0f.
      const std::uint32_t bits = static_cast<std::uint32_t>(raw[0]) | (static_cast<std::uint32_t>(raw[1]) << 8) |
                                 (static_cast<std::uint32_t>(raw[2]) << 16) | (static_cast<std::uint32_t>(raw[3]) << 24);
      std::memcpy(&piece.score, &bits, sizeof bits);
    } else {
      reader.skip(wireType);
    }
  }
  return piece;
}

}  // namespace

ParseError::ParseError(Case errorCase)
    : Error("SentencePieceProto.ParseError", static_cast<int>(errorCase), std::string(sentencePieceErrorName(errorCase))),
      case_(errorCase) {}

std::vector<Piece> parsePieces(std::span<const std::uint8_t> data) {
  std::vector<Piece> pieces;
  SentencePieceProtoReader reader(data);
  while (!reader.atEnd()) {
    const std::uint64_t key = reader.varint();
    const std::uint64_t field = key >> 3;
    const std::uint64_t wireType = key & 7;
    if (field == 1 && wireType == 2) {
      // The nested reader sees only this piece's bytes, so a bad length inside it cannot run into
      // the next piece.
      pieces.push_back(parseSentencePiece(reader.take(reader.varint())));
    } else {
      reader.skip(wireType);
    }
  }
  return pieces;
}

}  // namespace SentencePieceProto

SentencePieceTokenizer::SentencePieceTokenizer(std::span<const std::uint8_t> modelData)
    : pieces_(SentencePieceProto::parsePieces(modelData)) {
  for (std::size_t index = 0; index < pieces_.size(); ++index) {
    pieceToId_[tts_text::textKey(pieces_[index].piece)] = static_cast<std::int64_t>(index);
    // Lengths count scalars, not bytes: "▁a" is four bytes but has length 2.
    maxPieceLength_ = std::max(maxPieceLength_, korvello::text::toUtf32(pieces_[index].piece).size());
    // A composed "é" is one scalar but two in NFD, so slices of two must be tried to find it in
    // decomposed text.
    const std::size_t decomposed = korvello::text::toUtf32(korvello::text::normalizedNFD(pieces_[index].piece)).size();
    searchLength_ = std::max({searchLength_, maxPieceLength_, decomposed});
  }
}

SentencePieceTokenizer::SentencePieceTokenizer(std::string_view modelData)
    : SentencePieceTokenizer(
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(modelData.data()), modelData.size())) {}

std::vector<std::int64_t> SentencePieceTokenizer::encode(std::string_view rawText) const {
  // Returns before the leading mark is added, which could otherwise yield an identifier for empty
  // input.
  if (rawText.empty()) return {};
  const std::string text = tts_text::validUtf8(rawText);
  std::string prepared = "\u2581";
  // Going byte by byte works because 0x20 never occurs inside a multi-byte UTF-8 sequence.
  for (char c : text) {
    if (c == ' ') {
      prepared += "\u2581";
    } else {
      prepared += c;
    }
  }
  return viterbiSegment(prepared);
}

std::vector<std::int64_t> SentencePieceTokenizer::viterbiSegment(std::string_view rawText) const {
  const std::u32string scalars = korvello::text::toUtf32(tts_text::validUtf8(rawText));
  const std::size_t n = scalars.size();
  if (n == 0) return {};
  const auto lookup = [this](std::u32string_view slice) -> std::optional<std::int64_t> {
    const auto found = pieceToId_.find(tts_text::textKey(korvello::text::fromUtf32(slice)));
    if (found == pieceToId_.end()) return std::nullopt;
    return found->second;
  };
  constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();
  // best[i] is the highest score sum that covers the first i scalars; back[i] holds the last piece
  // of that cover and where it starts.
  std::vector<float> best(n + 1, kMinusInfinity);
  std::vector<std::pair<std::int64_t, std::size_t>> back(n + 1, {0, 0});
  best[0] = 0.0f;
  const std::u32string_view all(scalars);
  for (std::size_t start = 0; start < n; ++start) {
    // No run of pieces ends here, so nothing can continue from this position.
    if (best[start] == kMinusInfinity || std::isnan(best[start])) continue;
    const std::size_t longest = std::min(n - start, searchLength_);
    for (std::size_t length = 1; length <= longest; ++length) {
      const std::optional<std::int64_t> id = lookup(all.substr(start, length));
      if (!id) continue;
      const float candidate = pieces_[static_cast<std::size_t>(*id)].score + best[start];
      // Strictly greater, so on a tie the earlier start stays, which means the longer last piece.
      if (candidate > best[start + length]) {
        best[start + length] = candidate;
        back[start + length] = {*id, start};
      }
    }
  }
  std::vector<std::int64_t> ids;
  if (best[n] != kMinusInfinity) {
    // Follows the last pieces back to the start, so the identifiers come out in reverse order.
    for (std::size_t at = n; at > 0; at = back[at].second) ids.push_back(back[at].first);
    return {ids.rbegin(), ids.rend()};
  }
  for (std::size_t index = 0; index < n; ++index) {
    if (auto id = lookup(all.substr(index, 1))) ids.push_back(*id);
  }
  return ids;
}

}  // namespace sondrel
