/*
 * Tells whether the machine has a usable default route, by asking the Linux kernel over netlink. A
 * reading first dumps the links, then the routes, and accepts a default route only if its
 * interface is up and running. The monitor's thread listens for change notices, but uses them only
 * as a signal to take a new reading; an eventfd wakes it for shutdown. Monitors are created
 * through a replaceable factory guarded by a mutex.
 */
#include "platform/netmonitor/network_monitor.h"

#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/unique_fd.h"

namespace korvello {

namespace {

struct LinkFacts {
  unsigned flags = 0;
};

bool linkCarries(const std::map<int, LinkFacts>& links, int index) {
  auto found = links.find(index);
  // An index not in the dump counts as down; this also covers index 0, which stands for a route
  // that names no interface.
  if (found == links.end()) return false;
  unsigned flags = found->second.flags;
  if ((flags & IFF_LOOPBACK) != 0 || (flags & IFF_UP) == 0) return false;
  // Being up only says the interface is enabled; one of these flags is needed to show that it is
  // operational.
  return (flags & (IFF_RUNNING | IFF_LOWER_UP)) != 0;
}

// Sends one dump request on a socket of its own and hands each answer message
// to `each`. False when the kernel could not be asked.
template <class Each>
bool dump(std::uint16_t type, unsigned char family, Each each) {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd) return false;
  struct {
    nlmsghdr header;
    rtgenmsg body;
  } request{};
  request.header.nlmsg_len = sizeof(request);
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.body.rtgen_family = family;
  if (::send(fd.get(), &request, sizeof(request), 0) < 0) return false;
  std::vector<char> buffer(32768);
  // A dump can span several datagrams, so reading goes on until the kernel sends NLMSG_DONE or an
  // error.
  for (;;) {
    ssize_t count = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    int remaining = static_cast<int>(count);
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(message, remaining);
         message = NLMSG_NEXT(message, remaining)) {
      if (message->nlmsg_type == NLMSG_DONE) return true;
      if (message->nlmsg_type == NLMSG_ERROR) return false;
      each(message);
    }
  }
}

std::map<int, LinkFacts> readLinks() {
  std::map<int, LinkFacts> links;
  // The result of the dump is ignored: if it fails, the map holds what arrived before, and links
  // missing from it count as down.
  dump(RTM_GETLINK, AF_UNSPEC, [&](nlmsghdr* message) {
    if (message->nlmsg_type != RTM_NEWLINK) return;
    auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(message));
    links[info->ifi_index].flags = info->ifi_flags;
  });
  return links;
}

bool hasUsableDefaultRoute(const std::map<int, LinkFacts>& links) {
  bool usable = false;
  dump(RTM_GETROUTE, AF_UNSPEC, [&](nlmsghdr* message) {
    // Once a route is found the remaining messages are skipped, but the dump is still read to its
    // end.
    if (message->nlmsg_type != RTM_NEWROUTE || usable) return;
    auto* route = static_cast<rtmsg*>(NLMSG_DATA(message));
    if (route->rtm_family != AF_INET && route->rtm_family != AF_INET6) return;
    // A prefix length of zero is a default route; requiring unicast leaves out blackhole and
    // unreachable entries.
    if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) return;
    if ((route->rtm_flags & RTNH_F_LINKDOWN) != 0) return;
    // rtm_table has only 8 bits. RTA_TABLE carries the full table number and replaces this value
    // when present.
    std::uint32_t table = route->rtm_table;
    int outputInterface = 0;
    bool viaUpNexthop = false;
    int length = static_cast<int>(RTM_PAYLOAD(message));
    for (auto* attribute = RTM_RTA(route); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
      if (attribute->rta_type == RTA_TABLE) {
        std::memcpy(&table, RTA_DATA(attribute), sizeof(table));
      } else if (attribute->rta_type == RTA_OIF) {
        std::memcpy(&outputInterface, RTA_DATA(attribute), sizeof(outputInterface));
      } else if (attribute->rta_type == RTA_MULTIPATH) {
        auto* hop = static_cast<rtnexthop*>(RTA_DATA(attribute));
        int left = static_cast<int>(RTA_PAYLOAD(attribute));
        // A multipath route packs several next hops, each with its own length. The checks keep a
        // hop within the bytes left, and one working hop is enough for the route.
        while (left >= static_cast<int>(sizeof(rtnexthop)) && hop->rtnh_len >= sizeof(rtnexthop) &&
               hop->rtnh_len <= left) {
          if ((hop->rtnh_flags & RTNH_F_LINKDOWN) == 0 && linkCarries(links, hop->rtnh_ifindex)) viaUpNexthop = true;
          left -= RTNH_ALIGN(hop->rtnh_len);
          hop = RTNH_NEXT(hop);
        }
      }
    }
    // Tested after the attribute loop, because RTA_TABLE may have changed the table.
    if (table != RT_TABLE_MAIN) return;
    if (viaUpNexthop || linkCarries(links, outputInterface)) usable = true;
  });
  return usable;
}

std::mutex factoryMutex;
NetworkMonitorFactory installedFactory;  // guarded by factoryMutex

}  // namespace

NetworkPathState ProductionNetworkMonitor::currentPath() {
  NetworkPathState state;
  state.satisfied = hasUsableDefaultRoute(readLinks());
  return state;
}

struct ProductionNetworkMonitor::Impl {
  UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::thread thread;

  // Runs on the monitor's thread, as do the handler calls: one with the first state, then one for
  // each state that differs from the last.
  void run(const Handler& handler) {
    UniqueFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    bool listening = socket && ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    if (!listening) {
      // Without a subscription no change could be noticed, so a default state is reported once and
      // the thread ends.
      handler(NetworkPathState{});
      return;
    }
    // Subscribed before the first reading, so no change falls between them.
    NetworkPathState last = currentPath();
    handler(last);
    std::vector<char> buffer(32768);
    for (;;) {
      pollfd fds[2] = {{socket.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked before the netlink socket, so a stop wins over pending changes and no further
      // reading is taken.
      if ((fds[1].revents & POLLIN) != 0) return;
      // Drain every pending message; one reading answers them all. An
      // overflow (ENOBUFS) lost messages, which a reading also covers.
      while (::recv(socket.get(), buffer.data(), buffer.size(), 0) > 0 || errno == ENOBUFS || errno == EINTR) {
      }
      NetworkPathState now = currentPath();
      // Many notices leave the answer as it was, such as a second address on a working link; those
      // are not passed on.
      if (now != last) {
        last = now;
        handler(now);
      }
    }
  }

  void stop() {
    // Makes stopping repeatable: a monitor never started, or already cancelled, has no thread to
    // join. The handler must not cancel its own monitor, as the thread would then join itself.
    if (!thread.joinable()) return;
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wake.get(), &one, sizeof(one));
    thread.join();
  }
};

ProductionNetworkMonitor::ProductionNetworkMonitor() : impl_(std::make_unique<Impl>()) {}

// The thread uses a raw pointer to Impl, so it must have ended before impl_ is destroyed.
ProductionNetworkMonitor::~ProductionNetworkMonitor() { impl_->stop(); }

void ProductionNetworkMonitor::start(Handler handler) {
  // Call this only while no thread is running: assigning over a joinable std::thread ends the
  // program.
  impl_->thread = std::thread([impl = impl_.get(), handler = std::move(handler)] { impl->run(handler); });
}

void ProductionNetworkMonitor::cancel() { impl_->stop(); }

std::unique_ptr<NetworkMonitor> makeNetworkMonitor() {
  NetworkMonitorFactory factory;
  {
    std::lock_guard lock(factoryMutex);
    // Copied under the lock and called outside it, so a factory may itself install another one
    // without deadlock.
    factory = installedFactory;
  }
  if (factory) return factory();
  return std::make_unique<ProductionNetworkMonitor>();
}

void setNetworkMonitorFactory(NetworkMonitorFactory factory) {
  std::lock_guard lock(factoryMutex);
  installedFactory = std::move(factory);
}

NetworkMonitorSource& systemNetworkMonitors() {
  class System final : public NetworkMonitorSource {
  public:
    // Asks for the factory at each call, so one installed later still applies to this shared
    // source.
    std::unique_ptr<NetworkMonitor> makeMonitor() override { return makeNetworkMonitor(); }
  };
  static System source;
  return source;
}

}  // namespace korvello
