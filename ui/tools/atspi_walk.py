"""What the real-window walks share: finding the running application in the
accessibility tree, walking it, waiting for a condition, and giving a
window the input focus.

The window replaces its content while start-up ends, so an object met on one
pass may be gone on the next: a vanished object reads as absent, never as an
error.
"""
import ctypes
import os
import subprocess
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
