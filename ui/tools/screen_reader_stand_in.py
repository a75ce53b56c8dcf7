#!/usr/bin/python3
"""Listens on the accessibility bus as a screen reader does: hears every
object, window and focus event and asks the object each one names (and the
child a children-changed event names) about itself, as a reader asks what
to say. A window that announces an object and then deletes it, or keeps it
when it is no longer valid, is asked about it all the same. Creates
<ready file> once it listens; runs until it is stopped or the bus goes.

  screen_reader_stand_in.py <ready file>
"""
import sys

import pyatspi


def ask(node):
    try:
        node.name
        node.getRole()
        node.getState()
        node.getIndexInParent()
    except Exception:
        # Gone already: a reader says nothing of it.
        pass


def heard(event):
    ask(event.source)
    if event.type.startswith("object:children-changed") and isinstance(event.any_data, pyatspi.Accessible):
        ask(event.any_data)


pyatspi.Registry.registerEventListener(heard, "object", "window", "focus")
open(sys.argv[1], "w").close()
pyatspi.Registry.start()
