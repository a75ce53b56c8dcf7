"""Speaks lines of text with a piper voice into one WAV file, a pause after
each line, offline. Runs on the synthesizer's virtual environment
(.deps/voices-venv, made by setup/hooks/test/test_voices.sh).

Usage: speak_piper.py <voice.onnx> <text file> <pause seconds> <output.wav>

Unlike piper's command line, the ONNX session runs on one thread: left to
its defaults it pins and spins a thread on every core of the machine, which
multiplies a test's processor time on a shared runner, and even sleeping
threads cost a fifth more processor time than one. Callers that want speed
run one process per voice.
"""
import json
import sys
import wave

import onnxruntime
from piper import PiperVoice
from piper.config import PiperConfig


def load_voice(model):
    """The voice of a piper model (its JSON configuration beside it)."""
    with open(model + ".json", encoding="utf-8") as f:
        config = PiperConfig.from_dict(json.load(f))
    # The voices draw noise: a fixed seed makes the same speech each run.
    onnxruntime.set_seed(1)
    options = onnxruntime.SessionOptions()
    options.intra_op_num_threads = 1
    options.inter_op_num_threads = 1
    session = onnxruntime.InferenceSession(model, sess_options=options, providers=["CPUExecutionProvider"])
    return PiperVoice(config=config, session=session)


def speak(voice, line):
    """One line as 16-bit little-endian samples at the voice's rate."""
    return b"".join(chunk.audio_int16_bytes for chunk in voice.synthesize(line))


def main(argv):
    if len(argv) != 5:
        sys.exit("usage: speak_piper.py <voice.onnx> <text file> <pause seconds> <output.wav>")
    model, text, pause, output = argv[1], argv[2], float(argv[3]), argv[4]
    voice = load_voice(model)
    silence = bytes(int(voice.config.sample_rate * pause) * 2)
    with open(text, encoding="utf-8") as f:
        lines = [line.strip() for line in f if line.strip()]
    with wave.open(output, "wb") as out:
        out.setframerate(voice.config.sample_rate)
        out.setsampwidth(2)
        out.setnchannels(1)
        for line in lines:
            out.writeframes(speak(voice, line))
            out.writeframes(silence)


if __name__ == "__main__":
    main(sys.argv)
