// Standard Base64 (RFC 4648 alphabet, with padding, no line breaks) and its
// strict decoding. Stateless, thread-safe functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvello {

std::string base64Encode(std::string_view bytes);
// Accepts only the canonical form: standard alphabet, length a multiple of
// four, "=" padding only at the end and unused bits zero. White space or any
// other character makes the text invalid (nullopt).
std::optional<std::string> base64DecodeStrict(std::string_view text);

}  // namespace korvello
