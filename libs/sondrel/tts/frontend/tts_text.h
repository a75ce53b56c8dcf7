// Text helpers the speech-synthesis front end shares: characters are grapheme
// clusters, classed by their first scalar. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sondrel::tts_text {

// The text's grapheme clusters, in order (views into `utf8`).
std::vector<std::string_view> characters(std::string_view utf8);
// The first scalar of a character (U+FFFD for an empty or broken one).
char32_t firstScalar(std::string_view character);
// Alphabetic or with a numeric value, by the first scalar.
bool isLetterOrNumberCharacter(std::string_view character);
bool hasNumericValueCharacter(std::string_view character);
bool isWhitespaceCharacter(std::string_view character);  // White_Space
// Space separators (Zs) and the tab, by the first scalar.
bool isSpaceOrTabCharacter(std::string_view character);
// Trimmed of spaces and tabs (Zs and U+0009) at both ends, scalar by scalar.
std::string_view trimmingSpacesAndTabs(std::string_view utf8);
// Replaces every invalid sequence by U+FFFD.
std::string validUtf8(std::string_view bytes);
// Canonical key form of a map or set text (NFC).
std::string textKey(std::string_view utf8);

}  // namespace sondrel::tts_text
