#!/usr/bin/python3
"""Walks the launch after an import was killed (AT-SPI): the window shows the
notice "Import Not Finished", which names the chosen file; the killed
import's hidden audio is gone. Import Again imports the file: a record with
its audio appears, nothing hidden is left in the records directory, and the
notice does not come back.

  recording_import_killed_walk.py <data root> <chosen file>

Exits 0 when every check passes; prints each failure otherwise.
"""
import os
import sys

import pyatspi
from atspi_walk import application, host_running, showing, wait_for, wait_for_application, walk

records = os.path.join(sys.argv[1], "records")
chosen = sys.argv[2]

failures = []


def controls():
    found = []
    walk(application(), found)
    return [node for node in found if showing(node)]


def find(name, role):
    return next((node for node in controls() if node.name == name and node.getRole() == role), None)


def press(node):
    action = node.queryAction()
    for index in range(action.nActions):
        if action.getName(index) in ("Press", "press", "click"):
            action.doAction(index)
            return
    action.doAction(0)


def hidden_entries():
    """The hidden entries of the records directory but the transcription job's
    own staging folder, which the job the import starts makes at its own time."""
    return sorted(name for name in os.listdir(records)
                  if name.startswith(".") and name != ".post-recording-input-staging")


def imported_audio():
    """The audio files of the records directory's records."""
    found = []
    for entry in os.listdir(records):
        directory = os.path.join(records, entry)
        if not entry.startswith(".") and os.path.isdir(directory):
            found += [name for name in os.listdir(directory) if name.endswith("-audio.m4a")]
    return found


if wait_for_application() is None:
    print("no accessible application")
    sys.exit(1)
title = wait_for(lambda: find("Import Not Finished", pyatspi.ROLE_LABEL), timeout=40.0)
if title is None:
    print("no notice of the unfinished import: %r" % sorted({node.name for node in controls() if node.name}))
    sys.exit(1)
message = ("The import of \u201c%s\u201d did not finish: Korvello stopped while importing it, "
           "and no record was made. The file itself is unchanged." % chosen)
if find(message, pyatspi.ROLE_LABEL) is None:
    failures.append("the notice does not name the file: %r"
                    % sorted({node.name for node in controls() if node.getRole() == pyatspi.ROLE_LABEL}))
if [name for name in hidden_entries() if name.endswith(".m4a")]:
    failures.append("the killed import's audio was not swept: %r" % hidden_entries())
if imported_audio():
    failures.append("a record was made of the killed import: %r" % imported_audio())
again = find("Import Again", pyatspi.ROLE_PUSH_BUTTON)
if again is None or find("Dismiss", pyatspi.ROLE_PUSH_BUTTON) is None:
    failures.append("the notice offers no Import Again and Dismiss")
else:
    press(again)
    if wait_for(lambda: imported_audio() and not hidden_entries(), timeout=120.0) is None:
        failures.append("Import Again made no record: records %r, hidden %r"
                        % (os.listdir(records), hidden_entries()))
    if find("Import Not Finished", pyatspi.ROLE_LABEL) is not None:
        failures.append("the notice still shows after the import")
if not host_running():
    failures.append("the application ended")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
