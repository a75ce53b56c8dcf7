// The one-line description of the host that diagnostics carry, logged once
// per process as "Host environment: <line>", and the process's resident
// memory. The line reads
//   "Linux <PRETTY_NAME> (kernel <release>), arch=<machine>, chip=<cpu model>,
//    cores=<online>/<configured>, mem=<physical memory>, rosetta=false"
// (no translation layer exists here, so the last flag is always false).
//
// Thread rule: the functions read /proc and the kernel afresh on every call
// and may run on any thread; `SystemInfoReporter` is an actor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "libs/sondrel/runtime/app_logger.h"

namespace sondrel {

// The raw facts the host line is made of.
struct HostFacts {
  std::optional<std::string> osRelease;        // the text of /etc/os-release
  std::string kernelRelease;                   // uname -r
  std::string machine;                         // uname -m
  std::optional<std::string> cpuinfo;          // the text of /proc/cpuinfo
  std::optional<std::string> deviceTreeModel;  // the bytes of /proc/device-tree/model
  long onlineProcessors = 0;
  long configuredProcessors = 0;
  std::uint64_t physicalMemoryBytes = 0;
};

namespace SystemInfo {

HostFacts readHostFacts();
std::string summary(const HostFacts& facts);
// The line for this host.
std::string summary();

// Logs "Host environment: " + `summary()` at info level through the logger
// the first time any caller of the process gets here; later calls log nothing.
korvello::Task<void> logOnce(AppLogger logger);

// VmRSS and VmHWM of /proc/self/status, in bytes; none when unreadable.
std::optional<std::uint64_t> currentResidentMemoryBytes();
std::optional<std::uint64_t> peakResidentMemoryBytes();
// The value of a "<key>: <n> kB" line of a status text, in bytes.
std::optional<std::uint64_t> statusMemoryBytes(std::string_view statusText, std::string_view key);

// A byte count in binary units: "512 bytes", "12 KB", "1.5 MB", "15.53 GB".
std::string formatMemory(std::uint64_t bytes);

}  // namespace SystemInfo

// Logs the host line once. Actor: members run on its executor.
class SystemInfoReporter : public korvello::Actor {
public:
  // The process-wide reporter that `SystemInfo::logOnce` uses.
  static SystemInfoReporter& shared();

  korvello::Task<void> logOnce(AppLogger logger);

private:
  bool didLog_ = false;  // actor state
};

}  // namespace sondrel
