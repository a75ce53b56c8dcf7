/*
 * Tries to connect up to five times, sleeping 100, 200, 300, 400 and 500 ms after the failures, so
 * a server that stays unreachable costs 1.5 seconds of sleep before the throw.
 */
#include "platform/audio/testing/test_pulse_connection.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace korvello::testing {

std::unique_ptr<PulseConnection> connectForTest(const std::string& serverAddress, const char* threadName) {
  std::int32_t status = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (auto connection = PulseConnection::connect(serverAddress, threadName, status)) return connection;
    std::this_thread::sleep_for(std::chrono::milliseconds(100 * (attempt + 1)));  // the server's own pace
  }
  throw std::runtime_error("cannot connect: " + std::to_string(status));
}

}  // namespace korvello::testing
