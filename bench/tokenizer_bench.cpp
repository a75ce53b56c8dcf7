// Encoding speed of the tokenizers against the reference library, on the
// real tokenizer files of the conformance test (tools/tokenizer_reference):
// both sides on one thread, in the same run, over the same lines: the
// conformance corpus, and one 16,000-character line that no pre-tokenizer
// cuts. Each benchmark reports our bytes per second ("bytes_per_second"),
// the reference's ("reference_B/s", timed by reference.js right before the
// benchmarks start), their ratio ("ratio"; goal: at least 1.0 on every file)
// and the time each side took to load the file ("load_s", "reference_load_s";
// goal: ours under 1 s). Needs setup/hooks/test/tokenizer_reference.sh.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <random>

#include "core/scratch_files.h"
#include "libs/brintholm_core/tokenizers/testing/reference_tokenizer.h"

namespace {

using brintholm::Tokenizer;
using brintholm::testing::ReferenceFile;

constexpr double kReferenceSeconds = 1.5;

const std::vector<std::string>& corpusLines() {
  static const std::vector<std::string> lines = brintholm::testing::conformanceCorpus();
  return lines;
}

// Lower-case letters without a space: one piece for every file's pre-tokenizer.
const std::vector<std::string>& longLine() {
  static const std::vector<std::string> lines = [] {
    std::mt19937 random(136);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::string line(16000, ' ');
    for (char& c : line) c = static_cast<char>(letter(random));
    return std::vector<std::string>{line};
  }();
  return lines;
}

struct Reference {
  std::map<std::string, ReferenceFile> corpus;
  std::map<std::string, ReferenceFile> longLine;
};

const Reference& reference() {
  static const Reference figures = [] {
    Reference out;
    // Holds the layouts that the reference writes and ours then loads.
    static const auto scratch = korvello::PrivateScratchDirectory::create("tokenizer-bench");
    const auto& names = brintholm::testing::referenceFileNames();
    for (auto& file : brintholm::testing::referenceTimings(names, scratch.path(), corpusLines(), kReferenceSeconds)) {
      out.corpus.emplace(file.name, std::move(file));
    }
    for (auto& file : brintholm::testing::referenceTimings(names, scratch.path(), longLine(), kReferenceSeconds)) {
      out.longLine.emplace(file.name, std::move(file));
    }
    return out;
  }();
  return figures;
}

struct Loaded {
  std::unique_ptr<Tokenizer> tokenizer;
  double loadSeconds = 0;
};

// Each file is loaded once, by its first benchmark, and kept for the second.
const Loaded& loaded(const ReferenceFile& file) {
  static std::map<std::string, Loaded> tokenizers;
  auto it = tokenizers.find(file.name);
  if (it == tokenizers.end()) {
    const auto start = std::chrono::steady_clock::now();
    auto tokenizer = brintholm::testing::loadTokenizer(file);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    it = tokenizers.emplace(file.name, Loaded{std::move(tokenizer), took.count()}).first;
  }
  return it->second;
}

void encode(benchmark::State& state, const std::string& name, bool oneLongLine) {
  if (!brintholm::testing::referenceInstalled()) {
    state.SkipWithError(brintholm::testing::referenceMissingReason().c_str());
    return;
  }
  const ReferenceFile& file = (oneLongLine ? reference().longLine : reference().corpus).at(name);
  const std::vector<std::string>& lines = oneLongLine ? longLine() : corpusLines();
  std::size_t bytes = 0;
  for (const std::string& line : lines) bytes += line.size();
  const Loaded& ours = loaded(file);

  std::chrono::duration<double> encoding{0};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& line : lines) benchmark::DoNotOptimize(ours.tokenizer->encode(line, true));
    encoding += std::chrono::steady_clock::now() - start;
  }
  const double ourRate = static_cast<double>(bytes * state.iterations()) / encoding.count();
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.counters["reference_B/s"] = file.bytesPerSecond;
  state.counters["ratio"] = ourRate / file.bytesPerSecond;
  state.counters["load_s"] = ours.loadSeconds;
  state.counters["reference_load_s"] = file.loadSeconds;
}

const bool registered = [] {
  for (const std::string& name : brintholm::testing::referenceFileNames()) {
    benchmark::RegisterBenchmark(("BM_TokenizerEncode/corpus/" + name).c_str(),
                                 [name](benchmark::State& state) { encode(state, name, false); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
    benchmark::RegisterBenchmark(("BM_TokenizerEncode/long_line/" + name).c_str(),
                                 [name](benchmark::State& state) { encode(state, name, true); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
  }
  return true;
}();

}  // namespace
