// The polyphone model's tokenizer, catalogue and stand-in model, and the
// whole Mandarin pipeline on the hand-written test set.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <future>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_error.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/testing/log_capture.h"
#include "core/text/text.h"
#include "libs/sondrel/tts/frontend/tts_text.h"
#include "libs/sondrel/tts/kokoro/kokoro_types.h"
#include "libs/sondrel/tts/mandarin/mandarin_g2p.h"
#include "libs/sondrel/tts/mandarin/mandarin_g2pw.h"
#include "libs/sondrel/tts/mandarin/testing/mandarin_test_assets.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::testing::OnnxType;

// Runs the call and returns the message of the korvello::Error it throws, so a failure can be
// compared as plain text. A call that finishes gives "(no error)", which no expected message
// equals. Exceptions of other types pass through to the test.
template <class F>
std::string g2pErrorText(F call) {
  try {
    call();
  } catch (const korvello::Error& error) {
    return error.message();
  }
  return "(no error)";
}

// Copies the shared fixture tables into the dictionary's own containers through iterator ranges,
// so each call yields an independent dictionary.
std::shared_ptr<const MandarinPinyinDict> g2pFixtureDict() {
  const auto& singles = testing::mandarinFixtureSingles();
  const auto& phrases = testing::mandarinFixturePhrases();
  return std::make_shared<const MandarinPinyinDict>(MandarinPinyinDict::Phrases(phrases.begin(), phrases.end()),
                                                    MandarinPinyinDict::Singles(singles.begin(), singles.end()));
}

// Copies every character into its own string, so the result does not depend on the lifetime of the
// text. Index i of the result is the position that the targets of disambiguate refer to.
std::vector<std::string> g2pCharacters(std::string_view text) {
  std::vector<std::string> chars;
  for (std::string_view character : tts_text::characters(text)) chars.emplace_back(character);
  return chars;
}

class MandarinG2pwFiles : public ::testing::Test {
protected:
  MandarinG2pwFiles() : scratch_(korvello::PrivateScratchDirectory::create("mandarin-g2pw")) {}

  fs::path write(const std::string& name, const std::string& contents) {
    const fs::path file = fs::path(scratch_.path()) / name;
    korvello::writeFileContents(file.string(), contents);
    return file;
  }

  // Writes a full set of model files and loads them. Row r of the table holds the logits answered
  // for token position r, and withLogits false leaves the output out so that a prediction fails.
  // The limit of 512 tokens leaves room for 510 characters.
  std::shared_ptr<MandarinG2pwModel> model(const std::vector<std::vector<float>>& table,
                                           OnnxType type = OnnxType::float32, bool withLogits = true) {
    // The counter is raised before use, so the first folder is g2pw-1 and several models in one
    // test keep separate files.
    const fs::path folder = fs::path(scratch_.path()) / ("g2pw-" + std::to_string(++models_));
    testing::writeMandarinG2pwAssets(folder, table, type, withLogits);
    return std::make_shared<MandarinG2pwModel>(korvello::MLModel::load(folder / "g2pw.mlmodelc"),
                                               MandarinBertTokenizer::load(folder / "vocab.txt"),
                                               MandarinPolyphoneCatalog::load(folder / "POLYPHONIC_CHARS.txt"), 512);
  }

  // Blocks until the model's task has finished. Targets are character positions, and the keys of
  // the answer are the same positions, not token positions.
  static std::map<std::int64_t, std::string> pick(const std::shared_ptr<MandarinG2pwModel>& model,
                                                  std::string_view text, std::vector<std::int64_t> targets) {
    return korvello::testing::blockingWait([&] { return model->disambiguate(g2pCharacters(text), targets); });
  }

  korvello::PrivateScratchDirectory scratch_;
  int models_ = 0;
};

// ---- tokenizer

TEST_F(MandarinG2pwFiles, VocabLinesAreIdsAndTheSpecialTokensAreRequired) {
  // The ids count from zero and include the blank line: [PAD] 0, [UNK] 1, blank 2, [CLS] 3, [SEP]
  // 4, then 好 at 5 and 6. The final newline adds no further entry.
  const auto lf = MandarinBertTokenizer::load(write("lf.txt", "[PAD]\n[UNK]\n\n[CLS]\n[SEP]\n好\n好\n"));
  EXPECT_EQ(lf.padId, 0);
  EXPECT_EQ(lf.unkId, 1);
  EXPECT_EQ(lf.vocab.at(""), 2);  // an empty middle line maps the empty text
  EXPECT_EQ(lf.clsId, 3);
  EXPECT_EQ(lf.sepId, 4);
  EXPECT_EQ(lf.vocab.at("好"), 6);  // a repeat takes its last line
  // Each line loses its closing carriage return, so the blank line still maps the empty text and
  // both files give equal maps.
  const auto crlf = MandarinBertTokenizer::load(write("crlf.txt", "[PAD]\r\n[UNK]\r\n\r\n[CLS]\r\n[SEP]\r\n好\r\n好\r\n"));
  EXPECT_EQ(crlf.vocab, lf.vocab);

  // An empty file ends in an empty map, and [CLS] is the first token looked up, so that is the one
  // reported.
  EXPECT_EQ(g2pErrorText([&] { MandarinBertTokenizer::load(write("empty.txt", "")); }),
            "BERT vocab is missing required special token '[CLS]'");
  // [CLS] and [SEP] are found first, so the third lookup, [PAD], is the one that fails.
  EXPECT_EQ(g2pErrorText([&] { MandarinBertTokenizer::load(write("nopad.txt", "[CLS]\n[SEP]\n[UNK]\n")); }),
            "BERT vocab is missing required special token '[PAD]'");
  // 0xC3 opens a two-byte sequence, but a newline follows it, so the file is not valid UTF-8.
  const fs::path broken = write("broken.txt", "[PAD]\n\xC3\n");
  try {
    MandarinBertTokenizer::load(broken);
    ADD_FAILURE() << "invalid UTF-8 loaded";
  } catch (const korvello::FileError& error) {
    EXPECT_EQ(error.operation(), "decode UTF-8");
    EXPECT_EQ(error.path(), broken.string());
    EXPECT_EQ(error.errnoValue(), EILSEQ);
  }
}

TEST(MandarinBertTokenizerEncoding, KeepsWhatFitsBetweenClsAndSepAndPads) {
  const MandarinBertTokenizer tokenizer({{"[PAD]", 0}, {"[UNK]", 1}, {"[CLS]", 2}, {"[SEP]", 3}, {"好", 7}});
  // Of 600 characters, 512 - 2 = 510 are kept. They take token positions 1 to 510, and [SEP] (id
  // 3) fills the last slot, 511, leaving no padding.
  const auto many = tokenizer.encode(std::vector<std::string>(600, "好"), 512);
  EXPECT_EQ(many.inputIds.size(), 512U);
  EXPECT_EQ(many.tokenPositionForChar.size(), 510U);
  EXPECT_EQ(many.tokenPositionForChar.back(), 510);
  EXPECT_EQ(many.inputIds.back(), 3);
  // Without characters only [CLS] and [SEP] remain, so the ids start 2, 3 and continue with
  // padding 0, and exactly two mask entries are 1.
  const auto none = tokenizer.encode({}, 512);
  EXPECT_EQ(std::vector<std::int32_t>(none.inputIds.begin(), none.inputIds.begin() + 3),
            (std::vector<std::int32_t>{2, 3, 0}));
  EXPECT_EQ(std::count(none.attentionMask.begin(), none.attentionMask.end(), 1), 2);
  EXPECT_EQ(none.tokenTypeIds, std::vector<std::int32_t>(512, 0));
  EXPECT_TRUE(none.tokenPositionForChar.empty());
  // A limit of 4 holds both characters. The emoji is not in the vocabulary and becomes [UNK], id
  // 1, but still takes a position of its own.
  EXPECT_EQ(tokenizer.encode({"好", "🙂"}, 4).inputIds, (std::vector<std::int32_t>{2, 7, 1, 3}));
}

// ---- catalogue

TEST(MandarinPolyphoneCatalogText, ReadsCharactersLabelsAndCandidates) {
  // The text mixes CRLF, a lone CR, a tab, double spaces and a repeated pair to show that they all
  // parse to the same kind of row.
  const MandarinPolyphoneCatalog catalog("# c\r\n\r\n长\tㄔㄤˊ\r好 ㄏㄠˇ\n长  ㄓㄤˇ\n长 ㄔㄤˊ\n了 ㄌㄜ˙ extra words\n");
  EXPECT_EQ(catalog.chars, (std::vector<std::string>{"长", "好", "了"}));
  // Labels are the distinct readings in sorted order, not file order: ㄌ sorts before ㄏ, ㄓ and ㄔ.
  // The reading of 了 keeps its trailing words because only the first run of blanks separates
  // columns.
  EXPECT_EQ(catalog.labels, (std::vector<std::string>{"ㄌㄜ˙ extra words", "ㄏㄠˇ", "ㄓㄤˇ", "ㄔㄤˊ"}));
  // Candidates keep file order: ㄔㄤˊ (3) comes before ㄓㄤˇ (2), and the second ㄔㄤˊ row adds nothing.
  EXPECT_EQ(*catalog.candidates("长"), (std::vector<std::int64_t>{3, 2}));
  EXPECT_EQ(catalog.charIndex.at("了"), 2);
  EXPECT_EQ(catalog.candidates("你"), nullptr);
  EXPECT_EQ(catalog.bopomofoDigitForm(2), "ㄓㄤ3");
  // Four labels exist, 0 to 3, so 4 is the first index past the end.
  EXPECT_EQ(catalog.bopomofo(4), std::nullopt);

  EXPECT_EQ(g2pErrorText([] { MandarinPolyphoneCatalog("好\n"); }),
            "POLYPHONIC_CHARS.txt parse error: expected '<hanzi><sep><bopomofo>', got '好'");
  EXPECT_EQ(g2pErrorText([] { MandarinPolyphoneCatalog("好好 ㄏㄠˇ\n"); }),
            "POLYPHONIC_CHARS.txt parse error: expected single hanzi in column 1, got '好好'");
  const std::vector<std::pair<std::string, std::string>> toneRows{
      {"", ""}, {"ㄓㄤˇ", "ㄓㄤ3"}, {"ㄔㄤˊ", "ㄔㄤ2"}, {"ㄏㄠˋ", "ㄏㄠ4"}, {"ㄌㄜ˙", "ㄌㄜ5"}, {"ㄏㄠ", "ㄏㄠ1"}};
  // The empty reading stays empty, while an unmarked one such as ㄏㄠ gains the digit 1.
  for (const auto& [reading, digits] : toneRows) EXPECT_EQ(MandarinPolyphoneCatalog::toneDigitForm(reading), digits);
}

TEST_F(MandarinG2pwFiles, CatalogueInInvalidUtf8IsAFileError) {
  EXPECT_THROW(MandarinPolyphoneCatalog::load(write("bad.txt", "好 \xFF\n")), korvello::FileError);
}

// ---- the model

TEST_F(MandarinG2pwFiles, TheStandInPicksTheHighestCandidateLogit) {
  // Labels: ㄏㄠˇ 0, ㄏㄠˋ 1, ㄏㄤˊ 2, ㄒㄧㄥˊ 3, ㄓㄤˇ 4, ㄔㄤˊ 5; 长 has [5, 4].
  const auto choosing = model(testing::g2pwLogitsTable({{2, {0, 0, 0, 0, 5, 1}}, {1, {2, 2, 0, 0, 0, 0}}}));
  // 长 is character 1 and therefore token 2, after [CLS]. Its candidates score 1 (label 5) and 5
  // (label 4), so label 4 wins although it is listed second.
  EXPECT_EQ(pick(choosing, "很长", {1}), (std::map<std::int64_t, std::string>{{1, "ㄓㄤˇ"}}));
  // A tie keeps the first candidate (好 has [0, 1]); a character without
  // candidates and positions outside the text are skipped.
  EXPECT_EQ(pick(choosing, "好", {0, 5, -1}), (std::map<std::int64_t, std::string>{{0, "ㄏㄠˇ"}}));
  // Only 你 is asked for, and it has no candidates, so the 长 beside it gets no pick either.
  EXPECT_EQ(pick(choosing, "你长", {0}), (std::map<std::int64_t, std::string>{}));

  // The logits are converted to float32 before they are compared, so the element type of the
  // output must not change the pick.
  for (OnnxType type : {OnnxType::float16, OnnxType::float64}) {
    const auto typed = model(testing::g2pwLogitsTable({{2, {0, 0, 0, 0, 5, 1}}}), type);
    EXPECT_EQ(pick(typed, "很长", {1}), (std::map<std::int64_t, std::string>{{1, "ㄓㄤˇ"}}));
  }
}

TEST_F(MandarinG2pwFiles, CandidatesBeyondTheLogitsWinOnlyAsTheLoneFirst) {
  // Four logits: both of 长's candidates lie beyond them, so the first stays.
  const auto four = model(std::vector<std::vector<float>>(512, std::vector<float>(4, 1.0F)));
  EXPECT_EQ(pick(four, "很长", {1}), (std::map<std::int64_t, std::string>{{1, "ㄔㄤˊ"}}));
  // Five logits: ㄓㄤˇ (4) scores, however low, and replaces the first.
  const auto five = model(std::vector<std::vector<float>>(512, std::vector<float>(5, -100.0F)));
  // Label 5 has no logit and is skipped. Label 4 scores -100, which still beats the starting value
  // of minus infinity.
  EXPECT_EQ(pick(five, "很长", {1}), (std::map<std::int64_t, std::string>{{1, "ㄓㄤˇ"}}));
}

TEST_F(MandarinG2pwFiles, NothingToRunAnswersEmptyAndAMissingOutputIsNamed) {
  // This model has no logits output, so any prediction would end in an error. An empty answer
  // therefore shows that no target got as far as reading an output.
  const auto silent = model(testing::g2pwLogitsTable({}), OnnxType::float32, false);
  EXPECT_TRUE(pick(silent, "很长", {}).empty());
  // Position 510 is cut off by the length limit; 你 has no candidates.
  std::string long_text;
  for (int k = 0; k < 510; ++k) long_text += "你";
  long_text += "长";
  // The 510 leading characters use up the room, so 长 at index 510 has no token position.
  EXPECT_TRUE(pick(silent, long_text, {0, 510}).empty());
  EXPECT_EQ(g2pErrorText([&] { pick(silent, "很长", {1}); }), "g2pW model output 'logits' is missing");
  // The shape asks for 1 * 512 = 512 elements, but two values are given.
  EXPECT_EQ(g2pErrorText([] { makeG2pwInput({1, 512}, {1, 2}); }),
            "g2pW shape mismatch: expected 512 elements for shape [1, 512], got 2");
}

// ---- the pipeline

std::string g2pPhonemes(const MandarinG2P& g2p, const std::string& text) {
  // The lambda captures by reference, which holds because the wait returns only after the task has
  // ended.
  return korvello::testing::blockingWait([&] { return g2p.phonemize(text); });
}

TEST(MandarinPipeline, PhonemizesTheTestSetWithAndWithoutSegmentation) {
  const auto dict = g2pFixtureDict();
  // Without a segmenter and a polyphone model the readings come from the dictionary alone. Both
  // may be null.
  const MandarinG2P plain(dict, nullptr, nullptr);
  const MandarinG2P segmented(dict, std::make_shared<const MandarinJiebaHmm>(testing::mandarinFixtureJiebaTables()),
                              nullptr);
  // The rows cover tone changes: 很 and 我 drop to tone 2 before a third tone, 一 is 2 before tone 4
  // and 4 before tone 1, and 不 is 2 before tone 4. In 12:05 the syllable ㄉ言 also turns to 2 before
  // ㄨ3, and the year is read digit by digit. Outer white space disappears, and an inner run
  // shrinks to one space.
  const std::vector<std::pair<std::string, std::string>> rows{
      {"你好", "ㄋㄧ2ㄏㄠ3"},
      {"你好，你好", "ㄋㄧ2ㄏㄠ3,ㄋㄧ2ㄏㄠ3"},
      {"我很好", "我2ㄏㄣ2ㄏㄠ3"},
      {"长大", "ㄓㄤ3ㄉㄚ4"},
      {"一个", "ㄧ2ㄍㄜ4"},
      {"一天", "ㄧ4ㄊ言1"},
      {"不要", "ㄅㄨ2要4"},
      {"花儿", "ㄏ穵ㄦ1"},
      {"女", "ㄋㄩ3"},
      {"第二", "ㄉㄧ4ㄦ4"},
      {"12:05", "ㄕ十2ㄦ4ㄉ言2ㄨ3ㄈㄣ1"},
      {"2024年", "ㄦ4ㄌ应2ㄦ4ㄙㄭ4ㄋ言2"},
      {"ABC", "ABC"},
      {"🙂", "🙂"},
      {"  你好  \n 你好、银行。 ", "ㄋㄧ2ㄏㄠ3 ㄋㄧ2ㄏㄠ3,阴2ㄏㄤ2."},
      {"「好」", "\u201Cㄏㄠ3\u201D"},
  };
  for (const auto& [text, phonemes] : rows) {
    EXPECT_EQ(g2pPhonemes(plain, text), phonemes) << text;
    // Segmentation must leave every row unchanged, so both pipelines share one expected string.
    EXPECT_EQ(g2pPhonemes(segmented, text), phonemes) << text;
  }
}

TEST(MandarinPipeline, EmptyInputAndUntranslatableSyllablesFail) {
  const MandarinG2P g2p(g2pFixtureDict(), nullptr, nullptr);
  // Text of white space alone counts as empty, because normalizing leaves nothing of it.
  for (std::string text : {"", " \n "}) {
    EXPECT_EQ(g2pErrorText([&] { g2pPhonemes(g2p, text); }), "KokoroAne input processing failed: (empty input)");
  }
  testing::LogCapture log;
  // The only syllable, ng2, has no translation and is dropped with a warning. Nothing remains to
  // speak, so the call fails instead of returning an empty string.
  EXPECT_EQ(g2pErrorText([&] { g2pPhonemes(g2p, "嗯"); }),
            "KokoroAne input processing failed: Mandarin G2P produced no phonemes for input '嗯'");
  EXPECT_EQ(log.lines("MandarinG2P"),
            (std::vector<std::string>{"WARN Mandarin G2P dropped untranslatable syllable 'ng2'"}));
}

TEST(MandarinPipeline, TheCustomLexiconComesBeforeTheDictionaries) {
  const auto dict = g2pFixtureDict();
  MandarinG2P g2p(dict, MandarinCustomLexicon::parse("长 @ㄔㄤ2\n"));
  // 很 waits in the run when 长 matches, and is emitted first, unsandhied.
  EXPECT_EQ(g2pPhonemes(g2p, "很长"), "ㄏㄣ3ㄔㄤ2");
  // An entry may hold more syllables than its key has characters: two characters give three here.
  // Its pinyin still goes through tone sandhi, so ni3 before hao3 comes out as 2.
  EXPECT_EQ(g2pPhonemes(MandarinG2P(dict, MandarinCustomLexicon::parse("你好 ni3 hao3 ma5\n")), "你好"),
            "ㄋㄧ2ㄏㄠ3ㄇㄚ5");
  MandarinG2P later(dict, nullptr, nullptr);
  EXPECT_EQ(g2pPhonemes(later, "长大"), "ㄓㄤ3ㄉㄚ4");
  // Replacing the lexicon on a value already in use takes effect at the next call, and the new
  // entry beats the dictionary reading just checked.
  later.setCustomLexicon(MandarinCustomLexicon::parse("长大 chang2 da4\n"));
  EXPECT_EQ(g2pPhonemes(later, "长大"), "ㄔㄤ2ㄉㄚ4");
}

TEST_F(MandarinG2pwFiles, ThePolyphoneModelOverridesTheDictionaryPick) {
  const auto dict = g2pFixtureDict();
  // Row 2 serves 长 in 很长. Row 511 is the token position 长 would have after 510 characters, so a
  // pick made there despite the limit would show up as ㄓㄤ3.
  const auto choosing = model(testing::g2pwLogitsTable({{2, {0, 0, 0, 0, 5, 1}}, {511, {0, 0, 0, 0, 5, 1}}}));
  // 很 keeps tone 3 although the picked reading after it is also tone 3, unlike 很 before 好 in 我很好.
  EXPECT_EQ(g2pPhonemes(MandarinG2P(dict, nullptr, choosing), "很长"), "ㄏㄣ3ㄓㄤ3");
  std::string longText;
  for (int k = 0; k < 510; ++k) longText += "你";
  // Past the limit the model gives no answer for 长, so its dictionary reading ㄔㄤ2 stays.
  EXPECT_TRUE(g2pPhonemes(MandarinG2P(dict, nullptr, choosing), longText + "长").ends_with("ㄋㄧ3ㄔㄤ2"));

  testing::LogCapture log;
  const auto silent = model(testing::g2pwLogitsTable({}), OnnxType::float32, false);
  // A failed prediction does not fail the request: the dictionary reading is used and one warning
  // is logged.
  EXPECT_EQ(g2pPhonemes(MandarinG2P(dict, nullptr, silent), "很长"), "ㄏㄣ3ㄔㄤ2");
  EXPECT_EQ(log.lines("MandarinG2P"),
            (std::vector<std::string>{"WARN g2pW disambiguation failed (g2pW model output 'logits' is missing) "
                                      "\u2014 falling back to dict pick"}));
}

TEST_F(MandarinG2pwFiles, CancellationAtThePolyphoneModelTravelsUnlogged) {
  const auto choosing = model(testing::g2pwLogitsTable({{2, {0, 0, 0, 0, 5, 1}}}));
  const MandarinG2P g2p(g2pFixtureDict(), nullptr, choosing);
  testing::LogCapture log;
  // The request waits on the model's actor behind a held job while it is cancelled.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // This job must be queued before the task is spawned. It occupies the model's executor until the
  // promise is set, so the request cannot finish early.
  choosing->executor().enqueue([released] { released.wait(); }, korvello::TaskPriority::utility);
  auto handle = korvello::spawn(korvello::TaskPriority::utility, choosing->executor(),
                                [&g2p]() -> korvello::Task<std::string> { co_return co_await g2p.phonemize("很长"); });
  handle.cancel();
  // Releasing only after the cancel makes the outcome certain; in the other order the request
  // could complete first.
  release.set_value();
  EXPECT_THROW(korvello::testing::blockingWait([&] { return handle.value(); }), korvello::CancellationError);
  // Cancellation must not be taken for a model failure, which would log the fallback warning and
  // return phonemes.
  EXPECT_TRUE(log.lines("MandarinG2P").empty());
}

TEST(MandarinPipeline, LooksLikeHanziAtEachRangeEnd) {
  for (std::u32string scalar : {U"\u4E00", U"\u9FFF", U"\u3400", U"\u4DBF", U"\uF900", U"\uFAFF", U"\U00020000",
                                U"\U0002FA1F", U"\U00030000", U"\U0003134F", U"\u3007"}) {
    // The leading "a" shows that one ideograph anywhere in the text is enough.
    EXPECT_TRUE(MandarinG2P::looksLikeHanzi("a" + korvello::text::fromUtf32(scalar))) << static_cast<int>(scalar[0]);
  }
  // These are the scalars just outside the ranges, such as U+4DFF below U+4E00 and U+A000 above
  // U+9FFF, then kana, Latin text and the empty string.
  for (std::u32string scalar : {U"\u4DFF", U"\uA000", U"\u33FF", U"\uFB00", U"\U0002FA20", U"\U00031350",
                                U"\u3041", U"\u30A2", U"pinyin", U""}) {
    // For the empty string scalar[0] is the terminating null, so the failure message can still be
    // built.
    EXPECT_FALSE(MandarinG2P::looksLikeHanzi(korvello::text::fromUtf32(scalar))) << static_cast<int>(scalar[0]);
  }
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "MandarinBertTokenizer", answers) {
  answers.value("defaultMaxLength", MandarinBertTokenizer::defaultMaxLength);
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "MandarinG2P", answers) {
  const MandarinG2P first(g2pFixtureDict(), nullptr, nullptr);
  const MandarinG2P second(g2pFixtureDict(), nullptr, nullptr);
  // Two values built alike must each own a lexicon object, so the addresses differ while the
  // contents both equal the empty lexicon. The longest key of an empty lexicon counts 0
  // characters.
  const bool holds = &first.customLexicon() != &second.customLexicon() &&
                     first.customLexicon() == MandarinCustomLexicon::empty() &&
                     second.customLexicon() == MandarinCustomLexicon::empty() &&
                     first.customLexicon().maxKeyCharCount() == 0;
  answers.object("customLexicon", holds,
                 "entries " + std::to_string(first.customLexicon().count()) + ", longest key " +
                     std::to_string(first.customLexicon().maxKeyCharCount()));
}

}  // namespace
}  // namespace sondrel
