#!/usr/bin/python3
"""Writes the LuxTTS English pronunciation resources into a resource bundle:

    make_luxtts_lexicon.py <bundle folder> [word list]

The word list (Debian's wamerican "american-english" by default) gives every
word made of ASCII letters only; espeak-ng's en-us voice gives each one its
IPA reading, which becomes the `mid` column of the word's row. The rows,
sorted by word, are raw-deflated (no header) into
"luxtts_en_us_lexicon.tsv.zz". "luxtts_en_us_g2p_aux.json" holds the letter
names, each letter read alone, and no phrases, homographs or word classes.

espeak-ng reads one file of "word." lines per process and answers one line
per word; two processes share the words, so the build stays short on a
small machine."""
import json
import os
import re
import subprocess
import sys
import tempfile
import zlib

LEXICON = "luxtts_en_us_lexicon.tsv.zz"
AUX = "luxtts_en_us_g2p_aux.json"
WORDS = "/usr/share/dict/american-english"
LETTERS = "abcdefghijklmnopqrstuvwxyz"
PROCESSES = 2
# espeak-ng marks a word it reads in another language's voice: "(fr)…(en)".
LANGUAGE_SWITCH = re.compile(r"\([a-z-]+\)")
PLAIN_WORD = re.compile(r"[A-Za-z]+")


def read_words(path):
    with open(path, encoding="utf-8", errors="strict") as source:
        return sorted({line.strip() for line in source if PLAIN_WORD.fullmatch(line.strip())})


def start_reading(words, folder, index):
    """An espeak-ng process reading the words, one "word." line each."""
    path = os.path.join(folder, "chunk%d.txt" % index)
    with open(path, "w", encoding="utf-8") as chunk:
        chunk.writelines(word + ".\n" for word in words)
    return subprocess.Popen(["espeak-ng", "-q", "-v", "en-us", "--ipa", "-f", path],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def finish_reading(process, words):
    out, err = process.communicate()
    if process.returncode != 0:
        sys.exit("espeak-ng failed: " + err.decode("utf-8", "replace").strip())
    lines = out.decode("utf-8").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if len(lines) != len(words):
        sys.exit("espeak-ng answered %d lines for %d words" % (len(lines), len(words)))
    return [LANGUAGE_SWITCH.sub("", line).strip() for line in lines]


def pronounce(words):
    """The IPA reading of each word, in order."""
    size = (len(words) + PROCESSES - 1) // PROCESSES
    chunks = [words[i:i + size] for i in range(0, len(words), size)]
    with tempfile.TemporaryDirectory(prefix="luxtts-lexicon-") as folder:
        processes = [start_reading(chunk, folder, i) for i, chunk in enumerate(chunks)]
        readings = []
        for process, chunk in zip(processes, chunks):
            readings.extend(finish_reading(process, chunk))
    return readings


def write_atomically(path, data):
    temporary = path + ".partial"
    with open(temporary, "wb") as out:
        out.write(data)
    os.replace(temporary, path)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: make_luxtts_lexicon.py <bundle folder> [word list]")
    bundle = sys.argv[1]
    words = read_words(sys.argv[2] if len(sys.argv) == 3 else WORDS)
    if not words:
        sys.exit("the word list holds no plain words")
    # The letters ride along with the first words, each read alone.
    readings = pronounce(list(LETTERS) + words)
    letters = dict(zip(LETTERS, readings[:len(LETTERS)]))
    rows = "".join(word + "\t" + reading + "\n" for word, reading in zip(words, readings[len(LETTERS):]))

    deflater = zlib.compressobj(9, zlib.DEFLATED, -15)
    lexicon = deflater.compress(rows.encode("utf-8")) + deflater.flush()
    aux = {"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": letters}
    os.makedirs(bundle, exist_ok=True)
    write_atomically(os.path.join(bundle, AUX),
                     (json.dumps(aux, ensure_ascii=False, sort_keys=True, indent=1) + "\n").encode("utf-8"))
    write_atomically(os.path.join(bundle, LEXICON), lexicon)


if __name__ == "__main__":
    main()
