// `TerminationSignals`: turns SIGTERM and SIGINT into a call on the GUI
// thread, so that they reach the same termination decision as the Quit
// action instead of ending the process on the spot.
//
// The signal handler only writes one byte to a socket pair (async-signal
// safe); a socket notifier on the GUI thread reads it and calls the handler.
// Main actor only; one instance per process. Ownership rule: destroying it
// restores the default dispositions.
#pragma once

#include <functional>
#include <memory>

#include "core/unique_fd.h"

class QSocketNotifier;

namespace korvello {

class TerminationSignals {
public:
  explicit TerminationSignals(std::function<void()> onSignal);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
  std::function<void()> onSignal_;
  UniqueFd readEnd_;
  UniqueFd writeEnd_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace korvello
