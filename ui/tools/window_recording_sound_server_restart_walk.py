#!/usr/bin/python3
"""The desktop's sound server crashes during a recording and comes back, as
a user meets it in the real window (AT-SPI, the X server and a private sound
server). Without speech models, Record Audio Only starts a recording while
one tone plays into the microphone and another on the speakers (the other
participants); the sound server is killed (SIGKILL) and, some seconds later,
started again on the same socket with the same devices. The window then says
that the sound system came back and the recording continues, and never that
the microphone or system audio is not available while they exist; the host
captures both again, and the tones played after the return (other pitches
than before the crash) are at the end of the stopped record's audio. The
next New Recording hears both tones: its audio is no digital silence.

  window_recording_sound_server_restart_walk.py <scratch directory> <sound server pid>

The data root is "Korvello" in the scratch directory, and "sound/daemon.sh"
starts the sound server again; the restarted server's pid and its readers'
are written to "sound/restarted.pid", for the test to end them. Exits 0 when
every check passes; prints each failure otherwise.
"""
import glob
import os
import re
import signal
import subprocess
import sys
import time

import numpy
import pyatspi
from atspi_walk import content_window, detail_control, main_window_or_exit, named, nodes, press, showing, wait_for

scratch, daemon_pid = sys.argv[1:3]
records = os.path.join(scratch, "Korvello", "records")
daemon = os.path.join(scratch, "sound", "daemon.sh")
host_pid = int(os.environ["KORVELLO_HOST_PID"])
# The microphone's and the speakers' pitches, before the crash and after the
# return: the end of the resumed recording holds the latter only if it went on.
BEFORE = (440, 1000)
AFTER = (660, 1500)
RATE = 48000
CAME_BACK = "The sound system came back. The recording continues."
MISSING = "is not available"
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


def captures(source_name):
    """Whether the host has a record stream on that source."""
    sources = dict(line.split("\t")[:2] for line in pactl("list", "short", "sources").splitlines() if "\t" in line)
    for block in pactl("list", "source-outputs").split("\n\n"):
        source = re.search(r"^\s*Source: (\d+)$", block, re.MULTILINE)
        owner = re.search(r'application\.process\.id = "(\d+)"', block)
        if source and owner and int(owner.group(1)) == host_pid and sources.get(source.group(1)) == source_name:
            return True
    return False


def captures_both():
    return captures("usb-mic") and captures("speakers.monitor")


def tone_file(frequency, channels):
    path = os.path.join(scratch, "tone-%d.wav" % frequency)
    if not os.path.exists(path):
        subprocess.run(["sox", "-n", "-r", str(RATE), "-c", str(channels), path, "synth", "2", "sine", str(frequency),
                        "vol", "0.5"], check=True)
    return path


def play_watching(label, pitches):
    """Plays two seconds of a tone into the microphone and another on the
    speakers while watching the window: any notice that an input is missing
    is a failure."""
    players = [subprocess.Popen(["paplay", "--device=" + sink, tone_file(frequency, channels)])
               for sink, frequency, channels in (("mic.in", pitches[0], 1), ("speakers", pitches[1], 2))]
    seen = set()
    while any(player.poll() is None for player in players):
        seen.update(text for text in shown_texts() if MISSING in text)
        time.sleep(0.2)
    for text in sorted(seen):
        failures.append("%s: the window says %r while both inputs exist" % (label, text))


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


def tone_db(samples, frequency):
    """The RMS level of that frequency alone (one Fourier bin), in dBFS."""
    if not len(samples):
        return float("-inf")
    phase = 2 * numpy.pi * frequency * numpy.arange(len(samples)) / RATE
    amplitude = 2 * abs(numpy.dot(samples, numpy.exp(-1j * phase))) / len(samples)
    return decibels(amplitude / numpy.sqrt(2))


def published_after(earlier):
    return wait_for(lambda: next(iter(sorted(audio_files() - earlier)), None), 30)


def restart_sound_server():
    """Starts the daemon again on the same socket, with low-latency readers
    on its sinks as the test's first start has them."""
    restarted = subprocess.Popen([daemon], start_new_session=True)
    with open(os.path.join(scratch, "sound", "restarted.pid"), "w", encoding="utf-8") as handle:
        handle.write("%d\n" % restarted.pid)
    if wait_for(lambda: subprocess.run(["pactl", "info"], capture_output=True).returncode == 0, 10) is None:
        return False
    for sink in ("speakers", "mic.in"):
        reader = subprocess.Popen(["parecord", "--latency-msec=10", "--device=%s.monitor" % sink],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        with open(os.path.join(scratch, "sound", "restarted.pid"), "a", encoding="utf-8") as handle:
            handle.write("%d\n" % reader.pid)
        pactl("suspend-sink", sink, "1")
        pactl("suspend-sink", sink, "0")
    return True


main_window_or_exit()

# Without speech models the first screen offers Record Audio Only.
control = wait_for(lambda: enabled_button("Record Audio Only"), 30)
if control is None:
    print("no enabled Record Audio Only control (%r)" % shown_texts())
    sys.exit(1)
before = audio_files()
press(control)
if wait_for(lambda: detail_control("Stop"), 20) is None or wait_for(captures_both, 10) is None:
    print("Record Audio Only does not record both inputs (%r)" % shown_texts())
    sys.exit(1)
play_watching("before the crash", BEFORE)

os.kill(int(daemon_pid), signal.SIGKILL)
print("the sound server (%s) killed with SIGKILL" % daemon_pid, flush=True)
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
if wait_for(captures_both, 10) is None:
    failures.append("the running recording does not capture both inputs again (microphone %s, system audio %s)"
                    % (captures("usb-mic"), captures("speakers.monitor")))
play_watching("after the return", AFTER)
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
    print("the resumed recording: %.1f s; its last 2 s: %.1f dBFS, the microphone's tone %.1f dBFS, "
          "the speakers' %.1f dBFS" % (len(samples) / RATE, level_db(tail), tone_db(tail, AFTER[0]),
                                       tone_db(tail, AFTER[1])), flush=True)
    for frequency, side in zip(AFTER, ("microphone's", "speakers'")):
        if tone_db(tail, frequency) < LEVEL_FLOOR_DB:
            failures.append("the %s tone played after the return is not in the resumed recording" % side)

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
if wait_for(captures_both, 10) is None:
    failures.append("the new recording does not capture both inputs (microphone %s, system audio %s)"
                    % (captures("usb-mic"), captures("speakers.monitor")))
play_watching("the new recording", BEFORE)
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
    print("the new recording: %.1f s at %.1f dBFS (peak %d of 32768), the microphone's tone %.1f dBFS, "
          "the speakers' %.1f dBFS" % (len(samples) / RATE, level_db(samples),
                                       int(numpy.max(numpy.abs(samples), initial=0) * 32768),
                                       tone_db(samples, BEFORE[0]), tone_db(samples, BEFORE[1])), flush=True)
    if len(samples) < RATE:
        failures.append("the new recording's audio lasts %.1f s" % (len(samples) / RATE))
    if level_db(samples) < LEVEL_FLOOR_DB:
        failures.append("the new recording's audio is silent")
    for frequency, side in zip(BEFORE, ("microphone's", "speakers'")):
        if tone_db(samples, frequency) < LEVEL_FLOOR_DB:
            failures.append("the new recording does not hold the %s tone" % side)

sys.exit(1 if failures else 0)
