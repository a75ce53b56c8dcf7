#!/usr/bin/python3
"""A recording that fills the disk, as a user meets it in the real window
(through AT-SPI and the X server). The sidebar's New Recording starts a
recording while speech plays into the microphone, and the disk is filled up
to about a megabyte. Before it is full the record detail says how few
minutes are left, and the recording goes on; when it is full the recording
stops, the detail says "The disk is full." and what was kept, with no
writer's status and no hint to try again later; the record's audio up to
that point plays (ffprobe) and is as long as its row says, and no text says
it is missing. Once the disk has room again, its record file says as much,
and the next recording records and is saved.

  window_recording_full_disk_walk.py <data root> <speech file>

Exits 0 when every check passes; prints each failure otherwise.
"""
import glob
import os
import subprocess
import sys
import threading

import pyatspi
from atspi_walk import content_window, detail_control, main_window_or_exit, named, nodes, press, record_file_seconds, \
    seconds_in, showing, wait_for

root, speech = sys.argv[1:3]
records = os.path.join(root, "records")
filler = os.path.join(root, ".filler")
failures = []


def new_recording():
    """The sidebar's New Recording, once it is enabled."""
    control = named("New Recording", pyatspi.ROLE_PUSH_BUTTON)
    return control if control is not None and control.getState().contains(pyatspi.STATE_ENABLED) else None


def shown_texts():
    window = content_window()
    return [node.name for node in nodes(window) if node.name and showing(node)] if window else []


def text_starting(prefix):
    return next((text for text in shown_texts() if text.startswith(prefix)), None)


def row_description():
    for node in nodes():
        if node.name == "Новая запись" and node.getRole() in (pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_LIST_ITEM,
                                                            pyatspi.ROLE_TREE_ITEM):
            return node.description or ""
    return None


def fill_leaving(room):
    statistics = os.statvfs(root)
    free = statistics.f_bavail * statistics.f_frsize
    with open(filler, "wb") as handle:
        os.posix_fallocate(handle.fileno(), 0, max(free - room, 4096))


def audio_files():
    return sorted(path for path in glob.glob(os.path.join(records, "*", "*-audio.m4a")) if os.path.getsize(path) > 0)


def played_seconds(path):
    """The seconds ffprobe decodes, or None when it complains or fails."""
    rate = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=sample_rate",
                           "-of", "csv=p=0", path], capture_output=True, text=True)
    frames = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "frame=nb_samples",
                             "-of", "csv=p=0", path], capture_output=True, text=True)
    if rate.returncode or frames.returncode or frames.stderr.strip() or not rate.stdout.strip():
        return None
    return sum(int(line) for line in frames.stdout.split()) / float(rate.stdout.strip())


def play():
    subprocess.run(["paplay", "--device=mic.in", speech])


main_window_or_exit()
control = wait_for(new_recording, 30)
if control is None:
    print("no enabled New Recording control")
    sys.exit(1)
press(control)
if wait_for(lambda: (lambda d: d and "Recording" in d)(row_description()), 20) is None:
    print("no recording row in the sidebar (%r)" % row_description())
    sys.exit(1)

fill_leaving(1 << 20)
player = threading.Thread(target=play)
player.start()
low = wait_for(lambda: text_starting("The disk has room for about "), 30)
if low is None:
    failures.append("no notice that the disk is almost full (%r)" % shown_texts())
elif detail_control("Stop") is None:
    failures.append("the recording did not go on after the notice")
stopped = wait_for(lambda: (lambda d: d is not None and "Recording" not in d)(row_description()), 60)
player.join()
if not stopped:
    print("the full disk never ended the recording (%r)" % row_description())
    sys.exit(1)

full = wait_for(lambda: text_starting("The disk is full."), 20)
if full is None:
    failures.append("the window does not say the disk is full (%r)" % shown_texts())
elif "is saved with the record" not in full:
    failures.append("the notice does not say the audio is saved: %r" % full)
for text in shown_texts():
    if "OSStatus" in text or "try again later" in text:
        failures.append("the window shows %r" % text)

kept = wait_for(audio_files, 20)
# What the detail says of the audio agrees with the disk: none of it is
# missing, and some of it was saved.
if kept:
    for text in shown_texts():
        if "missing" in text or "before any of its audio was saved" in text:
            failures.append("the window shows %r beside the audio %s" % (text, kept[0]))
if not kept:
    failures.append("no audio of the recording in %s" % records)
else:
    seconds = played_seconds(kept[0])
    shown = seconds_in(row_description())
    if seconds is None:
        failures.append("ffprobe does not play %s" % kept[0])
    elif seconds < 3 or shown is None or abs(seconds - shown) > 1:
        failures.append("the audio plays %r s, the row says %r s" % (seconds, shown))

# Room again: the record file tells the same length, without a relaunch,
# and the next recording records and is saved.
os.remove(filler)
shown = seconds_in(row_description())
if wait_for(lambda: shown and record_file_seconds(records) is not None
            and abs(record_file_seconds(records) - shown) <= 1, 20) is None:
    failures.append("the record file says %r s, the row %r s" % (record_file_seconds(records), shown))
control = wait_for(new_recording, 60)
if control is None:
    failures.append("New Recording is not offered again")
else:
    press(control)
    stop = wait_for(lambda: detail_control("Stop"), 20)
    if stop is None:
        failures.append("the next recording did not start")
    else:
        play()
        press(stop)
        earlier = set(kept or [])
        if wait_for(lambda: any(played_seconds(path) for path in audio_files() if path not in earlier), 30) is None:
            failures.append("the next recording left no audio that plays (%r)" % audio_files())

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
