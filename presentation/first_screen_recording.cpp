/*
 * Supplies one shared object that offers no new recording and ignores a request to start one, so
 * no null is needed.
 */
#include "presentation/first_screen_recording.h"

namespace korvello {

namespace {

class NoFirstScreenRecording final : public FirstScreenRecording {
public:
  bool offersNewRecording() const override { return false; }
  void startNewRecording() override {}
};

}  // namespace

FirstScreenRecording& FirstScreenRecording::none() {
  static NoFirstScreenRecording none;
  return none;
}

}  // namespace korvello
