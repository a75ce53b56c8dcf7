// Written-to-spoken normalization of the sentences of testdata/oskeline
// (220 per language: numbers, dates, money, measures, times, addresses in
// their frame of words), on one core: the grammar path one call per
// sentence and, for comparison, the rules; then the grammar path on the
// same sentences as one line, eight times over (one call of about 60 kB),
// which must cost what the sentences cost one by one. Each benchmark
// reports seconds per megabyte of input ("s_per_MB"; goal for the grammars:
// at most 6 in a Release build). The grammars are loaded before the timing
// starts. Run pinned to an idle core: taskset -c 13 korvello_bench
// --benchmark_filter=TextNormalization.
#include <benchmark/benchmark.h>

#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/pinned_core.h"
#include "bench/source_root.h"
#include "libs/oskeline/src/fst/pipelines.h"
#include "libs/oskeline/src/normalize.h"

namespace {

using Grammars = std::optional<std::string> (*)(std::string_view);

struct Language {
  const char* code;
  Grammars grammars;
};

constexpr Language kLanguages[] = {
    {"en", oskeline::fst::en::normalize}, {"de", oskeline::fst::de::normalize},
    {"es", oskeline::fst::es::normalize}, {"fr", oskeline::fst::fr::normalize},
    {"hi", oskeline::fst::hi::normalize}, {"ja", oskeline::fst::ja::normalize},
    {"zh", oskeline::fst::zh::normalize},
};

// The corpus lines are kind, text before, written form, text after.
std::vector<std::string> sentences(const std::string& code) {
  std::ifstream file(korvello::bench::repositoryRoot() + "/testdata/oskeline/" + code + ".tsv");
  std::vector<std::string> out;
  std::string line;
  while (std::getline(file, line)) {
    std::string sentence;
    std::size_t field = 0;
    for (std::size_t start = 0; start <= line.size(); ++field) {
      const std::size_t end = std::min(line.find('\t', start), line.size());
      if (field > 0) sentence += line.substr(start, end - start);
      start = end + 1;
    }
    out.push_back(std::move(sentence));
  }
  return out;
}

// The sentences as one line: a space after each, as prose would have it.
std::vector<std::string> oneLine(const std::string& code) {
  const std::vector<std::string> lines = sentences(code);
  if (lines.empty()) return {};
  std::string line;
  for (int copy = 0; copy < 8; ++copy) {
    for (const std::string& sentence : lines) {
      if (!line.empty()) line += ' ';
      line += sentence;
    }
  }
  return {line};
}

template <typename Normalize>
void normalizeAll(benchmark::State& state, const std::vector<std::string>& lines, Normalize normalize) {
  korvello::bench::pinProcessToOneCore();
  if (lines.empty()) {
    state.SkipWithError("no corpus under testdata/oskeline");
    return;
  }
  std::size_t bytes = 0;
  for (const std::string& line : lines) bytes += line.size();
  benchmark::DoNotOptimize(normalize(lines.front()));  // loads the grammars
  for (auto _ : state) {
    for (const std::string& line : lines) benchmark::DoNotOptimize(normalize(line));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  const double megabytes = static_cast<double>(bytes) / 1e6 * static_cast<double>(state.iterations());
  state.counters["s_per_MB"] = benchmark::Counter(megabytes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const bool registered = [] {
  for (const Language& language : kLanguages) {
    benchmark::RegisterBenchmark(
        (std::string("BM_TextNormalization/grammars/") + language.code).c_str(),
        [&language](benchmark::State& state) { normalizeAll(state, sentences(language.code), language.grammars); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
    benchmark::RegisterBenchmark(
        (std::string("BM_TextNormalization/grammars_one_line/") + language.code).c_str(),
        [&language](benchmark::State& state) { normalizeAll(state, oneLine(language.code), language.grammars); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
    benchmark::RegisterBenchmark(
        (std::string("BM_TextNormalization/rules/") + language.code).c_str(),
        [&language](benchmark::State& state) {
          normalizeAll(state, sentences(language.code), [&language](std::string_view text) {
            return oskeline::tn_normalize_sentence_lang(text, language.code);
          });
        })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
  }
  return true;
}();

}  // namespace
