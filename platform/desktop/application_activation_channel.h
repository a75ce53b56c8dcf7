// The reopen of a running copy. A desktop without a dock has one way to ask
// for an application that runs without a window: launch it again. A second
// launch therefore asks the copy that holds the library, over a per-user
// activation channel, to show and raise its main window, and then ends.
//
// The channel is a local stream socket in the user's runtime directory
// ($XDG_RUNTIME_DIR, which must be the user's own with no access for anybody
// else), named after the library it serves: "korvello-" + the first 16 hex
// digits of the SHA-256 of the resolved data root + ".activation", so that
// copies on other data roots never answer for each other. A request is the
// line "activate"; the answer "activated" is written once the copy has run
// its handler. The listener serves only peers of its own user (their
// credentials on the socket are checked, whatever the permissions around it)
// and never removes a file it did not bind.
//
//   std::optional<std::string> path = activationChannelPath(runtimeDirectory, dataRoot);
//   auto listener = ActivationListener::listen(*path, executor, [&] { window.raise(); });  // the holder
//   ActivationResult result = requestActivation(*path, std::chrono::seconds(3));          // a second launch
//
// Thread rule: `requestActivation` blocks its caller for at most the
// timeout. The listener accepts on a thread of its own, one request at a
// time, and runs the handler on the executor it is given. Ownership rule:
// destroying (or closing) the listener stops its thread and removes its
// socket while it is still the one it bound; the executor must outlive it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/concurrency/executor.h"
#include "core/error.h"

namespace korvello {

class ActivationChannelError : public Error {
public:
  enum class Case {
    unsafeRuntimeDirectory = 0,  // missing, not the user's own, or open to others
    occupied = 1,                // something that is not a stale socket of ours is at the path
    socketFailed = 2,            // socket, bind or listen failed (errno)
  };
  ActivationChannelError(Case errorCase, std::string message, int errnoValue = 0);
  Case errorCase() const { return case_; }
  int errnoValue() const { return errno_; }

private:
  Case case_;
  int errno_;
};

// The channel of the library at `dataRoot` (resolved through its links) in
// `runtimeDirectory`; none when there is no runtime directory or the path
// does not fit a local socket's address.
std::optional<std::string> activationChannelPath(const std::string& runtimeDirectory, const std::string& dataRoot);

enum class ActivationResult {
  activated,      // a copy showed its window
  noRunningCopy,  // nobody listens (no socket, a stale one, or a directory not safe to use)
  noAnswer,       // a listener took the request but did not answer in time
};

// Asks the copy listening at `path` to show its window; waits at most `timeout`.
ActivationResult requestActivation(const std::string& path, std::chrono::milliseconds timeout);

class ActivationListener {
public:
  // How long a request waits for the handler before it goes unanswered.
  static constexpr std::chrono::milliseconds kHandlerTimeout{5000};

  // Binds the socket at `path` (replacing a stale socket of the user's own
  // there: only the library's holder listens, and it holds the library) and
  // starts accepting. `activate` runs on `executor` for each request.
  // Throws `ActivationChannelError`.
  static std::unique_ptr<ActivationListener> listen(std::string path, Executor& executor,
                                                    std::function<void()> activate);
  ~ActivationListener();
  ActivationListener(const ActivationListener&) = delete;
  ActivationListener& operator=(const ActivationListener&) = delete;

  const std::string& path() const { return path_; }
  // Stops accepting and removes the socket; for a process about to end
  // without running destructors. Idempotent.
  void close();

private:
  struct State;
  ActivationListener() = default;

  std::string path_;
  std::shared_ptr<State> state_;
};

}  // namespace korvello
