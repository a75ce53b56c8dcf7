// Loading the LuxTTS pronunciation data from fixture bundles: lexicon rows,
// the auxiliary document's types, damaged streams and missing resources.
#include "libs/sondrel/tts/luxtts/luxtts_g2p.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "core/file_io.h"
#include "core/json.h"
#include "core/scratch_files.h"

namespace sondrel {
namespace {

std::string luxTtsDeflateRaw(std::string_view text) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

constexpr std::string_view luxTtsAuxMinimal = R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {}})";

class LuxTtsG2pLoadTest : public ::testing::Test {
protected:
  std::filesystem::path bundleFolder() const {
    return std::filesystem::path(scratch_.path()) / std::string(kResourceBundleFolderName);
  }
  // Writes the files that are given; an absent one stays missing.
  LuxTtsG2p load(std::optional<std::string> lexiconBytes, std::optional<std::string> aux) {
    std::filesystem::create_directories(bundleFolder());
    if (lexiconBytes) korvello::writeFileContents((bundleFolder() / "luxtts_en_us_lexicon.tsv.zz").string(), *lexiconBytes);
    if (aux) korvello::writeFileContents((bundleFolder() / "luxtts_en_us_g2p_aux.json").string(), *aux);
    return LuxTtsG2p(ResourceBundleResolver::resolve({scratch_.path()}));
  }
  std::string failure(std::optional<std::string> lexiconBytes, std::optional<std::string> aux) {
    try {
      load(std::move(lexiconBytes), std::move(aux));
    } catch (const std::exception& error) {
      return dynamic_cast<const LuxTtsError*>(&error) ? static_cast<const LuxTtsError&>(error).errorDescription()
                                                      : std::string("other: ") + error.what();
    }
    return "loaded";
  }
  korvello::PrivateScratchDirectory scratch_ = korvello::PrivateScratchDirectory::create("luxtts-g2p");
};

TEST_F(LuxTtsG2pLoadTest, LexiconRowsAndAuxDocument) {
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
  const std::string aux = R"({
    "phrases": {"a  lot": {"mid": 3, "final": "ɐ lˈɑːt", "flags": "$atend"},
                "of course": {"mid": "ʌv kˈɔːɹs", "flags": ["x", "$atend"]}},
    "homographs": {"read": {"past": "ɹˈɛd", "verb": "ɹˈiːd"}},
    "flag_sets": {"verbf": ["to"], "pause": ["and"], "brk": ["but"], "allcaps": ["NASA"], "other": []},
    "letters": {"a": "ˈeɪ"},
    "ignored": 7})";
  const LuxTtsG2p g2p = load(luxTtsDeflateRaw(lexicon), aux);
  EXPECT_FALSE(g2p.entries.contains("single"));
  EXPECT_EQ(g2p.entries.at("empty"), LuxTtsG2p::Row{});
  EXPECT_EQ(g2p.entries.at("wide"), (LuxTtsG2p::Row{"m", "f", "u", "v", "p", "s", "r"}));
  EXPECT_EQ(g2p.entries.at("gap"), (LuxTtsG2p::Row{"m", std::nullopt, "u", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(g2p.entries.at("dup").mid, "second");
  EXPECT_EQ(g2p.entries.size(), 7u);
  EXPECT_EQ(g2p.lookupRow("Polish")->mid, "pˈoʊlɪʃ");
  EXPECT_EQ(g2p.lookupRow("POLISH")->mid, "pˈɑːlɪʃ");
  EXPECT_EQ(g2p.lookupRow("It\u2019s")->mid, "ɪts");
  EXPECT_FALSE(g2p.lookupRow("nothing"));

  const LuxTtsG2p::PhraseEntry& lot = g2p.phrases.at("a  lot");
  EXPECT_FALSE(lot.mid);
  EXPECT_EQ(lot.final, "ɐ lˈɑːt");
  EXPECT_FALSE(lot.atEndOnly);
  EXPECT_EQ(lot.flagWords, (std::vector<std::string>{"a", "lot"}));
  EXPECT_TRUE(g2p.phrases.at("of course").atEndOnly);
  EXPECT_EQ(g2p.maxPhraseLength, 2u);
  EXPECT_EQ(g2p.homographs.at("read").at("past"), "ɹˈɛd");
  EXPECT_EQ(g2p.verbf, std::set<std::string>{"to"});
  EXPECT_EQ(g2p.pauseWords, (std::set<std::string>{"and", "but"}));
  EXPECT_EQ(g2p.allcapsWords, std::set<std::string>{"NASA"});
  EXPECT_TRUE(g2p.pastf.empty());
  EXPECT_EQ(g2p.letters.at("a"), "ˈeɪ");

  EXPECT_EQ(load(luxTtsDeflateRaw("a\tb\n"), std::string(luxTtsAuxMinimal)).maxPhraseLength, 1u);
}

TEST_F(LuxTtsG2pLoadTest, Failures) {
  const std::string good = luxTtsDeflateRaw("hello\thəlˈoʊ\n");
  const std::string minimal(luxTtsAuxMinimal);
  const std::string truncated = good.substr(0, good.size() - 3);
  struct LoadFailureRow {
    std::optional<std::string> lexicon;
    std::optional<std::string> aux;
    std::string expected;
  };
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
    std::filesystem::remove_all(bundleFolder());
    EXPECT_EQ(failure(row.lexicon, row.aux), row.expected);
  }
  std::filesystem::remove_all(bundleFolder());
  EXPECT_TRUE(failure(good, "{").starts_with("other: ")) << "JSON errors pass through";
  // No bundle folder at all: the lookup's failure reads as missing resources.
  std::filesystem::remove_all(bundleFolder());
  try {
    LuxTtsG2p g2p(ResourceBundleResolver::resolve({scratch_.path()}));
    ADD_FAILURE();
  } catch (const LuxTtsError& error) {
    EXPECT_EQ(error.errorDescription(), "LuxTTS tokenizer failure: bundled G2P resources missing");
  }
}

}  // namespace
}  // namespace sondrel
