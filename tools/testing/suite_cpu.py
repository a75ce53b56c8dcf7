#!/usr/bin/env python3
"""Where the suite's processor time goes: runs a build's CTest tests one by
one (in parallel, the serial ones alone afterwards) and prints the user and
system time of each, summed by label and by test program.

    tools/testing/suite_cpu.py <build dir> [-j N] [-L label] [-E regex] [-P program]...
                               [--top N] [--leftovers]

A test's time is that of its process and of every descendant it waited for
(wait4), so a sound server or window it started and stopped counts; a
daemon that detached itself does not. Run it inside the loopback-only
namespace as ./test.sh does (unshare --net) so that network tests behave as
there. The figures are processor seconds, which depend far less on the
machine's load than wall times do. With --leftovers each test gets a
temporary folder of its own (TMPDIR) and the tests that leave something in
it are listed."""

import argparse
import collections
import json
import os
import re
import shutil
import subprocess
import tempfile
import sys
import threading
import time


def tests_of(build, label, exclude, programs=()):
    shown = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                           check=True, capture_output=True, text=True).stdout
    for test in json.loads(shown)["tests"]:
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        labels = props.get("LABELS", [])
        if props.get("DISABLED") or "fresh-root" in labels or "command" not in test:
            continue
        if label and label not in labels:
            continue
        if exclude and re.search(exclude, test["name"]):
            continue
        if programs and os.path.basename(test["command"][0]) not in programs:
            continue
        yield {
            "name": test["name"],
            "command": test["command"],
            "cwd": props.get("WORKING_DIRECTORY", build),
            "env": dict(e.split("=", 1) for e in props.get("ENVIRONMENT", [])),
            "labels": labels or ["(none)"],
            "serial": bool(props.get("RUN_SERIAL")),
            "timeout": float(props.get("TIMEOUT", 1500)),
        }


def run(test, base_env, leftovers):
    env = dict(base_env, **test["env"])
    tmp = None
    if leftovers:
        tmp = tempfile.mkdtemp(prefix="suite-cpu-")
        env["TMPDIR"] = tmp
    start = time.monotonic()
    with open(os.devnull, "wb") as null:
        proc = subprocess.Popen(test["command"], cwd=test["cwd"], env=env, stdout=null, stderr=null,
                                start_new_session=True)
        timer = threading.Timer(test["timeout"], lambda: os.killpg(proc.pid, 9))
        timer.start()
        _, status, usage = os.wait4(proc.pid, 0)
        timer.cancel()
    left = []
    if tmp:
        left = sorted(os.listdir(tmp))
        shutil.rmtree(tmp, ignore_errors=True)
    return {"cpu": usage.ru_utime + usage.ru_stime, "wall": time.monotonic() - start,
            "ok": os.waitstatus_to_exitcode(status) in (0, 77), "left": left}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("-j", type=int, default=os.cpu_count())
    parser.add_argument("-L", dest="label")
    parser.add_argument("-E", dest="exclude")
    parser.add_argument("-P", dest="programs", action="append", default=[], help="only the tests of this program")
    parser.add_argument("--top", type=int, default=40)
    parser.add_argument("--json", help="also write every test's figures here")
    parser.add_argument("--leftovers", action="store_true", help="list the tests that leave temporary files")
    args = parser.parse_args()

    tests = list(tests_of(args.build, args.label, args.exclude, args.programs))
    base_env = dict(os.environ)
    results = {}
    lock = threading.Lock()
    pending = [t for t in tests if not t["serial"]]

    def worker():
        while True:
            with lock:
                if not pending:
                    return
                test = pending.pop()
            result = run(test, base_env, args.leftovers)
            with lock:
                results[test["name"]] = (test, result)

    threads = [threading.Thread(target=worker) for _ in range(max(1, args.j))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for test in (t for t in tests if t["serial"]):
        results[test["name"]] = (test, run(test, base_env, args.leftovers))

    by_label = collections.Counter()
    by_program = collections.Counter()
    for test, result in results.values():
        for label in test["labels"]:
            by_label[label] += result["cpu"]
        by_program[os.path.basename(test["command"][0])] += result["cpu"]
    total = sum(r["cpu"] for _, r in results.values())
    print(f"{len(results)} tests, {total:.0f} s of processor time")
    print("\nby label (a test may carry several):")
    for label, cpu in by_label.most_common():
        print(f"  {cpu:8.0f} s  {label}")
    print("\nby program:")
    for program, cpu in by_program.most_common(25):
        print(f"  {cpu:8.0f} s  {program}")
    print(f"\nthe {args.top} dearest tests:")
    ranked = sorted(results.values(), key=lambda tr: -tr[1]["cpu"])
    for test, result in ranked[:args.top]:
        mark = "" if result["ok"] else "  (failed)"
        print(f"  {result['cpu']:8.1f} s cpu {result['wall']:7.1f} s wall  {test['name']}{mark}")
    if args.leftovers:
        left = [(t["name"], r["left"]) for t, r in results.values() if r["left"]]
        print(f"\n{len(left)} tests leave temporary files:")
        for name, files in sorted(left):
            print(f"  {name}: {' '.join(files[:5])}")
    failed = [t["name"] for t, r in results.values() if not r["ok"]]
    if failed:
        print(f"\n{len(failed)} failed: " + ", ".join(failed[:20]), file=sys.stderr)
    if args.json:
        with open(args.json, "w") as out:
            json.dump({name: dict(r, labels=t["labels"]) for name, (t, r) in results.items()}, out, indent=1)


if __name__ == "__main__":
    main()
