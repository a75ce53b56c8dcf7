/*
 * Checks text coming in from C and copies text going out: the inbound view borrows the caller's
 * bytes, while the outbound copy is a separate block the receiver must free.
 */
#include "libs/oskeline/c/boundary.h"

#include "core/text/text.h"

#include <cstdlib>
#include <cstring>

namespace oskeline::c_boundary {

std::optional<std::string_view> read_text(const char* argument) {
  if (argument == nullptr) return std::nullopt;
  const std::string_view text(argument);
  if (!korvello::text::isValidUtf8(text)) return std::nullopt;
  return text;
}

char* copy_out(std::string_view text) noexcept {
  // A C reader would stop at an inner NUL and silently lose the rest.
  if (text.find('\0') != std::string_view::npos) return nullptr;
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

}  // namespace oskeline::c_boundary
