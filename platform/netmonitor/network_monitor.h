// `NetworkMonitor`: whether this machine has a usable path to the network,
// told to a handler on every change.
//
//   std::unique_ptr<NetworkMonitor> monitor = makeNetworkMonitor();
//   monitor->start([](const NetworkPathState& path) { ... path.satisfied ... });
//
// The production monitor listens on an rtnetlink socket (no daemon or bus
// needed): the path is satisfied while a default route (IPv4 or IPv6, not
// marked "linkdown") leaves through an interface that is up, has its carrier
// and is not a loopback. It is re-evaluated on every link, address and route
// message; the handler hears the first verdict and then each change once.
// Expensive and constrained paths are not known here and stay false.
//
// Tests install a fake through `setNetworkMonitorFactory`, so no test reads
// the machine's routes.
//
// Thread rule: the handler runs on the monitor's own thread (the fake's on
// the thread that changes it), one call at a time. `cancel()` and the
// destructor may come from any thread but the handler's; after they return
// the handler is not called again. Ownership rule: the monitor owns its
// socket and thread.
#pragma once

#include <functional>
#include <memory>

namespace korvello {

struct NetworkPathState {
  bool satisfied = false;
  bool isExpensive = false;
  bool isConstrained = false;
  friend bool operator==(const NetworkPathState&, const NetworkPathState&) = default;
};

class NetworkMonitor {
public:
  using Handler = std::function<void(const NetworkPathState&)>;

  virtual ~NetworkMonitor() = default;
  // Call once.
  virtual void start(Handler handler) = 0;
  virtual void cancel() = 0;
};

// Listens on rtnetlink; a monitor that cannot open its socket reports an
// unsatisfied path once.
class ProductionNetworkMonitor final : public NetworkMonitor {
public:
  ProductionNetworkMonitor();
  ~ProductionNetworkMonitor() override;
  void start(Handler handler) override;
  void cancel() override;

  // The verdict for the routes and links as the kernel has them now.
  static NetworkPathState currentPath();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

using NetworkMonitorFactory = std::function<std::unique_ptr<NetworkMonitor>()>;

// A monitor from the installed factory, else a production one.
std::unique_ptr<NetworkMonitor> makeNetworkMonitor();
// An empty factory restores the production monitor.
void setNetworkMonitorFactory(NetworkMonitorFactory factory);

// Where a client that watches the network gets its monitor when it starts.
class NetworkMonitorSource {
public:
  virtual ~NetworkMonitorSource() = default;
  virtual std::unique_ptr<NetworkMonitor> makeMonitor() = 0;
};

// Makes its monitors with `makeNetworkMonitor()`; lives as long as the process.
NetworkMonitorSource& systemNetworkMonitors();

}  // namespace korvello
