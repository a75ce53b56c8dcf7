#include "meeting_server/search_text.h"

#include <string.h>

#include <unicode/utf8.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/text/text.h"

namespace korvello::mcp {
namespace {

// The plain way: fold the whole text, remembering for every folded byte
// where the code point that produced it starts, then search.
struct ReferenceFold {
  explicit ReferenceFold(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
      const int32_t start = i;
      UChar32 c;
      U8_NEXT(s, i, length, c);
      FoldedCodePoint form = foldCodePoint(c < 0 ? 0xFFFD : static_cast<char32_t>(c));
      folded += form.view();
      origin.insert(origin.end(), form.size, static_cast<std::size_t>(start));
    }
  }
  std::optional<std::size_t> find(const std::string& term) const {
    if (term.empty() || term.size() > folded.size()) return std::nullopt;
    const void* hit = ::memmem(folded.data(), folded.size(), term.data(), term.size());
    if (!hit) return std::nullopt;
    return origin[static_cast<std::size_t>(static_cast<const char*>(hit) - folded.data())];
  }
  std::string folded;
  std::vector<std::size_t> origin;
};

// The excerpt from the text's grapheme boundaries, counted from the start.
std::string referenceExcerpt(std::string_view text, std::size_t byteOffset) {
  std::vector<std::size_t> bounds = text::graphemeBoundaries(text);
  std::size_t holder = static_cast<std::size_t>(std::upper_bound(bounds.begin(), bounds.end(), byteOffset) -
                                                bounds.begin()) - 1;
  holder = std::min(holder, bounds.size() - 1);
  std::size_t first = holder >= 80 ? holder - 80 : 0;
  std::size_t last = std::min(bounds.size() - 1, first + 350);
  return std::string(text.substr(bounds[first], bounds[last] - bounds[first]));
}

// Pieces of multilingual text, including those whose search form differs in
// length from the original, and bytes that are no UTF-8.
const std::vector<std::string> kPieces = {
    "a", "B", "z", "Q", " ", "\n", "7", "-", "meeting", "Budget",
    "\xC3\xA9",               // é composed
    "e\xCC\x81",              // e + combining acute
    "\xCC\x81",               // a combining acute alone
    "\xCC\x88\xCC\xA3",       // two combining marks
    "\xEF\xBC\xA1",           // full-width A
    "\xEF\xBD\x82",           // full-width b
    "\xEF\xBD\xB6",           // half-width katakana ka
    "\xC4\xB1",               // dotless i
    "\xC4\xB0",               // capital I with dot
    "\xC3\x9F",               // sharp s
    "\xE1\xBA\x9E",           // capital sharp s
    "\xEF\xAC\x81",           // fi ligature
    "\xCE\xA3",               // capital sigma
    "\xCF\x82",               // final sigma
    "\xD0\x94",               // Cyrillic De
    "\xE4\xBC\x9A\xE8\xAD\xB0",  // CJK
    "\xF0\x9F\x98\x80",       // emoji
    "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",  // emoji with a skin tone
    "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB",  // emoji joined by ZWJ
    "\xF0\x9D\x85\xA0",       // a musical symbol with a long decomposition
    "\xFF",                   // never UTF-8
    "\xC3",                   // a lead byte without its trail
    "\xED\xA0\x80",           // an encoded surrogate
    "\xE0\x80\xAF",           // overlong
    "\xF4\x90\x80\x80",       // beyond U+10FFFF
};

std::string randomText(std::mt19937& rng, std::size_t pieces, bool withInvalid) {
  const std::size_t usable = withInvalid ? kPieces.size() : kPieces.size() - 5;
  std::string text;
  for (std::size_t i = 0; i < pieces; ++i) text += kPieces[rng() % usable];
  return text;
}

// Terms as a query holds them: pieces of the text itself (so they occur,
// often across different spellings) and random ones (which mostly do not).
std::vector<std::string> randomTerms(std::mt19937& rng, std::string_view text, bool withInvalid) {
  std::vector<std::string> terms;
  const std::size_t count = 1 + rng() % 3;
  for (std::size_t i = 0; i < count; ++i) {
    std::string term;
    if (rng() % 2 == 0 && !text.empty()) {
      std::size_t at = rng() % text.size();
      term = std::string(text.substr(at, 1 + rng() % 12));
    } else {
      term = randomText(rng, 1 + rng() % 3, withInvalid);
    }
    terms.push_back(searchForm(term));
  }
  return terms;
}

// Feeds the text in random pieces, as reading it in chunks does.
template <typename Consumer>
void feedInPieces(std::mt19937& rng, std::string_view text, Consumer& consumer, std::size_t largest) {
  std::size_t arrived = 0;
  for (;;) {
    arrived = std::min(text.size(), arrived + 1 + rng() % largest);
    const bool complete = arrived == text.size();
    consumer.feed(text.substr(0, arrived), complete);
    if (complete) return;
  }
}

TEST(TermMatcherTest, FindsWhatFoldingTheWholeTextFinds) {
  std::mt19937 rng(20250304);
  for (int round = 0; round < 3000; ++round) {
    const bool withInvalid = round % 3 == 0;
    // Some texts are long enough to span several blocks of the matcher.
    const std::size_t pieces = round % 50 == 0 ? 6000 + rng() % 4000 : rng() % 120;
    std::string text = randomText(rng, pieces, withInvalid);
    std::vector<std::string> terms = randomTerms(rng, text, withInvalid);
    std::vector<bool> inTitle(terms.size());
    for (std::size_t t = 0; t < terms.size(); ++t) inTitle[t] = rng() % 4 == 0;
    ReferenceFold reference(text);

    // Every term looked for, in pieces of any size.
    TermMatcher everyTerm(terms);
    feedInPieces(rng, text, everyTerm, round % 2 ? 7 : 70000);
    for (std::size_t t = 0; t < terms.size(); ++t) {
      ASSERT_EQ(everyTerm.occurrence(t), reference.find(terms[t])) << "round " << round << " term " << t;
    }
    ASSERT_EQ(everyTerm.valid(), text::isValidUtf8(text)) << "round " << round;

    // The section's answer when some terms are in the title already.
    std::optional<std::size_t> expected;
    bool all = true;
    for (std::size_t t = 0; t < terms.size(); ++t) {
      auto at = reference.find(terms[t]);
      if (at && !expected) expected = at;
      all = all && (inTitle[t] || at);
    }
    if (!all) expected.reset();
    // A matcher used before starts over.
    TermMatcher section(terms, inTitle);
    if (round % 2 == 0) {
      section.feed(randomText(rng, 50, withInvalid), true);
      section.restart();
    }
    feedInPieces(rng, text, section, 1 + rng() % 40000);
    ASSERT_EQ(section.sectionAnchor(), expected) << "round " << round;
    ASSERT_EQ(section.valid(), text::isValidUtf8(text)) << "round " << round;

    // Excerpts are built only for text that is UTF-8.
    if (expected && text::isValidUtf8(text)) {
      ASSERT_EQ(excerptAround(text, *expected), referenceExcerpt(text, *expected)) << "round " << round;
    }
  }
}

// Long texts where nothing folds to one of the term's two rarest letters but
// at a few planted places, some of them spelled in other characters or
// broken up by marks that fold to nothing, put right at or across the
// borders of the matcher's blocks, or at the very start or end of the text:
// the blocks without the letter are passed by unfolded, whichever of the two
// letters they lack, and every place is still found where folding the whole
// text finds it.
TEST(TermMatcherTest, FindsTermsNextToBlocksThatCannotHoldThem) {
  const std::string marks = [] {
    std::string m;
    for (int k = 0; k < 40; ++k) m += "\xCC\x81";  // combining acute accents
    return m;
  }();
  const std::vector<std::string> spellings = {
      "quartz", "QUARTZ", "quart\xEF\xBD\x9A" /* full-width z */, "qu" + marks + "artz", "quart" + marks + "z",
      "\xEF\xBD\x91uartz" /* full-width q */};
  // Every piece but those that fold to a z, or to a q.
  std::vector<std::string> withoutZ, withoutQ;
  for (std::size_t p = 0; p + 5 < kPieces.size(); ++p) {
    if (kPieces[p] != "z") withoutZ.push_back(kPieces[p]);
    if (kPieces[p] != "Q") withoutQ.push_back(kPieces[p]);
  }
  std::mt19937 rng(20250611);
  const std::vector<std::string> terms{searchForm("quartz"), searchForm("budget")};
  for (int round = 0; round < 300; ++round) {
    const auto& filler = round % 2 == 0 ? withoutZ : withoutQ;
    std::string text;
    while (text.size() < 70000) text += filler[rng() % filler.size()];
    // Planted from the end backwards, so that earlier offsets stay put.
    const std::size_t plants = rng() % 4;
    std::vector<std::size_t> places;
    for (std::size_t k = 0; k < plants; ++k) {
      const std::size_t border = 16384 * (1 + rng() % 4);
      places.push_back(border - 40 + rng() % 80);
    }
    if (round % 7 == 0) places.push_back(0);
    if (round % 5 == 0) places.push_back(text.size());
    std::sort(places.rbegin(), places.rend());
    for (std::size_t at : places) {
      while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;  // at a code point
      text.insert(at, spellings[rng() % spellings.size()]);
    }
    ReferenceFold reference(text);
    TermMatcher matcher(terms);
    feedInPieces(rng, text, matcher, round % 3 == 0 ? 300 : 70000);
    for (std::size_t t = 0; t < terms.size(); ++t) {
      ASSERT_EQ(matcher.occurrence(t), reference.find(terms[t])) << "round " << round << " term " << t;
    }
    ASSERT_TRUE(matcher.valid());
  }
}

// Text of characters that cannot give the term's letters is passed by a
// block at a time, yet checked as UTF-8 all the same: a byte that is no UTF-8
// anywhere in it, cut sequences at the ends of what has arrived included,
// makes the text invalid, and the term is still found before and after it.
TEST(TermMatcherTest, ChecksTheTextThatItPassesBy) {
  const std::vector<std::string> clean = {
      " ", "a", "\xD0\x94" /* Cyrillic De */, "\xD0\xB4", "\xE4\xBC\x9A" /* CJK */, "\xE8\xAD\xB0",
      "\xC3\xA9" /* e acute */, "\xE3\x81\x82" /* hiragana a */};
  const std::vector<std::string> invalid = {
      "\xC3", "\xD0", "\x80", "\xBF", "\xE4\xBC", "\xE4", "\xED\xA0\x80", "\xE0\x80\xAF", "\xC0\xAF", "\xC1\xBF",
      "\xF4\x90\x80\x80", "\xF0\x9F\x98", "\xFF", "\xD0\x94\x94"};
  std::mt19937 rng(20251228);
  const std::vector<std::string> terms{searchForm("quartz")};
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const std::size_t size = round % 4 == 0 ? 40000 : 1 + rng() % 200;
    while (text.size() < size) text += clean[rng() % clean.size()];
    if (round % 3 != 0) {
      const std::size_t at = rng() % (text.size() + 1);
      text.insert(at, invalid[rng() % invalid.size()]);
    }
    if (round % 2 == 0) text.insert(rng() % (text.size() + 1), "Quartz");
    ReferenceFold reference(text);
    TermMatcher matcher(terms);
    feedInPieces(rng, text, matcher, round % 2 ? 37 : 70000);
    ASSERT_EQ(matcher.valid(), text::isValidUtf8(text)) << "round " << round;
    if (matcher.valid()) {
      ASSERT_EQ(matcher.occurrence(0), reference.find(terms[0])) << "round " << round;
    }
  }
}

// The same for text of every length of UTF-8 sequence and the lead bytes
// with the narrowest ranges (E0, ED, F0, F4), whose code points are told
// apart one by one, and for the term spelled with such characters, planted
// anywhere: long runs of it are passed by and still checked and searched.
TEST(TermMatcherTest, PassesByEveryLengthOfSequence) {
  const std::vector<std::string> clean = {
      "a", " ", "\xC3\xA9", "\xD0\x94", "\xE0\xA0\x80" /* U+0800 */, "\xED\x9F\xBF" /* U+D7FF */,
      "\xEF\xBF\xBD", "\xE4\xBC\x9A", "\xF0\x9F\x98\x80" /* emoji */, "\xF4\x8F\xBF\xBF" /* U+10FFFF */,
      "\xF0\x90\x80\x80" /* U+10000 */};
  const std::vector<std::string> invalid = {"\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xED\xA0\x80",
                                            "\xE0\x9F\xBF", "\xF0\x9F\x98", "\xF8\x88\x80\x80\x80", "\x80"};
  const std::vector<std::string> spellings = {"quartz", "QUART\xEF\xBC\xBA" /* full-width Z */,
                                              "quart\xF0\x9D\x90\xB3" /* mathematical z */};
  std::mt19937 rng(20261229);
  const std::vector<std::string> terms{searchForm("quartz")};
  for (int round = 0; round < 200; ++round) {
    std::string text;
    const std::size_t size = round % 2 == 0 ? 50000 : 1 + rng() % 400;
    while (text.size() < size) text += clean[rng() % clean.size()];
    auto somewhere = [&] {
      std::size_t at = rng() % (text.size() + 1);
      while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
      return at;
    };
    if (round % 3 == 0) text.insert(somewhere(), invalid[rng() % invalid.size()]);
    if (round % 4 != 1) text.insert(somewhere(), spellings[rng() % spellings.size()]);
    ReferenceFold reference(text);
    TermMatcher matcher(terms);
    feedInPieces(rng, text, matcher, round % 5 == 0 ? 33 : 70000);
    ASSERT_EQ(matcher.valid(), text::isValidUtf8(text)) << "round " << round;
    if (matcher.valid()) {
      ASSERT_EQ(matcher.occurrence(0), reference.find(terms[0])) << "round " << round;
    }
  }
}

TEST(TermMatcherTest, FoldsCaseDiacriticsAndWidth) {
  struct Case {
    const char* text;
    const char* term;
    std::optional<std::size_t> at;
  };
  const Case cases[] = {
      {"Meet at the CAFE\xCC\x81", "caf\xC3\xA9", 12},  // decomposed text, composed term
      {"x \xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3", "abc", 2},  // full-width letters
      {"Stra\xC3\x9F" "e", "strasse", 0},                  // sharp s
      {"Stra\xC3\x9F" "e", "se", 4},                      // a match that starts inside a folded character
      {"gro\xC3\x9F", "gros", 0},                          // and one that ends inside
      {"\xCC\x81\xCC\x81" "abc", "abc", 4},                // marks fold to nothing
      {"\xC4\xB0stanbul", "istanbul", 0},
      {"\xC4\xB1rmak", "irmak", std::nullopt},             // dotless i stays apart from i
  };
  for (const auto& c : cases) {
    TermMatcher matcher({searchForm(c.term)});
    matcher.feed(c.text, true);
    EXPECT_EQ(matcher.occurrence(0), c.at) << c.text;
  }
  // A term that folds to nothing never occurs.
  TermMatcher marks({searchForm("\xCC\x81")});
  marks.feed("e\xCC\x81", true);
  EXPECT_EQ(marks.occurrence(0), std::nullopt);
  EXPECT_EQ(marks.sectionAnchor(), std::nullopt);
}

TEST(Utf8CheckTest, AgreesWithTheWholeTextCheckInAnyPieces) {
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::string text = randomText(rng, rng() % 60, round % 2 == 0);
    Utf8Check check;
    feedInPieces(rng, text, check, 1 + rng() % 9);
    ASSERT_EQ(check.valid(), text::isValidUtf8(text)) << "round " << round;
  }
}

}  // namespace
}  // namespace korvello::mcp
