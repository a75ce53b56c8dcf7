// Test support: a connection of the test's own to a private sound server.
// A loaded machine now and then has the server drop a new client while it
// connects; a few more tries keep such a hiccup out of the tests' results.
#pragma once

#include <memory>
#include <string>

#include "platform/audio/pulse_connection.h"

namespace korvello::testing {

// Throws std::runtime_error naming the last status when no try connects.
std::unique_ptr<PulseConnection> connectForTest(const std::string& serverAddress, const char* threadName);

}  // namespace korvello::testing
