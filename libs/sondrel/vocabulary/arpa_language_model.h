// `ARPALanguageModel`: a word bigram language model read from an ARPA
// back-off file (unigram and bigram sections; higher orders are read past),
// scoring a word after the previous one in natural-log units.
//
//   auto lm = ARPALanguageModel::load("/path/words.arpa");
//   float score = lm.score("york", "new");
//
// Only a regular file is read; anything else (a directory, a FIFO, a device)
// is refused like a file that cannot be opened. A log-probability that is
// not a finite number ("nan", "inf", "1e999") makes its line malformed, a
// back-off that is not counts as 0, and a line longer than 1 MiB is read past
// in bounded memory and skipped as malformed.
//
// A plain value; reading logs its warnings under "ARPALanguageModel".
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/error.h"

namespace sondrel {

// Domain "ARPAError"; "Cannot open ARPA file: <path>".
class ARPAError : public korvello::Error {
public:
  enum class Case { cannotOpen = 0 };
  static ARPAError cannotOpen(const std::string& path);
  Case errorCase() const { return Case::cannotOpen; }
  const std::string& path() const { return path_; }

private:
  ARPAError(std::string description, std::string path);
  std::string path_;
};

struct ARPALanguageModel {
  struct Entry {
    float logProb = 0.0f;
    float backoff = 0.0f;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  static constexpr float log10ToNat = 2.3025851f;
  static constexpr float unkLogProb = -23.026f;

  std::map<std::string, Entry, std::less<>> unigrams;
  std::map<std::string, std::map<std::string, Entry, std::less<>>, std::less<>> bigrams;

  // Throws ARPAError when the file cannot be opened or is no regular file.
  static ARPALanguageModel load(const std::filesystem::path& file);
  float score(const std::string& word, const std::optional<std::string>& prev) const;
};

}  // namespace sondrel
