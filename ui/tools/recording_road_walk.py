#!/usr/bin/python3
"""Three roads a new user takes with a recording, in the real window
(through AT-SPI, the X server and a private sound server), each on a
library of its own:

  default-microphone  A recording on "System Default" whose default
                      microphone is unloaded, then loaded again and made the
                      default: within two seconds the host records from it
                      again (a capture stream on it, "Turn Microphone Off"
                      enabled), and the published audio holds the speech
                      from before and from after.
  needs-model         Without speech models, a recording stopped from the
                      record's toolbar: the detail says its transcript needs
                      a model, and its row and its toolbar say "Needs a
                      Model"; nothing says it is being processed; its record
                      file is as long as its row says. A file
                      then imported through the sidebar's menu and the real
                      file dialog, queued behind that wait, says the same
                      in its row, toolbar and detail, and the Cancel beside
                      it names the transcription it ends. About, while
                      those jobs wait, says that no update feed is set up
                      and shows no update state.
  interrupted-twice   A recording stopped and the process killed while its
                      fragment is recognized, then killed again while the
                      next launch recognizes it: the third launch says the
                      application was closed while transcribing (no
                      recognition failure, no "if this keeps happening"),
                      and its Try Again transcribes the recording.

  recording_road_walk.py <shell host> <scratch directory> <speech file> <other speech file> <speech matcher>
                         [<case>...]

The cases run in the order given (all three by default). Exits 0 when
every check passes; prints each failure otherwise.
"""
import glob
import os
import re
import signal
import subprocess
import sys
import time

import pyatspi
from atspi_walk import application_of, nodes, press, recognitions, record_file_seconds, seconds_in, showing, \
    shown_window, wait_for, xdotool

host, scratch, speech, other_speech, match = sys.argv[1:6]
defaults = os.path.join(scratch, "config", "defaults.json")
ROW_TITLE = "Новая запись"
FOLLOW_SECONDS = 2.0


class Failures(list):
    """Each failure is also printed when it happens: a walk cut short by
    its time limit still tells what it saw."""

    def append(self, failure):
        print(failure, flush=True)
        super().append(failure)


failures = Failures()


class Host:
    """One shell host on a library, with its log."""

    def __init__(self, library, name, options=()):
        self.library = library
        self.log = os.path.join(scratch, name + ".log")
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen([host, *options, library, defaults], stdout=log, stderr=subprocess.STDOUT)

    def application(self):
        return application_of(self.process.pid)

    def frame(self):
        return shown_window(self.application(), "Korvello")

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.kill()


def named(root, name, role=None, enabled=False):
    for node in nodes(root) if root is not None else []:
        if node.name == name and showing(node) and (role is None or node.getRole() == role):
            if not enabled or node.getState().contains(pyatspi.STATE_ENABLED):
                return node
    return None


def window_names(app):
    return [(app.getChildAtIndex(index).name, showing(app.getChildAtIndex(index)))
            for index in range(app.childCount)] if app is not None else None


def names_shown(root):
    return [node.name or "" for node in nodes(root) if showing(node)] if root is not None else []


def row_descriptions(root):
    return [node.description or "" for node in (nodes(root) if root is not None else [])
            if node.name == ROW_TITLE and node.getRole() in (pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_LIST_ITEM,
                                                             pyatspi.ROLE_TREE_ITEM)]


def row_description(root):
    return next(iter(row_descriptions(root)), None)


def published_audio(library):
    for path in glob.glob(os.path.join(library, "records", "*", "*-audio.m4a")):
        if os.path.getsize(path) > 1000:
            return path
    return None


def transcribed(library):
    return any(os.path.getsize(path) > 0 for path in glob.glob(os.path.join(library, "records", "*", "*-transcript.md")))


def pactl(*arguments):
    return subprocess.run(["pactl", *arguments], capture_output=True, text=True, check=True).stdout


def play(path):
    subprocess.run(["paplay", "--device=mic.in", path], check=True)


def start_recording(copy, case):
    """Starts a recording with the sidebar's New Recording; True once the
    row shows it recording."""
    if wait_for(copy.frame, 60) is None:
        failures.append("%s: no main window" % case)
        return False
    control = wait_for(lambda: named(copy.frame(), "New Recording", pyatspi.ROLE_PUSH_BUTTON, True), 30)
    if control is None:
        failures.append("%s: no enabled New Recording control" % case)
        return False
    press(control)
    if wait_for(lambda: "Recording" in (row_description(copy.frame()) or ""), 20) is None:
        failures.append("%s: the row does not show the recording (%r)" % (case, row_description(copy.frame())))
        return False
    return True


def stop_recording(copy, case):
    stop = wait_for(lambda: named(copy.frame(), "Stop", pyatspi.ROLE_PUSH_BUTTON, True), 10)
    if stop is None:
        failures.append("%s: no enabled Stop in the record's toolbar" % case)
        return False
    press(stop)
    return True


# ---- default-microphone ----------------------------------------------------------------

def microphone_module():
    """The index and arguments of the module that makes the microphone."""
    for line in pactl("list", "short", "modules").splitlines():
        fields = line.split("\t")
        if len(fields) >= 3 and fields[1] == "module-remap-source" and "source_name=usb-mic" in fields[2]:
            return fields[0], fields[2]
    return None, None


def captures_microphone(pid):
    """Whether process `pid` has a record stream on the source "usb-mic"."""
    sources = {}
    for line in pactl("list", "short", "sources").splitlines():
        fields = line.split("\t")
        if len(fields) >= 2:
            sources[fields[0]] = fields[1]
    for block in pactl("list", "source-outputs").split("\n\n"):
        source = re.search(r"^\s*Source: (\d+)$", block, re.MULTILINE)
        owner = re.search(r'application\.process\.id = "(\d+)"', block)
        if source and owner and int(owner.group(1)) == pid and sources.get(source.group(1)) == "usb-mic":
            return True
    return False


def default_microphone(library):
    case = "default-microphone"
    copy = Host(library, case, ["--scripted-engine"])
    try:
        if not start_recording(copy, case):
            return
        if wait_for(lambda: captures_microphone(copy.process.pid), 10) is None:
            failures.append("%s: the recording does not capture the microphone" % case)
            return
        play(speech)

        # The microphone goes away.
        index, arguments = microphone_module()
        pactl("unload-module", index)
        if wait_for(lambda: named(copy.frame(), "Turn Microphone Off", pyatspi.ROLE_PUSH_BUTTON, True) is None,
                    10) is None:
            failures.append("%s: the microphone control stays enabled after the microphone went" % case)

        # It comes back and is made the default.
        pactl("load-module", "module-remap-source", *re.findall(r"""(?:[^\s"']|"[^"]*"|'[^']*')+""", arguments))
        pactl("set-default-source", "usb-mic")
        made_default = time.monotonic()
        followed = wait_for(lambda: captures_microphone(copy.process.pid), 10)
        took = time.monotonic() - made_default
        if followed is None:
            failures.append("%s: no capture of the microphone 10 s after it came back as the default" % case)
        elif took > FOLLOW_SECONDS:
            failures.append("%s: the capture moved to the returned microphone after %.1f s" % (case, took))
        if wait_for(lambda: named(copy.frame(), "Turn Microphone Off", pyatspi.ROLE_PUSH_BUTTON, True), 5) is None:
            failures.append("%s: \"Turn Microphone Off\" is not enabled after the microphone came back" % case)
        print("%s: the capture followed in %.1f s" % (case, took), flush=True)
        play(other_speech)

        if not stop_recording(copy, case):
            return
        audio = wait_for(lambda: published_audio(library), 30)
        if audio is None:
            failures.append("%s: no published audio" % case)
            return
        matched = subprocess.run([match, audio, speech, other_speech], capture_output=True, text=True)
        scores = [line.split()[0] for line in matched.stdout.splitlines()]
        if matched.returncode != 0 or len(scores) != 2:
            failures.append("%s: the recording could not be compared (%r)" % (case, matched.stderr))
            return
        print("%s: speech before %s, after %s" % (case, scores[0], scores[1]), flush=True)
        for score, stretch in zip(scores, ("before the microphone went", "after it came back")):
            if float(score) < 0.5:
                failures.append("%s: the speech %s is not in the recording (match %s)" % (case, stretch, score))
    finally:
        copy.stop()


# ---- needs-model -----------------------------------------------------------------------

def needs_model(library):
    case = "needs-model"
    copy = Host(library, case)
    try:
        if not start_recording(copy, case):
            return
        play(speech)
        if not stop_recording(copy, case):
            return
        if wait_for(lambda: named(copy.frame(), "Transcript Needs a Model"), 30) is None:
            failures.append("%s: the detail does not say the transcript needs a model (%r)" % (
                case, names_shown(copy.frame())))
            return
        # The same state everywhere, and it stays.
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            frame = copy.frame()
            description = row_description(frame) or ""
            processing = [name for name in names_shown(frame) if name.startswith("Processing")]
            if "Processing" in description or "Needs a Model" not in description:
                failures.append("%s: the row says %r" % (case, description))
                return
            if processing:
                failures.append("%s: the window says %r" % (case, processing))
                return
            if "Needs a Model" not in names_shown(frame):
                failures.append("%s: the toolbar does not say the transcript needs a model (%r)" % (
                    case, names_shown(frame)))
                return
            time.sleep(0.5)
        # No job renders its record file, which tells the recording's
        # length all the same, as its row does.
        shown = seconds_in(row_description(copy.frame()))
        records = os.path.join(library, "records")
        if wait_for(lambda: shown and record_file_seconds(records) is not None
                    and abs(record_file_seconds(records) - shown) <= 1, 10) is None:
            failures.append("%s: the record file says %r s, the row %r s" % (case, record_file_seconds(records), shown))
        import_behind_the_wait(copy, case)
        about_without_a_feed(copy, case)
    finally:
        copy.stop()


def about_without_a_feed(copy, case):
    """The application menu's About, while jobs are pending, in a build
    without an update feed."""
    frame = copy.frame()
    bar = next((node for node in nodes(frame) if node.getRole() == pyatspi.ROLE_MENU_BAR), None)
    entry = None
    for node in nodes(bar) if bar is not None else []:
        if node.name == "About Korvello" and node.getRole() == pyatspi.ROLE_MENU_ITEM:
            entry = node
    if entry is None:
        failures.append("%s: no About Korvello in the application menu" % case)
        return
    press(entry)
    if wait_for(lambda: named(copy.frame(), "No update feed is set up for this build."), 20) is None:
        failures.append("%s: About does not say that no update feed is set up (%r)" % (case, names_shown(copy.frame())))
        return
    said = [name for name in names_shown(copy.frame()) if name.startswith("Updates wait") or name.startswith("Checking")]
    if said:
        failures.append("%s: without a feed, About shows an update state: %r" % (case, said))


def import_file(copy, path):
    """Imports a file as a user does: the sidebar's import menu, its entry,
    the file's path typed into the real dialog and Import. True once the
    dialog took it."""
    menu = wait_for(lambda: named(copy.frame(), "Import Recording…", pyatspi.ROLE_PUSH_BUTTON, True), 10)
    if menu is None:
        return False
    press(menu)
    entry = wait_for(lambda: named(copy.frame(), "Import Recording…", pyatspi.ROLE_MENU_ITEM), 10)
    if entry is None:
        return False
    press(entry)
    dialog = wait_for(lambda: shown_window(copy.application(), "Choose an Audio or Video File"), 20)
    name = dialog and wait_for(lambda: named(dialog, "File name:", pyatspi.ROLE_TEXT), 10)
    if name is None:
        return False
    name.queryEditableText().setTextContents(path)
    confirm = wait_for(lambda: named(dialog, "Import", pyatspi.ROLE_PUSH_BUTTON, True), 10)
    if confirm is None:
        return False
    press(confirm)
    return wait_for(lambda: shown_window(copy.application(), "Choose an Audio or Video File") is None, 20) is not None


def import_behind_the_wait(copy, case):
    """A file imported while the recording waits for the model waits for it
    too, and says so wherever the recording does."""
    if not import_file(copy, speech):
        failures.append("%s: the file could not be imported through the window (%r)" % (case, names_shown(copy.frame())))
        return
    if wait_for(lambda: len(row_descriptions(copy.frame())) == 2, 30) is None:
        failures.append("%s: no row for the imported file (%r; windows %r; host status %r)" % (
            case, row_descriptions(copy.frame()), window_names(copy.application()), copy.process.poll()))
        return
    # The import's transcript waits for the model as the recording's does.
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline:
        frame = copy.frame()
        rows = row_descriptions(frame)
        shown = names_shown(frame)
        waiting = [row for row in rows if "Needs a Model" in row]
        if len(waiting) != 2 or any("Processing" in row for row in rows):
            failures.append("%s: with an import behind the recording, the rows say %r" % (case, rows))
            return
        if any(name.startswith("Processing") or name == "Waiting…" for name in shown):
            failures.append("%s: the imported record's detail says %r" % (case, shown))
            return
        if "Needs a Model" not in shown or "Transcript Needs a Model" not in shown:
            failures.append("%s: the imported record's detail does not say it needs a model (%r)" % (case, shown))
            return
        time.sleep(0.5)
    cancel = named(copy.frame(), "Cancel Transcription", pyatspi.ROLE_PUSH_BUTTON, True)
    if cancel is None or "transcribe" not in (cancel.description or ""):
        failures.append("%s: the Cancel beside \"Needs a Model\" does not say what it cancels (%r, %r)" % (
            case, [name for name in names_shown(copy.frame()) if name.startswith("Cancel")],
            cancel and cancel.description))


# ---- interrupted-twice -----------------------------------------------------------------

def interrupted_twice(library):
    case = "interrupted-twice"
    hold = library + "-hold-recognition"
    open(hold, "w").close()
    scripted = ["--scripted-engine"]
    first = Host(library, case, scripted)
    try:
        if not start_recording(first, case):
            return
        play(speech)
        if not stop_recording(first, case):
            return
        if wait_for(lambda: recognitions(library) >= 1, 30) is None:
            failures.append("%s: the stopped recording is not recognized" % case)
            return
    finally:
        first.kill()

    second = Host(library, case + "-relaunch", scripted)
    try:
        if wait_for(lambda: recognitions(library) >= 2, 60) is None:
            failures.append("%s: the relaunch does not resume the recognition" % case)
            return
    finally:
        second.kill()

    os.remove(hold)
    third = Host(library, case + "-third", scripted + ["--select", ROW_TITLE])
    try:
        if wait_for(third.frame, 60) is None:
            failures.append("%s: no main window at the third launch" % case)
            return
        retry = wait_for(lambda: named(third.frame(), "Try Again", pyatspi.ROLE_PUSH_BUTTON, True), 60)
        shown = names_shown(third.frame())
        message = next((name for name in shown if name.startswith("Transcription stopped")
                        or name.startswith("Speech recognition failed") or "closed" in name), None)
        print("%s: the third launch says %r" % (case, message), flush=True)
        if message is None or "closed" not in message:
            failures.append("%s: the failure does not say the application was closed (%r)" % (case, message))
        if any(name.startswith("Speech recognition failed") for name in shown):
            failures.append("%s: the window calls the interruption a recognition failure" % case)
        if any(name.startswith("If this keeps happening") for name in shown):
            failures.append("%s: the window tells to try again later" % case)
        if retry is None:
            failures.append("%s: no enabled Try Again" % case)
            return
        press(retry)
        if wait_for(lambda: transcribed(library), 60) is None:
            failures.append("%s: Try Again does not transcribe the recording" % case)
    finally:
        third.stop()


CASES = {"default-microphone": default_microphone, "needs-model": needs_model, "interrupted-twice": interrupted_twice}
for name in tuple(sys.argv[6:]) or tuple(CASES):
    CASES[name](os.path.join(scratch, "library-" + name))

sys.exit(1 if failures else 0)
