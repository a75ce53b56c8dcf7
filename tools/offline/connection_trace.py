#!/usr/bin/python3
"""Reads what strace wrote of a run's network calls and names every address
outside this machine that the run tried to reach, and every name lookup.

  connection_trace.py <trace>                  exits 1 and lists each outside
                                               address and lookup; 0 when none
  connection_trace.py --expect <a>:<p> <trace> exits 0 only when the trace
                                               holds a connection to a:p (the
                                               tracer's own check)
  connection_trace.py --by-program <trace>     lists each outside address and
                                               lookup with the program that
                                               made it (for a traced run of
                                               the whole suite)

The trace comes from `strace -f -e trace=connect,sendto,sendmsg,sendmmsg[,openat]`;
`--by-program` also needs execve and the clone calls in it.
Loopback (127.0.0.0/8, ::1) and local sockets (AF_UNIX, netlink) are this
machine. A name lookup shows as traffic to port 53 on any address (a local
stub resolver too) or as the resolver reading /etc/resolv.conf.
"""
import ipaddress
import re
import sys

CALL = re.compile(r"^(?:\[pid\s+)?(\d+)\]?\s+(connect|sendto|sendmsg|sendmmsg|openat)\((.*)$")
SPAWN = re.compile(r"^(\d+)\s+(?:clone3?|fork|vfork)\(.*\)\s+=\s+(\d+)")
SPAWN_RESUMED = re.compile(r"^(\d+)\s+<\.\.\. (?:clone3?|fork|vfork) resumed>.*\)\s+=\s+(\d+)")
EXEC = re.compile(r'^(\d+)\s+execve\("([^"]*)", \[(.*?)\]')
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


def calls(lines):
    """(pid, call, address, port) of every call that names an internet
    address or reads the resolver's file."""
    for line in lines:
        match = CALL.match(line.strip())
        if not match:
            continue
        pid, call, rest = int(match.group(1)), match.group(2), match.group(3)
        if call == "openat":
            if RESOLVER_FILE in rest:
                yield pid, call, "/etc/resolv.conf", None
            continue
        for pattern in (INET, INET6):
            for port, address in ((m.group(1), m.group(2)) for m in pattern.finditer(rest)):
                yield pid, call, address, int(port)


def reached(lines):
    for _, call, address, port in calls(lines):
        yield call, address, port


def describe(call, address, port):
    """The outside entry a call makes, or None for this machine."""
    if port is None:
        return "a name lookup (the resolver read %s)" % address
    if port == 53:
        return "a name lookup (%s to %s port 53)" % (call, address)
    if not is_loopback(address):
        return "%s to %s port %d" % (call, address, port)
    return None


def outside(lines):
    found = {describe(call, address, port) for call, address, port in reached(lines)}
    return sorted(entry for entry in found if entry)


def by_program(lines):
    """{entry: {program}}: each outside entry with the nearest program run
    above the thread that made it (a test program with its filter), as the
    process tree stood at that moment: process ids are reused in a long run."""
    parent, program, result = {}, {}, {}
    for line in lines:
        line = line.strip()
        match = SPAWN.match(line) or SPAWN_RESUMED.match(line)
        if match:
            child = int(match.group(2))
            parent[child] = int(match.group(1))
            program.pop(child, None)
            continue
        match = EXEC.match(line)
        if match:
            arguments = re.findall(r'"((?:[^"\\]|\\.)*)"', match.group(3))
            program[int(match.group(1))] = " ".join(arguments)[:200]
            continue
        for pid, call, address, port in calls([line]):
            entry = describe(call, address, port)
            if not entry:
                continue
            seen, name = set(), None
            while pid is not None and pid not in seen and name is None:
                seen.add(pid)
                name = program.get(pid)
                pid = parent.get(pid)
            result.setdefault(entry, set()).add(name or "(unknown program)")
    return result


def main(arguments):
    if len(arguments) == 3 and arguments[0] == "--expect":
        address, _, port = arguments[1].rpartition(":")
        with open(arguments[2], errors="replace") as trace:
            seen = any(call == "connect" and a == address and p == int(port) for call, a, p in reached(trace))
        if not seen:
            print("connection_trace: the trace holds no connection to %s" % arguments[1])
        return 0 if seen else 1
    if len(arguments) == 2 and arguments[0] == "--by-program":
        with open(arguments[1], errors="replace") as trace:
            found = by_program(trace)
        for entry in sorted(found):
            print("outside this machine: %s" % entry)
            for name in sorted(found[entry]):
                print("    by %s" % name)
        return 1 if found else 0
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
