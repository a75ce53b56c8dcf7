#include "libs/oskeline/src/fst/long_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oskeline::fst {
namespace {

std::vector<std::string> cut(std::string_view text, std::size_t limit) {
  std::vector<std::string> parts;
  std::string joined;
  for (const TextPiece& piece : long_text_pieces(text, limit)) {
    EXPECT_LE(piece.text.size(), limit) << text;
    parts.push_back(std::string(piece.text) + "|" + std::string(piece.after));
    joined += std::string(piece.text) + std::string(piece.after);
  }
  EXPECT_EQ(joined, text) << "the pieces and their white space make the whole text";
  return parts;
}

TEST(LongTextPieces, ATextWithinTheLimitIsOnePiece) {
  EXPECT_EQ(cut("Eins. Zwei. Drei.", 17), (std::vector<std::string>{"Eins. Zwei. Drei.|"}));
}

TEST(LongTextPieces, ALongTextIsCutAtItsSentenceEnds) {
  struct Case {
    std::string_view text;
    std::vector<std::string> pieces;
    std::size_t limit = 20;
  };
  // No end: the stop of an ordinal, of an initial, of an abbreviation
  // before a small letter, and one without white space after it; the text
  // is one byte too long, so it is cut at its last white space only.
  constexpr std::string_view kNoEnd = "Am 3. Mai kam U. S. Steel ca. drei Tage nach 1.5 Wochen.";
  const std::vector<Case> cases = {
      {"Ich habe 23 Katzen. Sie sind alt! Wirklich? Ja.",
       {"Ich habe 23 Katzen.| ", "Sie sind alt!| ", "Wirklich?| ", "Ja.|"}},
      {kNoEnd, {"Am 3. Mai kam U. S. Steel ca. drei Tage nach 1.5| ", "Wochen.|"}, kNoEnd.size() - 1},
      {"\u4ECA\u5929\u5F88\u597D\u3002\u6211\u4EEC\u8D70\u5427\uFF01\u597D\uFF1F",
       {"\u4ECA\u5929\u5F88\u597D\u3002|", "\u6211\u4EEC\u8D70\u5427\uFF01|", "\u597D\uFF1F|"}},
      {"Zeile eins\nZeile zwei \n\n Zeile drei", {"Zeile eins|\n", "Zeile zwei |\n\n ", "Zeile drei|"}},
      {"Yah kitaab hai\u0964 Vah ghar hai\u0964", {"Yah kitaab hai\u0964| ", "Vah ghar hai\u0964|"}},
  };
  for (const Case& c : cases) EXPECT_EQ(cut(c.text, c.limit), c.pieces) << c.text;
}

TEST(LongTextPieces, ASentenceAboveTheLimitIsCutAtWhiteSpaceElseBetweenCharacters) {
  EXPECT_EQ(cut("eins zwei drei vier fuenf", 10), (std::vector<std::string>{"eins zwei| ", "drei vier| ", "fuenf|"}));
  // Not after a word of one character.
  EXPECT_EQ(cut("zwei a acht", 7), (std::vector<std::string>{"zwei| ", "a acht|"}));
  // Words of one character only: at the last white space all the same.
  EXPECT_EQ(cut("a 8 b a 8 b", 8), (std::vector<std::string>{"a 8 b a| ", "8 b|"}));
  EXPECT_EQ(cut("eins  zwei", 7), (std::vector<std::string>{"eins|  ", "zwei|"}));
  // No white space: between characters, not inside a run of digits.
  EXPECT_EQ(cut("abcdefgh12345678", 10), (std::vector<std::string>{"abcdefgh|", "12345678|"}));
  EXPECT_EQ(cut("\u4E00\u4E8C\u4E09\u56DB\u4E94", 7), (std::vector<std::string>{"\u4E00\u4E8C|", "\u4E09\u56DB|", "\u4E94|"}));
}

}  // namespace
}  // namespace oskeline::fst
