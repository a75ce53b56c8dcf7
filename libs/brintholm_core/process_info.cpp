/*
 * Reads hardware names and kernel settings from text files below a root folder. A file that cannot
 * be opened reads as empty text, so an absent source ends as an empty name and not as an error.
 * Names are parsed into one record; the process-wide accessors share a single record for "/",
 * while a settings lookup reads its file on every call.
 */
#include "libs/brintholm_core/process_info.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "core/text/text.h"

namespace brintholm {
namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  // Reads to the end of the stream instead of asking for the size first, because files under /proc
  // commonly report a size of zero.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Up to the first zero byte, without trailing blanks and line breaks.
std::string firmwareText(std::string raw) {
  // Device tree strings end in a zero byte. The cut comes before the trimming, so blanks just
  // ahead of that byte are removed as well.
  if (const auto zero = raw.find('\0'); zero != std::string::npos) raw.resize(zero);
  while (!raw.empty() && (raw.back() == '\n' || raw.back() == ' ' || raw.back() == '\t')) raw.pop_back();
  return korvello::text::replacingInvalidUtf8(raw);
}

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  // A blank string has no first position, and the length sum below needs one. For " 6" first and
  // last are both 1, so the length is 1 - 1 + 1 = 1.
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return std::string(s.substr(first, last - first + 1));
}

const HardwareNames& machineNames() {
  // The first caller fills this static and concurrent callers wait for it. Later changes to the
  // files are not seen, and the returned references stay valid.
  static const HardwareNames names = readHardwareNames("/");
  return names;
}

}  // namespace

HardwareNames readHardwareNames(const std::filesystem::path& root) {
  HardwareNames names;
  std::istringstream cpuinfo(readFile(root / "proc/cpuinfo"));
  std::string line, cpuCores, implementer, architecture;
  int processors = 0;
  // cpuinfo repeats its keys for each processor, so the first non-empty value wins.
  auto firstOf = [](std::string& slot, const std::string& value) {
    if (slot.empty()) slot = value;
  };
  while (std::getline(cpuinfo, line)) {
    const auto colon = line.find(':');
    // Skips the blank lines between processors. Splitting at the first colon keeps later colons in
    // the value.
    if (colon == std::string::npos) continue;
    const std::string key = trimmed(std::string_view(line).substr(0, colon));
    const std::string value = trimmed(std::string_view(line).substr(colon + 1));
    if (key == "processor") ++processors;
    else if (key == "model name") firstOf(names.processor, value);
    else if (key == "cpu cores") firstOf(cpuCores, value);
    else if (key == "vendor_id") firstOf(names.vendor, value);
    else if (key == "CPU implementer") firstOf(implementer, value);
    else if (key == "cpu family") firstOf(names.family, value);
    else if (key == "CPU architecture") firstOf(architecture, value);
  }
  // With no processor listed, threads stays empty instead of becoming "0". This must precede the
  // next line, which falls back to threads for the core count.
  if (processors > 0) names.threads = std::to_string(processors);
  names.cores = !cpuCores.empty() ? cpuCores : names.threads;
  // Deciding after the loop lets vendor_id win wherever the two keys stand in the file.
  if (names.vendor.empty()) names.vendor = implementer;
  if (names.family.empty()) names.family = architecture;

  names.hwModel = firmwareText(readFile(root / "sys/class/dmi/id/product_name"));
  if (names.hwModel.empty()) names.hwModel = firmwareText(readFile(root / "proc/device-tree/model"));
  return names;
}

std::string ProcessInfo::stringFromSysctl(std::string_view name, const std::filesystem::path& root) {
  std::string relative(name);
  // A name is dotted components; anything that could leave /proc/sys is no setting.
  if (relative.empty() || relative.find('/') != std::string::npos || relative.find("..") != std::string::npos) return {};
  // For example, "kernel.ostype" becomes "kernel/ostype".
  for (char& c : relative) {
    if (c == '.') c = '/';
  }
  std::string raw = readFile(root / "proc/sys" / relative);
  if (const auto zero = raw.find('\0'); zero != std::string::npos) raw.resize(zero);
  // Drops one line break at most; unlike firmwareText, other trailing blanks belong to the setting
  // and stay.
  if (!raw.empty() && raw.back() == '\n') raw.pop_back();
  return korvello::text::replacingInvalidUtf8(raw);
}

const std::string& ProcessInfo::processor() { return machineNames().processor; }
const std::string& ProcessInfo::cores() { return machineNames().cores; }
const std::string& ProcessInfo::threads() { return machineNames().threads; }
const std::string& ProcessInfo::vendor() { return machineNames().vendor; }
const std::string& ProcessInfo::family() { return machineNames().family; }
const std::string& ProcessInfo::hwModel() { return machineNames().hwModel; }

}  // namespace brintholm
