// Test double of the system-audio tap layer. The test sets the tap's format
// and UID, the buffer frame size, the default output and the probe's answer;
// any step fails on request (by its operation name) or hands back ID 0. The
// fake records what exists (taps, aggregate devices, IO procedures,
// listeners), runs IO cycles through the installed block on the caller's
// thread, and fires listeners on their queues as the server would.
// Thread-safe; the IO block runs outside the fake's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/audio/system_audio_tap_backend.h"

namespace korvello {

class FakeSystemAudioTapBackend final : public SystemAudioTapBackend {
public:
  struct Registration {
    std::uint32_t objectID;
    AudioPropertyAddress address;
    Executor* queue;
    ListenerRef listener;
  };

  FakeSystemAudioTapBackend();

  // The next create* of `step` ("createProcessTap", "createAggregateDevice",
  // "createIOProcID") succeeds with ID 0.
  void returnZeroID(const std::string& step);
  // Every later call of `step` (a member's name) returns `status`; 0 clears it.
  void fail(const std::string& step, std::int32_t status);
  // Every later add for `selector` returns `status`; 0 clears it.
  void failAddListener(std::uint32_t selector, std::int32_t status);
  void setTapFormat(const AudioStreamDescription& format);
  void setTapUID(std::string uid);
  void setBufferFrameSize(std::uint32_t frames);
  void setDefaultOutputDevice(std::uint32_t deviceID, std::int32_t status = 0);
  void setProbeAnswer(std::expected<bool, std::int32_t> answer);
  // Runs inside `stopDevice`, before it returns.
  void setOnStopDevice(std::function<void()> hook);

  // One IO cycle of the started device's procedure; false when none runs.
  bool runIOCycle(std::optional<std::span<const AudioInputBuffer>> input, const AudioTimeStamp* time = nullptr);
  // Schedules every listener registered for `selector` on `objectID`.
  void fire(std::uint32_t objectID, std::uint32_t selector);

  std::set<std::uint32_t> liveTaps() const;
  std::vector<SystemAudioAggregateDescription> liveAggregateDevices() const;
  std::set<std::uint32_t> liveIOProcs() const;
  std::vector<Registration> registrations() const;
  bool isDeviceStarted() const;
  int probeCalls() const;

  std::int32_t createProcessTap(const SystemAudioTapDescription& description, std::uint32_t& tapID) override;
  std::int32_t destroyProcessTap(std::uint32_t tapID) override;
  std::int32_t readTapUID(std::uint32_t tapID, std::string& uid) override;
  std::int32_t readTapFormat(std::uint32_t tapID, AudioStreamDescription& format) override;
  std::int32_t createAggregateDevice(const SystemAudioAggregateDescription& description,
                                     std::uint32_t& deviceID) override;
  std::int32_t destroyAggregateDevice(std::uint32_t deviceID) override;
  std::int32_t readBufferFrameSize(std::uint32_t deviceID, std::uint32_t& frames) override;
  std::int32_t readDefaultOutputDevice(std::uint32_t& deviceID) override;
  std::int32_t createIOProcID(std::uint32_t deviceID, SystemAudioIOBlock block, std::uint32_t& procID) override;
  std::int32_t destroyIOProcID(std::uint32_t deviceID, std::uint32_t procID) override;
  std::int32_t startDevice(std::uint32_t deviceID, std::uint32_t procID) override;
  std::int32_t stopDevice(std::uint32_t deviceID, std::uint32_t procID) override;
  std::int32_t addPropertyListener(std::uint32_t objectID, const AudioPropertyAddress& address, Executor& queue,
                                   const ListenerRef& listener) override;
  std::int32_t removePropertyListener(std::uint32_t objectID, const AudioPropertyAddress& address, Executor& queue,
                                      const ListenerRef& listener) override;
  std::expected<bool, std::int32_t> isAnyOtherProcessRunningOutput(pid_t excluding) override;

private:
  std::int32_t failureLocked(const std::string& step) const;
  bool takeZeroIDLocked(const std::string& step);

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::map<std::string, std::int32_t> failures_;
  std::set<std::string> zeroIDs_;
  std::map<std::uint32_t, std::int32_t> addFailures_;
  AudioStreamDescription tapFormat_;
  std::string tapUID_ = "fake.monitor";
  std::uint32_t bufferFrameSize_ = 480;
  std::uint32_t defaultOutput_ = 41;
  std::int32_t defaultOutputStatus_ = 0;
  std::expected<bool, std::int32_t> probeAnswer_ = true;
  std::function<void()> onStopDevice_;
  std::uint32_t nextID_ = 100;
  std::set<std::uint32_t> taps_;
  std::map<std::uint32_t, SystemAudioAggregateDescription> aggregates_;
  struct IOProc {
    std::uint32_t deviceID;
    std::shared_ptr<SystemAudioIOBlock> block;
  };
  std::map<std::uint32_t, IOProc> ioProcs_;
  std::optional<std::uint32_t> startedProc_;
  std::vector<Registration> registrations_;
  int probeCalls_ = 0;
};

}  // namespace korvello
