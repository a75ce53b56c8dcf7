#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <fstream>
#include <thread>

#include "core/testing/capturing_log_sink.h"
#include "platform/accelerate/blas.h"
#include "platform/whisper/whisper.h"
#include "platform/whisper/whisper_cpu.h"
#include "platform/whisper/whisper_mel.h"
#include "platform/whisper/whisper_model_file.h"
#include "platform/whisper/whisper_run_stats.h"
#include "platform/whisper/whisper_test_support.h"
#include "platform/whisper/whisper_transformer.h"
#include "platform/whisper/whisper_vocabulary.h"

namespace korvello::whisper {
namespace {

const char* const kTypes[] = {"f32", "f16", "q8_0", "q5_0"};

// Random-weight tiny models of every file type, a test signal and the numpy
// reference outputs, made at build time; each test writes only to its own directory.
class WhisperModelTest : public ::testing::Test {
protected:
  static std::string model(const std::string& type) { return fixture("tiny-" + type + ".bin"); }
  static std::string fixture(const std::string& name) {
    // Appended in place: GCC 12 at -O1 warns falsely on a chain of operator+.
    std::string path = KORVELLO_WHISPER_TEST_MODELS;
    path.append("/").append(name);
    return path;
  }

  test::TempDir dir_;
};

double maxAbsDiff(const float* a, const float* b, size_t n) {
  double d = 0;
  for (size_t i = 0; i < n; ++i) d = std::max(d, std::fabs(static_cast<double>(a[i]) - b[i]));
  return d;
}

// The largest difference over the first window of every mel bin; the
// reference holds that window alone, 3000 frames a bin.
double firstWindowDiff(const LogMel& mel, const std::vector<float>& reference) {
  double d = 0;
  for (int b = 0; b < mel.nMels; ++b) {
    d = std::max(d, maxAbsDiff(mel.data.data() + b * mel.nFrames, reference.data() + b * 3000, 3000));
  }
  return d;
}

// The vector levels this processor can run, the widest last.
std::vector<CpuLevel> levels() {
  std::vector<CpuLevel> out;
  for (CpuLevel l : {CpuLevel::generic, CpuLevel::avx2, CpuLevel::avx512}) {
    if (l <= detectedCpuLevel()) out.push_back(l);
  }
  return out;
}

TEST_F(WhisperModelTest, EncoderAndLogitsMatchTheReferenceInEveryFileTypeAndVectorLevel) {
  test::CpuLevelGuard guard;
  const auto audio = test::readFloats(fixture("audio.f32"));
  ThreadPool pool(4);
  const int32_t prompt[] = {50258, 50259, 50359};
  const int32_t next[] = {50364 + 25, 300};
  std::vector<int32_t> longPrompt{50361};
  for (int32_t t = 300; t < 310; ++t) longPrompt.push_back(t);
  longPrompt.insert(longPrompt.end(), {50258, 50259, 50359});

  for (const std::string type : kTypes) {
    SCOPED_TRACE(type);
    auto loaded = WhisperModelFile::load(model(type));
    ASSERT_TRUE(loaded) << loaded.error();
    const WhisperModelFile& m = **loaded;
    const auto refMel = test::readFloats(fixture(type + ".mel"));
    const auto refEnc = test::readFloats(fixture(type + ".enc"));

    const LogMel mel = logMelSpectrogram(pool, audio.data(), static_cast<int64_t>(audio.size()), m.melFilters, 80);
    ASSERT_EQ(mel.nAudioFrames, 1999);  // 20 s: the last frame's window would start past the end
    ASSERT_EQ(refMel.size(), 80u * 3000u);
    EXPECT_LT(firstWindowDiff(mel, refMel), 1e-4);

    // The reference multiplies the weights' values in float. A quantized
    // model's encoder products quantize their input rows too (as do the
    // cross-attention keys and values made from its output), so a value
    // that rounds the other way moves the outputs by a part of a step.
    const bool quantized = type == "q8_0" || type == "q5_0";
    const double encTolerance = quantized ? 0.1 : 2e-3, logitTolerance = quantized ? 0.03 : 1e-3;

    // The encoder's own products do not depend on the level: the widest one
    // and, for one float type and the integer products, the plain one are enough.
    WhisperTransformer transformer(m, pool);
    EncoderState enc;
    for (CpuLevel level : {CpuLevel::generic, detectedCpuLevel()}) {
      if (level == CpuLevel::generic && ((type != "f32" && type != "q8_0") || detectedCpuLevel() == CpuLevel::generic)) {
        continue;
      }
      SCOPED_TRACE(cpuLevelName(level));
      setCpuLevel(level);
      ASSERT_TRUE(transformer.encode(mel.data.data(), mel.nFrames, enc, {}));
      ASSERT_EQ(enc.out.size(), refEnc.size());
      EXPECT_LT(maxAbsDiff(enc.out.data(), refEnc.data(), refEnc.size()), encTolerance);
    }

    for (CpuLevel level : levels()) {
      SCOPED_TRACE(cpuLevelName(level));
      setCpuLevel(level);
      // The prompt in one pass, two tokens fed back one by one, and a prompt
      // long enough to run as many rows.
      const struct {
        const char* name;
        std::vector<std::vector<int32_t>> calls;
      } runs[] = {
          {"logits", {{prompt, prompt + 3}}},
          {"next", {{prompt, prompt + 3}, {next[0]}, {next[1]}}},
          {"long", {longPrompt}},
      };
      for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        const auto ref = test::readFloats(fixture(type + "." + run.name));
        KvCache cache = transformer.newCache();
        std::vector<float> logits;
        for (const auto& tokens : run.calls) {
          ASSERT_TRUE(transformer.decode({{tokens.data(), static_cast<int>(tokens.size()), &cache}}, enc, logits));
        }
        ASSERT_EQ(logits.size(), ref.size());
        EXPECT_LT(maxAbsDiff(logits.data(), ref.data(), ref.size()), logitTolerance);
        EXPECT_EQ(std::max_element(logits.begin(), logits.end()) - logits.begin(),
                  std::max_element(ref.begin(), ref.end()) - ref.begin());
      }
    }
  }
}

// The v3 layout at a small size: 128 mel bins, the 100-language vocabulary
// (special tokens one place further up) and fewer decoder than encoder
// layers. The prompt's two rows, after its start of transcript and after its
// task, match the reference, and recognition with the language detected runs
// through both windows.
TEST_F(WhisperModelTest, TheV3LayoutMatchesTheReference) {
  auto loaded = WhisperModelFile::load(fixture("tiny-v3-f16.bin"));
  ASSERT_TRUE(loaded) << loaded.error();
  const WhisperModelFile& m = **loaded;
  ASSERT_EQ(m.hparams.nMels, 128);
  ASSERT_EQ(m.hparams.nVocab, 51866);
  ASSERT_NE(m.hparams.nAudioLayer, m.hparams.nTextLayer);
  const WhisperVocabulary v(m.vocab, m.hparams.nVocab);
  EXPECT_EQ(v.languageCount(), 100);
  EXPECT_EQ(v.languageToken("yue"), 50358);
  EXPECT_EQ(std::vector<int32_t>({v.translate, v.transcribe, v.solm, v.prev, v.nosp, v.notimestamps, v.beg}),
            std::vector<int32_t>({50359, 50360, 50361, 50362, 50363, 50364, 50365}));

  ThreadPool pool(4);
  const auto audio = test::readFloats(fixture("audio.f32"));
  const LogMel mel = logMelSpectrogram(pool, audio.data(), static_cast<int64_t>(audio.size()), m.melFilters, 128);
  const auto refMel = test::readFloats(fixture("v3-f16.mel"));
  ASSERT_EQ(refMel.size(), 128u * 3000u);
  EXPECT_LT(firstWindowDiff(mel, refMel), 1e-4);
  WhisperTransformer transformer(m, pool);
  EncoderState enc;
  ASSERT_TRUE(transformer.encode(mel.data.data(), mel.nFrames, enc, {}));
  const auto refEnc = test::readFloats(fixture("v3-f16.enc"));
  ASSERT_EQ(enc.out.size(), refEnc.size());
  EXPECT_LT(maxAbsDiff(enc.out.data(), refEnc.data(), refEnc.size()), 2e-3);

  const int32_t prompt[] = {v.sot, v.languageToken("en"), v.transcribe};
  KvCache cache = transformer.newCache();
  std::vector<float> logits;
  ASSERT_TRUE(transformer.decodeWithRowAt({prompt, 3, &cache}, 0, enc, logits));
  ASSERT_EQ(logits.size(), 2u * 51866u);
  for (const auto& [name, row] : {std::pair{"start", 0}, std::pair{"logits", 1}}) {
    SCOPED_TRACE(name);
    const auto ref = test::readFloats(fixture(std::string("v3-f16.") + name));
    ASSERT_EQ(ref.size(), 51866u);
    EXPECT_LT(maxAbsDiff(logits.data() + row * 51866, ref.data(), ref.size()), 1e-3);
  }

  whisper_context* ctx = whisper_init_from_file_with_params(fixture("tiny-v3-f16.bin").c_str(),
                                                            whisper_context_default_params());
  ASSERT_NE(ctx, nullptr);
  auto longer = audio;
  longer.resize(16000 * 35, 0.01f);
  auto full = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  full.n_threads = 4;
  full.language = "auto";
  full.suppress_nst = true;
  full.temperature_inc = 0.0f;
  ASSERT_EQ(whisper_full(ctx, full, longer.data(), static_cast<int>(longer.size())), WHISPER_FULL_OK);
  EXPECT_EQ(lastRunStats(ctx).windows, 2);
  EXPECT_GT(whisper_full_n_segments(ctx), 0);
  whisper_free(ctx);
}

TEST_F(WhisperModelTest, FullRecognitionGivesOrderedSegmentsAndStopsWhenAborted) {
  auto params = whisper_context_default_params();
  whisper_context* ctx = whisper_init_from_file_with_params(model("f16").c_str(), params);
  ASSERT_NE(ctx, nullptr);
  auto audio = test::readFloats(fixture("audio.f32"));
  audio.resize(16000 * 35, 0.01f);  // two windows

  auto full = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  full.n_threads = 4;
  full.language = "en";
  full.suppress_nst = true;
  full.temperature_inc = 0.0f;  // a random model fails every attempt: one is enough here
  const auto fullStart = std::chrono::steady_clock::now();
  ASSERT_EQ(whisper_full(ctx, full, audio.data(), static_cast<int>(audio.size())), WHISPER_FULL_OK);
  const auto fullTime = std::chrono::steady_clock::now() - fullStart;
  const int n = whisper_full_n_segments(ctx);
  ASSERT_GT(n, 0);
  // Two windows, each a 3-token prompt and at most 219 tokens fed back.
  const WhisperRunStats stats = lastRunStats(ctx);
  EXPECT_EQ(stats.windows, 2);
  EXPECT_EQ(stats.attempts, 2);
  EXPECT_GT(stats.decoderRows, 2 * 3);
  EXPECT_LE(stats.decoderRows, 2 * (3 + 219));
  int64_t previousEnd = 0;
  for (int i = 0; i < n; ++i) {
    const int64_t t0 = whisper_full_get_segment_t0(ctx, i), t1 = whisper_full_get_segment_t1(ctx, i);
    EXPECT_GE(t0, previousEnd) << i;
    EXPECT_LE(t0, t1) << i;
    ASSERT_NE(whisper_full_get_segment_text(ctx, i), nullptr);
    previousEnd = t1;
  }
  EXPECT_EQ(whisper_full_get_segment_text(ctx, n), nullptr);
  EXPECT_EQ(whisper_full_get_segment_t0(ctx, -1), 0);

  // The abort callback is polled while the work runs; once it answers true
  // the call returns non-zero without segments.
  struct Poll {
    std::atomic<int> calls{0};
    int stopAfter = 3;
  } poll;
  full.abort_callback = [](void* data) {
    auto* p = static_cast<Poll*>(data);
    return ++p->calls > p->stopAfter;
  };
  full.abort_callback_user_data = &poll;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(whisper_full(ctx, full, audio.data(), static_cast<int>(audio.size())), 0);
  // Against the whole run rather than a fixed time: the suite runs on loaded machines.
  EXPECT_LT(std::chrono::steady_clock::now() - start, fullTime / 2);
  EXPECT_EQ(whisper_full_n_segments(ctx), 0);
  EXPECT_LE(poll.calls.load(), poll.stopAfter + 2);

  // Language detection, an unknown language and bad buffers.
  full.abort_callback = nullptr;
  full.language = "auto";
  full.detect_language = true;
  EXPECT_EQ(whisper_full(ctx, full, audio.data(), 16000), 0);
  full.detect_language = false;
  full.language = "xx";
  EXPECT_NE(whisper_full(ctx, full, audio.data(), 16000), 0);
  full.language = "en";
  EXPECT_NE(whisper_full(ctx, full, nullptr, 16000), 0);
  EXPECT_NE(whisper_full(ctx, full, audio.data(), -5), 0);
  EXPECT_EQ(whisper_full(ctx, full, audio.data(), 0), 0);
  EXPECT_EQ(whisper_full_n_segments(ctx), 0);
  whisper_free(ctx);
}

// What a call leaves for its caller, every float as its bits.
struct Heard {
  std::vector<int64_t> times;  // t0, t1 of each segment, then of each token with its t_dtw
  std::vector<std::string> texts;
  std::vector<int32_t> ids;
  std::vector<uint32_t> bits;  // p, plog, pt, ptsum of each token

  bool operator==(const Heard&) const = default;
};

Heard heard(whisper_context* ctx) {
  Heard h;
  for (int i = 0; i < whisper_full_n_segments(ctx); ++i) {
    h.times.push_back(whisper_full_get_segment_t0(ctx, i));
    h.times.push_back(whisper_full_get_segment_t1(ctx, i));
    h.texts.emplace_back(whisper_full_get_segment_text(ctx, i));
    for (int j = 0; j < whisper_full_n_tokens(ctx, i); ++j) {
      const whisper_token_data t = whisper_full_get_token_data(ctx, i, j);
      h.ids.push_back(t.id);
      h.ids.push_back(t.tid);
      h.times.insert(h.times.end(), {t.t0, t.t1, t.t_dtw});
      for (float f : {t.p, t.plog, t.pt, t.ptsum}) h.bits.push_back(std::bit_cast<uint32_t>(f));
    }
  }
  return h;
}

// A context keeps its working memory from call to call, and nothing a call
// leaves there reaches the next: a long greedy call with token times on 4
// threads and a short one with temperature fallback (three candidates each
// with its key-value cache) on 2, in either order on one context, give
// exactly what each gives on a fresh one. The greedy call draws nothing from
// the context's generator, so the sampled call's draws match too.
TEST_F(WhisperModelTest, AContextsLaterCallsGiveWhatFreshContextsGive) {
  auto contextParams = whisper_context_default_params();
  contextParams.dtw_token_timestamps = true;
  contextParams.dtw_aheads_preset = WHISPER_AHEADS_N_TOP_MOST;
  contextParams.dtw_n_top = 2;
  const auto audio = test::readFloats(fixture("audio.f32"));
  struct Call {
    const char* name;
    std::vector<float> samples;
    whisper_full_params params;
  };
  auto params = [](int threads, float temperatureInc, bool tokenTimestamps) {
    auto p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.n_threads = threads;
    p.language = "en";
    p.temperature_inc = temperatureInc;
    p.greedy.best_of = 3;
    p.token_timestamps = tokenTimestamps;
    return p;
  };
  auto longer = audio, shorter = audio;
  longer.resize(16000 * 25, 0.01f);
  std::reverse(shorter.begin(), shorter.end());
  shorter.resize(16000 * 6, -0.02f);
  const Call calls[] = {{"long greedy, token times", longer, params(4, 0.0f, true)},
                        {"short with fallback", shorter, params(2, 1.0f, false)}};

  auto run = [&](whisper_context* ctx, const Call& call) {
    EXPECT_EQ(whisper_full(ctx, call.params, call.samples.data(), static_cast<int>(call.samples.size())),
              WHISPER_FULL_OK)
        << call.name;
    return heard(ctx);
  };
  // Context i first runs call i, as a fresh context does.
  whisper_context* contexts[2];
  std::vector<Heard> fresh;
  for (size_t i = 0; i < 2; ++i) {
    contexts[i] = whisper_init_from_file_with_params(model("f16").c_str(), contextParams);
    ASSERT_NE(contexts[i], nullptr);
    fresh.push_back(run(contexts[i], calls[i]));
    EXPECT_FALSE(fresh.back().ids.empty()) << calls[i].name;
  }
  // What makes the two calls leave different things behind.
  EXPECT_GT(lastRunStats(contexts[1]).attempts, 1);
  EXPECT_NE(fresh[0].times, fresh[1].times);

  // Then the other call, and the first again; not the sampled call twice,
  // as its second run would draw on from where its first left off.
  EXPECT_EQ(run(contexts[0], calls[1]), fresh[1]) << "the short call after the long one";
  EXPECT_EQ(run(contexts[0], calls[0]), fresh[0]) << "the long call after both";
  EXPECT_EQ(run(contexts[1], calls[0]), fresh[0]) << "the long call after the short one";
  for (whisper_context* ctx : contexts) whisper_free(ctx);
}

TEST_F(WhisperModelTest, BrokenModelFilesAreRefusedWithAnErrorLine) {
  std::ifstream in(model("q8_0"), std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto patched = [&](size_t offset, int32_t value) {
    std::string s = good;
    std::memcpy(s.data() + offset, &value, 4);
    return s;
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  const size_t firstTensor = 4 + 11 * 4 + 8 + 80 * 201 * 4;  // before the vocabulary
  const Case cases[] = {
      {"empty", ""},
      {"bad magic", patched(0, 0x12345678)},
      {"truncated in the header", good.substr(0, 30)},
      {"truncated in the weights", good.substr(0, good.size() - 1000)},
      {"one byte too many", good + "x"},
      {"absurd vocabulary size", patched(4, 7)},
      {"mel count against the filterbank", patched(4 + 9 * 4, 128)},
      {"vocabulary longer than the ids", patched(firstTensor, 60000)},
      {"token length past the end", patched(firstTensor + 4, 0x7fffffff)},
  };
  testing::CapturingLogSink sink;
  for (const Case& c : cases) {
    const std::string path = dir_.file("broken.bin");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    sink.clear();
    whisper_context* ctx = whisper_init_from_file_with_params(path.c_str(), whisper_context_default_params());
    EXPECT_EQ(ctx, nullptr) << c.name;
    EXPECT_NE(errno, ENOMEM) << c.name;
    whisper_free(ctx);
    EXPECT_TRUE(sink.contains("cannot load Whisper model", LogLevel::error)) << c.name;
  }
  EXPECT_EQ(whisper_init_from_file_with_params(dir_.file("missing.bin").c_str(), whisper_context_default_params()),
            nullptr);
}

std::size_t addressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// In a process with almost no address space left: a sound model that cannot
// be mapped fails with ENOMEM, and a recognition whose memory (a work
// buffer, a thread's stack) is refused returns WHISPER_FULL_OUT_OF_MEMORY,
// neither hanging in an allocation nor ending the process. Exit status: 0,
// or the bits of what went wrong.
[[noreturn]] void recognizeWithoutMemory(const std::string& loaded, const std::string& unmappable,
                                         const std::string& audioPath) {
  whisper_context* ctx = whisper_init_from_file_with_params(loaded.c_str(), whisper_context_default_params());
  if (ctx == nullptr) std::_Exit(64);
  std::vector<float> audio = test::readFloats(audioPath);
  audio.resize(16000 * 20, 0.01f);
  auto full = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  full.n_threads = 4;
  full.language = "en";
  full.temperature_inc = 0.0f;
  // Open already, as after an earlier product: the limit meets the work's own memory.
  if (accelerate::blasCoreName().empty()) std::_Exit(65);
  const rlimit limit{addressSpaceInUse(), RLIM_INFINITY};
  ::setrlimit(RLIMIT_AS, &limit);
  ::alarm(30);
  int wrong = 0;
  errno = 0;
  if (whisper_init_from_file_with_params(unmappable.c_str(), whisper_context_default_params()) != nullptr) wrong |= 1;
  if (errno != ENOMEM) wrong |= 2;
  if (whisper_full(ctx, full, audio.data(), static_cast<int>(audio.size())) != WHISPER_FULL_OUT_OF_MEMORY) wrong |= 4;
  std::_Exit(wrong);
}

TEST_F(WhisperModelTest, MemoryThatRunsShortIsReportedAsSuch) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(recognizeWithoutMemory(model("f16"), model("f32"), fixture("audio.f32")), ::testing::ExitedWithCode(0),
              "");
}

// OpenBLAS told (OPENBLAS_CORETYPE) to run an older family than this
// processor's: the narrower family is logged once; whatever the family, the
// float products go to our kernels and the model's float matrices get
// panels. Each case in a process of its own, as OpenBLAS reads the variable
// when it is opened.
TEST_F(WhisperModelTest, ANarrowerBlasFamilyIsLoggedOnceAndTheFloatProductsAreOurs) {
  if (detectedCpuLevel() < CpuLevel::avx2) GTEST_SKIP() << "no family older than this processor's to set";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const bool avx512 = detectedCpuLevel() == CpuLevel::avx512;
  struct Case {
    const char* core;
    bool narrower;
  };
  const Case cases[] = {{"Sandybridge", true}, {avx512 ? "SkylakeX" : "Haswell", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.core);
    const std::string path = model("f16");
    EXPECT_EXIT(
        {
          ::setenv("OPENBLAS_CORETYPE", c.core, 1);
          testing::CapturingLogSink sink;
          auto loaded = WhisperModelFile::load(path);
          const bool own = ownFloatKernels() && ownFloatKernels();
          int told = 0;
          for (const auto& line : sink.lines()) told += line.message.find("narrower than") != std::string::npos;
          const bool panels = loaded && (*loaded)->encoder[0].mlp.fc1.panels != nullptr;
          std::fprintf(stderr, "own %d panels %d told %d\n", own, panels, told);
          std::_Exit(own && panels && told == (c.narrower ? 1 : 0) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// A live recording reads its model as it starts, and its first fragment may
// ask for it while that reading runs: both get the one model, read once.
// A changed file, another vector level, or a model nobody holds any more is
// read again.
TEST_F(WhisperModelTest, LoadsOfOneUnchangedFileShareOneModel) {
  test::CpuLevelGuard guard;
  const std::string path = dir_.file("model.bin");
  std::filesystem::copy_file(model("f16"), path);

  std::shared_ptr<const WhisperModelFile> first, second;
  {
    std::jthread a([&] { first = *WhisperModelFile::load(path); });
    std::jthread b([&] { second = *WhisperModelFile::load(path); });
  }
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first.get(), second.get()) << "two loads at once";
  EXPECT_EQ(WhisperModelFile::load(path)->get(), first.get()) << "a load while the model is held";

  if (detectedCpuLevel() > CpuLevel::generic) {
    setCpuLevel(CpuLevel::generic);
    EXPECT_NE(WhisperModelFile::load(path)->get(), first.get()) << "another vector level";
    setCpuLevel(detectedCpuLevel());
  }

  // Replaced as a download replaces it: a new file renamed over the old one.
  std::filesystem::copy_file(model("f16"), path + ".new");
  std::filesystem::rename(path + ".new", path);
  auto replaced = WhisperModelFile::load(path);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_NE(replaced->get(), first.get()) << "a replaced file";

  const std::weak_ptr<const WhisperModelFile> released = *replaced;
  replaced->reset();
  EXPECT_TRUE(released.expired()) << "a model nobody holds is not kept";
}

}  // namespace
}  // namespace korvello::whisper
