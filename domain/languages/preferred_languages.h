// `PreferredLanguages`: the desktop's preferred languages, most preferred
// first, from which the automatic interface language follows. The
// composition root reads them from the platform; tests name their own.
//
// Main actor only.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace korvello {

class PreferredLanguages {
public:
  virtual ~PreferredLanguages() = default;
  // Language tags such as "en-US"; empty when none are known.
  virtual std::vector<std::string> preferredLanguages() const = 0;
};

// A list fixed when made; empty: none are known.
class FixedPreferredLanguages final : public PreferredLanguages {
public:
  explicit FixedPreferredLanguages(std::vector<std::string> languages = {}) : languages_(std::move(languages)) {}
  std::vector<std::string> preferredLanguages() const override { return languages_; }

private:
  std::vector<std::string> languages_;
};

}  // namespace korvello
