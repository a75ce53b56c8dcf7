#include "libs/sondrel/vocabulary/arpa_language_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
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
// A line longer than `kMaximumLineBytes` is read past in bounded memory and
// comes back cut, only its start kept, so one endless line costs no more than
// a long one.
class ARPALineReader {
public:
  static constexpr std::size_t kMaximumLineBytes = std::size_t{1} << 20;
  static constexpr std::size_t kCutLineBytes = 256;  // what a cut line keeps, for its warning

  struct Line {
    std::string bytes;
    bool cut = false;
  };

  explicit ARPALineReader(int fd) : fd_(fd) {}
  ~ARPALineReader() { ::close(fd_); }
  ARPALineReader(const ARPALineReader&) = delete;
  ARPALineReader& operator=(const ARPALineReader&) = delete;

  // The next line's bytes, without its line feed.
  std::optional<Line> nextLine() {
    for (;;) {
      if (const std::size_t feed = buffer_.find('\n', scanned_); feed != std::string::npos) {
        if (feed - start_ > kMaximumLineBytes) cut();
        Line line = take(feed);
        start_ = scanned_ = feed + 1;
        return line;
      }
      scanned_ = buffer_.size();
      if (scanned_ - start_ > kMaximumLineBytes) {
        cut();
        start_ = scanned_;
      }
      if (eof_) break;
      // Bytes before the line being read are dropped once per chunk, not per line.
      buffer_.erase(0, start_);
      scanned_ -= start_;
      start_ = 0;
      char chunk[kChunkSize];
      const ssize_t got = korvello::retryingOnInterrupt([&] { return ::read(fd_, chunk, sizeof chunk); });
      if (got <= 0) {
        eof_ = true;
      } else {
        buffer_.append(chunk, static_cast<std::size_t>(got));
      }
    }
    if (start_ == buffer_.size() && !cut_) return std::nullopt;
    if (buffer_.size() - start_ > kMaximumLineBytes) cut();
    Line line = take(buffer_.size());
    start_ = scanned_ = buffer_.size();
    return line;
  }

private:
  // The current line is past the bound: only its start is kept from here on.
  void cut() {
    if (!cut_) cutStart_ = buffer_.substr(start_, kCutLineBytes);
    cut_ = true;
  }

  Line take(std::size_t end) {
    if (!cut_) return Line{buffer_.substr(start_, end - start_), false};
    cut_ = false;
    return Line{std::move(cutStart_), true};
  }

  static constexpr std::size_t kChunkSize = 65536;
  int fd_;
  std::string buffer_;
  std::size_t start_ = 0;    // where the current line begins in `buffer_`
  std::size_t scanned_ = 0;  // bytes of `buffer_` known to hold no line feed after `start_`
  bool eof_ = false;
  bool cut_ = false;         // the current line ran past the bound
  std::string cutStart_;
};

// A probability or back-off as the model stores it: parsed in full and
// finite after the change of base, else nothing ("nan", "inf" and "1e999"
// would make a word certain or impossible everywhere).
std::optional<float> arpaNaturalLog(std::string_view field) {
  const std::optional<float> log10 = parseStrictFloat(field);
  if (!log10) return std::nullopt;
  const float natural = *log10 * ARPALanguageModel::log10ToNat;
  if (!std::isfinite(natural)) return std::nullopt;
  return natural;
}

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
  // Without O_NONBLOCK, opening a FIFO would wait for a writer; a regular
  // file reads the same with it.
  const int fd =
      korvello::retryingOnInterrupt([&] { return ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0) throw ARPAError::cannotOpen(file.string());
  ARPALineReader reader(fd);
  // A directory reads as nothing and a device may never end: only a regular
  // file is a model.
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) throw ARPAError::cannotOpen(file.string());
  ARPALanguageModel model;
  std::string section;
  while (const auto read = reader.nextLine()) {
    const std::string& bytes = read->bytes;
    if (read->cut) {
      arpaLogger().warning("Skipping malformed ARPA line: " + korvello::text::replacingInvalidUtf8(bytes) + "\u2026");
      continue;
    }
    // A line that is not UTF-8 is skipped alone, so that one stray byte
    // does not silently drop the rest of the model.
    if (!korvello::text::isValidUtf8(bytes)) {
      arpaLogger().warning("Skipping malformed ARPA line: " + korvello::text::replacingInvalidUtf8(bytes));
      continue;
    }
    const std::string line = trimmedArpaLine(bytes);
    if (line.empty() || line.starts_with("\\data\\")) continue;
    if (line == "\\end\\") break;
    if (line.starts_with("\\")) {
      section = line;
      continue;
    }
    if (line.starts_with("ngram ")) continue;
    const std::vector<std::string> fields = arpaFields(line);
    const std::optional<float> probability = arpaNaturalLog(fields[0]);
    if (!probability) {
      arpaLogger().warning("Skipping malformed ARPA line: " + line);
      continue;
    }
    const auto backoffAt = [&fields](std::size_t index) {
      return index < fields.size() ? arpaNaturalLog(fields[index]).value_or(0.0f) : 0.0f;
    };
    if (section == "\\1-grams:" && fields.size() >= 2) {
      model.unigrams[fields[1]] = Entry{*probability, backoffAt(2)};
    } else if (section == "\\2-grams:" && fields.size() >= 3) {
      model.bigrams[fields[1]][fields[2]] = Entry{*probability, backoffAt(3)};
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
