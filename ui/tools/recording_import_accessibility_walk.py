#!/usr/bin/python3
"""Walks the import sheet of the running shell host (AT-SPI): once the
two-track file is inspected, the sheet's window is named by its title, which
it shows, the text saying the ticked tracks are mixed, a check box per
track named by its number and title, every one ticked, under it what the
file says of the track (language, channels, length, codec), Cancel and an
enabled Import; with the tracks
unticked through their actions Import is disabled, and ticking one enables
it. Import then imports the file, and while the scripted
engine tells its speakers apart (held by "<data root>-hold-diarization"),
the imported record's detail says so; the job then finishes. The sidebar's
rows met before the import still answer once its record is listed (the
test script also fails on the toolkit's word that an object it was asked
about is invalid).

  recording_import_accessibility_walk.py <data root>

Exits 0 when every check passes; prints each failure otherwise.
"""
import os
import sys

import pyatspi
from atspi_walk import application, showing, wait_for, wait_for_application, walk, window_titles

hold = sys.argv[1] + "-hold-diarization"

failures = []


def controls():
    found = []
    walk(application(), found)
    return [node for node in found if showing(node)]


def find(name, role):
    return next((node for node in controls() if node.name == name and node.getRole() == role), None)


def enabled(node):
    return node.getState().contains(pyatspi.STATE_ENABLED)


def press(node):
    action = node.queryAction()
    for index in range(action.nActions):
        if action.getName(index) in ("Press", "press", "click", "Toggle", "toggle"):
            action.doAction(index)
            return
    action.doAction(0)


if wait_for_application() is None:
    print("no accessible application")
    sys.exit(1)
FIRST, SECOND = "Track 1: Room mix", "Track 2"
first = wait_for(lambda: find(FIRST, pyatspi.ROLE_CHECK_BOX), timeout=40.0)
if first is None:
    print("no track check box in the import sheet")
    sys.exit(1)
if find("Choose a Track", pyatspi.ROLE_LABEL) is None:
    failures.append("the sheet's title is not shown")
window = first
while window is not None and window.getRole() not in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME, pyatspi.ROLE_WINDOW):
    window = window.parent
if window is None or window.name != "Choose a Track":
    failures.append("the sheet's window is named %r, not by its title" % (window and window.name))
if "Choose a Track" not in window_titles():
    failures.append("no window is titled by the sheet's title: %r" % window_titles())
# Its check boxes take several tracks, and the text says what it does with them.
if find("The file has more than one audio track. Choose the tracks to import: they are mixed into one recording.",
        pyatspi.ROLE_LABEL) is None:
    failures.append("the sheet does not say that the ticked tracks are mixed into one recording")
for name, role in ((SECOND, pyatspi.ROLE_CHECK_BOX), ("Cancel", pyatspi.ROLE_PUSH_BUTTON)):
    if find(name, role) is None:
        failures.append(f"no {name!r} control")
# What ffprobe reports of each track, on the lines under its check box: the
# second track's "und" is no language. Both last 1.916 s of AAC.
labels = [node.name for node in controls() if node.getRole() == pyatspi.ROLE_LABEL]
for line in ("Language: eng · Channels: 1", "Channels: 1", "0:02 · AAC"):
    if line not in labels:
        failures.append("no track line %r among the sheet's texts: %r" % (line, labels))
if labels.count("0:02 · AAC") != 2:
    failures.append("not every track shows its length and codec: %r" % labels)
for name in (FIRST, SECOND):
    box = find(name, pyatspi.ROLE_CHECK_BOX)
    if box is not None and "0:02 · AAC" not in box.description:
        failures.append("the check box %r does not describe its track: %r" % (name, box.description))
def ticked(name):
    box = find(name, pyatspi.ROLE_CHECK_BOX)
    return box is not None and box.getState().contains(pyatspi.STATE_CHECKED)


# Every track starts ticked, so Import works at once; unticked, Import waits
# for a track.
confirm = find("Import", pyatspi.ROLE_PUSH_BUTTON)
if confirm is None:
    failures.append("no 'Import' button")
elif not (ticked(FIRST) and ticked(SECOND)) or not enabled(confirm):
    failures.append("the tracks do not start ticked with Import enabled")
for name in (FIRST, SECOND):
    press(find(name, pyatspi.ROLE_CHECK_BOX))
    wait_for(lambda: not ticked(name), timeout=5.0)
if confirm is not None and enabled(find("Import", pyatspi.ROLE_PUSH_BUTTON)):
    failures.append("Import is enabled with no track ticked")
press(find(FIRST, pyatspi.ROLE_CHECK_BOX))
if confirm is not None and wait_for(lambda: enabled(find("Import", pyatspi.ROLE_PUSH_BUTTON)), timeout=5.0) is None:
    failures.append("ticking a track did not enable Import")

def sidebar_rows():
    return [node for node in controls() if node.getRole() in (pyatspi.ROLE_TREE_ITEM, pyatspi.ROLE_TABLE_CELL)]


def answers(node):
    try:
        return node.getIndexInParent() >= 0 and not node.getState().contains(pyatspi.STATE_DEFUNCT)
    except Exception:
        return False


# The import's job, at the stage where its speakers are told apart.
if not failures:
    rows_before = sidebar_rows()
    if not rows_before:
        failures.append("the sidebar shows no rows before the import")
    open(hold, "w").close()
    try:
        press(find("Import", pyatspi.ROLE_PUSH_BUTTON))
        seen = wait_for(lambda: find("Telling speakers apart…", pyatspi.ROLE_LABEL), timeout=60.0)
        if seen is None:
            failures.append("the import's detail does not say its speakers are being told apart: %r"
                            % sorted({node.name for node in controls() if node.name}))
        # A new record's row came: the rows that were there stay theirs.
        if len(sidebar_rows()) <= len(rows_before):
            failures.append("the imported record has no row in the sidebar")
        stale = [row for row in rows_before if not answers(row)]
        if stale:
            failures.append("%d of the %d sidebar rows met before the import no longer answer"
                            % (len(stale), len(rows_before)))
    finally:
        os.remove(hold)
    if not failures and wait_for(lambda: find("Telling speakers apart…", pyatspi.ROLE_LABEL) is None,
                                 timeout=30.0) is None:
        failures.append("the import's job does not finish once its speakers are told apart")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
