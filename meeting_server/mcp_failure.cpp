/*
 * Turns each failure case into the fixed status and message that a client sees, and builds the
 * exception that carries the case. The texts take no details from the failed operation.
 */
#include "meeting_server/mcp_failure.h"

#include <string>

namespace korvello::mcp {

std::string_view statusString(MCPFailure failure) {
  switch (failure) {
    case MCPFailure::notConnected: return "not_connected";
    case MCPFailure::incompatible: return "incompatible";
    case MCPFailure::unavailable: return "unavailable";
    case MCPFailure::changed: return "changed";
    case MCPFailure::missing: return "missing";
    case MCPFailure::unreadable: return "unreadable";
    case MCPFailure::invalidInput: return "invalid_input";
    case MCPFailure::conflict: return "conflict";
  }
  // The switch has no default, so a compiler can warn when a new case lacks its text. This line
  // serves only a value outside the enumeration.
  return "unavailable";
}

std::string_view failureMessage(MCPFailure failure) {
  switch (failure) {
    case MCPFailure::notConnected: return "Connect the plugin in Korvello Settings to read the library.";
    case MCPFailure::incompatible: return "The meeting catalog needs a compatible version of Korvello.";
    case MCPFailure::unavailable: return "The meeting or operation is unavailable.";
    case MCPFailure::changed:
      return "The material or result set changed. Start the request again with a fresh version.";
    case MCPFailure::missing: return "The source section is missing.";
    case MCPFailure::unreadable: return "The original section could not be verified.";
    case MCPFailure::invalidInput: return "Check the arguments against the tool schema.";
    case MCPFailure::conflict:
      return "The operation conflicts with a newer state. Read the current state before retrying.";
  }
  return "";
}

// The error code is the case's position in the enumeration, such as 6 for `invalidInput`, so
// reordering the cases changes the codes.
MCPFailureError::MCPFailureError(MCPFailure failure)
    : Error("MCPFailure", static_cast<int>(failure), std::string(failureMessage(failure))), failure_(failure) {}

}  // namespace korvello::mcp
