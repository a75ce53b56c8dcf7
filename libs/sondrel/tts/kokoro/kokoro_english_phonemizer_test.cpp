// The Kokoro English phonemizer on the lexicon fixture, with a scripted word
// model that records the words it is asked.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/json.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/tts/kokoro/kokoro_english_phonemizer.h"
#include "libs/sondrel/tts/kokoro/kokoro_types.h"

namespace sondrel {
namespace {

// The test and the model's closure share one instance. Tests set the answers and the failing word
// beforehand and then read back the asked list, whose order is the call order.
struct KokoroScriptedWords {
  std::map<std::string, std::vector<std::string>> answers;
  std::string failingWord;
  std::vector<std::string> asked;
};

// Each value must be a JSON array of strings, one phoneme token per element. The tokens stay
// separate here and are joined by the phonemizer.
LexiconWordMap kokoroFixtureMap(const korvello::Json& object) {
  LexiconWordMap map;
  for (const auto& [word, tokens] : object.items()) map[word] = tokens.get<std::vector<std::string>>();
  return map;
}

// The caller keeps its own pointer to the script, so answers can still be added and the asked
// words read after the phonemizer is built. Custom entries stay empty unless a test sets them.
KokoroAneEnglishPhonemizer kokoroFixturePhonemizer(const std::shared_ptr<KokoroScriptedWords>& script) {
  const korvello::Json root = korvello::parseJson(korvello::readFileContents(KORVELLO_TTS_LEXICON));
  KokoroAneEnglishPhonemizer phonemizer;
  phonemizer.wordToPhonemes = kokoroFixtureMap(root.at("lower"));
  phonemizer.caseSensitiveWordToPhonemes = kokoroFixtureMap(root.at("caseSensitive"));
  // ";" and "%" are left out on purpose of the rows below, which expect such tokens to vanish from
  // the result.
  phonemizer.allowedPunctuation = {",", ".", "!", "?"};
  // The captured script lives in the closure, not in the coroutine frame, so the phonemizer must
  // stay alive until the returned task ends.
  phonemizer.wordModel = [script](std::string word) -> korvello::Task<std::optional<std::vector<std::string>>> {
    // Recorded before the failure check, so a word that makes the model throw still shows up in
    // the asked list.
    script->asked.push_back(word);
    if (word == script->failingWord) throw std::runtime_error("model broke");
    const auto found = script->answers.find(word);
    // No value means the model has no answer and the word is skipped, while the throw above ends
    // the whole call.
    if (found == script->answers.end()) co_return std::nullopt;
    co_return found->second;
  };
  return phonemizer;
}

// Capturing by reference holds because the wait blocks until the task has finished, while both
// parameters are still alive.
std::string kokoroPhonemize(const KokoroAneEnglishPhonemizer& phonemizer, std::string text) {
  return korvello::testing::blockingWait(
      [&]() -> korvello::Task<std::string> { co_return co_await phonemizer.phonemize(text); });
}

// A call that succeeds gives "no error" instead of a test failure, so the caller's comparison
// shows what was expected.
std::string kokoroPhonemizeFailure(const KokoroAneEnglishPhonemizer& phonemizer, std::string text) {
  try {
    kokoroPhonemize(phonemizer, std::move(text));
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

TEST(KokoroEnglishPhonemizerText, LexiconKeysAndTokens) {
  struct KeyRow {
    std::string word;
    std::string key;
  };
  // The escaped rows cover accents: precomposed capitals are lower-cased, and "E" followed by a
  // combining acute must end up as the same single character. A word of hyphens alone gives an
  // empty key.
  for (const KeyRow& row : {KeyRow{"Don't", "don't"}, KeyRow{"U.S.", "us"}, KeyRow{"well-known", "wellknown"},
                            KeyRow{"B2B", "b2b"}, KeyRow{"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},
                            KeyRow{"E\xCC\x81t\xC3\xA9!", "\xC3\xA9t\xC3\xA9"}, KeyRow{"--", ""},
                            KeyRow{"50%", "50"}}) {
    EXPECT_EQ(lexiconKey(row.word), row.key) << row.word;
  }
  using Tokens = std::vector<std::string>;
  struct TokenRow {
    std::string text;
    Tokens tokens;
  };
  // An apostrophe inside a word stays in it, a trailing one becomes its own token, and a leading
  // one stays with "'Twas" but is split from "'twasn" and "'hello". A hyphen stays in the word,
  // even at its start.
  for (const TokenRow& row : {TokenRow{"don't stop", {"don't", "stop"}}, TokenRow{"dogs' toys", {"dogs", "'", "toys"}},
                              TokenRow{"'Twas night", {"'Twas", "night"}}, TokenRow{"'twasn", {"'", "twasn"}},
                              TokenRow{"'hello", {"'", "hello"}}, TokenRow{"Hello, world.", {"Hello", ",", "world", "."}},
                              TokenRow{"well-known 50%\n-x", {"well-known", "50", "%", "-x"}},
                              TokenRow{"  \t ", {}}}) {
    EXPECT_EQ(KokoroAneEnglishPhonemizer::tokenize(row.text), row.tokens) << row.text;
  }
}

TEST(KokoroEnglishPhonemizerWords, RulesOnTheFixture) {
  struct PhonemeRow {
    std::string text;
    std::string phonemes;
    std::vector<std::string> asked;
  };
  auto script = std::make_shared<KokoroScriptedWords>();
  script->answers["x"] = {"ˈɛ", "k", "s"};
  const KokoroAneEnglishPhonemizer phonemizer = kokoroFixturePhonemizer(script);
  // The rows also pin the spacing: a mark attaches to the word before it, a mark at the start is
  // followed by a space, and dropped tokens leave no extra space behind.
  const std::vector<PhonemeRow> rows{
      {"  Hello, world.  ", "həlˈoʊ, wˈɜːld.", {}},
      {"don\xE2\x80\x99t", "dˈoʊnt", {}},
      {"'Twas", "twˈɑːz", {}},
      // The letters win over the lexicon's "ai".
      {"AI", "ˈeɪ ˈaɪ", {}},
      // The lexicon before the acronym rule.
      {"NASA", "nˈæsɐ", {}},
      {"FBI", "ˈɛf bˈiː ˈaɪ", {}},
      {"well-known", "wˈɛl nˈoʊn", {}},
      {"-x", "ˈɛks", {"x"}},
      {"hello -- % ;", "həlˈoʊ", {}},
      {", hello", ", həlˈoʊ", {}},
  };
  for (const PhonemeRow& row : rows) {
    // Without this, a row would also see the words asked by the rows before it.
    script->asked.clear();
    EXPECT_EQ(kokoroPhonemize(phonemizer, row.text), row.phonemes) << row.text;
    EXPECT_EQ(script->asked, row.asked) << row.text;
  }
}

TEST(KokoroEnglishPhonemizerWords, CustomLexiconAndMissingLetters) {
  auto script = std::make_shared<KokoroScriptedWords>();
  KokoroAneEnglishPhonemizer phonemizer = kokoroFixturePhonemizer(script);
  phonemizer.customLexicon = {{"Meet", "CUSTOM1"}, {"world", "CUSTOM2"}};
  // "World" finds the entry "world", so the custom lookup also matches across case, while "the"
  // still comes from the fixture.
  EXPECT_EQ(kokoroPhonemize(phonemizer, "Meet the World"), "CUSTOM1 ðˈə CUSTOM2");

  // Without the letters "AI" falls back to the lexicon, with a warning.
  phonemizer.caseSensitiveWordToPhonemes.erase("I");
  testing::LogCapture log;
  EXPECT_EQ(kokoroPhonemize(phonemizer, "AI"), "ˌeɪˈaɪ");
  EXPECT_EQ(log.lines("KokoroAneEnglishPhonemizer"),
            (std::vector<std::string>{"WARN Letter-name override 'AI' unspellable (missing per-letter lexicon "
                                      "entries); falling back to the bundled pronunciation"}));
  // An empty entry sends the word on; no "N" to spell it, so the model is asked.
  phonemizer.wordToPhonemes["nasa"] = {};
  script->answers["nasa"] = {"n", "æ", "s", "ə"};
  // The four tokens are joined without separators. The model received the lower-cased key, not the
  // word as written.
  EXPECT_EQ(kokoroPhonemize(phonemizer, "NASA"), "næsə");
  EXPECT_EQ(script->asked, (std::vector<std::string>{"nasa"}));
}

TEST(KokoroEnglishPhonemizerWords, ModelFailuresAndEmptyResults) {
  auto script = std::make_shared<KokoroScriptedWords>();
  script->failingWord = "qwzx";
  KokoroAneEnglishPhonemizer phonemizer = kokoroFixturePhonemizer(script);
  testing::LogCapture log;
  // The unknown word disappears together with its space, leaving one space between its neighbours.
  EXPECT_EQ(kokoroPhonemize(phonemizer, "hello zyxt world"), "həlˈoʊ wˈɜːld");
  EXPECT_EQ(log.lines("KokoroAneEnglishPhonemizer"),
            (std::vector<std::string>{"WARN G2P returned nil for word 'zyxt' — skipping"}));
  log.clear();
  // The model's own message must arrive unchanged, and the phonemes already found for "hello" are
  // not returned.
  EXPECT_EQ(kokoroPhonemizeFailure(phonemizer, "hello Qwzx"), "model broke");
  EXPECT_EQ(log.lines("KokoroAneEnglishPhonemizer"),
            (std::vector<std::string>{"WARN G2P failed on word 'qwzx': model broke"}));
  EXPECT_EQ(script->asked, (std::vector<std::string>{"zyxt", "qwzx"}));

  EXPECT_EQ(kokoroPhonemizeFailure(phonemizer, " \n "), "KokoroAne input processing failed: (empty input)");
  // With no mark allowed, "!!!" has tokens but yields nothing, which is a different error from
  // blank text. The message quotes the text trimmed.
  phonemizer.allowedPunctuation.clear();
  EXPECT_EQ(kokoroPhonemizeFailure(phonemizer, " !!! "),
            "KokoroAne input processing failed: produced no phonemes for input '!!!'");
}

}  // namespace
}  // namespace sondrel
