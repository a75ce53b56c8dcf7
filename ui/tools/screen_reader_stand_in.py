#!/usr/bin/python3
"""Listens on the accessibility bus as a screen reader does: hears every
object, window and focus event and asks the object each one names (and the
child a children-changed event names) about itself, as a reader asks what
to say. A window that announces an object and then deletes it, or keeps it
when it is no longer valid, is asked about it all the same. Creates
<ready file> once it listens; with <heard file>, writes there a line per
event, "<event type><TAB><role><TAB><name>" of its object. Runs until it is
stopped or the process that started it ends.

  screen_reader_stand_in.py <ready file> [<heard file>]
"""
import os
import sys

import pyatspi
from gi.repository import GLib

heard_file = open(sys.argv[2], "a", buffering=1, encoding="utf-8") if len(sys.argv) > 2 else None


def ask(node):
    """The object's role and name; None when it is gone already (a reader
    says nothing of it)."""
    try:
        said = (node.getRoleName(), node.name or "")
        node.getState()
        node.getIndexInParent()
        return said
    except Exception:
        return None


def heard(event):
    said = ask(event.source)
    if event.type.startswith("object:children-changed") and isinstance(event.any_data, pyatspi.Accessible):
        ask(event.any_data)
    if heard_file is not None:
        role, name = said or ("", "")
        heard_file.write("%s\t%s\t%s\n" % (event.type, role, name.replace("\n", " ")))


def while_started_by(starter):
    """Ends the listening once its starter is gone (a test stopped midway
    leaves no reader behind)."""
    if os.getppid() != starter:
        pyatspi.Registry.stop()
        return False
    return True


pyatspi.Registry.registerEventListener(heard, "object", "window", "focus")
GLib.timeout_add_seconds(1, while_started_by, os.getppid())
open(sys.argv[1], "w").close()
pyatspi.Registry.start()
