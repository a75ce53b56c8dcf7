#!/usr/bin/python3
"""Walks what the running shell host's window says (AT-SPI), in a build that
names no summary, feedback or update service, on a desktop without a file
manager, over the sidebar filler's transcribed library whose "Retro" could
not tell its speakers apart, whose "Standup" has no audio file left and whose
"Kickoff" was found to hold no speech:

  window_texts_walk.py <Retro's directory>

Each check of the table is a step a user takes and the text the window must
then show (or must not). Exits 0 when every check passes; prints each
failure otherwise.
"""
import subprocess
import sys

import pyatspi
from atspi_walk import activate_window, application, find_shown, nodes, press, shown_nodes, wait_for, wait_for_application

BUTTONS = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_PUSH_BUTTON_MENU)
ITEMS = (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_MENU)
SERVICE_CAPTIONS = ("Audio source", "Recording engine", "Language", "Transcription", "Engine", "Model",
                    "Configuration")
failures = []


def label(text):
    return find_shown(text, (pyatspi.ROLE_LABEL,))


def click(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x, y = box.x + box.width // 2, box.y + box.height // 2
    pyatspi.Registry.generateMouseEvent(x, y, "abs")
    pyatspi.Registry.generateMouseEvent(x, y, "b1c")


def escape():
    subprocess.run(["xdotool", "key", "Escape"], check=False)


# ---- The steps, each returning what the window then shows --------------------------

def menu_entries():
    """The entries of the menu bar's application menu, shown or not."""
    bar = next((node for node in nodes() if node.getRole() == pyatspi.ROLE_MENU_BAR), None)
    menu = bar and next((bar.getChildAtIndex(i) for i in range(bar.childCount)
                         if bar.getChildAtIndex(i).name == "Korvello"), None)
    if menu is None:
        return {}
    entries = {}
    # The bar's item holds the menu, which holds the entries.
    for holder in [menu] + [menu.getChildAtIndex(i) for i in range(menu.childCount)]:
        for index in range(holder.childCount):
            child = holder.getChildAtIndex(index)
            if child.getRole() == pyatspi.ROLE_MENU_ITEM:
                entries[child.name] = child
    return entries


def application_menu():
    return wait_for(lambda: {"About Korvello", "Settings…", "Quit Korvello"} <= set(menu_entries()), 5)


def about_page():
    item = menu_entries().get("About Korvello")
    if item is None:
        return None
    press(item)
    return wait_for(lambda: label("No feedback service is set up for this build.")
                    and label("No update feed is set up for this build."))


def about_page_updates():
    """Without a feed nothing is checked: the toggle is off and disabled
    with the reason, and no text says that updates are checked or installed."""
    toggle = find_shown("Update automatically", BUTTONS)
    if toggle is None:
        return None
    states = toggle.getState()
    if states.contains(pyatspi.STATE_ENABLED) or states.contains(pyatspi.STATE_CHECKED):
        return None
    if toggle.description != "No update feed is set up for this build.":
        return None
    said = [node.name for node in shown_nodes() if node.getRole() == pyatspi.ROLE_LABEL]
    return not any("checks" in text.lower() and "update" in text.lower() or "install" in text.lower()
                   for text in said)


def account_page():
    row = wait_for(lambda: find_shown("Account", BUTTONS))
    if row is None:
        return None
    press(row)
    return wait_for(lambda: label("The summary server is not set up.") and label("Checking access…") is None)


def back_to_records():
    back = wait_for(lambda: find_shown("Back to Recordings", BUTTONS))
    if back is not None:
        press(back)
    return wait_for(lambda: find_shown("Retro", (pyatspi.ROLE_TREE_ITEM, pyatspi.ROLE_TABLE_CELL)))


def attribution_warning():
    click(find_shown("Retro", (pyatspi.ROLE_TREE_ITEM, pyatspi.ROLE_TABLE_CELL)))
    tab = wait_for(lambda: find_shown("Transcription", BUTTONS))
    if tab is None:
        return None
    press(tab)
    return wait_for(lambda: label("Speakers could not be told apart."))


def audio_deleted():
    """A transcribed record whose audio is gone says it was deleted after
    transcription, and offers no Try Again."""
    click(find_shown("Standup", (pyatspi.ROLE_TREE_ITEM, pyatspi.ROLE_TABLE_CELL)))
    tab = wait_for(lambda: find_shown("Transcription", BUTTONS))
    if tab is None:
        return None
    press(tab)
    said = wait_for(lambda: next((node for node in shown_nodes() if node.getRole() == pyatspi.ROLE_LABEL
                                  and (node.name or "").startswith("The audio of this recording was deleted")), None))
    return said and find_shown("Try Again", BUTTONS) is None


def no_speech():
    """A record whose transcription found no speech says so where its
    transcript would be, and its row's state says it too."""
    row = find_shown("Kickoff", (pyatspi.ROLE_TREE_ITEM, pyatspi.ROLE_TABLE_CELL))
    if row is None or "No speech was found." not in (row.description or ""):
        return None
    click(row)
    tab = wait_for(lambda: find_shown("Transcription", BUTTONS))
    if tab is None:
        return None
    press(tab)
    return wait_for(lambda: label("No speech was found."))


def tab_menu_named_by_action():
    """The menu beside the selected tab is named by what it does: one
    button only is called after the tab."""
    named_after_tab = [node for node in shown_nodes() if node.name == "Transcription" and node.getRole() in BUTTONS]
    return len(named_after_tab) == 1 and show_menu("Copy Transcript", "Copy Transcript")


def show_menu(name, *entries):
    """The menu button of that name opens through its ShowMenu action, as
    assistive technology opens it, and lists the entries; it is closed again."""
    def actions(node):
        try:
            action = node.queryAction()
        except NotImplementedError:
            return None, []
        return action, [action.getName(index) for index in range(action.nActions)]

    chevron = wait_for(lambda: next((node for node in shown_nodes() if node.name == name
                                     and "ShowMenu" in actions(node)[1]), None), 5)
    if chevron is None:
        return None
    action, names = actions(chevron)
    action.doAction(names.index("ShowMenu"))
    found = wait_for(lambda: all(find_shown(entry, ITEMS) for entry in entries), 5)
    escape()
    wait_for(lambda: find_shown(entries[0], ITEMS) is None, 5)
    return found


def service_information():
    info = wait_for(lambda: find_shown("Service Information", BUTTONS))
    if info is None:
        return None
    press(info)
    panel = wait_for(lambda: next((node for node in shown_nodes() if node.name == "Service Information"
                                   and node.getRole() not in BUTTONS), None), 5)
    found = panel is not None and wait_for(lambda: find_shown("Copy Service Information", BUTTONS), 5)
    # Each field is read as its caption with its value, never the caption alone.
    said = panel is not None and [node.name for node in shown_nodes(panel) if node.getRole() == pyatspi.ROLE_LABEL]
    escape()
    return found and "Audio source: Recorded" in said and not set(said) & set(SERVICE_CAPTIONS)


def folder_failure(directory):
    show = wait_for(lambda: find_shown("Show in File Manager", BUTTONS))
    if show is None:
        return None
    press(show)
    return wait_for(lambda: label("The folder %s could not be opened: no file manager was found." % directory))


def record_menu():
    menu = wait_for(lambda: find_shown("Recording Actions", BUTTONS))
    if menu is None:
        return None
    click(menu)
    found = wait_for(lambda: find_shown("Rename", ITEMS), 5) and find_shown("Rename Folder", ITEMS) is None
    return found and find_shown("Generate Summary", ITEMS)


def no_summary_offer():
    """Without a summary service the menu's entry cannot be chosen, and says
    why to assistive technology, which does not hover."""
    item = find_shown("Generate Summary", ITEMS)
    found = item is not None and not item.getState().contains(pyatspi.STATE_ENABLED)
    said = item.description if item is not None else None
    escape()
    return found and said == "The summary server is not set up."


CHECKS = [
    ("the application menu holds About Korvello, Settings… and Quit Korvello", application_menu),
    ("About says that no feedback service and no update feed are set up", about_page),
    ("without a feed, About says nothing of checks and disables its toggle with the reason", about_page_updates),
    ("the Account page says that no summary server is set up, not that it checks", account_page),
    ("the settings close", back_to_records),
    ("a record whose diarization failed says its speakers could not be told apart", attribution_warning),
    ("the tab's menu is named by what it does, opens through ShowMenu and lists its entries",
     tab_menu_named_by_action),
    ("the import menu opens through ShowMenu", lambda: show_menu("Import Recording…", "Import Recording…")),
    ("the row's menu opens through ShowMenu and lists its entries",
     lambda: show_menu("Recording Actions: Retro", "Rename", "Move to Folder", "Delete")),
    ("the Service Information panel is in the accessibility tree, each value read with its caption",
     service_information),
    ("a folder that cannot be opened is named with the reason", lambda: folder_failure(sys.argv[1])),
    ("a record's menu says Rename, not Rename Folder", record_menu),
    ("without a summary service, Generate Summary cannot be chosen and its description says why", no_summary_offer),
    ("a record whose audio was deleted after transcription says so and offers no retry", audio_deleted),
    ("a record whose transcription found no speech says so in its row and where its transcript would be",
     no_speech),
]

if wait_for_application() is None:
    print("no accessible application")
    sys.exit(1)
if wait_for(lambda: find_shown("Retro", (pyatspi.ROLE_TREE_ITEM, pyatspi.ROLE_TABLE_CELL)), 40) is None:
    print("no row for Retro")
    sys.exit(1)
activate_window("Korvello")
for description, step in CHECKS:
    if not step():
        failures.append("%s: %r" % (description, sorted({node.name for node in shown_nodes() if node.name})))
        break
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
