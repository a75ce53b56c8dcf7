/*
 * Lets a new launch ask an already running copy to activate, over a Unix domain socket in the
 * user's runtime directory. `activationChannelPath` gives both sides the same path for the same
 * data root. The listener's thread polls the socket, reads a one-line request, runs the handler
 * through the executor and answers only once the handler has finished. `requestActivation` is the
 * other end, and each end checks that its peer runs as the same user. `close` stops and joins the
 * thread before it takes the socket away.
 */
#include "platform/desktop/application_activation_channel.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "core/file_error.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/log.h"
#include "core/sha256.h"
#include "core/unique_fd.h"

namespace korvello {
namespace {

const Logger& logger() {
  static const Logger log("com.korvello.UI", "ApplicationActivation");
  return log;
}

// The line feed is part of each message: `readLine` stops on it, and both ends compare the whole
// text including it.
constexpr std::string_view kRequest = "activate\n";
constexpr std::string_view kAnswer = "activated\n";
// A peer that connects and says nothing holds the listener no longer than this.
constexpr std::chrono::milliseconds kRequestReadTimeout{1000};

bool isSafeRuntimeDirectory(const std::string& directory) {
  // lstat does not follow links, so a symbolic link to a directory is refused. Mode 0700 passes;
  // 0750 fails, as masking with 077 leaves 050.
  struct stat status {};
  // Another user able to enter it could plant a socket that answers for us.
  return ::lstat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
         (status.st_mode & 077) == 0;
}

std::optional<sockaddr_un> socketAddress(const std::string& path) {
  sockaddr_un address {};
  address.sun_family = AF_UNIX;
  // The extra byte is the terminating zero. On Linux sun_path holds 108 bytes, so a path of 107
  // fits and one of 108 is refused, never cut short.
  if (path.size() + 1 > sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// The kernel supplies these credentials, so the peer cannot claim another user's identity in what
// it sends.
bool peerIsOwnUser(int fd) {
  ucred credentials {};
  socklen_t length = sizeof(credentials);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && length == sizeof(credentials) &&
         credentials.uid == ::geteuid();
}

// Never negative: poll takes a negative timeout as "wait for ever", so a deadline already passed
// has to become 0.
std::chrono::milliseconds remaining(std::chrono::steady_clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    deadline - std::chrono::steady_clock::now()));
}

// Reads up to a line feed; false at the deadline, on an error or when the
// peer sends more than a short line.
bool readLine(int fd, std::chrono::steady_clock::time_point deadline, std::string& line) {
  line.clear();
  // A stream may deliver the line in pieces, so they are gathered until a line feed appears.
  // Anything received after it in the same piece stays in `line`, and the callers' exact
  // comparison then fails.
  while (line.size() < 64) {
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(remaining(deadline).count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[64];
    const ssize_t count = ::recv(fd, buffer, sizeof(buffer), 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    line.append(buffer, static_cast<std::size_t>(count));
    if (line.find('\n') != std::string::npos) return true;
  }
  return false;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error; SIGPIPE would by default end the
    // process. send may take only part of the bytes, hence the loop.
    const ssize_t count = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

}  // namespace

ActivationChannelError::ActivationChannelError(Case errorCase, std::string message, int errnoValue)
    : Error("ActivationChannelError", static_cast<int>(errorCase), std::move(message)),
      case_(errorCase),
      errno_(errnoValue) {}

std::optional<std::string> activationChannelPath(const std::string& runtimeDirectory, const std::string& dataRoot) {
  if (runtimeDirectory.empty() || runtimeDirectory.front() != '/') return std::nullopt;
  // Links are resolved before hashing, so two spellings of one data root lead to the same socket.
  // The name has a fixed length of 9 + 16 + 11 = 36 bytes however long the root is, which leaves
  // room under the socket path limit.
  const std::string root = resolvingSymlinksInPath(standardizedPath(dataRoot));
  std::string path =
      joinPath(standardizedPath(runtimeDirectory), "korvello-" + sha256Hex(root).substr(0, 16) + ".activation");
  if (!socketAddress(path)) return std::nullopt;
  return path;
}

// The result turns on the connection: failures up to the peer check mean that no copy is running,
// later ones that a copy is there but did not answer. The deadline is fixed at the start, so the
// time spent connecting and sending shortens the wait for the answer.
ActivationResult requestActivation(const std::string& path, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::optional<sockaddr_un> address = socketAddress(path);
  if (!address || !isSafeRuntimeDirectory(parentPath(path))) return ActivationResult::noRunningCopy;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return ActivationResult::noRunningCopy;
  int connected = 0;
  do {
    connected = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
  } while (connected != 0 && errno == EINTR);
  // No socket, or one that nobody listens on any more (a copy that was killed).
  if (connected != 0 || !peerIsOwnUser(fd.get())) return ActivationResult::noRunningCopy;
  if (!writeAll(fd.get(), kRequest)) return ActivationResult::noAnswer;
  std::string answer;
  if (!readLine(fd.get(), deadline, answer) || answer != kAnswer) return ActivationResult::noAnswer;
  return ActivationResult::activated;
}

// Shared with the accepting thread and with the handler jobs, which may run
// after a timed-out request (the executor still holds them).
struct ActivationListener::State {
  // Not owned; it must stay alive until `close` has joined the thread that enqueues on it.
  Executor* executor = nullptr;
  std::function<void()> activate;
  UniqueFd socket;
  UniqueFd wake;  // an eventfd: written once to stop the thread
  // Identity of the socket file as bound, by which `close` tells it from a later one at the same
  // path.
  dev_t device = 0;
  ino_t inode = 0;
  std::jthread thread;
  std::once_flag closed;

  // Runs on the listening thread, one client at a time; others wait in the socket's backlog. Each
  // early return leaves the client without an answer: `run` then closes the connection, and the
  // requester's read ends in `noAnswer`.
  void serve(int client) const {
    if (!peerIsOwnUser(client)) {
      logger().error("Refused an activation request from another user");
      return;
    }
    std::string request;
    if (!readLine(client, std::chrono::steady_clock::now() + kRequestReadTimeout, request) || request != kRequest) {
      return;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // The job holds its own copies of the handler and the promise, so it can still run after this
    // function has given up waiting. A late activation can therefore follow a request that was
    // reported as unanswered.
    executor->enqueue(
        [activate = activate, done] {
          activate();
          done->set_value();
        },
        TaskPriority::userInitiated);
    // A copy whose main thread hangs does not answer: the second launch
    // then says what holds the library instead of pretending to have woken it.
    if (finished.wait_for(kHandlerTimeout) != std::future_status::ready) {
      logger().error("An activation request went unanswered: the window did not respond within {} ms",
                     kHandlerTimeout.count());
      return;
    }
    (void)writeAll(client, kAnswer);
  }

  void run(const std::stop_token& stop) const {
    while (!stop.stop_requested()) {
      // Waits without a timeout. A stop request alone would not end this poll, so `close` also
      // writes to the eventfd.
      pollfd waits[2] = {{socket.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      const int ready = ::poll(waits, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      // The wake descriptor is looked at first, so a stop wins over a client that is waiting.
      if (ready < 0 || (waits[1].revents & POLLIN) != 0) return;
      if ((waits[0].revents & POLLIN) == 0) continue;
      UniqueFd client(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client) serve(client.get());
    }
  }
};

// The caller must know that no running copy still serves this path, because a socket of this user
// found there is removed without being tried. Every failure is thrown as `ActivationChannelError`,
// and the thread starts only once the socket is listening.
std::unique_ptr<ActivationListener> ActivationListener::listen(std::string path, Executor& executor,
                                                               std::function<void()> activate) {
  using Case = ActivationChannelError::Case;
  const std::optional<sockaddr_un> address = socketAddress(path);
  if (!address) throw ActivationChannelError(Case::socketFailed, fmt::format("{} is too long for a socket", path));
  const std::string directory = parentPath(path);
  if (!isSafeRuntimeDirectory(directory)) {
    throw ActivationChannelError(Case::unsafeRuntimeDirectory,
                                 fmt::format("{} is not a runtime directory of this user alone", directory));
  }
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    // A socket a killed copy left; anything else belongs to somebody.
    if (!S_ISSOCK(existing.st_mode) || existing.st_uid != ::geteuid()) {
      throw ActivationChannelError(Case::occupied, fmt::format("{} is taken by something else", path));
    }
    // ENOENT means the file went away after the lstat, which is the state wanted here.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      throw ActivationChannelError(Case::socketFailed, fmt::format("unlink {}: {}", path, errnoText(errno)), errno);
    }
  }

  auto state = std::make_shared<State>();
  state->executor = &executor;
  state->activate = std::move(activate);
  state->socket = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  state->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC));
  if (!state->socket || !state->wake) {
    throw ActivationChannelError(Case::socketFailed, fmt::format("socket: {}", errnoText(errno)), errno);
  }
  const auto fail = [&](const char* step) {
    // Saved first, since formatting the message may change errno.
    const int error = errno;
    throw ActivationChannelError(Case::socketFailed, fmt::format("{} {}: {}", step, path, errnoText(error)), error);
  };
  if (::bind(state->socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) fail("bind");
  struct stat bound {};
  if (::lstat(path.c_str(), &bound) != 0) fail("lstat");
  state->device = bound.st_dev;
  state->inode = bound.st_ino;
  // The directory already keeps others out; the socket does too.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(state->socket.get(), 4) != 0) {
    // The unlink may overwrite errno, so the cause is put back for `fail` to read.
    const int error = errno;
    ::unlink(path.c_str());
    errno = error;
    fail("listen");
  }
  // The thread takes a plain pointer: a shared one would make the state own a thread that owns the
  // state, and neither would be freed. It stays valid because `close` joins the thread before the
  // listener lets go of the state.
  state->thread = std::jthread([state = state.get()](std::stop_token stop) { state->run(stop); });

  std::unique_ptr<ActivationListener> listener(new ActivationListener());
  listener->path_ = std::move(path);
  listener->state_ = std::move(state);
  return listener;
}

ActivationListener::~ActivationListener() { close(); }

void ActivationListener::close() {
  if (!state_) return;
  // The destructor calls `close` again after an explicit call; the flag makes the second one do
  // nothing.
  std::call_once(state_->closed, [&] {
    state_->thread.request_stop();
    const std::uint64_t one = 1;
    (void)!::write(state_->wake.get(), &one, sizeof(one));
    // Joined before the socket is closed, as the thread still polls that descriptor. This waits
    // for a request being served, including its wait for the handler.
    if (state_->thread.joinable()) state_->thread.join();
    state_->socket.reset();
    // Only the socket bound here: a later copy may have bound its own since.
    struct stat status {};
    if (::lstat(path_.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) && status.st_dev == state_->device &&
        status.st_ino == state_->inode) {
      ::unlink(path_.c_str());
    }
  });
}

}  // namespace korvello
