#!/usr/bin/python3
"""Reads what strace wrote of a run's network calls and names every address
outside this machine that the run tried to reach, and every name lookup.

  connection_trace.py <trace>                  exits 1 and lists each outside
                                               address and lookup; 0 when none
  connection_trace.py --expect <a>:<p> <trace> exits 0 only when the trace
                                               holds a connection to a:p (the
                                               tracer's own check)

The trace comes from `strace -f -e trace=connect,sendto,sendmsg,sendmmsg[,openat]`.
Loopback (127.0.0.0/8, ::1) and local sockets (AF_UNIX, netlink) are this
machine. A name lookup shows as traffic to port 53 on any address (a local
stub resolver too) or as the resolver reading /etc/resolv.conf.
"""
import ipaddress
import re
import sys

CALL = re.compile(r"^(?:\[pid\s+)?(\d+)\]?\s+(connect|sendto|sendmsg|sendmmsg|openat)\((.*)$")
INET = re.compile(r'sa_family=AF_INET, sin_port=htons\((\d+)\), sin_addr=inet_addr\("([^"]+)"\)')
INET6 = re.compile(r'sa_family=AF_INET6, sin6_port=htons\((\d+)\),.*?inet_pton\(AF_INET6, "([^"]+)"')
RESOLVER_FILE = '"/etc/resolv.conf"'


def is_loopback(address):
    try:
        ip = ipaddress.ip_address(address)
    except ValueError:
        return False
    if isinstance(ip, ipaddress.IPv6Address) and ip.ipv4_mapped:
        ip = ip.ipv4_mapped
    return ip.is_loopback


def reached(lines):
    """(call, address, port) of every call that names an internet address."""
    for line in lines:
        match = CALL.match(line.strip())
        if not match:
            continue
        call, rest = match.group(2), match.group(3)
        if call == "openat":
            if RESOLVER_FILE in rest:
                yield call, "/etc/resolv.conf", None
            continue
        for pattern in (INET, INET6):
            for port, address in ((m.group(1), m.group(2)) for m in pattern.finditer(rest)):
                yield call, address, int(port)


def outside(lines):
    found = []
    for call, address, port in reached(lines):
        if port is None:
            found.append("a name lookup (the resolver read %s)" % address)
        elif port == 53:
            found.append("a name lookup (%s to %s port 53)" % (call, address))
        elif not is_loopback(address):
            found.append("%s to %s port %d" % (call, address, port))
    return sorted(set(found))


def main(arguments):
    if len(arguments) == 3 and arguments[0] == "--expect":
        address, _, port = arguments[1].rpartition(":")
        with open(arguments[2], errors="replace") as trace:
            seen = any(call == "connect" and a == address and p == int(port) for call, a, p in reached(trace))
        if not seen:
            print("connection_trace: the trace holds no connection to %s" % arguments[1])
        return 0 if seen else 1
    if len(arguments) != 1:
        print(__doc__)
        return 2
    with open(arguments[0], errors="replace") as trace:
        found = outside(trace)
    for entry in found:
        print("outside this machine: %s" % entry)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
