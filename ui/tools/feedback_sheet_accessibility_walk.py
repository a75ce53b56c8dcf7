#!/usr/bin/python3
"""Walks the feedback sheet of the running shell host (AT-SPI): every
control of the sheet is found by its accessible name and role, every button,
check box and text field in it has a name, the reply address typed through
the editable-text interface shows the clear button, whose action empties the
field, and the diagnostics check box's action checks it.

Exits 0 when every check passes; prints each failure otherwise.
"""
import sys

import pyatspi
from atspi_walk import application, showing, wait_for, wait_for_application, walk

failures = []

EXPECTED = [
    ("Description", pyatspi.ROLE_TEXT),
    ("Attach…", pyatspi.ROLE_PUSH_BUTTON),
    ("Include diagnostics", pyatspi.ROLE_CHECK_BOX),
    ("Reply email", pyatspi.ROLE_TEXT),
    ("Cancel", pyatspi.ROLE_PUSH_BUTTON),
    ("Send", pyatspi.ROLE_PUSH_BUTTON),
]
CONTROL_ROLES = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY)


def sheet():
    found = []
    walk(application(), found)
    for node in found:
        if node.getRole() == pyatspi.ROLE_DIALOG and node.name == "Send Feedback" and showing(node):
            return node
    return None


def controls(root):
    found = []
    walk(root, found)
    return [node for node in found if showing(node)]


def find(root, name, role):
    return next((node for node in controls(root) if node.name == name and node.getRole() == role), None)


def press(node):
    action = node.queryAction()
    for index in range(action.nActions):
        if action.getName(index) in ("Press", "press", "click", "Toggle", "toggle"):
            action.doAction(index)
            return
    action.doAction(0)


if wait_for_application() is None:
    print("no accessible application")
    sys.exit(1)
dialog = wait_for(sheet)
if dialog is None:
    print("no feedback sheet")
    sys.exit(1)

for name, role in EXPECTED:
    if wait_for(lambda: find(dialog, name, role), 10) is None:
        failures.append("no control named %r with role %s" % (name, role))

for node in wait_for(lambda: controls(dialog)) or []:
    if node.getRole() in CONTROL_ROLES and not node.name:
        failures.append("a nameless %s" % node.getRoleName())

email = find(dialog, "Reply email", pyatspi.ROLE_TEXT)
if email is not None:
    email.queryEditableText().setTextContents("ana@example.org")
    clear = wait_for(lambda: find(dialog, "Clear Email", pyatspi.ROLE_PUSH_BUTTON), 5)
    if clear is None:
        failures.append("no clear button once an address is typed")
    else:
        press(clear)
        if not wait_for(lambda: email.queryText().getText(0, -1) == "", 5):
            failures.append("the clear button left the address")

diagnostics = find(dialog, "Include diagnostics", pyatspi.ROLE_CHECK_BOX)
if diagnostics is not None:
    press(diagnostics)
    if not wait_for(lambda: diagnostics.getState().contains(pyatspi.STATE_CHECKED), 5):
        failures.append("the diagnostics check box did not check")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
