// The published segmentation network (fetched by the test set-up) as the
// first stage of the offline diarizer, on natural speech: two piper voices
// take turns with silences between them, and the stage must mark the turns
// as speech, the silences not, and put the two voices on different local
// speakers of each window. The truth comes from where the test placed each
// turn. The rest of the set (embedding network, PLDA) is stand-ins: only
// the segmentation is judged.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/log.h"
#include "core/scratch_files.h"
#include "libs/sondrel/audio/audio_source_factory.h"
#include "libs/sondrel/diarization/offline/offline_diarizer_config.h"
#include "libs/sondrel/diarization/offline/offline_diarizer_models.h"
#include "libs/sondrel/diarization/offline/offline_segmentation.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/offline_diarizer_test_models.h"
#include "libs/sondrel/testing/wav_fixture.h"
#include "transcription/whisper/testing/test_speech.h"

namespace korvello {
namespace {

namespace fs = std::filesystem;
using testing::TestVoice;

constexpr const char* kSegmentationSetUp =
    "the test set-up makes it: bash setup/setup.sh test (hooks setup/hooks/test/real_models.sh "
    "and setup/hooks/test/test_voices.sh)";
constexpr double kRate = 16000;

struct Turn {
  double start = 0;  // seconds
  double end = 0;
  int voice = 0;
};

// The stretches of one voice's audio louder than −40 dBFS, parted by at
// least `gap` seconds of quieter audio (its pauses between scripts).
std::vector<std::pair<std::size_t, std::size_t>> loudStretches(const std::vector<float>& samples, double gap) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  const auto gapSamples = static_cast<std::size_t>(gap * kRate);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) < 0.01f) continue;
    if (out.empty() || i - out.back().second > gapSamples) out.emplace_back(i, i);
    out.back().second = i + 1;
  }
  return out;
}

class PublishedSegmentationModel : public ::testing::Test {
protected:
  void SetUp() override {
    setStandardErrorLogging(false);
    wasOffline_ = sondrel::ModelHub::offlineMode();
  }
  void TearDown() override {
    sondrel::ModelHub::setOfflineMode(wasOffline_);
    setStandardErrorLogging(true);
  }

  std::vector<float> speak(const char* voiceFile, const std::vector<std::string>& scripts) {
    const std::string voice = std::string(KORVELLO_PIPER_VOICES) + "/" + voiceFile;
    if (!fs::exists(voice) || !fs::exists(voice + ".json") || !fs::exists(KORVELLO_PIPER_PYTHON)) {
      ADD_FAILURE() << "the voice " << voice << " or its synthesizer is missing: " << kSegmentationSetUp;
      return {};
    }
    const std::string dir = scratch_.path() + "/" + fs::path(voiceFile).stem().string();
    fs::create_directories(dir);
    std::string error;
    std::vector<float> samples = testing::speakScripts({TestVoice::Kind::piper, voice}, scripts, 2.0, dir,
                                                       KORVELLO_PIPER_PYTHON, KORVELLO_PIPER_SPEAKER, error);
    if (samples.empty()) ADD_FAILURE() << error;
    return samples;
  }

  // The published set as the application installs it, with the real
  // segmentation network in place of the stand-in.
  sondrel::OfflineDiarizerModels loadModels() {
    const fs::path models = fs::path(scratch_.path()) / "models";
    const fs::path set = models / "speaker-diarization";
    fs::create_directories(models);
    fs::copy(fs::path(KORVELLO_DIARIZATION_STANDINS) / "speaker-diarization", set, fs::copy_options::recursive);
    fs::copy_file(KORVELLO_SEGMENTATION_MODEL, set / "Segmentation.mlmodelc" / "model.onnx",
                  fs::copy_options::overwrite_existing);
    sondrel::testing::registerPublishedStandIns(KORVELLO_DIARIZATION_STANDINS);
    sondrel::ModelHub::setOfflineMode(true);
    return testing::blockingWait([models]() -> Task<sondrel::OfflineDiarizerModels> {
      auto loading = sondrel::OfflineDiarizerModels::load(models);
      co_return co_await std::move(loading);
    });
  }

  bool wasOffline_ = false;
  PrivateScratchDirectory scratch_ = PrivateScratchDirectory::create("published-segmentation");
};

TEST_F(PublishedSegmentationModel, FindsTwoVoicesTakingTurnsAndTheSilencesBetween) {
  ASSERT_TRUE(fs::exists(KORVELLO_SEGMENTATION_MODEL)) << KORVELLO_SEGMENTATION_MODEL << " is missing: " << kSegmentationSetUp;
  const std::vector<float> first = speak("en/en_US/john/medium/en_US-john-medium.onnx",
                                         {"The quarterly report is ready for the meeting on Monday morning.",
                                          "We sold fifteen new cars in March, more than last year.",
                                          "Please send the figures to Anna before Friday."});
  const std::vector<float> second = speak("en/en_GB/cori/high/en_GB-cori-high.onnx",
                                          {"Thank you, I will read it tonight and call you back.",
                                           "That is good news for the whole team.",
                                           "I will ask David to book a room for the review."});
  ASSERT_FALSE(HasFailure());
  const std::vector<float>* voices[] = {&first, &second};
  std::vector<std::pair<std::size_t, std::size_t>> lines[2];
  for (int v = 0; v < 2; ++v) {
    lines[v] = loudStretches(*voices[v], 1.0);
    ASSERT_EQ(lines[v].size(), 3u) << "voice " << v << ": its three scripts should part at the 2 s pauses";
  }

  // Turns of the two voices, each line cut to its loud stretch, with
  // silences of different lengths between them and a noise floor of about
  // −60 dBFS over all, as a quiet room gives.
  const double silences[] = {1.0, 1.5, 1.2, 1.8, 1.4, 1.6, 1.0};
  std::vector<float> recording(static_cast<std::size_t>(silences[0] * kRate), 0.0f);
  std::vector<Turn> turns;
  for (int k = 0; k < 6; ++k) {
    const int v = k % 2;
    const auto [from, to] = lines[v][static_cast<std::size_t>(k / 2)];
    const double start = static_cast<double>(recording.size()) / kRate;
    recording.insert(recording.end(), voices[v]->begin() + static_cast<std::ptrdiff_t>(from),
                     voices[v]->begin() + static_cast<std::ptrdiff_t>(to));
    turns.push_back({start, static_cast<double>(recording.size()) / kRate, v});
    recording.resize(recording.size() + static_cast<std::size_t>(silences[k + 1] * kRate), 0.0f);
  }
  std::uint32_t noise = 1;
  for (float& sample : recording) {
    noise = noise * 1664525u + 1013904223u;
    sample += 0.0017f * (static_cast<float>(noise >> 8) / 8388608.0f - 1.0f);
  }
  const double seconds = static_cast<double>(recording.size()) / kRate;
  // Through a 16-bit file and the diarizer's decoder, as a recording reaches it.
  const fs::path wav = fs::path(scratch_.path()) / "turns.wav";
  sondrel::testing::writePcm16Wav(wav, 16000, 1, static_cast<std::int64_t>(recording.size()),
                                  [&](std::int64_t frame, int) {
                                    return std::clamp(recording[static_cast<std::size_t>(frame)], -1.0f, 1.0f);
                                  });

  const sondrel::OfflineDiarizerModels models = loadModels();
  const sondrel::DiskBackedSourceResult loaded = sondrel::AudioSourceFactory(scratch_.path()).makeDiskBackedSource(wav, 16000);
  const std::clock_t segmentedFrom = std::clock();
  sondrel::OfflineSegmentationProcessor processor;
  const sondrel::SegmentationOutput output =
      testing::blockingWait([&]() -> Task<sondrel::SegmentationOutput> {
        auto running = processor.process(loaded.source, *models.segmentationModel,
                                         sondrel::OfflineDiarizerConfig::defaultConfig());
        co_return co_await std::move(running);
      }, std::chrono::minutes(2));
  const double segmentation = static_cast<double>(std::clock() - segmentedFrom) / CLOCKS_PER_SEC;
  loaded.source.cleanup();
  ASSERT_GT(output.numChunks, 0);
  ASSERT_GT(output.frameDuration, 0.0);

  const auto turnAt = [&](double t) -> int {
    for (std::size_t i = 0; i < turns.size(); ++i) {
      if (t >= turns[i].start && t < turns[i].end) return static_cast<int>(i);
    }
    return -1;
  };
  const auto nearBoundary = [&](double t) {
    return std::any_of(turns.begin(), turns.end(), [t](const Turn& turn) {
      return std::abs(t - turn.start) < 0.1 || std::abs(t - turn.end) < 0.1;
    });
  };
  // Every frame of every window is judged: each window is a separate guess.
  std::int64_t speechFrames = 0, speechHeard = 0, silentFrames = 0, silenceHeard = 0;
  std::int64_t bothVoices = 0, separated = 0;
  std::vector<double> onsetErrors;
  for (std::int64_t c = 0; c < output.numChunks; ++c) {
    const auto& weights = output.speakerWeights[static_cast<std::size_t>(c)];
    const double offset = output.chunkOffsets[static_cast<std::size_t>(c)];
    std::map<int, std::array<std::int64_t, 3>> votes;  // turn → frames of each lone local speaker
    std::vector<bool> heard(static_cast<std::size_t>(weights.frames()));
    for (std::size_t f = 0; f < heard.size(); ++f) {
      const auto row = weights.row(static_cast<std::int64_t>(f));
      const double t = offset + (static_cast<double>(f) + 0.5) * output.frameDuration;
      heard[f] = std::any_of(row.begin(), row.end(), [](float w) { return w > 0; });
      if (t >= seconds) continue;  // the last windows reach past the end
      const int turn = turnAt(t);
      if (turn >= 0) {
        ++speechFrames;
        speechHeard += heard[f] ? 1 : 0;
        if (std::count(row.begin(), row.end(), 1.0f) == 1) {
          ++votes[turn][static_cast<std::size_t>(std::max_element(row.begin(), row.end()) - row.begin())];
        }
      } else if (!nearBoundary(t)) {
        ++silentFrames;
        silenceHeard += heard[f] ? 1 : 0;
      }
    }
    // Where each turn starts well inside the window, the start of the first frame heard near it.
    for (const Turn& turn : turns) {
      const double inWindow = turn.start - offset;
      if (inWindow < 0.5 || inWindow > 9.5) continue;
      for (std::size_t f = 0; f < heard.size(); ++f) {
        const double t = offset + static_cast<double>(f) * output.frameDuration;
        if (t < turn.start - 0.5) continue;
        if (heard[f]) {
          onsetErrors.push_back(t - turn.start);
          break;
        }
      }
    }
    // The local speaker of each turn with at least half a second in the window.
    std::set<std::size_t> speakersOf[2];
    for (const auto& [turn, counts] : votes) {
      if (*std::max_element(counts.begin(), counts.end()) * output.frameDuration < 0.5) continue;
      speakersOf[turns[static_cast<std::size_t>(turn)].voice].insert(
          static_cast<std::size_t>(std::max_element(counts.begin(), counts.end()) - counts.begin()));
    }
    if (speakersOf[0].empty() || speakersOf[1].empty()) continue;
    ++bothVoices;
    if (speakersOf[0].size() == 1 && speakersOf[1].size() == 1 && speakersOf[0] != speakersOf[1]) ++separated;
  }
  ASSERT_GT(speechFrames, 0);
  ASSERT_GT(silentFrames, 0);
  ASSERT_FALSE(onsetErrors.empty());
  std::sort(onsetErrors.begin(), onsetErrors.end());
  const double median = onsetErrors[onsetErrors.size() / 2];
  const double worst = std::max(std::abs(onsetErrors.front()), std::abs(onsetErrors.back()));
  const double covered = static_cast<double>(speechHeard) / static_cast<double>(speechFrames);
  const double falseSpeech = static_cast<double>(silenceHeard) / static_cast<double>(silentFrames);
  std::printf(
      "%.1f s of audio, %lld windows of %lld frames (%.4f s each): speech covered %.1f %% of %lld frames, "
      "silence heard as speech %.1f %% of %lld frames, turn onsets off by median %+.3f s (worst %.3f s, %zu), "
      "voices on different local speakers in %lld of %lld windows holding both; segmentation %.2f s of processor "
      "time\n",
      seconds, static_cast<long long>(output.numChunks), static_cast<long long>(output.numFrames),
      output.frameDuration, 100 * covered, static_cast<long long>(speechFrames), 100 * falseSpeech,
      static_cast<long long>(silentFrames), median, worst, onsetErrors.size(), static_cast<long long>(separated),
      static_cast<long long>(bothVoices), segmentation);
  // Measured (Debian 12, piper-tts 1.8.0 with its seed fixed): 97.6 % covered,
  // 0.0 % of silence heard, onsets off by -0.017 s (worst 0.059 s), 11 of 11
  // windows separated; frame times off by one window step break every one.
  EXPECT_GE(covered, 0.90);
  EXPECT_LE(falseSpeech, 0.05);
  EXPECT_LE(std::abs(median), 0.08);
  EXPECT_LE(worst, 0.25);
  EXPECT_GE(bothVoices, 8);
  EXPECT_GE(separated * 10, bothVoices * 8);
}

}  // namespace
}  // namespace korvello
