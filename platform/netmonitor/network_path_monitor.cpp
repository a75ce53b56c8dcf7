/*
 * Watches the kernel's main routing table for a default route and tells a handler when the answer
 * changes. One netlink socket, bound to the route groups, serves only to wake the monitor thread;
 * the answer itself comes from a fresh dump on a separate, short-lived socket. `start` opens the
 * listening socket and hands it to the thread that runs `Impl::run`. The destructor ends that
 * thread through an eventfd polled beside the socket, then joins it.
 */
#include "platform/netmonitor/network_path_monitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "core/file_error.h"
#include "core/log.h"
#include "core/unique_fd.h"

namespace korvello {

namespace {

const Logger& logger() {
  static const Logger log("com.korvello.Network", "NetworkPathMonitor");
  return log;
}

// `groups` is the multicast mask: with 0 the socket hears no change messages, so a dump's answers
// are not mixed with them.
UniqueFd openRouteSocket(unsigned groups) {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd.valid()) throwFileError("socket", "rtnetlink", errno);
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = groups;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throwFileError("bind", "rtnetlink", errno);
  }
  return fd;
}

bool isDefaultRoute(const nlmsghdr* header) {
  if (header->nlmsg_type != RTM_NEWROUTE) return false;
  const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
  // A prefix length of 0 matches every destination; other route types, such as blackhole or
  // unreachable, lead nowhere.
  if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) return false;
  // `rtm_table` has only eight bits, so a table id above 255 arrives whole only in RTA_TABLE,
  // which wins when present.
  unsigned table = route->rtm_table;
  int length = static_cast<int>(RTM_PAYLOAD(header));
  for (const rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
    if (attribute->rta_type == RTA_TABLE) std::memcpy(&table, RTA_DATA(attribute), sizeof table);
  }
  return table == RT_TABLE_MAIN;
}

// Dumps the routes of one family and says whether a default route is among them.
bool dumpHasDefaultRoute(int family) {
  UniqueFd fd = openRouteSocket(0);
  struct {
    nlmsghdr header;
    rtmsg route;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.route.rtm_family = static_cast<unsigned char>(family);
  if (::send(fd.get(), &request, request.header.nlmsg_len, 0) < 0) throwFileError("send", "rtnetlink", errno);

  bool found = false;
  std::array<char, 32768> buffer{};
  for (;;) {
    ssize_t received = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
    if (received < 0) {
      if (errno == EINTR) continue;
      throwFileError("recv", "rtnetlink", errno);
    }
    int length = static_cast<int>(received);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
      // A dump may span several datagrams, so only NLMSG_DONE ends it, even after a match.
      if (header->nlmsg_type == NLMSG_DONE) return found;
      if (header->nlmsg_type == NLMSG_ERROR) {
        const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        // The kernel sends a negated errno, so -1 becomes 1 (EPERM); a 0 carries no cause and is
        // thrown as EIO.
        throwFileError("dump", "rtnetlink", failure->error == 0 ? EIO : -failure->error);
      }
      if (isDefaultRoute(header)) found = true;
    }
  }
}

}  // namespace

// IPv6 is asked only when IPv4 has no default route; a failed IPv4 dump throws before IPv6 is
// tried.
bool hasDefaultRoute() { return dumpHasDefaultRoute(AF_INET) || dumpHasDefaultRoute(AF_INET6); }

struct ProductionNetworkPathMonitor::Impl {
  std::string label;
  UniqueFd stop{::eventfd(0, EFD_CLOEXEC)};
  std::thread thread;

  void run(UniqueFd events, Handler handler) {
    // Linux takes at most 15 characters plus the terminator and rejects a longer name outright.
    pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
    // Empty until the first report, so a first verdict of false still differs from it and is
    // delivered.
    std::optional<bool> reported;
    auto report = [&] {
      bool satisfied = false;
      try {
        satisfied = hasDefaultRoute();
      } catch (const std::exception& error) {
        logger().error("Route lookup failed: {}", error.what());
        // `reported` keeps its value, so the next successful lookup is still compared with what
        // the handler last heard.
        return;
      }
      if (reported == satisfied) return;
      reported = satisfied;
      handler(satisfied);
    };
    report();
    std::array<char, 32768> buffer{};
    for (;;) {
      std::array<pollfd, 2> fds{{{events.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}}};
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        logger().error("Route monitor stopped: {}", errnoText(errno));
        return;
      }
      if (fds[1].revents != 0) return;
      // Drain what is queued, then ask once: the answer is the table as it
      // stands, however many changes led to it. An overrun (ENOBUFS) loses
      // messages, not the answer.
      bool changed = false;
      for (;;) {
        ssize_t received = ::recv(events.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (received < 0) {
          if (errno == EINTR) continue;
          if (errno == ENOBUFS) changed = true;
          break;
        }
        changed = true;
      }
      if (changed) report();
    }
  }
};

ProductionNetworkPathMonitor::ProductionNetworkPathMonitor(std::string label) : impl_(std::make_unique<Impl>()) {
  impl_->label = std::move(label);
}

ProductionNetworkPathMonitor::~ProductionNetworkPathMonitor() {
  if (impl_->thread.joinable()) {
    std::uint64_t one = 1;
    ssize_t written = ::write(impl_->stop.get(), &one, sizeof one);
    (void)written;
    // The thread holds a raw pointer to `Impl`, so it must have ended before `impl_` is destroyed.
    impl_->thread.join();
  }
}

void ProductionNetworkPathMonitor::start(Handler handler) {
  if (impl_->thread.joinable()) return;
  UniqueFd events;
  try {
    // Bound before the thread's first lookup, so a route that changes in between waits in the
    // queue and causes another lookup.
    events = openRouteSocket(RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE);
  } catch (const std::exception& error) {
    logger().error("Route monitor unavailable: {}", error.what());
    // A thread is used here too, so the handler does not run inside `start` and the destructor
    // joins it as usual.
    impl_->thread = std::thread([handler = std::move(handler)] { handler(true); });
    return;
  }
  impl_->thread = std::thread([impl = impl_.get(), events = std::move(events), handler = std::move(handler)]() mutable {
    impl->run(std::move(events), std::move(handler));
  });
}

}  // namespace korvello
