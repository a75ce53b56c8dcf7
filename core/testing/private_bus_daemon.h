// Test support: a D-Bus daemon of the test's own, started with
// `dbus-daemon --session --fork` listening in a scratch folder of the test's
// temporary folder, and stopped by its pid when the object ends. A machine
// that refuses one (no machine id, a sandbox without the sockets it needs)
// leaves no address and says why in `refusal()`, so the test can be skipped
// with that reason instead of failing; a daemon that is not installed is no
// refusal, and the test fails as it should.
#pragma once

#include <sys/types.h>

#include <string>

#include "core/scratch_files.h"

namespace korvello::testing {

class PrivateBusDaemon {
public:
  PrivateBusDaemon();
  ~PrivateBusDaemon();
  PrivateBusDaemon(const PrivateBusDaemon&) = delete;
  PrivateBusDaemon& operator=(const PrivateBusDaemon&) = delete;

  // Empty when the daemon did not start.
  const std::string& address() const { return address_; }
  // Non-empty only when the daemon ran and declined to serve.
  const std::string& refusal() const { return refusal_; }

private:
  PrivateScratchDirectory directory_;  // first in, last out: removed after the daemon is stopped
  std::string address_;
  std::string refusal_;
  pid_t pid_ = -1;
};

}  // namespace korvello::testing
