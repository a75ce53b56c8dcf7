#!/usr/bin/python3
"""Walks the running shell host (AT-SPI) through one step of the record
detail's checks, chosen by the first argument:

  notes <title> <notes>
      presses the record's sidebar row, checks that its detail shows the
      duration chip (a label named by its own "HH:MM:SS" text) and the
      record's notes, and types new notes, which the caller expects on disk
      once the host has quit;
  transcript <title> <notes> <transcript file>
      after a restart: the record's detail shows the notes typed before;
      types into its transcript, closes the window at once and checks that
      the window went only after the transcript file held the text;
  failing <title> <notes file> <host pid> <host log>
      puts a directory where the record's notes file was, types notes and
      asks the host to quit: the host says the changes could not be saved,
      names the file that keeps a copy of them (which holds the notes) and
      offers Try Again and Quit Anyway; after Cancel a second quit asks
      again; Try Again while the notes still cannot be written asks again,
      and once they can it ends the host with the notes on disk and the copy
      gone;
  full-kill <title> <data root> <host pid>
      on a data root that is a full disk of its own: types notes, asks the
      host to quit (SIGTERM) and kills it half a second later, as a logout
      does; a file beside the data root must hold the notes;
  full-quit <title> <data root> <host pid>
      the same disk, still full: types notes and quits with Ctrl+Q; the host
      names the file beside the data root that keeps them, and Quit Anyway
      ends it with that file in place;
  told <title> <data root>
      the next launch, with room again: the window names the file the
      killed quit left, once, and not the one Quit Anyway named already.

  actions <title> <record directory>
      every control shown has a name; the title editor, the three tab
      segments and the items of the record's actions menu are reached by
      name; the title typed into the
      editor and confirmed with Return renames the record's directory.

Exits 0 when every check passes; prints each failure otherwise.
"""
import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import time

import pyatspi
from atspi_walk import activate_window, alive, application, nodes, showing, wait_for, wait_for_application

mode, title = sys.argv[1], sys.argv[2]
failures = []


def press(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x, y = box.x + box.width // 3, box.y + box.height // 2
    pyatspi.Registry.generateMouseEvent(x, y, "abs")
    pyatspi.Registry.generateMouseEvent(x, y, "b1c")


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def window_id(name):
    info = subprocess.run(["xwininfo", "-name", name], capture_output=True, text=True).stdout
    return int(info.split("Window id: ")[1].split()[0], 16)


def is_mapped(window):
    info = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True).stdout
    return "IsViewable" in info


def close_window(window):
    """What a window manager's close button sends: WM_DELETE_WINDOW."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    event = _Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(ctypes.c_void_p(display), ctypes.c_ulong(window), 0, 0, ctypes.byref(event))
    x11.XFlush(ctypes.c_void_p(display))
    x11.XCloseDisplay(ctypes.c_void_p(display))


def editor_with(text):
    return next((n for n in nodes() if n.getRole() == pyatspi.ROLE_TEXT and showing(n)
                 and n.queryText().getText(0, -1) == text), None)


def type_into(editor, text):
    editor.queryEditableText().setTextContents(text)
    if not wait_for(lambda: editor.queryText().getText(0, -1) == text, 5):
        failures.append("the editor did not take %r" % text)


def file_holds(path, text):
    try:
        with open(path, encoding="utf-8") as handle:
            return text in handle.read()
    except OSError:
        return False


def shown_labels():
    return [n.name for n in nodes() if n.getRole() == pyatspi.ROLE_LABEL and showing(n) and n.name]


def question():
    """The alert of a quit that cannot save: the one showing window that
    offers both answers."""
    for node in nodes():
        if node.getRole() not in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG) or not showing(node):
            continue
        names = {n.name for n in nodes(node) if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and showing(n)}
        if {"Try Again", "Quit Anyway"} <= names:
            return node
    return None


def answer(name):
    """Presses a button of the question through its accessible action: the
    dialog is a window of its own, which no window manager places here."""
    alert = question()
    node = alert and next((n for n in nodes(alert) if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == name),
                          None)
    if node is None:
        failures.append("the question offers no %r" % name)
    else:
        node.queryAction().doAction(0)


KEPT = re.compile(r"A copy of the unsaved changes is kept in (.+)\.$")


def unsaved_question():
    """The file named by the question of a quit that cannot save, once it
    shows with both answers; None when it does not show."""
    def asked():
        alert = question()
        if alert is None:
            return None
        labels = [n.name or "" for n in nodes(alert) if n.getRole() == pyatspi.ROLE_LABEL]
        if not any("could not be saved" in name for name in labels):
            return None
        return next((m.group(1) for m in (KEPT.match(name) for name in labels) if m), None)
    # The question of an earlier answer goes first.
    time.sleep(0.5)
    return wait_for(asked)


def fill_disk(root):
    with open(os.path.join(root, "filler"), "wb", buffering=0) as handle:
        for size in (1 << 20, 4096, 1):
            try:
                while True:
                    handle.write(b"\0" * size)
            except OSError:
                pass


if wait_for_application() is None:
    print("no accessible application")
    sys.exit(1)
rows = wait_for(lambda: [n for n in nodes() if n.name == title
                         and n.getRole() in (pyatspi.ROLE_TREE_ITEM, pyatspi.ROLE_TABLE_CELL)])
if not rows:
    print("no row for %r" % title)
    sys.exit(1)
activate_window("Korvello")
press(rows[0])

if mode == "notes":
    notes = sys.argv[3]
    chip = wait_for(lambda: next((n for n in nodes() if n.getRole() == pyatspi.ROLE_LABEL and showing(n)
                                  and re.fullmatch(r"\d{2,}:\d{2}:\d{2}", n.name or "")), None))
    if chip is None:
        failures.append("no duration chip in the detail")
    editor = wait_for(lambda: editor_with("Notes of " + title))
    if editor is None:
        failures.append("the notes of %r are not shown" % title)
    else:
        # Typed, then quit at once: the save still waits in its delay.
        type_into(editor, notes)

elif mode == "transcript":
    notes, transcript_file = sys.argv[3], sys.argv[4]
    if wait_for(lambda: editor_with(notes)) is None:
        failures.append("after the restart the notes of %r are not the ones typed before" % title)
    tab = next((n for n in nodes() if n.getRole() in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON,
                                                       pyatspi.ROLE_CHECK_BOX)
                and n.name == "Transcription" and showing(n)), None)
    if tab is None:
        failures.append("no transcript tab")
    else:
        press(tab)
    editor = wait_for(lambda: editor_with("Transcript of " + title))
    if editor is None:
        failures.append("the transcript of %r is not shown: %r" % (title, [
            (n.name, n.queryText().getText(0, -1)) for n in nodes() if n.getRole() == pyatspi.ROLE_TEXT and showing(n)]))
    else:
        text = "Edited right before closing"
        type_into(editor, text)
        window = window_id("Korvello")
        # Closed at once: the transcript's save still waits in its delay,
        # and the window must stay until it is written.
        close_window(window)
        if not wait_for(lambda: not is_mapped(window)):
            failures.append("the window did not close once its transcript was saved")
        elif not file_holds(transcript_file, text):
            failures.append("the window closed before its transcript was written")

elif mode == "failing":
    notes_file, pid, log = sys.argv[3], int(sys.argv[4]), sys.argv[5]
    editor = wait_for(lambda: editor_with("Notes of " + title))
    if editor is None:
        failures.append("the notes of %r are not shown" % title)
    else:
        # The next write of the notes cannot replace a directory.
        os.remove(notes_file)
        os.mkdir(notes_file)
        with open(os.path.join(notes_file, "keep"), "w", encoding="utf-8") as handle:
            handle.write("x")
        typed = "Notes that cannot be saved"
        type_into(editor, typed)
        window = window_id("Korvello")
        os.kill(pid, signal.SIGTERM)
        kept = unsaved_question()
        if kept is None:
            failures.append("the quit that cannot save does not say so with Try Again and Quit Anyway: %r"
                            % shown_labels())
        else:
            if not file_holds(kept, typed):
                failures.append("the copy named by the question does not hold the notes: %r" % kept)
            if not alive(pid) or not is_mapped(window):
                failures.append("the host did not wait for the answer")
            # Cancel goes back to the window; the next quit asks again
            # instead of ending without the notes.
            answer("Cancel")
            if not wait_for(lambda: question() is None, 10) or not alive(pid):
                failures.append("Cancel did not go back to the window")
            os.kill(pid, signal.SIGTERM)
            if unsaved_question() is None:
                failures.append("the second quit did not ask again")
            answer("Try Again")
            # Still unwritable: asked again, never quit.
            again = unsaved_question()
            if again is None or not alive(pid):
                failures.append("Try Again with the notes still unwritable did not ask again")
            else:
                shutil.rmtree(notes_file, ignore_errors=True)
                answer("Try Again")
                if not wait_for(lambda: not alive(pid)):
                    failures.append("Try Again once the notes could be written did not end the host")
                elif not file_holds(notes_file, typed):
                    failures.append("the notes were not written by Try Again")
                left = [name for name in os.listdir(os.path.dirname(kept)) if name.endswith(".md")]
                if left:
                    failures.append("copies stay though the notes were saved: %r" % left)
        shutil.rmtree(notes_file, ignore_errors=True)

elif mode in ("full-kill", "full-quit"):
    data_root, pid = sys.argv[3], int(sys.argv[4])
    beside = os.path.dirname(os.path.abspath(data_root))

    def copies():
        return [os.path.join(beside, name) for name in os.listdir(beside) if name.endswith(".md")]

    editor = wait_for(lambda: editor_with("Notes of " + title))
    if editor is None:
        failures.append("the notes of %r are not shown" % title)
    else:
        fill_disk(data_root)
        typed = "Typed on a full disk (%s)" % mode
        type_into(editor, typed)
        if mode == "full-kill":
            os.kill(pid, signal.SIGTERM)
            time.sleep(0.5)
            os.kill(pid, signal.SIGKILL)
            wait_for(lambda: not alive(pid))
            if not any(file_holds(copy, typed) for copy in copies()):
                failures.append("a quit killed after its SIGTERM lost the notes typed on a full disk: %r"
                                % copies())
        else:
            activate_window("Korvello")
            subprocess.run(["xdotool", "key", "ctrl+q"], check=False)
            kept = unsaved_question()
            if kept is None:
                failures.append("Ctrl+Q on a full disk does not say the notes cannot be saved: %r" % shown_labels())
            else:
                if os.path.dirname(kept) != beside or not file_holds(kept, typed):
                    failures.append("the notes are not kept beside the library in the named file %r" % kept)
                answer("Quit Anyway")
                if not wait_for(lambda: not alive(pid)):
                    failures.append("Quit Anyway did not end the host")
                elif not file_holds(kept, typed):
                    failures.append("Quit Anyway removed the copy of the notes")

elif mode == "told":
    data_root = sys.argv[3]
    beside = os.path.dirname(os.path.abspath(data_root))
    copies = [os.path.join(beside, name) for name in os.listdir(beside) if name.endswith(".md")]
    killed = [copy for copy in copies if file_holds(copy, "(full-kill)")]
    quit_anyway = [copy for copy in copies if file_holds(copy, "(full-quit)")]
    if not killed or not quit_anyway:
        failures.append("the copies of the earlier runs are not beside the library: %r" % copies)
    told = wait_for(lambda: next((n.name for n in nodes() if n.getRole() == pyatspi.ROLE_LABEL and showing(n)
                                  and (n.name or "").startswith("Changes that could not be saved when Korvello")),
                                 None))
    if told is None:
        failures.append("the launch does not tell of the copy the killed quit left: %r" % shown_labels())
    else:
        for copy in killed:
            if copy not in told:
                failures.append("the launch does not name %r: %r" % (copy, told))
        for copy in quit_anyway:
            if copy in told:
                failures.append("the launch names again the copy Quit Anyway named: %r" % told)

elif mode == "actions":
    directory = sys.argv[3]

    def named(name, roles):
        return next((n for n in nodes() if n.name == name and n.getRole() in roles and showing(n)), None)

    buttons = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX)
    editor = wait_for(lambda: named("Title", (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY)))
    if editor is None:
        failures.append("no title editor")
    for segment in ("Summary", "Notes", "Transcription"):
        if wait_for(lambda: named(segment, buttons), 5) is None:
            failures.append("no tab segment %r" % segment)
    for node in nodes():
        if node.getRole() in buttons + (pyatspi.ROLE_TEXT, pyatspi.ROLE_PUSH_BUTTON_MENU) and showing(node) \
                and not (node.name or "").strip():
            failures.append("a %s without a name" % node.getRoleName())
    menu = wait_for(lambda: named("Recording Actions", buttons + (pyatspi.ROLE_PUSH_BUTTON_MENU,)))
    if menu is None:
        failures.append("no actions menu")
    else:
        press(menu)
        for item in ("Rename", "Generate Summary", "Copy Everything", "Show in File Manager", "Move to Folder",
                     "Delete"):
            if wait_for(lambda: named(item, (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_MENU)), 5) is None:
                failures.append("no menu item %r" % item)
        subprocess.run(["xdotool", "key", "Escape"], check=False)
    if editor is not None:
        press(editor)
        subprocess.run(["xdotool", "key", "ctrl+a"], check=False)
        subprocess.run(["xdotool", "type", "--delay", "20", "Weekly sync"], check=False)
        subprocess.run(["xdotool", "key", "Return"], check=False)
        parent = os.path.dirname(directory)
        renamed = wait_for(lambda: next((entry for entry in os.listdir(parent) if "Weekly sync" in entry), None))
        if renamed is None or os.path.exists(directory):
            failures.append("the title did not rename the record's directory: %r" % os.listdir(parent))

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
