// `FirstScreenRecording`: the new recording that the first screen and the
// sidebar start in a window that does not record itself. A window over a
// recording session starts its own and takes `none()`.
//
// Main actor only.
#pragma once

namespace korvello {

class FirstScreenRecording {
public:
  virtual ~FirstScreenRecording() = default;

  // Offers no recording: for a window that records through its own session.
  static FirstScreenRecording& none();

  // False: the new-recording buttons stay disabled.
  virtual bool offersNewRecording() const = 0;
  virtual void startNewRecording() = 0;
};

}  // namespace korvello
