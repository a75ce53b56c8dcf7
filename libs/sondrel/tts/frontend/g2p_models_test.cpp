// The English and multilingual grapheme-to-phoneme models on scripted
// stand-ins in a private home: input builders, greedy decoding, output
// filtering, load failures and the switch that softens them.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/testing/starting_values.h"
#include "core/scratch_files.h"
#include "libs/sondrel/testing/child_process.h"
#include "libs/sondrel/testing/g2p_test_models.h"
#include "libs/sondrel/testing/home_directory_override.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/testing/offline_diarizer_test_models.h"
#include "libs/sondrel/tts/frontend/g2p_model.h"
#include "libs/sondrel/tts/frontend/multilingual_g2p_model.h"
#include "platform/mlmodel/ml_model_error.h"

namespace sondrel {
namespace {

using G2PResult = std::optional<std::vector<std::string>>;

// Entries that must load sit beside ones that must not: `a`, `b` and `é` make 3 graphemes, and
// keys 4, 5, 6, 7, 8 (from "+8") and -1 make 6 phonemes. The bos value is 2^40 and the unk value
// is a string, so neither replaces its default. There is no eos entry, so eos stays 2, which the
// scripts below use to end decoding.
constexpr const char* kG2PTestVocab = R"({
  "grapheme_to_id": {"a": 4, "b": 5, "\u00e9": 6, "ab": 9, "": 7},
  "id_to_phoneme": {"4": "A", "5": "B", "6": "C", "7": "D", "+8": "E", "-1": "N", "x1": "bad"},
  "bos_token_id": 1099511627776, "unk_token_id": "9"
})";

// A private home whose Kokoro folder the models read.
class G2PHome {
public:
  G2PHome() : scratch_(korvello::PrivateScratchDirectory::create("tts-g2p")), override_(std::filesystem::path(scratch_.path())) {
    std::filesystem::create_directories(kokoro());
  }
  std::filesystem::path kokoro() const { return std::filesystem::path(scratch_.path()) / ".cache/sondrel/Models/kokoro"; }

  // Writes all three files an English load needs. A test that wants a broken or missing piece
  // calls this first and then overwrites or removes that piece, so the rest still loads.
  void writeEnglish(const std::vector<std::vector<float>>& table, bool float16 = false,
                    const std::string& vocab = kG2PTestVocab) const {
    korvello::writeFileContents((kokoro() / "g2p_vocab.json").string(), vocab);
    testing::writeTestModel(kokoro() / "G2PEncoder.mlmodelc", testing::englishG2PEncoderStandIn());
    testing::writeTestModel(kokoro() / "G2PDecoder.mlmodelc", testing::englishG2PDecoderStandIn(table, float16));
  }
  void writeMultilingual(const std::vector<std::vector<float>>& table, bool float16 = false) const {
    testing::writeTestModel(kokoro() / "MultilingualG2PEncoder.mlmodelc", testing::multilingualG2PEncoderStandIn());
    testing::writeTestModel(kokoro() / "MultilingualG2PDecoder.mlmodelc",
                            testing::multilingualG2PDecoderStandIn(table, float16));
  }

private:
  // Member order matters: the directory must exist before the override takes its path, and as
  // members are destroyed in reverse, the override goes before the directory does.
  korvello::PrivateScratchDirectory scratch_;
  testing::HomeDirectoryOverride override_;
};

G2PResult englishPhonemes(G2PModel& model, const std::string& word) {
  // The lambda may capture by reference because the wait blocks until the task is done, so `model`
  // and `word` outlive it. An error thrown in the task comes out of this call, which the failure
  // tests rely on.
  return korvello::testing::blockingWait([&]() -> korvello::Task<G2PResult> { co_return co_await model.phonemize(word); });
}

G2PResult multilingualPhonemes(MultilingualG2PModel& model, const std::string& word, MultilingualG2PLanguage language) {
  return korvello::testing::blockingWait(
      [&]() -> korvello::Task<G2PResult> { co_return co_await model.phonemize(word, language); });
}

// The English decoder's step with T ids reads row T + 1: picks[k] is the k-th pick.
std::vector<std::vector<float>> englishScript(std::vector<std::int64_t> picks, std::int64_t width = 10) {
  // Two filler rows come first because the first step holds only bos, so T = 1 and it reads row 2.
  // With picks {4, 2}, row 2 gives 4 and row 3 gives 2, the eos.
  picks.insert(picks.begin(), 2, -1);
  return testing::g2pPickTable(picks, width);
}

TEST(G2PModelBuilders, EncoderIdsPositionsAndMask) {
  const G2PModel::GraphemeMap map = {{"a", 4}, {"\u00e9", 6}};
  EXPECT_EQ(g2pEncoderInputIds("z", map, 1, 2, 3), (std::vector<std::int32_t>{1, 3, 2}));
  EXPECT_EQ(g2pEncoderInputIds("", map, 1, 2, 3), (std::vector<std::int32_t>{1, 2}));
  // The input is four code points but three characters: `e` and the combining accent compose to
  // `é`, id 6. `A` becomes unk, since the lookup does not fold case.
  EXPECT_EQ(g2pEncoderInputIds("ae\u0301A", map, 1, 2, 3), (std::vector<std::int32_t>{1, 4, 6, 3, 2}));
  EXPECT_EQ(g2pDecoderPositionIds(3), (std::vector<std::int32_t>{2, 3, 4}));
  EXPECT_EQ(g2pCausalMask(1), (std::vector<float>{0}));
  // Read in rows of three: row 0 hides columns 1 and 2, row 1 hides column 2, row 2 hides nothing.
  EXPECT_EQ(g2pCausalMask(3), (std::vector<float>{0, -10000, -10000, 0, 0, -10000, 0, 0, 0}));
}

TEST(G2PModelDecoding, ScriptedPicksGiveTheirSymbols) {
  struct G2PScriptRow {
    const char* what;
    std::string word;
    std::vector<std::int64_t> picks;
    bool float16;
    G2PResult expected;
  };
  // 64 is the decoder's limit on picked ids. No pick here is eos, so only that limit can stop the
  // loop, and each 5 becomes one "B".
  std::vector<std::int64_t> neverEnds(64, 5);
  // An empty word still gives the encoder bos and eos, so the decoder runs and its script decides
  // the answer. When eos comes first the result is absent, not an empty list. In the last row 0,
  // 1, 3 and 9 have no entry in the vocabulary; they add nothing but do not end decoding, so the 4
  // after them still gives "A".
  const std::vector<G2PScriptRow> rows = {
      {"an empty word still decodes", "", {4, 2}, false, std::vector<std::string>{"A"}},
      {"a first pick of eos", "ab", {2}, false, std::nullopt},
      {"never eos: exactly 64 ids", "a", neverEnds, false, std::vector<std::string>(64, "B")},
      {"0, bos, unk and unknown ids are skipped", "b", {0, 1, 3, 9, 4, 2}, true, std::vector<std::string>{"A"}},
  };
  for (const G2PScriptRow& row : rows) {
    // Each row needs a new home and a new model, because a model keeps what it has loaded and
    // would go on answering from the first row's table.
    G2PHome home;
    home.writeEnglish(englishScript(row.picks), row.float16);
    G2PModel model;
    EXPECT_EQ(englishPhonemes(model, row.word), row.expected) << row.what;
  }
  // A tie takes the lower index.
  G2PHome home;
  auto table = englishScript({6, 2});
  // Row 2 is what the first step reads. Ids 6 and 7 now share the top value there; taking 6 gives
  // "C", while taking 7 would give "D".
  table[2][7] = 1.0f;
  home.writeEnglish(table);
  G2PModel model;
  EXPECT_EQ(englishPhonemes(model, "a"), (std::vector<std::string>{"C"}));
}

TEST(G2PModelDecoding, LogitsOfAnotherRankAreADecoderFailure) {
  G2PHome home;
  home.writeEnglish(englishScript({4, 2}));
  // Only the decoder is replaced, so the vocabulary and the encoder still load and the error can
  // come only from decoding. `g2pGreedyPick` gives none for logits that are not rank 3, and the
  // model reports that as a failed prediction.
  testing::writeTestModel(home.kokoro() / "G2PDecoder.mlmodelc", testing::englishG2PFlatDecoderStandIn(englishScript({4, 2})));
  G2PModel model;
  try {
    englishPhonemes(model, "a");
    ADD_FAILURE() << "no error";
  } catch (const G2PModel::G2PModelError& error) {
    EXPECT_EQ(error.errorCase(), G2PModel::G2PModelError::Case::decoderPredictionFailed);
    EXPECT_STREQ(error.what(), "G2P decoder prediction failed.");
  }
}

// The failure's text and whether it is the model's own error.
struct G2PLoadFailure {
  // Empty when the load succeeded.
  std::string text;
  bool ownError = false;
};

// Loads without decoding, so only load errors are seen. The model's own error type is told apart
// from other standard exceptions, which keep their text but leave `ownError` false.
G2PLoadFailure englishLoadFailure(G2PModel& model) {
  try {
    korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await model.ensureLoaded(); });
  } catch (const G2PModel::G2PModelError& error) {
    return {error.what(), true};
  } catch (const std::exception& error) {
    return {error.what(), false};
  }
  return {"", false};
}

TEST(G2PModelLoading, FailuresCarryTheirTexts) {
  G2PHome home;
  const std::string kokoro = home.kokoro().string();
  // One model serves the whole test: a failed load must leave it able to try again. The files are
  // put right in the order they are checked, vocabulary, encoder, decoder, so each call gets one
  // step further than the last.
  G2PModel model;
  EXPECT_EQ(englishLoadFailure(model).text, "Failed to load G2P g2p_vocab.json: g2p_vocab.json not found at " + kokoro +
                                                "/g2p_vocab.json");
  struct G2PVocabRow {
    std::string vocab;
    bool invalidStructure;
  };
  // Text that does not parse passes the parser's own error on; JSON that parses but has the wrong
  // shape is the model's error. 4294967296 is 2^32, one more than 32 bits can hold. A grapheme id
  // that large fails the load, whereas an oversized `bos_token_id` is merely ignored.
  const std::vector<G2PVocabRow> vocabRows = {
      {"not json", false},
      {"[]", true},
      {R"({"grapheme_to_id": {}})", true},
      {R"({"grapheme_to_id": {"a": "4"}, "id_to_phoneme": {}})", true},
      {R"({"grapheme_to_id": {"a": 4294967296}, "id_to_phoneme": {}})", true},
      {R"({"grapheme_to_id": {"a": 4}, "id_to_phoneme": {"4": 4}})", true},
  };
  for (const G2PVocabRow& row : vocabRows) {
    korvello::writeFileContents(home.kokoro() / "g2p_vocab.json", row.vocab);
    const G2PLoadFailure failure = englishLoadFailure(model);
    if (row.invalidStructure) {
      EXPECT_EQ(failure.text, "Failed to load G2P g2p_vocab.json: invalid JSON structure") << row.vocab;
    } else {
      EXPECT_FALSE(failure.ownError) << row.vocab;
      // The wording belongs to the JSON reader, so only its presence is checked.
      EXPECT_FALSE(failure.text.empty());
    }
  }
  // A good vocabulary replaces the last bad one, so the load now reaches the models. Both are
  // missing at this point, and the encoder is the one reported.
  korvello::writeFileContents(home.kokoro() / "g2p_vocab.json", kG2PTestVocab);
  EXPECT_EQ(englishLoadFailure(model).text,
            "Failed to load G2P model: G2PEncoder.mlmodelc not found at " + kokoro + "/G2PEncoder.mlmodelc");
  testing::writeTestModel(home.kokoro() / "G2PEncoder.mlmodelc", testing::englishG2PEncoderStandIn());
  EXPECT_EQ(englishLoadFailure(model).text,
            "Failed to load G2P model: G2PDecoder.mlmodelc not found at " + kokoro + "/G2PDecoder.mlmodelc");
  // A model the runtime cannot load passes its own error on.
  std::filesystem::create_directories(home.kokoro() / "G2PDecoder.mlmodelc");
  // Called directly rather than through `englishLoadFailure`, which would keep only the text; here
  // the error's type and code matter.
  try {
    korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await model.ensureLoaded(); });
    ADD_FAILURE() << "no error";
  } catch (const korvello::MLModelError& error) {
    // The empty directory satisfies the model's own existence check, so its "not found" text is
    // not used and the runtime's error arrives unwrapped.
    EXPECT_EQ(error.errorCode(), korvello::MLModelErrorCode::modelNotFound);
  }
}

TEST(G2PModelLoading, VocabularyKeysCountsAndALoadThatStays) {
  G2PHome home;
  home.writeEnglish(englishScript({6, 2}));
  G2PModel model;
  // Must be in place before the load, whose two log lines are compared below.
  testing::LogCapture log;
  korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await model.ensureLoaded(); });
  // "ab" and "" are no single character; "x1" is no integer.
  EXPECT_EQ(log.lines("G2PModel"), (std::vector<std::string>{"INFO Loaded G2P vocab (3 graphemes, 6 phonemes)",
                                                            "INFO Loaded G2P models"}));
  // Keys are parsed as signed integers, so "+8" is stored as 8 and "-1" as -1.
  EXPECT_EQ(model.idToPhoneme()->at(8), "E");
  EXPECT_EQ(model.idToPhoneme()->at(-1), "N");
  EXPECT_EQ(model.bosTokenId(), 1);  // beyond 32 bits: kept
  EXPECT_EQ(model.unkTokenId(), 3);  // not an integer: kept
  EXPECT_EQ(model.encoder()->configuration().computeUnits, korvello::MLComputeUnits::cpuOnly);
  EXPECT_EQ(model.logger().subsystem(), "com.sondrel.tts");
  // A decomposed "é" finds the composed key.
  EXPECT_EQ(englishPhonemes(model, "e\u0301"), (std::vector<std::string>{"C"}));

  // With the folder gone, a second read would fail. That the next two calls succeed shows that the
  // loaded vocabulary and models are kept and `ensureLoaded` returns early.
  std::filesystem::rename(home.kokoro(), home.kokoro().parent_path() / "moved");
  korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await model.ensureLoaded(); });
  // The script picks 6 and then eos whatever the word, hence "C" for "a" as well.
  EXPECT_EQ(englishPhonemes(model, "a"), (std::vector<std::string>{"C"}));
}

TEST(MultilingualG2PLanguageTest, CodesPrefixesAndVoices) {
  EXPECT_EQ(prefix(MultilingualG2PLanguage::spanish), "<spa>: ");
  EXPECT_EQ(charsiuCode(MultilingualG2PLanguage::brazilianPortuguese), "por-bz");
  // Each language must survive the trip to its raw value and back, so a new one needs an entry in
  // both directions.
  for (MultilingualG2PLanguage language : allMultilingualG2PLanguages()) {
    EXPECT_EQ(multilingualG2PLanguageFromRawValue(rawValue(language)), language);
  }
  EXPECT_EQ(multilingualG2PLanguageFromRawValue("ENG-US"), std::nullopt);
  struct VoiceRow {
    const char* voice;
    std::optional<MultilingualG2PLanguage> language;
  };
  // Two lower-case letters are enough, as "jm" shows, but one is not. Both `jf` and `jm` are
  // Japanese, so the second letter does not change the language. An unknown prefix or an
  // upper-case one gives none.
  for (const VoiceRow& row : {VoiceRow{"jf_alpha", MultilingualG2PLanguage::japanese},
                              VoiceRow{"jm", MultilingualG2PLanguage::japanese},
                              VoiceRow{"af_heart", MultilingualG2PLanguage::americanEnglish},
                              VoiceRow{"zm_yunxi", MultilingualG2PLanguage::mandarinChinese},
                              VoiceRow{"j", std::nullopt}, VoiceRow{"", std::nullopt}, VoiceRow{"xx_y", std::nullopt},
                              VoiceRow{"JF_alpha", std::nullopt}}) {
    EXPECT_EQ(fromKokoroVoice(row.voice), row.language) << row.voice;
  }
}

TEST(MultilingualG2PBuilders, BytesInAndCharactersOut) {
  const std::vector<std::int32_t> ids = multilingualG2PEncoderIds("\u00e9", MultilingualG2PLanguage::french);
  ASSERT_EQ(ids.size(), 9u);  // "<fra>: " and the two bytes of "é"
  EXPECT_EQ(ids[0], '<' + 3);
  // `é` is the bytes 195 and 169 in UTF-8, and each id is the byte plus 3.
  EXPECT_EQ(ids[7], 198);
  EXPECT_EQ(ids[8], 172);

  const auto bytes = [](std::string_view text) {
    std::vector<std::int32_t> out;
    // The loop variable must be unsigned: where `char` is signed, byte 0xC3 would be -61 and give
    // -58 instead of 198.
    for (unsigned char c : text) out.push_back(c + 3);
    return out;
  };
  std::vector<std::int32_t> withSpecials = bytes("ab");
  // Byte ids run from 3 to 258, so these four lie outside on either side. They are put between the
  // two letters to show that they are dropped without ending or splitting the text.
  withSpecials.insert(withSpecials.begin() + 1, {0, 2, 259, 300});
  EXPECT_EQ(multilingualG2PCharacters(withSpecials), (std::vector<std::string>{"a", "b"}));
  // A lone lead byte is not valid UTF-8, so there is no result at all.
  EXPECT_EQ(multilingualG2PCharacters(bytes("\xC3")), std::nullopt);
  EXPECT_EQ(multilingualG2PCharacters({}), std::nullopt);
  EXPECT_EQ(multilingualG2PCharacters(bytes("a b\t\u00A0c\nd")), (std::vector<std::string>{"a", "b", "c", "\n", "d"}));
  // Text made only of blanks gives an empty list, unlike no ids at all, which give none.
  EXPECT_EQ(multilingualG2PCharacters(bytes(" \t")), std::vector<std::string>{});
}

TEST(MultilingualG2PDecoding, ScriptedPicksGiveTheirCharacters) {
  struct MultilingualRow {
    const char* what;
    std::vector<std::int64_t> picks;
    bool float16;
    G2PResult expected;
  };
  // 'h' is 104, so pick 107 decodes to "h". Id 1 ends decoding; as the first pick it leaves no
  // ids, hence no result. The last row never picks 1, so only the limit of 128 ids stops it.
  const std::vector<MultilingualRow> rows = {
      {"bytes until 1", {'h' + 3, 'i' + 3, 1}, false, std::vector<std::string>{"h", "i"}},
      {"a first pick of 1", {1}, false, std::nullopt},
      {"128 ids stop the decoding", std::vector<std::int64_t>(128, 'a' + 3), true, std::vector<std::string>(128, "a")},
  };
  for (const MultilingualRow& row : rows) {
    G2PHome home;
    // Unlike the English script, this table has no filler rows: the first pick is row 0. A width
    // of 300 leaves room for every byte id up to 258.
    home.writeMultilingual(testing::g2pPickTable(row.picks, 300), row.float16);
    MultilingualG2PModel model;
    EXPECT_EQ(multilingualPhonemes(model, "word", MultilingualG2PLanguage::spanish), row.expected) << row.what;
  }
}

// Both models with their decoder missing: the text of what each call gave.
std::string g2pMissingDecoderOutcome() {
  G2PHome home;
  home.writeEnglish(englishScript({4, 2}));
  home.writeMultilingual(testing::g2pPickTable({1}, 8));
  // Removed after everything was written, so each load gets as far as it can and fails on the
  // decoder alone.
  std::filesystem::remove_all(home.kokoro() / "G2PDecoder.mlmodelc");
  std::filesystem::remove_all(home.kokoro() / "MultilingualG2PDecoder.mlmodelc");
  std::string outcome;
  G2PModel english;
  try {
    outcome += englishPhonemes(english, "a") ? "english: words\n" : "english: absent\n";
  } catch (const G2PModel::G2PModelError& error) {
    // The case is written as its number, so the outcome can cross a process boundary as plain text
    // and be compared there.
    outcome += "english: " + std::to_string(static_cast<int>(error.errorCase())) + "\n";
  }
  MultilingualG2PModel multilingual;
  try {
    outcome += multilingualPhonemes(multilingual, "a", MultilingualG2PLanguage::french) ? "multilingual: words\n"
                                                                                          : "multilingual: absent\n";
  } catch (const MultilingualG2PError& error) {
    outcome += "multilingual: " + std::to_string(static_cast<int>(error.errorCase())) + "\n";
  }
  return outcome;
}

// The child's only answer is its standard output, flushed at once so that the parent gets it
// however the child goes on to end.
const bool kG2PChildScenarios = testing::serveChildScenarios({
    {"g2p-missing-decoder", [] { std::cout << g2pMissingDecoderOutcome() << std::flush; }},
});

TEST(G2PUnavailable, ACIVariableChangesNothing) {
  ASSERT_FALSE(kG2PChildScenarios);
  testing::ChildOptions options;
  // The variable is set for a child process only, leaving this process and its other tests
  // unaffected.
  options.environment = {{"CI", "1"}};
  const testing::ChildResult child = testing::runChildScenario("g2p-missing-decoder", options);
  EXPECT_EQ(child.exitStatus, 0) << child.standardError;
  // Both errors are still thrown: 1 is `modelLoadFailed` for English, and 0 is the multilingual
  // error's case number. An "absent" here would mean that the variable had softened the failure.
  EXPECT_EQ(child.standardOutput, "english: 1\nmultilingual: 0\n");
}

TEST(G2PUnavailable, TheSwitchMakesLoadFailuresAbsentWithAWarning) {
  setAbsentWhenUnavailable(true);
  testing::LogCapture log;
  const std::string outcome = g2pMissingDecoderOutcome();
  // The switch is process-wide, so it goes back off before the checks; later tests expect load
  // failures to be thrown.
  setAbsentWhenUnavailable(false);
  EXPECT_EQ(outcome, "english: absent\nmultilingual: absent\n");
  // The vocabulary loads before the missing decoder is noticed, so its line comes first and no
  // line says that the models loaded. The warning mentions CI, but the switch alone brings it
  // about.
  EXPECT_EQ(log.lines("G2PModel"), (std::vector<std::string>{"INFO Loaded G2P vocab (3 graphemes, 6 phonemes)",
                                                            "WARN G2P unavailable in CI, returning nil for word: a"}));
  EXPECT_EQ(log.lines("MultilingualG2PModel"),
            (std::vector<std::string>{"WARN Multilingual G2P unavailable in CI, returning nil for word: a"}));
}

// Reports a model that has just been made and never asked to load, so the encoder and decoder
// appear in their starting state.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "MultilingualG2PModel", answers) {
  const MultilingualG2PModel model;
  answers.text("logger.subsystem", model.logger().subsystem());
  answers.text("logger.category", model.logger().category());
  answers.value("byteOffset", MultilingualG2PModel::byteOffset);
  answers.value("maxDecodeSteps", MultilingualG2PModel::maxDecodeSteps);
  answers.state("encoder", korvello::testing::absence(model.encoder()));
  answers.state("decoder", korvello::testing::absence(model.decoder()));
}

}  // namespace
}  // namespace sondrel
