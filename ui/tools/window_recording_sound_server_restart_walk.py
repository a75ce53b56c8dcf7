#!/usr/bin/python3
"""The desktop's sound server crashes during a recording and comes back, as
a user meets it in the real window (AT-SPI, the X server and a private sound
server). Without speech models, Record Audio Only starts a recording while a
tone plays into the microphone; the sound server is killed (SIGKILL) and,
some seconds later, started again on the same socket with the same devices.
The window then says that the sound system came back and the recording
continues, and never that the microphone is not available while it exists;
the host captures the microphone again, and the tone played after the
return is at the end of the stopped record's audio. The next New Recording
hears the tone on the microphone: its audio is no digital silence.

  window_recording_sound_server_restart_walk.py <data root> <sound daemon pid> <sound daemon script> <tone file>

The restarted daemon's pid is written to "restarted.pid" beside the daemon
script, for the test to end it. Exits 0 when every check passes; prints each
failure otherwise.
"""
import glob
import os
import re
import signal
import subprocess
import sys
import threading
import time

import numpy
import pyatspi
from atspi_walk import content_window, detail_control, named, nodes, press, showing, wait_for, \
    wait_for_application, xdotool

root, daemon_pid, daemon, tone = sys.argv[1:5]
records = os.path.join(root, "records")
host_pid = int(os.environ["KORVELLO_HOST_PID"])
TONE_HZ = 440
RATE = 48000
CAME_BACK = "The sound system came back. The recording continues."
MISSING = "The microphone is not available"
LEVEL_FLOOR_DB = -40.0


class Failures(list):
    """Each failure is printed when it happens: a walk cut short by its time
    limit still tells what it saw."""

    def append(self, failure):
        print(failure, flush=True)
        super().append(failure)


failures = Failures()


def shown_texts():
    window = content_window()
    return [node.name for node in nodes(window) if node.name and showing(node)] if window else []


def enabled_button(name):
    control = named(name, pyatspi.ROLE_PUSH_BUTTON)
    return control if control is not None and control.getState().contains(pyatspi.STATE_ENABLED) else None


def pactl(*arguments):
    return subprocess.run(["pactl", *arguments], capture_output=True, text=True).stdout


def captures_microphone():
    """Whether the host has a record stream on the microphone "usb-mic"."""
    sources = dict(line.split("\t")[:2] for line in pactl("list", "short", "sources").splitlines() if "\t" in line)
    for block in pactl("list", "source-outputs").split("\n\n"):
        source = re.search(r"^\s*Source: (\d+)$", block, re.MULTILINE)
        owner = re.search(r'application\.process\.id = "(\d+)"', block)
        if source and owner and int(owner.group(1)) == host_pid and sources.get(source.group(1)) == "usb-mic":
            return True
    return False


def play_tone():
    subprocess.run(["paplay", "--device=mic.in", tone], check=False)


def play_watching(label):
    """Plays the tone into the microphone while watching the window: any
    notice that the microphone is missing is a failure."""
    player = threading.Thread(target=play_tone)
    player.start()
    seen = set()
    while player.is_alive():
        seen.update(text for text in shown_texts() if MISSING in text)
        time.sleep(0.2)
    player.join()
    for text in sorted(seen):
        failures.append("%s: the window says %r while the microphone exists" % (label, text))


def audio_files():
    return {path for path in glob.glob(os.path.join(records, "*", "*-audio.m4a")) if os.path.getsize(path) > 1000}


def decoded(path):
    """The file's audio, channels mixed, as 48 kHz samples in [-1, 1]."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-ac", "1", "-ar", str(RATE), "-f", "s16le",
                          "-acodec", "pcm_s16le", "-"], capture_output=True).stdout
    return numpy.frombuffer(raw, dtype="<i2").astype(numpy.float64) / 32768.0


def decibels(amplitude):
    return 20 * numpy.log10(amplitude) if amplitude > 0 else float("-inf")


def level_db(samples):
    return decibels(numpy.sqrt(numpy.mean(samples ** 2))) if len(samples) else float("-inf")


def tone_db(samples):
    """The RMS level of the tone's frequency alone (one Fourier bin), in dBFS."""
    if not len(samples):
        return float("-inf")
    phase = 2 * numpy.pi * TONE_HZ * numpy.arange(len(samples)) / RATE
    amplitude = 2 * abs(numpy.dot(samples, numpy.exp(-1j * phase))) / len(samples)
    return decibels(amplitude / numpy.sqrt(2))


def published_after(earlier):
    return wait_for(lambda: next(iter(sorted(audio_files() - earlier)), None), 30)


def restart_sound_server():
    """Starts the daemon again on the same socket, with low-latency readers
    on its sinks as the test's first start has them."""
    restarted = subprocess.Popen([daemon], start_new_session=True)
    with open(os.path.join(os.path.dirname(daemon), "restarted.pid"), "w", encoding="utf-8") as handle:
        handle.write("%d\n" % restarted.pid)
    if wait_for(lambda: subprocess.run(["pactl", "info"], capture_output=True).returncode == 0, 10) is None:
        return False
    for sink in ("speakers", "mic.in"):
        reader = subprocess.Popen(["parecord", "--latency-msec=10", "--device=%s.monitor" % sink],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        with open(os.path.join(os.path.dirname(daemon), "restarted.pid"), "a", encoding="utf-8") as handle:
            handle.write("%d\n" % reader.pid)
        pactl("suspend-sink", sink, "1")
        pactl("suspend-sink", sink, "0")
    return True


if wait_for_application() is None:
    print("no accessible application")
    sys.exit(1)
window = wait_for(lambda: (xdotool("search", "--onlyvisible", "--name", "^Korvello$") or [None])[0])
if window is None:
    print("no main window")
    sys.exit(1)
xdotool("windowactivate", "--sync", window)

# Without speech models the first screen offers Record Audio Only.
control = wait_for(lambda: enabled_button("Record Audio Only"), 30)
if control is None:
    print("no enabled Record Audio Only control (%r)" % shown_texts())
    sys.exit(1)
before = audio_files()
press(control)
if wait_for(lambda: detail_control("Stop"), 20) is None or wait_for(captures_microphone, 10) is None:
    print("Record Audio Only does not record the microphone (%r)" % shown_texts())
    sys.exit(1)
play_watching("before the crash")

os.kill(int(daemon_pid), signal.SIGKILL)
lost = wait_for(lambda: [text for text in shown_texts() if "not available" in text], 10)
print("after the crash the window says %r" % (lost,), flush=True)
if not lost:
    failures.append("the window does not tell of the lost sound system (%r)" % shown_texts())
time.sleep(3)
if detail_control("Stop") is None:
    failures.append("the crash ended the recording (%r)" % shown_texts())

if not restart_sound_server():
    print("the sound server did not start again")
    sys.exit(1)
came_back = wait_for(lambda: CAME_BACK in shown_texts(), 20)
if came_back is None:
    failures.append("the window does not say %r after the return (%r)" % (CAME_BACK, shown_texts()))
else:
    print("after the return the window says %r" % CAME_BACK, flush=True)
if wait_for(captures_microphone, 10) is None:
    failures.append("the running recording does not capture the microphone again")
play_watching("after the return")
stop = detail_control("Stop")
if stop is None:
    print("no enabled Stop for the resumed recording (%r)" % shown_texts())
    sys.exit(1)
press(stop)
first = published_after(before)
if first is None:
    failures.append("the resumed recording left no audio")
else:
    samples = decoded(first)
    tail = samples[-2 * RATE:]
    print("the resumed recording: %.1f s; its last 2 s: %.1f dBFS, the tone %.1f dBFS" % (
        len(samples) / RATE, level_db(tail), tone_db(tail)), flush=True)
    if tone_db(tail) < LEVEL_FLOOR_DB:
        failures.append("the tone played after the return is not in the resumed recording's audio")

# The next recording hears the microphone.
control = wait_for(lambda: enabled_button("New Recording"), 30)
if control is None:
    print("New Recording is not offered after the stop (%r)" % shown_texts())
    sys.exit(1)
before = audio_files()
press(control)
if wait_for(lambda: detail_control("Stop"), 20) is None:
    print("New Recording does not record (%r)" % shown_texts())
    sys.exit(1)
if wait_for(captures_microphone, 10) is None:
    failures.append("the new recording does not capture the microphone")
play_watching("the new recording")
stop = detail_control("Stop")
if stop is None:
    print("no enabled Stop for the new recording (%r)" % shown_texts())
    sys.exit(1)
press(stop)
second = published_after(before)
if second is None:
    failures.append("the new recording left no audio")
else:
    samples = decoded(second)
    print("the new recording: %.1f s at %.1f dBFS, the tone %.1f dBFS, peak %d of 32768" % (
        len(samples) / RATE, level_db(samples), tone_db(samples), int(numpy.max(numpy.abs(samples), initial=0) * 32768)),
        flush=True)
    if len(samples) < RATE:
        failures.append("the new recording's audio lasts %.1f s" % (len(samples) / RATE))
    if level_db(samples) < LEVEL_FLOOR_DB or tone_db(samples) < LEVEL_FLOOR_DB:
        failures.append("the new recording does not hold the microphone's tone")

sys.exit(1 if failures else 0)
