#!/usr/bin/env python3
"""Checks that dependencies point down the layers of the source tree.

Layers, lowest first: core, platform, domain, then the application areas
(records, transcription, audio, recording, services, libs), then ui, then app.
A source file may include headers of its own layer and lower ones; a target
may link targets of its own layer and lower ones. Two folders are narrower:
libs/ may use only core and platform, and meeting_server/ only core, platform
and records/meeting_access_format, which itself uses only core.

Usage: check_layers.py <source-root> [<target-graph>]
The target graph is the file the build writes at configure time: one line per
target, "<target>\t<source folder relative to the root>\t<linked targets>".
Exits 1 and names every wrong-way edge when there is one.
"""
import os
import re
import sys

LAYERS = {
    "core": 1,
    "platform": 2,
    "domain": 3,
    "records": 4, "transcription": 4, "audio": 4, "recording": 4, "services": 4, "libs": 4,
    "ui": 5,
    "app": 6,
}
# Folders whose allowed uses are a fixed list instead of "this layer and below".
NARROW = {
    "records/meeting_access_format": {"core"},
    "libs": {"core", "platform", "libs"},
    "meeting_server": {"core", "platform", "records/meeting_access_format", "meeting_server"},
}
# Not part of the application: benchmarks and tools may use anything.
UNCHECKED = {"bench", "build", "testdata", "tools", "docs", "setup", "cmake", ".deps", ".git", ".ci"}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def area_of(relative_path):
    """The folder that decides what a path may use, or None when unchecked."""
    parts = relative_path.replace(os.sep, "/").split("/")
    if not parts or parts[0] in UNCHECKED:
        return None
    if parts[0] == "records" and len(parts) > 1 and parts[1] == "meeting_access_format":
        return "records/meeting_access_format"
    if parts[0] in LAYERS or parts[0] in NARROW:
        return parts[0]
    return None


def allowed(user, used):
    if user in NARROW:
        return used in NARROW[user] or used == user
    if used == "meeting_server":  # a program of its own, used by nobody
        return False
    used_layer = LAYERS["records"] if used == "records/meeting_access_format" else LAYERS.get(used)
    return used_layer is not None and used_layer <= LAYERS[user]


def check_includes(root):
    faults = []
    for folder, dirs, files in os.walk(root):
        relative_folder = os.path.relpath(folder, root)
        if relative_folder != "." and area_of(relative_folder) is None:
            dirs[:] = []
            continue
        dirs[:] = [d for d in dirs if d != "node_modules"]
        for name in files:
            if not name.endswith((".h", ".cpp", ".c", ".hpp", ".in")):
                continue
            relative = os.path.normpath(os.path.join(relative_folder, name))
            user = area_of(relative)
            if user is None:
                continue
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    used = area_of(match.group(1))
                    if used is not None and not allowed(user, used):
                        faults.append(f"{relative}:{number}: {user} includes {match.group(1)} ({used})")
    return faults


def check_targets(graph_path):
    faults = []
    rows = []
    with open(graph_path, encoding="utf-8") as graph:
        for line in graph:
            fields = line.rstrip("\n").split("\t")
            if len(fields) >= 2:
                rows.append((fields[0], fields[1], fields[2].split(";") if len(fields) > 2 and fields[2] else []))
    folder_of = {target: folder for target, folder, _ in rows}
    for target, folder, links in rows:
        user = area_of(folder)
        if user is None:
            continue
        for link in links:
            if link not in folder_of:
                continue  # a system library or an imported target
            used = area_of(folder_of[link])
            if used is not None and not allowed(user, used):
                faults.append(f"target {target} ({user}) links {link} ({used})")
    return faults


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        print("usage: check_layers.py <source-root> [<target-graph>]", file=sys.stderr)
        return 2
    faults = check_includes(argv[1])
    if len(argv) == 3:
        faults += check_targets(argv[2])
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} dependencies point up a layer", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
