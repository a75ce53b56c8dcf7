// The published base model, converted by the set-up, decides as transformers'
// Whisper model loaded from the same checkpoint does, and suppresses the
// checkpoint's own list of non-speech tokens. A piper voice speaks
// eleven seconds, whisper_full decodes them greedily at one temperature with
// timestamps while the logits filter records every step, and the reference
// (tools/whisper_logits_reference, installed by the set-up) teacher-forces
// the same tokens, applies the same rules and compares each step's logits,
// the two sides of the summed timestamp rule and the token chosen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/whisper/testing/whisper_logits_reference.h"
#include "platform/whisper/whisper.h"
#include "platform/whisper/whisper_model_file.h"
#include "platform/whisper/whisper_test_support.h"
#include "platform/whisper/whisper_vocabulary.h"

namespace korvello::whisper {
namespace {

constexpr const char* kSetUp =
    "the test set-up makes it: bash setup/setup.sh test (hooks setup/hooks/test/real_models.sh, test_voices.sh "
    "and whisper_logits_reference.sh)";

bool present(const std::string& path) {
  if (std::filesystem::exists(path)) return true;
  ADD_FAILURE() << path << " is missing: " << kSetUp;
  return false;
}

TEST(WhisperReferenceLogits, BaseModelDecidesAsTheReferenceAtEveryStepOfElevenSecondsOfSpeech) {
  const std::string voice = std::string(KORVELLO_PIPER_VOICES) + "/en/en_US/john/medium/en_US-john-medium.onnx";
  for (const std::string& path : {std::string(KORVELLO_WHISPER_BASE_MODEL), std::string(KORVELLO_WHISPER_BASE_CHECKPOINT),
                                 std::string(KORVELLO_WHISPER_REFERENCE_PYTHON), std::string(KORVELLO_PIPER_PYTHON),
                                 voice}) {
    if (!present(path)) return;
  }
  test::TempDir dir;
  {
    std::ofstream lines(dir.file("lines.txt"));
    lines << "The quarterly numbers came in late, so we moved the review to Thursday.\n"
             "Maria will walk us through the new budget before lunch.\n"
             "If you have questions about travel, ask me today.\n";
  }
  test::run("'" + std::string(KORVELLO_PIPER_PYTHON) + "' '" + std::string(KORVELLO_PIPER_SPEAKER) + "' '" + voice +
            "' '" + dir.file("lines.txt") + "' 0.4 '" + dir.file("speech.wav") + "' > /dev/null 2>&1");
  test::run("sox '" + dir.file("speech.wav") + "' -r 16000 -c 1 -e floating-point -b 32 -t raw '" +
            dir.file("audio.f32") + "'");
  const std::vector<float> samples = test::readFloats(dir.file("audio.f32"));
  ASSERT_GT(samples.size(), 8u * 16000u);

  whisper_context* ctx = whisper_init_from_file_with_params(KORVELLO_WHISPER_BASE_MODEL,
                                                            whisper_context_default_params());
  ASSERT_NE(ctx, nullptr);
  // The application's parameters, at one temperature.
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.language = "en";
  params.n_threads = 2;
  params.temperature_inc = 0.0f;
  params.no_context = true;
  params.suppress_nst = true;
  params.print_progress = false;
  test::LogitsRecorder recorder(dir.file("steps.bin"), whisper_n_vocab(ctx));
  recorder.attach(params);
  const int status = whisper_full(ctx, params, samples.data(), static_cast<int>(samples.size()));
  std::string heard;
  for (int i = 0; i < whisper_full_n_segments(ctx); ++i) {
    heard += "[" + std::to_string(whisper_full_get_segment_t0(ctx, i)) + "-" +
             std::to_string(whisper_full_get_segment_t1(ctx, i)) + "]" + whisper_full_get_segment_text(ctx, i);
  }
  whisper_free(ctx);
  ASSERT_EQ(status, WHISPER_FULL_OK);
  ASSERT_TRUE(recorder.finish());
  ASSERT_GT(recorder.steps(), 20) << heard;

  const test::ReferenceRun run{KORVELLO_WHISPER_REFERENCE_PYTHON,
                               KORVELLO_WHISPER_REFERENCE_SCRIPT,
                               KORVELLO_WHISPER_BASE_CHECKPOINT,
                               dir.file("audio.f32"),
                               dir.file("steps.bin"),
                               dir.file("report.json"),
                               {"--threads", "2", "--suppress-nst"}};
  std::string output;
  const int exit = test::runLogitsReference(run, output);
  std::printf("heard: %s\nreference: %s", heard.c_str(), output.c_str());
  ASSERT_TRUE(std::filesystem::exists(run.report)) << output;
  std::ifstream in(run.report);
  const nlohmann::json report = nlohmann::json::parse(in);
  EXPECT_EQ(report["steps"], recorder.steps());
  EXPECT_EQ(report["mask_mismatches"], 0);
  // Within the script's tolerances (logits 0.05, the rule's sides 0.01) at
  // every step: the tanh form of GELU misses both on this speech (0.13 and
  // 0.04), which on other speech turns text into a timestamp.
  EXPECT_TRUE(report["first_divergence"].is_null()) << report["first_divergence"].dump(1);
  EXPECT_EQ(exit, 0) << output;
}

// The tokens suppress_nst keeps out are those the checkpoint lists as its
// decoder's suppressed tokens (config.json), apart from the special ones.
TEST(WhisperReferenceLogits, NonSpeechTokensAreTheCheckpointsSuppressedTokens) {
  const std::string config = std::string(KORVELLO_WHISPER_BASE_CHECKPOINT) + "/config.json";
  if (!present(KORVELLO_WHISPER_BASE_MODEL) || !present(config)) return;
  auto model = WhisperModelFile::load(KORVELLO_WHISPER_BASE_MODEL);
  ASSERT_TRUE(model) << model.error();
  const WhisperVocabulary vocabulary((*model)->vocab, (*model)->hparams.nVocab);
  std::ifstream in(config);
  const nlohmann::json checkpoint = nlohmann::json::parse(in);
  std::vector<int32_t> listed;
  for (int32_t token : checkpoint.at("suppress_tokens")) {
    if (token < vocabulary.eot) listed.push_back(token);
  }
  std::sort(listed.begin(), listed.end());
  ASSERT_GT(listed.size(), 50u);
  EXPECT_EQ(vocabulary.nonSpeechTokens(), listed);
}

}  // namespace
}  // namespace korvello::whisper
