// Test support: a record stream of this process on a source of a (private)
// sound server, asking for 10 ms fragments and dropping what it reads. A
// null sink with such a reader on its monitor (after one suspend and resume)
// delivers in small fragments instead of long blocks.
//
// Thread rule: create and destroy on one thread. Ownership rule: must be
// destroyed before the server, or cope with its loss.
#pragma once

#include <memory>
#include <string>

namespace korvello::testing {

class OwnProcessRecording {
public:
  // Throws std::runtime_error when the stream cannot be set up.
  OwnProcessRecording(const std::string& serverAddress, const std::string& source);
  ~OwnProcessRecording();
  OwnProcessRecording(const OwnProcessRecording&) = delete;
  OwnProcessRecording& operator=(const OwnProcessRecording&) = delete;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvello::testing
