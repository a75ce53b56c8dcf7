#!/usr/bin/python3
"""Walks the running shell host (`--scripted-engine`, a window manager, a
private sound server) along the roads that replace what the window shows,
through AT-SPI and the X server as a user would, and fails when the host
ends on the way (a crash, or the address sanitizer's first report):

  roads [new-recording | import | clicks | transcript | held-quit ...]
      with a record open and a job running (a recording's job waits on its
      first fragment while "<data root>-hold-recognition" exists, and the
      jobs after it in the queue): New Recording, speech, then its Stop; an
      import chosen in the real file dialog; two clicks on other
      rows; then a held transcript arrives while its record's detail is
      open, and the three roads run again while the new jobs finish under
      open details; last, a recording's fragment held, so that the quit
      after the walk has to cancel its job. All five, in that order, when
      none is named.
  random <actions> [<seed>]
      that many actions drawn with the seed (else KORVELLO_WALK_SEED's, else
      a new one; printed first, and again on a failure): a row selected, New
      Recording, Stop, an import, a rename, a move to a folder, a deletion
      confirmed or cancelled, a tab of the detail, the settings, speech into
      the microphone, the recognition held or let go.

  window_lifetime_walk.py <scratch directory> roads [<road>...]
  window_lifetime_walk.py <scratch directory> random <actions> [<seed>]

Exits 0 when the host lived through the walk; prints each failure otherwise.
"""
import glob
import os
import random
import re
import subprocess
import sys
import time

import pyatspi
from atspi_walk import application, host_running, recognitions, showing, wait_for, wait_for_application, xdotool

scratch, mode = sys.argv[1], sys.argv[2]
library = os.path.join(scratch, "Korvello")
hold = library + "-hold-recognition"
media = os.path.join(scratch, "Harbour budget.m4a")
speech = os.path.join(scratch, "speech.wav")
ROWS = (pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_TREE_ITEM, pyatspi.ROLE_LIST_ITEM)
BUTTONS = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX)
failures = []
steps = []
timings = []  # (action, seconds, whether it did what it set out to)


class HostEnded(Exception):
    pass


def alive():
    if not host_running():
        raise HostEnded()
    return True


def enabled(node):
    try:
        return node is not None and node.getState().contains(pyatspi.STATE_ENABLED)
    except Exception:
        return False


def shown_nodes(root=None):
    """What is on screen under `root` (the application): a walk that skips
    hidden subtrees, which a full walk spends most of a step on."""
    pending = [root or application()]
    while pending:
        node = pending.pop()
        try:
            if node is None or not showing(node):
                continue
            yield node
            pending.extend(reversed([node.getChildAtIndex(index) for index in range(node.childCount)]))
        except Exception:
            continue


def shown(name, roles, root=None, enabled_only=False):
    for node in shown_nodes(root):
        try:
            if node.name == name and node.getRole() in roles and (not enabled_only or enabled(node)):
                return node
        except Exception:
            continue
    return None


def main_frame():
    for window in xdotool("search", "--onlyvisible", "--name", "^Korvello$"):
        return window
    return None


_sidebar = [None]


def sidebar():
    """The sidebar's tree of records and folders (kept while it is on screen)."""
    tree = _sidebar[0]
    try:
        if tree is not None and tree.name == "Recordings" and showing(tree):
            return tree
    except Exception:
        pass
    _sidebar[0] = shown("Recordings", (pyatspi.ROLE_TREE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_LIST))
    return _sidebar[0]


def rows():
    """The sidebar's rows in order, newest record first: records and folders
    (titles may repeat: every new record starts with the same one)."""
    tree = sidebar()
    found = []
    for index in range(tree.childCount if tree else 0):
        try:
            cell = tree.getChildAtIndex(index)
            if cell is not None and cell.getRole() in ROWS and cell.name and cell.name != "Recordings" and showing(cell):
                found.append(cell)
        except Exception:
            continue
    return found


def record_rows():
    """The records' rows: their description holds a date and a duration."""
    return [cell for cell in rows() if re.search(r"\d+/\d+/\d+, [\d:]+", cell.description or "")]


def row_named(title, cells=None):
    return next((cell for cell in (rows() if cells is None else cells) if cell.name == title), None)


def click(node, across=1 / 3):
    """A click at that part of the node's width, halfway down."""
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x, y = box.x + int(box.width * across), box.y + box.height // 2
    pyatspi.Registry.generateMouseEvent(x, y, "abs")
    pyatspi.Registry.generateMouseEvent(x, y, "b1c")


def act(node):
    """The node's press action (a click for what has none)."""
    action = node.queryAction()
    names = [action.getName(index) for index in range(action.nActions)]
    for wanted in ("Press", "press", "Toggle", "toggle", "click"):
        if wanted in names:
            action.doAction(names.index(wanted))
            return
    click(node)


def key(*names):
    xdotool("key", "--clearmodifiers", *names)


def focus_main():
    window = main_frame()
    if window:
        xdotool("windowactivate", "--sync", window)


def other_windows():
    """The host's shown windows besides the main one (dialogs, sheets)."""
    app = application()
    found = []
    for index in range(app.childCount if app else 0):
        window = app.getChildAtIndex(index)
        if window is not None and window.name not in ("Korvello", "Recording") and showing(window):
            found.append(window)
    return found


def close_strays():
    """Cancels what an action left open, so that the next one reaches the window."""
    if sidebar() is None:
        back = shown("Back to Recordings", BUTTONS)
        if back is not None:
            act(back)
    for _ in range(3):
        strays = other_windows()
        if not strays:
            return
        for window in strays:
            cancel = shown("Cancel", BUTTONS, window)
            if cancel is not None:
                act(cancel)
            else:
                key("Escape")
        time.sleep(0.3)


def settle(seconds=0.25):
    """Lets the window take the action in; fails when the host has ended."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        alive()
        time.sleep(0.1)
    alive()


# ---- The actions, each a user's gesture. Each says what it did, or after a
# colon why it could not (the control was not offered, a window did not come).

def select(title=None, chooser=random):
    found = rows()
    if not found:
        return "select: no rows"
    cell = row_named(title, found) if title else None
    cell = cell or chooser.choice(found)
    name = cell.name
    click(cell)
    return "select %r" % name


def new_recording():
    button = shown("New Recording", (pyatspi.ROLE_PUSH_BUTTON,), enabled_only=True)
    if button is None:
        return "new recording: not offered"
    act(button)
    return "new recording"


def stop():
    """The running recording's Stop, in its detail (its row opened first)."""
    button = shown("Stop", BUTTONS, enabled_only=True)
    if button is None:
        recording = next((cell for cell in record_rows() if "Recording" in (cell.description or "")), None)
        if recording is None:
            return "stop: nothing records"
        click(recording)
        button = wait_for(lambda: shown("Stop", BUTTONS, enabled_only=True), 5)
    if button is None:
        return "stop: no Stop in the recording's detail"
    act(button)
    return "stop"


def import_media():
    menu = shown("Import Recording…", (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_PUSH_BUTTON_MENU), enabled_only=True)
    if menu is None:
        return "import: not offered"
    click(menu, 0.5)
    entry = wait_for(lambda: shown("Import Recording…", (pyatspi.ROLE_MENU_ITEM,)), 5)
    if entry is None:
        key("Escape")
        return "import: no menu"
    act(entry)
    field = wait_for(lambda: next((w for w in other_windows() if shown("File name:", (pyatspi.ROLE_TEXT,), w)), None), 10)
    if field is None:
        return "import: no file dialog"
    name = shown("File name:", (pyatspi.ROLE_TEXT,), field)
    name.queryEditableText().setTextContents(media)
    wait_for(lambda: name.queryText().getText(0, -1) == media, 5)
    button = wait_for(lambda: shown("Import", (pyatspi.ROLE_PUSH_BUTTON,), field, enabled_only=True), 5)
    if button is None:
        return "import: the dialog offers no Import"
    act(button)
    return "import"


def inside(node, area):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    bounds = area.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return bounds.x <= box.x and box.x + box.width <= bounds.x + bounds.width and \
        bounds.y <= box.y and box.y + box.height <= bounds.y + bounds.height


def sidebar_title_editor():
    """The row's title editor: over the sidebar (the detail has one of that name too)."""
    tree = sidebar()
    return next((node for node in shown_nodes() if node.name == "Title"
                 and node.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY) and tree is not None
                 and inside(node, tree)), None)


def rename(chooser=random):
    found = record_rows()
    if not found:
        return "rename: no records"
    cell = chooser.choice(found)
    title = cell.name
    click(cell)
    settle(0.3)
    key("F2")
    editor = wait_for(sidebar_title_editor, 3)
    if editor is None:
        return "rename %r: no editor" % title
    new = "%s %d" % (chooser.choice(("Review", "Sync", "Call", "Plan")), chooser.randrange(100))
    editor.queryEditableText().setTextContents(new)
    key(chooser.choice(("Return", "Return", "Escape")))
    return "rename %r to %r" % (title, new)


def move(chooser=random):
    """A record moved to a folder (or out of one) through its detail's actions
    menu: the sidebar row's menu is a popup the accessibility tree does not show."""
    found = record_rows()
    if not found:
        return "move: no records"
    cell = chooser.choice(found)
    title = cell.name
    click(cell)
    menu = wait_for(lambda: shown("Recording Actions", BUTTONS + (pyatspi.ROLE_PUSH_BUTTON_MENU,), enabled_only=True), 5)
    if menu is None:
        return "move %r: no actions menu" % title
    act(menu)
    submenu = wait_for(lambda: shown("Move to Folder", (pyatspi.ROLE_MENU, pyatspi.ROLE_MENU_ITEM)), 3)
    if submenu is None:
        key("Escape")
        return "move %r: no Move to Folder" % title
    act(submenu)
    targets = wait_for(lambda: [item for item in shown_nodes(submenu) if item is not submenu and enabled(item)
                                and item.getRole() in (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM,
                                                       pyatspi.ROLE_RADIO_MENU_ITEM)
                                and item.name and not item.name.endswith("…")], 3)
    if not targets:
        key("Escape", "Escape")
        return "move %r: no folder to move to" % title
    target = chooser.choice(targets)
    name = target.name.strip()
    act(target)
    return "move %r to %r" % (title, name)


def delete(chooser=random):
    found = record_rows()
    if not found:
        return "delete: no records"
    cell = chooser.choice(found)
    title = cell.name
    click(cell)
    settle(0.3)
    key("Delete")
    answer = chooser.choice(("Delete", "Cancel"))
    button = wait_for(lambda: next((b for w in other_windows() for b in [shown(answer, BUTTONS, w)] if b), None), 3)
    if button is None:
        return "delete %r: no confirmation" % title
    act(button)
    return "delete %r (%s)" % (title, answer)


def tab(chooser=random, name=None):
    name = name or chooser.choice(("Summary", "Notes", "Transcription"))
    segment = shown(name, BUTTONS, enabled_only=True)
    if segment is None:
        return "tab %s: no detail" % name
    act(segment)
    return "tab %s" % name


def settings(chooser=random):
    """The settings in place of the library, a section of them, and back."""
    button = shown("Settings", (pyatspi.ROLE_PUSH_BUTTON,), enabled_only=True)
    if button is None:
        return "settings: not shown"
    act(button)
    back = wait_for(lambda: shown("Back to Recordings", BUTTONS), 5)
    if back is None:
        return "settings: no way back"
    section = chooser.choice(("Recording", "Account", "About", "General"))
    row = shown(section, BUTTONS)
    if row is not None:
        act(row)
        settle(0.3)
    act(back)
    return "settings %s" % section


speakers = []


def speak():
    """Speech into the microphone, while the walk goes on."""
    speakers.append(subprocess.Popen(["paplay", "--device=mic.in", speech], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL))
    return "speech"


def toggle_hold():
    if os.path.exists(hold):
        os.remove(hold)
        return "recognition let go"
    open(hold, "w", encoding="utf-8").close()
    return "recognition held"


def step(action, *arguments):
    """Runs one action, notes it, and fails the walk when the host has ended."""
    started = time.monotonic()
    try:
        done = action(*arguments)
    except HostEnded:
        raise
    except Exception as error:  # a control that vanished under the gesture
        done = "%s: %s" % (action.__name__, error.__class__.__name__)
    steps.append(done)
    timings.append((action.__name__, time.monotonic() - started, ":" not in done))
    settle()
    return done


def processing():
    """A record's row says its job runs."""
    return next((cell for cell in record_rows() if "Processing" in (cell.description or "")), None)


def transcripts_written_since(moment):
    """The records' transcripts written after that moment (time.time()); an
    import's may be empty (the scripted engine answers whole files so)."""
    found = glob.glob(os.path.join(scratch, "Korvello", "records", "**", "*-transcript.md"), recursive=True)
    return [path for path in found if os.path.getmtime(path) > moment]


def detail_open(title):
    """The detail of that record is on screen: its title editor holds it."""
    editor = shown("Title", (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY))
    try:
        return editor is not None and editor.queryText().getText(0, -1) == title
    except Exception:
        return False


class Roads:
    """The roads a user takes that replace the record detail, each with a
    record open; the records they make keep their jobs waiting while
    recognition is held."""

    def __init__(self):
        self.rng = random.Random(0)
        self.made = 0  # records the roads made; the newest is the sidebar's first

    def open(self, title):
        step(select, title, self.rng)
        if not wait_for(lambda: detail_open(title), 10):
            failures.append("the detail of %r did not open" % title)

    def made_one(self, road, count):
        """The road made a record: one more record row than `count`."""
        if wait_for(lambda: len(record_rows()) > count, 30) is None:
            failures.append("%s made no record (%s)" % (road, steps[-1]))
            return False
        self.made += 1
        return True

    def new_recording(self, title="Standup"):
        self.open(title)
        count = len(record_rows())
        step(new_recording)
        if not self.made_one("New Recording", count):
            return
        if wait_for(lambda: shown("Stop", BUTTONS, enabled_only=True), 15) is None:
            failures.append("the recording's detail shows no Stop")
        # Speech, so that its job has a fragment to recognize (and to hold).
        subprocess.run(["paplay", "--device=mic.in", speech], check=False)
        stopped = time.time()
        step(stop)
        # Held, the job shows as running; let go, it may end before a look
        # finds it so, and its transcript tells that it ran.
        if wait_for(lambda: processing() or transcripts_written_since(stopped), 60) is None:
            failures.append("no job runs after the recording's Stop")

    def import_media(self, title="Retro"):
        if title:
            self.open(title)
        count = len(record_rows())
        step(import_media)
        self.made_one("the import", count)

    def clicks(self):
        """Two clicks on other rows after an import (one made with nothing
        open when none was made yet)."""
        if not self.made:
            self.import_media(None)
        step(select, "Kickoff", self.rng)
        step(select, "Client call", self.rng)

    def transcript(self):
        """A held transcript arrives while its record's detail is open, then
        the other roads run while the new jobs finish under open details."""
        if not self.made:
            self.import_media()
        newest = (record_rows() or [None])[0]
        if newest is None:
            return
        title = newest.name
        click(newest)
        settle()
        if not wait_for(lambda: detail_open(title), 10):
            failures.append("the detail of the newest record did not open")
        step(tab, self.rng, "Transcription")
        released = time.time()
        step(toggle_hold)
        # Every record the roads made gets its transcript, the open one's last.
        if wait_for(lambda: len(transcripts_written_since(released)) >= self.made, 60) is None:
            failures.append("%d of %d transcripts arrived once recognition was let go"
                            % (len(transcripts_written_since(released)), self.made))
        self.new_recording("Kickoff")
        self.import_media("Standup")
        self.clicks()
        settle(3)

    def held_quit(self):
        """Leaves a recording's first fragment held when the walk ends."""
        if not os.path.exists(hold):
            step(toggle_hold)
        before = recognitions(library)
        self.new_recording("Kickoff")
        if wait_for(lambda: recognitions(library) > before, 60) is None:
            failures.append("no fragment is held before the quit")


def roads(names):
    road = Roads()
    by_name = {"new-recording": road.new_recording, "import": road.import_media, "clicks": road.clicks,
               "transcript": road.transcript, "held-quit": road.held_quit}
    for name in names or by_name:
        by_name[name]()


def random_walk(count, seed):
    rng = random.Random(seed)
    actions = [(select, 6), (new_recording, 2), (stop, 2), (import_media, 1), (rename, 2), (move, 2), (delete, 1),
               (tab, 3), (settings, 1), (speak, 1), (toggle_hold, 1)]
    population = [action for action, weight in actions for _ in range(weight)]
    for _ in range(count):
        action = rng.choice(population)
        if action in (select, rename, move, delete, tab, settings):
            step(action, *([None, rng] if action is select else [rng]))
        else:
            step(action)
        close_strays()
        # Every tenth action lets the windows and jobs catch up a moment.
        if len(steps) % 10 == 0:
            settle(1)
            focus_main()


if wait_for_application() is None:
    print("no accessible application")
    sys.exit(1)
window = wait_for(main_frame, 30)
if window is None or wait_for(lambda: row_named("Standup"), 30) is None:
    print("the window shows no library")
    sys.exit(1)
focus_main()
seed = None
try:
    if mode == "roads":
        roads(sys.argv[3:])
    else:
        count = int(sys.argv[3])
        seed = int(sys.argv[4]) if len(sys.argv) > 4 else int(
            os.environ.get("KORVELLO_WALK_SEED") or random.SystemRandom().randrange(1 << 31))
        print("random window walk: seed %d, %d actions" % (seed, count), flush=True)
        random_walk(count, seed)
except HostEnded:
    failures.append("the host ended after: %s" % "; ".join(steps[-8:]))
for speaker in speakers:
    speaker.kill()
    speaker.wait()

# What the walk did: per action, how often it ran, how often it got through
# and the seconds it took.
summary = {}
for name, seconds, done in timings:
    runs, through, total = summary.get(name, (0, 0, 0.0))
    summary[name] = (runs + 1, through + done, total + seconds)
print("actions: " + ", ".join("%s %d/%d %.0fs" % (name, through, runs, total)
                              for name, (runs, through, total) in sorted(summary.items())))
# The reasons the others did not get through.
reasons = {}
for done in steps:
    if ":" in done:
        reason = re.sub(r"'[^']*'|\"[^\"]*\"", "…", done)
        reasons[reason] = reasons.get(reason, 0) + 1
if reasons:
    print("not through: " + "; ".join("%s (%d)" % item for item in sorted(reasons.items())))
for failure in failures:
    print(failure)
if failures and seed is not None:
    print("random window walk: seed %d (KORVELLO_WALK_SEED=%d repeats it)" % (seed, seed))
sys.exit(1 if failures else 0)
