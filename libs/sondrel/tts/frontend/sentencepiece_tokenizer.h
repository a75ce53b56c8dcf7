// A reader of SentencePiece unigram model files (protocol-buffer encoded:
// only the pieces and their scores) and a tokenizer that segments text into
// piece identifiers by the best summed score (Viterbi).
//
//   SentencePieceTokenizer tokenizer(modelBytes);   // throws SentencePieceProto::ParseError
//   std::vector<std::int64_t> ids = tokenizer.encode("a b");  // segments "▁a▁b"
//
// Thread rule: immutable after construction; share it freely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace sondrel {

namespace SentencePieceProto {

struct Piece {
  std::string piece;
  float score = 0.0f;
  friend bool operator==(const Piece&, const Piece&) = default;
};

class ParseError : public korvello::Error {
public:
  enum class Case : int { invalidData = 0, unexpectedEnd = 1, invalidUtf8 = 2 };
  explicit ParseError(Case errorCase);
  Case errorCase() const { return case_; }

private:
  Case case_;
};

// The pieces of a model message, in file order.
std::vector<Piece> parsePieces(std::span<const std::uint8_t> data);

}  // namespace SentencePieceProto

class SentencePieceTokenizer {
public:
  // Empty data gives a tokenizer without pieces.
  explicit SentencePieceTokenizer(std::span<const std::uint8_t> modelData);
  explicit SentencePieceTokenizer(std::string_view modelData);

  // "▁" + the text with every U+0020 as "▁", segmented.
  std::vector<std::int64_t> encode(std::string_view text) const;
  // The best segmentation of an already prepared text; without one, the
  // identifiers of the scalars that are pieces on their own.
  std::vector<std::int64_t> viterbiSegment(std::string_view text) const;

  const std::vector<SentencePieceProto::Piece>& pieces() const { return pieces_; }
  // Keys in NFC; a repeated text maps to its later index.
  const std::map<std::string, std::int64_t, std::less<>>& pieceToId() const { return pieceToId_; }
  std::size_t maxPieceLength() const { return maxPieceLength_; }

private:
  std::vector<SentencePieceProto::Piece> pieces_;
  std::map<std::string, std::int64_t, std::less<>> pieceToId_;
  std::size_t maxPieceLength_ = 0;
  // The longest slice worth looking up: canonically equivalent spellings of
  // a piece may hold more scalars than the piece (at most its NFD form's).
  std::size_t searchLength_ = 0;
};

}  // namespace sondrel
