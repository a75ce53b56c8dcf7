// The whisper.cpp engine over its real parts: the bounded reader, the Silero
// detector, the tiny random-weight Whisper model, the hand-made diarization
// models and the speaker attributor, with every model installed by the real
// installer from a test catalog.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "audio/support/bounded_mono_audio_reader.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/scratch_files.h"
#include "model_resources/model_installer.h"
#include "domain/transcription/full_audio_transcription_engine_error.h"
#include "transcription/whisper/batch_whisper_transcriber.h"
#include "transcription/whisper/silero_batch_speech_detector.h"
#include "transcription/whisper/sondrel_speaker_diarizer.h"
#include "transcription/whisper/speaker_attributor.h"
#include "transcription/whisper/whisper_batch_inference_api.h"
#include "transcription/whisper/whisper_cpp_sondrel_full_audio_transcription_engine.h"
#include "transcription/whisper/whisper_library.h"
#include "transcription/whisper/testing/whisper_test_models.h"
#include "transcription/whisper/whisper_model_resolver.h"

namespace korvello {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh loop and a fresh scratch directory; models, audio and the engine's own
// directory all live under that one path.
class WhisperEngineEndToEnd : public ::testing::Test {
protected:
  void SetUp() override { setStandardErrorLogging(false); }

  // The installer comes back shared because the detector, the model resolver and the diarizer each
  // take it.
  std::shared_ptr<ModelInstaller> installModels() {
    return testing::installWhisperTestModels(
        {KORVELLO_WHISPER_TEST_MODELS "/tiny-f16.bin", KORVELLO_SILERO_MODEL,
         FileURL::directory(KORVELLO_OFFLINE_DIARIZER_MODELS "/speaker-diarization")},
        FileURL::directory(scratch_.path() + "/models"), loop_);
  }

  // Two espeak-ng voices far apart in pitch, one after the other, with
  // silence around and between them; 16 kHz mono.
  std::string twoVoiceRecording() {
    const std::string dir = scratch_.path();
    const std::string first = dir + "/first.wav";
    const std::string second = dir + "/second.wav";
    const std::string gap = dir + "/gap.wav";
    const std::string recording = dir + "/meeting.wav";
    // Yields the shell's status, 0 on success, and discards the tools' output.
    auto run = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); };
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and
    // cannot be used in a function that returns a string. The caller checks for failures instead.
    EXPECT_EQ(run("espeak-ng -v en -p 10 -s 150 -w " + first +
                  " 'The quarterly report is ready for the meeting on Monday morning.'"),
              0);
    EXPECT_EQ(run("espeak-ng -v en+f3 -p 90 -s 150 -w " + second +
                  " 'Thank you, I will send the figures to the whole team tonight.'"),
              0);
    // Silence is cut from the first clip at zero volume, so the gap has the clip's sample rate and
    // channel count, which sox needs to match when it joins files.
    EXPECT_EQ(run("sox " + first + " " + gap + " trim 0 1 vol 0"), 0);
    // Joins voice, gap and voice, then pads one second at both ends: clips of 4 s and 3 s give 1 +
    // 4 + 1 + 3 + 1 = 10 s.
    EXPECT_EQ(run("sox " + first + " " + gap + " " + second + " -r 16000 -c 1 " + recording + " pad 1 1"), 0);
    return recording;
  }

  TestMainLoop loop_;
  PrivateScratchDirectory scratch_ = PrivateScratchDirectory::create("whisper-engine-e2e");
};

TEST_F(WhisperEngineEndToEnd, TranscribesATwoVoiceRecordingIntoAttributedBlocksInsideTheSpeech) {
  std::shared_ptr<ModelInstaller> installer = installModels();
  const std::string recording = twoVoiceRecording();
  // Stops here if a speech command failed, before the engine is given a missing or partial
  // recording.
  ASSERT_FALSE(HasFailure());

  auto reader = std::make_shared<BoundedMonoAudioReader>();
  auto detector =
      std::make_shared<SileroBatchSpeechDetector>(reader, installer, SileroVADConfiguration::wholeRecording());
  auto transcriber = std::make_shared<BatchWhisperTranscriber>(std::make_shared<WhisperModelResolver>(installer),
                                                               reader, std::make_shared<NativeWhisperBatchInferenceAPI>(testing::whisperLibraryWithoutFallback()));
  auto diarizer = std::make_shared<SondrelSpeakerDiarizer>(installer);
  auto engine = std::make_shared<WhisperCppSondrelFullAudioTranscriptionEngine>(
      WhisperModel::largeV3TurboQ5_0, detector, diarizer, transcriber, FileURL::directory(scratch_.path()));

  // The coroutine below fills these by reference, so they are declared outside it and read only
  // once done is set.
  std::optional<FullAudioTranscriptionResult> result;
  std::vector<SpeechInterval> speech;
  std::vector<DiarizedSpeakerSegment> speakers;
  std::exception_ptr failure;
  bool done = false;
  auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    try {
      Task<FullAudioTranscriptionResult> transcribing =
          engine->transcribe(FileURL::file(recording), RecordLanguage::locale(AppLanguage::en), nullptr);
      result = co_await std::move(transcribing);
      // The detector and the diarizer are deterministic: a second run shows
      // what the engine saw.
      Task<std::vector<SpeechInterval>> detecting = detector->detectSpeech(FileURL::file(recording));
      speech = co_await std::move(detecting);
      Task<std::vector<DiarizedSpeakerSegment>> diarizing = diarizer->diarize(FileURL::file(recording));
      speakers = co_await std::move(diarizing);
    } catch (...) {
      // Kept for the test body to report; an exception that escaped here would skip the done flag
      // and leave the loop waiting for its full timeout.
      failure = std::current_exception();
    }
    // Set last and on both paths, so the waiting loop sees either complete results or a stored
    // failure.
    done = true;
  });
  ASSERT_TRUE(loop_.runUntil([&] { return done; }, std::chrono::seconds(120)));
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
  }
  ASSERT_TRUE(result);
  ASSERT_FALSE(speech.empty());
  ASSERT_FALSE(speakers.empty());
  // Without blocks the loop below would pass having checked nothing.
  ASSERT_FALSE(result->blocks.empty());
  EXPECT_TRUE(result->attribution.isAvailable());

  // Each speaker's label, as attribution numbers them.
  std::map<std::string, std::vector<DiarizedSpeakerSegment>> turnsOf;
  // Blocks carry the attributor's labels, not the diarizer's speaker IDs, so each turn is
  // translated by attributing a 10 ms probe at its middle: a turn of 2.0..6.0 is probed at
  // 3.995..4.005. The whole speaker list goes in each time, as the probe must be judged against
  // the same turns as the blocks.
  for (const DiarizedSpeakerSegment& turn : speakers) {
    const double middle = (turn.startTime + turn.endTime) / 2;
    const auto label = SpeakerAttributor().attribute({{middle - 0.005, middle + 0.005, "x"}}, speakers).blocks[0].speaker;
    // Turns whose probe gets no label or the unknown one are left out and count towards no
    // speaker's coverage.
    if (label && *label != SpeakerAttributor::unknownSpeakerLabel) turnsOf[*label].push_back(turn);
  }
  double previousStart = 0;
  for (const FullAudioTranscriptBlock& block : result->blocks) {
    ASSERT_TRUE(block.startTime && block.endTime);
    const double start = *block.startTime;
    const double end = *block.endTime;
    // Equal starts are allowed; only a step backwards fails.
    EXPECT_GE(start, previousStart);
    previousStart = start;
    EXPECT_LE(start, end);
    // Recognition runs on the detected speech only: a block starts and ends
    // in it, and may run on over intervals recognized in one window.
    auto inSpeech = [&](double t) {
      // Both edges count as speech. With intervals 1.0..4.0 and 5.0..8.0, a block of 3.5..6.0
      // passes although it spans the silence, while one starting at 4.5 fails.
      return std::any_of(speech.begin(), speech.end(), [t](const SpeechInterval& interval) {
        return interval.startTime <= t && t <= interval.endTime;
      });
    };
    EXPECT_TRUE(inSpeech(start) && inSpeech(end)) << start << ".." << end;
    // A named block is mostly its speaker's speech.
    ASSERT_TRUE(block.speaker);
    // An unknown speaker has no turns to compare with, so such a block is checked for order and
    // speech only.
    if (*block.speaker == SpeakerAttributor::unknownSpeakerLabel) continue;
    double covered = 0;
    bool heardAtStart = false;
    // A label that no turn received yields an empty list here, so its block fails the checks
    // below.
    for (const DiarizedSpeakerSegment& turn : turnsOf[*block.speaker]) {
      // Adds the overlap of turn and block. For a block of 3.0..7.0, turns 2.0..5.0 and 6.5..9.0
      // give 2.0 + 0.5 = 2.5, above the required half of 2.0. The clamp keeps a turn outside the
      // block, such as 8.0..9.0 with its overlap of -1.0, from reducing the sum.
      covered += std::max(0.0, std::min(turn.endTime, end) - std::max(turn.startTime, start));
      heardAtStart = heardAtStart || (turn.startTime <= start && start <= turn.endTime);
    }
    // A block without length (words the model timed at one instant) lies in its speaker's time.
    if (end > start) {
      EXPECT_GT(covered, (end - start) / 2) << *block.speaker << " at " << start << ".." << end << ": " << block.text;
    } else {
      // Coverage of a zero-length block is 0 and could never exceed half of 0, so its single
      // instant must fall within a turn, edges included.
      EXPECT_TRUE(heardAtStart) << *block.speaker << " at " << start << ": " << block.text;
    }
  }
}

}  // namespace
}  // namespace korvello
