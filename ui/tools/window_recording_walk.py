#!/usr/bin/python3
"""Drives the running shell host (`--scripted-engine`) as a user would,
under a window manager, through AT-SPI and the X server: the sidebar's
new-recording control starts a recording, whose row shows it recording with
a growing duration while speech plays into the microphone and then other
speech on the speakers; no notice says the microphone is missing; the
floating indicator's stop button ends it (shown once another window has the
focus); the row then no longer shows the recording, the record's m4a lies
published in its directory holding both voices, and its job completes (the
transcript is written, and the record file says the duration the row shows).

  window_recording_walk.py <host log> <speech file> <screen grabber> <scratch directory> <speech matcher>
                           [<screenshot> [<detail screenshot>]]

The other participants' speech is "others.wav" in the scratch directory.

With a screenshot path, the main window is photographed while it records.
Exits 0 when every check passes; prints each failure otherwise.
"""
import glob
import os
import subprocess
import sys
import threading

import pyatspi
from atspi_walk import (application, content_window, detail_control, named, nodes, press, record_file_seconds,
                        seconds_in, showing, transcript_text, wait_for, wait_for_application, xdotool)

host_log, speech, grab, scratch, match = sys.argv[1:6]
shot = sys.argv[6] if len(sys.argv) > 6 else ""
detail_shot = sys.argv[7] if len(sys.argv) > 7 else ""
others_speech = os.path.join(scratch, "others.wav")
records = os.path.join(scratch, "Korvello", "records")
failures = []


def panel():
    app = application()
    for index in range(app.childCount if app else 0):
        window = app.getChildAtIndex(index)
        if window is not None and window.name == "Recording" and showing(window):
            return window
    return None


def main_window():
    for window in xdotool("search", "--onlyvisible", "--name", "^Korvello$"):
        return window
    return None


def activate(window):
    xdotool("windowactivate", "--sync", window)


def row_description():
    """The accessible description of the new record's sidebar row."""
    for node in nodes():
        if node.name == "Новая запись" and node.getRole() in (pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_LIST_ITEM,
                                                            pyatspi.ROLE_TREE_ITEM):
            return node.description or ""
    return None


if wait_for_application() is None:
    print("no accessible application")
    sys.exit(1)
window = wait_for(main_window)
if window is None:
    print("no main window")
    sys.exit(1)
activate(window)

# The sidebar's control, by its accessible name; enabled once the window is ready.
control = wait_for(lambda: (lambda n: n if n is not None and n.getState().contains(pyatspi.STATE_ENABLED) else None)(
    named("New Recording", pyatspi.ROLE_PUSH_BUTTON)), 30)
if control is None:
    print("no enabled New Recording control")
    sys.exit(1)
press(control)

first = wait_for(lambda: (lambda d: d if d and "Recording" in d else None)(row_description()), 20)
if first is None:
    print("no recording row in the sidebar (%r)" % row_description())
    sys.exit(1)
# Both voices play once the pause below is over: what plays during a pause is
# rightly left out of the recording, and on a slow machine the pause's walk
# can outlast the microphone's sentence.
player = threading.Thread(target=lambda: (subprocess.run(["paplay", "--device=mic.in", speech]),
                                          subprocess.run(["paplay", "--device=speakers", others_speech])))


window_root = content_window
live_text = transcript_text


# The system's default microphone is recorded: no notice says it is missing.
if wait_for(lambda: named("The microphone is not available.", None, window_root()), 3):
    failures.append("the window says the microphone is not available")

# The selected record's recording controls, reached by their names.
for name in ("Turn Microphone Off", "Choose Microphone", "Turn System Audio Off", "Pause", "Stop"):
    if wait_for(lambda: detail_control(name), 15) is None:
        failures.append("no enabled %r control in the record detail" % name)
pause = detail_control("Pause")
if pause is not None:
    press(pause)
    if wait_for(lambda: detail_control("Resume"), 10) is None:
        failures.append("the pause control does not pause")
    elif wait_for(lambda: named("Paused", pyatspi.ROLE_LABEL, window_root()), 5) is None:
        failures.append("the detail does not say the recording is paused")
    resume = detail_control("Resume")
    if resume is not None:
        press(resume)
        if wait_for(lambda: detail_control("Pause"), 10) is None:
            failures.append("the resume control does not go on")
player.start()
# While it records, the live transcript (on its tab) ends with the listening row.
tab = wait_for(lambda: detail_control("Transcription", pyatspi.ROLE_CHECK_BOX), 10)
if tab is None:
    failures.append("no Transcript tab in the record detail (%r)" % [
        (n.name, n.getRoleName(), showing(n)) for n in nodes(window_root()) if "Trans" in (n.name or "")])
else:
    press(tab)
if wait_for(lambda: (lambda t: t if t and "Listening" in t else None)(live_text()), 15) is None:
    failures.append("the live transcript shows no activity row (%r, %r)" % (live_text(), [
        (n.name, n.getRoleName(), showing(n), n.getState().contains(pyatspi.STATE_CHECKED)) for n in nodes(window_root())
        if (n.name or "") in ("Transcription", "Transcript", "Notes")]))
# The detail while it records, on its transcript tab.
if detail_shot:
    geometry = dict(line.split("=", 1) for line in subprocess.run(
        ["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True).stdout.split())
    subprocess.run([grab, detail_shot, geometry["X"], geometry["Y"], geometry["WIDTH"], geometry["HEIGHT"]], check=False)
start_seconds = seconds_in(first)
later = wait_for(lambda: (lambda d: d if d and seconds_in(d) is not None and start_seconds is not None
                          and seconds_in(d) >= start_seconds + 2 else None)(row_description()), 15)
if later is None:
    failures.append("the row's duration does not grow (%r, then %r)" % (first, row_description()))
if shot:
    # A few seconds in, as a user would see it while the meeting runs.
    wait_for(lambda: (lambda d: d and seconds_in(d) is not None and seconds_in(d) >= 5)(row_description()), 10)
    geometry = dict(line.split("=", 1) for line in subprocess.run(
        ["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True).stdout.split())
    subprocess.run([grab, shot, geometry["X"], geometry["Y"], geometry["WIDTH"], geometry["HEIGHT"]], check=False)
player.join()

# Another window takes the focus: the indicator shows, and its Stop ends the recording.
other = subprocess.Popen(["xmessage", "-name", "elsewhere", "-geometry", "+300+300", "Another application"])
try:
    others = wait_for(lambda: xdotool("search", "--onlyvisible", "--classname", "elsewhere"), 10)
    if others:
        activate(others[0])
    shown = wait_for(panel, 10)
    if shown is None:
        failures.append("the indicator did not show")
    else:
        # Once the panel shows the run's time, its commands are the window's.
        wait_for(lambda: panel() and any((n.name or "").startswith("Return to Recording, Recording, 00:")
                                         for n in nodes(panel())), 5)
        stop = wait_for(lambda: (lambda n: n if n is not None and n.getState().contains(pyatspi.STATE_ENABLED)
                                 else None)(named("Stop", None, panel()) if panel() else None), 5)
        if stop is None:
            failures.append("no enabled Stop in the indicator")
        else:
            press(stop)
            if not wait_for(lambda: panel() is None, 10):
                failures.append("the indicator stays after its Stop")
finally:
    other.terminate()
    other.wait()

ended = wait_for(lambda: (lambda d: d if d is not None and "Recording" not in d else None)(row_description()), 20)
if ended is None:
    failures.append("the row still shows the recording (%r)" % row_description())


def published_audio():
    for path in glob.glob(os.path.join(records, "*", "*-audio.m4a")):
        if os.path.getsize(path) > 1000:
            return path
    return None


audio = wait_for(published_audio, 20)
if audio is None:
    failures.append("no published m4a in %s" % records)
else:
    # Both sides of the meeting: the microphone's speaker and the others.
    matched = subprocess.run([match, audio, speech, others_speech], capture_output=True, text=True)
    scores = [line.split()[0] for line in matched.stdout.splitlines()]
    if matched.returncode != 0 or len(scores) != 2:
        failures.append("the recording could not be compared (%r)" % matched.stderr)
    else:
        for score, who in zip(scores, ("the microphone's speaker", "the other participants")):
            if float(score) < 0.5:
                failures.append("%s not in the recording (match %s)" % (who, score))


def transcript():
    for path in glob.glob(os.path.join(records, "*", "*-transcript.md")):
        if os.path.getsize(path) > 0:
            return path
    return None


if wait_for(transcript, 60) is None:
    failures.append("the job wrote no transcript")
elif wait_for(lambda: (lambda d: d is not None and "Processing" not in d)(row_description()), 30) is None:
    failures.append("the row still shows processing (%r)" % row_description())
else:
    # The open detail follows its job: the transcript tab shows what the
    # job wrote.
    with open(transcript(), encoding="utf-8") as handle:
        written = handle.read()

    def shown_transcript():
        text = live_text()
        return text if text and text.strip() and text.strip() in written else None

    if wait_for(shown_transcript, 15) is None:
        failures.append("the transcript tab does not show the written transcript (%r, %r)" % (live_text(), written))

    # The record file says the duration the row shows.
    shown = seconds_in(row_description())
    if wait_for(lambda: shown is not None and record_file_seconds(records) is not None
                and abs(record_file_seconds(records) - shown) <= 1, 10) is None:
        failures.append("the record file says %r s, the row %r s" % (record_file_seconds(records), shown))

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
