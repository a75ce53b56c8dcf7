// Meeting-library server: search and page reads on a generated library of
// 2,000 meetings with 50 KB transcripts, and start-up to the first answered
// "initialize".
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "core/json.h"
#include "core/posix_file.h"
#include "meeting_server/mcp_server.h"
#include "meeting_server/meeting_tools.h"
#include "meeting_server/testing/fixture_library.h"

namespace {

using namespace korvello;

constexpr int kMeetings = 2000;
constexpr std::size_t kTranscriptBytes = 50 * 1024;

struct GeneratedLibrary {
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("mcp-bench");
  std::string root = scratch.path() + "/Korvello";
  Uuid longMeeting;

  GeneratedLibrary() {
    mcp::testing::FixtureLibrary library(root);
    const Date base = *parseIso8601("2024-01-01T09:00:00.000Z");
    const char* words[] = {"agenda ", "timeline ", "customer ", "release ", "design ", "hiring ", "roadmap ",
                           "support ", "metrics ", "launch "};
    for (int i = 0; i < kMeetings; ++i) {
      mcp::testing::FixtureMeeting m;
      m.title = "Meeting " + std::to_string(i);
      m.date = base + std::chrono::hours(6 * i);
      m.baseName = "Meeting " + std::to_string(i);
      std::string transcript;
      unsigned seed = static_cast<unsigned>(i) * 2654435761u;
      for (int block = 0; transcript.size() < kTranscriptBytes; ++block) {
        char stamp[48];
        std::snprintf(stamp, sizeof stamp, "**Speaker %d** [00:%02d:%02d]\n", block % 4 + 1, block / 60 % 60, block % 60);
        transcript += stamp;
        for (int w = 0; w < 24; ++w) {
          seed = seed * 1103515245u + 12345u;
          transcript += words[(seed >> 16) % 10];
        }
        transcript += "\n\n";
      }
      transcript.resize(kTranscriptBytes);
      // One meeting in twenty discusses the budget forecast.
      if (i % 20 == 7) transcript.replace(kTranscriptBytes / 2, 24, "budget and the forecast.");
      m.transcript = transcript;
      m.notes = "Notes of meeting " + std::to_string(i);
      m.summary = "Summary of meeting " + std::to_string(i);
      const auto& added = library.addMeeting(m);
      if (i == kMeetings / 2) longMeeting = added.id;
    }
    library.writeCatalog();
  }
};

GeneratedLibrary& library() {
  static GeneratedLibrary generated;
  return generated;
}

void BM_SearchTwoTerms(benchmark::State& state) {
  mcp::MeetingTools tools{mcp::MeetingAccessReader(library().root)};
  for (auto _ : state) {
    Json page = tools.search(Json{{"query", "budget forecast"}});
    if (page["matches"].size() != 10) state.SkipWithError("expected a full page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_SearchTwoTerms)->Unit(benchmark::kMillisecond);

// Every meeting is scanned: the worst case of one page.
void BM_SearchTwoTermsNoMatch(benchmark::State& state) {
  mcp::MeetingTools tools{mcp::MeetingAccessReader(library().root)};
  for (auto _ : state) {
    Json page = tools.search(Json{{"query", "budget nowhere"}, {"sections", {"transcript"}}});
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_SearchTwoTermsNoMatch)->Unit(benchmark::kMillisecond);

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
