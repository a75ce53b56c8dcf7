// The offline diarizer on meetings of natural voices, every stage on
// real files where the test machines have them: the published segmentation
// network, the published PLDA parameters, and the test speaker embedding
// that the set-up builds in the published network's interface (its pooling
// redone with weights per frame, as for the published file). Speech, files
// and the embedding come from the test set-up (bash setup/setup.sh test).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "core/sha256.h"
#include "libs/sondrel/diarization/offline/offline_diarizer_manager.h"
#include "libs/sondrel/diarization/timeline/diarization_der.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/three_voice_meeting.h"
#include "platform/mlmodel/ml_model_interfaces.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::Task;
using korvello::testing::blockingWait;

const fs::path kModels = KORVELLO_REAL_MODELS;

constexpr std::string_view kScript = sondrel::testing::kThreeVoiceMeetingScript;

// Six voices taking two turns each: the three above, and three that the
// test embedding was not fitted on (HELD_OUT in
// tools/speaker_embedding/make_test_speaker_embedding.py), each made of one
// of them by sox.
constexpr std::string_view kUnseenScript = R"({"overlap": 0.4, "pause": 0.8, "voices": {
  "linda": {"model": "en/en_US/ljspeech/medium/en_US-ljspeech-medium.onnx", "side": "microphone"},
  "john": {"model": "en/en_US/john/medium/en_US-john-medium.onnx", "side": "others"},
  "cori": {"model": "en/en_GB/cori/high/en_GB-cori-high.onnx", "side": "others"},
  "john raised": {"model": "en/en_US/john/medium/en_US-john-medium.onnx", "side": "others", "sox": ["pitch", "400"]},
  "linda lowered": {"model": "en/en_US/ljspeech/medium/en_US-ljspeech-medium.onnx", "side": "others",
                    "sox": ["pitch", "-350"]},
  "cori changed": {"model": "en/en_GB/cori/high/en_GB-cori-high.onnx", "side": "microphone",
                   "sox": ["pitch", "300", "tempo", "0.9"]}},
 "turns": [
  {"voice": "linda", "text": "Let us begin with the delivery schedule, because the warehouse asked for an answer by Friday. They need to plan the loading bays for the whole week."},
  {"voice": "john raised", "text": "The trucks can leave on Tuesday if the packaging arrives in time, which I still doubt. Last month the boxes came three days late, and nobody told us why."},
  {"voice": "cori", "text": "I called the supplier this morning. They promised the boxes for Monday afternoon, and this time they sounded sure. They even offered a discount for the last delay."},
  {"voice": "linda lowered", "text": "Then Tuesday it is. Who tells the drivers, and who updates the shared calendar for the whole team?"},
  {"voice": "john", "text": "I will write to the drivers today and put the new dates in the calendar tonight, together with the addresses of the three stores."},
  {"voice": "cori changed", "text": "Please add the phone number of the warehouse manager as well. The drivers always ask me for it, usually at six in the morning."},
  {"voice": "john raised", "text": "Thank you both. The second point is the budget for the spring fair, which grew again last month. We are now well above what the board approved in January."},
  {"voice": "linda", "text": "Most of that growth is the stage. The rental company raised its price by almost a third, and they want the whole amount before the fair."},
  {"voice": "cori changed", "text": "We could borrow the school's stage instead. It is smaller, but nobody in the audience would notice, and the caretaker offered to help us carry it."},
  {"voice": "john", "text": "Good idea. John, could you ask the headmaster about it before our next meeting? I would like to tell the board that the budget holds again."},
  {"voice": "linda lowered", "text": "Of course. I see her on Wednesday anyway, at the parents' evening, and I will send you her answer the same night."},
  {"voice": "cori", "text": "And I will cancel the rental once we have her answer in writing. Until then I keep our booking, just in case."}
 ]})";

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class OfflineDiarizerRealSpeech : public ::testing::Test {
protected:
  void SetUp() override {
    for (const fs::path& file : {segmentation_, embedding_, plda_ / "plda.npz", plda_ / "xvec_transform.npz",
                                 fs::path(KORVELLO_PIPER_PYTHON)}) {
      ASSERT_TRUE(fs::exists(file)) << file << " is missing: the test set-up (bash setup/setup.sh test) makes it";
    }
  }

  // The set laid out as the application installs it, once per test.
  fs::path modelSet() {
    const fs::path models = scratch_ / "models";
    const fs::path set = models / "speaker-diarization";
    if (fs::exists(set)) return models;
    fs::create_directories(set / "Segmentation.mlmodelc");
    fs::create_directories(set / "Embedding.mlmodelc");
    fs::create_directories(set / "plda");
    fs::copy_file(segmentation_, set / "Segmentation.mlmodelc" / "model.onnx");
    fs::copy_file(embedding_, set / "Embedding.mlmodelc" / "model.onnx");
    fs::copy_file(plda_ / "plda.npz", set / "plda" / "plda.npz");
    fs::copy_file(plda_ / "xvec_transform.npz", set / "plda" / "xvec_transform.npz");
    // Read as the published network is.
    const std::string bytes = korvello::readFileContents(embedding_.string());
    korvello::registerModelInterface(bytes.size(), korvello::sha256Hex(bytes), korvello::speakerEmbeddingInterface());
    return models;
  }

  // The meeting at 16 kHz, and who speaks when (the pauses between a turn's
  // sentences left out).
  std::vector<DERSpeakerSegment> speakMeeting(std::string_view script, const fs::path& wav) {
    const fs::path dir = scratch_ / wav.stem();
    fs::create_directories(dir);
    {
      std::ofstream(dir / "script.json") << script;
    }
    const std::string speak = fmt::format("{} {} {} {} {} >/dev/null", quoted(KORVELLO_PIPER_PYTHON),
                                          quoted(KORVELLO_MEETING_SPEAKER), quoted(dir / "script.json"),
                                          quoted(kModels / "piper-voices"), quoted(dir));
    EXPECT_EQ(std::system(speak.c_str()), 0) << speak;
    const std::string mix = fmt::format("sox -D -m {} {} -r 16000 {}", quoted(dir / "microphone.wav"),
                                        quoted(dir / "others.wav"), quoted(wav));
    EXPECT_EQ(std::system(mix.c_str()), 0) << mix;
    std::vector<DERSpeakerSegment> spoken;
    for (const auto& turn : nlohmann::json::parse(korvello::readFileContents((dir / "turns.json").string()))) {
      ++turns_;
      for (const auto& span : turn.at("speech")) {
        spoken.push_back({turn.at("voice").get<std::string>(), span.at(0).get<double>(), span.at(1).get<double>()});
      }
    }
    return spoken;
  }

  struct Diarized {
    std::set<std::string> speakers;
    DERResult der;
    std::string listing;  // found and true turns, for a failure's message
  };

  Diarized diarize(const OfflineDiarizerConfig& config, const fs::path& wav,
                   const std::vector<DERSpeakerSegment>& truth) {
    OfflineDiarizerManager manager(config);
    ModelHub::setOfflineMode(true);
    blockingWait([&]() -> Task<void> {
      auto task = manager.prepareModels(modelSet());
      co_await std::move(task);
    });
    ModelHub::setOfflineMode(false);
    const DiarizationResult result = blockingWait([&]() -> Task<DiarizationResult> {
      auto task = manager.process(wav, {});
      co_return co_await std::move(task);
    });
    Diarized out;
    std::vector<DERSpeakerSegment> found;
    for (const auto& segment : result.segments) {
      found.push_back({segment.speakerId, segment.startTimeSeconds, segment.endTimeSeconds});
      out.speakers.insert(segment.speakerId);
      out.listing += fmt::format("{} [{:.2f}, {:.2f}] ", segment.speakerId, segment.startTimeSeconds,
                                 segment.endTimeSeconds);
    }
    out.der = DiarizationDER::compute(truth, found, 0.01, 0.25);
    for (const auto& turn : truth) {
      out.listing += fmt::format("\n  {} [{:.2f}, {:.2f}]", turn.speaker, turn.start, turn.end);
    }
    return out;
  }

  std::size_t turns_ = 0;
  const fs::path segmentation_ = kModels / "pyannote-segmentation-3.0" / "onnx" / "model.onnx";
  const fs::path embedding_ = kModels / "speaker-test-embedding" / "model.onnx";
  const fs::path plda_ = kModels / "speaker-diarization-community-1" / "plda";
  korvello::PrivateScratchDirectory scratchDirectory_ = korvello::PrivateScratchDirectory::create("offline-real-speech");
  const fs::path scratch_ = scratchDirectory_.path();
};

TEST_F(OfflineDiarizerRealSpeech, ThreeVoicesOfAMeetingAreThreeSpeakers) {
  const fs::path wav = scratch_ / "meeting.wav";
  const std::vector<DERSpeakerSegment> truth = speakMeeting(kScript, wav);
  ASSERT_EQ(turns_, 12u);

  const Diarized found = diarize(OfflineDiarizerConfig::defaultConfig(), wav, truth);
  const DERResult& der = found.der;
  std::printf("three voices, %.1f s: %zu speakers, DER %.1f %% (missed %.1f s, false %.1f s, confused %.1f s "
              "of %.1f s; 0.25 s collar)\n",
              truth.back().end, found.speakers.size(), 100 * der.der, der.miss, der.falseAlarm, der.confusion,
              der.totalRefSpeech);
  EXPECT_EQ(found.speakers.size(), 3u) << found.listing;
  EXPECT_LE(der.der, 0.10) << found.listing;
  // No voice lends the end of its turn to the next one: the segmentation
  // may carry both on one local speaker across the pause between them.
  EXPECT_LE(der.confusion, 1.0) << found.listing;

  // A count the caller asks for is the count found, above and below the
  // voices heard.
  for (const std::int64_t asked : {2, 4}) {
    const Diarized counted = diarize(OfflineDiarizerConfig::defaultConfig().withSpeakers(asked), wav, truth);
    std::printf("three voices, %lld speakers asked: %zu found, DER %.1f %%\n", static_cast<long long>(asked),
                counted.speakers.size(), 100 * counted.der.der);
    EXPECT_EQ(counted.speakers.size(), static_cast<std::size_t>(asked)) << counted.listing;
  }
}

// The test embedding is fitted on many voices, but not on these: a voice
// it has not heard, even one made of a voice it has, is a speaker of its own.
TEST_F(OfflineDiarizerRealSpeech, VoicesTheEmbeddingNeverHeardAreSpeakersOfTheirOwn) {
  const fs::path wav = scratch_ / "unseen.wav";
  const std::vector<DERSpeakerSegment> truth = speakMeeting(kUnseenScript, wav);
  ASSERT_EQ(turns_, 12u);

  const Diarized found = diarize(OfflineDiarizerConfig::defaultConfig(), wav, truth);
  const DERResult& der = found.der;
  std::printf("six voices, three unseen, %.1f s: %zu speakers, DER %.1f %% (missed %.1f s, false %.1f s, "
              "confused %.1f s of %.1f s; 0.25 s collar)\n",
              truth.back().end, found.speakers.size(), 100 * der.der, der.miss, der.falseAlarm, der.confusion,
              der.totalRefSpeech);
  // Each voice is the best match of a speaker of its own: two voices merged
  // into one speaker leave one of them unmatched.
  std::set<std::string> matched;
  for (const auto& [speaker, voice] : der.mapping) matched.insert(voice);
  EXPECT_EQ(matched, (std::set<std::string>{"linda", "john", "cori", "john raised", "linda lowered", "cori changed"}))
      << found.listing;
  EXPECT_EQ(found.speakers.size(), 6u) << found.listing;
  EXPECT_LE(der.der, 0.15) << found.listing;
  EXPECT_LE(der.confusion, 1.0) << found.listing;
}

}  // namespace
}  // namespace sondrel
