"""Speaks a meeting script with piper voices into two tracks, the
microphone's and the other participants', turn after turn with a set
overlap, offline. Runs on the synthesizer's virtual environment.

Usage: speak_meeting.py <script.json> <voices directory> <output directory>

The script names each voice's model (relative to the voices directory) and
which side it speaks on, and lists the turns:
  {"overlap": 0.6, "pause": 1.0, "voices": {"ann": {"model": "...onnx", "side": "microphone"}, ...},
   "turns": [{"voice": "ann", "text": "..."}, ...]}
Every second turn overlaps the one before by "overlap" seconds; the others
follow after a pause of "pause" seconds (by default as long as the overlap). Writes "microphone.wav",
"others.wav" (equally long, mono) and "turns.json" (each turn with its voice,
side, text, and start and end in seconds).
"""
import array
import json
import os
import sys
import wave

from speak_piper import load_voice, speak


def main(argv):
    if len(argv) != 4:
        sys.exit("usage: speak_meeting.py <script.json> <voices directory> <output directory>")
    with open(argv[1], encoding="utf-8") as f:
        script = json.load(f)
    voices_dir, output = argv[2], argv[3]
    voices = {name: load_voice(os.path.join(voices_dir, entry["model"])) for name, entry in script["voices"].items()}
    rates = {voice.config.sample_rate for voice in voices.values()}
    if len(rates) != 1:
        sys.exit("the voices speak at different sample rates: %s" % sorted(rates))
    rate = rates.pop()
    overlap = int(script["overlap"] * rate)
    pause = int(script.get("pause", script["overlap"]) * rate)
    tracks = {"microphone": array.array("h"), "others": array.array("h")}
    turns, cursor = [], 0
    for index, turn in enumerate(script["turns"]):
        samples = array.array("h", speak(voices[turn["voice"]], turn["text"]))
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
                      "start": start / rate, "end": end / rate})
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
