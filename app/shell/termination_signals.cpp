#include "app/shell/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>

#include "core/file_error.h"
#include "core/log.h"

namespace korvello {

namespace {

// The handler's end of the socket pair; a lock-free atomic is safe to read
// in a signal handler. The descriptor itself is owned by the instance.
std::atomic<int> signalWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void onTerminationSignal(int) {
  const int savedErrno = errno;
  const char byte = 1;
  // A full socket already holds a pending request: dropping this one is fine.
  (void)!::write(signalWriteEnd.load(std::memory_order_relaxed), &byte, 1);
  errno = savedErrno;
}

void setDisposition(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> onSignal) : onSignal_(std::move(onSignal)) {
  int sockets[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sockets) != 0) {
    static const Logger log("com.korvello.App", "TerminationSignals");
    log.error("Cannot route termination signals: {}", errnoText(errno));
    return;
  }
  readEnd_.reset(sockets[0]);
  writeEnd_.reset(sockets[1]);
  signalWriteEnd.store(writeEnd_.get(), std::memory_order_relaxed);
  notifier_ = std::make_unique<QSocketNotifier>(readEnd_.get(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
    char buffer[64];
    while (::read(readEnd_.get(), buffer, sizeof buffer) > 0) {
    }
    if (onSignal_) onSignal_();
  });
  setDisposition(onTerminationSignal);
}

TerminationSignals::~TerminationSignals() {
  if (!notifier_) return;
  setDisposition(SIG_DFL);
  notifier_.reset();
  signalWriteEnd.store(-1, std::memory_order_relaxed);
}

}  // namespace korvello
