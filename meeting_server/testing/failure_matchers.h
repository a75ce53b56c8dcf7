// Test helper: the `MCPFailure` a call fails with, if any.
#pragma once

#include <optional>

#include "meeting_server/mcp_failure.h"

namespace korvello::mcp::testing {

template <typename F>
std::optional<MCPFailure> failureOf(F&& call) {
  try {
    call();
  } catch (const MCPFailureError& e) {
    return e.failure();
  }
  return std::nullopt;
}

}  // namespace korvello::mcp::testing
