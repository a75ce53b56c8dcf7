#!/usr/bin/env python3
"""Writes testdata/tts/us_lexicon_cache.json, the small English lexicon the
speech-synthesis front end's tests load, from Debian 12's espeak-ng 1.51
(`espeak-ng -q -v en-us --ipa <word>`). Each token is one character of that
output; a combining mark stays with the character before it ("n̩" is one
token).

Usage: make_tts_lexicon.py [output path]
"""
import json
import pathlib
import subprocess
import sys
import unicodedata

LOWER = [
    "meet", "at", "three", "thirty", "p", "m", "hello", "world", "well", "known", "don't", "'twas", "dogs", "nasa",
    "ai", "button", "letters", "the", "a", "is", "pi", "point", "one", "four", "agent", "zero", "seven", "nineteen",
    "eighties", "in",
]
CASE_SENSITIVE = ["A", "B", "F", "I", "S", "U"]


def ipa(word):
    out = subprocess.run(["espeak-ng", "-q", "-v", "en-us", "--ipa", word], check=True, capture_output=True,
                         text=True).stdout
    return "".join(out.split())


def tokens(pronunciation):
    result = []
    for ch in pronunciation:
        if result and unicodedata.combining(ch):
            result[-1] += ch
        else:
            result.append(ch)
    return result


def main():
    target = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else \
        pathlib.Path(__file__).resolve().parents[1] / "tts" / "us_lexicon_cache.json"
    lexicon = {
        "lower": {word: tokens(ipa(word)) for word in LOWER},
        "caseSensitive": {word: tokens(ipa(word)) for word in CASE_SENSITIVE},
    }
    # One word a line, so that a change of espeak-ng shows word by word.
    sections = []
    for key in ("caseSensitive", "lower"):
        rows = [f" {json.dumps(w, ensure_ascii=False)}: {json.dumps(t, ensure_ascii=False)}"
                for w, t in sorted(lexicon[key].items())]
        sections.append(f'"{key}": {{\n' + ",\n".join(rows) + "\n}")
    target.write_text("{\n" + ",\n".join(sections) + "\n}\n", encoding="utf-8")


if __name__ == "__main__":
    main()
