#include "app/shell/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>

#include "core/log.h"

namespace korvello {

namespace {

int signalSockets[2] = {-1, -1};

void onTerminationSignal(int) {
  const int savedErrno = errno;
  const char byte = 1;
  // A full socket already holds a pending request: dropping this one is fine.
  (void)!::write(signalSockets[1], &byte, 1);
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
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalSockets) != 0) {
    static const Logger log("com.korvello.App", "TerminationSignals");
    log.error("Cannot route termination signals: {}", std::strerror(errno));
    return;
  }
  notifier_ = std::make_unique<QSocketNotifier>(signalSockets[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
    char buffer[64];
    while (::read(signalSockets[0], buffer, sizeof buffer) > 0) {
    }
    if (onSignal_) onSignal_();
  });
  setDisposition(onTerminationSignal);
}

TerminationSignals::~TerminationSignals() {
  if (!notifier_) return;
  setDisposition(SIG_DFL);
  notifier_.reset();
  ::close(signalSockets[0]);
  ::close(signalSockets[1]);
  signalSockets[0] = signalSockets[1] = -1;
}

}  // namespace korvello
