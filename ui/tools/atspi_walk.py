"""What the real-window walks share: finding the running application in the
accessibility tree, walking it, finding what is on screen, pressing a
control, waiting for a condition, and giving a window the input focus.

The window replaces its content while start-up ends, so an object met on one
pass may be gone on the next: a vanished object reads as absent, never as an
error.
"""
import ctypes
import glob
import os
import re
import subprocess
import sys
import time

import pyatspi


def wait_for(predicate, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            value = predicate()
        except Exception:
            value = None
        if value:
            return value
        time.sleep(0.1)
    return None


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None and "korvello" in (app.name or ""):
            return app
    return None


def alive(pid):
    """Running: neither gone nor a zombie its parent has not reaped yet."""
    try:
        with open("/proc/%d/stat" % pid, encoding="utf-8") as handle:
            return handle.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def host_running():
    """Whether the host the test started (KORVELLO_HOST_PID) still runs; True
    when no host was named."""
    pid = os.environ.get("KORVELLO_HOST_PID")
    return not pid or alive(int(pid))


def recognitions(library):
    """How many recognitions the shell host's stand-in engine held over the
    data root `library` ("<library>-recognitions", a line each)."""
    try:
        with open(library + "-recognitions", encoding="utf-8") as log:
            return len(log.read().splitlines())
    except OSError:
        return 0


def wait_for_application(timeout=60.0):
    """The application once the accessibility tree shows it. A loaded machine
    may take long to start it, so the wait lasts while the host runs, up to
    `timeout`; a host that ends first ends the wait at once."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            app = application()
        except Exception:
            app = None
        if app is not None:
            return app
        if not host_running():
            print("the application ended before it was shown")
            return None
        time.sleep(0.1)
    return None


def shown_window(app, name):
    """The application's window of that name while it is shown, else None."""
    for index in range(app.childCount if app else 0):
        window = app.getChildAtIndex(index)
        if window is not None and window.name == name and showing(window):
            return window
    return None


def walk(node, out, depth=0):
    if node is None or depth > 60:
        return
    out.append(node)
    try:
        children = [node.getChildAtIndex(index) for index in range(node.childCount)]
    except Exception:
        return
    for child in children:
        walk(child, out, depth + 1)


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def nodes(root=None):
    found = []
    walk(root or application(), found)
    return found


def shown_nodes(root=None):
    return [node for node in nodes(root) if showing(node)]


def find_shown(name, roles=None):
    """The first node on screen with this name (and one of these roles)."""
    return next((node for node in shown_nodes() if node.name == name and (roles is None or node.getRole() in roles)),
                None)


def activate_window(title):
    """Gives the window the X input focus, as a window manager would: without
    one no window becomes active and key presses reach no control."""
    info = subprocess.run(["xwininfo", "-name", title], capture_output=True, text=True).stdout
    window = int(info.split("Window id: ")[1].split()[0], 16)
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    display = x11.XOpenDisplay(None)
    x11.XSetInputFocus(ctypes.c_void_p(display), ctypes.c_ulong(window), 2, 0)  # RevertToParent, CurrentTime
    x11.XFlush(ctypes.c_void_p(display))
    x11.XCloseDisplay(ctypes.c_void_p(display))


def press(node):
    """Runs the node's press action (its first action when it has no such)."""
    action = node.queryAction()
    names = [action.getName(index) for index in range(action.nActions)]
    for wanted in ("Press", "press", "click"):
        if wanted in names:
            action.doAction(names.index(wanted))
            return True
    if names:
        action.doAction(0)
        return True
    return False


def window_titles():
    """The titles of the display's windows, as a window manager shows them."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    return re.findall(r'^\s*0x[0-9a-f]+ "(.*)": \(', tree, re.MULTILINE)


def application_of(pid):
    """The application of that process in the accessibility tree, else None."""
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def named(name, role=None, root=None):
    """The first node on screen under `root` with this name (and role)."""
    for node in nodes(root):
        if node.name == name and showing(node) and (role is None or node.getRole() == role):
            return node
    return None


def content_window():
    """The application's shown window that is not the floating indicator."""
    app = application()
    for index in range(app.childCount if app else 0):
        candidate = app.getChildAtIndex(index)
        if candidate is not None and candidate.name != "Recording" and showing(candidate):
            return candidate
    return None


def detail_control(name, role=pyatspi.ROLE_PUSH_BUTTON):
    """An enabled control of the content window, by its name."""
    root = content_window()
    found = named(name, role, root) if root else None
    return found if found is not None and found.getState().contains(pyatspi.STATE_ENABLED) else None


def transcript_text():
    """The record detail's transcript text (the live one while it records)."""
    root = content_window()
    for node in nodes(root) if root else []:
        if node.name == "Transcription" and showing(node):
            try:
                text = node.queryText()
                return text.getText(0, text.characterCount)
            except NotImplementedError:
                continue
    return None


def xdotool(*arguments):
    return subprocess.run(["xdotool", *arguments], capture_output=True, text=True).stdout.split()


def main_window_or_exit():
    """Waits for the application and its main window, and gives the window
    the input focus; a walk that finds neither ends here, saying which."""
    if wait_for_application() is None:
        print("no accessible application")
        sys.exit(1)
    window = wait_for(lambda: (xdotool("search", "--onlyvisible", "--name", "^Korvello$") or [None])[0])
    if window is None:
        print("no main window")
        sys.exit(1)
    xdotool("windowactivate", "--sync", window)
    return window


def seconds_in(description):
    """The first duration ("m:ss" or "h:mm:ss") in a text, in seconds."""
    match = re.search(r"\d+(?::\d\d)+", description or "")
    if not match:
        return None
    total = 0
    for part in match.group(0).split(":"):
        total = total * 60 + int(part)
    return total


def record_file_seconds(records):
    """The "durationSeconds" of the record file in the records directory
    `records` (one record), or None."""
    for path in glob.glob(os.path.join(records, "*", "*-record.md")):
        with open(path, encoding="utf-8") as handle:
            found = re.search(r"^durationSeconds: (-?\d+)$", handle.read(), re.MULTILINE)
        if found:
            return int(found.group(1))
    return None
