/*
 * Checks the hardware names and kernel settings against canned files in a temporary root, so
 * results do not depend on the machine running the tests. Each test writes files at the kernel's
 * relative paths, then reads them through the same functions that production code points at "/".
 */
#include "libs/brintholm_core/process_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace brintholm {
namespace {

namespace fs = std::filesystem;

// A root folder of canned kernel files, removed afterwards.
class CannedRoot : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart. The removal below clears leftovers of
    // an earlier process that had the same id.
    root_ = fs::temp_directory_path() / ("brintholm-root-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  // Opening truncates, so a second write to the same path replaces the first, which the cpuinfo
  // test relies on.
  void write(const std::string& relative, const std::string& bytes) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << bytes;
  }
  fs::path root_;
};

TEST_F(CannedRoot, ModelFromFirmwareElseDeviceTree) {
  EXPECT_EQ(readHardwareNames(root_).hwModel, "");
  // The explicit length of 31 keeps the closing zero byte after the 30 visible characters; a plain
  // literal would stop before it.
  write("proc/device-tree/model", std::string("Raspberry Pi 4 Model B Rev 1.4\0", 31));
  EXPECT_EQ(readHardwareNames(root_).hwModel, "Raspberry Pi 4 Model B Rev 1.4");
  // The device tree file is still there, so this shows that the firmware name takes precedence.
  write("sys/class/dmi/id/product_name", "ThinkPad X1 Carbon Gen 9\n");
  EXPECT_EQ(readHardwareNames(root_).hwModel, "ThinkPad X1 Carbon Gen 9");
}

TEST_F(CannedRoot, ProcessorNamesFromCpuinfo) {
  // One core with two processors tells the sources apart: cores comes from "cpu cores", threads
  // from counting the entries.
  write("proc/cpuinfo",
        "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel name\t: Intel(R) Core(TM) i7\n"
        "cpu cores\t: 1\n\nprocessor\t: 1\nvendor_id\t: GenuineIntel\ncpu family\t: 6\n"
        "model name\t: Intel(R) Core(TM) i7\ncpu cores\t: 1\n");
  const HardwareNames x86 = readHardwareNames(root_);
  EXPECT_EQ(x86.processor, "Intel(R) Core(TM) i7");
  EXPECT_EQ(x86.vendor, "GenuineIntel");
  EXPECT_EQ(x86.family, "6");
  EXPECT_EQ(x86.cores, "1");
  EXPECT_EQ(x86.threads, "2");

  // Has neither a model name nor a core count, so the processor name stays empty and cores falls
  // back to the two processors counted.
  write("proc/cpuinfo", "processor\t: 0\nCPU implementer\t: 0x41\nCPU architecture: 8\n\nprocessor\t: 1\n");
  const HardwareNames arm = readHardwareNames(root_);
  EXPECT_EQ(arm.processor, "");
  EXPECT_EQ(arm.vendor, "0x41");
  EXPECT_EQ(arm.family, "8");
  EXPECT_EQ(arm.cores, "2");
  EXPECT_EQ(arm.threads, "2");
}

TEST_F(CannedRoot, KernelSettingsByDottedName) {
  write("proc/sys/kernel/ostype", "Linux\n");
  EXPECT_EQ(ProcessInfo::stringFromSysctl("kernel.ostype", root_), "Linux");
  EXPECT_EQ(ProcessInfo::stringFromSysctl("kernel.missing", root_), "");
  EXPECT_EQ(ProcessInfo::stringFromSysctl("", root_), "");
}

}  // namespace
}  // namespace brintholm
