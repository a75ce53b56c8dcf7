// The microphone a recording uses: the system's default input, or one device
// by its UID with the name it last had. Two selections are equal when both
// are the default or both name the same UID; the name takes no part.
// Plain values.
#pragma once

#include <string>

namespace korvello {

enum class AudioInputSource { microphone, systemAudio };

class MicrophoneSelection {
public:
  static MicrophoneSelection systemDefault() { return MicrophoneSelection(); }
  static MicrophoneSelection device(std::string uid, std::string name) {
    return MicrophoneSelection(std::move(uid), std::move(name));
  }

  bool isSystemDefault() const { return !isDevice_; }
  const std::string& deviceUID() const { return uid_; }
  const std::string& deviceName() const { return name_; }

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
