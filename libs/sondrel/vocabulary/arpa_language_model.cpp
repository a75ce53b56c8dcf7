#include "libs/sondrel/vocabulary/arpa_language_model.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "core/eintr.h"
#include "core/text/text.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/vocabulary/context_biasing_constants.h"

namespace sondrel {
namespace {

const AppLogger& arpaLogger() {
  static const auto* log = new AppLogger("ARPALanguageModel");
  return *log;
}

// Lines of a file read in chunks of 64 KiB; the descriptor closes with it.
class ARPALineReader {
public:
  explicit ARPALineReader(int fd) : fd_(fd) {}
  ~ARPALineReader() { ::close(fd_); }
  ARPALineReader(const ARPALineReader&) = delete;
  ARPALineReader& operator=(const ARPALineReader&) = delete;

  // The next line's bytes, without its line feed.
  std::optional<std::string> nextLine() {
    for (;;) {
      if (const std::size_t feed = buffer_.find('\n', scanned_); feed != std::string::npos) {
        std::string line = buffer_.substr(0, feed);
        buffer_.erase(0, feed + 1);
        scanned_ = 0;
        return line;
      }
      scanned_ = buffer_.size();
      if (eof_) break;
      char chunk[kChunkSize];
      const ssize_t got = korvello::retryingOnInterrupt([&] { return ::read(fd_, chunk, sizeof chunk); });
      if (got <= 0) {
        eof_ = true;
      } else {
        buffer_.append(chunk, static_cast<std::size_t>(got));
      }
    }
    if (buffer_.empty()) return std::nullopt;
    std::string line = std::move(buffer_);
    buffer_.clear();
    scanned_ = 0;
    return line;
  }

private:
  static constexpr std::size_t kChunkSize = 65536;
  int fd_;
  std::string buffer_;
  std::size_t scanned_ = 0;
  bool eof_ = false;
};

std::string trimmedArpaLine(std::string_view line) {
  const std::u32string points = korvello::text::toUtf32(line);
  std::size_t start = 0;
  std::size_t end = points.size();
  while (start < end && korvello::text::isWhitespaceOrNewline(points[start])) ++start;
  while (end > start && korvello::text::isWhitespaceOrNewline(points[end - 1])) --end;
  return korvello::text::fromUtf32(std::u32string_view(points).substr(start, end - start));
}

std::vector<std::string> arpaFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

}  // namespace

ARPAError::ARPAError(std::string description, std::string path)
    : korvello::Error("ARPAError", 0, std::move(description)), path_(std::move(path)) {}

ARPAError ARPAError::cannotOpen(const std::string& path) { return ARPAError("Cannot open ARPA file: " + path, path); }

ARPALanguageModel ARPALanguageModel::load(const std::filesystem::path& file) {
  const int fd = korvello::retryingOnInterrupt([&] { return ::open(file.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) throw ARPAError::cannotOpen(file.string());
  ARPALineReader reader(fd);
  ARPALanguageModel model;
  std::string section;
  while (const auto bytes = reader.nextLine()) {
    // A line that is not UTF-8 is skipped alone, so that one stray byte
    // does not silently drop the rest of the model.
    if (!korvello::text::isValidUtf8(*bytes)) {
      arpaLogger().warning("Skipping malformed ARPA line: " + korvello::text::replacingInvalidUtf8(*bytes));
      continue;
    }
    const std::string line = trimmedArpaLine(*bytes);
    if (line.empty() || line.starts_with("\\data\\")) continue;
    if (line == "\\end\\") break;
    if (line.starts_with("\\")) {
      section = line;
      continue;
    }
    if (line.starts_with("ngram ")) continue;
    const std::vector<std::string> fields = arpaFields(line);
    const auto probability = parseStrictFloat(fields[0]);
    if (!probability) {
      arpaLogger().warning("Skipping malformed ARPA line: " + line);
      continue;
    }
    const auto backoffAt = [&fields](std::size_t index) {
      return index < fields.size() ? parseStrictFloat(fields[index]).value_or(0.0f) * log10ToNat : 0.0f;
    };
    if (section == "\\1-grams:" && fields.size() >= 2) {
      model.unigrams[fields[1]] = Entry{*probability * log10ToNat, backoffAt(2)};
    } else if (section == "\\2-grams:" && fields.size() >= 3) {
      model.bigrams[fields[1]][fields[2]] = Entry{*probability * log10ToNat, backoffAt(3)};
    }
  }
  return model;
}

float ARPALanguageModel::score(const std::string& word, const std::optional<std::string>& prev) const {
  float backoff = 0.0f;
  if (prev) {
    if (const auto first = bigrams.find(*prev); first != bigrams.end()) {
      if (const auto entry = first->second.find(word); entry != first->second.end()) return entry->second.logProb;
    }
    if (const auto unigram = unigrams.find(*prev); unigram != unigrams.end()) backoff = unigram->second.backoff;
  }
  if (const auto unigram = unigrams.find(word); unigram != unigrams.end()) return backoff + unigram->second.logProb;
  return backoff + unkLogProb;
}

}  // namespace sondrel
