// Meeting-library server on a generated library of 10,000 meetings with about
// 50 KB of multilingual transcript each: searches for a term found nowhere,
// in one meeting, in about a tenth of them and in most, with and without
// section and date filters; the first search after a start; page reads; the
// peak memory of a server process; start-up to the first answered
// "initialize". The search for a term found nowhere is set beside the plain
// read of every section file on as many threads.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "core/json.h"
#include "core/posix_file.h"
#include "core/sha256.h"
#include "meeting_server/mcp_server.h"
#include "meeting_server/meeting_tools.h"
#include "meeting_server/scan_workers.h"
#include "meeting_server/testing/fixture_library.h"

namespace {

using namespace korvello;

constexpr int kMeetings = 10000;
constexpr std::size_t kTranscriptBytes = 50 * 1024;
constexpr int kOnceMeeting = kMeetings * 3 / 10 + 3;

// Words of the transcripts by language; most meetings are held in English,
// the rest in German, French, Spanish, Russian or Japanese.
const std::vector<std::vector<std::string>>& vocabularies() {
  static const std::vector<std::vector<std::string>> words = {
      {"agenda", "timeline", "customer", "release", "design", "hiring", "roadmap", "support", "metrics", "launch",
       "we", "should", "the", "and", "next", "week", "ok", "Thanks!", "café", "naïve"},
      {"Tagesordnung", "Zeitplan", "Kunde", "Veröffentlichung", "Entwurf", "Straße", "Größe", "über", "müssen",
       "nächste", "Woche", "und", "roadmap", "Ärger", "Übergabe", "Maß"},
      {"ordre", "du", "jour", "réunion", "client", "déjà", "été", "prochaine", "semaine", "œuvre", "façon",
       "roadmap", "très", "à", "côté"},
      {"agenda", "cronograma", "cliente", "lanzamiento", "diseño", "año", "próxima", "semana", "señal", "roadmap",
       "también", "acción"},
      {"повестка", "дня", "клиент", "выпуск", "дизайн", "следующая", "неделя", "Роадмап", "roadmap", "и"},
      {"会議", "議題", "顧客", "リリース", "設計", "来週", "ロードマップ", "roadmap", "です", "ＯＫ", "😀"},
  };
  return words;
}

std::size_t languageOf(int meeting) {
  const int slot = meeting % 20;
  return slot < 12 ? 0 : slot < 15 ? 1 : slot < 17 ? 2 : slot < 18 ? 3 : slot < 19 ? 4 : 5;
}

std::string words(unsigned& seed, std::size_t language, std::size_t bytes) {
  const auto& vocabulary = vocabularies()[language];
  std::string text;
  while (text.size() < bytes) {
    seed = seed * 1103515245u + 12345u;
    text += vocabulary[(seed >> 16) % vocabulary.size()];
    text += ' ';
  }
  return text;
}

struct GeneratedLibrary {
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("mcp-bench");
  std::string root = scratch.path() + "/Korvello";
  Uuid longMeeting;
  std::string middleFrom;
  std::string middleTo;
  std::vector<std::string> sectionFiles;
  std::int64_t sectionBytes = 0;

  GeneratedLibrary() {
    mcp::testing::FixtureLibrary library(root);
    const Date base = *parseIso8601("2024-01-01T09:00:00.000Z");
    std::vector<Uuid> folders;
    for (int f = 0; f < 20; ++f) folders.push_back(Uuid::random());
    for (int i = 0; i < kMeetings; ++i) {
      const std::size_t language = languageOf(i);
      unsigned seed = static_cast<unsigned>(i) * 2654435761u;
      mcp::testing::FixtureMeeting m;
      m.title = "Meeting " + std::to_string(i) + " " + words(seed, language, 20);
      m.date = base + std::chrono::hours(6 * i);
      m.folderID = folders[static_cast<std::size_t>(i % 20)];
      m.directory = {"Team " + std::to_string(i % 20), "Meeting " + std::to_string(i)};
      m.baseName = "Meeting " + std::to_string(i);
      std::string transcript;
      for (int block = 0; transcript.size() < kTranscriptBytes; ++block) {
        char stamp[48];
        std::snprintf(stamp, sizeof stamp, "**Speaker %d** [00:%02d:%02d]\n", block % 4 + 1, block / 60 % 60,
                      block % 60);
        transcript += stamp;
        transcript += words(seed, language, 160);
        transcript += "\n\n";
      }
      // Markers placed in the middle: one meeting alone, a tenth of them, and
      // one in twenty for the two-term search.
      std::string marker;
      if (i == kOnceMeeting) marker = " zephyrquill ";
      if (i % 10 == 4) marker = " budgetprognose ";
      if (i % 20 == 7) marker = " budget and the forecast ";
      if (!marker.empty()) transcript.insert(transcript.find('\n', kTranscriptBytes / 2) + 1, marker);
      m.transcript = transcript;
      m.notes = "Notes of meeting " + std::to_string(i) + ": " + words(seed, language, 600);
      m.summary = "Summary of meeting " + std::to_string(i) + ": " + words(seed, language, 1500);
      const auto& added = library.addMeeting(m);
      for (const auto& section : added.sections) {
        std::string path = library.recordsDirectory();
        for (const auto& component : section.path) path = joinPath(path, component);
        sectionFiles.push_back(std::move(path));
        sectionBytes += section.byteCount.value_or(0);
      }
      if (i == kMeetings / 2) longMeeting = added.id;
      if (i == kMeetings / 4) middleFrom = added.date;
      if (i == kMeetings * 3 / 4) middleTo = added.date;
    }
    library.writeCatalog();
  }
};

GeneratedLibrary& library() {
  static GeneratedLibrary generated;
  return generated;
}

// The arguments of one search: the query, optionally restricted to the
// transcripts of the middle half of the dates.
Json searchArguments(const std::string& query, bool filtered) {
  Json arguments{{"query", query}};
  if (filtered) {
    arguments["sections"] = Json::array({"transcript"});
    arguments["from"] = library().middleFrom;
    arguments["to"] = library().middleTo;
  }
  return arguments;
}

// Processor time of the whole process (every thread), in milliseconds: on a
// shared machine it says more than the time on the clock.
double processorMilliseconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void report(benchmark::State& state, const Json& page, double processorMs) {
  state.counters["matches"] = static_cast<double>(page["matches"].size());
  state.counters["scanned"] = page["coverage"]["scannedMeetings"].get<double>();
  state.counters["cpu_ms"] = processorMs / static_cast<double>(state.iterations());
}

// Every section file read once from the page cache, in chunks of 64 KB as
// the search reads them, by as many threads as the search uses: the least a
// search that reads the whole library can cost. With `hash`, each chunk is
// also hashed as the search hashes it: the least a search that verifies
// every section can cost.
double readEveryFileMilliseconds(bool hash = false) {
  const auto& files = library().sectionFiles;
  const std::size_t threads = mcp::ScanWorkers().threads();
  std::atomic<std::size_t> next{0};
  std::atomic<std::int64_t> bytes{0};
  const auto started = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> readers;
    for (std::size_t t = 0; t < threads; ++t) {
      readers.emplace_back([&] {
        std::vector<char> buffer(1 << 20);
        std::int64_t read = 0;
        Sha256 hasher;
        for (std::size_t i = next.fetch_add(1); i < files.size(); i = next.fetch_add(1)) {
          const int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
          if (fd < 0) throw std::runtime_error("open " + files[i]);
          hasher.reset();
          for (std::size_t at = 0;;) {
            const ssize_t n = ::read(fd, buffer.data() + at, std::min<std::size_t>(65536, buffer.size() - at));
            if (n <= 0) break;
            if (hash) hasher.update(buffer.data() + at, static_cast<std::size_t>(n));
            at += static_cast<std::size_t>(n);
            read += n;
            if (at == buffer.size()) at = 0;
          }
          if (hash) benchmark::DoNotOptimize(hasher.finish());
          ::close(fd);
        }
        bytes += read;
      });
    }
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (bytes.load() != library().sectionBytes) throw std::runtime_error("the section files were not read whole");
  return ms;
}

// The mean time and processor time of a few reads of every file, taken in
// the same run as the search they are set beside, so both see the same
// machine.
struct FileRead {
  double milliseconds = 0;
  double processorMilliseconds = 0;
};
FileRead fileReadReference(bool hash = false) {
  constexpr int kRounds = 5;
  readEveryFileMilliseconds(hash);  // the page cache warmed
  FileRead mean;
  const double before = processorMilliseconds();
  for (int i = 0; i < kRounds; ++i) mean.milliseconds += readEveryFileMilliseconds(hash);
  mean.processorMilliseconds = (processorMilliseconds() - before) / kRounds;
  mean.milliseconds /= kRounds;
  return mean;
}

void BM_ReadEveryFile(benchmark::State& state) {
  library();
  double before = processorMilliseconds();
  for (auto _ : state) benchmark::DoNotOptimize(readEveryFileMilliseconds());
  state.counters["cpu_ms"] = (processorMilliseconds() - before) / static_cast<double>(state.iterations());
  state.counters["files"] = static_cast<double>(library().sectionFiles.size());
  state.counters["MB"] = static_cast<double>(library().sectionBytes) / 1e6;
}
BENCHMARK(BM_ReadEveryFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// Warm: the catalog is decoded once, the files are in the page cache. A
// search with a goal also reports its mean time against it ("ratioToGoal"
// below 1 meets it); the common term stops after its first page. A term
// found nowhere reads, hashes and matches every file, so it is also set
// beside the plain read of them all ("ratioToFileRead", at most 2.4 wanted),
// and so is its processor time ("cpuRatioToFileRead"), which tells the work
// it adds from the time a loaded machine adds. The processor time of the
// read with every file hashed too ("readHash_cpu_ms", and its share of the
// plain read's, "readHashCpuRatioToFileRead") is the floor of that ratio on
// the machine: what the search spends above it ("cpuRatioToReadHash") is the
// walk, the checks and the matcher.
void BM_Search(benchmark::State& state, const std::string& query, bool filtered, double goalMs,
               bool readsEverything) {
  mcp::MeetingTools tools{mcp::MeetingAccessReader(library().root)};
  const Json arguments = searchArguments(query, filtered);
  Json page = tools.search(arguments);
  const FileRead fileRead = readsEverything ? fileReadReference() : FileRead{};
  const FileRead readHash = readsEverything ? fileReadReference(true) : FileRead{};
  const double before = processorMilliseconds();
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    page = tools.search(arguments);
    benchmark::DoNotOptimize(page);
  }
  const auto iterations = static_cast<double>(state.iterations());
  const double wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count() / iterations;
  const double processorMs = processorMilliseconds() - before;
  report(state, page, processorMs);
  if (goalMs > 0) {
    state.counters["goal_ms"] = goalMs;
    state.counters["ratioToGoal"] = wallMs / goalMs;
  }
  if (readsEverything) {
    state.counters["fileRead_ms"] = fileRead.milliseconds;
    state.counters["ratioToFileRead"] = wallMs / fileRead.milliseconds;
    state.counters["fileRead_cpu_ms"] = fileRead.processorMilliseconds;
    state.counters["cpuRatioToFileRead"] = processorMs / iterations / fileRead.processorMilliseconds;
    state.counters["readHash_cpu_ms"] = readHash.processorMilliseconds;
    state.counters["readHashCpuRatioToFileRead"] = readHash.processorMilliseconds / fileRead.processorMilliseconds;
    state.counters["cpuRatioToReadHash"] = processorMs / iterations / readHash.processorMilliseconds;
  }
}
BENCHMARK_CAPTURE(BM_Search, nowhere, std::string("quarzfenster"), false, 200.0, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, once, std::string("zephyrquill"), false, 0.0, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, tenth, std::string("budgetprognose"), false, 0.0, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, common, std::string("roadmap"), false, 20.0, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, twoTerms, std::string("budget forecast"), false, 0.0, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, nowhereFiltered, std::string("quarzfenster"), true, 0.0, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, onceFiltered, std::string("zephyrquill"), true, 0.0, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, tenthFiltered, std::string("budgetprognose"), true, 0.0, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, commonFiltered, std::string("roadmap"), true, 0.0, false)->Unit(benchmark::kMillisecond);

// A fresh server each time, as after a start: the catalog is decoded anew.
void BM_FirstSearchAfterStart(benchmark::State& state, const std::string& query) {
  const Json arguments = searchArguments(query, false);
  Json page;
  const double before = processorMilliseconds();
  for (auto _ : state) {
    mcp::MeetingTools tools{mcp::MeetingAccessReader(library().root)};
    page = tools.search(arguments);
    benchmark::DoNotOptimize(page);
  }
  report(state, page, processorMilliseconds() - before);
}
BENCHMARK_CAPTURE(BM_FirstSearchAfterStart, common, std::string("roadmap"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstSearchAfterStart, nowhere, std::string("quarzfenster"))->Unit(benchmark::kMillisecond);

void BM_ReadPage(benchmark::State& state) {
  mcp::MeetingTools tools{mcp::MeetingAccessReader(library().root)};
  Json first = tools.read(Json{{"recordID", library().longMeeting.uuidString()}, {"section", "transcript"}});
  Json arguments = {{"recordID", library().longMeeting.uuidString()}, {"section", "transcript"},
                    {"cursor", first["cursor"]}};
  for (auto _ : state) {
    Json page = tools.read(arguments);
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_ReadPage)->Unit(benchmark::kMillisecond);

// A fresh server each time, as after a start: the catalog is decoded anew.
void BM_ReadPageColdCatalog(benchmark::State& state) {
  Json arguments = {{"recordID", library().longMeeting.uuidString()}, {"section", "transcript"}};
  for (auto _ : state) {
    mcp::MeetingTools tools{mcp::MeetingAccessReader(library().root)};
    Json page = tools.read(arguments);
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_ReadPageColdCatalog)->Unit(benchmark::kMillisecond);

// A server process on the library (the test host built beside this
// benchmark, or KORVELLO_MCP_HOST), spoken to over pipes.
class ServerProcess {
public:
  ServerProcess() {
    const char* configured = std::getenv("KORVELLO_MCP_HOST");
    std::string host = configured ? configured
                                  : (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
                                     "meeting_server" / "korvello_mcp_test_host")
                                        .string();
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    child_ = ::fork();
    if (child_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
      ::execl(host.c_str(), host.c_str(), library().root.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }

  // Sends one request and waits for its reply line.
  Json call(const Json& request) {
    std::string line = request.dump() + "\n";
    if (::write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("write");
    }
    for (;;) {
      if (auto end = buffered_.find('\n'); end != std::string::npos) {
        std::string reply = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return parseJson(reply);
      }
      char chunk[65536];
      ssize_t n = ::read(output_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("server ended");
      buffered_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  Json search(int id, const Json& arguments) {
    return call(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                     {"params", {{"name", "search_meetings"}, {"arguments", arguments}}}});
  }

  // Ends the server and returns its peak resident memory in megabytes.
  double finish() {
    ::close(input_);
    ::close(output_);
    int status = 0;
    struct rusage usage {};
    ::wait4(child_, &status, 0, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
  }

private:
  pid_t child_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffered_;
};

// One server process: "initialize", then the first search (a common term,
// the catalog decoded on the way), then the searches that read the whole
// library. The time is that of the first search; the counter the process's
// peak memory over all of it.
void BM_ServerProcess(benchmark::State& state) {
  const Json initialize = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                           {"params", {{"protocolVersion", "2025-11-25"}}}};
  double peak = 0;
  for (auto _ : state) {
    ServerProcess server;
    server.call(initialize);
    auto started = std::chrono::steady_clock::now();
    Json first = server.search(2, searchArguments("roadmap", false));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    if (first["result"].value("isError", true)) state.SkipWithError("the first search failed");
    server.search(3, searchArguments("quarzfenster", false));
    server.search(4, searchArguments("zephyrquill", false));
    server.search(5, searchArguments("quarzfenster", true));
    peak = std::max(peak, server.finish());
  }
  state.counters["peak_rss_MB"] = peak;
}
BENCHMARK(BM_ServerProcess)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Start-up of the server loop to the first answered "initialize" over pipes
// (in a forked child, as the program starts).
void BM_StartupToInitialize(benchmark::State& state) {
  const std::string request =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})" "\n";
  for (auto _ : state) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) state.SkipWithError("pipe");
    auto started = std::chrono::steady_clock::now();
    pid_t child = ::fork();
    if (child == 0) {
      ::close(in[1]);
      ::close(out[0]);
      mcp::runMeetingServer(library().root, in[0], out[1]);
      ::_exit(0);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (::write(in[1], request.data(), request.size()) != static_cast<ssize_t>(request.size())) state.SkipWithError("write");
    char buffer[1024];
    std::string reply;
    while (reply.find('\n') == std::string::npos) {
      ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(n));
    }
    auto elapsed = std::chrono::steady_clock::now() - started;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    ::close(in[1]);
    ::close(out[0]);
    ::waitpid(child, nullptr, 0);
    if (reply.find("\"protocolVersion\"") == std::string::npos) state.SkipWithError("no initialize reply");
  }
}
BENCHMARK(BM_StartupToInitialize)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
