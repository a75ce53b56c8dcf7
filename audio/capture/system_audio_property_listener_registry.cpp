/*
 * Keeps the backend's property listeners and the `registrations_` vector in step, changing both
 * only on the queue. Registration adds five listeners one after another and undoes them all when a
 * step throws. Every listener block ends in `notified`, which first moves the sample-rate listener
 * if the default output changed and then calls the structural event with the generation. The
 * remembered index says which entry is the sample-rate one, so whatever reorders the vector must
 * update it.
 */
#include "audio/capture/system_audio_property_listener_registry.h"

#include "audio/capture/system_audio_capture_error.h"
#include "core/concurrency/run_synchronously.h"

namespace korvello {

namespace {

AudioPropertyAddress globalAddress(std::uint32_t selector) {
  return {selector, audio_scope::global, kAudioElementMain};
}

}  // namespace

SystemAudioPropertyListenerRegistry::SystemAudioPropertyListenerRegistry(
    std::shared_ptr<SystemAudioTapBackend> backend, SerialQueue& queue, std::uint64_t generation,
    StructuralEvent structuralEvent)
    : backend_(std::move(backend)),
      queue_(queue),
      generation_(generation),
      structuralEvent_(std::move(structuralEvent)) {}

std::shared_ptr<SystemAudioPropertyListenerRegistry> SystemAudioPropertyListenerRegistry::make(
    std::shared_ptr<SystemAudioTapBackend> backend, SerialQueue& queue, std::uint64_t generation,
    StructuralEvent structuralEvent) {
  // `new` is spelled out because `std::make_shared` cannot reach the private constructor. The
  // shared owner is needed before any listener is added, since the blocks come from
  // `weak_from_this`.
  return std::shared_ptr<SystemAudioPropertyListenerRegistry>(
      new SystemAudioPropertyListenerRegistry(std::move(backend), queue, generation, std::move(structuralEvent)));
}

void SystemAudioPropertyListenerRegistry::registerListeners(std::uint32_t tapID, std::uint32_t aggregateDeviceID) {
  runSynchronously(queue_, [&] { registerOnQueue(tapID, aggregateDeviceID); });
}

void SystemAudioPropertyListenerRegistry::removeAllListeners() {
  runSynchronously(queue_, [&] { removeAllOnQueue(); });
}

void SystemAudioPropertyListenerRegistry::registerOnQueue(std::uint32_t tapID, std::uint32_t aggregateDeviceID) {
  try {
    addListener(audio_object::system, audio_selector::serviceRestarted, false);
    addListener(audio_object::system, audio_selector::defaultOutputDevice, true);
    std::uint32_t output = 0;
    // A read that succeeds but names object 0 also counts as a failure; it has no error status of
    // its own, so `badObject` stands in.
    if (std::int32_t status = backend_->readDefaultOutputDevice(output); status != 0 || output == 0) {
      throw SystemAudioCaptureError::audioSystem(SystemAudioTapOperation::readDefaultOutputDevice,
                                                 status != 0 ? status : audio_status::badObject);
    }
    addListener(output, audio_selector::nominalSampleRate, false);
    // The sample-rate entry was pushed last, so it sits at size minus one: index 2 after three
    // adds.
    defaultOutputRegistrationIndex_ =
        registrations_.empty() ? std::nullopt : std::optional<std::size_t>(registrations_.size() - 1);
    addListener(aggregateDeviceID, audio_selector::deviceIsAlive, false);
    addListener(tapID, audio_selector::tapFormat, false);
  } catch (...) {
    // Rolling back before the rethrow means the caller sees the original error with no listener
    // left behind.
    removeAllOnQueue();
    throw;
  }
}

bool SystemAudioPropertyListenerRegistry::tryAddListener(std::uint32_t objectID, std::uint32_t selector,
                                                         bool refreshesDefaultOutput, std::int32_t& status) {
  const AudioPropertyAddress address = globalAddress(selector);
  auto block = std::make_shared<const SystemAudioTapBackend::Listener>(
      [weak = weak_from_this(), refreshesDefaultOutput](std::span<const AudioPropertyAddress>) {
        // The locked pointer keeps the registry alive until `notified` returns, even if its last
        // owner lets go meanwhile.
        if (auto registry = weak.lock()) registry->notified(refreshesDefaultOutput);
      });
  status = backend_->addPropertyListener(objectID, address, queue_, block);
  if (status != 0) return false;
  // Recorded only once the server has accepted it, so removal never meets a listener that was not
  // added.
  registrations_.push_back({objectID, address, std::move(block)});
  return true;
}

void SystemAudioPropertyListenerRegistry::addListener(std::uint32_t objectID, std::uint32_t selector,
                                                      bool refreshesDefaultOutput) {
  std::int32_t status = 0;
  if (!tryAddListener(objectID, selector, refreshesDefaultOutput, status)) {
    throw SystemAudioCaptureError::audioSystem(SystemAudioTapOperation::registerHealthListener, status);
  }
}

void SystemAudioPropertyListenerRegistry::removeAllOnQueue() {
  while (!registrations_.empty()) {
    const Registration& last = registrations_.back();
    (void)backend_->removePropertyListener(last.objectID, last.address, queue_, last.block);
    registrations_.pop_back();
  }
  defaultOutputRegistrationIndex_.reset();
}

void SystemAudioPropertyListenerRegistry::notified(bool refreshesDefaultOutput) {
  // A failed move reports an event of its own and the line below still reports the change, so that
  // notification yields two events.
  if (refreshesDefaultOutput) refreshDefaultOutputListener();
  if (structuralEvent_) structuralEvent_(generation_);
}

void SystemAudioPropertyListenerRegistry::refreshDefaultOutputListener() {
  // Every failure here becomes one more structural event: the rebuild it
  // leads to registers everything afresh.
  std::uint32_t output = 0;
  if (backend_->readDefaultOutputDevice(output) != 0 || output == 0) {
    if (structuralEvent_) structuralEvent_(generation_);
    return;
  }
  if (defaultOutputRegistrationIndex_ && registrations_[*defaultOutputRegistrationIndex_].objectID == output) return;
  std::int32_t status = 0;
  // The new listener is added before the old one goes, so a refusal leaves the old entry and its
  // index as they were.
  if (!tryAddListener(output, audio_selector::nominalSampleRate, false, status)) {
    if (structuralEvent_) structuralEvent_(generation_);
    return;
  }
  const auto oldIndex = defaultOutputRegistrationIndex_;
  std::size_t newIndex = registrations_.size() - 1;
  if (oldIndex) {
    const Registration& old = registrations_[*oldIndex];
    (void)backend_->removePropertyListener(old.objectID, old.address, queue_, old.block);
    registrations_.erase(registrations_.begin() + static_cast<std::ptrdiff_t>(*oldIndex));
    // Erasing the old entry shifts later ones down. With five entries and the old one at 2, the
    // new one is pushed at 5 and ends at 4.
    if (*oldIndex < newIndex) --newIndex;
  }
  defaultOutputRegistrationIndex_ = newIndex;
}

}  // namespace korvello
