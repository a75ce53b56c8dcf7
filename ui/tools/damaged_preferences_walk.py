#!/usr/bin/python3
"""Walks the running shell host (AT-SPI) over a damaged preferences file:

  first <preferences file>
      the window says the file could not be read and names the copy kept
      aside, which holds the damaged bytes; it asks about deleting audio
      after transcription, and until the answer the preferences keep the
      audio; "Keep Audio" answers; the choices that could be read stay;
  second <preferences file>
      the next launch shows the window and says nothing of it.

Exits 0 when every check passes; prints each failure otherwise.
"""
import json
import re
import sys
import time

import pyatspi
from atspi_walk import nodes, showing, wait_for, wait_for_application

launch, preferences = sys.argv[1], sys.argv[2]
kept_as = preferences + ".corrupt"
DAMAGED = "{\"appLanguage\":\"en\",\"hasOfferedCodexPlugin\":true,\"deleteAudioAfterTranscription\":fal"
TOLD = re.compile(r"Korvello could not read its preferences file\. It is kept as (.+?)\. ")
failures = []


def notice():
    for node in nodes():
        if node.getRole() not in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG) or not showing(node):
            continue
        for label in nodes(node):
            match = label.getRole() == pyatspi.ROLE_LABEL and TOLD.match(label.name or "")
            if match:
                return node, match.group(1)
    return None


def stored():
    try:
        with open(preferences, encoding="utf-8") as handle:
            return json.load(handle)
    except (OSError, ValueError) as error:
        failures.append("the preferences do not read: %s" % error)
        return {}


def read(path):
    try:
        with open(path, encoding="utf-8") as handle:
            return handle.read()
    except OSError:
        return None


if wait_for_application() is None:
    print("no accessible application")
    sys.exit(1)
if launch == "first":
    found = wait_for(notice)
    if found is None:
        failures.append("the window does not say that the preferences could not be read")
    else:
        alert, named = found
        if named != kept_as:
            failures.append("the notice names %r, not the copy kept aside" % named)
        if read(kept_as) != DAMAGED:
            failures.append("the copy kept aside does not hold the damaged file: %r" % read(kept_as))
        labels = [n.name or "" for n in nodes(alert) if n.getRole() == pyatspi.ROLE_LABEL]
        if not any(name.startswith("Delete the audio of a recording once it is transcribed?") for name in labels):
            failures.append("the notice does not ask about deleting audio: %r" % labels)
        if stored().get("deleteAudioAfterTranscription") is not False:
            failures.append("before the answer the preferences do not keep the audio: %r" % stored())
        keep = next((n for n in nodes(alert) if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "Keep Audio"),
                    None)
        if keep is None or not any(n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "Delete After Transcription"
                                   for n in nodes(alert)):
            failures.append("the notice does not offer Keep Audio and Delete After Transcription")
        else:
            keep.queryAction().doAction(0)
            if not wait_for(lambda: notice() is None, 10):
                failures.append("Keep Audio did not close the notice")
else:
    if wait_for(lambda: any(n.getRole() == pyatspi.ROLE_FRAME and n.name == "Korvello" and showing(n)
                            for n in nodes())) is None:
        failures.append("the second launch shows no window")
    time.sleep(3)
    if notice() is not None:
        failures.append("the damaged preferences are told of again at the next launch")
    if read(kept_as) != DAMAGED:
        failures.append("the copy kept aside changed: %r" % read(kept_as))

values = stored()
if values.get("deleteAudioAfterTranscription") is not False:
    failures.append("the preferences no longer keep the audio: %r" % values)
if values.get("appLanguage") != "en" or values.get("hasOfferedCodexPlugin") is not True:
    failures.append("the choice that could still be read was lost: %r" % values)

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
