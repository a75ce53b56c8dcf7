// Pins the benchmark's whole process to one core, so that the encoders'
// figures do not move with the scheduler.
#pragma once

#include <sched.h>

#include <filesystem>
#include <string>

namespace korvello::bench {

// Every thread of the process (and those it starts later) runs on the core
// the caller runs on.
inline void pinProcessToOneCore() {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(sched_getcpu(), &set);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    sched_setaffinity(std::stoi(entry.path().filename().string()), sizeof set, &set);
  }
}

}  // namespace korvello::bench
