// The import road over sentences that begin after a long pause with a soft
// consonant ("still", "fewer", "she"): the real Silero detector scans the
// whole recording as an import does and the published base model hears the
// speech it found. A stretch that starts where the detector first heard
// voicing loses the quiet onset before it, and the model then hears another
// word ("pure" for "fewer").
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/log.h"
#include "core/scratch_files.h"
#include "domain/languages/record_language.h"
#include "model_resources/testing/fake_model_resource_checker.h"
#include "transcription/whisper/batch_whisper_transcriber.h"
#include "transcription/whisper/silero_batch_speech_detector.h"
#include "transcription/whisper/testing/fake_mono_audio_reader.h"
#include "transcription/whisper/testing/spoken_text_scoring.h"
#include "transcription/whisper/testing/test_speech.h"
#include "transcription/whisper/whisper_batch_inference_api.h"
#include "transcription/whisper/whisper_model_resolver.h"

namespace korvello {
namespace {

using testing::TestVoice;

class PauseBaseModelResolver final : public WhisperModelResolving {
public:
  Task<FileURL> resolve(WhisperModel) override { co_return FileURL::file(KORVELLO_WHISPER_BASE_MODEL); }
};

TEST(WhisperImportPause, ASentenceAfterALongPauseKeepsItsSoftFirstSound) {
  ASSERT_TRUE(std::filesystem::exists(KORVELLO_WHISPER_BASE_MODEL)) << "bash setup/setup.sh test";
  ASSERT_TRUE(std::filesystem::exists(KORVELLO_PIPER_PYTHON)) << "bash setup/setup.sh test";
  setStandardErrorLogging(false);
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("whisper-import-pause");
  // Each sentence after the first follows 7 s of silence; its first word
  // opens with a sound the detector hears late.
  struct Sentence {
    const char* text;
    char first;
  };
  const std::vector<Sentence> sentences = {
      {"Morning. I looked at the drawings last night and the reading room", 'm'},
      {"still feels too small for the number of visitors we expect.", 's'},
      {"Fewer of the study desks could stay in the gallery upstairs.", 'f'},
      {"She thinks the garden entrance should stay open in summer.", 's'},
      {"So we ask the architect for a second plan next week.", 's'},
  };
  std::vector<std::string> scripts;
  for (const Sentence& sentence : sentences) scripts.push_back(sentence.text);
  std::string error;
  const std::vector<std::vector<float>> clips = testing::speakScriptsApart(
      {TestVoice::Kind::piper, KORVELLO_PIPER_VOICES "/en/en_US/john/medium/en_US-john-medium.onnx"}, scripts,
      scratch.path(), KORVELLO_PIPER_PYTHON, KORVELLO_PIPER_SPEAKER, error);
  ASSERT_EQ(clips.size(), scripts.size()) << error;
  constexpr std::size_t kPause = 7 * 16000;
  std::vector<float> recording(8000, 0.0f);
  for (const std::vector<float>& clip : clips) {
    recording.insert(recording.end(), clip.begin(), clip.end());
    recording.insert(recording.end(), kPause, 0.0f);
  }

  auto reader = std::make_shared<testing::FakeMonoAudioReader>(recording);
  auto checker = std::make_shared<testing::FakeModelResourceChecker>();
  checker->setReadiness(sileroModelResourceID,
                        ModelResourceReadiness::ready({sileroModelResourceID, FileURL::file(KORVELLO_SILERO_MODEL), {}}));
  auto detector = std::make_shared<SileroBatchSpeechDetector>(reader, checker, SileroVADConfiguration::wholeRecording());
  auto transcriber = std::make_shared<BatchWhisperTranscriber>(std::make_shared<PauseBaseModelResolver>(), reader,
                                                               std::make_shared<NativeWhisperBatchInferenceAPI>());
  const std::vector<BatchTranscriptSegment> segments = testing::blockingWait(
      [&]() -> Task<std::vector<BatchTranscriptSegment>> {
        std::vector<SpeechInterval> speech = co_await detector->detectSpeech(FileURL::file("/import.wav"));
        co_return co_await transcriber->transcribe(FileURL::file("/import.wav"), std::move(speech),
                                                   RecordLanguage::locale(AppLanguage::en),
                                                   WhisperModel::largeV3TurboQ5_0, nullptr);
      },
      std::chrono::minutes(5));

  // The first word heard after each pause.
  std::string shown;
  for (const BatchTranscriptSegment& segment : segments) {
    shown += "\n  [" + std::to_string(segment.startTime) + ", " + std::to_string(segment.endTime) + "] " + segment.text;
  }
  double clipStart = 0.5;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    SCOPED_TRACE(sentences[i].text);
    const auto found = std::find_if(segments.begin(), segments.end(), [&](const BatchTranscriptSegment& segment) {
      return segment.startTime >= clipStart - 0.5 && segment.startTime < clipStart + 1.0;
    });
    ASSERT_NE(found, segments.end()) << "nothing heard at " << clipStart << " s:" << shown;
    const std::vector<std::string> words = testing::normalizedWords(found->text);
    ASSERT_FALSE(words.empty()) << shown;
    EXPECT_EQ(words.front().front(), sentences[i].first) << shown;
    clipStart += static_cast<double>(clips[i].size() + kPause) / 16000.0;
  }
}

}  // namespace
}  // namespace korvello
