// How the microphone side's error texts describe an error they embed: a
// device-query error by its textual form, any other of our errors by its
// domain, " code " and its code ("SelectedMicrophoneDeviceLossMonitorError
// code 0"), anything else by its own text. Plain function.
#pragma once

#include <exception>
#include <string>

namespace korvello {

std::string captureErrorDescription(const std::exception& error);

}  // namespace korvello
