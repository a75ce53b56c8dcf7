// The vocabulary of a recognition model: token id to the piece of text the
// model spells for it. Iteration runs in ascending id. Plain value.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace sondrel {

using TokenVocabulary = std::map<std::int64_t, std::string>;

}  // namespace sondrel
