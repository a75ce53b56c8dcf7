#!/usr/bin/python3
"""Walks the accessibility tree of the running shell host (AT-SPI) and checks
the library sidebar: every record where the library puts it, every control
with a role and a name, and a rename typed into a row reaching the disk.

  sidebar_accessibility_walk.py <records directory> <expected titles> <hidden folder> [--inconsistent]

Exits 0 when every check passes; prints each failure otherwise.
"""
import os
import sys
import time

import pyatspi
from atspi_walk import activate_window, application, nodes, showing, wait_for, wait_for_application

records_directory, expected, hidden = sys.argv[1], sys.argv[2].split("|"), [n for n in sys.argv[3].split("|") if n]
inconsistent = "--inconsistent" in sys.argv[4:]
failures = []


app = wait_for_application()
if app is None:
    print("no accessible application")
    sys.exit(1)
# The library is open once its first record is listed.
wait_for(lambda: any(n.name == expected[0] for n in nodes()))

everything = nodes()
names = [n.name for n in everything]
for title in expected:
    if title not in names:
        failures.append("record %r is not listed" % title)
for name in hidden:
    if any(n.name == name and showing(n) for n in everything):
        failures.append("%r is shown" % name)
notice = [n for n in everything if n.getRole() == pyatspi.ROLE_LABEL and "repair" in (n.name or "") and showing(n)]
if inconsistent != bool(notice):
    failures.append("repair notice shown: %s" % bool(notice))

controls = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_MENU_ITEM,
            pyatspi.ROLE_TEXT, pyatspi.ROLE_TREE_ITEM, pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_TREE,
            pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_LABEL)
for node in everything:
    if node.getRole() in controls and showing(node) and not (node.name or "").strip():
        failures.append("a %s without a name" % node.getRoleName())

# Rename "Retro" in its row: click it, F2, type, Return.
rows = [n for n in everything if n.name == "Retro" and n.getRole() in (pyatspi.ROLE_TREE_ITEM, pyatspi.ROLE_TABLE_CELL)]
if not rows:
    failures.append("no row for Retro")
else:
    activate_window("Korvello")
    box = rows[0].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x, y = box.x + box.width // 3, box.y + box.height // 2
    pyatspi.Registry.generateMouseEvent(x, y, "abs")
    pyatspi.Registry.generateMouseEvent(x, y, "b1c")
    time.sleep(0.3)

    def place(node):
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return (box.x, box.y, box.width, box.height)

    def title_fields():
        return [n for n in nodes() if n.getRole() == pyatspi.ROLE_TEXT and showing(n)
                and n.queryText().getText(0, -1) == "Retro"]

    # The selected record's detail shows its title in a field of its own; the
    # rename field is the one that F2 adds.
    already = {place(n) for n in title_fields()}
    field = None
    for attempt in range(2):
        pyatspi.Registry.generateKeyboardEvent(68, None, pyatspi.KEY_PRESSRELEASE)  # F2
        # Without a window manager the window is never active, so nothing
        # reports focus: the field is the one showing the title.
        field = wait_for(lambda: next((n for n in title_fields() if place(n) not in already), None), 5)
        if field:
            break
    if field is None:
        failures.append("the rename field did not open")
    else:
        field.queryEditableText().setTextContents("Retro renamed")
        pyatspi.Registry.generateKeyboardEvent(36, None, pyatspi.KEY_PRESSRELEASE)  # Return
        renamed = wait_for(lambda: [d for d in os.listdir(records_directory) if "Retro renamed" in d], 20)
        if not renamed:
            failures.append("no record directory named after the new title: %s" % os.listdir(records_directory))
        elif [d for d in os.listdir(records_directory) if d.endswith("Retro")]:
            failures.append("the old record directory is still there")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
