// Meetings of four similar low voices that the test speaker embedding was
// not fitted on (piper voices changed by sox in ways its fit never heard),
// with overlapping turns, short answers and voices that come back, through
// the whole road after speech detection: the published base model, the
// diarizer on the published segmentation network, the test embedding and the
// published PLDA, and attribution. The transcript's words are judged against
// the script they were spoken from (aligned by edit distance, the labels
// mapped one-to-one to the voices), not by their times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/scratch_files.h"
#include "core/sha256.h"
#include "domain/languages/record_language.h"
#include "libs/sondrel/diarization/timeline/diarization_der.h"
#include "model_resources/testing/fake_model_resource_checker.h"
#include "platform/mlmodel/ml_model_interfaces.h"
#include "transcription/whisper/batch_whisper_transcriber.h"
#include "transcription/whisper/sondrel_speaker_diarizer.h"
#include "transcription/whisper/speaker_attributor.h"
#include "transcription/whisper/testing/fake_mono_audio_reader.h"
#include "transcription/whisper/testing/spoken_text_scoring.h"
#include "transcription/whisper/whisper_batch_inference_api.h"
#include "transcription/whisper/whisper_model_resolver.h"

namespace korvello {
namespace {

namespace fs = std::filesystem;

const fs::path kModels = KORVELLO_REAL_MODELS;

// None of these lines is a line the embedding was fitted on (the test set-up
// checks this file); none of the voices is one of its voices.
constexpr std::string_view kHeldOutMeeting = R"({"overlap": 0.5, "pause": 0.8, "voices": {
  "m1": {"model": "en/en_US/john/medium/en_US-john-medium.onnx", "side": "others", "sox": ["pitch", "-350"]},
  "m2": {"model": "en/en_US/john/medium/en_US-john-medium.onnx", "side": "microphone", "sox": ["pitch", "180", "tempo", "0.92"]},
  "m3": {"model": "en/en_US/ljspeech/medium/en_US-ljspeech-medium.onnx", "side": "others", "sox": ["pitch", "-600", "tempo", "0.95"]},
  "m4": {"model": "en/en_GB/cori/high/en_GB-cori-high.onnx", "side": "others", "sox": ["pitch", "-500", "tempo", "1.05"]}},
 "turns": [
  {"voice": "m1", "text": "The ferry timetable changes next month, so the school trip needs a new date. I would rather decide it today than wait."},
  {"voice": "m2", "text": "Sure, no problem. The museum said any weekday works for them, as long as we book a guide two weeks ahead."},
  {"voice": "m3", "text": "The parents asked about the cost again. Twelve pounds each is more than last year, and some families struggle with that."},
  {"voice": "m4", "text": "Fair enough. We could ask the council for the small grant, the one the library used for its summer reading club."},
  {"voice": "m1", "text": "Good thought. Who knows the person at the council who handles those forms? Last time it took a month to hear back."},
  {"voice": "m3", "text": "My neighbour works there. I will ask her on Saturday and bring the form to the staff room on Monday."},
  {"voice": "m2", "text": "Then I will hold the booking with the museum until Tuesday and tell the bus company to keep both dates open."},
  {"voice": "m1", "text": "I agree. Let us also write a short letter to the parents so that nobody hears about the price from their children first."},
  {"voice": "m3", "text": "I can draft it tonight. It should mention the grant, the date, and that lunch is included this time."},
  {"voice": "m2", "text": "Please add the return time as well. The ferry is often late on Fridays, and the parents will wait at the gate."}
 ]})";

// The same four men saying other things, with more short answers: how close
// two similar voices come to this embedding moves with the lines. Each man
// speaks at least twice: with this embedding the clustering merges a similar
// voice heard in a single turn into its nearest one, even when started from
// the true voices.
constexpr std::string_view kSecondMeeting = R"({"overlap": 0.5, "pause": 0.8, "voices": {
  "m1": {"model": "en/en_US/john/medium/en_US-john-medium.onnx", "side": "others", "sox": ["pitch", "-350"]},
  "m2": {"model": "en/en_US/john/medium/en_US-john-medium.onnx", "side": "microphone", "sox": ["pitch", "180", "tempo", "0.92"]},
  "m3": {"model": "en/en_US/ljspeech/medium/en_US-ljspeech-medium.onnx", "side": "others", "sox": ["pitch", "-600", "tempo", "0.95"]},
  "m4": {"model": "en/en_GB/cori/high/en_GB-cori-high.onnx", "side": "others", "sox": ["pitch", "-500", "tempo", "1.05"]}},
 "turns": [
  {"voice": "m2", "text": "The roof of the village hall leaked again during the night, right above the stage where the choir practises."},
  {"voice": "m4", "text": "Not again. Did anybody move the piano away from the water before it got wet?"},
  {"voice": "m1", "text": "Yes, I pushed it to the far wall this morning. The carpet is soaked though, and it smells of damp."},
  {"voice": "m3", "text": "Right. We should call the builder who fixed the chimney in spring; his price was fair and he came quickly."},
  {"voice": "m2", "text": "Sounds good. I have his number in my phone, and I can ring him after lunch."},
  {"voice": "m1", "text": "Ask him whether he can come before the harvest supper, because we need the hall on the twentieth."},
  {"voice": "m4", "text": "Of course. And the insurance may pay for the carpet if we send photographs this week."},
  {"voice": "m3", "text": "I took some pictures already. I will print them and put them in the blue folder by the door."},
  {"voice": "m2", "text": "Thanks. Then the only question is where the choir can sing until the roof is dry."},
  {"voice": "m4", "text": "The church said we may use the side chapel on Thursday evenings, free of charge."},
  {"voice": "m1", "text": "That works for me. Let us tell the choir by email tonight so they do not turn up at the hall."}
 ]})";

class HeldOutModelResolver final : public WhisperModelResolving {
public:
  Task<FileURL> resolve(WhisperModel) override { co_return FileURL::file(KORVELLO_WHISPER_BASE_MODEL); }
};

std::string shellQuoted(const fs::path& path) { return "'" + path.string() + "'"; }

bool blockEndsSentence(const std::string& text) {
  return !text.empty() && (text.back() == '.' || text.back() == '?' || text.back() == '!');
}

// Speaks `script`, transcribes and diarizes it and judges who said what.
void expectEveryVoiceOneSpeaker(std::string_view script, std::string_view name) {
  const fs::path segmentation = kModels / "pyannote-segmentation-3.0" / "onnx" / "model.onnx";
  const fs::path embedding = kModels / "speaker-test-embedding" / "model.onnx";
  const fs::path plda = kModels / "speaker-diarization-community-1" / "plda";
  for (const fs::path& file : {fs::path(KORVELLO_WHISPER_BASE_MODEL), segmentation, embedding, plda / "plda.npz",
                               fs::path(KORVELLO_PIPER_PYTHON)}) {
    ASSERT_TRUE(fs::exists(file)) << file << " is missing: the test set-up (bash setup/setup.sh test) makes it";
  }
  setStandardErrorLogging(false);
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("held-out-meeting");
  const fs::path dir = scratch.path();
  std::ofstream(dir / "script.json") << script;
  const std::string speak = fmt::format("{} {} {} {} {} >/dev/null", shellQuoted(KORVELLO_PIPER_PYTHON),
                                        shellQuoted(KORVELLO_MEETING_SPEAKER), shellQuoted(dir / "script.json"),
                                        shellQuoted(kModels / "piper-voices"), shellQuoted(dir));
  ASSERT_EQ(std::system(speak.c_str()), 0) << speak;
  const std::string mix = fmt::format("sox -D -m {} {} -r 16000 {} && sox -D {} -t f32 {}", shellQuoted(dir / "microphone.wav"),
                                      shellQuoted(dir / "others.wav"), shellQuoted(dir / "meeting.wav"),
                                      shellQuoted(dir / "meeting.wav"), shellQuoted(dir / "meeting.f32"));
  ASSERT_EQ(std::system(mix.c_str()), 0) << mix;
  const std::string bytes = readFileContents((dir / "meeting.f32").string());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  const nlohmann::json turns = nlohmann::json::parse(readFileContents((dir / "turns.json").string()));

  // Recognition over the speech as spoken.
  std::vector<SpeechInterval> speech;
  for (const auto& turn : turns) {
    for (const auto& span : turn.at("speech")) speech.push_back({span.at(0).get<double>(), span.at(1).get<double>()});
  }
  std::sort(speech.begin(), speech.end(), [](const auto& a, const auto& b) { return a.startTime < b.startTime; });
  std::vector<SpeechInterval> merged;
  for (const SpeechInterval& interval : speech) {
    if (!merged.empty() && interval.startTime <= merged.back().endTime) {
      merged.back().endTime = std::max(merged.back().endTime, interval.endTime);
    } else {
      merged.push_back(interval);
    }
  }
  auto transcriber = std::make_shared<BatchWhisperTranscriber>(
      std::make_shared<HeldOutModelResolver>(), std::make_shared<testing::FakeMonoAudioReader>(samples),
      std::make_shared<NativeWhisperBatchInferenceAPI>());
  const std::vector<BatchTranscriptSegment> segments = testing::blockingWait(
      [&]() -> Task<std::vector<BatchTranscriptSegment>> {
        co_return co_await transcriber->transcribe(FileURL::file("/meeting.wav"), merged,
                                                   RecordLanguage::locale(AppLanguage::en),
                                                   WhisperModel::largeV3TurboQ5_0, nullptr);
      },
      std::chrono::minutes(5));

  // The diarizer as the application runs it, on the set laid out as installed.
  const fs::path set = dir / "models" / "speaker-diarization";
  fs::create_directories(set / "Segmentation.mlmodelc");
  fs::create_directories(set / "Embedding.mlmodelc");
  fs::create_directories(set / "plda");
  fs::copy_file(segmentation, set / "Segmentation.mlmodelc" / "model.onnx");
  fs::copy_file(embedding, set / "Embedding.mlmodelc" / "model.onnx");
  fs::copy_file(plda / "plda.npz", set / "plda" / "plda.npz");
  fs::copy_file(plda / "xvec_transform.npz", set / "plda" / "xvec_transform.npz");
  // Read as the published network is.
  const std::string network = readFileContents(embedding.string());
  registerModelInterface(network.size(), sha256Hex(network), speakerEmbeddingInterface());
  const std::string resource(SondrelSpeakerDiarizer::modelResourceID);
  auto checker = std::make_shared<testing::FakeModelResourceChecker>();
  checker->setReadiness(resource, ModelResourceReadiness::ready({resource, FileURL::directory(set.string()), {}}));
  auto diarizer = std::make_shared<SondrelSpeakerDiarizer>(checker);
  const std::vector<DiarizedSpeakerSegment> speakers = testing::blockingWait(
      [&]() -> Task<std::vector<DiarizedSpeakerSegment>> {
        co_return co_await diarizer->diarize(FileURL::file((dir / "meeting.wav").string()));
      },
      std::chrono::minutes(5));
  const FullAudioTranscriptionResult result = SpeakerAttributor().attribute(segments, speakers);

  // The diarizer's turns against who spoke when: the segmentation carries
  // the end of one man's turn on into the next man's speech after the pause
  // between them, and no window's vote may lend it to him.
  std::vector<sondrel::DERSpeakerSegment> truth, found;
  for (const auto& turn : turns) {
    for (const auto& span : turn.at("speech")) {
      truth.push_back({turn.at("voice").get<std::string>(), span.at(0).get<double>(), span.at(1).get<double>()});
    }
  }
  for (const DiarizedSpeakerSegment& turn : speakers) {
    if (!turn.brief) found.push_back({turn.speakerID, turn.startTime, turn.endTime});
  }
  const sondrel::DERResult der = sondrel::DiarizationDER::compute(truth, found, 0.01, 0.25);

  // The script's words in the order spoken, each with its voice, against the
  // transcript's words, each with its label and block.
  struct Word {
    std::string text, who;
    std::size_t block = 0;
  };
  std::vector<nlohmann::json> spoken(turns.begin(), turns.end());
  std::stable_sort(spoken.begin(), spoken.end(),
                   [](const auto& a, const auto& b) { return a.at("start").template get<double>() < b.at("start").template get<double>(); });
  std::vector<Word> ref, hyp;
  std::set<std::string> voices;
  for (const auto& turn : spoken) {
    voices.insert(turn.at("voice").get<std::string>());
    for (std::string& w : testing::normalizedWords(turn.at("text").get<std::string>())) {
      ref.push_back({std::move(w), turn.at("voice").get<std::string>()});
    }
  }
  std::string listing;
  std::set<std::string> labels;
  for (std::size_t b = 0; b < result.blocks.size(); ++b) {
    const FullAudioTranscriptBlock& block = result.blocks[b];
    const std::string label = block.speaker.value_or("");
    if (label != SpeakerAttributor::unknownSpeakerLabel) labels.insert(label);
    listing += fmt::format("\n  {} [{:.2f}, {:.2f}] {}", label, block.startTime.value_or(-1), block.endTime.value_or(-1),
                           block.text);
    for (std::string& w : testing::normalizedWords(block.text)) hyp.push_back({std::move(w), label, b});
  }
  for (const DiarizedSpeakerSegment& turn : speakers) {
    listing += fmt::format("\n  diarized {} [{:.2f}, {:.2f}]{}", turn.speakerID, turn.startTime, turn.endTime,
                           turn.brief ? " brief" : "");
  }
  for (const auto& turn : spoken) {
    listing += fmt::format("\n  spoken {} [{:.2f}, {:.2f}]", turn.at("voice").get<std::string>(),
                           turn.at("start").get<double>(), turn.at("end").get<double>());
  }
  const std::size_t n = ref.size(), m = hyp.size();
  std::vector<std::string> refText, hypText;
  for (const Word& w : ref) refText.push_back(w.text);
  for (const Word& w : hyp) hypText.push_back(w.text);
  std::vector<std::string> voiceOf(m);  // the voice of the script word each written word aligns to
  for (const testing::AlignedWord& step : testing::alignedWords(refText, hypText)) {
    if (step.ref && step.hyp) voiceOf[*step.hyp] = ref[*step.ref].who;
  }
  // The one-to-one mapping of labels to voices that most aligned words agree on.
  std::map<std::pair<std::string, std::string>, std::size_t> agree;
  for (std::size_t j = 0; j < m; ++j) {
    if (!voiceOf[j].empty() && hyp[j].who != SpeakerAttributor::unknownSpeakerLabel) ++agree[{hyp[j].who, voiceOf[j]}];
  }
  std::vector<std::string> named(labels.begin(), labels.end()), order(voices.begin(), voices.end());
  while (order.size() < named.size()) order.push_back("");
  std::sort(order.begin(), order.end());
  std::size_t best = 0;
  std::map<std::string, std::string> meaning;
  do {
    std::size_t agreeing = 0;
    for (std::size_t k = 0; k < named.size(); ++k) agreeing += agree[{named[k], order[k]}];
    if (meaning.empty() || agreeing > best) {
      best = agreeing;
      meaning.clear();
      for (std::size_t k = 0; k < named.size(); ++k) meaning[named[k]] = order[k];
    }
  } while (std::next_permutation(order.begin(), order.end()));
  std::size_t aligned = 0, wrong = 0, unknown = 0;
  for (std::size_t j = 0; j < m; ++j) {
    if (voiceOf[j].empty()) continue;
    ++aligned;
    if (hyp[j].who == SpeakerAttributor::unknownSpeakerLabel) {
      ++unknown;
    } else if (meaning[hyp[j].who] != voiceOf[j]) {
      ++wrong;
    }
  }
  std::printf("%s: %zu labels for %zu voices; of %zu aligned words %.1f %% wrong, %.1f %% unknown; "
              "%zu of the script's %zu words unwritten\n",
              std::string(name).c_str(), labels.size(), voices.size(), aligned,
              100.0 * static_cast<double>(wrong) / static_cast<double>(aligned),
              100.0 * static_cast<double>(unknown) / static_cast<double>(aligned), n - aligned, n);
  std::printf("%s: DER %.1f %% (missed %.1f s, false %.1f s, confused %.1f s of %.1f s; 0.25 s collar)\n",
              std::string(name).c_str(), 100 * der.der, der.miss, der.falseAlarm, der.confusion, der.totalRefSpeech);
  EXPECT_LE(der.confusion, 1.0) << listing;
  EXPECT_EQ(labels.size(), voices.size()) << listing;
  EXPECT_GE(aligned * 10, n * 9) << listing;
  EXPECT_LE(wrong * 100, aligned * 3) << listing;
  EXPECT_LE(unknown * 100, aligned * 3) << listing;
  // A block whose predecessor left its sentence unfinished changes speaker
  // only where the voice truly changes.
  for (std::size_t j = 1; j < m; ++j) {
    if (hyp[j].block == hyp[j - 1].block) continue;
    const FullAudioTranscriptBlock& before = result.blocks[hyp[j - 1].block];
    const FullAudioTranscriptBlock& block = result.blocks[hyp[j].block];
    if (blockEndsSentence(before.text) || before.speaker == block.speaker) continue;
    EXPECT_NE(voiceOf[j - 1], voiceOf[j]) << "a block starts mid-sentence under another speaker: " << block.text << listing;
  }
}

TEST(HeldOutVoicesMeeting, EveryVoiceIsOneSpeakerAndSentencesKeepTheirSpeaker) {
  expectEveryVoiceOneSpeaker(kHeldOutMeeting, "held-out voices");
}

TEST(HeldOutVoicesMeeting, TheSameVoicesSayingOtherThingsStayFourSpeakers) {
  expectEveryVoiceOneSpeaker(kSecondMeeting, "held-out voices, second meeting");
}

}  // namespace
}  // namespace korvello
