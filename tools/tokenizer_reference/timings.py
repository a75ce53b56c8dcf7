"""Times the reference tokenizer library (its Python binding) as a black box
for the tokenizer benchmark: every call synchronous, on the calling thread.

    python timings.py REQUEST RESPONSE

REQUEST is JSON: {"files": [{"name": n, "tokenizer": path}, ...],
"lines": [text, ...], "seconds": s, "once": b}, the files as reference.js's
`files` mode resolves or writes them. RESPONSE holds the library's
"version" and, per file, its "name", the seconds that loading took
("loadSeconds") and the bytes per second of encoding every line one after
the other, with special tokens and without batching, for at least `seconds`
("bytesPerSecond"), and the same per second of the process's processor time
("processorBytesPerSecond"), which a loaded machine changes less, and what
an encode gives back ("returns": its type and which of ids, tokens, offsets,
attention mask and type ids it holds), the work ours is held to. Only the
loop of encodes is timed. With "once" true the lines are encoded in one
pass on a freshly loaded tokenizer, with no round before it: the figure of
text the library has not seen. The caller sets RAYON_NUM_THREADS=1 and
TOKENIZERS_PARALLELISM=false, so the library keeps to one thread as ours.

Both bindings load: 0.x, whose Tokenizer encodes and is told to truncate
and pad nothing by calls, and 1.x, whose Tokenizer holds settings as
attributes and encodes only once compiled.
"""
import json
import sys
import time

import tokenizers
from tokenizers import Tokenizer


def load(path):
    # A file may ask for truncation and padding; callers encode whole texts.
    tokenizer = Tokenizer.from_file(path)
    if hasattr(tokenizer, "compile"):
        tokenizer.truncation = None
        tokenizer.padding = None
        return tokenizer.compile()
    tokenizer.no_truncation()
    tokenizer.no_padding()
    return tokenizer


def returns(encoded):
    # What one encode hands back, so that ours is timed making the same.
    kind = type(encoded).__name__
    if isinstance(encoded, (list, tuple)):
        return kind + " of " + (type(encoded[0]).__name__ if encoded else "nothing")
    extras = [name for name in ("ids", "tokens", "offsets", "attention_mask", "type_ids") if hasattr(encoded, name)]
    return kind + (" with " + ", ".join(extras) if extras else "")


def timing(file, lines, seconds, once):
    started = time.perf_counter()
    tokenizer = load(file["tokenizer"])
    load_seconds = time.perf_counter() - started
    size = sum(len(text.encode("utf-8")) for text in lines)
    encode = tokenizer.encode
    if not once:
        for text in lines:  # the first round warms what the library keeps
            encode(text, add_special_tokens=True)
    rounds = 0
    encoded = None
    started = time.perf_counter()
    processor_started = time.process_time()
    while True:
        for text in lines:
            encoded = encode(text, add_special_tokens=True)
        rounds += 1
        elapsed = time.perf_counter() - started
        if once or elapsed >= seconds:
            break
    processor = time.process_time() - processor_started
    return {
        "name": file["name"],
        "loadSeconds": load_seconds,
        "bytesPerSecond": size * rounds / elapsed,
        "processorBytesPerSecond": size * rounds / processor,
        "returns": returns(encoded),
    }


def main():
    request_path, response_path = sys.argv[1:3]
    with open(request_path, encoding="utf-8") as f:
        request = json.load(f)
    once = request.get("once", False)
    files = [timing(file, request["lines"], request["seconds"], once) for file in request["files"]]
    with open(response_path, "w", encoding="utf-8") as f:
        json.dump({"version": tokenizers.__version__, "files": files}, f)


if __name__ == "__main__":
    main()
