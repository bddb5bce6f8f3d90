#!/usr/bin/env python3
"""Runs a build tree's CTest tests, a few at a time, and lists what each costs in processor time.

CTest reports wall time only; on a shared or two-core machine the processor time (user + system)
is what a CI run pays. This runs every test CTest would run (its command, working directory and
environment, from `ctest --show-only=json-v1`), each as a child whose resource use is read when it
ends, and prints the suite's totals, the costliest tests and what the process starts cost: each
test executable is also run once with a filter that matches no case, which is what starting it
costs (the sanitizers map their shadow memory then), and that times the number of tests it runs.

    scripts/test_costs.py build-asan                  # two at a time, the 25 costliest
    scripts/test_costs.py build-tsan -j 2 --top 40 -o costs.tsv -L kernel/driver

Run it under taskset as the suite runs in CI; the environment (ASAN_OPTIONS and the others) is
taken from the caller, so set it as scripts/test.sh does.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor


def list_tests(build_dir, ctest_args):
    out = subprocess.run(
        ["ctest", "--test-dir", build_dir, "--show-only=json-v1", *ctest_args],
        check=True, capture_output=True, text=True).stdout
    tests = []
    for test in json.loads(out)["tests"]:
        if "command" not in test:
            continue
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        env = dict(os.environ)
        for item in props.get("ENVIRONMENT", []):
            key, _, value = item.partition("=")
            env[key] = value
        tests.append({"name": test["name"], "command": test["command"],
                      "cwd": props.get("WORKING_DIRECTORY", build_dir), "env": env})
    return tests


def run(command, cwd, env, timeout):
    """Runs one command; returns (wall s, user s, system s, exit status)."""
    start = time.monotonic()
    with tempfile.TemporaryFile() as log:
        proc = subprocess.Popen(command, cwd=cwd, env=env, stdout=log, stderr=subprocess.STDOUT)
        deadline = start + timeout
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                proc.kill()
                pid, status, usage = os.wait4(proc.pid, 0)
                break
            time.sleep(0.01)
        proc.returncode = os.waitstatus_to_exitcode(status)
        if proc.returncode != 0:
            log.seek(0)
            tail = log.read().decode(errors="replace").splitlines()[-15:]
            print(f"{' '.join(command)}: exit {proc.returncode}\n  " + "\n  ".join(tail),
                  file=sys.stderr)
    return time.monotonic() - start, usage.ru_utime, usage.ru_stime, proc.returncode


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("-j", "--jobs", type=int, default=2)
    parser.add_argument("--top", type=int, default=25)
    parser.add_argument("--timeout", type=float, default=1800)
    parser.add_argument("-o", "--output", help="every test's figures as tab-separated lines")
    # Anything else (-R, -L, -E with their values) selects tests as it does for ctest.
    args, args.ctest_args = parser.parse_known_args()

    tests = list_tests(args.build_dir, args.ctest_args)
    started = time.monotonic()
    with ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(
            lambda t: run(t["command"], t["cwd"], t["env"], args.timeout), tests))
    wall = time.monotonic() - started

    # What starting each GoogleTest executable costs: a run whose filter matches no case. Other
    # commands (the runner's jobs) take no such filter; their start is not counted apart.
    executables = {}
    for test in tests:
        if any(arg.startswith("--gtest_filter=") for arg in test["command"][1:]):
            executables.setdefault(test["command"][0], test)
    start_cost = {}
    for exe, test in executables.items():
        samples = [run([exe, "--gtest_filter=-*"], test["cwd"], test["env"], 60) for _ in range(3)]
        start_cost[exe] = min(s[1] + s[2] for s in samples)

    rows = []
    for test, (w, u, s, rc) in zip(tests, results):
        rows.append((u + s, w, u, s, rc, test["name"], os.path.basename(test["command"][0])))
    user = sum(r[2] for r in rows)
    system = sum(r[3] for r in rows)
    starts = sum(start_cost.get(t["command"][0], 0.0) for t in tests)
    failed = [r[5] for r in rows if r[4] != 0]

    print(f"{len(rows)} tests, {args.jobs} at a time: {wall:.0f} s wall, "
          f"{user + system:.0f} s processor ({user:.0f} user + {system:.0f} system)")
    print(f"process starts: {starts:.0f} s processor ({100 * starts / (user + system):.0f}%), "
          "per executable (ms): " + ", ".join(
              f"{os.path.basename(e)} {1000 * c:.0f}" for e, c in sorted(start_cost.items())))
    if failed:
        print(f"failed ({len(failed)}): " + " ".join(failed))
    print(f"\nthe {args.top} costliest (processor s, wall s, test, executable):")
    for cpu, w, u, s, rc, name, exe in sorted(rows, reverse=True)[:args.top]:
        print(f"{cpu:8.1f} {w:8.1f}  {name}  ({exe}){'  FAILED' if rc else ''}")
    if args.output:
        with open(args.output, "w") as out:
            for cpu, w, u, s, rc, name, exe in rows:
                out.write(f"{name}\t{exe}\t{w:.2f}\t{u:.2f}\t{s:.2f}\t{rc}\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
