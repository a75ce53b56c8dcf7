// The SentencePiece reader on hand-encoded model bytes and the Viterbi
// segmentation, checked against a brute-force best on random piece sets.
// Runs under the address sanitizer: lengths near 2^64 must not read past
// the buffer.
#include "libs/sondrel/tts/frontend/sentencepiece_tokenizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace sondrel {
namespace {

using SpBytes = std::string;
using SpProtoError = SentencePieceProto::ParseError;

// The do-while writes one byte even for zero, which a plain while loop would drop. 300 becomes AC
// 02.
SpBytes spVarint(std::uint64_t value) {
  SpBytes out;
  do {
    std::uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (value != 0);
  return out;
}

// Key, body length, body: field 1 with "ab" gives 0A 02 61 62.
SpBytes spLengthField(int field, const SpBytes& body) { return spVarint(static_cast<std::uint64_t>(field) * 8 + 2) + spVarint(body.size()) + body; }

// The key is 2 * 8 + 5 = 21, followed by the four bytes of the float, lowest first, as the parser
// reassembles them.
SpBytes spScoreField(float score) {
  SpBytes out = spVarint(2 * 8 + 5);
  std::uint32_t bits = 0;
  std::memcpy(&bits, &score, sizeof bits);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
  return out;
}

// Without a score the field is left out entirely, so the parsed piece keeps its default of 0.0f.
SpBytes spPiece(const std::string& text, std::optional<float> score) {
  SpBytes body = spLengthField(1, text);
  if (score) body += spScoreField(*score);
  return spLengthField(1, body);
}

struct SpPiece {
  std::string text;
  float score;
};

SpBytes spModel(const std::vector<SpPiece>& pieces) {
  SpBytes model;
  for (const SpPiece& piece : pieces) model += spPiece(piece.text, piece.score);
  return model;
}

// Gives nullopt when the model is accepted. Other exception types are not caught, so they fail the
// calling test.
std::optional<SpProtoError::Case> spParseFailure(const SpBytes& bytes) {
  try {
    SentencePieceTokenizer tokenizer(bytes);
  } catch (const SpProtoError& error) {
    return error.errorCase();
  }
  return std::nullopt;
}

TEST(SentencePieceReader, MalformedModelsThrowTheirCase) {
  // Eleven bytes: an outer key and length, then a body of nine. Cutting two leaves seven where the
  // outer length still says nine.
  const SpBytes valid = spPiece("ab", -1.0f);
  struct SpFailureRow {
    const char* what;
    SpBytes bytes;
    std::optional<SpProtoError::Case> failure;
  };
  // The two lengths of 2^64 - 1 test the outer and the nested reader separately. In the
  // eleven-byte varint the first ten bytes all ask for another, so the reader gives up before it
  // reaches the 01.
  const std::vector<SpFailureRow> rows = {
      {"cut inside a piece", valid.substr(0, valid.size() - 2), SpProtoError::Case::unexpectedEnd},
      {"cut inside a varint", SpBytes("\x0A\x80", 2), SpProtoError::Case::unexpectedEnd},
      {"length 2^64 - 1", SpBytes("\x0A") + spVarint(~std::uint64_t{0}) + "ab", SpProtoError::Case::unexpectedEnd},
      {"piece text of length 2^64 - 1", spLengthField(1, SpBytes("\x0A") + spVarint(~std::uint64_t{0}) + "a"),
       SpProtoError::Case::unexpectedEnd},
      {"wire type 3", spVarint(3 * 8 + 3), SpProtoError::Case::invalidData},
      {"eleven-byte varint", SpBytes(10, '\x80') + SpBytes("\x01"), SpProtoError::Case::invalidData},
      {"text 0xFF", spLengthField(1, spLengthField(1, SpBytes("\xFF"))), SpProtoError::Case::invalidUtf8},
      {"fixed64 cut short", spVarint(4 * 8 + 1) + SpBytes("1234"), SpProtoError::Case::unexpectedEnd},
  };
  for (const SpFailureRow& row : rows) EXPECT_EQ(spParseFailure(row.bytes), row.failure) << row.what;
  EXPECT_EQ(SpProtoError(SpProtoError::Case::unexpectedEnd).what(), std::string("unexpectedEnd"));
}

TEST(SentencePieceReader, ReadsPiecesAndSkipsOtherFieldsByWireType) {
  // Fields of wire types 0, 1 and 5 around the pieces, a field-1 varint in the
  // model, and in a piece a field 1 that is no text and a field 2 that is no float.
  SpBytes model = spVarint(7 * 8 + 0) + spVarint(300);
  model += spVarint(8 * 8 + 1) + SpBytes(8, '\x01');
  model += spVarint(9 * 8 + 5) + SpBytes(4, '\x02');
  model += spVarint(1 * 8 + 0) + spVarint(5);
  model += spPiece("only", std::nullopt);
  // The mistyped fields come before the real text and score, and a field 3 follows them. Each must
  // be skipped by its wire type without disturbing "x" or -2.5.
  model += spLengthField(1, spVarint(1 * 8 + 0) + spVarint(9) + spLengthField(1, "x") + spVarint(2 * 8 + 0) +
                                spVarint(4) + spScoreField(-2.5f) + spVarint(3 * 8 + 0) + spVarint(1));
  model += spPiece("only", -1.0f);
  const SentencePieceTokenizer tokenizer(model);
  ASSERT_EQ(tokenizer.pieces().size(), 3u);
  EXPECT_EQ(tokenizer.pieces()[0], (SentencePieceProto::Piece{"only", 0.0f}));
  EXPECT_EQ(tokenizer.pieces()[1], (SentencePieceProto::Piece{"x", -2.5f}));
  // "only" stands at indexes 0 and 2. Both stay in pieces(), while the map keeps the later one.
  EXPECT_EQ(tokenizer.pieceToId().at("only"), 2);
  EXPECT_EQ(tokenizer.maxPieceLength(), 4u);
}

TEST(SentencePieceTokenizerTest, EncodesWithTheBestSegmentation) {
  // Identifiers follow the list order: "▁a" is 0, "▁b" is 1, "▁" is 2 and "a" is 3.
  const SentencePieceTokenizer words(spModel({{"\u2581a", -1}, {"\u2581b", -1}, {"\u2581", -2}, {"a", -2}}));
  EXPECT_TRUE(words.encode("").empty());
  EXPECT_EQ(words.encode("a b"), (std::vector<std::int64_t>{0, 1}));
  // '▁a' alone (-1) beats '▁' + 'a' (-4).
  EXPECT_EQ(words.viterbiSegment("\u2581a"), (std::vector<std::int64_t>{0}));

  // The tie at -2 keeps the longest last piece.
  const SentencePieceTokenizer tie(spModel({{"ab", -2}, {"a", -1}, {"b", -1}}));
  // From position 0, "ab" sets the end to -2. Later "a" + "b" also reaches -2, which is not
  // greater, so identifier 0 stays.
  EXPECT_EQ(tie.viterbiSegment("ab"), (std::vector<std::int64_t>{0}));
  // "c" has no piece: the other characters' own pieces, in order.
  EXPECT_EQ(tie.viterbiSegment("acb"), (std::vector<std::int64_t>{1, 2}));
  // A decomposed text finds its composed piece.
  const SentencePieceTokenizer accented(spModel({{"\u00E9", -1}}));
  // The text has two scalars and the piece one. The slice of both is tried because the search
  // length comes from the NFD form, and its key matches the composed piece.
  EXPECT_EQ(accented.viterbiSegment("e\u0301"), (std::vector<std::int64_t>{0}));

  const SentencePieceTokenizer empty(SpBytes{});
  EXPECT_EQ(empty.maxPieceLength(), 0u);
  // With no pieces the search length is 0, so the end is never reached and the single-scalar
  // fallback finds nothing either.
  EXPECT_TRUE(empty.encode("a b").empty());
  EXPECT_TRUE(empty.viterbiSegment("ab").empty());
}

// The best summed score over every segmentation, none when none covers the text.
std::optional<int> spBruteForceBest(const std::string& text, const std::map<std::string, int>& scores) {
  // An empty rest is fully covered at no cost; this zero must stay distinct from nullopt, which
  // means no cover exists.
  if (text.empty()) return 0;
  std::optional<int> best;
  for (std::size_t length = 1; length <= text.size(); ++length) {
    const auto found = scores.find(text.substr(0, length));
    if (found == scores.end()) continue;
    // Tries each first piece with the best cover of the rest. The cost is exponential in the worst
    // case, which the short texts of at most eight letters keep small.
    if (auto rest = spBruteForceBest(text.substr(length), scores)) {
      if (!best || found->second + *rest > *best) best = found->second + *rest;
    }
  }
  return best;
}

TEST(SentencePieceTokenizerTest, ViterbiFindsTheBruteForceBestOnRandomPieceSets) {
  const unsigned seed = std::random_device{}();
  // Printed so that a failing run can be repeated by putting this value in place of the random
  // seed.
  std::cout << "SentencePiece property seed: " << seed << "\n";
  std::mt19937 random(seed);
  // Four letters and pieces of one to three keep repeated texts, ties and coverable inputs
  // frequent.
  const std::string letters = "abcd";
  const auto randomText = [&](std::size_t maxLength) {
    std::string text;
    const std::size_t length = 1 + random() % maxLength;
    for (std::size_t i = 0; i < length; ++i) text.push_back(letters[random() % letters.size()]);
    return text;
  };
  for (int round = 0; round < 2000; ++round) {
    std::vector<SpPiece> pieces;
    std::map<std::string, int> scores;  // the later piece of a repeated text wins
    const int count = 1 + static_cast<int>(random() % 10);
    for (int i = 0; i < count; ++i) {
      const std::string text = randomText(3);
      // Whole numbers from -9 to 0: float sums of at most eight of them are exact, so the
      // comparison below needs no tolerance.
      const int score = -static_cast<int>(random() % 10);
      pieces.push_back({text, static_cast<float>(score)});
      // Overwrites like the tokenizer's own map, so both sides score a repeated text by its later
      // piece.
      scores[text] = score;
    }
    const SentencePieceTokenizer tokenizer(spModel(pieces));
    const std::string text = randomText(8);
    const std::optional<int> best = spBruteForceBest(text, scores);
    // Without a full cover viterbiSegment falls back to single-scalar pieces, whose joined text
    // need not equal the input.
    if (!best) continue;
    const std::vector<std::int64_t> ids = tokenizer.viterbiSegment(text);
    std::string joined;
    float sum = 0;
    for (std::int64_t id : ids) {
      // Identifiers index this list directly because spModel writes the pieces in the same order.
      joined += pieces[static_cast<std::size_t>(id)].text;
      sum += pieces[static_cast<std::size_t>(id)].score;
    }
    ASSERT_EQ(joined, text) << "seed " << seed << " round " << round;
    // Compares the sums and not the identifiers, since several segmentations may share the best
    // score.
    ASSERT_EQ(sum, static_cast<float>(*best)) << "seed " << seed << " round " << round << " text " << text;
  }
}

}  // namespace
}  // namespace sondrel
