/*
 * Captures log output twice and joins the two: a sink keeps each record with its level, and
 * standard error is redirected into a memory file that receives the mirrored text. Reading the
 * lines walks the sink's records in order and, for levels above notice, takes the level word from
 * the matching mirrored line. Descriptor 2 and the log settings belong to the whole process, so
 * captures must not overlap.
 */
#include "libs/sondrel/testing/log_capture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

#include "core/log.h"

namespace sondrel::testing {
namespace {

struct CapturedSondrelLine {
  korvello::LogLevel level;
  std::string category;
  std::string message;
};

class SondrelCaptureSink final : public korvello::LogSink {
public:
  void write(const korvello::LogRecord& record) override {
    // Records may arrive from several threads; the strings are copied so that a kept line does not
    // depend on the record.
    std::lock_guard lock(mutex_);
    lines_.push_back({record.level, std::string(record.category), std::string(record.message)});
  }
  std::vector<CapturedSondrelLine> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

private:
  mutable std::mutex mutex_;
  std::vector<CapturedSondrelLine> lines_;  // guarded by mutex_
};

}  // namespace

struct LogCapture::State {
  std::shared_ptr<SondrelCaptureSink> sink = std::make_shared<SondrelCaptureSink>();
  korvello::LogLevel previousLevel = korvello::LogLevel::info;
  int savedStandardError = -1;
  int memoryFile = -1;
};

LogCapture::LogCapture() : state_(std::make_unique<State>()) {
  state_->previousLevel = korvello::minimumLogLevel();
  korvello::setMinimumLogLevel(korvello::LogLevel::debug);
  korvello::setStandardErrorLogging(false);
  korvello::addLogSink(state_->sink);
  // Text still buffered belongs to the real standard error, so it is flushed before the descriptor
  // is replaced.
  std::fflush(stderr);
  state_->memoryFile = memfd_create("sondrel-log-capture", MFD_CLOEXEC);
  state_->savedStandardError = dup(STDERR_FILENO);
  if (state_->memoryFile < 0 || state_->savedStandardError < 0 || dup2(state_->memoryFile, STDERR_FILENO) < 0) {
    throw std::runtime_error("cannot redirect standard error");
  }
}

LogCapture::~LogCapture() {
  // Flushed first so that captured text still lands in the memory file and not in the restored
  // standard error.
  std::fflush(stderr);
  dup2(state_->savedStandardError, STDERR_FILENO);
  close(state_->savedStandardError);
  close(state_->memoryFile);
  korvello::removeLogSink(state_->sink);
  korvello::setStandardErrorLogging(true);
  korvello::setMinimumLogLevel(state_->previousLevel);
}

std::vector<std::string> LogCapture::lines(std::string_view category) const {
  std::string mirrored;
  char buffer[4096];
  off_t offset = 0;
  // pread takes its own offset and leaves the file position alone. That position is shared with
  // standard error, so moving it here would make later log text land in the wrong place.
  for (ssize_t n; (n = pread(state_->memoryFile, buffer, sizeof buffer, offset)) > 0; offset += n) {
    mirrored.append(buffer, static_cast<std::size_t>(n));
  }
  // "[HH:mm:ss.SSS] [WORD] [Sondrel.<category>] <message>": the words of
  // the mirrored lines, per category and message, in order.
  std::map<std::pair<std::string, std::string>, std::deque<std::string>> words;
  std::size_t start = 0;
  while (start < mirrored.size()) {
    std::size_t end = mirrored.find('\n', start);
    if (end == std::string::npos) end = mirrored.size();
    const std::string_view line(mirrored.data() + start, end - start);
    start = end + 1;
    // In "[12:00:00.000] [ERROR] [Sondrel.Hub] gone" the marks are found at 13, 21 and 35, which
    // gives the word "ERROR", category "Hub" and message "gone". The 11 is the length of "]
    // [Sondrel.". Lines of another shape are skipped.
    const std::size_t wordStart = line.find("] [");
    if (wordStart == std::string_view::npos) continue;
    const std::size_t wordEnd = line.find("] [Sondrel.", wordStart + 3);
    if (wordEnd == std::string_view::npos) continue;
    const std::size_t categoryEnd = line.find("] ", wordEnd + 11);
    if (categoryEnd == std::string_view::npos) continue;
    words[{std::string(line.substr(wordEnd + 11, categoryEnd - wordEnd - 11)),
           std::string(line.substr(categoryEnd + 2))}]
        .emplace_back(line.substr(wordStart + 3, wordEnd - wordStart - 3));
  }
  std::vector<std::string> out;
  for (const auto& captured : state_->sink->lines()) {
    if (captured.category != category) continue;
    std::string word;
    switch (captured.level) {
      case korvello::LogLevel::debug: word = "DEBUG"; break;
      case korvello::LogLevel::info: word = "INFO"; break;
      case korvello::LogLevel::notice: word = "NOTICE"; break;
      default: {
        // Equal messages in one category use up their words in the order they were written. The
        // map is rebuilt on each call, so reading the lines twice gives the same result.
        auto& queue = words[{captured.category, captured.message}];
        if (queue.empty()) {
          word = "UNMIRRORED";
        } else {
          word = queue.front();
          queue.pop_front();
        }
      }
    }
    out.push_back(word + " " + captured.message);
  }
  return out;
}

void LogCapture::clear() {
  state_->sink->clear();
  std::fflush(stderr);
  // Truncating alone would leave the write position where it was, and the next text would follow a
  // gap of zero bytes. Seeking on this descriptor also moves standard error, as both share one
  // open file.
  if (ftruncate(state_->memoryFile, 0) != 0 || lseek(state_->memoryFile, 0, SEEK_SET) < 0) {
    throw std::runtime_error("cannot clear the captured standard error");
  }
}

}  // namespace sondrel::testing
