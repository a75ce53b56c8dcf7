// Encoding speed of the tokenizers against the reference library, on the
// real tokenizer files of the conformance test (tools/tokenizer_reference):
// both sides on one thread, in the same run, over the same lines, in three
// shapes: the conformance corpus, one sentence per line ("sentences"); the
// same sentences as one line ("long_line"); one 16,000-letter word that
// no pre-tokenizer cuts ("long_word"); and lines of words that occur once
// each ("fresh_words"), which each side encodes in a single pass by a freshly
// loaded tokenizer: the figure of text that neither has seen, where the
// other shapes repeat their lines. Each benchmark reports our bytes per
// second ("bytes_per_second"), the reference's ("reference_B/s", timed right
// before ours by its Python binding, timings.py: one
// synchronous call per line, timed inside Python around the loop only),
// their ratio ("ratio"; goal: at least 1.0 on every file and shape, 1.5 on
// the sentences), the same ratio per second of processor time
// ("cpu_ratio", which a loaded machine disturbs less: a preempted encode
// counts on the clock, not in processor time) and the time each side took to
// load the file ("load_s", "reference_load_s"; goal: ours under 1 s). Pin
// the process to one core (taskset -c N): the reference runs as a child and
// inherits it. A published file that the test set-up has not fetched is
// skipped with the command that fetches it, and one that the reference
// cannot load or time is skipped with its error. The label names the timed
// binding's release and what its encode gives back (1.x: ids, attention mask
// and type ids; 0.23: tokens and offsets too; ours: the ids alone);
// KORVELLO_TOKENIZER_TIMING_PYTHON picks another binding
// (a virtual environment's python) than the pinned one.
// Needs setup/hooks/test/tokenizer_reference.sh.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>

#include "core/scratch_files.h"
#include "libs/brintholm_core/tokenizers/testing/reference_tokenizer.h"

namespace {

using brintholm::Tokenizer;
using brintholm::testing::ReferenceFile;

constexpr double kReferenceSeconds = 1.5;

enum class Shape { sentences, longLine, longWord, freshWords };
constexpr std::array kShapes = {Shape::sentences, Shape::longLine, Shape::longWord, Shape::freshWords};

const char* shapeName(Shape shape) {
  switch (shape) {
    case Shape::sentences: return "sentences";
    case Shape::longLine: return "long_line";
    case Shape::longWord: return "long_word";
    case Shape::freshWords: return "fresh_words";
  }
  return "";
}

std::vector<std::string> makeLines(Shape shape) {
  std::vector<std::string> corpus = brintholm::testing::conformanceCorpus();
  switch (shape) {
    case Shape::sentences: return corpus;
    case Shape::longLine: {
      std::string line;
      for (const std::string& sentence : corpus) line += (line.empty() ? "" : " ") + sentence;
      return {line};
    }
    case Shape::longWord: {
      // Lower-case letters without a space: one piece for every file's pre-tokenizer.
      std::mt19937 random(136);
      std::uniform_int_distribution<int> letter('a', 'z');
      std::string line(16000, ' ');
      for (char& c : line) c = static_cast<char>(letter(random));
      return {line};
    }
    case Shape::freshWords: {
      // 40,000 different words of 3 to 9 letters, some capitalized, in lines
      // of 20 ending with a full stop: no word comes twice.
      std::mt19937 random(137);
      std::uniform_int_distribution<int> letter('a', 'z');
      std::uniform_int_distribution<int> length(3, 9);
      std::set<std::string> seen;
      std::vector<std::string> lines;
      std::string line;
      while (seen.size() < 40000) {
        std::string word(static_cast<std::size_t>(length(random)), ' ');
        for (char& c : word) c = static_cast<char>(letter(random));
        if (!seen.insert(word).second) continue;
        if (seen.size() % 7 == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
        line += (line.empty() ? "" : " ") + word;
        if (seen.size() % 20 == 0) {
          lines.push_back(line + ".");
          line.clear();
        }
      }
      return lines;
    }
  }
  return {};
}

const std::vector<std::string>& linesOf(Shape shape) {
  static const std::map<Shape, std::vector<std::string>> lines = [] {
    std::map<Shape, std::vector<std::string>> out;
    for (Shape shape : kShapes) out.emplace(shape, makeLines(shape));
    return out;
  }();
  return lines.at(shape);
}

// The reference's figures for one file and shape, timed when its benchmark
// first asks, right before ours (a filter times only what it runs).
const ReferenceFile& reference(const std::string& name, Shape shape) {
  static std::map<std::pair<std::string, Shape>, ReferenceFile> figures;
  auto it = figures.find({name, shape});
  if (it == figures.end()) {
    // Holds the layouts that the reference writes and ours then loads.
    static const auto scratch = korvello::PrivateScratchDirectory::create("tokenizer-bench");
    auto timed = brintholm::testing::referenceTimings({name}, scratch.path(), linesOf(shape), kReferenceSeconds,
                                                      shape == Shape::freshWords);
    it = figures.emplace(std::pair{name, shape}, std::move(timed.at(0))).first;
  }
  return it->second;
}

// The processor time of the whole process, as the reference's figure counts it.
double processorSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Loaded {
  std::unique_ptr<Tokenizer> tokenizer;
  double loadSeconds = 0;
};

// Each file is loaded once, by its first benchmark, and kept for the others.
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

void encode(benchmark::State& state, const std::string& name, Shape shape) {
  if (!brintholm::testing::timingReferenceInstalled()) {
    state.SkipWithError((brintholm::testing::referenceInstalled() ? brintholm::testing::timingReferenceMissingReason()
                                                                   : brintholm::testing::referenceMissingReason())
                            .c_str());
    return;
  }
  if (const auto missing = brintholm::testing::missingFileReason(name)) {
    state.SkipWithError(missing->c_str());
    return;
  }
  // A reference that cannot load or time the file loses this benchmark only.
  const ReferenceFile* timed = nullptr;
  const Loaded* loadedOurs = nullptr;
  std::unique_ptr<Tokenizer> fresh;
  double freshLoadSeconds = 0;
  try {
    timed = &reference(name, shape);
    if (shape == Shape::freshWords) {
      // A tokenizer of its own, which has remembered nothing yet.
      const auto start = std::chrono::steady_clock::now();
      fresh = brintholm::testing::loadTokenizer(*timed);
      freshLoadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } else {
      loadedOurs = &loaded(*timed);
    }
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  const ReferenceFile& file = *timed;
  const double loadSeconds = loadedOurs ? loadedOurs->loadSeconds : freshLoadSeconds;
  const Tokenizer& tokenizer = loadedOurs ? *loadedOurs->tokenizer : *fresh;
  state.SetLabel("reference " + file.timingVersion + " (" + file.timingReturns + ")");
  const std::vector<std::string>& lines = linesOf(shape);
  std::size_t bytes = 0;
  for (const std::string& line : lines) bytes += line.size();

  std::chrono::duration<double> encoding{0};
  const double processorBefore = processorSeconds();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& line : lines) benchmark::DoNotOptimize(tokenizer.encode(line, true));
    encoding += std::chrono::steady_clock::now() - start;
  }
  const double processor = processorSeconds() - processorBefore;
  const auto encoded = static_cast<double>(bytes * state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.counters["reference_B/s"] = file.bytesPerSecond;
  state.counters["ratio"] = encoded / encoding.count() / file.bytesPerSecond;
  state.counters["cpu_ratio"] = encoded / processor / file.processorBytesPerSecond;
  state.counters["load_s"] = loadSeconds;
  state.counters["reference_load_s"] = file.loadSeconds;
}

const bool registered = [] {
  for (const std::string& name : brintholm::testing::referenceFileNames()) {
    for (Shape shape : kShapes) {
      auto* benchmark =
          benchmark::RegisterBenchmark(("BM_TokenizerEncode/" + std::string(shapeName(shape)) + "/" + name).c_str(),
                                       [name, shape](benchmark::State& state) { encode(state, name, shape); });
      benchmark->Unit(benchmark::kMillisecond);
      // Words that occur once are new only in the first pass.
      if (shape == Shape::freshWords) {
        benchmark->Iterations(1);
      } else {
        benchmark->MinTime(1.0);
      }
    }
  }
  return true;
}();

}  // namespace
