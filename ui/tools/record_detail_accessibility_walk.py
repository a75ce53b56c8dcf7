#!/usr/bin/python3
"""Walks the running shell host (AT-SPI): presses a record's sidebar row,
checks that its detail shows the duration chip (a label named by its own
"HH:MM:SS" text) and the record's notes, and types new notes, which the
caller expects on disk once the host has quit.

  record_detail_accessibility_walk.py <record title> <notes text>

Exits 0 when every check passes; prints each failure otherwise.
"""
import ctypes
import re
import subprocess
import sys

import pyatspi
from atspi_walk import application, nodes, showing, wait_for

title, notes = sys.argv[1], sys.argv[2]
failures = []


def activate_window(name):
    info = subprocess.run(["xwininfo", "-name", name], capture_output=True, text=True).stdout
    window = int(info.split("Window id: ")[1].split()[0], 16)
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    display = x11.XOpenDisplay(None)
    x11.XSetInputFocus(ctypes.c_void_p(display), ctypes.c_ulong(window), 2, 0)
    x11.XFlush(ctypes.c_void_p(display))
    x11.XCloseDisplay(ctypes.c_void_p(display))


if wait_for(application) is None:
    print("no accessible application")
    sys.exit(1)
rows = wait_for(lambda: [n for n in nodes() if n.name == title
                         and n.getRole() in (pyatspi.ROLE_TREE_ITEM, pyatspi.ROLE_TABLE_CELL)])
if not rows:
    print("no row for %r" % title)
    sys.exit(1)
activate_window("Korvello")
box = rows[0].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
x, y = box.x + box.width // 3, box.y + box.height // 2
pyatspi.Registry.generateMouseEvent(x, y, "abs")
pyatspi.Registry.generateMouseEvent(x, y, "b1c")

chip = wait_for(lambda: next((n for n in nodes() if n.getRole() == pyatspi.ROLE_LABEL and showing(n)
                              and re.fullmatch(r"\d{2,}:\d{2}:\d{2}", n.name or "")), None))
if chip is None:
    failures.append("no duration chip in the detail")

editor = wait_for(lambda: next((n for n in nodes() if n.getRole() == pyatspi.ROLE_TEXT and showing(n)
                                and n.queryText().getText(0, -1) == "Notes of " + title), None))
if editor is None:
    failures.append("the notes of %r are not shown" % title)
else:
    # Typed, then quit at once: the save still waits in its delay.
    editor.queryEditableText().setTextContents(notes)
    if not wait_for(lambda: editor.queryText().getText(0, -1) == notes, 5):
        failures.append("the notes editor did not take the text")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
