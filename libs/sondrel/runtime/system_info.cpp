/*
 * Describes the host in one log line and reads this process's memory use from Linux system files.
 * readHostFacts() gathers raw texts and numbers, and summary(facts) turns them into the line
 * without asking the system again, so the same facts give the same text. The parsers take text and
 * not paths. What cannot be read becomes nullopt or a fallback word, and SystemInfoReporter logs
 * the line at most once per reporter.
 */
#include "libs/sondrel/runtime/system_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/text/text.h"

namespace sondrel {
namespace {

// Reads to the end of the stream instead of asking for the size first, because files under /proc
// commonly report a size of zero. An empty file gives an empty string; nullopt means it could not
// be opened or read.
std::optional<std::string> readWholeFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

std::string_view trimmedSystemValue(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(blanks);
  // A text of blanks alone must stop here, as there is no first or last character to cut between.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// One value of an os-release text: quotes removed, backslash escapes undone.
std::optional<std::string> osReleaseValue(std::string_view text, std::string_view key) {
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::string_view view = trimmedSystemValue(line);
    // The character after the key must be "=", so PRETTY_NAME does not match a longer key that
    // starts the same way. The size check comes first and keeps the index in range.
    if (!view.starts_with(key) || view.size() <= key.size() || view[key.size()] != '=') continue;
    std::string_view raw = view.substr(key.size() + 1);
    // At least two characters are needed, or a lone quote would count as both the opening and the
    // closing one.
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
      raw = raw.substr(1, raw.size() - 2);
    }
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // A backslash is dropped and the next character kept as it is, so \" gives a quote. A
      // backslash at the very end has nothing to escape and stays.
      if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
      value += raw[i];
    }
    return value;
  }
  return std::nullopt;
}

std::optional<std::string> cpuModelName(std::string_view cpuinfo) {
  std::istringstream lines{std::string(cpuinfo)};
  std::string line;
  while (std::getline(lines, line)) {
    // Splits at the first colon only, so further colons stay in the value. The blanks that pad the
    // key before it are trimmed away below.
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (trimmedSystemValue(std::string_view(line).substr(0, colon)) != "model name") continue;
    const std::string_view value = trimmedSystemValue(std::string_view(line).substr(colon + 1));
    // The file repeats its block for each processor; the first model name that is not blank wins.
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

// Up to the first zero byte, invalid UTF-8 repaired.
std::optional<std::string> deviceTreeText(std::string_view bytes) {
  // Device-tree strings end in a zero byte, which trimming blanks would leave in place. Without
  // one, find gives npos and the whole text is taken.
  const std::string_view text = trimmedSystemValue(bytes.substr(0, bytes.find('\0')));
  if (text.empty()) return std::nullopt;
  return korvello::text::fromUtf32(korvello::text::toUtf32(text));
}

// Tries cpuinfo first, then the device tree, which helps on ARM systems whose cpuinfo has no
// "model name" line.
std::string chip(const HostFacts& facts) {
  if (facts.cpuinfo) {
    if (auto model = cpuModelName(*facts.cpuinfo)) return *model;
  }
  if (facts.deviceTreeModel) {
    if (auto model = deviceTreeText(*facts.deviceTreeModel)) return *model;
  }
  return "UnknownChip";
}

// Drops trailing zeros of a fixed-point text: "15.50" → "15.5", "16.00" → "16".
std::string withoutTrailingZeros(std::string text) {
  // Whole numbers must leave here, or "100" would lose its real zeros. In the remaining texts the
  // point stops the loop below before the string runs empty.
  if (text.find('.') == std::string::npos) return text;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

namespace SystemInfo {

HostFacts readHostFacts() {
  HostFacts facts;
  facts.osRelease = readWholeFile("/etc/os-release");
  // The os-release standard names this second place for when the file under /etc is absent.
  if (!facts.osRelease) facts.osRelease = readWholeFile("/usr/lib/os-release");
  utsname names{};
  if (::uname(&names) == 0) {
    facts.kernelRelease = names.release;
    facts.machine = names.machine;
  }
  facts.cpuinfo = readWholeFile("/proc/cpuinfo");
  facts.deviceTreeModel = readWholeFile("/proc/device-tree/model");
  facts.onlineProcessors = ::sysconf(_SC_NPROCESSORS_ONLN);
  facts.configuredProcessors = ::sysconf(_SC_NPROCESSORS_CONF);
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  // sysconf returns -1 for a value it cannot give, which would turn into a huge number once cast
  // to unsigned. The memory size is then left at its initial value.
  if (pages > 0 && pageSize > 0) {
    facts.physicalMemoryBytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
  }
  return facts;
}

std::string summary(const HostFacts& facts) {
  std::string version = "unknown";
  if (facts.osRelease) {
    // A missing or empty PRETTY_NAME keeps "unknown".
    if (auto pretty = osReleaseValue(*facts.osRelease, "PRETTY_NAME"); pretty && !pretty->empty()) version = *pretty;
  }
  return fmt::format("Linux {} (kernel {}), arch={}, chip={}, cores={}/{}, mem={}, rosetta=false", version,
                     facts.kernelRelease, facts.machine, chip(facts), facts.onlineProcessors,
                     facts.configuredProcessors, formatMemory(facts.physicalMemoryBytes));
}

std::string summary() { return summary(readHostFacts()); }

korvello::Task<void> logOnce(AppLogger logger) {
  korvello::Task<void> logging = SystemInfoReporter::shared().logOnce(std::move(logger));
  co_await std::move(logging);
}

// Reads one line of /proc/self/status, such as "VmRSS:   2048 kB", and returns bytes: 2048 × 1024
// = 2097152. The key must be followed directly by a colon.
std::optional<std::uint64_t> statusMemoryBytes(std::string_view statusText, std::string_view key) {
  std::istringstream lines{std::string(statusText)};
  std::string line;
  while (std::getline(lines, line)) {
    std::string_view view(line);
    if (!view.starts_with(key) || view.size() <= key.size() || view[key.size()] != ':') continue;
    std::istringstream value{std::string(view.substr(key.size() + 1))};
    std::uint64_t kilobytes = 0;
    std::string unit;
    // Extraction skips the blanks before the number and the unit. Once the key is found, a
    // malformed number or another unit ends the search with nullopt instead of trying later lines.
    if (!(value >> kilobytes >> unit) || unit != "kB") return std::nullopt;
    return kilobytes * 1024;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> currentResidentMemoryBytes() {
  auto status = readWholeFile("/proc/self/status");
  if (!status) return std::nullopt;
  return statusMemoryBytes(*status, "VmRSS");
}

std::optional<std::uint64_t> peakResidentMemoryBytes() {
  auto status = readWholeFile("/proc/self/status");
  if (!status) return std::nullopt;
  // VmHWM is the kernel's high-water mark of resident memory, while VmRSS above is the present
  // amount.
  return statusMemoryBytes(*status, "VmHWM");
}

std::string formatMemory(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} bytes", bytes);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  // Steps are of 1024. For 1610612736 bytes the value goes 1572864 KB, 1536 MB, 1.5 GB, is printed
  // as "1.50" and ends as "1.5 GB".
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // The second condition keeps the index inside kUnits.
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  // Kilobytes whole, megabytes to one decimal, larger units to two.
  const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
  return withoutTrailingZeros(fmt::format("{:.{}f}", value, decimals)) + " " + kUnits[unit];
}

}  // namespace SystemInfo

SystemInfoReporter& SystemInfoReporter::shared() {
  static SystemInfoReporter* reporter = new SystemInfoReporter();  // lives as long as tasks may still log through it
  return *reporter;
}

korvello::Task<void> SystemInfoReporter::logOnce(AppLogger logger) {
  // The flag is tested and set on the actor's executor with no await in between, so two tasks
  // calling at once cannot both log.
  co_await korvello::hopTo(executor());
  if (didLog_) co_return;
  // Set before the line is built, so if building it throws, later calls stay silent.
  didLog_ = true;
  logger.info("Host environment: " + SystemInfo::summary());
}

}  // namespace sondrel
