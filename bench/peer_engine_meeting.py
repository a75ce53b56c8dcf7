#!/usr/bin/env python3
"""Runs faster-whisper on the meeting that BM_RecognitionRoad leaves in
KORVELLO_BENCH_TRANSCRIPT_DIR and scores it beside Korvello's transcripts.

Both sides decode the same way: greedy, the temperature fallback, no
previous-text context. Word errors are jiwer's over the Whisper English
normalizer (the one the checkpoint's tokenizer carries), for the peer and
for every "<name>.txt" Korvello left there, so that both are judged alike.

    taskset -c 11-14 python peer_engine_meeting.py DIR CT2_MODEL \
        --threads 4 --compute-type int8 --tokenizer openai/whisper-base

Needs faster-whisper, jiwer and transformers in the interpreter that runs
it; the CTranslate2 model comes from ct2-transformers-converter over the
same checkpoint the ggml file was converted from.
"""
import argparse
import pathlib
import resource
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("directory", type=pathlib.Path)
    parser.add_argument("model")
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--compute-type", default="float32")
    parser.add_argument("--tokenizer", default="openai/whisper-base",
                        help="checkpoint whose tokenizer gives the normalizer")
    parser.add_argument("--vad", action="store_true", help="faster-whisper's own Silero filter")
    args = parser.parse_args()

    import jiwer
    from faster_whisper import WhisperModel
    from transformers import WhisperTokenizer

    normalize = WhisperTokenizer.from_pretrained(args.tokenizer).normalize
    reference = normalize((args.directory / "script.txt").read_text().replace("\n", " "))

    model = WhisperModel(args.model, device="cpu", compute_type=args.compute_type,
                         cpu_threads=args.threads, num_workers=1)
    before = resource.getrusage(resource.RUSAGE_SELF)
    start = time.perf_counter()
    segments, info = model.transcribe(
        str(args.directory / "meeting.wav"), language="en", beam_size=1, best_of=1,
        temperature=[0.0, 0.2, 0.4, 0.6, 0.8, 1.0], condition_on_previous_text=False,
        vad_filter=args.vad, without_timestamps=False)
    text = " ".join(segment.text for segment in segments)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_SELF)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    (args.directory / f"peer-{args.compute_type}{'-vad' if args.vad else ''}.txt").write_text(text + "\n")

    def wer(heard):
        return 100.0 * jiwer.wer(reference, normalize(heard))

    print(f"faster-whisper {args.model} {args.compute_type}{' vad' if args.vad else ''}, {args.threads} threads: "
          f"{wall:.2f} s for {info.duration:.1f} s of audio ({wall / info.duration:.3f} x real time), "
          f"{cpu:.1f} s of processor time, WER {wer(text):.2f} %")
    for ours in sorted(args.directory.glob("*.txt")):
        if ours.name == "script.txt" or ours.name.startswith("peer-"):
            continue
        print(f"  Korvello {ours.stem}: WER {wer(ours.read_text()):.2f} % (same normalizer)")


if __name__ == "__main__":
    main()
