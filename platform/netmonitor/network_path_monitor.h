// `NetworkPathMonitor`: tells whether the network is usable, now and
// whenever that changes. Usable ("satisfied") means a default route exists,
// IPv4 or IPv6; the first report comes right after `start`.
//
//   auto monitor = std::make_unique<ProductionNetworkPathMonitor>("metrics-network");
//   monitor->start([](bool satisfied) { if (satisfied) ... });
//
// `ProductionNetworkPathMonitor` listens to the kernel's route changes over
// rtnetlink on a thread of its own and reports when the answer changes.
//
// Thread rule: `start` once, from any thread; the handler runs on the
// monitor's own thread, one report at a time, and must only hand work on.
// Ownership rule: the destructor stops the thread and waits for it; after
// it returns the handler is never called again.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace korvello {

class NetworkPathMonitor {
public:
  using Handler = std::function<void(bool satisfied)>;
  virtual ~NetworkPathMonitor() = default;
  virtual void start(Handler handler) = 0;
};

class ProductionNetworkPathMonitor final : public NetworkPathMonitor {
public:
  // `label` names the monitor's thread.
  explicit ProductionNetworkPathMonitor(std::string label);
  ~ProductionNetworkPathMonitor() override;
  ProductionNetworkPathMonitor(const ProductionNetworkPathMonitor&) = delete;
  ProductionNetworkPathMonitor& operator=(const ProductionNetworkPathMonitor&) = delete;

  // Without a netlink socket (a sandbox that forbids it) the monitor reports
  // satisfied once and nothing more, so the work it starts is not lost.
  void start(Handler handler) override;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether the kernel's main routing table holds a default route now; throws
// `FileError` when rtnetlink cannot be asked.
bool hasDefaultRoute();

}  // namespace korvello
