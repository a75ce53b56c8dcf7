#!/usr/bin/python3
"""Walks the running shell host (AT-SPI) through the library operations,
reaching every control by its accessible name:

  1. "New Folder" opens the folder name sheet; every control of the sheet
     is named; the folder "Meetings" is created through it (its directory
     appears);
  2. "Standup" is deleted with the Delete key and the confirmation, whose
     window is named by its question and wide enough for it as a title:
     its files reach the private Trash
     and its row goes.

The rows' menus (moves, the folder's deletion) open as popups that this
display's accessibility tree does not show; the unit tests cover them.

  library_operations_walk.py <records dir> <trash dir> <grabber> [<name-sheet shot>]

Exits 0 when every check passes; prints each failure otherwise.
"""
import os
import subprocess
import sys
import time

import pyatspi
from atspi_walk import activate_window, application, nodes, showing, wait_for, wait_for_application, window_titles

records, trash, grab = sys.argv[1:4]
shots = sys.argv[4:5]
failures = []
CONTROLS = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_TEXT,
            pyatspi.ROLE_LABEL)


def press(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x, y = box.x + box.width // 2, box.y + box.height // 2
    pyatspi.Registry.generateMouseEvent(x, y, "abs")
    time.sleep(0.1)
    pyatspi.Registry.generateMouseEvent(x, y, "b1c")


def press_until(node, answer, attempts=3):
    # A click that a busy display server drops is repeated; what it opens is
    # looked for a few seconds each time.
    for _ in range(attempts):
        press(node)
        value = wait_for(answer, 5)
        if value:
            return value
    return None


def find(name, roles=None, root=None):
    return wait_for(lambda: next((n for n in nodes(root) if n.name == name and showing(n)
                                  and (roles is None or n.getRole() in roles)), None))


def row(title):
    return find(title, (pyatspi.ROLE_TREE_ITEM, pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_LIST_ITEM))


def unnamed_controls(root):
    return [n.getRoleName() for n in nodes(root) if n.getRole() in CONTROLS and showing(n)
            and n.getRole() != pyatspi.ROLE_LABEL and not (n.name or "").strip()]


def photograph(title, path):
    ids = subprocess.run(["xdotool", "search", "--name", title], capture_output=True, text=True).stdout.split()
    if not ids:
        failures.append("no window %r to photograph" % title)
        return
    geometry = dict(line.split("=", 1) for line in subprocess.run(
        ["xdotool", "getwindowgeometry", "--shell", ids[-1]], capture_output=True, text=True).stdout.split())
    subprocess.run([grab, path, geometry["X"], geometry["Y"], geometry["WIDTH"], geometry["HEIGHT"]], check=False)


def directory_of(title):
    for base, dirs, _ in os.walk(records):
        for d in dirs:
            if d.endswith("-" + title):
                return os.path.join(base, d)
    return None


if wait_for_application() is None:
    print("no accessible application")
    sys.exit(1)
if row("Standup") is None:
    print("the library is not listed")
    sys.exit(1)
activate_window("Korvello")

# 1. A new folder through the name sheet.
new_folder = find("New Folder", (pyatspi.ROLE_PUSH_BUTTON,))
if new_folder is None:
    failures.append("no New Folder button")
else:
    sheet = press_until(new_folder, lambda: next((n for n in nodes() if n.name == "New Folder" and showing(n)
                                                  and n.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME,
                                                                      pyatspi.ROLE_WINDOW)), None))
    field = find("Name", (pyatspi.ROLE_TEXT,))
    if sheet is None or field is None:
        failures.append("the folder name sheet did not open")
    else:
        missing = unnamed_controls(sheet)
        if missing:
            failures.append("name sheet controls without a name: %s" % missing)
        field.queryEditableText().setTextContents("Meetings")
        wait_for(lambda: field.queryText().getText(0, -1) == "Meetings", 5)
        if shots:
            photograph("New Folder", shots[0])
        press(find("Create", (pyatspi.ROLE_PUSH_BUTTON,), sheet))
        if not wait_for(lambda: os.path.isdir(os.path.join(records, "Meetings")), 20):
            failures.append("no directory for the new folder: %s" % os.listdir(records))

def title_room(window):
    """None when the confirmation is wide enough for its title in a window
    manager's title bar, else what is wrong. The tree tells no text widths: a
    bold title takes about 0.6 of the text's line height a character (the
    question's label is one line of the same size), beside the title bar's
    icon and three buttons."""
    question = next((n for n in nodes(window) if n.name == window.name and n.getRole() == pyatspi.ROLE_LABEL), None)
    if question is None:
        return "the confirmation does not ask its question"
    line = question.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).height
    needed = int(0.6 * line * len(window.name)) + 120
    width = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).width
    if width < needed:
        return "the confirmation is %d wide, too narrow for its title %r (%d)" % (width, window.name, needed)
    return None


# 2. "Standup" deleted with the Delete key and the confirmation.
standup_dir = directory_of("Standup")
target = row("Standup")
if target is not None and standup_dir:
    def confirmation():
        return next((n for n in nodes() if n.name == "Delete" and showing(n)
                     and n.getRole() == pyatspi.ROLE_PUSH_BUTTON), None)

    confirm = None
    for _ in range(3):
        # The key goes to the row only once the click has selected it.
        press(target)
        wait_for(lambda: target.getState().contains(pyatspi.STATE_SELECTED)
                 or target.getState().contains(pyatspi.STATE_FOCUSED), 5)
        pyatspi.Registry.generateKeyboardEvent(119, None, pyatspi.KEY_PRESSRELEASE)  # Delete
        confirm = wait_for(confirmation, 5)
        if confirm is not None:
            break
    if confirm is None:
        failures.append("no deletion confirmation")
    else:
        window = confirm
        while window is not None and window.getRole() not in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT,
                                                               pyatspi.ROLE_FRAME, pyatspi.ROLE_WINDOW):
            window = window.parent
        if window is None or window.name != "Delete Recording?":
            failures.append("the confirmation's window is named %r, not by its question" % (window and window.name))
        if "Delete Recording?" not in window_titles():
            failures.append("no window is titled by the question: %r" % window_titles())
        if window is not None:
            wide = title_room(window)
            if wide is not None:
                failures.append(wide)
        # The rows a screen reader found before the deletion, the deleted
        # one among them: it asks about them after the row went.
        held = [n for n in nodes() if n.getRole() in (pyatspi.ROLE_TREE_ITEM, pyatspi.ROLE_TABLE_CELL)]
        press(confirm)
        if not wait_for(lambda: not os.path.exists(standup_dir), 20):
            failures.append("the record's directory is still there")
        trashed = wait_for(lambda: [f for f in os.listdir(os.path.join(trash, "files")) if "Standup" in f], 10)
        if not trashed:
            failures.append("the record's files are not in the Trash")
        if wait_for(lambda: not any(n.name == "Standup" and showing(n) for n in nodes()), 10) is None:
            failures.append("the row of the deleted record is still shown")
        for node in held:
            try:
                node.getRoleName(), node.name, node.getState(), node.getIndexInParent()
            except Exception:
                pass  # a row that went is no object any more

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
