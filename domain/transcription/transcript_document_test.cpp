/*
 * Checks the transcript Markdown functions from both sides: fixed expected strings pin the written
 * form, and parsing is checked against the blocks that went in. A small two-block example feeds
 * the format tests, tables cover escaping and timecodes, and slightly altered documents show that
 * the strict parsers refuse them while the fallback keeps the text. The last test repeats the
 * round trip on random blocks. Expected values often drop times, because a format gives back only
 * what it writes.
 */
#include "domain/transcription/transcript_document.h"

#include <gtest/gtest.h>

#include <random>

namespace korvello {

// GoogleTest finds this by argument-dependent lookup, so it has to be in the namespace of the
// block type and outside the unnamed one below. A dash stands for an absent value.
void PrintTo(const TranscriptDocument::Block& block, std::ostream* os) {
  *os << "{" << (block.speakerLabel ? "\"" + *block.speakerLabel + "\"" : "-") << ", \"" << block.text << "\", "
      << (block.startTime ? std::to_string(*block.startTime) : "-") << ", "
      << (block.endTime ? std::to_string(*block.endTime) : "-") << "}";
}

namespace {

using Block = TranscriptDocument::Block;
using Blocks = std::vector<Block>;

// The second block exercises two things at once: its text starts with a list marker, and 3725
// seconds is 1 * 3600 + 2 * 60 + 5, or 01:02:05, so hours, minutes and seconds are all nonzero.
Blocks workedExample(bool labels = true) {
  return {{labels ? std::optional<std::string>("Anna") : std::nullopt, "Hello, everyone.", 5, 12},
          {labels ? std::optional<std::string>("Boris") : std::nullopt, "1. Budget", 3725, 3729}};
}

// Pins the exact bytes of each format with and without labels. Stored documents are read by
// comparing them with a fresh rendering, so a changed string here means that documents in the
// earlier form are no longer recognised.
TEST(TranscriptDocument, GoldenWorkedExampleInEveryFormat) {
  EXPECT_EQ(TranscriptDocument::markdown(workedExample(), TranscriptFormat::frequentTimecodes),
            "<!-- Korvello transcript format=frequentTimecodes -->\n\n"
            "[00:00:05] **Anna:** Hello, everyone.\n\n"
            "[01:02:05] **Boris:** 1\\. Budget");
  EXPECT_EQ(TranscriptDocument::markdown(workedExample(), TranscriptFormat::largeFragments),
            "<!-- Korvello transcript format=largeFragments -->\n\n"
            "**Anna [00:00:05] - [00:00:12]**\n\nHello, everyone.\n\n"
            "**Boris [01:02:05] - [01:02:09]**\n\n1\\. Budget");
  // paragraphMarkdown and markdown differ for plain: this one writes the format=plain header,
  // while markdown writes the speaker-paragraph header checked below.
  EXPECT_EQ(TranscriptDocument::paragraphMarkdown(workedExample(), TranscriptFormat::plain),
            "<!-- Korvello transcript format=plain -->\n\n**Anna**\n\nHello, everyone.\n\n**Boris**\n\n1\\. Budget");
  EXPECT_EQ(TranscriptDocument::markdown(workedExample(), TranscriptFormat::shortUtterances),
            "<!-- Korvello transcript format=shortUtterances -->\n\n**Anna**\n\nHello, everyone.\n\n**Boris**\n\n1\\. Budget");
  EXPECT_EQ(TranscriptDocument::markdown(workedExample(), TranscriptFormat::plain),
            "<!-- Korvello transcript -->\n\n**Anna**\n\nHello, everyone.\n\n**Boris**\n\n1\\. Budget");

  EXPECT_EQ(TranscriptDocument::markdown(workedExample(false), TranscriptFormat::frequentTimecodes),
            "<!-- Korvello transcript format=frequentTimecodes -->\n\n[00:00:05] Hello, everyone.\n\n[01:02:05] 1\\. Budget");
  EXPECT_EQ(TranscriptDocument::markdown(workedExample(false), TranscriptFormat::largeFragments),
            "<!-- Korvello transcript format=largeFragments -->\n\n**[00:00:05] - [00:00:12]**\n\nHello, everyone.\n\n"
            "**[01:02:05] - [01:02:09]**\n\n1\\. Budget");
  EXPECT_EQ(TranscriptDocument::paragraphMarkdown(workedExample(false), TranscriptFormat::plain),
            "<!-- Korvello transcript format=plain -->\n\nHello, everyone.\n\n1\\. Budget");
  // Speaker-paragraph form without labels: no header, texts unescaped.
  EXPECT_EQ(TranscriptDocument::markdown(workedExample(false), TranscriptFormat::plain), "Hello, everyone.\n\n1. Budget");

  // No blocks means empty text, without even a header.
  for (TranscriptFormat format : allTranscriptFormats()) {
    EXPECT_EQ(TranscriptDocument::markdown({}, format), "");
    EXPECT_EQ(TranscriptDocument::paragraphMarkdown({}, format), "");
  }
  EXPECT_EQ(TranscriptDocument::timecodedBlockMarkdown(workedExample()[0], TranscriptFormat::plain), "");
  // The start time is present and only the end is absent, which is enough to refuse a large
  // fragment.
  EXPECT_THROW(TranscriptDocument::timecodedBlockMarkdown({std::nullopt, "x", 1, std::nullopt}, TranscriptFormat::largeFragments),
               std::invalid_argument);
}

TEST(TranscriptDocument, ParsesTheWorkedExampleBack) {
  for (TranscriptFormat format : {TranscriptFormat::frequentTimecodes, TranscriptFormat::largeFragments}) {
    Blocks expected = workedExample();
    // The frequent form writes start times only, so the end times cannot come back.
    if (format == TranscriptFormat::frequentTimecodes)
      for (auto& b : expected) b.endTime.reset();
    EXPECT_EQ(TranscriptDocument::blocksFromMarkdown(TranscriptDocument::markdown(workedExample(), format)), expected);
  }
  // The paragraph forms write no times at all, so both are cleared in the expected blocks.
  Blocks untimed = workedExample();
  for (auto& b : untimed) b.startTime = b.endTime = std::nullopt;
  for (TranscriptFormat format : {TranscriptFormat::plain, TranscriptFormat::shortUtterances}) {
    EXPECT_EQ(TranscriptDocument::parsePlain(TranscriptDocument::paragraphMarkdown(workedExample(), format)), untimed);
  }
  // Goes through parseLegacyHeader, the parser for the header that markdown writes for plain. Its
  // merging changes nothing here because the two speakers differ.
  EXPECT_EQ(TranscriptDocument::blocksFromMarkdown(TranscriptDocument::markdown(workedExample(), TranscriptFormat::plain)),
            untimed);
  EXPECT_EQ(TranscriptDocument::blocksFromMarkdown(""), Blocks{});
}

// Each row is checked in both directions. The lower list holds text that escaping would not
// produce, which has to be refused and not repaired.
TEST(TranscriptDocument, EscapingTable) {
  struct Row {
    std::string text;
    std::string escaped;
  };
  // Markers count at the start of a line only: "a - b 3." stays as it is, while three of the four
  // lines in the "12) x" row get a backslash. Leading spaces do not hide a marker.
  for (const Row& row : std::vector<Row>{
           {"a*b", "a\\*b"},
           {"1. Budget", "1\\. Budget"},
           {"  - item", "  \\- item"},
           {"first\nsecond", "first  \nsecond"},
           {"12) x\n+ y\n= z\nplain", "12\\) x  \n\\+ y  \n\\= z  \nplain"},
           {"\\`*_[]<>#|&~", "\\\\\\`\\*\\_\\[\\]\\<\\>\\#\\|\\&\\~"},
           {"\u00a0\u0663.", "\u00a0\u0663\\."},  // Unicode space and Arabic-Indic digit
           {"a - b 3.", "a - b 3."},
           {"", ""},
           {"end\n", "end  \n"},
       }) {
    EXPECT_EQ(TranscriptDocument::escapeMarkdown(row.text), row.escaped) << row.text;
    EXPECT_EQ(TranscriptDocument::unescapeMarkdown(row.escaped), row.text) << row.escaped;
  }
  // Each one fails for its own reason. "ends with \" has nothing left to escape, and "\1. x" loses
  // its backslash, then escapes to "1\. x", which differs from the input.
  for (const char* notEscaped : {"a*b", "1. Budget", "ends with \\", "first\nsecond", "a\\b", "\\1. x"}) {
    EXPECT_EQ(TranscriptDocument::unescapeMarkdown(notEscaped), std::nullopt) << notEscaped;
  }
}

// The upper rows sit on the edges: the last value with two hour digits, the first with three, and
// the largest one that fits in 64 bits.
TEST(TranscriptDocument, TimecodesTable) {
  EXPECT_EQ(TranscriptDocument::timecode(0), "00:00:00");
  EXPECT_EQ(TranscriptDocument::timecode(359999), "99:59:59");
  EXPECT_EQ(TranscriptDocument::timecode(360000), "100:00:00");
  EXPECT_EQ(TranscriptDocument::parseTimecode("100:00:00"), 360000);
  EXPECT_EQ(TranscriptDocument::parseTimecode("01:02:05"), 3725);
  EXPECT_EQ(TranscriptDocument::parseTimecode("2562047788015215:30:07"), INT64_MAX);
  // "-1:00:00" has a first part of two bytes and so passes the length check, but the minus sign is
  // not a digit. The value ending in 30:08 is one second over the maximum, and the 20-digit hours
  // are stopped while they are being read.
  for (const char* bad : {"1:02:03", "00:60:00", "00:00:60", "00:1:00", "00:00:001", "00:00", "00:00:00:00",
                          "\u0661\u0662:00:00", "-1:00:00", "2562047788015215:30:08", "99999999999999999999:00:00", ""}) {
    EXPECT_EQ(TranscriptDocument::parseTimecode(bad), std::nullopt) << bad;
  }
}

// Every entry is one small edit away from a rendered document, so each shows a single rule at
// work.
TEST(TranscriptDocument, ParsersAcceptOnlyCanonicalText) {
  std::string frequent = TranscriptDocument::markdown(workedExample(), TranscriptFormat::frequentTimecodes);
  std::string large = TranscriptDocument::markdown(workedExample(), TranscriptFormat::largeFragments);
  std::string plain = TranscriptDocument::paragraphMarkdown(workedExample(), TranscriptFormat::plain);
  // A lone final line feed fails because it lacks the two spaces of a hard break. Two of them fail
  // because they open an empty last piece. With "\r\n" the break after the header is not found at
  // all.
  std::vector<std::string> deviations = {
      frequent + "\n",
      frequent + "\n\n",
      "\n" + frequent,
      std::string(frequent).replace(frequent.find("1\\."), 3, "1."),
      std::string(frequent).replace(frequent.find("[00:00:05]"), 10, "[0:00:05]"),
      std::string(frequent).replace(frequent.find("\n\n[01"), 2, "\n\n\n"),
      std::string(frequent).replace(frequent.find("\n\n"), 2, "\r\n\r\n"),
      std::string(large).replace(large.find("[00:00:12]"), 10, "[00:00:04]"),  // end before start
      large + "\n",
      plain + "\n",
      std::string(plain).replace(plain.find("**Anna**"), 8, "**Anna*"),
  };
  for (const std::string& text : deviations) {
    // Both parsers are asked about each text, so a document altered in one form must not be
    // accepted as another either.
    EXPECT_EQ(TranscriptDocument::parseTimecoded(text), std::nullopt) << text;
    EXPECT_EQ(TranscriptDocument::parsePlain(text), std::nullopt) << text;
    // Nothing is lost: the fallback keeps the whole text.
    Blocks fallback = TranscriptDocument::blocksFromMarkdown(text);
    ASSERT_EQ(fallback.size(), 1u) << text;
    EXPECT_EQ(fallback[0], (Block{std::nullopt, text, std::nullopt, std::nullopt}));
  }
}

TEST(TranscriptDocument, LabelsAndLineBreaksEdgeCases) {
  // A label holding ":** " is escaped, so the frequent line reads back.
  Blocks tricky = {{"A:** B", "text", 1, 2}};
  // The label is written as "A:\*\* B", which leaves the real ":** " after the B as the first
  // match.
  auto frequent = TranscriptDocument::markdown(tricky, TranscriptFormat::frequentTimecodes);
  EXPECT_EQ(TranscriptDocument::parseTimecoded(frequent), (Blocks{{"A:** B", "text", 1, std::nullopt}}));

  // A label with a line break: fine in frequentTimecodes, not in a large heading.
  Blocks broken = {{"Anna\nB", "hi", 1, 2}};
  // The label is written with a hard break, as "Anna  \nB", and the frequent parser unescapes it
  // like any text.
  EXPECT_EQ(TranscriptDocument::parseTimecoded(TranscriptDocument::markdown(broken, TranscriptFormat::frequentTimecodes)),
            (Blocks{{"Anna\nB", "hi", 1, std::nullopt}}));
  // The heading pattern does not match across a line feed, so the large form can write this label
  // but not read it. The next check shows that the document then survives as one unlabelled block.
  std::string large = TranscriptDocument::markdown(broken, TranscriptFormat::largeFragments);
  EXPECT_EQ(TranscriptDocument::parseTimecoded(large), std::nullopt);
  EXPECT_EQ(TranscriptDocument::blocksFromMarkdown(large), (Blocks{{std::nullopt, large, std::nullopt, std::nullopt}}));

  // A two-line text reads back with a single line feed.
  Blocks twoLines = {{std::nullopt, "first\nsecond", 0, 0}};
  // Start and end are both 0, which also shows that a fragment may have no duration.
  EXPECT_EQ(TranscriptDocument::parseTimecoded(TranscriptDocument::markdown(twoLines, TranscriptFormat::largeFragments)),
            twoLines);

  // Consecutive speakers: merged in the speaker-paragraph form, not in the paragraph form.
  Blocks anna = {{"Anna", "One.", std::nullopt, std::nullopt}, {"Anna", "Two.", std::nullopt, std::nullopt}};
  EXPECT_EQ(TranscriptDocument::markdown(anna, TranscriptFormat::plain), "<!-- Korvello transcript -->\n\n**Anna**\n\nOne. Two.");
  EXPECT_EQ(TranscriptDocument::paragraphMarkdown(anna, TranscriptFormat::plain),
            "<!-- Korvello transcript format=plain -->\n\n**Anna**\n\nOne.\n\n**Anna**\n\nTwo.");
  // Two blocks of one speaker come back as two, since parsePlain does not merge.
  EXPECT_EQ(TranscriptDocument::parsePlain(TranscriptDocument::paragraphMarkdown(anna, TranscriptFormat::plain)), anna);
}

TEST(TranscriptDocument, LegacyForms) {
  // The carriage return and the extra line feeds only add blank lines, which are skipped. The two
  // lines by Anna join with one space.
  EXPECT_EQ(TranscriptDocument::blocksFromMarkdown("[Anna] Hi\n[Anna] there\r\n\n[Boris] Yes"),
            (Blocks{{"Anna", "Hi there", std::nullopt, std::nullopt}, {"Boris", "Yes", std::nullopt, std::nullopt}}));
  // In order: a time range as label, an empty label, a label with a leading space, a bracket
  // inside the label, nothing after the label, no bracket, no space after the bracket, and blank
  // lines only.
  for (const char* refused : {"[00:00:01 - 00:00:05] Hi", "[] Hi", "[ Anna] Hi", "[An[na] Hi", "[Anna]   ",
                              "Anna: Hi", "[Anna]Hi", "  \n\t"}) {
    EXPECT_EQ(TranscriptDocument::parseLegacySpeakerLines(refused), std::nullopt) << refused;
  }
  // Only the one space after the bracket is dropped; the second leading space and the trailing one
  // belong to the text.
  EXPECT_EQ(TranscriptDocument::parseLegacySpeakerLines("[Anna]  spaced text "),
            (Blocks{{"Anna", " spaced text ", std::nullopt, std::nullopt}}));

  // Covers unescaping, merging and a trailing piece without a label in one document.
  std::string legacy = "<!-- Korvello transcript -->\n\n**Anna**\n\nOne\\*\n\n**Anna**\n\nTwo\n\nno label";
  EXPECT_EQ(TranscriptDocument::parseLegacyHeader(legacy),
            (Blocks{{"Anna", "One* Two", std::nullopt, std::nullopt}, {std::nullopt, "no label", std::nullopt, std::nullopt}}));
  // Three refusals: no label anywhere, a heading followed directly by another heading, and a
  // heading followed by an empty piece.
  EXPECT_EQ(TranscriptDocument::parseLegacyHeader("<!-- Korvello transcript -->\n\nonly text"), std::nullopt);
  EXPECT_EQ(TranscriptDocument::parseLegacyHeader("<!-- Korvello transcript -->\n\n**Anna**\n\n**Boris**\n\nx"), std::nullopt);
  EXPECT_EQ(TranscriptDocument::parseLegacyHeader("<!-- Korvello transcript -->\n\n**Anna**\n\n\n\nx"), std::nullopt);
}

// Property: parsing a rendering gives the blocks back, for random blocks made
// of the characters that matter (specials, markers, digits, spaces, line
// breaks, non-ASCII). Texts neither start nor end with a line feed.
TEST(TranscriptDocument, ParsingARenderingGivesTheBlocksBack) {
  // A fixed seed, used through plain remainders and not through library distributions, gives the
  // same blocks on every run and platform, so a failing round can be repeated.
  std::mt19937 random(20240611);
  // The longer entries ":** " and "] - [" are separators the parsers search for. The non-ASCII
  // ones add a Unicode space and digit, a combining accent and a joined emoji.
  const std::vector<std::string> pieces = {"a", "Z", " ", "  ", "\n", "-", "+", "=", "1", "23", ".", ")", "*", "**",
                                           "\\", "`", "_", "[", "]", "<", ">", "#", "|", "&", "~", ":** ", "] - [",
                                           "é", "я", "\u00a0", "\u0663", "e\u0301", "👩‍💻", "\t", "\r"};
  auto randomText = [&](bool allowLineBreaks) {
    std::string text;
    int count = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < count; ++i) {
      const std::string& piece = pieces[random() % pieces.size()];
      // Skipping a piece shortens the text, so it can end up empty even though count is at least
      // 1.
      if (!allowLineBreaks && (piece == "\n" || piece == "\r")) continue;
      text += piece;
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // The parsers refuse an empty label or text, so an empty result gets one character.
    if (text.empty() || text.front() == '\n') text.insert(0, "x");
    return text;
  };
  for (int round = 0; round < 400; ++round) {
    // 400 rounds over four indexes give 100 rounds for each.
    TranscriptFormat format = allTranscriptFormats()[round % 4];
    Blocks blocks;
    int count = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < count; ++i) {
      Block block;
      // Labels hold a line break only in frequentTimecodes: a heading of the
      // other forms is one line by definition.
      if (random() % 2) block.speakerLabel = randomText(format == TranscriptFormat::frequentTimecodes);
      block.text = randomText(true);
      // Starts reach 399999, or 111:06:39, so some headings have three hour digits.
      std::int64_t start = static_cast<std::int64_t>(random() % 400000);
      block.startTime = start;
      // The end lies 0 to 99 seconds after the start, so it is never earlier, which the large
      // parser would refuse.
      block.endTime = start + static_cast<std::int64_t>(random() % 100);
      blocks.push_back(block);
    }
    std::string rendered;
    Blocks expected = blocks;
    if (hasTimecodes(format)) {
      rendered = TranscriptDocument::markdown(blocks, format);
      if (format == TranscriptFormat::frequentTimecodes)
        for (auto& b : expected) b.endTime.reset();
    } else {
      // Uses paragraphMarkdown because markdown with plain would merge repeated speakers and leave
      // unlabelled texts unescaped, and neither gives the blocks back.
      rendered = TranscriptDocument::paragraphMarkdown(blocks, format);
      for (auto& b : expected) b.startTime = b.endTime = std::nullopt;
    }
    // Goes through the full chain of parsers, so it also shows that no other parser takes the
    // document first.
    EXPECT_EQ(TranscriptDocument::blocksFromMarkdown(rendered), expected) << rendered;
  }
}

}  // namespace
}  // namespace korvello
