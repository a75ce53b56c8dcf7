#!/usr/bin/python3
"""Walks the first screen and the settings of the running shell host
(AT-SPI).

  settings_accessibility_walk.py install <models directory>
    The first screen shows the model installation prompt, saying under
    Install that the audio is deleted after transcription, as a new
    installation does (and the recording section's caption says so beside
    its toggle); the sidebar's
    Settings control, found by its accessible name, opens the settings; each
    of the five sections opens from its row and every control shown on it
    (and on the prompt) has a name, and no item of a closed combo box's list
    is showing; each other section, opened after the
    recording section was scrolled to its bottom, opens at its top with a
    scroll range of its own; going from section to section tells the
    stand-in screen reader (KORVELLO_HEARD, what it heard) of no new
    choice in any combo box; Install on the recording section's
    model card downloads and verifies the model into the models directory
    and the card goes; Back to Recordings shows the first screen again, now
    saying the model is installed.
  settings_accessibility_walk.py relaunch <models directory>
    A new launch over the installed model opens on the empty state.
  settings_accessibility_walk.py damage <models directory>
    Run before a launch, not against one: flips a byte of the installed
    model in place, keeping its size, inode and modification time.
  settings_accessibility_walk.py damaged <models directory>
    A launch over that damaged model says so on the first screen and on the
    settings' model card, both offering Install; Install on the first screen
    says, under "Downloading…", that it installs the model (not that it checks
    the installed ones), puts the served bytes back and the first screen says
    it is installed.

After each installation nothing of its scaffolding stays in the models
directory ("models/.installing"), and the models directory is private.

Exits 0 when every check passes; prints each failure otherwise.
"""
import os
import stat
import sys
import time

import pyatspi
from atspi_walk import application, showing, wait_for, wait_for_application, walk

MODEL_FILE = "ggml-test-model.bin"
MODEL_SIZE = 512 * 1024
# What the shell host serves as the model.
MODEL_BYTES = bytes(((i * 7 + i // 251) & 0xFF) for i in range(MODEL_SIZE))
DAMAGED = "The installed files are damaged. Install them again."
CHECK_FAILED = "Could not check the model."
SECTIONS = ["Recording", "Codex", "Appearance", "About", "Account"]
CONTROL_ROLES = (
    pyatspi.ROLE_PUSH_BUTTON,
    pyatspi.ROLE_TOGGLE_BUTTON,
    pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_COMBO_BOX,
    pyatspi.ROLE_RADIO_BUTTON,
    pyatspi.ROLE_TEXT,
    pyatspi.ROLE_ENTRY,
)
BUTTON_ROLES = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON)
AUDIO_DELETION_NOTICE = "The audio is deleted once transcribed (Settings \u203a Recording)."
DEFAULT_NOTE = "A new installation starts with this on"
DOWNLOADING = "Downloading\u2026"
INSTALLING = "Installing the speech model on this computer\u2026"
CHECKING_INSTALLED = "Checking the installed models\u2026"

failures = []


def shown():
    found = []
    walk(application(), found)
    return [node for node in found if showing(node)]


def find(name, roles):
    return next((node for node in shown() if node.name == name and node.getRole() in roles), None)


def label(text):
    return find(text, (pyatspi.ROLE_LABEL,))


def button(name):
    return find(name, BUTTON_ROLES)


def section_row(name):
    # A row is a checkable button: checked while its section is shown.
    return find(name, BUTTON_ROLES + (pyatspi.ROLE_CHECK_BOX,))


def press(node):
    action = node.queryAction()
    for index in range(action.nActions):
        if action.getName(index) in ("Press", "press", "click", "Toggle", "toggle"):
            action.doAction(index)
            return
    action.doAction(0)


def check_names(where):
    for node in shown():
        if node.getRole() in CONTROL_ROLES and not node.name:
            failures.append("a nameless %s on %s" % (node.getRoleName(), where))


def check_closed_lists(where):
    """A closed combo box's pop-up list shows none of its items."""
    for combo in shown():
        if combo.getRole() != pyatspi.ROLE_COMBO_BOX or combo.getState().contains(pyatspi.STATE_EXPANDED):
            continue
        inside = []
        walk(combo, inside)
        phantoms = [node for node in inside[1:] if showing(node)]
        if phantoms:
            box = extents(phantoms[0])
            failures.append("%d items of the closed list of %r on %s are showing, the first at %d,%d"
                            % (len(phantoms), combo.name, where, box.x, box.y))


def require(value, message):
    if not value:
        failures.append(message)
    return value


def installed(models):
    path = os.path.join(models, MODEL_FILE)
    return os.path.isfile(path) and os.path.getsize(path) == MODEL_SIZE


def intact(models):
    try:
        with open(os.path.join(models, MODEL_FILE), "rb") as handle:
            return handle.read() == MODEL_BYTES
    except OSError:
        return False


def check_tidy(models):
    require(not os.path.exists(os.path.join(models, ".installing")),
            "the installation left models/.installing behind")
    mode = stat.S_IMODE(os.lstat(models).st_mode)
    require(mode == 0o700, "the models directory is %o, not 700" % mode)


def damage(models):
    path = os.path.join(models, MODEL_FILE)
    before = os.stat(path)
    with open(path, "r+b") as handle:
        handle.seek(1000)
        byte = handle.read(1)
        handle.seek(1000)
        handle.write(bytes([byte[0] ^ 0xFF]))
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
    after = os.stat(path)
    if (after.st_ino, after.st_size, after.st_mtime_ns) != (before.st_ino, before.st_size, before.st_mtime_ns):
        print("the damage changed the file's identity")
        sys.exit(1)


def extents(node):
    return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


def content_scroll_bar():
    """The settings page's own vertical scroll bar: the tallest one shown
    (Qt tells no orientation: a vertical bar is taller than wide)."""
    bars = []
    for node in shown():
        if node.getRole() == pyatspi.ROLE_SCROLL_BAR:
            box = extents(node)
            if box.height > max(100, box.width):
                bars.append((box.height, node))
    return max(bars, key=lambda pair: pair[0])[1] if bars else None


def check_scrolling():
    """Each page opens at its top with its own scroll range, whatever the
    tall recording page was scrolled to before."""
    for section in SECTIONS[1:]:
        press(section_row("Recording"))
        bar = wait_for(lambda: label("Recording") and content_scroll_bar())
        if not require(bar, "the settings show no scroll bar: %r" % [
                (node.getRoleName(), node.getState().getStates(), tuple(extents(node)))
                for node in shown() if node.getRole() == pyatspi.ROLE_SCROLL_BAR]):
            return
        value = bar.queryValue()
        tall = value.maximumValue
        if not require(tall > 0, "the recording page cannot be scrolled in a 1280x800 window"):
            return
        value.currentValue = tall
        require(wait_for(lambda: value.currentValue == tall), "the recording page did not scroll to its bottom")
        press(section_row(section))
        heading = wait_for(lambda: label(section))
        if not require(heading, "no %r heading after the scrolled recording page" % section):
            continue
        require(wait_for(lambda: value.currentValue == 0, 5),
                "%s opens scrolled to %d, not at its top" % (section, value.currentValue))
        require(value.maximumValue < tall,
                "%s keeps the recording page's scroll range (%d)" % (section, value.maximumValue))
        area, box = extents(bar), extents(heading)
        require(area.y <= box.y and box.y + box.height <= area.y + area.height,
                "the %s heading is scrolled out of sight" % section)


def heard():
    with open(os.environ["KORVELLO_HEARD"], encoding="utf-8") as lines:
        return [line.rstrip("\n").split("\t") for line in lines]


def check_quiet_choices():
    """Another section changes no setting, so a screen reader hears of no
    combo box being filled again or choosing anew."""
    before = len(heard())
    for section in ("Codex", "Appearance", "Recording"):
        press(section_row(section))
        wait_for(lambda: label(section) and section_row(section).getState().contains(pyatspi.STATE_CHECKED))
    # The reader hears the window a moment later: the last row's check is
    # among the last things told.
    wait_for(lambda: any(event[0].startswith("object:state-changed:checked") and event[2] == "Recording"
                         for event in heard()[before:]), 5)
    time.sleep(0.5)
    told = heard()[before:]
    if not require(any(event[0].startswith("object:state-changed:checked") and event[2] == "Recording"
                       for event in told), "the screen reader stand-in heard no section row being checked"):
        return
    noisy = sorted({(event[0], event[2]) for event in told if event[1] == "combo box"
                    and (event[0].startswith("object:selection-changed")
                         or event[0].startswith("object:property-change:accessible-name"))})
    require(not noisy, "going from section to section, the screen reader hears new choices in %r" % noisy)


def install_phase(models):
    if not require(wait_for(lambda: label("Install the Transcription Model")), "no installation prompt"):
        return
    require(wait_for(lambda: button("Install")), "the prompt offers no Install")
    require(label(AUDIO_DELETION_NOTICE), "the first screen does not say what happens to the audio")
    check_names("the first screen")

    settings = wait_for(lambda: button("Settings"))
    if not require(settings, "no Settings control in the sidebar"):
        return
    press(settings)
    if not require(wait_for(lambda: button("Back to Recordings")), "Settings did not open the settings"):
        return
    for section in SECTIONS:
        row = wait_for(lambda: section_row(section))
        if not require(row, "no section row %r" % section):
            continue
        press(row)
        heading = wait_for(lambda: label(section) and row.getState().contains(pyatspi.STATE_CHECKED))
        require(heading, "the %s row shows no %r heading, or is not marked as shown" % (section, section))
        check_names("the %s section" % section)
        check_closed_lists("the %s section" % section)

    check_scrolling()
    check_quiet_choices()

    press(section_row("Recording"))
    require(wait_for(lambda: next((node for node in shown() if node.getRole() == pyatspi.ROLE_LABEL
                                   and DEFAULT_NOTE in (node.name or "")), None)),
            "the recording section does not say beside its toggle that a new installation deletes the audio")
    install = wait_for(lambda: button("Install"))
    if not require(install, "the model card offers no Install"):
        return
    require(label("Not installed"), "the card does not say the model is missing")
    press(install)
    require(wait_for(lambda: installed(models), 60), "the model was not installed")
    require(wait_for(lambda: button("Install") is None and label("Not installed") is None, 20),
            "the card stays after the installation")
    check_tidy(models)

    press(button("Back to Recordings"))
    require(wait_for(lambda: label("Installed")), "the first screen does not say the model is installed")
    require(wait_for(lambda: label("The model is installed. You can start recording.")),
            "the first screen does not offer recording")
    require(button("Install") is None, "the first screen still offers Install")


def damaged_phase(models):
    if not require(wait_for(lambda: label(DAMAGED), 30), "the first screen does not say the model is damaged"):
        return
    require(wait_for(lambda: button("Install")), "the first screen offers no Install for the damaged model")
    # The files were checked and found damaged: nothing may say the check failed.
    require(label(CHECK_FAILED) is None, "the damaged-model screen also says %r" % CHECK_FAILED)

    press(wait_for(lambda: button("Settings")))
    row = wait_for(lambda: section_row("Recording"))
    if not require(row, "Settings did not open the settings"):
        return
    press(row)
    require(wait_for(lambda: label(DAMAGED)), "the model card does not say the model is damaged")
    require(wait_for(lambda: button("Install")), "the model card offers no Install for the damaged model")
    press(button("Back to Recordings"))

    install = wait_for(lambda: label(DAMAGED) and button("Install"))
    if not require(install, "the first screen lost its Install"):
        return
    press(install)
    # The first screen's message while the download runs says what runs.
    require(wait_for(lambda: label(DOWNLOADING), 20), "the first screen does not say it downloads")
    # One look at the screen for both texts: the subtitle may follow the
    # title a moment later on a loaded machine.
    def installing_shown():
        names = {node.name for node in shown() if node.getRole() == pyatspi.ROLE_LABEL}
        return INSTALLING in names and CHECKING_INSTALLED not in names
    require(wait_for(installing_shown, 10),
            "the message under %r is not %r" % (DOWNLOADING, INSTALLING))
    require(wait_for(lambda: intact(models), 60), "Install did not put the served model back")
    require(wait_for(lambda: label("Installed"), 20), "the first screen does not say the model is installed")
    require(label(DAMAGED) is None, "the first screen still says the model is damaged")
    check_tidy(models)


def relaunch_phase(models):
    require(installed(models), "the model is gone after the relaunch")
    require(wait_for(lambda: label("No Recording Selected")), "the relaunch does not open on the empty state")
    require(label("Install the Transcription Model") is None, "the relaunch still shows the prompt")


phase, models = sys.argv[1], sys.argv[2]
if phase == "damage":
    damage(models)
    sys.exit(0)
if wait_for_application() is None:
    print("no accessible application")
    sys.exit(1)
if phase == "install":
    install_phase(models)
elif phase == "damaged":
    damaged_phase(models)
else:
    relaunch_phase(models)
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
