#include "libs/oskeline/tools/grammar_builder/scaffold.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/tools/grammar_builder/numbers.h"
#include "libs/oskeline/tools/grammar_builder/parts.h"
#include "libs/oskeline/tools/grammar_builder/tokens.h"

#include <utility>

namespace oskeline::grammar_builder {

namespace {

using Ranges = std::vector<std::pair<char32_t, char32_t>>;

int encodedLength(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

std::string utf8(char32_t c) {
  std::string out;
  text_routines::append_utf8(out, c);
  return out;
}

// The characters lo to hi, of one encoded length, as byte arcs; each byte
// copied when `copy`, else read without output. Split until every byte of
// the range runs over a whole block, as regular-expression engines do.
void utf8Range(Sketch& g, State from, State to, char32_t lo, char32_t hi, bool copy) {
  const int n = encodedLength(lo);
  for (int i = 1; i < n; ++i) {
    const char32_t m = (char32_t{1} << (6 * i)) - 1;
    if ((lo & ~m) != (hi & ~m)) {
      if ((lo & m) != 0) {
        utf8Range(g, from, to, lo, lo | m, copy);
        utf8Range(g, from, to, (lo | m) + 1, hi, copy);
        return;
      }
      if ((hi & m) != m) {
        utf8Range(g, from, to, lo, (hi & ~m) - 1, copy);
        utf8Range(g, from, to, hi & ~m, hi, copy);
        return;
      }
    }
  }
  const std::string a = utf8(lo);
  const std::string b = utf8(hi);
  State current = from;
  for (std::size_t k = 0; k < a.size(); ++k) {
    const State next = k + 1 == a.size() ? to : g.add();
    for (int byte = static_cast<unsigned char>(a[k]); byte <= static_cast<unsigned char>(b[k]); ++byte) {
      g.arc(current, byte, copy ? byte : 0, next);
    }
    current = next;
  }
}

void characters(Sketch& g, State from, State to, const Ranges& ranges, bool copy) {
  for (auto [lo, hi] : ranges) {
    // Split at the encoding lengths.
    for (const char32_t limit : {char32_t{0x7F}, char32_t{0x7FF}, char32_t{0xFFFF}, char32_t{0x10FFFF}}) {
      if (lo > hi) break;
      if (lo > limit) continue;
      const char32_t end = std::min(hi, limit);
      utf8Range(g, from, to, lo, end, copy);
      lo = end + 1;
    }
  }
}

// White_Space, as the rules trim and split with it.
const Ranges& whiteSpaceRanges() {
  static const Ranges ranges = {{0x09, 0x0D}, {0x20, 0x20}, {0x85, 0x85}, {0xA0, 0xA0}, {0x1680, 0x1680},
                                {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F},
                                {0x3000, 0x3000}};
  return ranges;
}

// Every character above ASCII that is no white space (surrogates excluded).
const Ranges& nonSpaceAboveAscii() {
  static const Ranges ranges = {{0x80, 0x84},     {0x86, 0x9F},     {0xA1, 0x167F},  {0x1681, 0x1FFF},
                                {0x200B, 0x2027}, {0x202A, 0x202E}, {0x2030, 0x205E}, {0x2060, 0x2FFF},
                                {0x3001, 0xD7FF}, {0xE000, 0x10FFFF}};
  return ranges;
}

// The characters the sentence forms give a piece of their own: Han, kana,
// the CJK marks and the full-width forms (white space aside).
const Ranges& ideographicRanges() {
  static const Ranges ranges = {{0x3001, 0x30FF},  {0x31F0, 0x31FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
                                {0xF900, 0xFAFF},  {0xFF00, 0xFFEF}, {0x20000, 0x3FFFF}};
  return ranges;
}

// Above ASCII, neither white space nor ideographic.
const Ranges& otherAboveAscii() {
  static const Ranges ranges = {{0x80, 0x84},     {0x86, 0x9F},     {0xA1, 0x167F},   {0x1681, 0x1FFF},
                                {0x200B, 0x2027}, {0x202A, 0x202E}, {0x2030, 0x205E}, {0x2060, 0x2FFF},
                                {0x3100, 0x31EF}, {0x3200, 0x33FF}, {0x4DC0, 0x4DFF}, {0xA000, 0xD7FF},
                                {0xE000, 0xF8FF}, {0xFB00, 0xFEFF}, {0xFFF0, 0xFFFF}, {0x10000, 0x1FFFF},
                                {0x40000, 0x10FFFF}};
  return ranges;
}

// Edge punctuation: cut off the ends of a chunk into pieces of their own.
const std::set<int>& edgeMarks() {
  static const std::set<int> marks = {'!', '"', '(', ')', ',', '.', ':', ';', '?', '[', ']', '`', '{', '}'};
  return marks;
}

// Above ASCII, no white space and no danda.
const Ranges& nonSpaceNonDandaAboveAscii() {
  static const Ranges ranges = {{0x80, 0x84},     {0x86, 0x9F},     {0xA1, 0x963},    {0x966, 0x167F},
                                {0x1681, 0x1FFF}, {0x200B, 0x2027}, {0x202A, 0x202E}, {0x2030, 0x205E},
                                {0x2060, 0x2FFF}, {0x3001, 0xD7FF}, {0xE000, 0x10FFFF}};
  return ranges;
}

// A name token around `body`, which copies what it reads.
void nameAround(Sketch& g, State from, State to, const Part& body, float weight) {
  const State weighed = g.add();
  const State open = g.add();
  g.arc(from, 0, 0, weighed, weight);
  g.writeAtFirstRead(weighed, "tokens { name: \"", open);
  const State close = g.add();
  body(g, open, close);
  g.path(close, "", "\" } ", to);
}

void addClasses(Sketch& g, State from, State to, const std::vector<ClassReading>& classes) {
  for (const ClassReading& reading : classes) {
    const State entry = g.add();
    g.arc(from, 0, 0, entry, classWeight(reading.order));
    reading.read(g, entry, to);
  }
}

// The end-of-text forms, from `from` to `end`, a final state after which
// only white space may come.
void addEndClasses(Sketch& g, State from, State end, const std::vector<ClassReading>& classes) {
  for (const ClassReading& reading : classes) {
    if (!reading.atEnd) continue;
    const State entry = g.add();
    g.arc(from, 0, 0, entry, classWeight(reading.order) - kAtEndDiscount);
    reading.atEnd(g, entry, end);
  }
}

// The guarded forms, from `from` to `guard`, a final state after which only
// punctuation (read into `afterMark`), white space (into `afterSpace`) or
// the end may come; after the white space a dimension sign or a token of
// the same class goes on to `to`.
void addGuardedClasses(Sketch& g, State from, State to, State guard, State afterSpace, State afterMark,
                       const std::vector<ClassReading>& classes, std::string_view timesWord = {}) {
  bool any = false;
  for (const ClassReading& reading : classes) {
    if (!reading.guarded) continue;
    any = true;
    const State entry = g.add();
    g.arc(from, 0, 0, entry, classWeight(reading.order));
    reading.guarded(g, entry, guard);
    const State next = g.add();
    g.arc(afterSpace, 0, 0, next, classWeight(reading.order));
    reading.read(g, next, to);
  }
  if (!any) return;
  g.setFinal(guard);
  for (const int mark : edgeMarks()) {
    const std::string text(1, static_cast<char>(mark));
    g.path(guard, text, nameToken(text), afterMark, kNameWeight);
  }
  for (const std::string& mark : wideEdgeMarks()) g.path(guard, mark, nameToken(mark), afterMark, kNameWeight);
  for (const std::string_view sign : {"x", "X", "\u00D7"}) {
    const bool read = sign == "\u00D7" && !timesWord.empty();
    g.path(afterSpace, std::string(sign), nameToken(read ? timesWord : sign), to, kNameWeight);
  }
}

}  // namespace

const std::vector<std::string>& wideEdgeMarks() {
  static const std::vector<std::string> marks = {"\u0964", "\u0965"};
  return marks;
}

const std::set<int>& edgeMarkBytes() { return edgeMarks(); }

void pieceEndCharacter(Sketch& g, State from, State to) { pieceEndCharacterExcept(g, from, to, {}); }

void pieceEndCharacterExcept(Sketch& g, State from, State to, const std::set<int>& excluded) {
  for (int b = 1; b < 0x80; ++b) {
    if (b == ' ' || (b >= 9 && b <= 13) || edgeMarks().count(b) || excluded.count(b)) continue;
    g.arc(from, b, b, to);
  }
  characters(g, from, to, nonSpaceNonDandaAboveAscii(), true);
}

void pieceCore(Sketch& g, State from, State to) {
  const State ended = g.add();
  const State middle = g.add();
  pieceEndCharacter(g, from, ended);
  pieceEndCharacter(g, ended, ended);
  g.copyBytes(ended, edgeMarks(), middle);
  g.copyBytes(middle, edgeMarks(), middle);
  for (const std::string& mark : wideEdgeMarks()) {
    g.path(ended, mark, mark, middle);
    g.path(middle, mark, mark, middle);
  }
  pieceEndCharacter(g, middle, ended);
  g.arc(ended, 0, 0, to);
}

void copyCharacters(Sketch& g, State from, State to, const CharacterRanges& ranges) {
  characters(g, from, to, ranges, true);
}

const std::set<int>& asciiLetters() {
  static const std::set<int> letters = [] {
    std::set<int> bytes = byteRange('a', 'z');
    for (int b = 'A'; b <= 'Z'; ++b) bytes.insert(b);
    return bytes;
  }();
  return letters;
}

const std::set<int>& allBytes() {
  static const std::set<int> bytes = byteRange(1, kLastLabel);
  return bytes;
}

void whiteSpace(Sketch& g, State from, State to, std::string_view out) {
  const State run = g.add();
  characters(g, from, run, whiteSpaceRanges(), false);
  characters(g, run, run, whiteSpaceRanges(), false);
  g.path(run, "", out, to);
}

void optionalWhiteSpace(Sketch& g, State from, State to) {
  g.arc(from, 0, 0, to);
  whiteSpace(g, from, to);
}

void anyCase(Sketch& g, State from, std::string_view text, std::string_view out, State to) {
  State current = from;
  for (std::size_t i = 0; i < std::max(text.size(), out.size()); ++i) {
    const State next = i + 1 == std::max(text.size(), out.size()) ? to : g.add();
    const int outLabel = i < out.size() ? static_cast<unsigned char>(out[i]) : 0;
    if (i >= text.size()) {
      g.arc(current, 0, outLabel, next);
    } else {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      g.arc(current, c, outLabel, next);
      if (c >= 'a' && c <= 'z') g.arc(current, c - 'a' + 'A', outLabel, next);
      if (c >= 'A' && c <= 'Z') g.arc(current, c - 'A' + 'a', outLabel, next);
    }
    current = next;
  }
}

void nonSpaceCharacter(Sketch& g, State from, State to, const std::set<int>& excluded) {
  for (int b = 1; b < 0x80; ++b) {
    if (b == ' ' || (b >= 9 && b <= 13) || excluded.count(b)) continue;
    g.arc(from, b, b, to);
  }
  characters(g, from, to, nonSpaceAboveAscii(), true);
}

void spacedScriptCharacter(Sketch& g, State from, State to, const std::set<int>& excluded) {
  for (int b = 1; b < 0x80; ++b) {
    if (b == ' ' || (b >= 9 && b <= 13) || excluded.count(b)) continue;
    g.arc(from, b, b, to);
  }
  characters(g, from, to, otherAboveAscii(), true);
}

void nonSpaceRun(Sketch& g, State from, State to, const std::set<int>& excluded) {
  const State run = g.add();
  nonSpaceCharacter(g, from, run, excluded);
  nonSpaceCharacter(g, run, run, excluded);
  g.arc(run, 0, 0, to);
}

Sketch spacedClassifier(const std::vector<ClassReading>& classes, std::string_view timesWord) {
  Sketch g;
  const State start = g.add();
  g.setStart(start);
  g.setFinal(start);
  const State chunk = g.add();
  const State afterLead = g.add();  // leading edge marks read
  const State afterCore = g.add();  // the core or a class read; trailing marks may follow
  g.setFinal(afterLead);
  g.setFinal(afterCore);
  g.arc(start, 0, 0, chunk);
  for (const State s : {start, afterLead, afterCore}) whiteSpace(g, s, start);
  std::vector<std::string> marks;
  for (const int mark : edgeMarks()) marks.emplace_back(1, static_cast<char>(mark));
  for (const std::string& mark : wideEdgeMarks()) marks.push_back(mark);
  for (const std::string& text : marks) {
    g.path(chunk, text, nameToken(text), afterLead, kNameWeight);
    g.path(afterLead, text, nameToken(text), afterLead, kNameWeight);
    g.path(afterCore, text, nameToken(text), afterCore, kNameWeight);
  }
  // A core begins and ends with a character that is no edge mark; marks may
  // stand inside it.
  const Part core = [](Sketch& s, State from, State to) { pieceCore(s, from, to); };
  const State guard = g.add();
  const State afterGuardSpace = g.add();
  whiteSpace(g, guard, afterGuardSpace);
  const State textEnd = g.add();
  g.setFinal(textEnd);
  whiteSpace(g, textEnd, textEnd);
  for (const State from : {chunk, afterLead}) {
    nameAround(g, from, afterCore, core, kNameWeight);
    addClasses(g, from, afterCore, classes);
    addGuardedClasses(g, from, afterCore, guard, afterGuardSpace, afterCore, classes, timesWord);
    addEndClasses(g, from, textEnd, classes);
  }
  // After the white space a piece may also open with its edge marks ("(").
  for (const int mark : edgeMarks()) {
    const std::string text(1, static_cast<char>(mark));
    g.path(afterGuardSpace, text, nameToken(text), afterLead, kNameWeight);
  }
  g.settleWrites();
  return g;
}

Sketch unspacedClassifier(const std::vector<ClassReading>& classes) {
  Sketch g;
  const State start = g.add();
  g.setStart(start);
  g.setFinal(start);
  whiteSpace(g, start, start, nameToken(" "));
  nameAround(g, start, start,
             [](Sketch& s, State from, State to) { characters(s, from, to, ideographicRanges(), true); }, kNameWeight);
  nameAround(g, start, start,
             [](Sketch& s, State from, State to) {
               const State run = s.add();
               s.copyBytes(from, digitBytes(), run);
               s.copyBytes(run, digitBytes(), run);
               s.arc(run, 0, 0, to);
             },
             kNameWeight);
  nameAround(g, start, start,
             [](Sketch& s, State from, State to) {
               const State run = s.add();
               for (const State at : {from, run}) {
                 for (int b = 1; b < 0x80; ++b) {
                   if (b == ' ' || (b >= 9 && b <= 13) || (b >= '0' && b <= '9')) continue;
                   s.arc(at, b, b, run);
                 }
                 characters(s, at, run, otherAboveAscii(), true);
               }
               s.arc(run, 0, 0, to);
             },
             kNameWeight);
  // A code ("KX-350", "COVID-19"): letters, then groups after hyphens, one
  // name; its hyphen is no minus.
  nameAround(g, start, start,
             [](Sketch& s, State from, State to) {
               const State letters = s.add();
               const State hyphen = s.add();
               const State group = s.add();
               for (const State at : {from, letters}) s.copyBytes(at, asciiLetters(), letters);
               s.arc(letters, '-', '-', hyphen);
               s.arc(group, '-', '-', hyphen);
               for (const State at : {hyphen, group}) {
                 s.copyBytes(at, asciiLetters(), group);
                 s.copyBytes(at, digitBytes(), group);
               }
               s.arc(group, 0, 0, to);
             },
             kNameWeight);
  // "KX-350": a model's letters as written and the number after its
  // hyphen (one to six digits, the first no zero). The number ends the code: the text ends, or a
  // character that is no letter, digit or hyphen follows, read in the same
  // step so that no count can take the number's last digits ("0公里").
  {
    const State weighed = g.add();
    const State open = g.add();
    const State letters = g.add();
    const State number = g.add();
    g.arc(start, 0, 0, weighed, kCodeNumberWeight);
    g.writeAtFirstRead(weighed, "tokens { name: \"", open);
    for (const State at : {open, letters}) g.copyBytes(at, asciiLetters(), letters);
    g.path(letters, "-", "\" } ", number);
    const Part digits = [](Sketch& s, State from, State to) { unpaddedDigits(s, {from}, to, 6); };
    const State afterDigits = g.add();
    token("cardinal", field("integer", digits))(g, number, afterDigits);
    g.setFinal(afterDigits);
    whiteSpace(g, afterDigits, start, nameToken(" "));
    nameAround(g, afterDigits, start,
               [](Sketch& s, State from, State to) {
                 for (int b = 1; b < 0x80; ++b) {
                   const bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
                   if (letter || b == '-' || b == ' ' || (b >= 9 && b <= 13) || (b >= '0' && b <= '9')) continue;
                   s.arc(from, b, b, to);
                 }
                 characters(s, from, to, ideographicRanges(), true);
                 characters(s, from, to, otherAboveAscii(), true);
               },
               0.0f);
  }
  addClasses(g, start, start, classes);
  const State textEnd = g.add();
  g.setFinal(textEnd);
  whiteSpace(g, textEnd, textEnd, nameToken(" "));
  addEndClasses(g, start, textEnd, classes);
  const State guard = g.add();
  const State afterGuardSpace = g.add();
  whiteSpace(g, guard, afterGuardSpace, nameToken(" "));
  addGuardedClasses(g, start, start, guard, afterGuardSpace, start, classes);
  // The marks of the scripts written without spaces end a guarded form too.
  for (const std::string_view mark : {"\u3001", "\u3002", "\uFF01", "\uFF0C", "\uFF1F"}) {
    g.path(guard, std::string(mark), nameToken(mark), start, kNameWeight);
  }
  g.settleWrites();
  return g;
}

Sketch verbalizer(const std::vector<Part>& classes) {
  Sketch g;
  const State start = g.add();
  g.setStart(start);
  const State end = g.add();
  g.setFinal(end);
  const State value = g.add();
  g.path(start, kNameCandidateOpen, "", value);
  g.copyBytes(value, allBytes(), value);
  g.path(value, kNameCandidateClose, "", end);
  for (const Part& part : classes) part(g, start, end);
  return g;
}

}  // namespace oskeline::grammar_builder
