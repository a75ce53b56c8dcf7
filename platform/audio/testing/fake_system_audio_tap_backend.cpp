/*
 * Keeps taps, aggregate devices and IO procs in tables behind one mutex, so a test can see what
 * was created and not yet destroyed. A proc can be created only on a live aggregate device and
 * started only while it is in the table; `runIOCycle` then calls its block on the test's own
 * thread. Ids for all three kinds come from one counter. Creating steps look up a planned failure
 * by name first, then a planned zero id, while destroying steps consult neither.
 */
#include "platform/audio/testing/fake_system_audio_tap_backend.h"

#include <algorithm>

namespace korvello {

// The default describes two channels of 32-bit float: 2 × 4 bytes make 8 per frame, and one frame
// per packet makes 8 per packet. `setTapFormat` checks nothing, so a test has to keep such fields
// consistent itself.
FakeSystemAudioTapBackend::FakeSystemAudioTapBackend() {
  tapFormat_.sampleRate = 48000;
  tapFormat_.formatID = AudioStreamDescription::linearPCM;
  tapFormat_.formatFlags = AudioStreamDescription::isFloat | AudioStreamDescription::isPacked;
  tapFormat_.bytesPerPacket = 8;
  tapFormat_.framesPerPacket = 1;
  tapFormat_.bytesPerFrame = 8;
  tapFormat_.channelsPerFrame = 2;
  tapFormat_.bitsPerChannel = 32;
}

// Plans one success that hands out id 0, used up by the next call that reaches it. It has an
// effect for `createProcessTap`, `createAggregateDevice` and `createIOProcID`, which are the steps
// that look for it.
void FakeSystemAudioTapBackend::returnZeroID(const std::string& step) {
  std::lock_guard lock(mutex_);
  zeroIDs_.insert(step);
}

// Unlike a zero id, a failure stays until it is cleared with 0. The name must match one passed to
// `failureLocked`; a status for "stopDevice" or a destroying step is stored but not looked up.
void FakeSystemAudioTapBackend::fail(const std::string& step, std::int32_t status) {
  std::lock_guard lock(mutex_);
  if (status == 0) {
    failures_.erase(step);
  } else {
    failures_[step] = status;
  }
}

void FakeSystemAudioTapBackend::failAddListener(std::uint32_t selector, std::int32_t status) {
  std::lock_guard lock(mutex_);
  // The entry must be erased, not set to 0: `addPropertyListener` returns whatever it finds here,
  // so a stored 0 would report success without recording the listener.
  if (status == 0) {
    addFailures_.erase(selector);
  } else {
    addFailures_[selector] = status;
  }
}

void FakeSystemAudioTapBackend::setTapFormat(const AudioStreamDescription& format) {
  std::lock_guard lock(mutex_);
  tapFormat_ = format;
}

void FakeSystemAudioTapBackend::setTapUID(std::string uid) {
  std::lock_guard lock(mutex_);
  tapUID_ = std::move(uid);
}

void FakeSystemAudioTapBackend::setBufferFrameSize(std::uint32_t frames) {
  std::lock_guard lock(mutex_);
  bufferFrameSize_ = frames;
}

void FakeSystemAudioTapBackend::setDefaultOutputDevice(std::uint32_t deviceID, std::int32_t status) {
  std::lock_guard lock(mutex_);
  defaultOutput_ = deviceID;
  defaultOutputStatus_ = status;
}

void FakeSystemAudioTapBackend::setProbeAnswer(std::expected<bool, std::int32_t> answer) {
  std::lock_guard lock(mutex_);
  probeAnswer_ = answer;
}

void FakeSystemAudioTapBackend::setOnStopDevice(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  onStopDevice_ = std::move(hook);
}

bool FakeSystemAudioTapBackend::runIOCycle(std::optional<std::span<const AudioInputBuffer>> input,
                                           const AudioTimeStamp* time) {
  // Holding a shared pointer lets the block run without the lock, so it may call this object and
  // even destroy its own proc while running.
  std::shared_ptr<SystemAudioIOBlock> block;
  {
    std::lock_guard lock(mutex_);
    if (!startedProc_) return false;
    // `at` finds the proc because `startDevice` accepts only listed ids and `destroyIOProcID`
    // clears `startedProc_` before erasing.
    block = ioProcs_.at(*startedProc_).block;
  }
  (*block)(input, time);
  return true;
}

void FakeSystemAudioTapBackend::fire(std::uint32_t objectID, std::uint32_t selector) {
  // Object and selector must both match. The matches are copied so that queuing happens without
  // the lock, which a listener run at once may need.
  std::vector<Registration> due;
  {
    std::lock_guard lock(mutex_);
    for (const auto& r : registrations_) {
      if (r.objectID == objectID && r.address.selector == selector) due.push_back(r);
    }
  }
  for (auto& r : due) {
    // The address passed to the listener points into the task's own copy, which lasts as long as
    // the task.
    r.queue->enqueue([listener = r.listener, address = r.address] { (*listener)({&address, 1}); },
                     TaskPriority::medium);
  }
}

std::set<std::uint32_t> FakeSystemAudioTapBackend::liveTaps() const {
  std::lock_guard lock(mutex_);
  return taps_;
}

std::vector<SystemAudioAggregateDescription> FakeSystemAudioTapBackend::liveAggregateDevices() const {
  std::lock_guard lock(mutex_);
  std::vector<SystemAudioAggregateDescription> live;
  for (const auto& [id, description] : aggregates_) live.push_back(description);
  return live;
}

std::set<std::uint32_t> FakeSystemAudioTapBackend::liveIOProcs() const {
  std::lock_guard lock(mutex_);
  std::set<std::uint32_t> live;
  for (const auto& [id, proc] : ioProcs_) live.insert(id);
  return live;
}

std::vector<FakeSystemAudioTapBackend::Registration> FakeSystemAudioTapBackend::registrations() const {
  std::lock_guard lock(mutex_);
  return registrations_;
}

bool FakeSystemAudioTapBackend::isDeviceStarted() const {
  std::lock_guard lock(mutex_);
  return startedProc_.has_value();
}

int FakeSystemAudioTapBackend::probeCalls() const {
  std::lock_guard lock(mutex_);
  return probeCalls_;
}

// The caller must hold `mutex_`. As 0 means no planned failure, callers can test the result
// directly as a condition.
std::int32_t FakeSystemAudioTapBackend::failureLocked(const std::string& step) const {
  auto found = failures_.find(step);
  return found == failures_.end() ? 0 : found->second;
}

// The caller must hold `mutex_`. Erasing is also the test: the result is true once, then false
// until `returnZeroID` plans another.
bool FakeSystemAudioTapBackend::takeZeroIDLocked(const std::string& step) { return zeroIDs_.erase(step) > 0; }

std::int32_t FakeSystemAudioTapBackend::createProcessTap(const SystemAudioTapDescription&, std::uint32_t& tapID) {
  std::lock_guard lock(mutex_);
  if (auto status = failureLocked("createProcessTap")) return status;
  // Nothing enters `taps_` and no id is used up. A planned failure returns earlier and leaves the
  // zero id waiting for a later call.
  if (takeZeroIDLocked("createProcessTap")) {
    tapID = 0;
    return 0;
  }
  tapID = nextID_++;
  taps_.insert(tapID);
  return 0;
}

std::int32_t FakeSystemAudioTapBackend::destroyProcessTap(std::uint32_t tapID) {
  std::lock_guard lock(mutex_);
  // `erase` returns the number removed, so destroying the same tap twice gives 0 and then
  // `badObject`.
  return taps_.erase(tapID) ? 0 : audio_status::badObject;
}

std::int32_t FakeSystemAudioTapBackend::readTapUID(std::uint32_t tapID, std::string& uid) {
  std::lock_guard lock(mutex_);
  if (auto status = failureLocked("readTapUID")) return status;
  // Reading a destroyed tap fails. Live taps share one UID, taken at the time of the read, so
  // `setTapUID` also affects taps that already exist.
  if (!taps_.contains(tapID)) return audio_status::badObject;
  uid = tapUID_;
  return 0;
}

std::int32_t FakeSystemAudioTapBackend::readTapFormat(std::uint32_t tapID, AudioStreamDescription& format) {
  std::lock_guard lock(mutex_);
  if (auto status = failureLocked("readTapFormat")) return status;
  if (!taps_.contains(tapID)) return audio_status::badObject;
  format = tapFormat_;
  return 0;
}

std::int32_t FakeSystemAudioTapBackend::createAggregateDevice(const SystemAudioAggregateDescription& description,
                                                              std::uint32_t& deviceID) {
  std::lock_guard lock(mutex_);
  if (auto status = failureLocked("createAggregateDevice")) return status;
  if (takeZeroIDLocked("createAggregateDevice")) {
    deviceID = 0;
    return 0;
  }
  deviceID = nextID_++;
  aggregates_[deviceID] = description;
  return 0;
}

std::int32_t FakeSystemAudioTapBackend::destroyAggregateDevice(std::uint32_t deviceID) {
  std::lock_guard lock(mutex_);
  // Procs on this device stay in the table, and a started one stays started, so `liveIOProcs`
  // shows those that were not destroyed separately.
  return aggregates_.erase(deviceID) ? 0 : audio_status::badObject;
}

std::int32_t FakeSystemAudioTapBackend::readBufferFrameSize(std::uint32_t deviceID, std::uint32_t& frames) {
  std::lock_guard lock(mutex_);
  if (auto status = failureLocked("readBufferFrameSize")) return status;
  if (!aggregates_.contains(deviceID)) return audio_status::badObject;
  frames = bufferFrameSize_;
  return 0;
}

std::int32_t FakeSystemAudioTapBackend::readDefaultOutputDevice(std::uint32_t& deviceID) {
  std::lock_guard lock(mutex_);
  if (defaultOutputStatus_ != 0) return defaultOutputStatus_;
  deviceID = defaultOutput_;
  return 0;
}

std::int32_t FakeSystemAudioTapBackend::createIOProcID(std::uint32_t deviceID, SystemAudioIOBlock block,
                                                       std::uint32_t& procID) {
  std::lock_guard lock(mutex_);
  if (auto status = failureLocked("createIOProcID")) return status;
  // This comes before the zero id is taken, so a call with an unknown device does not use it up.
  if (!aggregates_.contains(deviceID)) return audio_status::badObject;
  if (takeZeroIDLocked("createIOProcID")) {
    procID = 0;
    return 0;
  }
  procID = nextID_++;
  ioProcs_[procID] = IOProc{deviceID, std::make_shared<SystemAudioIOBlock>(std::move(block))};
  return 0;
}

std::int32_t FakeSystemAudioTapBackend::destroyIOProcID(std::uint32_t, std::uint32_t procID) {
  std::lock_guard lock(mutex_);
  // Clearing the started proc before erasing it keeps `runIOCycle` from looking up an id that is
  // gone.
  if (startedProc_ == procID) startedProc_.reset();
  return ioProcs_.erase(procID) ? 0 : audio_status::badObject;
}

// One proc is started at a time: starting a second replaces the first without an error. The device
// id is ignored, so a mismatch with the proc's device goes unnoticed.
std::int32_t FakeSystemAudioTapBackend::startDevice(std::uint32_t, std::uint32_t procID) {
  std::lock_guard lock(mutex_);
  if (auto status = failureLocked("startDevice")) return status;
  if (!ioProcs_.contains(procID)) return audio_status::badObject;
  startedProc_ = procID;
  return 0;
}

std::int32_t FakeSystemAudioTapBackend::stopDevice(std::uint32_t, std::uint32_t procID) {
  // The hook runs after the lock is released, so it may call this object, and it finds the given
  // proc already stopped. It also runs when that proc was not the started one, and the status is 0
  // either way.
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    if (startedProc_ == procID) startedProc_.reset();
    hook = onStopDevice_;
  }
  if (hook) hook();
  return 0;
}

std::int32_t FakeSystemAudioTapBackend::addPropertyListener(std::uint32_t objectID,
                                                            const AudioPropertyAddress& address, Executor& queue,
                                                            const ListenerRef& listener) {
  std::lock_guard lock(mutex_);
  if (auto found = addFailures_.find(address.selector); found != addFailures_.end()) return found->second;
  // The queue pointer is not owned, so the executor must live until the listener is removed and a
  // `fire` in progress has finished with it.
  registrations_.push_back({objectID, address, &queue, listener});
  return 0;
}

std::int32_t FakeSystemAudioTapBackend::removePropertyListener(std::uint32_t objectID,
                                                               const AudioPropertyAddress& address, Executor& queue,
                                                               const ListenerRef& listener) {
  std::lock_guard lock(mutex_);
  // The first entry equal in object, address, queue and listener is removed. Entries added twice
  // therefore go one call at a time, and a call without a match gives `badObject`.
  auto found = std::find_if(registrations_.begin(), registrations_.end(), [&](const Registration& r) {
    return r.objectID == objectID && r.address == address && r.queue == &queue && r.listener == listener;
  });
  if (found == registrations_.end()) return audio_status::badObject;
  registrations_.erase(found);
  return 0;
}

// The process id is ignored. The count rises whether the planned answer is a value or an error.
std::expected<bool, std::int32_t> FakeSystemAudioTapBackend::isAnyOtherProcessRunningOutput(pid_t) {
  std::lock_guard lock(mutex_);
  ++probeCalls_;
  return probeAnswer_;
}

}  // namespace korvello
