// Test support: a playback stream of this very process into a sink of a
// (private) sound server, playing silence, uncorked, until destroyed. Lets a
// test tell our own output apart from other processes'.
//
// Thread rule: create and destroy on one thread. Ownership rule: must be
// destroyed before the server it plays to, or cope with its loss.
#pragma once

#include <memory>
#include <string>

namespace korvello::testing {

class OwnProcessPlayback {
public:
  // Throws std::runtime_error when the stream cannot be set up.
  OwnProcessPlayback(const std::string& serverAddress, const std::string& sink);
  ~OwnProcessPlayback();
  OwnProcessPlayback(const OwnProcessPlayback&) = delete;
  OwnProcessPlayback& operator=(const OwnProcessPlayback&) = delete;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvello::testing
