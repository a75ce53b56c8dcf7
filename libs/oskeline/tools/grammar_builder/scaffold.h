// The frames of the grammars, shared by every language: the classify
// grammar cuts a text where the sentence forms cut it into pieces and
// passes each piece through as a name token unless a class of the language
// reads it (and maybe the pieces after it) as one token; the verbalize
// grammar speaks a name token as written and each class token as its class
// says. Helpers for the texts the classes read inside these frames.
#pragma once

#include "libs/oskeline/tools/grammar_builder/sketch.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace oskeline::grammar_builder {

using Part = std::function<void(Sketch&, State from, State to)>;

struct ClassReading {
  int order = 0;  // the rules' order of the class: earlier is cheaper
  Part read;      // reads written text, writes the token
  // Empty, or reads forms whose token stands only where the sentence cannot
  // go on with its last word: at the end of the text, before punctuation, a
  // dimension sign ("x", "×") or another token of `read`.
  Part guarded = {};
  // Empty, or reads forms that stand only at the end of the text (white
  // space aside), cheaper there than what `read` reads of the same text:
  // the full stop of an abbreviation that ends the text is the sentence's
  // too ("usw." is "und so weiter.").
  Part atEnd = {};
};

// What an end-of-text form costs less than the class's other forms.
inline constexpr float kAtEndDiscount = 0.1f;
// What a model's code read as its letters and its number ("KX-350") costs:
// less than any class, so that no class reading the code's last digits
// with what follows ("0公里") wins over the whole number.
inline constexpr float kCodeNumberWeight = 0.45f;

// Languages written with spaces: a chunk between white space is cut into
// its edge punctuation and its core, as the sentence forms cut it.
// `timesWord`, when given, is how "×" between two measures is read ("4 m × 3
// m"); the whitelist reads it so elsewhere.
Sketch spacedClassifier(const std::vector<ClassReading>& classes, std::string_view timesWord = {});
// Japanese and Chinese: each Han or kana character is a piece, the other
// runs are cut where digits begin or end, and white space is a token of its
// own (the joiner is empty).
Sketch unspacedClassifier(const std::vector<ClassReading>& classes);
Sketch verbalizer(const std::vector<Part>& classes);

// --- Reading helpers --------------------------------------------------------

// One or more characters of white space (any Unicode White_Space) read,
// `out` written.
void whiteSpace(Sketch& g, State from, State to, std::string_view out = "");
// Zero or more characters of white space read, nothing written.
void optionalWhiteSpace(Sketch& g, State from, State to);
// A text read in any mix of ASCII case (other bytes as they are), `out`
// written.
void anyCase(Sketch& g, State from, std::string_view text, std::string_view out, State to);
// Every character but white space (one or more), copied; `excluded` bytes
// (ASCII) are not among them.
void nonSpaceRun(Sketch& g, State from, State to, const std::set<int>& excluded = {});
// One UTF-8 character that is neither white space nor an excluded ASCII
// byte, copied.
void nonSpaceCharacter(Sketch& g, State from, State to, const std::set<int>& excluded = {});
// As `nonSpaceCharacter`, nor a character of the scripts written without
// spaces.
void spacedScriptCharacter(Sketch& g, State from, State to, const std::set<int>& excluded = {});

// A character a piece may end with: neither white space, nor an edge mark
// of the sentence (ASCII or the danda), copied.
void pieceEndCharacter(Sketch& g, State from, State to);
// The same but the ASCII bytes of `excluded`.
void pieceEndCharacterExcept(Sketch& g, State from, State to, const std::set<int>& excluded);
// A run of such characters (one at least) with edge marks only inside it,
// copied: a piece of text without its edge marks.
void pieceCore(Sketch& g, State from, State to);

using CharacterRanges = std::vector<std::pair<char32_t, char32_t>>;
// One character of the ranges, copied.
void copyCharacters(Sketch& g, State from, State to, const CharacterRanges& ranges);

// The edge marks beyond ASCII: the Devanagari danda and double danda.
const std::vector<std::string>& wideEdgeMarks();
const std::set<int>& edgeMarkBytes();

const std::set<int>& asciiLetters();
const std::set<int>& allBytes();

}  // namespace oskeline::grammar_builder
