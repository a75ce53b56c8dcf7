// The microphone a recording uses: the system's default input, or one device
// by its UID with the name it last had. Two selections are equal, and hash
// alike, when both are the default or both name the same UID; the name
// takes no part. The identity is "device:<uid>" or "systemDefault".
// Plain values.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "domain/settings/audio_input_source.h"

namespace korvello {

class MicrophoneSelection {
public:
  static MicrophoneSelection systemDefault() { return MicrophoneSelection(); }
  static MicrophoneSelection device(std::string uid, std::string lastKnownName) {
    return MicrophoneSelection(std::move(uid), std::move(lastKnownName));
  }

  bool isSystemDefault() const { return !isDevice_; }
  const std::string& deviceUID() const { return uid_; }
  const std::string& deviceName() const { return name_; }  // the last known name
  std::string id() const { return isDevice_ ? "device:" + uid_ : "systemDefault"; }

  friend bool operator==(const MicrophoneSelection& a, const MicrophoneSelection& b) {
    return a.isDevice_ == b.isDevice_ && (!a.isDevice_ || a.uid_ == b.uid_);
  }

private:
  MicrophoneSelection() = default;
  MicrophoneSelection(std::string uid, std::string name) : isDevice_(true), uid_(std::move(uid)), name_(std::move(name)) {}

  bool isDevice_ = false;
  std::string uid_;
  std::string name_;
};

}  // namespace korvello

template <>
struct std::hash<korvello::MicrophoneSelection> {
  std::size_t operator()(const korvello::MicrophoneSelection& selection) const noexcept {
    return selection.isSystemDefault() ? std::hash<std::string>()("systemDefault")
                                       : std::hash<std::string>()(selection.deviceUID()) ^ 0x9e3779b97f4a7c15ull;
  }
};
