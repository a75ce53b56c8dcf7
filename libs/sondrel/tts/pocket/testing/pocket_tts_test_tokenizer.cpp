/*
 * Encodes a SentencePiece model by hand as protobuf bytes, one length-prefixed message per piece,
 * joined into a single string.
 */
#include "libs/sondrel/tts/pocket/testing/pocket_tts_test_tokenizer.h"

#include <cstring>

namespace sondrel::testing {

namespace {

std::string fixturePieceMessage(const std::string& text) {
  const float score = -1.0f;
  // Byte 0x0A tags field 1 as length-delimited and 0x15 tags field 2 as a 32-bit value. Lengths
  // are written as one byte, so they must stay below 128.
  std::string piece = "\x0A" + std::string(1, static_cast<char>(text.size())) + text + "\x15";
  char scoreBytes[4];
  std::memcpy(scoreBytes, &score, 4);
  piece.append(scoreBytes, 4);
  return "\x0A" + std::string(1, static_cast<char>(piece.size())) + piece;
}

}  // namespace

std::string pocketFixtureTokenizerBytes() {
  std::string model = fixturePieceMessage("\u2581");
  for (char c = '!'; c <= '~'; ++c) model += fixturePieceMessage(std::string(1, c));
  return model;
}

}  // namespace sondrel::testing
