#!/usr/bin/python3
"""Waits until the running application shows its window (through AT-SPI)
and its launch has settled: every background part of the launch has logged
its end.

  offline_launch_walk.py <application log>

Exits 0 when both happened within the bound; prints what is missing
otherwise.
"""
import os
import sys

sys.path.insert(0, os.environ["KORVELLO_UI_TOOLS"])
import pyatspi  # noqa: E402
from atspi_walk import application, nodes, showing, wait_for  # noqa: E402

LAUNCH_ENDS = [
    "Launch maintenance of the installed models ended",
    "Launch restore of the summary session ended",
    "Product metrics started",
    "Update checks started",
    "Launch re-check of the plug-in ended",
]


def window_shown():
    app = application()
    if app is None:
        return False
    return any(node.getRole() == pyatspi.ROLE_FRAME and showing(node) for node in nodes(app))


def missing_ends(log):
    with open(log, errors="replace") as text:
        content = text.read()
    return [line for line in LAUNCH_ENDS if line not in content]


def main(log):
    if not wait_for(window_shown, timeout=90):
        print("offline_launch_walk: the window never showed")
        return 1
    if wait_for(lambda: not missing_ends(log), timeout=90) is None:
        print("offline_launch_walk: the launch did not settle; missing: %s" % "; ".join(missing_ends(log)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
