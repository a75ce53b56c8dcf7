// The one failure type of the meeting-library server: eight cases, each with
// a fixed status string and message. Components throw `MCPFailureError`; only
// the protocol layer turns it into a tool result.
#pragma once

#include <string_view>

#include "core/error.h"

namespace korvello::mcp {

enum class MCPFailure { notConnected, incompatible, unavailable, changed, missing, unreadable, invalidInput, conflict };

std::string_view statusString(MCPFailure failure);
std::string_view failureMessage(MCPFailure failure);

class MCPFailureError : public Error {
public:
  explicit MCPFailureError(MCPFailure failure);
  MCPFailure failure() const { return failure_; }

private:
  MCPFailure failure_;
};

[[noreturn]] inline void raise(MCPFailure failure) { throw MCPFailureError(failure); }

}  // namespace korvello::mcp
