// libFuzzer target of the ARPA language-model reader: each input is written
// to one private file and loaded. Every input ends in a model; a crash, an
// escaping exception or a stored value that is not finite fails the run.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/log.h"
#include "libs/sondrel/vocabulary/arpa_language_model.h"

namespace {

std::string& inputDirectory() {
  static std::string directory;
  return directory;
}

// The input's folder goes when the run ends (libFuzzer ends a run that found
// nothing through exit).
void removeInput() {
  ::unlink((inputDirectory() + "/input.arpa").c_str());
  ::rmdir(inputDirectory().c_str());
}

const std::string& inputPath() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/arpa-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    inputDirectory() = pattern;
    std::atexit(removeInput);
    korvello::setStandardErrorLogging(false);
    return pattern + "/input.arpa";
  }();
  return path;
}

bool finite(const sondrel::ARPALanguageModel::Entry& entry) {
  return std::isfinite(entry.logProb) && std::isfinite(entry.backoff);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = inputPath();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  for (std::size_t at = 0; at < size;) {
    const ssize_t written = ::write(fd, data + at, size - at);
    if (written <= 0) std::abort();
    at += static_cast<std::size_t>(written);
  }
  ::close(fd);
  const sondrel::ARPALanguageModel model = sondrel::ARPALanguageModel::load(path);
  for (const auto& [word, entry] : model.unigrams) {
    if (!finite(entry)) std::abort();
  }
  for (const auto& [first, seconds] : model.bigrams) {
    for (const auto& [second, entry] : seconds) {
      if (!finite(entry)) std::abort();
      if (!std::isfinite(model.score(second, first))) std::abort();
    }
  }
  return 0;
}
