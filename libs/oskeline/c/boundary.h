// The C interface's border: arguments read as validated UTF-8, results
// handed out as malloc'd NUL-terminated copies (released with free by
// `oskeline_free_string`), and every operation run so that nothing it
// throws (an allocation that fails, a fault of the library) unwinds into a
// C caller: the call gives its failure value instead (null, false, 0, no
// effect). Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace oskeline::c_boundary {

// The text up to its NUL; nothing when the pointer is null or the bytes are
// not valid UTF-8.
std::optional<std::string_view> read_text(const char* argument);

// A malloc'd copy with its NUL; null when the text holds a NUL byte or the
// allocation fails.
char* copy_out(std::string_view text) noexcept;

// The operation's result, or `fallback` when it throws anything.
template <typename T, typename Operation>
T guarded(T fallback, Operation&& operation) noexcept {
  try {
    return std::forward<Operation>(operation)();
  } catch (...) {
    return fallback;
  }
}

// A text operation's result as a copy; null when it gives nothing, its text
// holds a NUL byte, or anything throws.
template <typename Operation>
char* guarded_text(Operation&& operation) noexcept {
  return guarded<char*>(nullptr, [&]() -> char* {
    const std::optional<std::string> result = std::forward<Operation>(operation)();
    return result ? copy_out(*result) : nullptr;
  });
}

// An operation without a result; when it throws, the call simply returns.
template <typename Operation>
void guarded_effect(Operation&& operation) noexcept {
  guarded(false, [&] {
    std::forward<Operation>(operation)();
    return true;
  });
}

}  // namespace oskeline::c_boundary
