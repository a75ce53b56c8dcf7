// `PreferredLanguages`: the desktop's preferred languages, most preferred
// first, from which the window's automatic language follows. The
// composition root reads them from the platform; tests name their own.
//
// Main actor only.
#pragma once

#include <string>
#include <vector>

namespace korvello {

class PreferredLanguages {
public:
  virtual ~PreferredLanguages() = default;
  // Language tags such as "en-US"; empty when none are known.
  virtual std::vector<std::string> preferredLanguages() const = 0;
};

}  // namespace korvello
