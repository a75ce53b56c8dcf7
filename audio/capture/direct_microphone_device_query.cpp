/*
 * Reads the audio devices through the backend and tells one handler when the device list or the
 * default input changes. A status of 0 is success. A failed device list throws, while a failed
 * read of a single device only leaves out that device or its input. `listenerBlock_` and
 * `registeredSelectors_` belong together: the block is kept as long as a selector is registered
 * with it, so that a removal that failed can be tried again.
 */
#include "audio/capture/direct_microphone_device_query.h"

#include <fmt/format.h>

namespace korvello {

namespace {

// Gives "Optional(-50)" for -50 and "nil" for no value. Tests compare the resulting error text
// exactly.
std::string optionalText(std::optional<std::int32_t> value) {
  return value ? fmt::format("Optional({})", *value) : "nil";
}

}  // namespace

DirectMicrophoneDeviceQueryError::DirectMicrophoneDeviceQueryError(Case c, std::uint32_t selector,
                                                                   std::int32_t status,
                                                                   std::optional<std::int32_t> rollbackStatus,
                                                                   std::string text)
    : Error("DirectMicrophoneDeviceQueryError", static_cast<int>(c), std::move(text)),
      case_(c),
      selector_(selector),
      status_(status),
      rollbackStatus_(rollbackStatus) {}

// No selector belongs to a failed read, so 0 is stored in its place.
DirectMicrophoneDeviceQueryError DirectMicrophoneDeviceQueryError::propertyReadFailed(std::int32_t status) {
  return {Case::propertyReadFailed, 0, status, std::nullopt, fmt::format("propertyReadFailed({})", status)};
}

// `rollbackStatus` is the first removal that failed. It is empty both when the roll-back succeeded
// and when there was nothing to roll back.
DirectMicrophoneDeviceQueryError DirectMicrophoneDeviceQueryError::listenerRegistrationFailed(
    std::uint32_t selector, std::int32_t status, std::optional<std::int32_t> rollbackStatus) {
  return {Case::listenerRegistrationFailed, selector, status, rollbackStatus,
          fmt::format("listenerRegistrationFailed(selector: {}, status: {}, rollbackStatus: {})", selector, status,
                      optionalText(rollbackStatus))};
}

DirectMicrophoneDeviceQueryError DirectMicrophoneDeviceQueryError::listenerRemovalFailed(std::uint32_t selector,
                                                                                         std::int32_t status) {
  return {Case::listenerRemovalFailed, selector, status, std::nullopt,
          fmt::format("listenerRemovalFailed(selector: {}, status: {})", selector, status)};
}

DirectMicrophoneDeviceQuery::DirectMicrophoneDeviceQuery(std::shared_ptr<AudioDeviceBackend> backend,
                                                         Executor& mainQueue)
    : backend_(std::move(backend)), mainQueue_(mainQueue) {}

// Removal can throw, and an exception leaving a destructor would end the program.
DirectMicrophoneDeviceQuery::~DirectMicrophoneDeviceQuery() {
  try {
    removeListeners();
  } catch (const DirectMicrophoneDeviceQueryError&) {
    // Nothing left to retry it.
  }
}

AudioPropertyAddress DirectMicrophoneDeviceQuery::addressOf(std::uint32_t selector) const {
  return {selector, audio_scope::global, kAudioElementMain};
}

std::vector<std::uint32_t> DirectMicrophoneDeviceQuery::deviceIDs() {
  std::vector<std::uint32_t> ids;
  if (std::int32_t status = backend_->readDeviceIDs(systemObjectID_, ids); status != 0) {
    throw DirectMicrophoneDeviceQueryError::propertyReadFailed(status);
  }
  return ids;
}

std::vector<DirectMicrophoneDeviceDescriptor> DirectMicrophoneDeviceQuery::deviceDescriptors() {
  std::vector<DirectMicrophoneDeviceDescriptor> descriptors;
  for (std::uint32_t id : deviceIDs()) {
    DirectMicrophoneDeviceDescriptor d;
    d.audioDeviceID = id;
    // A device that cannot be described is left out silently.
    if (backend_->readDeviceUID(id, d.uid) != 0 || backend_->readDeviceName(id, d.name) != 0 ||
        backend_->readTransportType(id, d.transportType) != 0) {
      continue;
    }
    std::uint32_t streamBytes = 0;
    // More than 3 bytes means room for at least one 32-bit stream ID: 0 bytes give false, 4 give
    // true. A failed read counts as no input but keeps the device in the list.
    d.hasInput = backend_->readInputStreamsByteSize(id, streamBytes) == 0 && streamBytes > 3;
    descriptors.push_back(std::move(d));
  }
  return descriptors;
}

// A failed read and an unknown device look the same to the caller: no default.
std::optional<std::uint32_t> DirectMicrophoneDeviceQuery::defaultInputDeviceID() {
  std::uint32_t id = 0;
  if (backend_->readDefaultInputDevice(systemObjectID_, id) != 0 || id == audio_object::unknown) return std::nullopt;
  return id;
}

void DirectMicrophoneDeviceQuery::startListening(std::function<void()> handler) {
  // If an old listener cannot be removed, this throws before a new block exists, so the registered
  // selectors never belong to two different blocks.
  removeListeners();
  Executor* queue = &mainQueue_;
  // Ignores which properties changed; one more hop to the main queue, as
  // every change does.
  auto block = std::make_shared<const AudioDeviceBackend::Listener>(
      [queue, handler = std::make_shared<const std::function<void()>>(std::move(handler))](
          std::span<const AudioPropertyAddress>) {
        // The queued call shares ownership of the handler and does not use the query, so it may
        // still run after the listeners were removed or the query destroyed. Callers must be ready
        // for such a late call.
        queue->enqueue([handler] { (*handler)(); }, TaskPriority::medium);
      });
  for (std::uint32_t selector : {audio_selector::devices, audio_selector::defaultInputDevice}) {
    std::int32_t status = backend_->addPropertyListener(systemObjectID_, addressOf(selector), mainQueue_, block);
    if (status == 0) {
      registeredSelectors_.push_back(selector);
      continue;
    }
    // Roll back what this call registered.
    std::optional<std::int32_t> rollbackStatus;
    std::vector<std::uint32_t> remaining;
    // If the default input is refused after the device list was registered, the device list is
    // removed again. Should that removal return 5, `rollbackStatus` is 5 and the selector stays
    // registered.
    for (std::uint32_t registered : registeredSelectors_) {
      std::int32_t removal = backend_->removePropertyListener(systemObjectID_, addressOf(registered), mainQueue_, block);
      if (removal != 0) {
        remaining.push_back(registered);
        if (!rollbackStatus) rollbackStatus = removal;
      }
    }
    registeredSelectors_ = std::move(remaining);
    // Kept only for selectors that could not be removed, because their next removal must pass the
    // same block.
    listenerBlock_ = registeredSelectors_.empty() ? nullptr : block;
    throw DirectMicrophoneDeviceQueryError::listenerRegistrationFailed(selector, status, rollbackStatus);
  }
  listenerBlock_ = block;
}

void DirectMicrophoneDeviceQuery::removeListeners() {
  // No block means nothing is registered, so repeated calls do nothing.
  if (!listenerBlock_) return;
  std::vector<std::uint32_t> failed;
  std::optional<std::pair<std::uint32_t, std::int32_t>> firstFailure;
  // Goes on after a failure so that each selector gets its try; only the first failure is
  // reported.
  for (std::uint32_t selector : registeredSelectors_) {
    std::int32_t status =
        backend_->removePropertyListener(systemObjectID_, addressOf(selector), mainQueue_, listenerBlock_);
    if (status != 0) {
      failed.push_back(selector);
      if (!firstFailure) firstFailure = std::pair{selector, status};
    }
  }
  // Stored before the throw, so the next call retries just the selectors that failed.
  registeredSelectors_ = std::move(failed);
  if (registeredSelectors_.empty()) listenerBlock_ = nullptr;
  if (firstFailure) {
    throw DirectMicrophoneDeviceQueryError::listenerRemovalFailed(firstFailure->first, firstFailure->second);
  }
}

}  // namespace korvello
