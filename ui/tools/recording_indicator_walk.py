#!/usr/bin/python3
"""Drives the running shell host (recording through `--record`) as a user
would, under a window manager, and checks the floating recording indicator
through AT-SPI and the X server: hidden while the main window has the focus,
shown as soon as another window takes it, its elapsed time growing, every
control named, docked to the left edge by a drag of its handle; and the
title-bar notice's level meter moving while speech plays into the
microphone.

  recording_indicator_walk.py <host log> <speech file> <screen grabber> <scratch directory>

Exits 0 when every check passes; prints each failure otherwise.
"""
import hashlib
import os
import re
import subprocess
import sys
import threading

import pyatspi
from atspi_walk import application, nodes, showing, wait_for, wait_for_application

host_log, speech, grab, scratch = sys.argv[1:5]
failures = []


def panel():
    """The indicator's window while it is shown."""
    app = application()
    for index in range(app.childCount if app else 0):
        window = app.getChildAtIndex(index)
        if window is not None and window.name == "Recording" and showing(window):
            return window
    return None


def extents(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def xdotool(*arguments):
    return subprocess.run(["xdotool", *arguments], capture_output=True, text=True).stdout.split()


def main_window():
    for window in xdotool("search", "--onlyvisible", "--name", "^Korvello$"):
        return window
    return None


def activate(window):
    xdotool("windowactivate", "--sync", window)


def host_says(text):
    with open(host_log, encoding="utf-8", errors="replace") as log:
        return text in log.read()


def elapsed_of(window):
    for node in nodes(window):
        match = re.search(r"(\d\d):(\d\d):(\d\d)$", node.name or "")
        if match and node.name.startswith("Return to Recording"):
            hours, minutes, seconds = map(int, match.groups())
            return hours * 3600 + minutes * 60 + seconds
    return None


if wait_for_application() is None:
    print("no accessible application")
    sys.exit(1)
if not wait_for(lambda: host_says("recording: started") or host_says("recording: failed"), 40):
    print("the recording never started")
    sys.exit(1)
if not host_says("recording: started"):
    print("the recording failed to start")
    sys.exit(1)

# The main window in front: no panel.
window = wait_for(main_window)
if window is None:
    print("no main window")
    sys.exit(1)
activate(window)
if not wait_for(lambda: panel() is None, 10):
    failures.append("the panel shows while the main window has the focus")

# Another application's window takes the focus: the panel shows.
other = subprocess.Popen(["xmessage", "-name", "elsewhere", "-geometry", "+300+300", "Another application"])
try:
    others = wait_for(lambda: xdotool("search", "--onlyvisible", "--classname", "elsewhere"), 10)
    if others:
        activate(others[0])
    shown = wait_for(panel, 10)
    if shown is None:
        failures.append("the panel did not show when another window took the focus")
    else:
        first = wait_for(lambda: elapsed_of(panel()) if panel() else None, 5)
        later = wait_for(lambda: (lambda e: e if e is not None and first is not None and e > first else None)(
            elapsed_of(panel()) if panel() else None), 5)
        if first is None or later is None:
            failures.append("the elapsed time does not grow (%r, %r)" % (first, later))
        # Everything in the panel but its frame and plain containers is a
        # control or the level meter, and each needs a name.
        controls = [n for n in nodes(shown)[1:] if n.getRole() not in (pyatspi.ROLE_FILLER, pyatspi.ROLE_PANEL)]
        names = sorted(n.name for n in controls)
        for wanted in ("Move", "Pause", "Stop"):
            if wanted not in names:
                failures.append("no panel control named %r (found %r)" % (wanted, names))
        if not any(name.startswith("Return to Recording, Recording, ") for name in names):
            failures.append("no open control with the phase and time (found %r)" % names)
        for node in controls:
            if not (node.name or "").strip():
                failures.append("a panel %s without a name" % node.getRoleName())
        panel_ids = xdotool("search", "--onlyvisible", "--name", "^Recording$")
        state = subprocess.run(["xprop", "-id", panel_ids[0], "_NET_WM_STATE", "_NET_WM_DESKTOP"],
                               capture_output=True, text=True).stdout if panel_ids else ""
        # openbox keeps a window on every desktop through _NET_WM_DESKTOP;
        # a manager with the sticky state would show that.
        everywhere = "4294967295" in state or "_NET_WM_STATE_STICKY" in state
        if not everywhere or "_NET_WM_STATE_ABOVE" not in state:
            failures.append("the panel is not on every workspace and on top: %s" % state.strip())

        # A drag of the handle to the left edge docks the panel there.
        handle = next((n for n in nodes(shown) if n.name == "Move"), None)
        if handle is None:
            failures.append("no drag handle")
        else:
            x, y, width, height = extents(handle)
            px, py = x + width // 2, y + height // 2
            xdotool("mousemove", "--sync", str(px), str(py))
            xdotool("mousedown", "1")
            while px > 4:
                px = max(4, px - 40)
                xdotool("mousemove", "--sync", str(px), str(py))
            xdotool("mouseup", "1")
            docked = wait_for(lambda: panel() and extents(panel())[2:] == (40, 158) and extents(panel())[0] == 0, 5)
            if not docked:
                failures.append("the drag did not dock the panel at the left edge: %r" %
                                (extents(panel()) if panel() else None,))
finally:
    other.terminate()
    other.wait()

# The main window takes the focus back: the panel goes.
activate(window)
if not wait_for(lambda: panel() is None, 10):
    failures.append("the panel stays while the main window has the focus")

# The title-bar notice's meter: flat while the microphone hears silence,
# moving while speech plays into it.
def notice_meter():
    """The meter beside the notice's return button (the sidebar's recording
    row has a meter of its own)."""
    for node in nodes():
        if node.name != "Recording" or node.getRole() == pyatspi.ROLE_FRAME or not showing(node):
            continue
        parent = node.parent
        siblings = [parent.getChildAtIndex(i) for i in range(parent.childCount)] if parent else []
        if any(s is not None and s.name == "Return to Recording" for s in siblings):
            return node
    return None


meter = wait_for(notice_meter, 10)
if meter is None:
    failures.append("no level meter in the title-bar notice")
else:
    x, y, width, height = extents(meter)

    def look(index):
        path = os.path.join(scratch, "meter-%d.png" % index)
        subprocess.run([grab, path, str(x), str(y), str(width), str(height)], check=False)
        with open(path, "rb") as image:
            return hashlib.sha256(image.read()).hexdigest()

    quiet = {look(i) for i in range(3)}
    player = threading.Thread(target=lambda: subprocess.run(["paplay", "--device=mic.in", speech]))
    player.start()
    loud = set()
    index = 3
    while player.is_alive() and index < 80:
        loud.add(look(index))
        index += 1
    player.join()
    if len(quiet) != 1:
        failures.append("the meter moves in silence (%d looks)" % len(quiet))
    if len(loud - quiet) < 2:
        failures.append("the meter does not move with the speech (%d new looks)" % len(loud - quiet))

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
