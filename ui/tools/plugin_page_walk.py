#!/usr/bin/python3
"""Walks the plug-in offer and the plug-in page of the running shell host
(AT-SPI), whose plug-in connection runs the real Codex command-line client
in a private CODEX_HOME.

  plugin_page_walk.py offer <preferences file>
    A first launch: the first screen offers the plug-in (Connect is
    showing) under the plug-in's title and what it offers, the offer is
    stored as made once it was on screen, and Connect connects.
  plugin_page_walk.py reasons <codex client> <codex home>
    The launch after the plug-in was turned off in Codex: the first screen
    makes no offer; the Codex page says the plug-in is turned off in Codex
    and offers Remove; Connect says so again rather than that it failed.
    Turned on again, Connect connects; removed with Codex's own command,
    the page says it was removed in Codex and offers Remove, which takes
    the application's marketplace out of Codex.
  plugin_page_walk.py missing <codex client>
    A launch whose Codex client is not there: Connect names the client and
    where it is looked for.
  plugin_page_walk.py connect
    Connect on the Codex page connects.
  plugin_page_walk.py leftover <codex client> <codex home> <data root>
    A launch over another library after the library that connected was
    deleted, its marketplace folder with it, in the same Codex home. With
    another program's marketplace whose folder is gone beside it, Connect
    names that one, its place and the command that removes it; that
    command run, Connect connects, and Codex's marketplace of that name is
    this library's.

Exits 0 when every check passes; prints each failure otherwise.
"""
import json
import os
import re
import subprocess
import sys

import pyatspi
from atspi_walk import application, find_shown, press, shown_nodes, wait_for, wait_for_application

DISABLED = ("The plug-in is turned off in Codex, so it cannot read the library. "
            "Turn it on in Codex and connect again, or remove it.")
REMOVED = ("The plug-in was removed in Codex, so it cannot read the library. Connect to install it again, "
           "or remove it to take Korvello's marketplace out of Codex as well.")
OFFER = "Connect the Korvello plug-in to Codex so that Codex can search and read the meetings in your library."
BUTTONS = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX)
failures = []


def button(name):
    return find_shown(name, BUTTONS)


def label(text):
    return find_shown(text, (pyatspi.ROLE_LABEL,))


def labels():
    return [node.name for node in shown_nodes() if node.getRole() == pyatspi.ROLE_LABEL]


def require(value, message):
    if not value:
        failures.append(message)
    return value


def open_codex_page():
    settings = wait_for(lambda: button("Settings"))
    if not require(settings, "no Settings control in the sidebar"):
        return False
    press(settings)
    row = wait_for(lambda: button("Codex"))
    if not require(row, "no Codex section"):
        return False
    press(row)
    return require(wait_for(lambda: label("Codex Plug-in")), "the Codex section shows no plug-in row")


def settled():
    """No connect or removal runs: its progress button is gone."""
    return not any(node.name in ("Connecting…", "Removing…") for node in shown_nodes())


def offer_phase(preferences):
    connect = wait_for(lambda: button("Connect"), 40)
    if not require(connect, "the first launch's first screen offers no plug-in"):
        return
    require(label("Codex Plug-in") and label(OFFER),
            "the first screen's Connect does not say what it connects: %r" % labels())

    def stored():
        try:
            with open(preferences, encoding="utf-8") as handle:
                return json.load(handle).get("hasOfferedCodexPlugin") is True
        except (OSError, ValueError):
            return False
    require(wait_for(stored), "the offer on screen was not stored as made")
    press(connect)
    require(wait_for(lambda: label("Connected"), 60), "Connect on the first screen did not connect: %r" % labels())


def set_enabled(codex_home, enabled):
    path = os.path.join(codex_home, "config.toml")
    with open(path, encoding="utf-8") as handle:
        text = handle.read()
    changed = re.sub(r'(\[plugins\."korvello@korvello-local"\]\s*\nenabled = )(true|false)',
                     r"\g<1>" + ("true" if enabled else "false"), text)
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(changed)


def reasons_phase(client, codex_home):
    require(wait_for(lambda: button("Settings")), "the window did not open")
    require(wait_for(lambda: label("Install the Transcription Model")), "no first screen")
    require(button("Connect") is None, "a later launch still offers the plug-in on the first screen")
    if not open_codex_page():
        return
    if not require(wait_for(lambda: label(DISABLED), 40),
                   "the page does not say the plug-in is turned off in Codex: %r" % labels()):
        return
    require(button("Remove"), "a plug-in turned off in Codex is not offered for removal")
    press(button("Connect"))
    require(wait_for(lambda: settled() and label(DISABLED), 40),
            "Connect on a turned-off plug-in does not say why: %r" % labels())
    require(label("The plug-in could not be connected.") is None, "Connect says only that it failed")

    set_enabled(codex_home, True)
    press(button("Connect"))
    if not require(wait_for(lambda: label("Connected"), 60), "turned on again, Connect did not connect"):
        return
    environment = dict(os.environ, CODEX_HOME=codex_home)
    subprocess.run([client, "plugin", "remove", "korvello@korvello-local", "--json"], env=environment,
                   capture_output=True, check=False)
    # Shown again, the page checks the plug-in again.
    press(button("Appearance"))
    press(wait_for(lambda: button("Codex")))
    if not require(wait_for(lambda: label(REMOVED), 40),
                   "the page does not say the plug-in was removed in Codex: %r" % labels()):
        return
    remove = button("Remove")
    if not require(remove, "a plug-in removed in Codex is not offered for removal, so its marketplace stays"):
        return
    press(remove)

    def marketplaces():
        listed = subprocess.run([client, "plugin", "marketplace", "list", "--json"], env=environment,
                                capture_output=True, text=True, check=False).stdout
        try:
            return [entry.get("name") for entry in json.loads(listed).get("marketplaces", [])]
        except ValueError:
            return None
    require(wait_for(lambda: settled() and marketplaces() == [], 40),
            "Remove left the marketplace in Codex: %r, %r" % (marketplaces(), labels()))


def missing_phase(client):
    if not open_codex_page():
        return
    press(wait_for(lambda: button("Connect")))
    said = "The Codex command-line client was not found. It is looked for at %s." % client
    require(wait_for(lambda: label(said), 40), "a missing client is not named with its place: %r" % labels())


def connect_phase():
    if not open_codex_page():
        return
    press(wait_for(lambda: button("Connect")))
    require(wait_for(lambda: label("Connected"), 60), "Connect on the Codex page did not connect: %r" % labels())


def leftover_phase(client, codex_home, data_root):
    config = os.path.join(codex_home, "config.toml")
    gone = os.path.join(codex_home, "acme-tools-gone")
    with open(config, "a", encoding="utf-8") as handle:
        handle.write('\n[marketplaces.acme-tools]\nsource_type = "local"\nsource = "%s"\n' % gone)
    if not open_codex_page():
        return
    press(wait_for(lambda: button("Connect")))
    in_the_way = ("Codex has a marketplace \u201cacme-tools\u201d at %s that was not written for this library, and it "
                  "stands in the plug-in's way. Remove it in Codex with \u201ccodex plugin marketplace remove "
                  "acme-tools\u201d, then connect." % gone)
    require(wait_for(lambda: settled() and label(in_the_way), 60),
            "Connect does not name the other program's marketplace in the way: %r" % labels())
    environment = dict(os.environ, CODEX_HOME=codex_home)
    removed = subprocess.run([client, "plugin", "marketplace", "remove", "acme-tools"], env=environment,
                             capture_output=True, text=True, check=False)
    require(removed.returncode == 0, "the command the page names does not remove the marketplace: %r" % (
        removed.stdout + removed.stderr))
    press(wait_for(lambda: button("Connect")))
    if not require(wait_for(lambda: label("Connected"), 60),
                   "Connect over the deleted library's own marketplace did not connect: %r" % labels()):
        return
    require(label("The plug-in could not be connected.") is None, "the page still says Connect failed")
    with open(config, encoding="utf-8") as handle:
        text = handle.read()
    ours = re.search(r'\[marketplaces\.korvello-local\][^\[]*?source = "([^"]*)"', text)
    expected = os.path.join(os.path.realpath(data_root), "CodexIntegration", "marketplace")
    require(ours and ours.group(1).rstrip("/") == expected,
            "Codex's korvello-local is not this library's marketplace: %r" % (ours and ours.group(1)))


if wait_for_application() is None:
    print("no accessible application")
    sys.exit(1)
phase = sys.argv[1]
if phase == "offer":
    offer_phase(sys.argv[2])
elif phase == "reasons":
    reasons_phase(sys.argv[2], sys.argv[3])
elif phase == "missing":
    missing_phase(sys.argv[2])
elif phase == "connect":
    connect_phase()
else:
    leftover_phase(sys.argv[2], sys.argv[3], sys.argv[4])
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
