/*
 * Picks the text by the error's dynamic type, trying the special forms before the general one.
 */
#include "audio/capture/capture_error_description.h"

#include "audio/capture/direct_microphone_device_query.h"
#include "core/error.h"

namespace korvello {

std::string captureErrorDescription(const std::exception& error) {
  if (const auto* query = dynamic_cast<const DirectMicrophoneDeviceQueryError*>(&error)) return query->textualForm();
  if (const auto* typed = dynamic_cast<const Error*>(&error)) {
    return typed->domain() + " code " + std::to_string(typed->code());
  }
  // Reached by exceptions outside the `Error` family, such as `std::bad_alloc`.
  return error.what();
}

}  // namespace korvello
