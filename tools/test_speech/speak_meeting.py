"""Speaks a meeting script with piper voices into two tracks, the
microphone's and the other participants', turn after turn with a set
overlap, offline. Runs on the synthesizer's virtual environment.

Usage: speak_meeting.py <script.json> <voices directory> <output directory>

The script names each voice's model (relative to the voices directory),
which side it speaks on and, optionally, sox effects that change the voice
(another speaker made of the same model, e.g. ["pitch", "400"]), and lists
the turns:
  {"overlap": 0.6, "pause": 1.0, "voices": {"ann": {"model": "...onnx", "side": "microphone",
   "sox": ["pitch", "-300"]}, ...}, "turns": [{"voice": "ann", "text": "..."}, ...]}
Every second turn overlaps the one before by "overlap" seconds; the others
follow after a pause of "pause" seconds (by default as long as the overlap). Writes "microphone.wav",
"others.wav" (equally long, mono) and "turns.json" (each turn with its voice,
side, text, start and end in seconds, and "speech": the spans of the turn,
in seconds, where the voice is heard, without the pauses between its
sentences: runs of 10 ms frames whose peak is above -40 dBFS, joined across
gaps shorter than 0.25 s).
"""
import array
import json
import multiprocessing
import os
import subprocess
import sys
import wave

from speak_piper import load_voice, speak


def speech_spans(samples, start, rate):
    """The spans (seconds) of a turn's samples where its voice is heard."""
    frame = rate // 100
    spans = []
    for index in range(0, len(samples), frame):
        if max(abs(x) for x in samples[index:index + frame]) < 328:
            continue
        begin, end = (start + index) / rate, (start + min(len(samples), index + frame)) / rate
        if spans and begin - spans[-1][1] < 0.25:
            spans[-1][1] = end
        else:
            spans.append([begin, end])
    return [[round(begin, 3), round(end, 3)] for begin, end in spans]


def changed(samples, rate, effects):
    """16-bit samples through sox's effects, without dither."""
    kind = ["-t", "raw", "-r", str(rate), "-e", "signed-integer", "-b", "16", "-c", "1"]
    return subprocess.run(["sox", "-D", *kind, "-", *kind, "-", *effects], input=samples,
                          capture_output=True, check=True).stdout


def voice_turns(job):
    """One voice's turns, in the script's order, as 16-bit samples, with
    the voice's sample rate: a process of its own speaks each voice."""
    model, effects, texts = job
    voice = load_voice(model)
    rate = voice.config.sample_rate
    turns = [speak(voice, text) for text in texts]
    return rate, [changed(turn, rate, effects) for turn in turns] if effects else turns


def main(argv):
    if len(argv) != 4:
        sys.exit("usage: speak_meeting.py <script.json> <voices directory> <output directory>")
    with open(argv[1], encoding="utf-8") as f:
        script = json.load(f)
    voices_dir, output = argv[2], argv[3]
    names = list(script["voices"])
    for turn in script["turns"]:
        if turn["voice"] not in script["voices"]:
            sys.exit("a turn names the voice %r, which the script does not list" % turn["voice"])
    jobs = [(os.path.join(voices_dir, script["voices"][name]["model"]), script["voices"][name].get("sox", []),
             [turn["text"] for turn in script["turns"] if turn["voice"] == name]) for name in names]
    # Each voice speaks its lines in order in a session of its own, so the
    # speech is the same however the processes are scheduled; all at once,
    # since the voices' costs differ too much to queue them.
    with multiprocessing.get_context("fork").Pool(len(jobs)) as pool:
        spoken = dict(zip(names, pool.map(voice_turns, jobs, chunksize=1)))
    rates = {rate for rate, _ in spoken.values()}
    if len(rates) != 1:
        sys.exit("the voices speak at different sample rates: %s" % sorted(rates))
    rate = rates.pop()
    pending = {name: iter(lines) for name, (_, lines) in spoken.items()}
    overlap = int(script["overlap"] * rate)
    pause = int(script.get("pause", script["overlap"]) * rate)
    tracks = {"microphone": array.array("h"), "others": array.array("h")}
    turns, cursor = [], 0
    for index, turn in enumerate(script["turns"]):
        samples = array.array("h", next(pending[turn["voice"]]))
        side = script["voices"][turn["voice"]]["side"]
        start = max(0, cursor - overlap) if index % 2 == 1 else cursor + (pause if index else rate // 2)
        end = start + len(samples)
        track = tracks[side]
        if len(track) < end:
            track.extend([0] * (end - len(track)))
        # Two voices of one side mix where their turns overlap.
        for offset, sample in enumerate(samples):
            track[start + offset] = max(-32768, min(32767, track[start + offset] + sample))
        turns.append({"voice": turn["voice"], "side": side, "text": turn["text"],
                      "start": start / rate, "end": end / rate, "speech": speech_spans(samples, start, rate)})
        cursor = end
    length = max(len(track) for track in tracks.values()) + rate
    for name, track in tracks.items():
        track.extend([0] * (length - len(track)))
        with wave.open(os.path.join(output, name + ".wav"), "wb") as out:
            out.setframerate(rate)
            out.setsampwidth(2)
            out.setnchannels(1)
            out.writeframes(track.tobytes())
    with open(os.path.join(output, "turns.json"), "w", encoding="utf-8") as f:
        json.dump(turns, f, indent=1)


if __name__ == "__main__":
    main(sys.argv)
