/*
 * Turns a written text into its spoken form with two grammars, and a third when one is given. The
 * classifier's output is mark-up, which a recursive parser reads into a tree of fields. Each
 * top-level field is then written back as text, one field order at a time, until the verbalizer
 * takes one. That search is built from visitors whose false return unwinds all levels, so a run
 * never holds the full list of orders. The spoken pieces are joined, squeezed, trimmed and
 * post-processed; the spacing pass comes last because it compares the finished text with the
 * input.
 */
#include "libs/oskeline/src/fst/driver.h"
#include "libs/oskeline/src/text_routines.h"

#include "core/text/text.h"
#include "libs/oskeline/src/fst/engine.h"
#include "libs/oskeline/src/fst/long_text.h"

#include <algorithm>
#include <array>
#include <numeric>

namespace oskeline::fst::driver {

// Defined here and not defaulted in the class: Field is still incomplete where Nested is declared,
// and comparing the vectors needs its operator==.
bool Val::Nested::operator==(const Nested& other) const { return fields == other.fields; }

namespace {

using korvello::text::isWhitespaceOrNewline;

bool isNameChar(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isAsciiLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Takes one UTF-8 byte. The bytes of a multi-byte character are all above 0x7F, so a text that
// ends or starts with one does not count as ending or starting with a letter or digit.
bool isAsciiAlnum(char c) { return isAsciiLetter(static_cast<unsigned char>(c)) || (c >= '0' && c <= '9'); }

// "tokens { name: ... }": text the classifier keeps as it is written.
bool isNameToken(const Field& token) {
  const auto* nested = std::get_if<Val::Nested>(&token.val.value);
  return nested && nested->fields.size() == 1 && nested->fields.front().name == "name";
}

void skipWhitespace(std::u32string_view text, std::size_t& cursor) {
  while (cursor < text.size() && isWhitespaceOrNewline(text[cursor])) ++cursor;
}

// Set when nesting went too deep: every level then ends where it is.
struct ParseState {
  bool halted = false;
};

FieldList parseLevel(std::u32string_view text, std::size_t& cursor, int depth, ParseState& state);

// A nested list after its name (and "{" when there was one).
Val nestedValue(std::u32string_view text, std::size_t& cursor, int depth, ParseState& state) {
  // The children are read first, which leaves the cursor at a closing brace, at the end, or at
  // something that does not fit. Only a brace is stepped over, and a missing one is accepted.
  Val::Nested nested{parseLevel(text, cursor, depth + 1, state)};
  // After a halt the cursor has to stay at the name that went too deep, so no brace is consumed on
  // the way out.
  if (state.halted) return Val{std::move(nested)};
  skipWhitespace(text, cursor);
  if (cursor < text.size() && text[cursor] == U'}') ++cursor;
  return Val{std::move(nested)};
}

// Reads fields until a closing brace, the end of the text or a character that cannot be in a name,
// and leaves the cursor there with the fields read so far. The brace is left to the caller, so at
// the top level, where nobody consumes it, it ends the whole parse.
FieldList parseLevel(std::u32string_view text, std::size_t& cursor, int depth, ParseState& state) {
  FieldList fields;
  while (!state.halted) {
    skipWhitespace(text, cursor);
    if (cursor >= text.size() || text[cursor] == U'}') return fields;
    const std::size_t nameStart = cursor;
    std::size_t nameEnd = cursor;
    while (nameEnd < text.size() && isNameChar(text[nameEnd])) ++nameEnd;
    if (nameEnd == nameStart) return fields;
    const std::u32string_view name32 = text.substr(nameStart, nameEnd - nameStart);
    std::string name(name32.begin(), name32.end());  // ASCII only
    cursor = nameEnd;
    skipWhitespace(text, cursor);
    // The flag's value is not looked at: a colon and a bare word such as true are skipped. With a
    // quoted value the cursor stays at the quote, and the next round ends this level there.
    if (name == "preserve_order") {
      if (cursor < text.size() && text[cursor] == U':') ++cursor;
      skipWhitespace(text, cursor);
      while (cursor < text.size() && isAsciiLetter(text[cursor])) ++cursor;
      fields.push_back({std::move(name), Val{Val::Flag{}}});
      continue;
    }
    if (cursor < text.size() && text[cursor] == U':') {
      ++cursor;
      skipWhitespace(text, cursor);
      std::u32string value;
      if (cursor < text.size()) {
        if (text[cursor] == U'"') ++cursor;
        while (cursor < text.size()) {
          const char32_t c = text[cursor++];
          // A quote closes the value only before a space or the end of the text, so inner quotes
          // need no escape: in name: "5"8" the quote after 5 is followed by 8 and is kept, giving
          // 5"8. An unclosed value runs to the end.
          if (c == U'"' && (cursor == text.size() || text[cursor] == U' ')) break;
          value.push_back(c);
        }
      }
      fields.push_back({std::move(name), Val{Val::Str{korvello::text::fromUtf32(value)}}});
      continue;
    }
    if (depth + 1 >= kMaxNesting) {
      // Too deep: ends parsing like mark-up that does not fit.
      cursor = nameStart;
      // Stops the loops of the outer levels too, which would otherwise read on from the same name.
      state.halted = true;
      return fields;
    }
    // The brace is optional: "a b" reads as a holding b, and b holding nothing.
    if (cursor < text.size() && text[cursor] == U'{') ++cursor;
    fields.push_back({std::move(name), nestedValue(text, cursor, depth, state)});
  }
  return fields;
}

bool hasPreserveOrder(const FieldList& fields) {
  return std::any_of(fields.begin(), fields.end(), [](const Field& f) { return f.name == "preserve_order"; });
}

// Visits the candidates of a field list lazily, in the order the full list
// would hold them; the visitor returns false to stop. Returns false when
// stopped.
using Visitor = std::function<bool(const std::string&)>;

bool visitCandidates(const FieldList& fields, int depth, const Visitor& visit);

// Appends the field at order[index] to the prefix and recurses for the rest; a complete prefix
// goes to the visitor. For each inner serialization of a nested field, the fields behind it are
// gone through in full, so the last ones vary fastest. The spacing is part of the text the
// verbalizer is given: a value brings a space after it and the wrapper adds another, hence two
// before each closing brace that follows a value.
bool visitOrder(const FieldList& fields, const std::vector<std::size_t>& order, std::size_t index,
                const std::string& prefix, int depth, const Visitor& visit) {
  if (index == order.size()) return visit(prefix);
  const Field& field = fields[order[index]];
  if (const auto* str = std::get_if<Val::Str>(&field.val.value)) {
    return visitOrder(fields, order, index + 1, prefix + field.name + ": \"" + str->text + "\" ", depth, visit);
  }
  if (std::holds_alternative<Val::Flag>(field.val.value)) {
    return visitOrder(fields, order, index + 1, prefix + field.name + ": true ", depth, visit);
  }
  const auto& nested = std::get<Val::Nested>(field.val.value);
  // True means go on: this candidate is given up, but the search is not stopped.
  if (depth + 1 >= kMaxNesting) return true;  // too deep: contributes no candidate
  return visitCandidates(nested.fields, depth + 1, [&](const std::string& inner) {
    return visitOrder(fields, order, index + 1, prefix + " " + field.name + " { " + inner + " } ", depth, visit);
  });
}

// Every order of positions 0..n-1: each position in turn first, then every
// order of the rest behind it.
bool visitPermutations(std::vector<std::size_t>& chosen, std::vector<std::size_t>& rest,
                       const std::function<bool(const std::vector<std::size_t>&)>& visit) {
  // With no position or one left there is a single order, so an empty list is visited once. A
  // nested level without fields therefore still yields a candidate.
  if (rest.size() < 2) {
    std::vector<std::size_t> order = chosen;
    order.insert(order.end(), rest.begin(), rest.end());
    return visit(order);
  }
  for (std::size_t j = 0; j < rest.size(); ++j) {
    const std::size_t picked = rest[j];
    std::vector<std::size_t> remaining;
    remaining.reserve(rest.size() - 1);
    for (std::size_t k = 0; k < rest.size(); ++k) {
      if (k != j) remaining.push_back(rest[k]);
    }
    chosen.push_back(picked);
    const bool go = visitPermutations(chosen, remaining, visit);
    // Taken back before a stop is passed on, so the caller's vector is unchanged either way.
    chosen.pop_back();
    if (!go) return false;
  }
  return true;
}

// preserve_order fixes only the level that holds it; nested levels come back through here and
// decide for themselves. Without it, n fields have n! orders, so three have six.
bool visitCandidates(const FieldList& fields, int depth, const Visitor& visit) {
  std::vector<std::size_t> positions(fields.size());
  std::iota(positions.begin(), positions.end(), 0);
  if (hasPreserveOrder(fields)) return visitOrder(fields, positions, 0, "", depth, visit);
  std::vector<std::size_t> chosen;
  return visitPermutations(chosen, positions, [&](const std::vector<std::size_t>& order) {
    return visitOrder(fields, order, 0, "", depth, visit);
  });
}

// Squeezes runs of U+0020 only; tabs, line breaks and a single space at either end stay.
void collapseSpaces(std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(c);
  }
  text = std::move(out);
}

std::string stripWhitespace(const std::string& text) {
  std::u32string chars = korvello::text::toUtf32(text);
  std::size_t begin = 0;
  std::size_t end = chars.size();
  while (begin < end && isWhitespaceOrNewline(chars[begin])) ++begin;
  while (end > begin && isWhitespaceOrNewline(chars[end - 1])) --end;
  return korvello::text::fromUtf32(std::u32string_view(chars).substr(begin, end - begin));
}

// ASCII punctuation and the Devanagari danda, whose spacing the spoken text
// takes from the input.
constexpr std::array<char32_t, 34> kPunctuation = {
    U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/', U':',
    U';', U'<', U'=', U'>', U'?', U'@', U'[', U'\\', U']', U'^', U'_', U'`', U'{', U'|', U'}', U'~',
    U'\u0964', U'\u0965'};

// For each mark, pairs its occurrences in the output with those in the input from left to right; o
// and r are where the next search starts on each side. The neighbours of a pair then gain or lose
// a space to match the input. Entries are never inserted or erased: a removed space becomes an
// empty entry and an added one is appended to an entry's text, so the indices stay valid.
std::string restorePunctuationSpacing(std::string_view input, const std::string& processed) {
  std::string referenceText(input);
  if (referenceText.find("``") != std::string::npos && processed.find("``") == std::string::npos) {
    referenceText = text_routines::replace_all(referenceText, "``", "\"");
  }
  const std::u32string reference = korvello::text::toUtf32(referenceText);
  const std::u32string output = korvello::text::toUtf32(processed);
  // Entries: one character each until changed; a changed entry no longer
  // equals any one-character text.
  struct Entry {
    std::u32string text;
  };
  std::vector<Entry> entries;
  entries.reserve(output.size());
  for (const char32_t c : output) entries.push_back({std::u32string(1, c)});
  auto isChar = [](const Entry& e, char32_t c) { return e.text.size() == 1 && e.text[0] == c; };
  auto isSpace = [&](const Entry& e) { return isChar(e, U' '); };

  for (const char32_t mark : kPunctuation) {
    if (reference.find(mark) == std::u32string::npos) continue;
    const auto countIn = static_cast<std::size_t>(std::count(reference.begin(), reference.end(), mark));
    const auto countOut = static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [&](const Entry& e) { return isChar(e, mark); }));
    std::size_t o = 0;
    std::size_t r = 0;
    while (true) {
      const std::size_t k = reference.find(mark, r);
      if (k == std::u32string::npos || o >= entries.size()) break;
      std::size_t j = o;
      while (j < entries.size() && !isChar(entries[j], mark)) ++j;
      if (j == entries.size()) break;
      const bool afterExists = j + 1 < entries.size() && k + 1 < reference.size();
      // A pair corresponds when the characters before both marks agree, when both texts hold the
      // mark equally often, or when the characters after agree. With input "1,000, dogs" and
      // output "one thousand, dogs" the counts are 2 and 1: the first input comma has 1 and 0
      // around it against d and a space, and fails; the second matches by the space after it.
      bool correspond = j > 0 && k > 0 && entries[j - 1].text == std::u32string(1, reference[k - 1]);
      if (!correspond) {
        correspond = countIn == countOut || (afterExists && entries[j + 1].text == std::u32string(1, reference[k + 1]));
      }
      if (!correspond) {
        // Only the input side moves on, so the same output mark is tried against the input's next
        // one.
        r = k + 1;
        continue;
      }
      if (j > 0 && k > 0) {
        Entry& before = entries[j - 1];
        if (isSpace(before) && reference[k - 1] != U' ') {
          before.text.clear();
        } else if (!isSpace(before) && reference[k - 1] == U' ') {
          before.text.push_back(U' ');
        }
      }
      o = j + 1;
      if (afterExists) {
        if (isSpace(entries[j + 1]) && reference[k + 1] != U' ') {
          entries[j + 1].text.clear();
        } else if (!isSpace(entries[j + 1]) && reference[k + 1] == U' ') {
          entries[j].text.push_back(U' ');
        }
      }
      r = k + 1;
    }
  }
  std::u32string joined;
  for (const auto& entry : entries) joined += entry.text;
  std::string result = korvello::text::fromUtf32(joined);
  // Two marks can each add a space to one entry: with input ", ." and output ",." the comma gets
  // one for the gap after it and another as the neighbour of the full stop.
  collapseSpaces(result);
  return result;
}

}  // namespace

FieldList parse_fields(std::u32string_view text, std::size_t& cursor) {
  ParseState state;
  return parseLevel(text, cursor, 0, state);
}

std::vector<std::string> serialize(const FieldList& fields) {
  std::vector<std::string> candidates;
  visitCandidates(fields, 0, [&](const std::string& candidate) {
    candidates.push_back(candidate);
    return true;
  });
  return candidates;
}

std::vector<FieldList> permutations(const FieldList& fields) {
  std::vector<FieldList> orders;
  std::vector<std::size_t> positions(fields.size());
  std::iota(positions.begin(), positions.end(), 0);
  std::vector<std::size_t> chosen;
  visitPermutations(chosen, positions, [&](const std::vector<std::size_t>& order) {
    FieldList list;
    list.reserve(order.size());
    for (const std::size_t i : order) list.push_back(fields[i]);
    orders.push_back(std::move(list));
    return true;
  });
  return orders;
}

std::string run(const Grammar& classify, const Grammar& verbalize, const Grammar* post, std::string_view input,
                std::string_view joiner, const ApplyFunction& apply, RunStats* stats) {
  const ApplyFunction applyGrammar = apply ? apply : ApplyFunction([](const Grammar& g, std::string_view text) {
    return engine::apply_grammar(g, text);
  });
  const std::optional<std::string> classified = applyGrammar(classify, input);
  // Text the classifier rejects comes back as it was, without any of the spacing steps below.
  if (!classified) return std::string(input);

  const std::u32string marks = korvello::text::toUtf32(*classified);
  std::size_t cursor = 0;
  const FieldList tokens = parse_fields(marks, cursor);

  std::string text;
  bool lastWasName = true;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::optional<std::string> spoken;
    std::size_t tried = 0;
    // Stops at the first accepted candidate or after kMaxCandidates calls. Each call overwrites
    // spoken, so it ends up empty when the last try fails as well.
    visitCandidates(FieldList{tokens[i]}, 0, [&](const std::string& candidate) {
      ++tried;
      spoken = applyGrammar(verbalize, candidate);
      return !spoken && tried < kMaxCandidates;
    });
    if (!spoken && stats) ++stats->droppedTokens;
    // Added for a dropped token too; the doubled space this leaves is squeezed below.
    if (i > 0) text += joiner;
    const bool name = isNameToken(tokens[i]);
    // Text written without spaces joins its tokens with nothing, but a
    // reading next to letters or digits would glue its words to theirs
    // ("8月32" is "ba yue san shi er"); text kept as written was adjacent in
    // the input already.
    if (spoken && joiner.empty() && !(name && lastWasName) && !text.empty() && !spoken->empty() &&
        isAsciiAlnum(text.back()) && isAsciiAlnum(spoken->front())) {
      text += ' ';
    }
    if (!spoken) continue;
    text += *spoken;
    // Set only by tokens that were spoken, so a dropped one between two names does not separate
    // them.
    lastWasName = name;
  }

  collapseSpaces(text);
  text = stripWhitespace(text);
  if (post) {
    // Spoken text can outgrow the engine's limit: the post-process grammar
    // then takes it sentence by sentence.
    std::string processed;
    for (const TextPiece& piece : long_text_pieces(text, engine::kMaxTextBytes)) {
      const std::optional<std::string> rewritten = applyGrammar(*post, piece.text);
      // A piece the grammar rejects is kept as it is, and the text between pieces is put back
      // unprocessed.
      processed += rewritten ? *rewritten : std::string(piece.text);
      processed += piece.after;
    }
    text = std::move(processed);
  }
  // Has to precede the restoring step, which puts back a space the input really had: "Hello ,
  // world" loses the one before its comma here and regains it there.
  for (const auto& [from, to] : {std::pair{" .", "."}, {" ,", ","}, {" !", "!"}, {" ?", "?"}, {" ;", ";"},
                                 {" :", ":"}}) {
    text = text_routines::replace_all(text, from, to);
  }
  return restorePunctuationSpacing(input, text);
}

}  // namespace oskeline::fst::driver
