// Loading the LuxTTS pronunciation data from fixture bundles (lexicon rows,
// the auxiliary document's types, damaged streams and missing resources) and
// converting text with it.
#include "libs/sondrel/tts/luxtts/luxtts_g2p.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "core/file_io.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "libs/sondrel/testing/megabyte_text.h"

namespace sondrel {
namespace {

// Produces the headerless stream that luxTtsInflateRaw reads, so fixtures can be written as plain
// text and packed here.
std::string luxTtsDeflateRaw(std::string_view text) {
  z_stream stream{};
  // The window bits are negative here as they are in the loader; a positive value would add a zlib
  // header that the loader does not accept.
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound depends on the settings chosen above, so it is asked only after the
  // initialization. Its upper bound is what lets a single deflate call finish.
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // Z_STREAM_END confirms that all of the input was packed in this one call.
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // The bound is usually larger than the result. Left in place, the unused zero bytes would read
  // as trailing data when the stream is loaded.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The smallest auxiliary document that loads: the four required members, each an empty object.
constexpr std::string_view luxTtsAuxMinimal = R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {}})";

// Builds a bundle in a scratch directory and loads it through the same resolver and constructor
// that callers use. GoogleTest creates a new fixture object for each test, so the tests do not see
// each other's files. Within one test the folder persists between loads unless the test removes
// it.
class LuxTtsG2pLoadTest : public ::testing::Test {
protected:
  std::filesystem::path bundleFolder() const {
    return std::filesystem::path(scratch_.path()) / std::string(kResourceBundleFolderName);
  }
  // Writes the files that are given; an absent one stays missing.
  LuxTtsG2p load(std::optional<std::string> lexiconBytes, std::optional<std::string> aux) {
    // An existing folder is no error, so a test can load several times.
    std::filesystem::create_directories(bundleFolder());
    // The file names are the loader's resource name and extension joined by a dot. They are
    // spelled out here, so renaming a resource in the class without renaming it here makes the
    // load fail.
    if (lexiconBytes) korvello::writeFileContents((bundleFolder() / "luxtts_en_us_lexicon.tsv.zz").string(), *lexiconBytes);
    if (aux) korvello::writeFileContents((bundleFolder() / "luxtts_en_us_g2p_aux.json").string(), *aux);
    return LuxTtsG2p(ResourceBundleResolver::resolve({scratch_.path()}));
  }
  // Turns the outcome of a load into text that a table can compare. The library's own error gives
  // its description, another exception gets the prefix "other: ", and success gives "loaded",
  // which matches no expected message and so fails the row.
  std::string failure(std::optional<std::string> lexiconBytes, std::optional<std::string> aux) {
    try {
      load(std::move(lexiconBytes), std::move(aux));
    } catch (const std::exception& error) {
      // The cast tests the exception's real type, which keeps a JSON parser's error
      // distinguishable from one the loader raised itself.
      return dynamic_cast<const LuxTtsError*>(&error) ? static_cast<const LuxTtsError&>(error).errorDescription()
                                                      : std::string("other: ") + error.what();
    }
    return "loaded";
  }
  korvello::PrivateScratchDirectory scratch_ = korvello::PrivateScratchDirectory::create("luxtts-g2p");
};

// Loads one lexicon and one auxiliary document that are full of edge cases, then checks the tables
// they produce: short, long, empty and repeated rows, members of the wrong type, unknown members
// and missing sets.
TEST_F(LuxTtsG2pLoadTest, LexiconRowsAndAuxDocument) {
  // Of these lines, "single" has no tab and is skipped, the blank line is skipped, and the two
  // "dup" lines share one entry. That leaves empty, wide, gap, dup, Polish, polish and it's, the
  // seven entries counted below.
  const std::string lexicon =
      "single\n"
      "empty\t\n"
      "wide\tm\tf\tu\tv\tp\ts\tr\textra\n"
      "gap\tm\t\tu\n"
      "\n"
      "dup\tfirst\n"
      "dup\tsecond\n"
      "Polish\tpˈoʊlɪʃ\n"
      "polish\tpˈɑːlɪʃ\n"
      "it's\tɪts\n";
  // The first phrase has a numeric mid form, a flags member that is not an array and two blanks in
  // its key. The unknown set "other" and the unknown member "ignored" must not stop the load.
  const std::string aux = R"({
    "phrases": {"a  lot": {"mid": 3, "final": "ɐ lˈɑːt", "flags": "$atend"},
                "of course": {"mid": "ʌv kˈɔːɹs", "flags": ["x", "$atend"]}},
    "homographs": {"read": {"past": "ɹˈɛd", "verb": "ɹˈiːd"}},
    "flag_sets": {"verbf": ["to"], "pause": ["and"], "brk": ["but"], "allcaps": ["NASA"], "other": []},
    "letters": {"a": "ˈeɪ"},
    "ignored": 7})";
  const LuxTtsG2p g2p = load(luxTtsDeflateRaw(lexicon), aux);
  EXPECT_FALSE(g2p.entries.contains("single"));
  // Row{} has an empty mid string and no variants, which is what a word followed by a lone tab
  // should give.
  EXPECT_EQ(g2p.entries.at("empty"), LuxTtsG2p::Row{});
  // Eight columns are read, the word included; the ninth, "extra", is ignored.
  EXPECT_EQ(g2p.entries.at("wide"), (LuxTtsG2p::Row{"m", "f", "u", "v", "p", "s", "r"}));
  // The empty third column must not shift "u" into the final form.
  EXPECT_EQ(g2p.entries.at("gap"), (LuxTtsG2p::Row{"m", std::nullopt, "u", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(g2p.entries.at("dup").mid, "second");
  EXPECT_EQ(g2p.entries.size(), 7u);
  EXPECT_EQ(g2p.lookupRow("Polish")->mid, "pˈoʊlɪʃ");
  // There is no exact row for "POLISH", so the lower-case one is used and not the capitalized one.
  EXPECT_EQ(g2p.lookupRow("POLISH")->mid, "pˈɑːlɪʃ");
  // This takes both steps of the lookup: the curly apostrophe becomes a plain one, then the
  // capital is lowered to reach "it's".
  EXPECT_EQ(g2p.lookupRow("It\u2019s")->mid, "ɪts");
  EXPECT_FALSE(g2p.lookupRow("nothing"));

  const LuxTtsG2p::PhraseEntry& lot = g2p.phrases.at("a  lot");
  // The number 3 is not a string, so the mid form is absent although the phrase itself loads.
  EXPECT_FALSE(lot.mid);
  EXPECT_EQ(lot.final, "ɐ lˈɑːt");
  EXPECT_FALSE(lot.atEndOnly);
  EXPECT_EQ(lot.flagWords, (std::vector<std::string>{"a", "lot"}));
  EXPECT_TRUE(g2p.phrases.at("of course").atEndOnly);
  EXPECT_EQ(g2p.maxPhraseLength, 2u);
  EXPECT_EQ(g2p.homographs.at("read").at("past"), "ɹˈɛd");
  EXPECT_EQ(g2p.verbf, std::set<std::string>{"to"});
  // One word comes from "pause" and the other from "brk".
  EXPECT_EQ(g2p.pauseWords, (std::set<std::string>{"and", "but"}));
  EXPECT_EQ(g2p.allcapsWords, std::set<std::string>{"NASA"});
  EXPECT_TRUE(g2p.pastf.empty());
  EXPECT_EQ(g2p.letters.at("a"), "ˈeɪ");

  // Without phrases the longest length keeps its starting value of 1.
  EXPECT_EQ(load(luxTtsDeflateRaw("a\tb\n"), std::string(luxTtsAuxMinimal)).maxPhraseLength, 1u);
}

// Each row breaks one thing and names the exact message, so the table also pins which check
// answers for which damage.
TEST_F(LuxTtsG2pLoadTest, Failures) {
  const std::string good = luxTtsDeflateRaw("hello\thəlˈoʊ\n");
  const std::string minimal(luxTtsAuxMinimal);
  // Cutting bytes off the end removes the stream's end marker, so the decompressor runs out of
  // input before it finishes.
  const std::string truncated = good.substr(0, good.size() - 3);
  struct LoadFailureRow {
    std::optional<std::string> lexicon;
    std::optional<std::string> aux;
    std::string expected;
  };
  // In the row of 0xff bytes the lowest three bits mark a final block of type 3, which deflate
  // reserves, so zlib stops with "invalid block type". In the UTF-8 row, \xc3 opens a two-byte
  // sequence but a newline follows it. That stream inflates without error, so only the check on
  // the text can reject it.
  const std::vector<LoadFailureRow> rows{
      {good, std::nullopt, "LuxTTS tokenizer failure: bundled G2P resources missing"},
      {std::nullopt, minimal, "LuxTTS tokenizer failure: bundled G2P resources missing"},
      {truncated, minimal, "LuxTTS tokenizer failure: cannot decompress lexicon: incomplete stream"},
      {good + "xx", minimal, "LuxTTS tokenizer failure: cannot decompress lexicon: trailing data"},
      {std::string("\xff\xff\xff\xff", 4), minimal, "LuxTTS tokenizer failure: cannot decompress lexicon: invalid "
                                                    "block type"},
      {luxTtsDeflateRaw("a\t\xc3\n"), minimal, "LuxTTS tokenizer failure: lexicon is not UTF-8"},
      {good, "[]", "LuxTTS tokenizer failure: malformed G2P aux JSON"},
      {good, R"({"phrases": {}, "homographs": {}, "flag_sets": {}})", "LuxTTS tokenizer failure: malformed G2P aux JSON"},
      {good, R"({"phrases": {}, "homographs": {}, "flag_sets": {"verbf": ["a", 1]}, "letters": {}})",
       "LuxTTS tokenizer failure: malformed G2P aux JSON"},
      {good, R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {"a": 1}})",
       "LuxTTS tokenizer failure: malformed G2P aux JSON"},
      {good, R"({"phrases": {"x": "y"}, "homographs": {}, "flag_sets": {}, "letters": {}})",
       "LuxTTS tokenizer failure: malformed G2P aux JSON"},
      {good, R"({"phrases": {}, "homographs": {"read": {"past": 1}}, "flag_sets": {}, "letters": {}})",
       "LuxTTS tokenizer failure: malformed G2P aux JSON"},
  };
  for (const LoadFailureRow& row : rows) {
    // Without this, a file written for an earlier row would still be there when a later row leaves
    // it out, and the rows about missing resources would load.
    std::filesystem::remove_all(bundleFolder());
    EXPECT_EQ(failure(row.lexicon, row.aux), row.expected);
  }
  std::filesystem::remove_all(bundleFolder());
  // A document that is not JSON at all fails in the parser, before the loader checks its shape.
  EXPECT_TRUE(failure(good, "{").starts_with("other: ")) << "JSON errors pass through";
  // No bundle folder at all: the lookup's failure reads as missing resources.
  std::filesystem::remove_all(bundleFolder());
  try {
    // The constructor is called directly because load would create the folder first.
    LuxTtsG2p g2p(ResourceBundleResolver::resolve({scratch_.path()}));
    // Reached only if the constructor did not throw.
    ADD_FAILURE();
  } catch (const LuxTtsError& error) {
    EXPECT_EQ(error.errorDescription(), "LuxTTS tokenizer failure: bundled G2P resources missing");
  }
}

// Rows whose variant columns differ visibly, so each expected string shows
// which form the position chose.
constexpr std::string_view luxTtsConversionLexicon =
    "hello\th\u0259l\u02c8o\u028a\n"
    "world\tw\u02c8\u025c\u02d0ld\n"
    "go\t\u0261\u02c8o\u028a\t\u0261\u02c8o\u028aF\t\u0261o\t\u0261\u02c8o\u028aV\t\u0261\u02c8o\u028aP\t"
    "\u0261\u02c8o\u028aS\t\u0261\u02c8o\u028aR\n"
    "up\t\u028cp\n"
    "over\t\u02c8o\u028av\u025a\n"
    "run\t\u0279\u02c8\u028cn\n"
    "there\t\u00f0\u025b\u025a\t\t\u00f0\u025a\t\u00f0\u025b\u025a\u0279\n"
    "at\t\u00e6t\t\t\u0250t\t\u00e6\u027e\n"
    "and\t\u02c8\u00e6nd\n"
    "read\t\u0279\u02c8i\u02d0dM\n"
    "had\th\u02c8\u00e6d\n"
    "not\tn\u02c8\u0251\u02d0t\n"
    "to\tt\u02c8u\u02d0\n"
    "it\t\u02c8\u026at\n"
    "i\t\u02c8a\u026a\n"
    "thank\t\u03b8\u02c8\u00e6\u014bk\n"
    "you\tj\u02c8u\u02d0\n"
    "of\t\u028cv\n"
    "course\tk\u02c8\u0254\u02d0\u0279s\n"
    "well-known\tw\u02c8\u025bln\u02c8o\u028an\n"
    "nasa\tn\u02c8\u00e6s\u0259\n"
    "bus\tb\u02c8\u028cs\n"
    "cat\tk\u02c8\u00e6t\n"
    "dog\td\u02c8\u0251\u02d0\u0261\n"
    "parser\tp\u02c8\u0251\u02d0\u0279s\u025a\n"
    "phone\tf\u02c8o\u028an\n";

// Each homograph and phrase form is chosen so that it can be told from the lexicon's own row: the
// row for "read" ends in M, while its past and verb forms here do not. The letters table holds
// just the letters that the spelled-out words below need.
constexpr std::string_view luxTtsConversionAux = R"({
  "phrases": {"thank you": {"start": "\u03b8\u02c8\u00e6\u014bk ju\u02d0S", "flags": ["$atend"]},
              "of course": {"mid": "\u028cv k\u02c8\u0254\u02d0\u0279sM", "flags": ["$atend"]}},
  "homographs": {"read": {"past": "\u0279\u02c8\u025bd", "verb": "\u0279\u02c8i\u02d0d"},
                 "reads": {"verb": "\u0279\u02c8i\u02d0dz"}},
  "flag_sets": {"pastf": ["had"], "verbf": ["to", "i"], "verbsf": ["it"], "verbextend": ["not"],
                "pause": ["and"], "allcaps": ["nasa"]},
  "letters": {"a": "\u02c8e\u026a", "b": "b\u02c8i\u02d0", "f": "\u02c8\u025bf", "i": "\u02c8a\u026a",
              "l": "\u02c8\u025bl", "m": "\u02c8\u025bm", "q": "kj\u02c8u\u02d0", "x": "\u02c8\u025bks",
              "z": "z\u02c8i\u02d0"}
})";

// Covers the conversion from text to phonemes in groups: punctuation, hyphenated compounds,
// positional forms, linking to a following vowel, homographs, phrases, and words that the lexicon
// lacks.
TEST_F(LuxTtsG2pLoadTest, ConversionFollowsPositionPunctuationAndWordClass) {
  const LuxTtsG2p g2p =
      load(luxTtsDeflateRaw(luxTtsConversionLexicon), std::string(luxTtsConversionAux));
  struct ConversionRow {
    std::string_view text;
    std::string_view expected;
  };
  // The row for "go" ends each variant in its own letter, so the output shows which one was
  // picked: S opening a longer chunk, V before a vowel, R before an r sound, P before a pause word
  // or a quote, F at the end. In "had read read read" the past form reaches two words and the
  // third falls back to the lexicon's M. An added "not" does not use up that reach. In "FBI" the
  // last letter keeps its primary stress and the earlier ones are lowered to secondary.
  const std::vector<ConversionRow> rows{
      {"", ""},
      {" * ~ ", ""},
      {"hello, world.", "h\u0259l\u02c8o\u028a, w\u02c8\u025c\u02d0ld."},
      // No blank after a closing mark; attached marks stay inside the chunk.
      {"hello. world!", "h\u0259l\u02c8o\u028a.w\u02c8\u025c\u02d0ld!"},
      {"hello.world", "h\u0259l\u02c8o\u028a d\u02c8\u0251\u02d0t w\u02c8\u025c\u02d0ld"},
      {"hello!world", "h\u0259l\u02c8o\u028a \u02c8\u025bkskl\u0259m\u02cce\u026a\u0283\u0259n w\u02c8\u025c\u02d0ld"},
      {"hello,world", "h\u0259l\u02c8o\u028a w\u02c8\u025c\u02d0ld"},
      {"hello?world", "h\u0259l\u02c8o\u028aw\u02c8\u025c\u02d0ld"},
      {"hello \u2026 world", "h\u0259l\u02c8o\u028aw\u02c8\u025c\u02d0ld"},
      {"hello... world", "h\u0259l\u02c8o\u028aw\u02c8\u025c\u02d0ld"},
      {"hello \u2014 world", "h\u0259l\u02c8o\u028a; w\u02c8\u025c\u02d0ld"},
      {"hello\u2013world", "h\u0259l\u02c8o\u028a; w\u02c8\u025c\u02d0ld"},
      // Compounds: a joined row, the parts run together, a lone hyphen dropped.
      {"well-known", "w\u02c8\u025bln\u02c8o\u028an"},
      {"go-hello", "\u0261\u02c8o\u028ah\u0259l\u02c8o\u028a"},
      {"hello - world", "h\u0259l\u02c8o\u028a w\u02c8\u025c\u02d0ld"},
      // Positional forms of one row.
      {"go", "\u0261\u02c8o\u028aF"},
      {"go hello", "\u0261\u02c8o\u028aS h\u0259l\u02c8o\u028a"},
      {"go over", "\u0261\u02c8o\u028aV \u02c8o\u028av\u025a"},
      {"go run", "\u0261\u02c8o\u028aR \u0279\u02c8\u028cn"},
      {"hello go hello", "h\u0259l\u02c8o\u028a \u0261\u02c8o\u028a h\u0259l\u02c8o\u028a"},
      {"go up", "\u0261o \u028cp"},
      {"hello world go and hello",
       "h\u0259l\u02c8o\u028a w\u02c8\u025c\u02d0ld \u0261\u02c8o\u028aP \u02c8\u00e6nd h\u0259l\u02c8o\u028a"},
      {"hello go \"hello\"", "h\u0259l\u02c8o\u028a \u0261\u02c8o\u028aP h\u0259l\u02c8o\u028a"},
      // Unstressed forms linked to a following vowel: "\u0279" added, or the last sound flapped.
      {"there up", "\u00f0\u025a\u0279 \u028cp"},
      {"at up", "\u0250\u027e \u028cp"},
      {"at hello", "\u00e6t h\u0259l\u02c8o\u028a"},
      // Word classes steering homographs.
      {"had read read read", "h\u02c8\u00e6d \u0279\u02c8\u025bd \u0279\u02c8\u025bd \u0279\u02c8i\u02d0dM"},
      {"had not read read read",
       "h\u02c8\u00e6d n\u02c8\u0251\u02d0t \u0279\u02c8\u025bd \u0279\u02c8\u025bd \u0279\u02c8i\u02d0dM"},
      {"to read read", "t\u02c8u\u02d0 \u0279\u02c8i\u02d0d \u0279\u02c8i\u02d0dM"},
      {"it reads", "\u02c8\u026at \u0279\u02c8i\u02d0dz"},
      {"it read", "\u02c8\u026at \u0279\u02c8i\u02d0dM"},
      {"I read", "\u02c8a\u026a \u0279\u02c8i\u02d0d"},
      {"i read", "\u02c8a\u026a \u0279\u02c8i\u02d0dM"},
      // Phrases: an end-only start form needs the whole chunk; a mid form goes anywhere; quotes block.
      {"thank you.", "\u03b8\u02c8\u00e6\u014bk ju\u02d0S."},
      {"thank you go", "\u03b8\u02c8\u00e6\u014bk j\u02c8u\u02d0 \u0261\u02c8o\u028aF"},
      {"go of course hello", "\u0261\u02c8o\u028aV \u028cv k\u02c8\u0254\u02d0\u0279sM h\u0259l\u02c8o\u028a"},
      {"go of \"course\" hello", "\u0261\u02c8o\u028aV \u028cv k\u02c8\u0254\u02d0\u0279s h\u0259l\u02c8o\u028a"},
      // Out of the lexicon: spelled capitals, looked-up capitals, endings, case runs.
      {"FBI", "\u02cc\u025bfb\u02cci\u02d0\u02c8a\u026a"},
      {"NASA", "n\u02c8\u00e6s\u0259"},
      {"bus's", "b\u02c8\u028cs\u026az"},
      {"cat's", "k\u02c8\u00e6ts"},
      {"dogs", "d\u02c8\u0251\u02d0\u0261z"},
      {"dogs'", "d\u02c8\u0251\u02d0\u0261z"},
      {"XMLParser", "\u02cc\u025bks\u02cc\u025bm\u02c8\u025bl p\u02c8\u0251\u02d0\u0279s\u025a"},
      {"iPhone", "\u02c8a\u026a f\u02c8o\u028an"},
      {"qzx", "kj\u02ccu\u02d0z\u02cci\u02d0\u02c8\u025bks"},
      {"BJ", "b\u02cci\u02d0\u02c8"},
  };
  // The input is printed on failure, since the phoneme strings alone are hard to match to a row.
  for (const ConversionRow& row : rows) EXPECT_EQ(g2p.phonemize(row.text), row.expected) << row.text;
}

// The conversion normalizes first: a quarter megabyte of digits, of words or
// of both is read in seconds (a rule quadratic in its input took a minute for
// 1,600 digits). With this lexicon every number word is spelled by its
// letters, some ten bytes of phonemes per byte of text.
TEST_F(LuxTtsG2pLoadTest, AQuarterMegabyteOfTextIsPhonemizedInSeconds) {
  // Loading happens outside the timed call, so the bound covers the conversion alone.
  const LuxTtsG2p g2p = load(luxTtsDeflateRaw(luxTtsConversionLexicon), std::string(luxTtsConversionAux));
  constexpr std::size_t kQuarter = testing::kMegabyte / 4;
  // The first two inputs are single unbroken numbers. The third mixes words, an ordinal, a
  // percentage and an amount, so that many rules take part on the same long text.
  testing::expectEachWithinTheTimeBound(
      {{"digits", std::string(kQuarter, '7')},
       {"a decimal point and digits", "3." + std::string(kQuarter - 2, '1')},
       {"words and numbers", testing::repeatedTo("hello world 1st 3.5% $2 go, ", kQuarter)}},
      [&](const std::string& text) { return g2p.phonemize(text).size(); });
}

}  // namespace
}  // namespace sondrel
