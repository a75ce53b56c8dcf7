// The published base Whisper model (converted by the set-up) on natural
// speech: three piper voices and espeak-ng each speak thirty short scripts
// into one audio, which the application's recognition path hears; and the
// language that detection picks for speech in four languages. The per-voice
// bound is what a user may expect of this model on clear speech, so a
// fault in the decoding rules (timestamps, suppression, seeking across
// windows) that loses or repeats words shows here.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/scratch_files.h"
#include "domain/languages/record_language.h"
#include "transcription/whisper/testing/spoken_text_scoring.h"
#include "transcription/whisper/testing/heard_segments.h"
#include "transcription/whisper/testing/test_speech.h"
#include "transcription/whisper/whisper_batch_inference_api.h"

namespace korvello {
namespace {

using testing::TestVoice;

constexpr const char* kBaseModel = KORVELLO_WHISPER_BASE_MODEL;
constexpr const char* kPiperVoiceDir = KORVELLO_PIPER_VOICES;
constexpr const char* kPiperPython = KORVELLO_PIPER_PYTHON;
constexpr const char* kPiperSpeaker = KORVELLO_PIPER_SPEAKER;
constexpr const char* kBaseSetUp = "the test set-up makes it: bash setup/setup.sh test (hooks setup/hooks/test/real_models.sh "
                               "and setup/hooks/test/test_voices.sh)";

const std::vector<std::string>& kBaseScripts = testing::englishTestScripts();

class WhisperBaseModel : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    api_ = new NativeWhisperBatchInferenceAPI;
    if (std::filesystem::exists(kBaseModel)) context_ = api_->makeContext(FileURL::file(kBaseModel));
  }
  static void TearDownTestSuite() {
    if (context_.pointer != nullptr) api_->releaseContext(context_);
    delete api_;
    api_ = nullptr;
    context_ = {};
  }
  void SetUp() override { ASSERT_NE(context_.pointer, nullptr) << kBaseModel << " is missing: " << kBaseSetUp; }

  std::vector<float> speak(const TestVoice& voice, const std::vector<std::string>& scripts) {
    if (voice.kind == TestVoice::Kind::piper) {
      if (!std::filesystem::exists(voice.voice) || !std::filesystem::exists(voice.voice + ".json")) {
        ADD_FAILURE() << "the voice " << voice.voice << " is missing: " << kBaseSetUp;
        return {};
      }
      if (!std::filesystem::exists(kPiperPython)) {
        ADD_FAILURE() << "the speech synthesizer " << kPiperPython << " is missing: " << kBaseSetUp;
        return {};
      }
    }
    std::string error;
    std::vector<float> samples = testing::speakScripts(voice, scripts, 0.3, scratch_.path(), kPiperPython, kPiperSpeaker, error);
    if (samples.empty()) ADD_FAILURE() << error;
    return samples;
  }

  static NativeWhisperBatchInferenceAPI* api_;
  static WhisperBatchContextHandle context_;
  PrivateScratchDirectory scratch_ = PrivateScratchDirectory::create("whisper-base");
};

NativeWhisperBatchInferenceAPI* WhisperBaseModel::api_ = nullptr;
WhisperBatchContextHandle WhisperBaseModel::context_{};

struct VoiceCase {
  const char* name;
  TestVoice::Kind kind;
  const char* voice;  // espeak-ng's name, or the piper voice's file under the voices folder
};
// The test list (and CTest's names) show the voice rather than its bytes.
void PrintTo(const VoiceCase& c, std::ostream* os) { *os << c.name; }

// One test per voice keeps each within the suite's time limit on two cores,
// and lets them run side by side. The piper voices speak the same scripts in
// whisper_packed_intervals_model_test.cpp, which holds the plain path to
// the same bound beside the packed ones.
class WhisperBaseModelVoice : public WhisperBaseModel, public ::testing::WithParamInterface<VoiceCase> {};

TEST_P(WhisperBaseModelVoice, HearsThirtyScriptsWithinTenPercent) {
  const VoiceCase& c = GetParam();
  const TestVoice voice{c.kind, c.kind == TestVoice::Kind::piper ? std::string(kPiperVoiceDir) + "/" + c.voice
                                                                 : std::string(c.voice)};
  constexpr size_t kBound = 10;  // per cent of the voice's words
  const std::vector<float> samples = speak(voice, kBaseScripts);
  ASSERT_FALSE(samples.empty());
  const double seconds = static_cast<double>(samples.size()) / 16000.0;
  const std::clock_t heardFrom = std::clock();
  // The batch transcriber's flags: no context, segment timestamps, no token timing.
  const std::vector<BatchTranscriptSegment> segments =
      api_->transcribe(context_, samples, RecordLanguage::locale(AppLanguage::en), std::nullopt, /*noContext=*/true,
                       /*tokenTimestamps=*/false, /*timestamps=*/true, /*carryInitialPrompt=*/false, nullptr);
  // This process's processor time: the recognition's, on all its threads.
  const double recognition = static_cast<double>(std::clock() - heardFrom) / CLOCKS_PER_SEC;
  const std::string heard = testing::heardInOrder(segments, seconds);
  const testing::ScriptScores scores = testing::scoreScripts(kBaseScripts, heard);
  std::ostringstream report;
  for (size_t i = 0; i < kBaseScripts.size(); ++i) {
    if (scores.perScript[i] != 0) report << "\n  " << scores.perScript[i] << " in: " << kBaseScripts[i];
  }
  const double wer = 100.0 * static_cast<double>(scores.errors) / static_cast<double>(scores.words);
  std::printf("%s: WER %.1f %% (%zu errors in %zu words, %.1f s of audio, %zu segments; recognition %.1f s)%s\n",
              c.name, wer, scores.errors, scores.words, seconds, segments.size(), recognition, report.str().c_str());
  EXPECT_LE(scores.errors * 100, scores.words * kBound)
      << c.name << ": WER " << wer << " %, errors per script:" << report.str() << "\nheard: " << heard;
}

// Measured (Debian 12, espeak-ng 1.51, piper-tts 1.8.0 with its seed fixed):
// espeak-ng en-us 4.0 % (the piper voices, with 0.3 s pauses: ljspeech
// 1.3 %, john 5.8 %, cori 6.7 %); most errors
// are names and words at the 30 s window boundaries.
INSTANTIATE_TEST_SUITE_P(
    Voices, WhisperBaseModelVoice,
    ::testing::Values(VoiceCase{"espeak_en_us", TestVoice::Kind::espeak, "en-us"}),
    [](const ::testing::TestParamInfo<VoiceCase>& info) { return std::string(info.param.name); });

TEST_F(WhisperBaseModel, DetectsTheLanguageSpokenAndTranscribesInIt) {
  // Detection as the application asks for it (the record language `detect`); a wrong
  // pick transcribes into another language (or translates), which misses
  // nearly every word of the script.
  const struct {
    const char* voice;
    std::vector<std::string> scripts;
  } cases[] = {
      {"en-us", {"The meeting starts at nine.", "Please bring the quarterly report."}},
      {"de", {"Die Besprechung beginnt morgen früh.", "Bitte bringen Sie den Bericht mit."}},
      {"fr", {"La réunion commence demain matin.", "Merci d'apporter le rapport."}},
      {"es", {"El informe está listo para la reunión.", "Gracias por venir a la oficina."}},
  };
  // espeak-ng's voices of other languages are harder to hear than its
  // English (measured: English 20 %, German 27 %, French 33 %, Spanish 8 %);
  // a wrong language misses 90-100 % of the words.
  constexpr size_t kBound = 50;  // per cent
  for (const auto& c : cases) {
    SCOPED_TRACE(c.voice);
    const std::vector<float> samples = speak({TestVoice::Kind::espeak, c.voice}, c.scripts);
    if (samples.empty()) continue;
    const std::vector<BatchTranscriptSegment> segments =
        api_->transcribe(context_, samples, RecordLanguage::detect(), std::nullopt, /*noContext=*/true,
                         /*tokenTimestamps=*/false, /*timestamps=*/true, /*carryInitialPrompt=*/false, nullptr);
    const std::string heard = testing::heardInOrder(segments, static_cast<double>(samples.size()) / 16000.0);
    const testing::ScriptScores scores = testing::scoreScripts(c.scripts, heard);
    std::printf("%s: %zu errors in %zu words, heard: %s\n", c.voice, scores.errors, scores.words, heard.c_str());
    EXPECT_LE(scores.errors * 100, scores.words * kBound) << "heard: " << heard;
  }
}

}  // namespace
}  // namespace korvello
