// The published tiny Whisper model (converted by the set-up from its
// checkpoint) on espeak-ng speech: what the application's recognition path
// hears, judged by word error rate, where it places the segments, and which
// language the model detects. Catches faults that random-weight stand-ins
// cannot show: a misread or misnamed tensor, a bad vocabulary, broken
// timestamp rules, a detection that never leaves its first language.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/scratch_files.h"
#include "domain/languages/record_language.h"
#include "transcription/whisper/testing/heard_segments.h"
#include "transcription/whisper/testing/spoken_text_scoring.h"
#include "transcription/whisper/testing/test_speech.h"
#include "transcription/whisper/whisper_batch_inference_api.h"

#ifndef KORVELLO_SYSTEM_WHISPER
#include "platform/whisper/whisper_compute.h"
#include "platform/whisper/whisper_decoder.h"
#include "platform/whisper/whisper_mel.h"
#include "platform/whisper/whisper_model_file.h"
#include "platform/whisper/whisper_transformer.h"
#include "platform/whisper/whisper_vocabulary.h"
#endif

namespace korvello {
namespace {

constexpr const char* kModel = KORVELLO_WHISPER_TINY_MODEL;
constexpr const char* kMissing =
    " is missing: the test set-up makes it (bash setup/setup.sh test, hook setup/hooks/test/real_models.sh)";

class WhisperTinyModel : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(std::filesystem::exists(kModel)) << kModel << kMissing; }

  // espeak-ng speech of `text` with half a second of silence around it, as
  // 16 kHz mono floats.
  std::vector<float> speech(const std::string& voice, const std::string& text) {
    std::string error;
    std::vector<float> samples =
        testing::speakScripts({testing::TestVoice::Kind::espeak, voice}, {text}, 0.0, scratch_.path(), "", "", error);
    if (samples.empty()) ADD_FAILURE() << error;
    return samples;
  }

  PrivateScratchDirectory scratch_ = PrivateScratchDirectory::create("whisper-tiny");
};

using testing::normalizedWords;
using testing::wordErrors;

TEST(WhisperTinyModelNormalization, NumbersAndPunctuationCompareAsWords) {
  const struct {
    const char* written;
    const char* spoken;
  } same[] = {
      {"Book a table for twenty-four, at 9.", "book a table for 24 at nine"},
      {"We need two hundred and fifty chairs.", "We need 250 chairs"},
      {"Lisa sent two thousand photos", "Lisa sent 2,000 photos"},
      {"on the twenty first of May", "on the 21st of May"},
      {"the twelfth of June", "The 12th of June."},
      {"at nine thirty", "at 9:30"},
      {"La reunión empieza", "la reunión empieza"},
  };
  for (const auto& c : same) EXPECT_EQ(normalizedWords(c.written), normalizedWords(c.spoken)) << c.written;
  EXPECT_EQ(normalizedWords("It grew by 30%!"), (std::vector<std::string>{"it", "grew", "by", "30", "percent"}));
  // Number words that do not add up stay apart.
  EXPECT_EQ(normalizedWords("five five ten fifteen"), (std::vector<std::string>{"5", "5", "10", "15"}));
  EXPECT_EQ(wordErrors(normalizedWords("the blue car"), normalizedWords("a blue car park")), 2u);
  // An extra word counts for the script before it, a missed one for its own.
  const testing::ScriptScores scores =
      testing::scoreScripts({"the blue car", "is parked outside", "today"}, "the blue car park is parked outside");
  EXPECT_EQ(scores.words, 7u);
  EXPECT_EQ(scores.errors, 2u);
  EXPECT_EQ(scores.perScript, (std::vector<size_t>{1, 0, 1}));
}

TEST_F(WhisperTinyModel, HearsEnglishSentencesWithSegmentsInsideTheAudio) {
  // Measured with espeak-ng 1.51's en-us voice (Debian 12): 6.3 % overall
  // (4 errors in 63 words), every sentence exact but the budget one at 50 %;
  // its British voice gave 24 %. A model that is read wrong hears
  // next to nothing (80-100 %), so the bounds leave room for the speech
  // synthesizer's and the arithmetic's variations and still catch that.
  constexpr size_t kSentenceBound = 65, kOverallBound = 25;  // per cent
  // Names, numbers in words, a question, a percentage.
  const std::vector<std::string> sentences(testing::englishTestScripts().begin(),
                                           testing::englishTestScripts().begin() + 8);
  NativeWhisperBatchInferenceAPI api;
  const WhisperBatchContextHandle context = api.makeContext(FileURL::file(kModel));
  struct Release {
    NativeWhisperBatchInferenceAPI& api;
    WhisperBatchContextHandle context;
    ~Release() { api.releaseContext(context); }
  } release{api, context};
  size_t errors = 0, words = 0;
  for (const std::string& sentence : sentences) {
    SCOPED_TRACE(sentence);
    const std::vector<float> samples = speech("en-us", sentence);
    ASSERT_FALSE(samples.empty());
    const double seconds = static_cast<double>(samples.size()) / 16000.0;
    // The batch transcriber's flags: no context, segment timestamps, no token timing.
    const std::vector<BatchTranscriptSegment> segments =
        api.transcribe(context, samples, RecordLanguage::locale(AppLanguage::en), std::nullopt, /*noContext=*/true,
                       /*tokenTimestamps=*/false, /*timestamps=*/true, /*carryInitialPrompt=*/false, nullptr);
    const std::string heard = testing::heardInOrder(segments, seconds);
    const auto ref = normalizedWords(sentence);
    const size_t e = wordErrors(ref, normalizedWords(heard));
    std::printf("WER %5.1f %%  heard: %s\n", 100.0 * static_cast<double>(e) / static_cast<double>(ref.size()),
                heard.c_str());
    EXPECT_LE(e * 100, ref.size() * kSentenceBound) << "heard: " << heard;
    errors += e;
    words += ref.size();
  }
  const double wer = static_cast<double>(errors) / static_cast<double>(words);
  std::printf("overall WER %.1f %% (%zu errors in %zu words)\n", 100.0 * wer, errors, words);
  EXPECT_LE(wer * 100, kOverallBound);
}

#ifndef KORVELLO_SYSTEM_WHISPER
// Only the language step of the recognition loop: one encoder pass and the
// row after the start-of-transcript token.
class LanguageOnlySource final : public whisper::WhisperLogitsSource {
public:
  LanguageOnlySource(const whisper::WhisperModelFile& model, whisper::ThreadPool& pool, const whisper::LogMel& mel)
      : transformer_(model, pool), mel_(mel), nVocab_(model.hparams.nVocab) {}

  bool encodeWindow(int64_t seek) override {
    return transformer_.encode(mel_.data.data() + seek, mel_.nFrames, encoder_, [] { return false; });
  }
  bool runPrompt(std::span<const int32_t> prompt, size_t start, int, std::span<float> startLogits,
                 std::span<float> logits) override {
    whisper::KvCache cache = transformer_.newCache();
    std::vector<float> rows;
    if (!transformer_.decodeWithRowAt({prompt.data(), static_cast<int>(prompt.size()), &cache},
                                      static_cast<int>(start), encoder_, rows)) {
      return false;
    }
    std::copy_n(rows.begin(), startLogits.size(), startLogits.begin());
    std::copy_n(rows.begin() + nVocab_, logits.size(), logits.begin());
    return true;
  }
  bool step(std::span<const Step>, std::span<float>) override { return false; }

private:
  whisper::WhisperTransformer transformer_;
  const whisper::LogMel& mel_;
  whisper::EncoderState encoder_;
  int64_t nVocab_;
};

TEST_F(WhisperTinyModel, DetectsTheLanguageSpoken) {
  auto model = whisper::WhisperModelFile::load(kModel);
  ASSERT_TRUE(model.has_value()) << model.error();
  const whisper::WhisperModelFile& m = **model;
  const whisper::WhisperVocabulary vocab(m.vocab, m.hparams.nVocab);
  // English is the first language token, where a detection that never looks
  // would stay: the other languages show that it looks.
  const struct {
    const char* voice;
    const char* text;
    const char* code;
  } cases[] = {
      {"en-us", "The meeting starts at nine. Please bring the quarterly report.", "en"},
      {"de", "Die Besprechung beginnt um neun Uhr. Bitte bringen Sie den Bericht mit.", "de"},
      {"es", "La reunión empieza a las nueve. Por favor, traiga el informe trimestral.", "es"},
  };
  whisper::ThreadPool pool(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<float> samples = speech(c.voice, c.text);
    ASSERT_FALSE(samples.empty());
    const whisper::LogMel mel =
        whisper::logMelSpectrogram(pool, samples.data(), static_cast<int64_t>(samples.size()), m.melFilters,
                                   m.hparams.nMels);
    LanguageOnlySource source(m, pool, mel);
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.language = "auto";
    params.detect_language = true;
    std::mt19937 generator{0};
    whisper::WhisperDecoder decoder(params, vocab, {m.hparams.nVocab, m.hparams.nTextCtx, m.hparams.nAudioCtx},
                                    source, &pool, generator);
    std::vector<whisper::WhisperSegment> segments;
    ASSERT_EQ(decoder.run(0, mel.nAudioFrames, segments), WHISPER_FULL_OK);
    EXPECT_EQ(std::string(vocab.languageCode(decoder.language())), c.code);
  }
}
#endif

}  // namespace
}  // namespace korvello
