#!/usr/bin/python3
"""Judges what the application hears, on real models, through the running
shell host (`--serve-model-files`) as a user drives it (AT-SPI).

  real_meeting_window_walk.py meeting <scratch directory> <host log>
    The first screen's Install installs the catalog's models; the sidebar's
    New Recording records the meeting of "meeting/" (its microphone track
    played into the microphone, the others' on the speakers), the detail's
    Stop ends it. The live transcript, shown while it records, holds the
    spoken words (word error rate at most 30 %) and each fragment's text is
    on screen within 15 s after that fragment's audio ends; the final
    transcript's word error rate is at most 15 %; its speakers are judged
    against the voices.
  real_meeting_window_walk.py import <scratch directory> <host log>
    The host has chosen "import/meeting.m4a" in the import dialog; the
    imported record's transcript has a word error rate of at most 10 %
    (whole sentences left out of a window made it 10-19 %).

  real_meeting_window_walk.py memory <scratch directory> <host log>
    As "meeting", but the meeting is played again and again for
    KORVELLO_MEMORY_MINUTES minutes (5 by default) with the Transcription
    tab open. The host's resident memory (KORVELLO_HOST_PID) is read every
    5 s and printed per minute, with its peak during the final job (its
    high-water mark, reset at Stop and read at the job's end) and what
    it holds 15 s after the job; fails when it grew by more than 20 MB from
    the end of the first minute to Stop.

On "meeting" and "import" the speakers are judged against the voices as heard (each turn
without the pauses between its sentences; the meeting's shifted by the delay
after which the recording heard it): the diarizer's segments (which the host
logs at the debug level, brief stretches included; each speaker's joined
across gaps shorter than 0.25 s, as the voices' spans are) have a
diarization error rate of at most 10 % (0.25 s collar, the speakers mapped
one-to-one to the voices) with at most
3 % missed speech (overlapped speech kept for both speakers), the
transcript names as many speakers as the script has voices (three in the
suite's scripts), the voice that speaks least (the import's speaks twice,
some ten seconds each time) among them, no span of speech of 3 s or more
lies outside the transcript's blocks (their whole seconds), "speakers.json" lists
the same ones, at most 3 % of the words are attributed to a wrong named
speaker and at most 5 % are labelled "Неизвестный спикер", judged on the
transcript's words aligned to the script's by edit distance (the labels
mapped one-to-one to the voices; script words never written are counted
apart). The error rate of the transcript's blocks (whole-second timecodes,
the words' edges) is printed too.
Exits 0 when every check passes; prints each failure and every figure.
"""
import glob
import itertools
import json
import os
import re
import subprocess
import sys
import time

import pyatspi
from atspi_walk import (content_window, detail_control, named, nodes, press, transcript_text, wait_for,
                        wait_for_application, xdotool)

UNKNOWN_SPEAKER = "Неизвестный спикер"
FRAGMENT = re.compile(r"Fragment (\d+) \(([0-9.]+)-([0-9.]+) s of the recording\) recognized")
NUMBERS = dict(zip("0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20".split(),
                   ("zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
                    "fifteen sixteen seventeen eighteen nineteen twenty").split()))

phase, scratch, host_log = sys.argv[1:4]
records = os.path.join(scratch, "Korvello", "records")
failures = []


def words(text):
    """Lower-case words without punctuation; small numerals as words."""
    text = re.sub(r"\[\d\d:\d\d:\d\d\]", " ", text).lower().replace("-", " ").replace("’", "'")
    found = re.findall(r"[a-z0-9']+", text)
    return [NUMBERS.get(word, word.strip("'")) for word in found if word.strip("'")]


def error_rate(reference, hypothesis):
    """Word error rate: the edit distance over the reference's length."""
    previous = list(range(len(hypothesis) + 1))
    for i, ref in enumerate(reference, 1):
        current = [i] + [0] * len(hypothesis)
        for j, hyp in enumerate(hypothesis, 1):
            current[j] = min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (ref != hyp))
        previous = current
    return previous[-1] / max(1, len(reference))


def turns(folder):
    with open(os.path.join(scratch, folder, "turns.json"), encoding="utf-8") as handle:
        return json.load(handle)


def script_words(spoken):
    return [word for turn in spoken for word in words(turn["text"])]


def enabled(node):
    return node if node is not None and node.getState().contains(pyatspi.STATE_ENABLED) else None


def shown_words():
    """The words of the record detail's transcript (live while it records),
    without the live transcript's activity row."""
    text = transcript_text()
    if text is None:
        return None
    found = words(text)
    return found[:-1] if found and found[-1] == "listening" else found


def row_description(title):
    for node in nodes():
        if node.name == title and node.getRole() in (pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_LIST_ITEM,
                                                     pyatspi.ROLE_TREE_ITEM):
            return node.description or ""
    return None


def transcript_files():
    return sorted(path for path in glob.glob(os.path.join(records, "*", "*-transcript.md")) if os.path.getsize(path))


SPEAKER_HEADING = re.compile(r"^\*\*(.*?)\s*\[(\d\d):(\d\d):(\d\d)\]\s*-\s*\[(\d\d):(\d\d):(\d\d)\]\*\*$")


def transcript_blocks(path):
    """The transcript's blocks: (speaker, start, end, words), in order. A
    timecode names the whole second its time falls in: it is read as that
    second's middle."""
    with open(path, encoding="utf-8") as handle:
        text = re.sub(r"<!--.*?-->", " ", handle.read(), flags=re.S)
    blocks, current = [], None
    for line in text.splitlines():
        heading = SPEAKER_HEADING.match(line.strip())
        if heading:
            h = [int(x) for x in heading.groups()[1:]]
            current = [heading.group(1), h[0] * 3600 + h[1] * 60 + h[2] + 0.5, h[3] * 3600 + h[4] * 60 + h[5] + 0.5, []]
            blocks.append(current)
        elif line.strip():
            if current is None:
                current = ["", 0, 0, []]
                blocks.append(current)
            current[3].extend(words(line))
    return blocks


def transcript_words(path):
    return [word for block in transcript_blocks(path) for word in block[3]]


class HostLog:
    """The fragments the host's log reports, each with when it was seen."""

    def __init__(self, path):
        self.path, self.offset, self.fragments = path, 0, []

    def poll(self):
        with open(self.path, encoding="utf-8", errors="replace") as handle:
            handle.seek(self.offset)
            chunk = handle.read()
            self.offset = handle.tell()
        now = time.monotonic()
        for match in FRAGMENT.finditer(chunk):
            self.fragments.append((now, int(match.group(1)), float(match.group(2)), float(match.group(3))))


def start(window_title):
    if wait_for_application() is None:
        print("no accessible application")
        sys.exit(1)
    window = wait_for(lambda: next(iter(xdotool("search", "--onlyvisible", "--name", window_title)), None))
    if window is None:
        print("no main window")
        sys.exit(1)
    xdotool("windowactivate", "--sync", window)


def install():
    if wait_for(lambda: named("Install the Transcription Model", pyatspi.ROLE_LABEL), 40) is None:
        failures.append("no installation prompt on the first screen")
        return False
    button = wait_for(lambda: enabled(named("Install", pyatspi.ROLE_PUSH_BUTTON)), 20)
    if button is None:
        failures.append("the prompt offers no Install")
        return False
    began = time.monotonic()
    press(button)
    if wait_for(lambda: named("The model is installed. You can start recording.", pyatspi.ROLE_LABEL), 300) is None:
        failures.append("the models were not installed (%r)" % sorted(
            os.path.relpath(p, scratch) for p in glob.glob(os.path.join(scratch, "Korvello", "models", "**"),
                                                           recursive=True)))
        return False
    print("models installed from the loopback copy in %.1f s" % (time.monotonic() - began))
    return True


def meeting_phase():
    spoken = turns("meeting")
    log = HostLog(host_log)
    start("^Korvello$")
    if not install():
        return
    control = wait_for(lambda: enabled(named("New Recording", pyatspi.ROLE_PUSH_BUTTON)), 30)
    if control is None:
        failures.append("no enabled New Recording control")
        return
    pressed = time.monotonic()
    press(control)
    if wait_for(lambda: (lambda d: d and "Recording" in d)(row_description("Новая запись")), 20) is None:
        failures.append("no recording row in the sidebar (%r)" % row_description("Новая запись"))
        return
    shown_at = time.monotonic()
    tab = wait_for(lambda: detail_control("Transcription", pyatspi.ROLE_CHECK_BOX), 10)
    if tab is not None:
        press(tab)
    played = time.monotonic()
    print("the row showed the recording %.1f s and the meeting began %.1f s after New Recording" % (
        shown_at - pressed, played - pressed))
    players = [subprocess.Popen(["paplay", "--device=mic.in", os.path.join(scratch, "meeting", "microphone.wav")]),
               subprocess.Popen(["paplay", "--device=speakers", os.path.join(scratch, "meeting", "others.wav")])]
    snapshots = []  # (time, words on screen)

    def watch():
        log.poll()
        shown = shown_words()
        if shown is not None and (not snapshots or snapshots[-1][1] != shown):
            snapshots.append((time.monotonic(), shown))

    while any(player.poll() is None for player in players):
        watch()
        time.sleep(0.25)
    stop = wait_for(lambda: detail_control("Stop"), 10)
    if stop is None:
        failures.append("no enabled Stop in the record detail")
        return
    stopped = time.monotonic()
    press(stop)
    # The live transcript goes on after Stop until the job has written the
    # final one and the row no longer shows it at work.
    title = "Новая запись"

    def finished():
        description = row_description(title)
        return (transcript_files() and description is not None and "Recording" not in description
                and "Processing" not in description and "Transcribing" not in description)

    deadline = time.monotonic() + 900
    live_end = None
    while not finished() and time.monotonic() < deadline:
        watch()
        # The tail fragment reaches the end of the recording.
        if live_end is None and log.fragments and log.fragments[-1][3] >= stopped - pressed - 2.0:
            live_end = log.fragments[-1][0] + 3.0
        time.sleep(0.25)
    log.poll()
    files = transcript_files()
    if not finished():
        failures.append("the job did not finish (%r, %r)" % (row_description(title), files))
        return
    print("job finished %.1f s after Stop (%r)" % (time.monotonic() - stopped, row_description(title)))
    reference = script_words(spoken)
    final_words = transcript_words(files[0])

    # Live: the words on screen when the last fragment was shown, before
    # the job's end replaced them with the final transcript.
    live = snapshots[-1][1] if snapshots else []
    if live_end is not None:
        live = next((shown for at, shown in reversed(snapshots) if at <= live_end), live)
    live_rate = error_rate(reference, live)
    print("live transcript: word error rate %.1f %% over %d words" % (100 * live_rate, len(reference)))
    if live_rate > 0.30:
        failures.append("the live transcript's word error rate is %.1f %% (%s)" % (100 * live_rate, " ".join(live)))
    # Each fragment: from its audio's end (the recording started at the
    # earliest when New Recording was pressed) to its text on screen.
    lags = []
    for seen, ordinal, _, end in log.fragments:
        changed = next((at for at, _ in snapshots if seen - 1.0 <= at <= seen + 5.0), seen)
        lags.append((ordinal, end, max(seen, changed) - (pressed + end)))
    if not lags:
        failures.append("the host's log names no recognized fragment")
    for ordinal, end, lag in lags:
        print("fragment %d, audio to %.1f s: on screen %.1f s after its audio ended" % (ordinal, end, lag))
        if lag > 15.0:
            failures.append("fragment %d shown %.1f s after its audio ended" % (ordinal, lag))

    final_rate = error_rate(reference, final_words)
    print("final transcript: word error rate %.1f %%" % (100 * final_rate))
    if final_rate > 0.15:
        failures.append("the final transcript's word error rate is %.1f %% (%s)" % (100 * final_rate,
                                                                                    " ".join(final_words)))
    segments = diarized_segments()
    delay = recording_delay(spoken, segments or [(label, begin, end) for label, begin, end, _ in
                                                 transcript_blocks(files[0])])
    print("the recording heard the meeting %.2f s after its start" % delay)
    judge_speakers(files[0], shifted(spoken, delay), "meeting", segments)


def resident_mb(field="VmRSS"):
    """The host's resident memory in MB (VmRSS), or its high-water mark
    (VmHWM) since it was last reset."""
    with open("/proc/%s/status" % os.environ["KORVELLO_HOST_PID"], encoding="ascii") as handle:
        for line in handle:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def reset_peak():
    """Lowers the host's high-water mark to what it holds now, so that VmHWM
    later gives the true peak since, which no polling of VmRSS catches.
    False where the kernel does not allow it."""
    try:
        with open("/proc/%s/clear_refs" % os.environ["KORVELLO_HOST_PID"], "w", encoding="ascii") as handle:
            handle.write("5")
        return True
    except OSError as error:
        print("cannot reset the host's high-water mark (%s): its peak is polled" % error)
        return False


def memory_phase(growth_bound=20.0):
    minutes = float(os.environ.get("KORVELLO_MEMORY_MINUTES", "5"))
    start("^Korvello$")
    if not install():
        return
    control = wait_for(lambda: enabled(named("New Recording", pyatspi.ROLE_PUSH_BUTTON)), 30)
    if control is None:
        failures.append("no enabled New Recording control")
        return
    press(control)
    title = "Новая запись"
    if wait_for(lambda: (lambda d: d and "Recording" in d)(row_description(title)), 20) is None:
        failures.append("no recording row in the sidebar (%r)" % row_description(title))
        return
    tab = wait_for(lambda: detail_control("Transcription", pyatspi.ROLE_CHECK_BOX), 10)
    if tab is not None:
        press(tab)
    began = time.monotonic()
    print("resident memory when the recording began: %.1f MB" % resident_mb())
    players, samples, next_minute = [], [], 1
    while time.monotonic() - began < minutes * 60:
        if all(player.poll() is not None for player in players):
            players = [subprocess.Popen(["paplay", "--device=mic.in", os.path.join(scratch, "meeting", "microphone.wav")]),
                       subprocess.Popen(["paplay", "--device=speakers", os.path.join(scratch, "meeting", "others.wav")])]
        samples.append((time.monotonic() - began, resident_mb()))
        if samples[-1][0] >= next_minute * 60:
            print("minute %d: %.1f MB" % (next_minute, samples[-1][1]))
            next_minute += 1
        time.sleep(5)
    for player in players:
        player.terminate()
        player.wait()
    stop = wait_for(lambda: detail_control("Stop"), 10)
    if stop is None:
        failures.append("no enabled Stop in the record detail")
        return
    at_stop = resident_mb()
    exact = reset_peak()
    stopped = time.monotonic()
    press(stop)
    first_minute = next((rss for at, rss in samples if at >= 60), samples[0][1])
    growth = at_stop - first_minute
    per_ten = growth / max(1e-9, (stopped - began) / 60 - 1) * 10
    print("at Stop after %.1f min: %.1f MB; from minute 1 (%.1f MB) to Stop: %+.1f MB (%+.1f MB per 10 min)" % (
        (stopped - began) / 60, at_stop, first_minute, growth, per_ten))

    def finished():
        description = row_description(title)
        return (transcript_files() and description is not None and "Recording" not in description
                and "Processing" not in description and "Transcribing" not in description)

    peak, deadline = at_stop, time.monotonic() + 1800
    while not finished() and time.monotonic() < deadline:
        if not exact:
            peak = max(peak, resident_mb())
        time.sleep(0.5)
    if not finished():
        failures.append("the job did not finish (%r)" % row_description(title))
        return
    if exact:
        peak = resident_mb("VmHWM")
    print("job finished %.1f s after Stop; its peak %.1f MB%s, %+.1f MB above Stop" % (
        time.monotonic() - stopped, peak, "" if exact else " (polled)", peak - at_stop))
    time.sleep(15)
    after = resident_mb()
    print("15 s after the job: %.1f MB, %+.1f MB against Stop" % (after, after - at_stop))
    if diarized_segments() is None:
        failures.append("the job told no speakers apart (no speaker segments in the host's log)")
    if growth > growth_bound:
        failures.append("resident memory grew by %.1f MB from minute 1 to Stop (at most %.0f MB)" % (
            growth, growth_bound))


def listed_speakers(transcript):
    """The generic labels that the record's "speakers.json" lists."""
    path = transcript[:-len("-transcript.md")] + "-speakers.json"
    try:
        with open(path, encoding="utf-8") as handle:
            document = json.load(handle)
    except (OSError, ValueError) as error:
        failures.append("no readable speakers.json beside the transcript (%s)" % error)
        return None
    return sorted(speaker["genericLabel"] for speaker in document.get("speakers", []))


SPEAKER_SEGMENTS = re.compile(r"Diarized segments: (.*)$", re.M)
SEGMENT = re.compile(r"(\S+) ([0-9.]+)-([0-9.]+)")


def diarized_segments():
    """The diarizer's speaker segments, (speaker, start, end), as the host
    logs them at the debug level, the brief stretches that attribution also
    gets among them; None when it logged none."""
    with open(host_log, encoding="utf-8", errors="replace") as handle:
        found = SPEAKER_SEGMENTS.findall(handle.read())
    if not found:
        return None
    return [(m.group(1), float(m.group(2)), float(m.group(3))) for m in SEGMENT.finditer(found[-1])]


def joined_across_pauses(segments, pause=0.25):
    """Each speaker's segments joined across gaps shorter than `pause`: the
    voices' spans bridge such gaps between words, so a diarizer that hears
    the pause is not counted as missing speech there."""
    joined = []
    for speaker in sorted({speaker for speaker, _, _ in segments}):
        current = None
        for _, begin, end in sorted(segment for segment in segments if segment[0] == speaker):
            if current is not None and begin - current[2] < pause:
                current[2] = max(current[2], end)
            else:
                current = [speaker, begin, end]
                joined.append(current)
    return [tuple(segment) for segment in joined]


def recording_delay(spoken, spans, longest=5.0, step=0.05):
    """How much later than the script's times the recording heard the
    voices (the window's playback starts after New Recording): the shift of
    the script, up to `longest` seconds, under which the diarizer's
    segments cover the most of its speech."""
    covered = set()
    for _, begin, end in spans:
        covered.update(range(int(begin / step), int(end / step)))
    best, delay = -1, 0.0
    for shift in range(int(longest / step) + 1):
        agreement = sum(1 for turn in spoken for begin, end in turn["speech"]
                        for k in range(int(begin / step) + shift, int(end / step) + shift) if k in covered)
        if agreement > best:
            best, delay = agreement, shift * step
    return delay


def shifted(spoken, delay):
    moved = []
    for turn in spoken:
        turn = dict(turn, start=turn["start"] + delay, end=turn["end"] + delay)
        turn["speech"] = [[begin + delay, end + delay] for begin, end in turn["speech"]]
        moved.append(turn)
    return moved


def judge_speakers(transcript, spoken, what, segments):
    """The diarizer's segments, and the transcript's blocks by their
    timecodes, are scored against the voices as heard (each turn without the
    pauses between its sentences). The words are judged by `aligned_words`:
    each written word against the script word it aligns to, the named
    speakers mapped one-to-one to the voices, so that in an overlap neither
    label passes by being near."""
    blocks = transcript_blocks(transcript)
    labels = sorted({block[0] for block in blocks if block[0] != UNKNOWN_SPEAKER})
    voice_count = len({turn["voice"] for turn in spoken})
    print("%s: speakers in the transcript: %d (%s)" % (what, len(labels), ", ".join(labels)))
    listed = listed_speakers(transcript)
    if listed is not None:
        print("%s: speakers in speakers.json: %d (%s)" % (what, len(listed), ", ".join(listed)))
        if listed != labels:
            failures.append("%s: speakers.json lists %r, the transcript names %r" % (what, listed, labels))
    heard = [(turn["voice"], begin, end) for turn in spoken for begin, end in turn["speech"]]
    der = diarizer_missed = None
    if segments is None:
        failures.append("%s: the host's log names no speaker segments" % what)
    else:
        der, missed, false, confused, meaning = diarization_error(heard, joined_across_pauses(segments))
        diarizer_missed = missed
        print("%s: the diarizer: %d speakers, diarization error rate %.1f %% (missed speech %.1f %%, false speech "
              "%.1f %%, confusion %.1f %%; 0.25 s collar)" % (
                  what, len({speaker for speaker, _, _ in segments}), 100 * der, 100 * missed, 100 * false,
                  100 * confused))
    named = [(label, begin, end) for label, begin, end, _ in blocks if label != UNKNOWN_SPEAKER]
    unknown = [(begin, end) for label, begin, end, _ in blocks if label == UNKNOWN_SPEAKER]
    block_der, missed, false, confused, meaning = diarization_error(heard, named, unknown)
    print("%s: the transcript's blocks: diarization error rate %.1f %% (missed speech %.1f %%, false speech %.1f %%, "
          "confusion %.1f %%; 0.25 s collar, whole-second timecodes, unknown blocks set aside); speakers as "
          "voices: %s" % (what, 100 * block_der, 100 * missed, 100 * false, 100 * confused,
                          ", ".join("%s = %s" % pair for pair in sorted(meaning.items()))))
    judged = aligned_words(blocks, spoken)
    meaning = judged["meaning"]
    right, wrong, unknown_words, unwritten = judged["right"], judged["wrong"], judged["unknown"], judged["unwritten"]
    total = max(1, right + wrong + unknown_words)
    print("%s: of %d written words aligned to the script, %.1f %% attributed to the right speaker, %.1f %% to a "
          "wrong named speaker, %.1f %% labelled %s; %d of the script's %d words never written; speakers as voices "
          "by words: %s" % (what, right + wrong + unknown_words, 100 * right / total, 100 * wrong / total,
                            100 * unknown_words / total, UNKNOWN_SPEAKER, unwritten, judged["script"],
                            ", ".join("%s = %s" % pair for pair in sorted(meaning.items()))))
    gap, gap_end = longest_unwritten_speech(blocks, heard)
    print("%s: the longest span of speech outside the transcript's blocks: %.2f s%s" % (
        what, gap, " (to %.1f s)" % gap_end if gap else ""))
    if gap >= 3.0:
        failures.append("%s: %.1f s of speech, to %.1f s, lie outside the transcript's blocks" % (what, gap, gap_end))
    if len(labels) != voice_count or der is None or der > 0.10 or wrong / total > 0.03 or unknown_words / total > 0.05:
        print("%s: the transcript's blocks against the voices as heard:" % what)
        for label, begin, end, block_words in blocks:
            print("  %s [%.1f, %.1f] %d words" % (label, begin, end, len(block_words)))
        for speaker, begin, end in segments or []:
            print("  diarized %s [%.2f, %.2f]" % (speaker, begin, end))
        for voice, begin, end in heard:
            print("  heard %s [%.2f, %.2f]" % (voice, begin, end))
    if len(labels) != voice_count:
        failures.append("%s: the transcript names %d speakers, not %d" % (what, len(labels), voice_count))
    turn_counts = {}
    for turn in spoken:
        turn_counts[turn["voice"]] = turn_counts.get(turn["voice"], 0) + 1
    rare = min(sorted(turn_counts), key=lambda voice: turn_counts[voice])
    print("%s: the voice that speaks least, %s (%d turns), is named %s" % (
        what, rare, turn_counts[rare], next((label for label, voice in meaning.items() if voice == rare), "nowhere")))
    if rare not in meaning.values():
        failures.append("%s: no speaker of the transcript is %s, who speaks %d times" % (what, rare, turn_counts[rare]))
    if unknown_words / total > 0.05:
        failures.append("%s: %.1f %% of words are labelled %s" % (what, 100 * unknown_words / total, UNKNOWN_SPEAKER))
    if der is not None and der > 0.10:
        failures.append("%s: the diarizer's diarization error rate is %.1f %%" % (what, 100 * der))
    if der is not None and diarizer_missed > 0.03:
        failures.append("%s: the diarizer misses %.1f %% of the speech" % (what, 100 * diarizer_missed))
    if wrong / total > 0.03:
        failures.append("%s: %.1f %% of words are attributed to a wrong named speaker" % (what, 100 * wrong / total))


def longest_unwritten_speech(blocks, heard, step=0.01):
    """The longest run of the voices' speech that no block's whole seconds
    cover (a block's timecodes are read as their seconds' middles), and
    where it ends; (0, None) when every span is covered."""
    covered = [(begin - 0.5, end + 0.5) for _, begin, end, _ in blocks]
    longest, at = 0.0, None
    for _, begin, end in heard:
        run, k = 0.0, 0
        while begin + k * step < end:
            t = begin + k * step
            if any(low <= t < high for low, high in covered):
                run = 0.0
            else:
                run += step
                if run > longest:
                    longest, at = run, t + step
            k += 1
    return longest, at


def aligned_words(blocks, spoken):
    """The transcript's words aligned to the script's by edit distance (a
    word matched or substituted sits where the script's word was said), each
    script word knowing its voice; the transcript's named speakers mapped
    one-to-one to the voices so that most aligned words agree. A word is
    right when its speaker is its script word's voice, wrong when another
    named speaker is, unknown when its block names none; script words that no
    written word took are counted apart, as never written. Words' times play
    no part, so an overlap lets neither label pass by being near."""
    reference = [(word, turn["voice"]) for turn in sorted(spoken, key=lambda turn: turn["start"])
                 for word in words(turn["text"])]
    hypothesis = [(word, label) for label, _, _, block_words in blocks for word in block_words]
    n, m = len(reference), len(hypothesis)
    cost = [[0] * (m + 1) for _ in range(n + 1)]
    for j in range(m + 1):
        cost[0][j] = j
    for i in range(1, n + 1):
        row, above, ref = cost[i], cost[i - 1], reference[i - 1][0]
        row[0] = i
        for j in range(1, m + 1):
            row[j] = min(above[j] + 1, row[j - 1] + 1, above[j - 1] + (ref != hypothesis[j - 1][0]))
    pairs, i, j = [], n, m
    while i > 0 and j > 0:
        if cost[i][j] == cost[i - 1][j - 1] + (reference[i - 1][0] != hypothesis[j - 1][0]):
            pairs.append((reference[i - 1][1], hypothesis[j - 1][1]))
            i, j = i - 1, j - 1
        elif cost[i][j] == cost[i - 1][j] + 1:
            i -= 1
        else:
            j -= 1
    agree = {}
    for voice, label in pairs:
        if label != UNKNOWN_SPEAKER:
            agree[(label, voice)] = agree.get((label, voice), 0) + 1
    labels = sorted({label for _, label in pairs if label != UNKNOWN_SPEAKER})
    voices = sorted({voice for _, voice in reference})
    best, meaning = -1, {}
    for chosen in itertools.permutations(labels, min(len(labels), len(voices))):
        for assigned in itertools.permutations(voices, len(chosen)):
            agreement = sum(agree.get(pair, 0) for pair in zip(chosen, assigned))
            if agreement > best:
                best, meaning = agreement, dict(zip(chosen, assigned))
    right = sum(1 for voice, label in pairs if label != UNKNOWN_SPEAKER and meaning.get(label) == voice)
    unknown = sum(1 for _, label in pairs if label == UNKNOWN_SPEAKER)
    return {"right": right, "wrong": len(pairs) - right - unknown, "unknown": unknown,
            "unwritten": n - len(pairs), "script": n, "meaning": meaning}


def diarization_error(reference, hypothesis, set_aside=(), collar=0.25, step=0.01):
    """The diarization error rate and its parts (missed speech, false speech,
    confusion), over the reference's speech outside a collar around each of
    its boundaries and outside the `set_aside` spans, on a grid of `step`
    seconds, with the one-to-one mapping of hypothesis labels to voices that
    makes it smallest; returns that mapping too."""
    end = max([turn[2] for turn in reference] + [block[2] for block in hypothesis] + [1.0])
    frames = int(end / step) + 1
    truth = [set() for _ in range(frames)]
    scored = [True] * frames
    for voice, begin, finish in reference:
        for k in range(int(begin / step), min(frames, int(finish / step))):
            truth[k].add(voice)
        for boundary in (begin, finish):
            for k in range(max(0, int((boundary - collar) / step)), min(frames, int((boundary + collar) / step))):
                scored[k] = False
    for begin, finish in set_aside:
        for k in range(int(begin / step), min(frames, int(finish / step))):
            scored[k] = False
    said = [set() for _ in range(frames)]
    for label, begin, finish in hypothesis:
        for k in range(int(begin / step), min(frames, int(finish / step))):
            said[k].add(label)
    labels = sorted({label for label, _, _ in hypothesis})
    voices = sorted({voice for voice, _, _ in reference})
    overlap = {}
    for k in range(frames):
        if scored[k]:
            for label in said[k]:
                for voice in truth[k]:
                    overlap[(label, voice)] = overlap.get((label, voice), 0) + 1
    # The mapping with the most agreeing time; labels beyond the voices map to none.
    best, meaning = -1, {}
    for chosen in itertools.permutations(labels, min(len(labels), len(voices))):
        for assigned in itertools.permutations(voices, len(chosen)):
            agreement = sum(overlap.get(pair, 0) for pair in zip(chosen, assigned))
            if agreement > best:
                best, meaning = agreement, dict(zip(chosen, assigned))
    total = missed = false = confused = 0
    for k in range(frames):
        if not scored[k]:
            continue
        ref, hyp = truth[k], {meaning.get(label, label) for label in said[k]}
        total += len(ref)
        missed += max(0, len(ref) - len(hyp))
        false += max(0, len(hyp) - len(ref))
        confused += min(len(ref), len(hyp)) - len(ref & hyp)
    total = max(1, total)
    return (missed + false + confused) / total, missed / total, false / total, confused / total, meaning


def import_phase():
    spoken = turns("import")
    start("^Korvello$")
    before = set(transcript_files())

    def imported():
        # The import's transcript, once written and left alone for a while.
        for path in transcript_files():
            if path not in before and transcript_blocks(path) and time.time() - os.path.getmtime(path) > 5:
                return path
        return None

    began = time.monotonic()
    path = wait_for(imported, 900)
    if path is None:
        failures.append("the import wrote no transcript (%r)" % transcript_files())
        return
    print("imported and transcribed in %.1f s" % (time.monotonic() - began))
    reference = script_words(spoken)
    rate = error_rate(reference, transcript_words(path))
    print("import transcript: word error rate %.1f %% over %d words" % (100 * rate, len(reference)))
    if rate > 0.10:
        failures.append("the import's word error rate is %.1f %% (%s)" % (100 * rate, " ".join(transcript_words(path))))
    judge_speakers(path, spoken, "import", diarized_segments())


if phase == "meeting":
    meeting_phase()
elif phase == "memory":
    memory_phase()
else:
    import_phase()
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
