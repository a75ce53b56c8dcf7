#!/usr/bin/python3
"""A recording is never lost, and one running copy comes back, as a user
meets it in the real window (through AT-SPI and the X server).

For each way a recording can end badly, on a library of its own: a host
(`--scripted-engine`) starts, the sidebar's New Recording starts a
recording while speech plays into the microphone, and once the row shows
about eight seconds the run ends by
  - quit: Ctrl+Q (the process must end with status 0),
  - capturing: SIGKILL while it records,
  - after-stop: SIGKILL right after the record's Stop,
  - finishing: SIGKILL once the stopped recording's audio is published.
The next launch must give the record its audio file (of the recorded
length, within 1.5 s), its duration (in the row and in the record file) and
a finished post-recording job (a transcript, the row no longer processing),
with no failure notice.

Then the window of the running copy is closed (Alt+F4): a second launch on
the same library must bring it back (showing in the accessibility tree) and
end by itself with status 0.

  window_recording_recovery_walk.py <shell host> <scratch directory> <speech file> [<case>...]

The cases run in the order given (all four by default); the reopen follows the last.

Exits 0 when every check passes; prints each failure otherwise.
"""
import glob
import os
import signal
import subprocess
import sys
import threading
import time

import pyatspi
from atspi_walk import application_of, nodes, press, record_file_seconds, seconds_in, showing, shown_window, wait_for, xdotool

host, scratch, speech = sys.argv[1:4]
defaults = os.path.join(scratch, "config", "defaults.json")


class Failures(list):
    """Each failure is also printed when it happens: a walk cut short by
    its time limit still tells what it saw."""

    def append(self, failure):
        print(failure, flush=True)
        super().append(failure)


failures = Failures()
TOLERANCE = 1.5
RECORDED = 8


class Host:
    """One shell host on a library, with its log."""

    def __init__(self, library, name):
        self.library = library
        self.log = os.path.join(scratch, name + ".log")
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen([host, "--scripted-engine", library, defaults], stdout=log,
                                            stderr=subprocess.STDOUT)

    def wait(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def says(self, text):
        with open(self.log, encoding="utf-8", errors="replace") as log:
            return text in log.read()

    def application(self):
        return application_of(self.process.pid)

    def frame(self):
        """The main window in the accessibility tree, when it shows."""
        return shown_window(self.application(), "Korvello")

    def x_window(self):
        # One copy shows a window at a time: the main window by its title.
        found = xdotool("search", "--onlyvisible", "--name", "^Korvello$")
        return found[0] if found else None

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            if self.wait(20) is None:
                self.process.kill()
                self.process.wait()


def press_keys(window, keys, done, timeout=5, sending=lambda: None):
    """Types `keys` into `window` once the window manager has made it the
    active one, until `done()` holds: a key sent while the window is still
    settling goes again. `sending` runs right before each try."""
    for _ in range(3):
        xdotool("windowactivate", "--sync", window)
        if wait_for(lambda: xdotool("getactivewindow") == [window], 5):
            sending()
            xdotool("key", "--clearmodifiers", keys)
            if wait_for(done, timeout):
                return True
    return False


def named(root, name, role=None, enabled=False):
    if root is None:
        return None
    for node in nodes(root):
        if node.name == name and showing(node) and (role is None or node.getRole() == role):
            if not enabled or node.getState().contains(pyatspi.STATE_ENABLED):
                return node
    return None


def row_description(root):
    if root is None:
        return None
    for node in nodes(root):
        if node.name == "Новая запись" and node.getRole() in (pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_LIST_ITEM,
                                                            pyatspi.ROLE_TREE_ITEM):
            return node.description or ""
    return None


def record_files(library, suffix):
    return glob.glob(os.path.join(library, "records", "*", "*-" + suffix))


def published_audio(library):
    for path in record_files(library, "audio.m4a"):
        if os.path.getsize(path) > 1000:
            return path
    return None


def audio_seconds(path):
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                           capture_output=True, text=True)
    try:
        return float(probe.stdout.strip())
    except ValueError:
        return None


def start_recording(copy, case):
    """Starts a recording from the window and lets it run; answers the
    row's duration when it has about RECORDED seconds, else None."""
    if wait_for(copy.frame, 30) is None:
        failures.append("%s: no main window" % case)
        return None
    window = wait_for(copy.x_window, 10)
    if window:
        xdotool("windowactivate", "--sync", window)
    control = wait_for(lambda: named(copy.frame(), "New Recording", pyatspi.ROLE_PUSH_BUTTON, True), 30)
    if control is None:
        failures.append("%s: no enabled New Recording control" % case)
        return None
    press(control)
    if wait_for(lambda: "Recording" in (row_description(copy.frame()) or ""), 20) is None:
        failures.append("%s: the row does not show the recording (%r)" % (case, row_description(copy.frame())))
        return None
    playing = threading.Event()
    playing.set()

    def play():
        while playing.is_set():
            subprocess.run(["paplay", "--device=mic.in", speech])

    player = threading.Thread(target=play, daemon=True)
    player.start()
    shown = wait_for(lambda: (lambda d: d if (seconds_in(d) or 0) >= RECORDED else None)(row_description(copy.frame())),
                     RECORDED + 20)
    playing.clear()
    if shown is None:
        failures.append("%s: the recording does not reach %d s (%r)" % (case, RECORDED, row_description(copy.frame())))
        return None
    return seconds_in(shown)


def on_the_tick(copy):
    """Waits until the row's duration turns to the next second; answers a
    clock of the recording's length from then on, in seconds."""
    before = seconds_in(row_description(copy.frame()))
    turned = wait_for(lambda: (lambda s: s if s is not None and before is not None and s > before else None)(
        seconds_in(row_description(copy.frame()))), 3)
    at = time.monotonic()
    base = turned if turned is not None else (before or 0) + 0.5
    return lambda: base + (time.monotonic() - at)


def end(copy, case):
    """Ends the recording the way the case says; answers its length in
    seconds when it ended, as the row counts it."""
    if start_recording(copy, case) is None:
        return None
    if case in ("quit", "capturing"):
        length = on_the_tick(copy)
    if case == "quit":
        window = copy.x_window()
        sent = []
        if window is None or not press_keys(window, "ctrl+q", lambda: copy.process.poll() is not None, 15,
                                            lambda: sent.append(length())):
            failures.append("quit: Ctrl+Q did not end the process")
            copy.process.kill()
        elif copy.process.returncode != 0:
            failures.append("quit: the process ended with status %r, not 0" % copy.process.returncode)
        return sent[-1] if sent else None
    if case == "capturing":
        seconds = length()
        copy.process.kill()
        copy.wait(10)
        return seconds
    stop = wait_for(lambda: named(copy.frame(), "Stop", pyatspi.ROLE_PUSH_BUTTON, True), 10)
    if stop is None:
        failures.append("%s: no enabled Stop in the record detail" % case)
        copy.process.kill()
        return None
    length = on_the_tick(copy)
    seconds = length()
    press(stop)
    if case == "finishing" and wait_for(lambda: published_audio(copy.library), 20) is None:
        failures.append("finishing: the stopped recording's audio was not published")
    copy.process.kill()
    copy.wait(10)
    return seconds


def check_recovered(copy, case, recorded):
    """The record, at the next launch: audio, duration and a finished job."""
    frame = wait_for(copy.frame, 30)
    if frame is None:
        failures.append("%s: no main window after the relaunch" % case)
        return
    audio = wait_for(lambda: published_audio(copy.library), 30)
    if audio is None:
        failures.append("%s: the record has no audio after the relaunch (%s)" % (
            case, [os.path.basename(p) for p in glob.glob(os.path.join(copy.library, "records", "*", "*"))]))
    else:
        length = audio_seconds(audio)
        if length is None or abs(length - recorded) > TOLERANCE:
            failures.append("%s: the audio lasts %r s, the recording %.1f s" % (case, length, recorded))
    finished = wait_for(lambda: (lambda d: d if d is not None and "Processing" not in d and "Recording" not in d
                                 and any(os.path.getsize(p) > 0 for p in record_files(copy.library, "transcript.md"))
                                 else None)(row_description(copy.frame())), 90)
    if finished is None:
        failures.append("%s: no finished job (%r)" % (case, row_description(copy.frame())))
        return
    shown = seconds_in(finished)
    if shown is None or abs(shown - recorded) > TOLERANCE:
        failures.append("%s: the row shows %r s for a recording of %.1f s (%r)" % (case, shown, recorded, finished))
    written = wait_for(lambda: (lambda s: s if s is not None and shown is not None and abs(s - shown) <= 1 else None)(
        record_file_seconds(os.path.join(copy.library, "records"))), 10)
    if written is None:
        failures.append("%s: the record file says %r s, the row %r s" % (case, record_file_seconds(os.path.join(copy.library, "records")), shown))
    print("%s: recorded %.1f s; audio %r s; row %r s; record file %r s" % (
        case, recorded, audio_seconds(audio) if audio else None, shown, record_file_seconds(os.path.join(copy.library, "records"))))
    notice = named(copy.frame(), "Audio Preparation Failed")
    if notice is not None:
        failures.append("%s: the record shows an audio preparation failure" % case)


def recovery(case):
    library = os.path.join(scratch, "library-" + case)
    first = Host(library, case)
    recorded = end(first, case)
    first.stop()
    if recorded is None:
        return None
    again = Host(library, case + "-relaunch")
    check_recovered(again, case, recorded)
    return again


def reopen(copy):
    """The window closed, a second launch brings it back and ends."""
    window = wait_for(copy.x_window, 10)
    if window is None:
        failures.append("reopen: no window to close")
        return
    if not press_keys(window, "alt+F4", lambda: copy.frame() is None and copy.x_window() is None):
        failures.append("reopen: Alt+F4 did not close the window")
        return
    if copy.process.poll() is not None:
        failures.append("reopen: closing the window ended the application")
        return
    second = Host(copy.library, "second-launch")
    status = second.wait(20)
    if status != 0:
        failures.append("reopen: the second launch ended with %r, not 0" % status)
        second.stop()
    elif not second.says("startup: handed to the running copy"):
        failures.append("reopen: the second launch did not hand over to the running copy")
    if wait_for(copy.frame, 10) is None:
        failures.append("reopen: the running copy's window did not come back")
    elif wait_for(lambda: copy.frame().getState().contains(pyatspi.STATE_ACTIVE), 5) is None:
        failures.append("reopen: the window came back without the focus")


cases = tuple(sys.argv[4:]) or ("quit", "capturing", "after-stop", "finishing")
for case in cases:
    copy = recovery(case)
    if copy is None:
        continue
    # The last relaunch stays for the reopen; one copy runs at a time.
    if case == cases[-1]:
        reopen(copy)
    copy.stop()

sys.exit(1 if failures else 0)
