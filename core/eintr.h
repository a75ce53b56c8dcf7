// Restarting a system call that a signal interrupted.
#pragma once

#include <cerrno>

namespace korvello {

// Calls `call` again while it fails with EINTR; returns its last result, with
// errno as that call left it.
template <class Call>
auto retryingOnInterrupt(Call&& call) {
  for (;;) {
    auto result = call();
    if (!(result == -1 && errno == EINTR)) return result;
  }
}

}  // namespace korvello
