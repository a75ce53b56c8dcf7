#pragma once
// Stored paths and messages are optional texts in which an empty text counts
// as absent; this is the one test of "set" that every reader shares.
#include <optional>
#include <string>

namespace korvello {

inline bool isPresent(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace korvello
