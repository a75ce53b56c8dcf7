#!/usr/bin/python3
"""New Recording on a records folder that cannot be written, as a user meets
it in the real window (AT-SPI and the X server). Once the window is open the
records folder becomes a read-only bind mount, as a disk remounted read-only
leaves it; New Recording then starts nothing and an alert names the folder
and says that it cannot be written and what to do, in the user's words (no
system error text). Once the folder is writable again and the alert is
dismissed, New Recording records.

  window_recording_read_only_walk.py <records folder>

Exits 0 when every check passes; prints each failure otherwise.
"""
import subprocess
import sys

import pyatspi
from atspi_walk import detail_control, main_window_or_exit, named, nodes, press, showing, wait_for

records = sys.argv[1]
failures = []


def new_recording():
    """The sidebar's New Recording, once it is enabled."""
    control = named("New Recording", pyatspi.ROLE_PUSH_BUTTON)
    return control if control is not None and control.getState().contains(pyatspi.STATE_ENABLED) else None


def alert(title):
    """The shown alert with this title, and its texts."""
    for node in nodes():
        if node.getRole() not in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG) or not showing(node):
            continue
        texts = [label.name for label in nodes(node) if label.getRole() == pyatspi.ROLE_LABEL and label.name]
        if title in texts:
            return node, texts
    return None


def mount(*arguments):
    subprocess.run(["mount", *arguments], check=True)


main_window_or_exit()
control = wait_for(new_recording, 30)
if control is None:
    print("no enabled New Recording control")
    sys.exit(1)

mount("--bind", records, records)
try:
    mount("-o", "remount,bind,ro", records)
    press(control)
    shown = wait_for(lambda: alert("Recording Not Started"), 20)
    if shown is None:
        failures.append("no alert after New Recording on a read-only records folder")
    else:
        box, texts = shown
        told = " ".join(texts)
        if "“%s” cannot be written" % records not in told:
            failures.append("the alert does not name the folder as unwritable: %r" % texts)
        if "then try again" not in told:
            failures.append("the alert does not say what to do: %r" % texts)
        for raw in ("Read-only file system", "mkdir", "EROFS", "FileError", "permissionDenied"):
            if raw in told:
                failures.append("the alert shows %r: %r" % (raw, texts))
        if detail_control("Stop") is not None:
            failures.append("a recording runs although its record could not be made")
        # Nothing is left to cancel: the alert is acknowledged.
        ok = named("OK", pyatspi.ROLE_PUSH_BUTTON, box)
        if ok is None:
            failures.append("the alert has no OK: %r" % texts)
        else:
            press(ok)
            if wait_for(lambda: alert("Recording Not Started") is None, 10) is None:
                failures.append("OK does not close the alert")
finally:
    subprocess.run(["umount", "-l", records], check=False)

# Writable again: New Recording records.
control = wait_for(new_recording, 30)
if control is None:
    failures.append("New Recording is not offered once the folder is writable")
else:
    press(control)
    stop = wait_for(lambda: detail_control("Stop"), 20)
    if stop is None:
        failures.append("New Recording does not record once the folder is writable")
    else:
        press(stop)

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
