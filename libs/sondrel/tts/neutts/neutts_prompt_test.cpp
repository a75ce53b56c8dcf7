// NeuTTS prompts on the committed tokenizer fixture: the two layouts id by
// id, the text normalization, the window limit, the special-token lookups,
// code extraction and speaker references.
#include <gtest/gtest.h>

#include <set>

#include "core/file_io.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/tts/neutts/neutts_constants.h"
#include "libs/sondrel/tts/neutts/neutts_prompt.h"

namespace sondrel {
namespace {

using NeuTtsPromptIds = std::vector<std::int32_t>;
using NeuTtsPromptCase = NeuTtsPrompt::PromptError::Case;

// Holds the full tokenizer and a short reference for the layout tests, and writes cut-down
// tokenizers to a scratch directory for the lookup failures, leaving the committed fixture
// untouched.
class NeuTtsPromptTest : public ::testing::Test {
protected:
  // The fixture without the added tokens named.
  NeuTtsBpeTokenizer without(const std::set<std::string>& tokens) {
    korvello::Json json = korvello::parseJson(korvello::readFileContents(KORVELLO_NEUTTS_TOKENIZER));
    korvello::Json kept = korvello::Json::array();
    for (const auto& token : json["added_tokens"]) {
      // Entries that stay are copied whole, so the remaining added tokens keep their ids.
      if (!tokens.contains(token["content"].get<std::string>())) kept.push_back(token);
    }
    json["added_tokens"] = kept;
    // The counter gives each tokenizer its own file, t1.json, t2.json and so on, because one test
    // makes several.
    const auto path = std::filesystem::path(scratch_.path()) / ("t" + std::to_string(++files_) + ".json");
    korvello::writeFileContents(path.string(), json.dump());
    return NeuTtsBpeTokenizer(path);
  }

  const NeuTtsBpeTokenizer tokenizer_{KORVELLO_NEUTTS_TOKENIZER};
  // Codes 0 and 65535 are the two ends of the codebook; with 5 between them they appear in prompts
  // as 1024, 1029 and 66559.
  const NeuTtsPrompt::SpeakerReference reference_{{0, 5, 65535}, "the"};
  korvello::PrivateScratchDirectory scratch_ = korvello::PrivateScratchDirectory::create("neutts-prompt");
  int files_ = 0;
};

// Returns the caught error by value so that a test can check several of its properties. Other
// exceptions pass through, and an action that throws nothing ends in logic_error, which fails the
// test.
template <typename Action>
NeuTtsPrompt::PromptError neuTtsPromptErrorOf(Action action) {
  try {
    action();
  } catch (const NeuTtsPrompt::PromptError& error) {
    return error;
  }
  throw std::logic_error("no prompt error");
}

TEST_F(NeuTtsPromptTest, NeutralJoinsTheTextsWithABlankAndOtherEmotionsPutTheirTagBetween) {
  // "the hello world": "the" 116 257, " hello" 32 261, " world" 266.
  EXPECT_EQ(NeuTtsPrompt::build(tokenizer_, "hello world", reference_, "neutral"),
            (NeuTtsPromptIds{300, 116, 257, 32, 261, 266, 301, 302, 1024, 1029, 66559}));
  // "the", <|HAPPY|>, "hello world": no blank is inserted.
  EXPECT_EQ(NeuTtsPrompt::build(tokenizer_, "hello world", reference_, "happy"),
            (NeuTtsPromptIds{300, 116, 257, 307, 261, 266, 301, 302, 1024, 1029, 66559}));
  // Index 0 is the start tag and 1 and 2 are "the", so index 3 is where the emotion's tag must
  // stand.
  EXPECT_EQ(NeuTtsPrompt::build(tokenizer_, "aaa", reference_, "surprised")[3], 309);
}

// The curly and plain versions differ in the reference as well as in the spoken text, so equal ids
// show that both are normalized.
TEST_F(NeuTtsPromptTest, CurlyQuotesAndFullWidthLettersEncodeAsTheirPlainForms) {
  const NeuTtsPrompt::SpeakerReference curly{{1}, "it\u2019s \u201Cthe\u201D"};
  const NeuTtsPrompt::SpeakerReference plain{{1}, "it's \"the\""};
  EXPECT_EQ(NeuTtsPrompt::build(tokenizer_, "\u2018\uFF48\uFF45\uFF4C\uFF4C\uFF4F\u2019", curly, "sad"),
            NeuTtsPrompt::build(tokenizer_, "'hello'", plain, "sad"));
  // The circled digit U+2460 becomes a plain "1" under NFKC, just as the full-width letters become
  // ASCII.
  EXPECT_EQ(NeuTtsPrompt::normalizedText("\uFF48\uFF45\uFF4C\uFF4C\uFF4F \u2460"), "hello 1");
}

// The capital in "Happy" is the only difference from a known name, which pins the comparison as
// case-sensitive.
TEST_F(NeuTtsPromptTest, UnknownNamesListEveryChoice) {
  const auto emotion = neuTtsPromptErrorOf([&] { NeuTtsPrompt::build(tokenizer_, "x", reference_, "Happy"); });
  EXPECT_EQ(emotion.errorCase(), NeuTtsPromptCase::unknownEmotion);
  EXPECT_EQ(emotion.text(), "Happy");
  EXPECT_STREQ(emotion.what(),
               "Unknown emotion 'Happy'. Available: angry, disgusted, fearful, happy, neutral, sad, surprised");
  // Made through its factory, since build takes a finished reference and never sees a speaker's
  // name.
  EXPECT_STREQ(NeuTtsPrompt::PromptError::unknownSpeaker("Emily").what(),
               "Unknown speaker 'Emily'. Available: emily, paul, sophie, steven");
}

TEST_F(NeuTtsPromptTest, ThePrefillWindowHoldsExactly768Ids) {
  // An empty reference text and text encode as one blank: 4 ids before the
  // reference codes.
  NeuTtsPrompt::SpeakerReference reference{std::vector<std::int32_t>(764, 7), ""};
  // 764 codes and the 4 other ids fill the window exactly, which must still be accepted.
  EXPECT_EQ(NeuTtsPrompt::build(tokenizer_, "", reference, "neutral").size(), 768u);
  // One more code makes 769, the smallest count that is refused.
  reference.codes.push_back(7);
  const auto error = neuTtsPromptErrorOf([&] { NeuTtsPrompt::build(tokenizer_, "", reference, "neutral"); });
  EXPECT_EQ(error.errorCase(), NeuTtsPromptCase::promptTooLong);
  EXPECT_EQ(error.count(), 769u);
  EXPECT_EQ(error.limit(), 768u);
  EXPECT_STREQ(error.what(), "Prompt is 769 tokens; prefill window is 768. Use shorter text.");
}

// Several rows remove more than one token, and the error must name the one that build looks up
// first. This pins the lookup order as well as the message.
TEST_F(NeuTtsPromptTest, MissingSpecialTokensFailInLookupOrder) {
  // Each row holds the tokens removed, the emotion to build with and the token the error must
  // name. The neutral rows look up no emotion tag, so their first lookup is "<|speech_0|>".
  const std::vector<std::tuple<std::set<std::string>, std::string, std::string>> rows{
      {{"<|HAPPY|>", "<|speech_0|>", "<|TEXT_PROMPT_START|>"}, "happy", "<|HAPPY|>"},
      {{"<|speech_0|>", "<|TEXT_PROMPT_START|>", "<|TEXT_PROMPT_END|>", "<|SPEECH_GENERATION_START|>"},
       "neutral",
       "<|speech_0|>"},
      {{"<|TEXT_PROMPT_START|>", "<|TEXT_PROMPT_END|>", "<|SPEECH_GENERATION_START|>"},
       "neutral",
       "<|TEXT_PROMPT_START|>"},
      {{"<|TEXT_PROMPT_END|>", "<|SPEECH_GENERATION_START|>"}, "angry", "<|TEXT_PROMPT_END|>"},
      {{"<|SPEECH_GENERATION_START|>"}, "neutral", "<|SPEECH_GENERATION_START|>"},
  };
  for (const auto& [removed, emotion, token] : rows) {
    const NeuTtsBpeTokenizer tokenizer = without(removed);
    const auto error = neuTtsPromptErrorOf([&] { NeuTtsPrompt::build(tokenizer, "x", reference_, emotion); });
    EXPECT_EQ(error.errorCase(), NeuTtsPromptCase::missingSpecialToken);
    EXPECT_EQ(error.text(), token);
    EXPECT_EQ(std::string(error.what()), "Special token " + token + " missing from tokenizer vocabulary");
  }
  // Extraction needs the base id too, so it fails the same way without that token.
  const NeuTtsBpeTokenizer noSpeech = without({"<|speech_0|>"});
  EXPECT_EQ(neuTtsPromptErrorOf([&] { NeuTtsPrompt::extractCodes(NeuTtsPromptIds{1024}, noSpeech); }).text(),
            "<|speech_0|>");
}

TEST_F(NeuTtsPromptTest, CodesAreTheIdsWithinTheSpeechTokens) {
  // With the base at 1024, ids 1023 and 66560 lie just outside the range and 1024 and 66559 just
  // inside. The largest 32-bit id and a negative one must be dropped too.
  const NeuTtsPromptIds generated{1023, 1024, 66559, 66560, 303, 1500, -5, 2147483647};
  EXPECT_EQ(NeuTtsPrompt::extractCodes(generated, tokenizer_), (std::vector<std::int32_t>{0, 65535, 476}));
}

TEST_F(NeuTtsPromptTest, SpeakerReferencesDecodeOnlyCodesOfTheCodebook) {
  // The keys come in the opposite order to encoded(), and 12.0 checks that a whole number with a
  // fraction part is accepted.
  const auto reference = NeuTtsPrompt::SpeakerReference::decode(R"({"text": "Hi.", "codes": [0, 65535, 12.0]})");
  EXPECT_EQ(reference, (NeuTtsPrompt::SpeakerReference{{0, 65535, 12}, "Hi."}));
  // The 12.0 comes back as 12, since codes are stored as integers.
  EXPECT_EQ(reference.encoded(), R"({"codes":[0,65535,12],"text":"Hi."})");
  EXPECT_EQ(NeuTtsPrompt::SpeakerReference::decode(reference.encoded()), reference);

  // Pairs a document with a piece of the expected message. The blank that ends "code 65536 " keeps
  // a longer number with the same leading digits from matching.
  const std::vector<std::pair<std::string, std::string>> refused{
      {R"({"codes": [3, -1], "text": ""})", "code -1 "},
      {R"({"codes": [65536], "text": ""})", "code 65536 "},
      {R"({"codes": [99999999999999999999], "text": ""})", "code 1e+20 "},
      {R"({"codes": [1.5], "text": ""})", "codes[0] is not an integer"},
      {R"({"codes": "1", "text": ""})", "\"codes\""},
      {R"({"codes": [1]})", "text"},
      {R"({"text": "a"})", "codes"},
      {R"([1])", ""},
  };
  for (const auto& [json, fragment] : refused) {
    try {
      NeuTtsPrompt::SpeakerReference::decode(json);
      // Without this, a document that decodes by mistake would pass unnoticed.
      ADD_FAILURE() << json;
    } catch (const korvello::JsonError& error) {
      EXPECT_NE(std::string(error.what()).find(fragment), std::string::npos) << json << ": " << error.what();
    }
  }
  // A reference made in code is held to the same range.
  EXPECT_THROW(NeuTtsPrompt::build(tokenizer_, "x", {{-1}, "a"}, "neutral"), korvello::JsonError);
  // 65536 is the first value past the codebook, so this pins the upper bound as exclusive.
  EXPECT_THROW(NeuTtsPrompt::build(tokenizer_, "x", {{65536}, "a"}, "neutral"), korvello::JsonError);
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "NeuTtsConstants", answers) {
  // Brace initialization refuses narrowing, so an integer constant changed to floating point would
  // stop compiling here and not be silently truncated.
  answers.value("sampleRate", std::int64_t{NeuTtsConstants::sampleRate});
  answers.value("kvHeads", std::int64_t{NeuTtsConstants::kvHeads});
  answers.value("headDim", std::int64_t{NeuTtsConstants::headDim});
  answers.value("temperature", NeuTtsConstants::temperature);
}

}  // namespace
}  // namespace sondrel
