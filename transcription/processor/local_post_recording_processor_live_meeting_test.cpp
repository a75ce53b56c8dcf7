// A meeting recorded live, through the whole live road: the real feed cuts
// it into fragments, the whisper.cpp engine hears each with Silero and the
// published base model, and the job publishes the final transcript. Two
// piper voices take turns, every other one overlapping the turn before, with
// no pause long enough for a fragment to end in, and one voice stops for 7 s
// in the middle of a sentence. Every span of speech must be in the final
// transcript (no stretch of 3 s without a block, and no block shorter than
// the speech of its words), and the words either side of the pause must end
// and begin their blocks: neither cut nor joined across it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/log.h"
#include "core/scratch_files.h"
#include "transcription/audio/progressive_audio_feed.h"
#include "transcription/audio/testing/audio_fixtures.h"
#include "transcription/processor/testing/processor_test_harness.h"
#include "transcription/processor/testing/whisper_end_to_end.h"
#include "transcription/whisper/testing/spoken_text_scoring.h"
#include "transcription/whisper/testing/test_speech.h"
#include "audio/support/bounded_mono_audio_reader.h"
#include "transcription/whisper/batch_whisper_transcriber.h"
#include "transcription/whisper/silero_batch_speech_detector.h"
#include "transcription/whisper/sondrel_speaker_diarizer.h"
#include "transcription/whisper/whisper_batch_inference_api.h"
#include "transcription/whisper/whisper_cpp_sondrel_full_audio_transcription_engine.h"
#include "transcription/whisper/whisper_model_resolver.h"

namespace korvello {
namespace {

using testing::TestVoice;

constexpr double kRate = 16000;
constexpr double kPause = 7.0;

struct Turn {
  int voice;
  const char* text;
};

// The second turn is one sentence said in two parts.
const std::vector<Turn> kTurns = {
    {0, "Good morning everyone, thank you for joining the planning meeting about the new library building."},
    {1, "Morning. I looked at the drawings last night and the reading room"},
    {1, "still feels too small for the number of visitors we expect."},
    {0, "I agree. The children's corner should move closer to the garden entrance, and the study desks can stay "
        "near the windows."},
    {1, "What about the budget for the new shelves? The supplier sent a higher price this week."},
    {0, "I will call the supplier tomorrow and ask whether they can hold the old price until spring."},
    {1, "Sure, I will send a short letter tomorrow and put the advertisement on their notice board."},
    {0, "Good point. I will add a small meeting room to the list of changes for the architect."},
    {1, "Before we finish, has anyone heard back from the town council about the parking spaces?"},
    {0, "They wrote on Monday. We may use the field behind the school on weekends, but not during the week."},
    {1, "Yes, that should be enough for the opening day, as long as we put up clear signs on the main road."},
    {0, "Good, I will order the signs together with the shelves, so everything arrives in one delivery."},
};

struct Span {
  double start, end;
};

// The engine of the job, keeping the final transcript it hands on: its
// blocks' times are what the transcript file rounds to whole seconds.
class KeepingFinalTranscript final : public FullAudioTranscriptionEngine {
public:
  KeepingFinalTranscript(std::shared_ptr<FullAudioTranscriptionEngine> engine,
                         std::shared_ptr<std::optional<FullAudioTranscriptionResult>> kept)
      : engine_(std::move(engine)), kept_(std::move(kept)) {}
  Task<FullAudioTranscriptionResult> transcribe(FileURL audioURL, RecordLanguage language,
                                                FullAudioRecognitionProgressCallback progress) override {
    co_return co_await engine_->transcribe(std::move(audioURL), language, std::move(progress));
  }
  Task<RecognitionFragmentResult> recognizeFragment(RecognitionAudioFragment fragment, RecordLanguage language) override {
    co_return co_await engine_->recognizeFragment(std::move(fragment), language);
  }
  Task<void> restoreProgressiveRecognition(std::optional<std::string> legacyEngineState,
                                           std::vector<RecognitionFragmentResult> results,
                                           RecordLanguage language) override {
    co_await engine_->restoreProgressiveRecognition(std::move(legacyEngineState), std::move(results), language);
  }
  Task<void> primeProgressiveContext(std::vector<float> precedingSamples, std::int64_t endFrame) override {
    co_await engine_->primeProgressiveContext(std::move(precedingSamples), endFrame);
  }
  Task<FullAudioTranscriptionResult> finishProgressiveRecognition(FileURL audioURL) override {
    FullAudioTranscriptionResult result = co_await engine_->finishProgressiveRecognition(std::move(audioURL));
    *kept_ = result;
    co_return result;
  }
  Task<void> cancelProgressiveRecognition() override { co_await engine_->cancelProgressiveRecognition(); }

private:
  std::shared_ptr<FullAudioTranscriptionEngine> engine_;
  std::shared_ptr<std::optional<FullAudioTranscriptionResult>> kept_;
};

class LiveMeeting : public ::testing::Test {
protected:
  void SetUp() override { setStandardErrorLogging(false); }

  TestMainLoop loop;
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("live-meeting");
  testing::ProcessorTestHarness harness{scratch.path()};
};

TEST_F(LiveMeeting, FinalTranscriptHoldsEverySpanOfSpeechAndThePauseSplitsNoWord) {
  ASSERT_TRUE(std::filesystem::exists(KORVELLO_WHISPER_BASE_MODEL)) << "bash setup/setup.sh test";
  ASSERT_TRUE(std::filesystem::exists(KORVELLO_PIPER_PYTHON)) << "bash setup/setup.sh test";
  const std::string voices[] = {KORVELLO_PIPER_VOICES "/en/en_US/ljspeech/medium/en_US-ljspeech-medium.onnx",
                                KORVELLO_PIPER_VOICES "/en/en_US/john/medium/en_US-john-medium.onnx"};
  // Each voice speaks its turns in one run of the synthesizer.
  std::vector<std::vector<float>> clips(kTurns.size());
  for (int voice = 0; voice < 2; ++voice) {
    std::vector<std::string> scripts;
    std::vector<std::size_t> turns;
    for (std::size_t i = 0; i < kTurns.size(); ++i) {
      if (kTurns[i].voice != voice) continue;
      scripts.push_back(kTurns[i].text);
      turns.push_back(i);
    }
    std::string error;
    std::vector<std::vector<float>> spoken =
        testing::speakScriptsApart({TestVoice::Kind::piper, voices[voice]}, scripts, scratch.path(),
                                   KORVELLO_PIPER_PYTHON, KORVELLO_PIPER_SPEAKER, error);
    ASSERT_EQ(spoken.size(), scripts.size()) << error;
    for (std::size_t i = 0; i < turns.size(); ++i) clips[turns[i]] = std::move(spoken[i]);
  }
  // Every other turn starts 1.2 s before the one before it ends, the others
  // 0.4 s after it (too short a pause for a fragment to end in); the pause
  // lies inside the second turn.
  std::vector<float> meeting(static_cast<std::size_t>(0.5 * kRate), 0.0f);
  std::vector<Span> speech;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const double gap = i == 0 ? 0 : i == 2 ? kPause : i % 2 == 1 ? -1.2 : 0.4;
    const std::size_t start = static_cast<std::size_t>(static_cast<double>(meeting.size()) + gap * kRate);
    meeting.resize(std::max(meeting.size(), start + clips[i].size()), 0.0f);
    for (std::size_t j = 0; j < clips[i].size(); ++j) meeting[start + j] += clips[i][j];
    speech.push_back({static_cast<double>(start) / kRate, static_cast<double>(start + clips[i].size()) / kRate});
  }
  meeting.resize(meeting.size() + static_cast<std::size_t>(kRate), 0.0f);
  const Span pause{speech[1].end, speech[2].start};

  // The recording as the recorder writes it, and the samples it hands the feed.
  const std::string wav = scratch.path() + "/meeting.wav";
  {
    const std::string raw = scratch.path() + "/meeting.f32";
    std::string bytes(reinterpret_cast<const char*>(meeting.data()), meeting.size() * sizeof(float));
    writeFileContents(raw, bytes);
    ASSERT_TRUE(testing::run("sox -t raw -r 16000 -e floating-point -b 32 -c 1 " + raw + " " + wav));
  }
  const std::string m4a = harness.snapshot.audioURL.fileSystemPath() + ".m4a";
  ASSERT_TRUE(testing::run("ffmpeg -y -i " + wav + " -ar 48000 -ac 2 -c:a aac " + m4a));
  std::filesystem::rename(m4a, harness.snapshot.audioURL.fileSystemPath());
  const std::string captured = scratch.path() + "/captured.f32";
  ASSERT_TRUE(testing::run("ffmpeg -y -i " + harness.snapshot.audioURL.fileSystemPath() + " -f f32le -ac 1 -ar 48000 " +
                           captured));
  const std::string capturedBytes = readFileContents(captured);
  std::vector<float> mono(capturedBytes.size() / sizeof(float));
  std::memcpy(mono.data(), capturedBytes.data(), mono.size() * sizeof(float));

  std::shared_ptr<ModelInstaller> installer = testing::useWhisperTestEngine(
      harness,
      {KORVELLO_WHISPER_BASE_MODEL, KORVELLO_SILERO_MODEL,
       FileURL::directory(KORVELLO_OFFLINE_DIARIZER_MODELS "/speaker-diarization")},
      FileURL::directory(scratch.path()), loop);
  ASSERT_FALSE(HasFailure());
  // The application's engine: a real model decodes again at a higher
  // temperature where it is unsure, as it does for a user.
  auto final = std::make_shared<std::optional<FullAudioTranscriptionResult>>();
  harness.whisperEngineFactory = [installer, final, dataRoot = FileURL::directory(scratch.path())](WhisperModel model) {
    auto reader = std::make_shared<BoundedMonoAudioReader>();
    auto detector =
        std::make_shared<SileroBatchSpeechDetector>(reader, installer, SileroVADConfiguration::wholeRecording());
    auto transcriber = std::make_shared<BatchWhisperTranscriber>(std::make_shared<WhisperModelResolver>(installer),
                                                                 reader, std::make_shared<NativeWhisperBatchInferenceAPI>());
    auto engine = std::make_shared<WhisperCppSondrelFullAudioTranscriptionEngine>(
        model, detector, std::make_shared<SondrelSpeakerDiarizer>(installer), transcriber, dataRoot);
    return std::make_shared<KeepingFinalTranscript>(engine, final);
  };
  harness.snapshot.audioOrigin = RecordAudioOrigin::captured;
  harness.snapshot.audioRecordingEngineID = AudioRecordingEngineID::directCaptureStreamingAAC;
  harness.snapshot.transcriptFormat = TranscriptFormat::frequentTimecodes;
  harness.makeProcessor();

  const ProgressivePostRecordingJobSnapshot job = harness.progressiveJob();
  const PostRecordingJobContext context{job.recordID, job.jobIdentity, job.recordingAttemptID};
  auto feed = std::make_shared<ProgressiveAudioFeed>(job.recordID, job.recordingAttemptID,
                                                     joinPath(harness.directory, ".progressive-asr"),
                                                     FileURL::directory(harness.directory));
  auto handoff = std::make_shared<ProgressiveRecordingHandoff>();
  auto control = std::make_shared<PostRecordingProcessingControl>();
  const PostRecordingJobSnapshot ready = harness.snapshot;
  auto processor = harness.processor;
  std::exception_ptr failure;
  bool done = false;
  auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    try {
      for (std::size_t at = 0; at < mono.size(); at += 4800) {
        const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(4800, mono.size() - at));
        co_await feed->append(testing::stereoBuffer(mono.data() + at, frames));
      }
      co_await feed->seal();
      co_await handoff->markReady(ready);
      co_await processor->processProgressive(job, context, feed, handoff, std::nullopt, control, {});
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
  });
  ASSERT_TRUE(loop.runUntil([&] { return done; }, std::chrono::minutes(5)));
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
  }

  EXPECT_TRUE(pathExists(harness.snapshot.transcriptURL.fileSystemPath()));
  ASSERT_TRUE(final->has_value());
  const std::vector<FullAudioTranscriptBlock>& blocks = (*final)->blocks;
  std::string shown;
  std::string heard;
  for (const FullAudioTranscriptBlock& block : blocks) {
    ASSERT_TRUE(block.startTime && block.endTime) << block.text;
    char times[64];
    std::snprintf(times, sizeof times, "[%.2f-%.2f] ", *block.startTime, *block.endTime);
    shown += times + block.text + "\n";
    heard += block.text + " ";
  }
  std::printf("%s", shown.c_str());

  // A block's time holds the speech of its words: a block placed at the end
  // of the first stretch the detector found, whose words run on into the
  // next, leaves that speech without a block.
  for (const FullAudioTranscriptBlock& block : blocks) {
    const double words = static_cast<double>(testing::normalizedWords(block.text).size());
    EXPECT_GE(*block.endTime - *block.startTime, 0.1 * words) << block.text << " at " << *block.startTime;
  }
  // The longest stretch of each span of speech that no block covers.
  for (const Span& span : speech) {
    double longest = 0;
    double from = span.start;
    while (from < span.end) {
      double coveredTo = from;
      double next = span.end;
      for (const FullAudioTranscriptBlock& block : blocks) {
        if (*block.startTime <= from && *block.endTime > coveredTo) coveredTo = *block.endTime;
        if (*block.startTime > from) next = std::min(next, *block.startTime);
      }
      if (coveredTo > from) {
        from = coveredTo;
      } else {
        longest = std::max(longest, std::min(next, span.end) - from);
        from = next;
      }
    }
    EXPECT_LT(longest, 3.0) << "speech at " << span.start << "-" << span.end << " s is missing for " << longest
                            << " s from\n" << shown;
  }

  std::vector<std::string> scripts;
  for (const Turn& turn : kTurns) scripts.push_back(turn.text);
  const testing::ScriptScores scores = testing::scoreScripts(scripts, heard);
  std::printf("word errors: %zu of %zu\n", scores.errors, scores.words);
  EXPECT_LE(scores.errors * 100, scores.words * 15) << shown;

  // "… the reading room" ends a block before the pause, "still …" begins
  // the next one after it: nothing of either side is heard on the other.
  auto words = [](const std::string& text) { return testing::normalizedWords(text); };
  auto before = std::find_if(blocks.begin(), blocks.end(), [&](const FullAudioTranscriptBlock& block) {
    const std::vector<std::string> w = words(block.text);
    return w.size() >= 2 && w[w.size() - 2] == "reading" && w.back() == "room";
  });
  ASSERT_NE(before, blocks.end()) << "no block ends with \"reading room\":\n" << shown;
  ASSERT_NE(std::next(before), blocks.end()) << shown;
  const std::vector<std::string> after = words(std::next(before)->text);
  ASSERT_FALSE(after.empty());
  // The "s" of "still" is what a cut at its onset loses ("till"); the model
  // may hear the rest as another word.
  EXPECT_EQ(after.front().front(), 's') << shown;
  // Within the speech detector's padding of the words.
  EXPECT_LE(*before->endTime, pause.start + 0.25) << shown;
  EXPECT_GE(*std::next(before)->startTime, pause.end - 0.25) << shown;
}

}  // namespace
}  // namespace korvello
