// `ActivationReconciliation`: what the window checks again each time the
// application becomes active: the plug-in connection, once the job queue no
// longer waits for start-up to lift its suspension. The composition root
// implements it over the plug-in connection and the job queue.
//
// Main actor only.
#pragma once

namespace korvello {

class ActivationReconciliation {
public:
  virtual ~ActivationReconciliation() = default;
  virtual bool isJobQueueStartupSuspended() const = 0;
  // Starts the plug-in's reconciliation; the window keeps no handle on it.
  virtual void reconcileCodexPlugin() = 0;
};

}  // namespace korvello
