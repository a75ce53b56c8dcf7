#!/usr/bin/python3
"""Walks the running shell host (AT-SPI) through the library operations,
reaching every control by its accessible name:

  1. "New Folder" opens the folder name sheet; every control of the sheet
     is named; the folder "Meetings" is created through it (its directory
     appears);
  2. "Standup" and "Retro" go into it through their rows' "Move to Folder"
     menus (their directories move on disk);
  3. "Standup" is deleted with the Delete key and the confirmation: its
     files reach the private Trash and its row goes;
  4. the folder's "Delete" opens the deletion sheet (every control named);
     a first attempt fails while the Trash cannot take files and shows the
     counts, the second deletes the folder with "Retro".

  library_operations_walk.py <records dir> <trash dir> <grabber> [<name-sheet shot> <deletion-sheet shot>]

Exits 0 when every check passes; prints each failure otherwise.
"""
import ctypes
import os
import subprocess
import sys
import time

import pyatspi
from atspi_walk import application, nodes, showing, wait_for

records, trash, grab = sys.argv[1:4]
shots = sys.argv[4:6]
failures = []
CONTROLS = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_TEXT,
            pyatspi.ROLE_LABEL)


def activate_window(name):
    info = subprocess.run(["xwininfo", "-name", name], capture_output=True, text=True).stdout
    window = int(info.split("Window id: ")[1].split()[0], 16)
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    display = x11.XOpenDisplay(None)
    x11.XSetInputFocus(ctypes.c_void_p(display), ctypes.c_ulong(window), 2, 0)
    x11.XFlush(ctypes.c_void_p(display))
    x11.XCloseDisplay(ctypes.c_void_p(display))


def press(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x, y = box.x + box.width // 2, box.y + box.height // 2
    pyatspi.Registry.generateMouseEvent(x, y, "abs")
    time.sleep(0.1)
    pyatspi.Registry.generateMouseEvent(x, y, "b1c")


def find(name, roles=None, root=None):
    return wait_for(lambda: next((n for n in nodes(root) if n.name == name and showing(n)
                                  and (roles is None or n.getRole() in roles)), None))


def row(title):
    return find(title, (pyatspi.ROLE_TREE_ITEM, pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_LIST_ITEM))


def dialog_named(title):
    return wait_for(lambda: next((n for n in nodes() if n.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME,
                                                                         pyatspi.ROLE_WINDOW)
                                  and n.name == title and showing(n)), None))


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


def choose_from_menu(button_name, *entries):
    button = find(button_name, (pyatspi.ROLE_PUSH_BUTTON,))
    if button is None:
        failures.append("no %r button" % button_name)
        return False
    press(button)
    for entry in entries:
        item = find(entry, (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_MENU, pyatspi.ROLE_CHECK_MENU_ITEM,
                            pyatspi.ROLE_RADIO_MENU_ITEM))
        if item is None:
            failures.append("no menu entry %r" % entry)
            pyatspi.Registry.generateKeyboardEvent(9, None, pyatspi.KEY_PRESSRELEASE)  # Escape
            return False
        press(item)
    return True


if wait_for(application) is None:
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
    press(new_folder)
    sheet = dialog_named("New Folder")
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

# 2. Records moved into it through their rows' menus.
for title in ("Standup", "Retro"):
    target = row(title)
    if target is None:
        failures.append("no row for %r" % title)
        continue
    press(target)
    if choose_from_menu("Recording Actions: " + title, "Move to Folder", "Meetings"):
        moved = wait_for(lambda: (lambda d: d and os.path.dirname(d) == os.path.join(records, "Meetings"))(
            directory_of(title)), 20)
        if not moved:
            failures.append("the directory of %r did not move into Meetings: %s" % (title, directory_of(title)))

# 3. "Standup" deleted with the Delete key and the confirmation.
standup_dir = directory_of("Standup")
target = row("Standup")
if target is not None and standup_dir:
    press(target)
    time.sleep(0.3)
    pyatspi.Registry.generateKeyboardEvent(119, None, pyatspi.KEY_PRESSRELEASE)  # Delete
    confirm = find("Delete", (pyatspi.ROLE_PUSH_BUTTON,))
    if confirm is None:
        failures.append("no deletion confirmation")
    else:
        press(confirm)
        if not wait_for(lambda: not os.path.exists(standup_dir), 20):
            failures.append("the record's directory is still there")
        trashed = wait_for(lambda: [f for f in os.listdir(os.path.join(trash, "files")) if "Standup" in f], 10)
        if not trashed:
            failures.append("the record's files are not in the Trash")
        if wait_for(lambda: not any(n.name == "Standup" and showing(n) for n in nodes()), 10) is None:
            failures.append("the row of the deleted record is still shown")

# 4. The folder deleted through its sheet: a failed attempt first.
folder = row("Meetings")
retro_dir = directory_of("Retro")
if folder is None:
    failures.append("no header for Meetings")
else:
    press(folder)
    files = os.path.join(trash, "files")
    os.rename(files, files + ".away")
    with open(files, "w", encoding="utf-8") as blocker:
        blocker.write("not a directory\n")
    if choose_from_menu("Folder Actions: Meetings", "Delete"):
        title = "Delete Folder? \u00abMeetings\u00bb?"
        sheet = dialog_named(title)
        if sheet is None:
            failures.append("the folder deletion sheet did not open")
        else:
            missing = unnamed_controls(sheet)
            if missing:
                failures.append("deletion sheet controls without a name: %s" % missing)
            press(find("Delete", (pyatspi.ROLE_PUSH_BUTTON,), sheet))
            expected = "Recordings deleted: 0. Remaining in folder: 1."
            result = wait_for(lambda: next((n for n in nodes(sheet) if n.getRole() == pyatspi.ROLE_LABEL
                                            and showing(n) and expected in (n.name or "")), None), 20)
            if result is None:
                failures.append("no counts after the failed attempt")
            if shots:
                photograph(title, shots[1])
            os.remove(files)
            os.rename(files + ".away", files)
            press(find("Delete", (pyatspi.ROLE_PUSH_BUTTON,), sheet))
            if not wait_for(lambda: not os.path.exists(os.path.join(records, "Meetings")), 20):
                failures.append("the folder's directory is still there")
            if retro_dir and os.path.exists(retro_dir):
                failures.append("the folder's record is still there")
            if wait_for(lambda: not any(n.name == "Meetings" and showing(n) for n in nodes()), 10) is None:
                failures.append("the folder is still listed")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
