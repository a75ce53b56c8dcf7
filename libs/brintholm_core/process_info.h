// Hardware names of the machine, read from the kernel's files under a root
// folder ("/" in production; tests pass a folder of canned files):
// processor, cores, threads, vendor and family from /proc/cpuinfo, and the
// machine model (`hwModel`) from the firmware's product name
// (/sys/class/dmi/id/product_name), else the device tree's model
// (/proc/device-tree/model). A name the machine does not give is empty.
//
// The `ProcessInfo` properties read "/" once, on first use, and keep the
// result for the life of the process (thread-safe). Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace brintholm {

struct HardwareNames {
  std::string processor;  // "model name"
  std::string cores;      // "cpu cores", else the number of processors, in decimal
  std::string threads;    // the number of processors listed, in decimal
  std::string vendor;     // "vendor_id", else "CPU implementer"
  std::string family;     // "cpu family", else "CPU architecture"
  std::string hwModel;
};

HardwareNames readHardwareNames(const std::filesystem::path& root);

struct ProcessInfo {
  // The kernel setting "a.b.c" (/proc/sys/a/b/c) up to its first zero byte,
  // without its closing line break, invalid UTF-8 repaired; empty for a name
  // the kernel does not know.
  static std::string stringFromSysctl(std::string_view name, const std::filesystem::path& root = "/");

  static const std::string& processor();
  static const std::string& cores();
  static const std::string& threads();
  static const std::string& vendor();
  static const std::string& family();
  static const std::string& hwModel();
};

}  // namespace brintholm
