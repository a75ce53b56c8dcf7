// Internal to platform/audio: one connection to the sound server, a context
// on a threaded main loop of its own, so that a stalled callback of one
// connection stalls no other. Requests are issued and awaited with the
// loop's lock held; a request never waits longer than its timeout, and a
// failed connection ends every wait. Never starts a server.
//
// Thread rule: members ending in `Locked` need the loop's lock (`Lock`);
// callbacks of the context run on the loop's thread with the lock held.
// Ownership rule: streams of the connection must be released before it;
// the connection must not be destroyed on its loop's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pa_context;
struct pa_operation;
struct pa_stream;
struct pa_threaded_mainloop;

namespace korvello {

// What the device layer reads of one source.
struct PulseSourceSnapshot {
  std::uint32_t index = UINT32_MAX;
  std::string name;
  std::string description;
  bool isMonitor = false;
  std::string deviceClass;
  std::string bus;
  std::string formFactor;
  std::string masterDevice;
  std::uint32_t sampleRate = 0;
  std::uint32_t channels = 0;
  std::vector<int> channelPositions;  // the server's channel positions, one per channel
};

class PulseConnection {
public:
  static constexpr std::chrono::milliseconds kRequestTimeout{5000};

  // Connects and waits until the context is ready. `server` empty: the
  // user's server. On failure returns null and sets `status`.
  static std::unique_ptr<PulseConnection> connect(const std::optional<std::string>& server, const char* threadName,
                                                  std::int32_t& status);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  class Lock {
  public:
    explicit Lock(const PulseConnection& connection);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

  private:
    pa_threaded_mainloop* mainloop_;
  };

  pa_threaded_mainloop* mainloop() const { return mainloop_; }
  pa_context* context() const { return context_; }
  bool inLoopThread() const;

  bool isReadyLocked() const;
  // The server's error number of the last failure (never 0).
  std::int32_t lastErrorLocked() const;
  // Wakes every waiter; callbacks that set a `done` flag call it.
  void signalLocked() const;
  // Waits until `done` is set, the connection fails or `timeout` passes,
  // then releases `operation` (cancelled unless done). Returns 0 or the error.
  std::int32_t awaitLocked(pa_operation* operation, const bool& done,
                           std::chrono::milliseconds timeout = kRequestTimeout) const;
  // The server's callbacks of a request that answers only success or failure.
  using ContextSuccessCallback = void (*)(pa_context*, int success, void* userdata);
  using StreamSuccessCallback = void (*)(pa_stream*, int success, void* userdata);
  // Issues such a request and awaits its answer: `issue` hands the callback
  // and the userdata it is given to the request and returns its operation.
  // Returns 0, the error of the wait, or the server's error when it refused.
  std::int32_t awaitSuccessLocked(const std::function<pa_operation*(ContextSuccessCallback, void*)>& issue) const;
  std::int32_t awaitStreamSuccessLocked(const std::function<pa_operation*(StreamSuccessCallback, void*)>& issue) const;
  // Waits until `condition()` holds or the timeout passes; false on timeout.
  bool waitLocked(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kRequestTimeout) const;
  // Runs on the loop's thread, lock held, once the context has failed.
  void setFailureHandlerLocked(std::function<void()> handler);

  std::int32_t sourceByIndexLocked(std::uint32_t index, PulseSourceSnapshot& snapshot) const;
  std::int32_t sourceByNameLocked(const std::string& name, PulseSourceSnapshot& snapshot) const;
  std::int32_t sourcesLocked(std::vector<PulseSourceSnapshot>& snapshots) const;
  // The server's default source name; empty when it names none.
  std::int32_t defaultSourceNameLocked(std::string& name) const;
  // Makes the source `name` the server's default input.
  std::int32_t setDefaultSourceLocked(const std::string& name) const;

private:
  PulseConnection() = default;
  static void onContextState(pa_context* context, void* userdata);

  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  std::function<void()> failureHandler_;  // loop lock
  bool didReportFailure_ = false;         // loop lock
};

}  // namespace korvello
