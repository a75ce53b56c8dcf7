// Helpers of the whisper tests: a private directory, shell commands and the
// vector level in use.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/whisper/whisper_cpu.h"

namespace korvello::whisper::test {

// Restores the level in use when the test ends.
class CpuLevelGuard {
public:
  // The destructor puts back the level that saved_ read at construction, so declare the guard
  // before the test changes the level.
  ~CpuLevelGuard() { setCpuLevel(saved_); }

private:
  CpuLevel saved_ = cpuLevel();
};

class TempDir {
public:
  // mkdtemp overwrites the six X characters in place with a unique suffix, which is why the
  // pattern is a mutable string and is kept as the path afterwards.
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "whisper-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
  std::filesystem::path path_;
};

// Any nonzero result of std::system throws, so a failed tool stops the test before its output is
// read.
inline void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

// Opening at the end makes tellg the file size. A trailing partial float is dropped: 10 bytes give
// 2 floats.
inline std::vector<float> readFloats(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<float> v(static_cast<size_t>(in.tellg()) / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
  return v;
}

inline void writeFloats(const std::string& path, const std::vector<float>& v) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
}

}  // namespace korvello::whisper::test
