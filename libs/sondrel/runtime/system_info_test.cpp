/*
 * Pins the text of the host line, the memory formatting and the parsing of status memory, and
 * checks that a reporter called from many threads logs once. The line is built from canned
 * `HostFacts`, so its expectations do not depend on the machine. Two checks do read the running
 * host: the resident sizes, compared only with zero and with each other, and the logged line,
 * compared with a fresh `summary()`.
 */
#include "libs/sondrel/runtime/system_info.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/testing/capturing_log_sink.h"

namespace sondrel {
namespace {

HostFacts cannedFacts() {
  HostFacts facts;
  facts.osRelease =
      "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\nID=debian\n";
  facts.kernelRelease = "6.1.0-18-amd64";
  facts.machine = "x86_64";
  facts.cpuinfo =
      "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n\n"
      "processor\t: 1\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n";
  // The length 23 counts the 22 visible characters and the closing NUL. Built from the literal
  // alone, the string would stop before the NUL, and the test would not show that the NUL stays
  // out of the line.
  facts.deviceTreeModel = std::string("Raspberry Pi 4 Model B\0", 23);
  facts.onlineProcessors = 6;
  facts.configuredProcessors = 8;
  facts.physicalMemoryBytes = 16ull * 1024 * 1024 * 1024;
  return facts;
}

TEST(SystemInfo, HostLineWithEachChipFallback) {
  HostFacts facts = cannedFacts();
  EXPECT_EQ(SystemInfo::summary(facts),
            "Linux Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64), arch=x86_64, "
            "chip=Intel(R) Xeon(R) CPU @ 2.20GHz, cores=6/8, mem=16 GB, rosetta=false");

  // An arm64 cpuinfo has no model name: the device tree names the board.
  facts.machine = "aarch64";
  facts.cpuinfo = "processor\t: 0\nBogoMIPS\t: 108.00\nCPU implementer\t: 0x41\n";
  EXPECT_EQ(SystemInfo::summary(facts),
            "Linux Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64), arch=aarch64, "
            "chip=Raspberry Pi 4 Model B, cores=6/8, mem=16 GB, rosetta=false");

  facts.deviceTreeModel = std::nullopt;
  // The escaped quotes inside the single-quoted value must come out as plain quotes, and the outer
  // pair must go.
  facts.osRelease = "PRETTY_NAME='Fedora \\'Linux\\' 40'\n";
  facts.physicalMemoryBytes = 3ull * 1024 * 1024 * 1024 / 2;
  EXPECT_EQ(SystemInfo::summary(facts),
            "Linux Fedora 'Linux' 40 (kernel 6.1.0-18-amd64), arch=aarch64, chip=UnknownChip, cores=6/8, "
            "mem=1.5 GB, rosetta=false");

  facts.osRelease = std::nullopt;
  facts.deviceTreeModel = std::string("\0", 1);
  EXPECT_EQ(SystemInfo::summary(facts).substr(0, 48), "Linux unknown (kernel 6.1.0-18-amd64), arch=aarc");
  EXPECT_NE(SystemInfo::summary(facts).find("chip=UnknownChip,"), std::string::npos);
}

TEST(SystemInfo, MemoryInBinaryUnits) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // Kilobytes come out whole, so 1536 bytes, 1.5 units, give 2. One byte less than 8 GB rounds to
  // 8.00 and loses its zeros, while 16676999987 / 1073741824 is about 15.532 and keeps two
  // decimals.
  const Case cases[] = {{0, "0 bytes"},           {1023, "1023 bytes"},
                        {1024, "1 KB"},           {1536, "2 KB"},
                        {1536 * 1024, "1.5 MB"},  {8ull * 1024 * 1024 * 1024 - 1, "8 GB"},
                        {16676999987ull, "15.53 GB"}};
  for (const auto& c : cases) EXPECT_EQ(SystemInfo::formatMemory(c.bytes), c.text) << c.bytes;
}

TEST(SystemInfo, ResidentMemoryFromStatus) {
  const std::string status = "Name:\tt\nVmHWM:\t  204800 kB\nVmRSS:\t  102400 kB\nThreads:\t4\n";
  EXPECT_EQ(SystemInfo::statusMemoryBytes(status, "VmRSS"), 102400ull * 1024);
  EXPECT_EQ(SystemInfo::statusMemoryBytes(status, "VmHWM"), 204800ull * 1024);
  EXPECT_EQ(SystemInfo::statusMemoryBytes(status, "VmSwap"), std::nullopt);
  // This process has a resident size, and the peak is never below it.
  const auto current = SystemInfo::currentResidentMemoryBytes();
  // The peak is read after the current size: a high-water mark read later covers the earlier
  // value, whereas growth between reads in the other order could put the current size above it.
  const auto peak = SystemInfo::peakResidentMemoryBytes();
  ASSERT_TRUE(current && peak);
  EXPECT_GT(*current, 0u);
  EXPECT_GE(*peak, *current);
}

TEST(SystemInfoReporter, ManyThreadsLogTheHostLineOnce) {
  korvello::testing::CapturingLogSink log;
  korvello::setStandardErrorLogging(false);
  // A reporter of its own, because the shared one may already have logged in this process.
  SystemInfoReporter reporter;
  const AppLogger logger("DownloadUtils");
  {
    // The threads join when this scope closes, so all 32 calls (8 threads, 4 each) are over before
    // the captured lines are counted.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        for (int j = 0; j < 4; ++j) {
          korvello::testing::blockingWait([&]() -> korvello::Task<void> {
            korvello::Task<void> logging = reporter.logOnce(logger);
            co_await std::move(logging);
          });
        }
      });
    }
  }
  korvello::setStandardErrorLogging(true);
  int hostLines = 0;
  for (const auto& line : log.lines()) {
    if (line.message.starts_with("Host environment: ")) {
      ++hostLines;
      EXPECT_EQ(line.level, korvello::LogLevel::info);
      EXPECT_EQ(line.category, "DownloadUtils");
      EXPECT_EQ(line.message, "Host environment: " + SystemInfo::summary());
    }
  }
  EXPECT_EQ(hostLines, 1);
}

}  // namespace
}  // namespace sondrel
