// The published base model on two piper voices taking turns, sentence by
// sentence, over more than ninety seconds: both recognition roads (the
// whole recording and fragment by fragment) must give sentence-sized
// segments with timed words, and attribution over the true turns must name
// the speaker of nearly every word. The truth of a word comes from the
// script it was spoken in (an alignment of the texts), not from its time,
// so word times that drift into the other voice's turn show as wrong
// speakers, and segments that swallow turns whole as unknown ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "domain/languages/record_language.h"
#include "transcription/whisper/batch_whisper_transcriber.h"
#include "transcription/whisper/speaker_attributor.h"
#include "transcription/whisper/testing/fake_mono_audio_reader.h"
#include "transcription/whisper/testing/spoken_text_scoring.h"
#include "transcription/whisper/testing/test_speech.h"
#include "transcription/whisper/whisper_batch_inference_api.h"
#include "transcription/whisper/whisper_model_resolver.h"

namespace korvello {
namespace {

using testing::TestVoice;

// The values come from the build as macros, so a moved model or voice folder is a matter of
// configuration, not of this code.
constexpr const char* kTwoVoiceModel = KORVELLO_WHISPER_BASE_MODEL;
constexpr const char* kTwoVoiceDir = KORVELLO_PIPER_VOICES;
constexpr const char* kTwoVoicePython = KORVELLO_PIPER_PYTHON;
constexpr const char* kTwoVoiceSpeaker = KORVELLO_PIPER_SPEAKER;

// Gives the same base model file for whatever model is asked, so the largeV3TurboQ5_0 passed in
// the test below does not choose what is loaded.
class TwoVoiceModelResolver final : public WhisperModelResolving {
public:
  Task<FileURL> resolve(WhisperModel) override { co_return FileURL::file(kTwoVoiceModel); }
};

struct TwoVoiceTurn {
  int voice;  // 0 or 1
  // Seconds on the recording's clock. They span the clip alone; the pause after it belongs to no
  // turn.
  double startTime, endTime;
  std::string script;
};

// The shares of the recognized words that a text alignment matches to a
// script word: those labelled unknown and those labelled with the other voice.
struct TwoVoiceWordScores {
  std::size_t matched = 0, unknown = 0, wrong = 0;
};

// Gives each script word the label of its turn's voice and each recognized word the label of its
// block, aligns the two texts, then compares labels where both sides hold the same word. Misheard,
// dropped and added words therefore lower the matched count but are never charged as speaker
// errors.
TwoVoiceWordScores scoreTwoVoiceWords(const std::vector<TwoVoiceTurn>& turns, const FullAudioTranscriptionResult& result) {
  struct Word {
    std::string text;
    std::string label;
  };
  std::vector<Word> ref, hyp;
  for (const TwoVoiceTurn& turn : turns) {
    for (std::string& w : testing::normalizedWords(turn.script)) {
      // Voices count from 0 and labels from 1, so voice 0 expects the prefix followed by 1. The
      // comparison thus relies on the attributor numbering the voice that opens the recording
      // first.
      ref.push_back({std::move(w), std::string(SpeakerAttributor::speakerLabelPrefix) + std::to_string(turn.voice + 1)});
    }
  }
  for (const FullAudioTranscriptBlock& block : result.blocks) {
    // A block without a speaker gets an empty label, which can equal no script label, since those
    // end in a number.
    for (std::string& w : testing::normalizedWords(block.text)) hyp.push_back({std::move(w), block.speaker.value_or("")});
  }
  // Matched words are the equal pairs on the cheapest edit's path.
  std::vector<std::string> refText, hypText;
  // The plain text lists keep the order of ref and hyp, so an index in an alignment step also
  // finds the word's label.
  for (const Word& w : ref) refText.push_back(w.text);
  for (const Word& w : hyp) hypText.push_back(w.text);
  TwoVoiceWordScores scores;
  for (const testing::AlignedWord& step : testing::alignedWords(refText, hypText)) {
    // A step with one side missing is a dropped or added word, and one with differing texts a
    // misheard word. The presence tests must come first, as the indexes are read right after them.
    if (!step.ref || !step.hyp || ref[*step.ref].text != hyp[*step.hyp].text) continue;
    ++scores.matched;
    // Unknown is tested before wrong, so a word lands in at most one of the two counts.
    if (hyp[*step.hyp].label == SpeakerAttributor::unknownSpeakerLabel) {
      ++scores.unknown;
    } else if (hyp[*step.hyp].label != ref[*step.ref].label) {
      ++scores.wrong;
    }
  }
  return scores;
}

// Judges one road by the length of its segments, the presence and order of its word times, and the
// speakers its words end up with. The fatal check on empty input leaves only this function, so the
// test still goes on to the other road; it also protects the median and the longest length below.
void judgeTwoVoiceRoad(const char* road, const std::vector<TwoVoiceTurn>& turns, const std::vector<BatchTranscriptSegment>& segments) {
  ASSERT_FALSE(segments.empty()) << road;
  std::vector<double> lengths;
  std::size_t timed = 0;
  std::string heard;
  for (const BatchTranscriptSegment& s : segments) {
    // A segment lasts as long as the speech it holds was heard.
    double length = s.endTime - s.startTime;
    if (!s.words.empty()) {
      ++timed;
      // Takes the longer of the segment's own span and the span of its words: stamped 2.0 to 5.0
      // with words from 1.5 to 9.0, it counts as 7.5 seconds, so tight segment times cannot hide a
      // long segment.
      length = std::max(length, s.words.back().endTime - s.words.front().startTime);
    }
    lengths.push_back(length);
    heard += s.text + " ";
    for (const BatchTranscriptWord& w : s.words) EXPECT_LE(w.startTime, w.endTime) << road << ": " << w.text;
  }
  std::sort(lengths.begin(), lengths.end());
  // With an even count this is the upper of the two middle values: for 2, 3, 5 and 9 it is index
  // 2, which is 5.
  const double median = lengths[lengths.size() / 2];
  std::vector<DiarizedSpeakerSegment> truth;
  std::vector<std::string> scripts;
  for (const TwoVoiceTurn& turn : turns) {
    // The true turns take the place of a diarizer's output, so a wrong speaker points to word
    // times, segmentation or attribution, not to diarization.
    truth.push_back({turn.voice == 0 ? "first" : "second", turn.startTime, turn.endTime, 1.0f});
    scripts.push_back(turn.script);
  }
  const FullAudioTranscriptionResult result = SpeakerAttributor().attribute(segments, truth);
  const TwoVoiceWordScores words = scoreTwoVoiceWords(turns, result);
  const testing::ScriptScores wer = testing::scoreScripts(scripts, heard);
  std::printf("%s: %zu segments (%zu with word times), median %.1f s, longest %.1f s; WER %.1f %%; of %zu matched "
              "words %.1f %% unknown, %.1f %% wrong speaker\n",
              road, segments.size(), timed, median, lengths.back(),
              100.0 * static_cast<double>(wer.errors) / static_cast<double>(wer.words), words.matched,
              100.0 * static_cast<double>(words.unknown) / static_cast<double>(std::max<std::size_t>(1, words.matched)),
              100.0 * static_cast<double>(words.wrong) / static_cast<double>(std::max<std::size_t>(1, words.matched)));
  // Each segment must bring its words; one without them would have only its own span to be placed
  // by.
  EXPECT_EQ(timed, segments.size()) << road;
  EXPECT_LE(lengths.back(), 12.0) << road;
  EXPECT_LT(median, 6.0) << road;
  // Whole-number products avoid dividing by a zero count. For 200 script words at least 160 must
  // match, and of 160 matched at most 8 may be unknown and 4 wrong. With nothing matched the two
  // speaker checks would pass as 0 against 0, so this one has to catch that.
  EXPECT_GE(words.matched * 10, wer.words * 8) << road << ": " << heard;
  EXPECT_LE(words.unknown * 100, words.matched * 5) << road;
  EXPECT_LE(words.wrong * 100, words.matched * 3) << road;
}

TEST(WhisperTwoVoiceWords, BothRoadsGiveSentenceSizedSegmentsWhoseWordsNameTheirSpeaker) {
  ASSERT_TRUE(std::filesystem::exists(kTwoVoiceModel)) << kTwoVoiceModel << " is missing: bash setup/setup.sh test";
  ASSERT_TRUE(std::filesystem::exists(kTwoVoicePython)) << kTwoVoicePython << " is missing: bash setup/setup.sh test";
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("whisper-two-voices");
  const std::vector<std::string>& all = testing::englishTestScripts();
  const char* voices[] = {"en/en_US/ljspeech/medium/en_US-ljspeech-medium.onnx",
                          "en/en_US/john/medium/en_US-john-medium.onnx"};
  // The voices take turns: even scripts the first, odd ones the second.
  std::vector<std::vector<float>> clips[2];
  std::vector<std::string> scripts[2];
  for (std::size_t i = 0; i < all.size(); ++i) scripts[i % 2].push_back(all[i]);
  for (int v = 0; v < 2; ++v) {
    std::string error;
    clips[v] = testing::speakScriptsApart({TestVoice::Kind::piper, std::string(kTwoVoiceDir) + "/" + voices[v]},
                                          scripts[v], scratch.path(), kTwoVoicePython, kTwoVoiceSpeaker, error);
    // A missing clip would make the lookup by turn below read past the end of the list.
    ASSERT_EQ(clips[v].size(), scripts[v].size()) << error;
  }
  // Speakers leave short pauses between turns.
  const std::size_t pause = 6400;
  // 6400 samples at 16000 a second are 0.4 seconds. The recording opens with that silence too, so
  // the first turn starts at 0.4, not at 0.
  std::vector<float> recording(pause, 0.0f);
  std::vector<TwoVoiceTurn> turns;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Undoes the dealing above: script 5 went to voice 1 as its third, so its clip is clips[1][2].
    const std::vector<float>& clip = clips[i % 2][i / 2];
    // The start is read before the clip is appended and the end after it, but before the pause, so
    // the turn's times enclose exactly the clip.
    const double start = static_cast<double>(recording.size()) / 16000.0;
    recording.insert(recording.end(), clip.begin(), clip.end());
    turns.push_back({static_cast<int>(i % 2), start, static_cast<double>(recording.size()) / 16000.0, all[i]});
    recording.insert(recording.end(), pause, 0.0f);
  }
  ASSERT_GE(static_cast<double>(recording.size()) / 16000.0, 90.0);
  std::vector<SpeechInterval> intervals;
  for (const TwoVoiceTurn& turn : turns) intervals.push_back({turn.startTime, turn.endTime});
  auto api = std::make_shared<NativeWhisperBatchInferenceAPI>();

  // The recording reaches the transcriber through the fake reader; the test writes no file at the
  // path passed to transcribe.
  auto whole = std::make_shared<BatchWhisperTranscriber>(
      std::make_shared<TwoVoiceModelResolver>(), std::make_shared<testing::FakeMonoAudioReader>(recording), api);
  const std::vector<BatchTranscriptSegment> wholeSegments = testing::blockingWait(
      [&]() -> Task<std::vector<BatchTranscriptSegment>> {
        co_return co_await whole->transcribe(FileURL::file("/recording.wav"), intervals,
                                             RecordLanguage::locale(AppLanguage::en), WhisperModel::largeV3TurboQ5_0,
                                             nullptr);
      },
      std::chrono::minutes(5));
  judgeTwoVoiceRoad("whole recording", turns, wholeSegments);

  // Fragments of about twenty seconds, cut in the pauses, as a recording is made.
  auto progressive = std::make_shared<BatchWhisperTranscriber>(
      std::make_shared<TwoVoiceModelResolver>(), std::make_shared<testing::FakeMonoAudioReader>(), api);
  std::vector<BatchTranscriptSegment> fragmentSegments;
  // Each pass covers the turns first to last. Its samples run from the end of the turn before to
  // the end of its own last turn, so a pause opens the next fragment, and together the fragments
  // cover the recording without gap or overlap.
  for (std::size_t first = 0; first < turns.size();) {
    const std::size_t begin = first == 0 ? 0 : static_cast<std::size_t>(turns[first - 1].endTime * 16000.0);
    // Adds turns while their span stays under 20 seconds: from a start of 0.4, turns ending at 7
    // and 14 go together, but one ending at 22 would make 21.6 and waits. A longer single turn
    // still goes alone, so each pass moves on.
    std::size_t last = first;
    while (last + 1 < turns.size() && turns[last + 1].endTime - turns[first].startTime < 20.0) ++last;
    const std::size_t end = last + 1 < turns.size() ? static_cast<std::size_t>(turns[last].endTime * 16000.0)
                                                    : recording.size();
    const double offset = static_cast<double>(begin) / 16000.0;
    std::vector<SpeechInterval> own;
    for (std::size_t i = first; i <= last; ++i) {
      // Moves the turn to the fragment's clock: with the fragment starting at 14.0, a turn from
      // 14.4 to 22.0 becomes 0.4 to 8.0. The clamps keep rounding to whole samples from putting an
      // end outside the fragment.
      own.push_back({std::max(0.0, turns[i].startTime - offset),
                     std::min(static_cast<double>(end - begin) / 16000.0, turns[i].endTime - offset)});
    }
    std::vector<float> samples(recording.begin() + static_cast<std::ptrdiff_t>(begin),
                               recording.begin() + static_cast<std::ptrdiff_t>(end));
    const std::vector<BatchTranscriptSegment> segments = testing::blockingWait(
        [&]() -> Task<std::vector<BatchTranscriptSegment>> {
          // The intervals count from the fragment's start, while begin and end are sample
          // positions in the recording. The segments are judged against the recording's clock and
          // not shifted here, so they must come back on it.
          co_return co_await progressive->transcribeFragment(
              samples, 0, static_cast<std::int64_t>(begin), static_cast<std::int64_t>(end), own,
              RecordLanguage::locale(AppLanguage::en), WhisperModel::largeV3TurboQ5_0);
        },
        std::chrono::minutes(5));
    // Appending in fragment order keeps the heard text in script order, which the alignment
    // depends on.
    fragmentSegments.insert(fragmentSegments.end(), segments.begin(), segments.end());
    first = last + 1;
  }
  // One transcriber takes all the fragments, so its progressive state is reset only after the last
  // of them.
  testing::blockingWait([&]() -> Task<void> { co_await progressive->resetProgressiveState(); });
  judgeTwoVoiceRoad("fragment by fragment", turns, fragmentSegments);
}

}  // namespace
}  // namespace korvello
