// `MeetingClientInputActivity`: whether the meeting client captures audio
// input at this moment, read from the sound server's recording streams over
// one kept connection. A stream counts when it is running (not corked) and
// its client is the meeting client: the program binary "zoom" or the
// Flatpak application "us.zoom.Zoom". Streams of this process never count.
// No server, a lost connection or a failed query reads `unknown`; the next
// reading connects again.
//
// Thread rule: `read()` blocks; call it from one thread at a time, never the
// UI's. Ownership rule: owns its connection.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace korvello {

enum class AudioInputActivityReading { inactive, active, unknown };

class PulseConnection;

class MeetingClientInputActivity {
public:
  // `server` empty: the user's server. `ownProcessID` empty: streams of
  // this process count too (tests).
  explicit MeetingClientInputActivity(std::optional<std::string> server = std::nullopt,
                                      std::optional<std::string> ownProcessID = std::nullopt);
  ~MeetingClientInputActivity();
  MeetingClientInputActivity(const MeetingClientInputActivity&) = delete;
  MeetingClientInputActivity& operator=(const MeetingClientInputActivity&) = delete;

  AudioInputActivityReading read();

  // Whether a recording stream with these properties belongs to the meeting
  // client and not to the process `ownProcessID`.
  static bool isMeetingClientStream(const std::map<std::string, std::string>& properties,
                                    const std::string& ownProcessID);

private:
  std::optional<std::string> server_;
  std::string ownProcessID_;
  std::unique_ptr<PulseConnection> connection_;
};

}  // namespace korvello
