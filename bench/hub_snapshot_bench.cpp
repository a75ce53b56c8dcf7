// A 1 GiB file stored by content hash brought into a local snapshot from a
// loopback hub (HEAD, resumable GET, digest check, rename, record), and the
// same file hashed again. Counters: bytes per second and how much resident
// memory grew, which the 10 MiB chunks and 1 MiB hash reads keep small.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "core/sha256.h"
#include "libs/brintholm_core/hub_api.h"
#include "libs/brintholm_core/logging.h"
#include "platform/http/testing/loopback_https_server.h"
#include "platform/netmonitor/testing/fake_network_monitor.h"

namespace brintholm {
namespace {

using Server = korvello::testing::LoopbackHttpsServer;
constexpr std::size_t kPiece = 1024 * 1024;
// A whole multiple of the piece, so the loops of `kFile / kPiece` = 1024 rounds cover exactly 1
// GiB.
constexpr std::size_t kFile = 1024 * kPiece;

std::string piece() {
  std::string bytes(kPiece, '\0');
  // Values stay in 0 to 250. The `i / 977` term shifts the pattern by one every 977 bytes, so it
  // doesn't simply repeat every 251: byte 977 is 168, where the first term alone gives 167.
  for (std::size_t i = 0; i < kPiece; ++i) bytes[i] = static_cast<char>((i * 31 + i / 977) % 251);
  return bytes;
}

// The file is the piece repeated, served without holding it whole.
struct LargeFileHub {
  // Declared before the server, which is constructed with its path.
  korvello::PrivateScratchDirectory scratch = korvello::PrivateScratchDirectory::create("hub-snapshot-bench");
  Server server{scratch.path()};
  std::string digest;

  LargeFileHub() {
    std::string bytes = piece();
    korvello::Sha256 hasher;
    // Hashing the same piece 1024 times gives the digest of the full file while holding only 1
    // MiB.
    for (std::size_t i = 0; i < kFile / kPiece; ++i) hasher.update(bytes);
    digest = korvello::toHex(hasher.finish());
    server.route("/api/models/o/r/revision/main", {.body = R"({"siblings":[{"rfilename":"big.bin"}]})"});
    // The handler reads `digest` through `this`, so the hub must stay in place while the server
    // can still take requests.
    server.handle("HEAD", "/o/r/resolve/main/big.bin", [this](const Server::Request&) {
      return Server::Response{.headers = {{"X-Repo-Commit", std::string(40, 'c')},
                                          {"X-Linked-Etag", "\"" + digest + "\""},
                                          {"Content-Length", std::to_string(kFile)}}};
    });
    // The body is a single piece, so the length header has to state the size of the whole file.
    server.route("/o/r/resolve/main/big.bin",
                 {.headers = {{"Content-Length", std::to_string(kFile)}}, .body = bytes, .endless = true});
    // Set before any `HubApi` is made, so that the client can accept the loopback server's
    // certificate.
    HubSettings::setCertificateAuthorityFile(server.certificatePath());
  }
};

void BM_SnapshotOfOneGiB(benchmark::State& state) {
  korvello::testing::FakeNetworkPath path(true);
  LargeFileHub hub;
  std::string base = hub.scratch.path() + "/base";
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration starts without the previous snapshot, so it has to fetch the file anew. The
    // timer is paused so that deleting isn't measured.
    std::filesystem::remove_all(base);
    HubApi api(base, std::string(), hub.server.url(""), false, false);
    std::uint64_t before = Logging::getMemoryUsage();
    state.ResumeTiming();
    std::string folder = korvello::testing::blockingWait([&]() -> korvello::Task<std::string> {
      korvello::Task<std::string> snapshotting = api.snapshot(HubApi::Repo{"o/r"}, "main", {}, nullptr);
      std::string made = co_await std::move(snapshotting);
      co_return made;
    }, std::chrono::minutes(5));
    state.PauseTiming();
    state.counters["rssGrowthMiB"] = static_cast<double>(Logging::getMemoryUsage() - before);
    // A short file marks the run as failed instead of reporting a rate for bytes that never
    // arrived.
    if (std::filesystem::file_size(folder + "/big.bin") != kFile) state.SkipWithError("incomplete file");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFile));
}
// Rates use wall time, since much of a transfer is spent waiting and the CPU time of this thread
// would make it look too fast.
BENCHMARK(BM_SnapshotOfOneGiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FileSHA256HexOfOneGiB(benchmark::State& state) {
  korvello::PrivateScratchDirectory scratch = korvello::PrivateScratchDirectory::create("hub-hash-bench");
  std::string file = scratch.path() + "/big.bin";
  {
    // The inner scope frees the piece before memory is first read, and closing the file flushes it
    // before it is hashed.
    std::string bytes = piece();
    FILE* out = std::fopen(file.c_str(), "wb");
    for (std::size_t i = 0; i < kFile / kPiece; ++i) std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
  for (auto _ : state) {
    std::uint64_t before = Logging::getMemoryUsage();
    // Keeps the compiler from dropping the call, whose result is otherwise unused.
    benchmark::DoNotOptimize(HubApi::fileSHA256Hex(file));
    state.counters["rssGrowthMiB"] = static_cast<double>(Logging::getMemoryUsage() - before);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFile));
}
BENCHMARK(BM_FileSHA256HexOfOneGiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace brintholm
